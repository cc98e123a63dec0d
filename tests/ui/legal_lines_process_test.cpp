// The real recorder with a monitor whose lines hold what their protocols
// allow beside the values read (fields after the last one read, parts in
// them, a code met twice, codes the driver ignores, a zero with a point): the
// monitor is played on a pseudo-terminal at its line speed, round after
// round, and the independent reader finds every value of every line in the
// recording file, and no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "recorder_run.h"
#include "support/DevicePeer.h"
#include "support/support.h"
#include "ui_support.h"

namespace {

constexpr size_t kRounds = 4;

struct LegalLinesCase {
    const char* type;  // the device section's "type"
    unsigned baud;
    std::string lines;                                // one round of the monitor's output
    std::map<std::string, std::vector<float>> round;  // what one round records, by track
};

std::vector<LegalLinesCase> LegalLinesCases()
{
    const std::string numerics = "4.5,70,64,12.1,1.1,330,80,15,60,2.7,35";
    return {
        {"ANIMonitor",
         9600,
         "15/12/2026|13:00:02|0.80|62|70|1.20|0:05\r\n",
         {{"SQI", {0.8f}}, {"ANI_I", {62}}, {"ANI_M", {70}}, {"SIG_ENERGY", {1.2f}}}},
        {"TOFScan",
         19200,
         "TOF|0003|20261215T130003|OK^3^33^0^68^84^20^30|END^1\r"
         "TOF|0004|20261215T130004|OK^4^75^0^100^95^90^75|40^mA\r"
         "TOF|0005|20261215T130005|OK^2^20^0^50^40^30^20|END|x^y\r"
         "PTC|0007|20261215T130007|OK^12|END^x\r",
         {{"TOF_CNT", {3, 4, 2}},
          {"TOF_RATIO", {33, 75, 20}},
          {"T1_RATIO", {68, 100, 50}},
          {"T2_RATIO", {84, 95, 40}},
          {"T3_RATIO", {20, 90, 30}},
          {"T4_RATIO", {30, 75, 20}},
          {"PTC_CNT", {12}}}},
        {"Vigilance",
         9600,
         "\x02"
         "C5.5c2.5C5.5\x03\x02"
         "AC5.2A098\x03\x02"
         "Y05Y00Y005Y09Y-1Y 2075b012\x03\x02"
         "p0.\x03",
         {{"CO", {5.5f, 5.5f, 5.2f}}, {"CI", {2.5f}}, {"SAO2", {98}}, {"SVV", {12}}, {"CVP", {0}}}},
        {"CardioQ",
         57600,
         "#," + numerics + ",9\r\n#," + numerics + ", \r\n#," + numerics + ",,\r\n",
         {{"CO", {4.5f, 4.5f, 4.5f}},
          {"SV", {70, 70, 70}},
          {"HR", {64, 64, 64}},
          {"MD", {12.1f, 12.1f, 12.1f}},
          {"SD", {1.1f, 1.1f, 1.1f}},
          {"FTc", {330, 330, 330}},
          {"FTp", {80, 80, 80}},
          {"MA", {15, 15, 15}},
          {"PV", {60, 60, 60}},
          {"CI", {2.7f, 2.7f, 2.7f}},
          {"SVI", {35, 35, 35}}}},
    };
}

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
    for (const auto& c : LegalLinesCases()) {
        SCOPED_TRACE(c.type);
        medra::test::TempDir dir;
        medra::test::UseProgramHome(dir.path().string());
        medra::test::PeerScript round;
        round.SendAtBaud(c.lines, c.baud).Sleep(0.3).Mark("round");
        medra::test::DevicePeer peer(medra::test::PeerMode::Pty,
                                     medra::test::PeerScript().WaitLine("go").Repeat(kRounds, round));
        medra::test::WriteFile(dir.file("config/MedraRecorder/mr.conf"),
                               "CUT_FILE=0\nRECORD_WHEN_START=1\nSAVEDIR=" + dir.file("rec") +
                                   "\n\n[BED/Legal]\n\n[DEV/Monitor]\ntype=" + c.type + "\nport=" + peer.Endpoint() +
                                   "\n");
        // The rounds start once the recording file appeared; every round is
        // played before the program ends. (A device that opens late in the
        // first round misses some of it.)
        const auto run = medra::test::RunRecorderUntil(
            dir.path().string(), medra::test::RecordingUntil(dir.file("rec"), [&] {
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
        for (const auto& [track, values] : c.round) {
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
