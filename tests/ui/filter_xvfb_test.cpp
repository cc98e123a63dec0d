// The real program runs a filter from its configuration: a demonstration
// bed with a "FILT/ecg_hr" section starts the local pymedra server in the
// Python environment of its configuration folder, and the heart rate and
// the filtered ECG the server returns are in the recording file, right
// after the ECG in the track order.
#include "app/FilterServer.h"
#include "support/DevicePeer.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>

#include "recorder_run.h"
#include "ui_support.h"

TEST(FilterUnderX, ConfiguredFilterRunsOnTheLocalServerIntoTheRecording)
{
    MEDRA_NEED_TOOLS(medra::test::HaveTool("Xvfb"), "Xvfb missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    const std::string home = dir.path().string();
    medra::test::UseProgramHome(home);
    medra::test::WriteDemoConfig(dir.file("rec"));
    const std::string config = dir.file("config/MedraRecorder");

    // The environment the program would offer to install at its first filter.
    {
        WaitFlag stop;
        FilterServer server(stop);
        server.configFolder = config;
        server.packageFolder = std::string(MEDRA_SOURCE_DIR) + "/filters";
        ASSERT_TRUE(server.InstallPython());
    }
    // The local server on a port of this test's own.
    const std::string port = std::to_string(medra::test::FreeTcpPort());
    const std::string conf = config + "/mr.conf";
    medra::test::WriteFile(conf, "FILTER_SERVER_IP=127.0.0.1:" + port + "\n" + medra::test::ReadFile(conf) +
                                     "\n[FILT/ecg_hr]\n");

    const std::string log = dir.file("medra.log");
    const auto run = medra::test::RunRecorderUntil(home, [&] {
        return medra::test::PollUntil(
            [&] {
                const std::string text = medra::test::ReadFile(log);
                return text.find("ecg_hr from ") != std::string::npos && text.find(" Done") != std::string::npos;
            },
            180000);  // a busy machine's server may take long to listen
    });
    ASSERT_TRUE(run.conditionHeld) << run.log;
    EXPECT_EQ(run.process.exitCode, 0) << run.log;
    EXPECT_NE(run.log.find("starting filter server : \"" + config + "/python/bin/python3\" -m pymedra --port " + port),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("pymedra: serving 3 filters on 127.0.0.1:" + port), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("ECG Heart Rate filter started"), std::string::npos);
    EXPECT_NE(run.log.find("filter server ended"), std::string::npos) << run.log;

    Json::Value doc;
    ASSERT_TRUE(medra::test::DumpRecordingIn(dir.file("rec"), doc));
    const auto hr = medra::test::RecordedValues(doc, "HR_ECG");
    ASSERT_FALSE(hr.empty()) << run.log;
    // The demo ECG beats 5 times in 4.452 s (67.4/min); a beat at the edge
    // of the first data may give one rate further off.
    std::vector<double> rates;
    for (const Json::Value& v : hr) {
        rates.push_back(v.asDouble());
        EXPECT_GT(rates.back(), 50);
        EXPECT_LT(rates.back(), 85);
    }
    std::sort(rates.begin(), rates.end());
    EXPECT_NEAR(rates[rates.size() / 2], 67.4, 2.5);
    const auto wave = medra::test::RecordedValues(doc, "ECG_FILT");
    ASSERT_FALSE(wave.empty());
    EXPECT_EQ(wave[0].size(), 800u);  // 10 s at 100 Hz after the 2 s overlap
}

// A filter server that answers 2 bytes a second: SIGTERM ends the program at
// once (the request is cancelled, not waited out) and the recording is
// closed whole.
TEST(FilterUnderX, SignalEndsARequestToASlowFilterServerAtOnce)
{
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    const std::string home = dir.path().string();
    medra::test::UseProgramHome(home);
    medra::test::WriteDemoConfig(dir.file("rec"));
    // A loopback host that is not the local server: no interpreter needed.
    medra::test::DevicePeer host(medra::test::DevicePeer::Simulator(
        "filter_peer.py", {std::string(MEDRA_SOURCE_DIR) + "/filters", "127.0.0.2"}));
    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    medra::test::WriteFile(conf, "FILTER_SERVER_IP=127.0.0.2:" + host.Endpoint() + "\n" + medra::test::ReadFile(conf) +
                                     "\n[FILT/reply_slow]\n");

    const auto run = medra::test::RunRecorderUntil(
        home, [&] { return host.WaitFor("REQUEST POST /reply_slow", 90000); }, false);
    ASSERT_TRUE(run.conditionHeld) << run.log;
    EXPECT_EQ(run.process.exitCode, 0) << run.log;
    EXPECT_GE(run.endedMs, 0) << run.log;
    // The reply would take minutes: an end that waited for it shows even on
    // a busy machine.
    EXPECT_LT(run.endedMs, 10000) << run.log;
    EXPECT_NE(run.log.find("reply_slow filter stopped"), std::string::npos) << run.log;

    Json::Value doc;
    ASSERT_TRUE(medra::test::DumpRecordingIn(dir.file("rec"), doc)) << run.log;
    EXPECT_FALSE(medra::test::RecordedValues(doc, "HR").empty());
}
