// The real recorder with an IntelliVue monitor: started on a mr.conf whose
// bed holds the monitor on the pseudo-terminal of tests/peers/intellivue_sim.py,
// it associates, polls and records the monitor's numerics (also the one
// named only through the label poll) and waves with their units and scaled
// values into the bed's .medra file, read back by the independent reader.
#include <gtest/gtest.h>

#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "recorder_run.h"
#include "support/DevicePeer.h"
#include "support/support.h"
#include "ui_support.h"

namespace {

std::string IvxUnitOf(const Json::Value& doc, const std::string& track)
{
    for (const auto& p : doc["packets"])
        if (p.isMember("rectype") && p["name"].asString() == track)
            return p["unit"].asString();
    return "?";
}

}  // namespace

TEST(IntellivueProcess, RecorderRecordsTheMonitorsTracks)
{
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseProgramHome(dir.path().string());
    medra::test::DevicePeer sim = medra::test::DevicePeer::Simulator("intellivue_sim.py", {});
    medra::test::WriteFile(dir.file("config/MedraRecorder/mr.conf"),
                           "CUT_FILE=0\nRECORD_WHEN_START=1\nSAVEDIR=" + dir.file("rec") +
                               "\n\n[BED/ICU 1]\n\n[DEV/Monitor]\ntype=Intellivue\nport=" + sim.Endpoint() +
                               "\nwavs=131330\n");
    // Ten rounds of numerics: the label poll has named TEMP by then.
    const auto run = medra::test::RunRecorderUntil(
        dir.path().string(), [&] { return sim.WaitFor("CYCLE 10", 90000); }, medra::test::HaveTool("Xvfb"));
    ASSERT_TRUE(run.conditionHeld) << run.log;
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err << run.log;
    const auto result = sim.Finish();

    Json::Value doc;
    ASSERT_TRUE(medra::test::DumpRecordingIn(dir.file("rec"), doc)) << run.log;
    struct {
        const char* track;
        const char* unit;
        double low, high;  // every value lies within
    } numerics[] = {
        {"ECG_HR", "/min", 70, 79},   {"PLETH_SAT_O2", "%", 97, 97}, {"NIBP_SYS", "mmHg", 120, 120},
        {"ABP_MEAN", "mmHg", 90, 90}, {"ST_II", "mm", -0.12, -0.12}, {"TEMP", "C", 36.6, 36.6},
    };
    for (const auto& n : numerics) {
        SCOPED_TRACE(n.track);
        const auto values = medra::test::RecordedValues(doc, n.track);
        ASSERT_FALSE(values.empty()) << run.log;
        EXPECT_EQ(IvxUnitOf(doc, n.track), n.unit);
        for (const auto& v : values)
            EXPECT_TRUE(v.asDouble() >= n.low - 1e-4 && v.asDouble() <= n.high + 1e-4) << v.asDouble();
    }
    EXPECT_TRUE(medra::test::RecordedValues(doc, "PLETH_HR").empty());
    // ECG II at 250 Hz: counts 8192 + i % 200 are i % 200 x 0.005 mV.
    const auto ecg = medra::test::RecordedValues(doc, "ECG_II_WAV");
    ASSERT_FALSE(ecg.empty());
    EXPECT_EQ(IvxUnitOf(doc, "ECG_II_WAV"), "mV");
    for (const auto& block : ecg)
        for (const auto& v : block) {
            const double steps = v.asDouble() / 0.005;
            EXPECT_NEAR(steps, std::round(steps), 1e-2);
            EXPECT_TRUE(v.asDouble() >= -1e-4 && v.asDouble() < 1.0);
        }
    EXPECT_FALSE(medra::test::RecordedValues(doc, "PLETH").empty());
    // The chosen wave leads the monitor's priority list.
    bool priority = false;
    for (const auto& line : result.lines)
        priority = priority || line.rfind("PRIORITY 00020102", 0) == 0;
    EXPECT_TRUE(priority);
}
