// The real recorder with a monitor whose lines hold what their protocols
// allow beside the values read (support/LegalLines.h): the monitor is played
// on a pseudo-terminal at its line speed, round after round, and the
// independent reader finds every value of every line in the recording file,
// and no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "recorder_run.h"
#include "support/DevicePeer.h"
#include "support/LegalLines.h"
#include "support/support.h"
#include "ui_support.h"

namespace {

constexpr size_t kRounds = 4;

// How many times the recording holds the value on the track.
size_t Times(const std::vector<Json::Value>& records, float value)
{
    size_t n = 0;
    for (const auto& v : records)
        n += v.isNumeric() && v.asFloat() == value;
    return n;
}

}  // namespace

TEST(LegalLinesProcess, EveryValueOfEveryLineIsRecorded)
{
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    for (const auto& c : medra::test::PlayedLegalLines()) {
        SCOPED_TRACE(c.type);
        medra::test::TempDir dir;
        medra::test::UseProgramHome(dir.path().string());
        medra::test::PeerScript round;
        round.SendAtBaud(c.bytes, c.baud).Sleep(0.3).Mark("round");
        medra::test::DevicePeer peer(medra::test::PeerMode::Pty,
                                     medra::test::PeerScript().WaitLine("go").Repeat(kRounds, round));
        medra::test::WriteFile(dir.file("config/MedraRecorder/mr.conf"),
                               "CUT_FILE=0\nRECORD_WHEN_START=1\nSAVEDIR=" + dir.file("rec") +
                                   "\n\n[BED/Legal]\n\n[DEV/Monitor]\ntype=" + c.type + "\nport=" + peer.Endpoint() +
                                   "\n");
        // The rounds start once the recording file appeared; every round is
        // played before the program ends. (A device that opens late in the
        // first round misses some of it.)
        const auto run =
            medra::test::RunRecorderUntil(dir.path().string(),
                                          medra::test::RecordingUntil(dir.file("rec"),
                                                                      [&] {
                                                                          peer.SendLine("go");
                                                                          for (size_t i = 0; i < kRounds; ++i)
                                                                              if (!peer.WaitFor("MARK round", 20000))
                                                                                  return false;
                                                                          return true;
                                                                      }),
                                          false);
        ASSERT_TRUE(run.conditionHeld) << run.log;
        ASSERT_EQ(run.process.exitCode, 0) << run.process.err << run.log;
        peer.Finish();

        Json::Value doc;
        ASSERT_TRUE(medra::test::DumpRecordingIn(dir.file("rec"), doc));
        // Every value a round sends, as often as the round sends it, in every
        // round after the first at least; no value the lines did not send.
        for (const auto& [track, values] : c.values) {
            SCOPED_TRACE(track);
            const auto records = medra::test::RecordedValues(doc, track);
            for (float v : values) {
                const auto perRound = size_t(std::count(values.begin(), values.end(), v));
                EXPECT_GE(Times(records, v), (kRounds - 1) * perRound) << v << "\n" << run.log;
                EXPECT_LE(Times(records, v), kRounds * perRound) << v;
            }
            for (const auto& r : records) {
                ASSERT_TRUE(r.isNumeric());
                EXPECT_NE(std::find(values.begin(), values.end(), r.asFloat()), values.end()) << r.asFloat();
            }
        }
    }
}
