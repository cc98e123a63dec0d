// The real program records the Nihon Kohden and Infinity bedside monitors:
// started under a virtual X server on a mr.conf whose bed holds the monitor
// on its simulator's pseudo-terminal, it records at start-up and, ended by
// SIGTERM, leaves a recording file with the monitor's tracks, units and
// values.
#include "support/support.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "recorder_run.h"
#include "support/DevicePeer.h"
#include "support/MedraFileValues.h"
#include "ui_support.h"

using namespace medra::test;

namespace {

struct BedsideCase {
    const char* protocol;  // of tests/peers/bedside_monitor_sim.py
    const char* type;      // the device section's "type"
    // (track "\t" unit, value) that the file must hold.
    std::vector<std::pair<const char*, float>> values;
    // Tracks that must stay empty (no reading on the monitor).
    std::vector<const char*> empty;
};

void PrintTo(const BedsideCase& c, std::ostream* os)
{
    *os << c.protocol;
}

class BedsideMonitorUnderX : public testing::TestWithParam<BedsideCase> {};

}  // namespace

TEST_P(BedsideMonitorUnderX, RecorderWritesTheMonitorsValuesToItsFile)
{
    namespace fs = std::filesystem;
    const BedsideCase& c = GetParam();
    MEDRA_NEED_TOOLS(HaveTool("Xvfb"), "Xvfb missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(kMedraProgram));
    TempDir dir;
    medra::test::UseProgramHome(dir.path().string());

    DevicePeer monitor = DevicePeer::Simulator("bedside_monitor_sim.py", {c.protocol});
    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    WriteFile(conf, "RECORD_WHEN_START=1\nCUT_FILE=0\nSAVEDIR=" + dir.file("rec") +
                        "\n\n[BED/Bedside]\n\n[DEV/Monitor]\ntype=" + c.type + "\nport=" + monitor.Endpoint() + "\n");

    const auto run = RunRecorderUntil(dir.path().string(), [&] {
        // A further request answered: the driver has read the answers
        // before it, whose values the file holds when the program ends.
        return monitor.WaitFor("CYCLE 3", 120000);
    });
    ASSERT_TRUE(run.conditionHeld) << run.log;
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err << run.log;

    const std::vector<std::string> files = MedraFilesUnder(dir.file("rec"));
    ASSERT_EQ(files.size(), 1u) << run.log << ReadFile(conf);
    auto values = MedraFileValues(files[0]);
    for (const auto& [key, value] : c.values) {
        SCOPED_TRACE(key);
        const auto& list = values[key];
        EXPECT_GE(list.size(), 2u);
        for (const auto& v : list)
            EXPECT_NEAR(v.asFloat(), value, 1e-3f);
    }
    for (const char* key : c.empty)
        EXPECT_TRUE(values[key].empty()) << key;
}

INSTANTIATE_TEST_SUITE_P(Protocols, BedsideMonitorUnderX,
                         testing::Values(BedsideCase{"nihonkohden",
                                                     "BSM",
                                                     {{"HR\t/min", 72},
                                                      {"SPO2\t", 98},
                                                      {"BT1\tC", 36.8f},
                                                      {"ST\tmm", -0.5f},
                                                      {"ART_SBP\tmmHg", 120},
                                                      {"ART_MBP\tmmHg", 95},
                                                      {"CVP_DBP\tmmHg", 4}},
                                                     {"BT2\tC", "PRESS_2_SBP\tmmHg"}},
                                         BedsideCase{"infinity",
                                                     "Infinity",
                                                     {{"HR\t/min", 72},
                                                      {"PLETH_SPO2\t", 97},
                                                      {"ART_SBP\tmmHg", 120},
                                                      {"BT\tC", 36.85f},
                                                      {"INSP_SEVO\t%", 0.8f},
                                                      {"ST_V3\tmm", -0.2f},
                                                      {"PEEP\tmbar", 5}},
                                                     {"BIS\t"}}),
                         [](const auto& info) { return std::string(info.param.type); });
