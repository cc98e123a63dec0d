// The real program records infusion pumps: started under a virtual X server
// on a mr.conf whose bed holds one pump of every protocol, each on the
// pseudo-terminal of its simulator, it records at start-up and, ended by
// SIGTERM, leaves a recording file with every protocol's tracks and values.
#include "support/support.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "recorder_run.h"
#include "support/DevicePeer.h"
#include "support/MedraFileValues.h"
#include "ui_support.h"

using namespace medra::test;

TEST(InfusionPumpsUnderX, RecorderWritesEveryPumpProtocolToItsFile)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb"), "Xvfb missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(kMedraProgram));
    TempDir dir;
    medra::test::UseProgramHome(dir.path().string());

    // The streaming pumps first: the watchdog opens the devices in order, so
    // they are recording before the polled ones have answered three rounds.
    DevicePeer pion = DevicePeer::Simulator("pump_device.py", {"pion", "--period", "0.5"});
    DevicePeer orchestra = DevicePeer::Simulator("pump_device.py", {"orchestra", "--period", "0.5"});
    DevicePeer pcbm = DevicePeer::Simulator("pump_device.py", {"pcbm"});
    DevicePeer agilia = DevicePeer::Simulator("pump_device.py", {"agilia", "--period", "0.5"});
    DevicePeer spacecom = DevicePeer::Simulator("pump_device.py", {"spacecom", "--pumps", "2"});
    DevicePeer fms = DevicePeer::Simulator("pump_device.py", {"fms", "--period", "0.5"});
    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    WriteFile(conf, "RECORD_WHEN_START=1\nCUT_FILE=0\nSAVEDIR=" + dir.file("rec") + "\n\n[BED/Pumps]\n" +
                        "\n[DEV/Pion 2]\ntype=Pion\nport=" + pion.Endpoint() +
                        "\n\n[DEV/Orchestra]\ntype=Orchestra\nport=" + orchestra.Endpoint() +
                        "\n\n[DEV/PCBM]\ntype=PCBM\nport=" + pcbm.Endpoint() + "\n\n[DEV/Agilia]\ntype=Agilia\nport=" +
                        agilia.Endpoint() + "\n\n[DEV/SpaceCom]\ntype=SpaceCom\nport=" + spacecom.Endpoint() +
                        "\n\n[DEV/FMS]\ntype=FMS\nport=" + fms.Endpoint() + "\n");

    const RecorderRun run = RunRecorderUntil(dir.path().string(), [&] {
        return pcbm.WaitFor("CYCLE 3", 120000) && spacecom.WaitFor("CYCLE 3", 120000) &&
               agilia.WaitFor("CYCLE 3", 120000) && fms.WaitFor("CYCLE 3", 120000);
    });
    ASSERT_TRUE(run.conditionHeld) << run.log;
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err << run.log;

    const std::vector<std::string> files = MedraFilesUnder(dir.file("rec"));
    std::string tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
        tree += e.path().string() + "\n";
    ASSERT_EQ(files.size(), 1u) << run.log << tree << ReadFile(conf);
    auto values = MedraFileValues(files[0]);
    // One track of every protocol, its unit and a value the simulator sent.
    // Several devices feed tracks of the same name (the Orchestra's pump 2 too).
    const auto& drugs = values["PUMP2_DRUG\t"];
    EXPECT_TRUE(std::any_of(drugs.begin(), drugs.end(),
                            [](const Json::Value& v) { return v.asString() == "PROPOFOL"; }));  // Pion "Pion 2"
    EXPECT_FLOAT_EQ(values["PUMP2_CT\tng/mL"].at(0).asFloat(), 5.0f);
    EXPECT_FLOAT_EQ(values["WEIGHT\tkg"].at(0).asFloat(), 70.0f);     // Orchestra and PCBM
    EXPECT_EQ(values["PUMP8_RATE\tmL/h"].empty(), false);             // Orchestra's eighth pump
    EXPECT_FLOAT_EQ(values["AGE\tyear"].at(0).asFloat(), 42.0f);      // PCBM
    EXPECT_EQ(values["PUMP1_RATE_UNIT\t"].at(0).asString(), "mL/h");  // Agilia
    EXPECT_EQ(values["PUMP1_MODEL\t"].at(0).asString(), "Schnider");  // SpaceCom
    EXPECT_EQ(values["PUMP2_MODEL\t"].at(0).asString(), "Schnider");  // SpaceCom's second pump
    EXPECT_GE(values["PRESSURE\tmmHg"].at(0).asFloat(), 50.0f);       // FMS
    EXPECT_GE(values["TOTAL_VOL\tmL"].at(0).asFloat(), 1000.0f);
}
