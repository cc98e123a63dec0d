// The real program records infusion pumps: started under a virtual X server
// on a mr.conf whose bed holds one pump of every protocol, each on the
// pseudo-terminal of its simulator, it records at start-up and, ended by
// SIGTERM, leaves a recording file with every protocol's tracks and values.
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

TEST(InfusionPumpsUnderX, RecorderWritesEveryPumpProtocolToItsFile)
{
    if (!HaveTool("Xvfb"))
        GTEST_SKIP() << "Xvfb missing (tools/install-deps.sh)";
    ASSERT_TRUE(fs::exists(kMedraProgram));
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
    const bool answered = pcbm.WaitFor("CYCLE 3", 120000) && spacecom.WaitFor("CYCLE 3", 120000) &&
                          agilia.WaitFor("CYCLE 3", 120000) && fms.WaitFor("CYCLE 3", 120000);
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
