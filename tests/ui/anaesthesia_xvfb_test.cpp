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
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "support/DevicePeer.h"
#include "support/MedraFileValues.h"
#include "ui_support.h"

using namespace medra::test;
namespace fs = std::filesystem;

TEST(AnaesthesiaUnderX, RecorderWritesEveryMachineProtocolToItsFile)
{
    if (!HaveTool("Xvfb"))
        GTEST_SKIP() << "Xvfb missing (tools/install-deps.sh)";
    ASSERT_TRUE(fs::exists(kMedraProgram));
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

    // Runs the program until the stop file appears, then ends it by SIGTERM
    // to its pid.
    const std::string stop = dir.file("stop");
    const std::string script = R"(
        prog="$1"; log="$2"; stop="$3"
        QT_QPA_PLATFORM=xcb "$prog" >"$log" 2>&1 &
        pid=$!
        n=0
        until [ -e "$stop" ]; do
            n=$((n + 1))
            if [ "$n" -gt 2400 ] || ! kill -0 "$pid" 2>/dev/null; then
                kill "$pid" 2>/dev/null
                wait "$pid"
                exit 3
            fi
            sleep 0.1
        done
        kill "$pid"
        wait "$pid")";
    const std::string log = dir.file("medra.log");
    ProcessResult run;
    std::thread program([&] {
        run = RunProcess({"timeout", "300", kWithXvfb, "/bin/sh", "-c", script, "sh", kMedraProgram, log, stop});
    });
    const bool answered = datex.WaitFor("CYCLE 2", 120000) && servo.WaitFor("CYCLE 2", 120000) &&
                          flowi.WaitFor("CYCLE 2", 120000) && primus.WaitFor("CYCLE 2", 120000) &&
                          medibusX.WaitFor("CYCLE 2", 120000);
    WriteFile(stop, "");
    program.join();
    ASSERT_TRUE(answered) << ReadFile(log);
    ASSERT_EQ(run.exitCode, 0) << run.err << ReadFile(log);

    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir.file("rec")))
        if (e.path().extension() == ".medra")
            files.push_back(e.path().string());
    std::string tree;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        tree += e.path().string() + "\n";
    ASSERT_EQ(files.size(), 1u) << ReadFile(log) << tree << ReadFile(conf);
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
