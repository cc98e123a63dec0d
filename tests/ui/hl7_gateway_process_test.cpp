// The real recorder with a Nihon Kohden HL7 gateway played here on a
// loopback address of its own (tests/peers/hl7_gateway_sim.py): the bed's
// device asks for the patients, orders the waves of the patient of the bed
// named in its section, acknowledges the results, and the independent reader
// finds the ECG and pleth waves with their units and values in the
// recording file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "recorder_run.h"
#include "support/DevicePeer.h"
#include "support/support.h"
#include "ui_support.h"

namespace {

std::string UnitOf(const Json::Value& doc, const std::string& track)
{
    for (const auto& p : doc["packets"])
        if (p.isMember("rectype") && p["name"].asString() == track)
            return p["unit"].asString();
    return "(none)";
}

}  // namespace

// Each layout a gateway may give its results (set ids counting through the
// message, restarting in each OBR group, all 1, a group of numerics first,
// the pleth before the ECG) gives the same waves, and the result is
// acknowledged as taken (AA). One result a layout (placed at the program's
// close, as no result after it shows where it belongs); the chain of
// results is held by the driver tests.
TEST(Hl7GatewayProcess, RecordsTheOrderedWavesOfTheNamedBed)
{
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    int octet = 250;
    for (const char* layout : {"flat", "groups", "ones", "numerics-first", "pleth-first"}) {
        SCOPED_TRACE(layout);
        medra::test::TempDir dir;
        medra::test::UseProgramHome(dir.path().string());
        const std::string host = "127.27." + std::to_string(getpid() % 200 + 1) + "." + std::to_string(++octet);
        medra::test::DevicePeer gateway = medra::test::DevicePeer::Simulator(
            "hl7_gateway_sim.py", {"--host", host, "--bed", "ICU-07", "--patient", "P-42", "--results", "1", "--period",
                                   "0.5", "--layout", layout});
        medra::test::WriteFile(dir.file("config/MedraRecorder/mr.conf"),
                               "CUT_FILE=0\nRECORD_WHEN_START=1\nSAVEDIR=" + dir.file("rec") +
                                   "\n\n[BED/ICU]\n\n[DEV/Gateway]\ntype=HL7GW\nport=" + gateway.Endpoint() +
                                   "\nbedname=ICU-07\n");
        // Until the result is acknowledged: the driver acknowledges a result
        // once it has read it, and the program closes its devices before it
        // writes the last of the recording.
        const auto run = medra::test::RunRecorderUntil(
            dir.path().string(), [&] { return gateway.WaitFor("ACK CTL1", 90000); }, false);
        ASSERT_TRUE(run.conditionHeld) << run.log;
        ASSERT_EQ(run.process.exitCode, 0) << run.process.err << run.log;
        const auto peer = gateway.Finish();
        for (const auto& line : peer.lines) {
            EXPECT_NE(line.rfind("BAD", 0), 0u) << line;
            EXPECT_EQ(line.find(" AE "), std::string::npos) << line;
        }
        EXPECT_NE(std::find(peer.lines.begin(), peer.lines.end(), "ORDER P-42"), peer.lines.end());

        Json::Value doc;
        ASSERT_TRUE(medra::test::DumpRecordingIn(dir.file("rec"), doc));
        EXPECT_EQ(UnitOf(doc, "ECG_II"), "V");
        EXPECT_EQ(UnitOf(doc, "PLETH"), "");
        const auto ecg = medra::test::RecordedValues(doc, "ECG_II");
        const auto pleth = medra::test::RecordedValues(doc, "PLETH");
        ASSERT_EQ(ecg.size(), 1u) << run.log;
        ASSERT_EQ(pleth.size(), 1u);
        for (const auto& block : ecg) {
            ASSERT_GE(block.size(), 7499u);
            for (Json::ArrayIndex i = 0; i < block.size(); ++i)
                ASSERT_NEAR(block[i].asDouble(), (int(i % 250) - 100) * 1e-6, 1e-9) << i;
        }
        for (const auto& block : pleth) {
            ASSERT_EQ(block.size(), 3750u);
            for (Json::ArrayIndex i = 0; i < block.size(); ++i)
                ASSERT_NEAR(block[i].asDouble(), (i % 125) / 100.0, 1e-6) << i;
        }
    }
}

// A gateway that sends its first result (which waits for the next one to
// show where it belongs) and then goes away: the connection ends and the
// device cannot be opened again. When the program ends, the result it still
// held is in the recording file, every sample of it.
TEST(Hl7GatewayProcess, AResultHeldWhenTheGatewayWentAwayIsRecordedAtTheEnd)
{
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseProgramHome(dir.path().string());
    const std::string host = "127.28." + std::to_string(getpid() % 200 + 1) + ".1";
    medra::test::DevicePeer gateway = medra::test::DevicePeer::Simulator(
        "hl7_gateway_sim.py", {"--host", host, "--bed", "ICU-07", "--patient", "P-42", "--results", "1"});
    medra::test::WriteFile(dir.file("config/MedraRecorder/mr.conf"),
                           "CUT_FILE=0\nRECORD_WHEN_START=1\nSAVEDIR=" + dir.file("rec") +
                               "\n\n[BED/ICU]\n\n[DEV/Gateway]\ntype=HL7GW\nport=" + gateway.Endpoint() +
                               "\nbedname=ICU-07\n");
    const std::string log = dir.file("medra.log");
    const auto run = medra::test::RunRecorderUntil(
        dir.path().string(),
        [&] {
            if (!gateway.WaitFor("ACK CTL1", 90000))
                return false;
            gateway.Finish();  // the gateway ends: its connection and its port close
            return medra::test::PollUntil(
                [&] { return medra::test::ReadFile(log).find("cannot open " + host) != std::string::npos; }, 90000);
        },
        false);
    ASSERT_TRUE(run.conditionHeld) << run.log;
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err << run.log;
    EXPECT_EQ(run.log.find("not recorded"), std::string::npos) << run.log;

    Json::Value doc;
    ASSERT_TRUE(medra::test::DumpRecordingIn(dir.file("rec"), doc));
    const auto ecg = medra::test::RecordedValues(doc, "ECG_II");
    const auto pleth = medra::test::RecordedValues(doc, "PLETH");
    ASSERT_EQ(ecg.size(), 1u) << run.log;
    ASSERT_EQ(pleth.size(), 1u) << run.log;
    EXPECT_GE(ecg[0].size(), 7499u);
    EXPECT_EQ(pleth[0].size(), 3750u);
}
