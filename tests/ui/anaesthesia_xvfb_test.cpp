// The real program records anaesthesia machines and ventilators: started
// under a virtual X server on a mr.conf whose bed holds a machine of every
// protocol (Datex-Ohmeda, Servo-i, Flow-i, Primus and MedibusX), each on the
// pseudo-terminal of its simulator, it records at start-up and, ended by
// SIGTERM, leaves a recording file with every protocol's tracks, units and
// values.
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

TEST(AnaesthesiaUnderX, RecorderWritesEveryMachineProtocolToItsFile)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb"), "Xvfb missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(kMedraProgram));
    TempDir dir;
    medra::test::UseProgramHome(dir.path().string());

    DevicePeer datex = DevicePeer::Simulator("anaesthesia_sim.py", {"datex"});
    DevicePeer servo = DevicePeer::Simulator("anaesthesia_sim.py", {"servo"});
    DevicePeer flowi = DevicePeer::Simulator("anaesthesia_sim.py", {"flowi"});
    DevicePeer primus = DevicePeer::Simulator("anaesthesia_sim.py", {"medibus"});
    DevicePeer medibusX = DevicePeer::Simulator("anaesthesia_sim.py", {"medibus", "--baud", "19200"});
    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    WriteFile(conf, "RECORD_WHEN_START=1\nCUT_FILE=0\nSAVEDIR=" + dir.file("rec") + "\n\n[BED/Theatre]\n" +
                        "\n[DEV/Datex]\ntype=Datex-Ohmeda\nport=" + datex.Endpoint() +
                        "\n\n[DEV/Servo]\ntype=Servo-i\nport=" + servo.Endpoint() +
                        "\n\n[DEV/Flow]\ntype=Flow-i\nport=" + flowi.Endpoint() +
                        "\n\n[DEV/Primus]\ntype=Primus\nport=" + primus.Endpoint() +
                        "\n\n[DEV/MedibusX]\ntype=MedibusX\nport=" + medibusX.Endpoint() + "\n");

    const RecorderRun run = RunRecorderUntil(dir.path().string(), [&] {
        return datex.WaitFor("CYCLE 2", 120000) && servo.WaitFor("CYCLE 2", 120000) &&
               flowi.WaitFor("CYCLE 2", 120000) && primus.WaitFor("CYCLE 2", 120000) &&
               medibusX.WaitFor("CYCLE 2", 120000);
    });
    ASSERT_TRUE(run.conditionHeld) << run.log;
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err << run.log;

    const std::vector<std::string> files = MedraFilesUnder(dir.file("rec"));
    ASSERT_EQ(files.size(), 1u) << run.log << ReadFile(conf);
    auto values = MedraFileValues(files[0]);
    // One track of every machine, its unit and a value its simulator sent.
    EXPECT_FLOAT_EQ(values["ETCO2_MMHG\tmmHg"].at(0).asFloat(), 37.0f);  // Datex-Ohmeda
    EXPECT_EQ(values["AGENT1_NAME\t"].at(0).asString(), "Sevoflurane");  // Datex-Ohmeda
    EXPECT_FLOAT_EQ(values["SET_PC\tcmH2O"].at(0).asFloat(), 15.0f);     // Servo-i
    EXPECT_EQ(values["VENT_MODE\t"].at(0).asString(), "2");              // Servo-i
    EXPECT_FLOAT_EQ(values["ET_SEVO\t%"].at(0).asFloat(), 2.0f);         // Flow-i
    EXPECT_FLOAT_EQ(values["MV_INSP\tL/min"].at(0).asFloat(), 6.5f);     // Flow-i
    const auto& etco2 = values["ETCO2\tmmHg"];                           // Primus and MedibusX
    EXPECT_GE(etco2.size(), 2u);
    EXPECT_TRUE(std::all_of(etco2.begin(), etco2.end(), [](const Json::Value& v) { return v.asFloat() == 4.5f; }));
    EXPECT_EQ(values["GAS2_AGENT\t"].at(0).asString(), "SEVO");
    EXPECT_FLOAT_EQ(values["SET_TV\tmL"].at(0).asFloat(), values["SET_TV\tmL"].back().asFloat());
}
