// The real program records the GE monitors: started under a virtual X server
// on a mr.conf whose bed holds a Dash 2500, an S/5 monitor, a Solar 8000 and
// a Dash, each on the pseudo-terminal of its simulator, it records at
// start-up and, ended by SIGTERM, leaves a recording file with every
// protocol's tracks, units and values.
#include "support/support.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <thread>

#include "recorder_run.h"
#include "support/DevicePeer.h"
#include "support/MedraFileValues.h"
#include "ui_support.h"

using namespace medra::test;

TEST(GeMonitorsUnderX, RecorderWritesEveryGeProtocolToItsFile)
{
    namespace fs = std::filesystem;
    MEDRA_NEED_TOOLS(HaveTool("Xvfb"), "Xvfb missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(kMedraProgram));
    TempDir dir;
    medra::test::UseProgramHome(dir.path().string());

    DevicePeer dash2500 = DevicePeer::Simulator("ge_monitor_sim.py", {"dash2500"});
    DevicePeer s5 = DevicePeer::Simulator("ge_monitor_sim.py", {"s5", "--period", "1"});
    DevicePeer solar = DevicePeer::Simulator("ge_monitor_sim.py", {"solar"});
    DevicePeer dash = DevicePeer::Simulator("ge_monitor_sim.py", {"solar"});
    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    WriteFile(conf, "RECORD_WHEN_START=1\nCUT_FILE=0\nSAVEDIR=" + dir.file("rec") + "\n\n[BED/GE]\n" +
                        "\n[DEV/Dash 2500]\ntype=Dash2500\nport=" + dash2500.Endpoint() +
                        "\n\n[DEV/S5]\ntype=Bx50\nport=" + s5.Endpoint() + "\n\n[DEV/Solar]\ntype=Solar8000\nport=" +
                        solar.Endpoint() + "\n\n[DEV/Dash]\ntype=Dashx000\nport=" + dash.Endpoint() + "\n");

    const auto run = RunRecorderUntil(dir.path().string(), [&] {
        // A further cycle of each: the driver has read the answers before
        // it, whose values the file holds when the program ends.
        return dash2500.WaitFor("CYCLE 3", 120000) && s5.WaitFor("CYCLE 3", 120000) &&
               solar.WaitFor("CYCLE 3", 120000) && dash.WaitFor("CYCLE 3", 120000);
    });
    ASSERT_TRUE(run.conditionHeld) << run.log;
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err << run.log;

    const std::vector<std::string> files = MedraFilesUnder(dir.file("rec"));
    ASSERT_EQ(files.size(), 1u) << run.log << ReadFile(conf);
    auto values = MedraFileValues(files[0]);
    auto has = [&](const std::string& key, float value) {
        const auto& list = values[key];
        return std::any_of(list.begin(), list.end(),
                           [&](const Json::Value& v) { return std::fabs(v.asFloat() - value) < 1e-3f; });
    };
    // Dash 2500: its block once a second, ECG in mV.
    EXPECT_TRUE(has("NIBP_SBP\tmmHg", 120));
    EXPECT_TRUE(has("BT\tC", 37.2f));
    EXPECT_TRUE(has("RR\t/min", 14));
    EXPECT_FALSE(values["ECG\tmV"].empty());
    // S/5: displayed values and waves.
    EXPECT_TRUE(has("ART1_SBP\tmmHg", 120));
    EXPECT_TRUE(has("ETCO2_MMHG\tmmHg", 38));
    EXPECT_TRUE(has("BT_ESO\tC", 37.2f));
    EXPECT_FALSE(values["ECG1\tmV"].empty());
    EXPECT_FALSE(values["IBP1\tmmHg"].empty());
    // Solar 8000 and Dash: alarm texts and parameter blocks.
    const auto& alarms = values["ALARM_LEVEL\t"];
    EXPECT_TRUE(
        std::any_of(alarms.begin(), alarms.end(), [](const Json::Value& v) { return v.asString() == "WARNING"; }));
    EXPECT_TRUE(has("ART_SBP\tmmHg", 120));
    EXPECT_TRUE(has("FIO2\t%", 20.9f));
    EXPECT_TRUE(has("ETCO2\tmmHg", 38));
    EXPECT_GE(values["PLETH_SPO2\t"].size(), 4u);
}
