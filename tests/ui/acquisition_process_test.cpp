// The real recorder with devices played here without the monitors'
// simulators: an NI USB-6008 on a machine without the NI-DAQmx library (the
// device says so in the log, once, and records nothing), the line input
// capturing from ALSA's file plugin defined in the program's ~/.asoundrc, the
// serial test device with a pseudo-terminal that echoes its lines, and a
// MEKICS gateway connecting to the port the recorder listens on. The
// independent reader finds their values in the recording file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include "recorder_run.h"
#include "support/DevicePeer.h"
#include "support/support.h"
#include "ui_support.h"

namespace {

// The samples the harness reads from the recording file under a folder that
// is still being written (up to its last restart point); -1 when it reads
// none of it.
long LiveSamplesIn(const std::string& recordings)
{
    const auto files = medra::test::MedraFilesUnder(recordings);
    if (files.empty())
        return -1;
    const auto load = medra::test::RunProcess({medra::test::kEventHarness, "load", files[0]});
    long samples = -1;
    if (load.exitCode != 0 || std::sscanf(load.out.c_str(), "tracks=%*d records=%*d samples=%ld", &samples) != 1)
        return -1;
    return samples;
}

}  // namespace

TEST(NiDaqProcess, AMissingLibraryIsReportedOnce)
{
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseProgramHome(dir.path().string());
    medra::test::WriteFile(dir.file("config/MedraRecorder/mr.conf"),
                           "RECORD_WHEN_START=1\nSAVEDIR=" + dir.file("rec") +
                               "\n\n[BED/Lab]\n\n[DEV/DAQ]\ntype=USB-6008\nparname1=AI1\ngain1=1\n");
    // Until the log holds the line (at most 60 s), and a few seconds more,
    // so that the watchdog's next attempts would show.
    const std::string logPath = dir.file("medra.log");
    const auto run = medra::test::RunRecorderUntil(
        dir.path().string(),
        [&] {
            const bool said = medra::test::PollUntil(
                [&] { return medra::test::ReadFile(logPath).find("NI-DAQmx library") != std::string::npos; }, 60000);
            std::this_thread::sleep_for(std::chrono::seconds(8));
            return said;
        },
        false);
    const std::string& text = run.log;
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err << text;
    const std::string line = "DAQ: the NI-DAQmx library (libnidaqmx.so) is not installed; nothing is recorded";
    const size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}

TEST(LineInProcess, RecordsTheCapturedChannel)
{
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseProgramHome(dir.path().string());
    std::string signal;
    for (int i = 0; i < 44100; ++i)
        signal += std::string("\x10\x27\x18\xFC", 4);  // left 10000, right -1000
    medra::test::WriteFile(dir.file("signal.raw"), signal);
    medra::test::WriteFile(dir.file(".asoundrc"),
                           "pcm.medratest {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n"
                           " infile \"" +
                               dir.file("signal.raw") +
                               "\"\n format \"raw\"\n hint { show on description \"test\" }\n}\n");
    medra::test::WriteFile(dir.file("config/MedraRecorder/mr.conf"),
                           "CUT_FILE=0\nRECORD_WHEN_START=1\nSAVEDIR=" + dir.file("rec") +
                               "\n\n[BED/Lab]\n\n[DEV/Line]\ntype=LineIn\npname=medratest\nsrate=50\nparname1=LEFT\n"
                               "gain1=1\n");
    // Until the file being written holds ten samples (up to its last
    // restart point, as the harness reads it), looked at every 0.2 s.
    const auto run = medra::test::RunRecorderUntil(
        dir.path().string(),
        medra::test::RecordingUntil(dir.file("rec"),
                                    [&] {
                                        std::this_thread::sleep_for(std::chrono::milliseconds(200));
                                        return LiveSamplesIn(dir.file("rec")) >= 10;
                                    }),
        false);
    ASSERT_TRUE(run.conditionHeld) << run.log;
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err << run.log;
    Json::Value doc;
    ASSERT_TRUE(medra::test::DumpRecordingIn(dir.file("rec"), doc));
    const auto values = medra::test::RecordedValues(doc, "LEFT");
    ASSERT_FALSE(values.empty()) << log;
    size_t samples = 0;
    for (const auto& block : values)
        for (const auto& v : block) {
            ASSERT_NEAR(v.asDouble(), 10000, 1) << log;
            ++samples;
        }
    EXPECT_GE(samples, 10u);
}

TEST(TestDeviceProcess, RecordsTheLinesItReceives)
{
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseProgramHome(dir.path().string());
    medra::test::PeerScript echo;
    echo.Expect("1\n").Send("got 1\n").Expect("2\n").Send("got 2\n");
    medra::test::DevicePeer peer(medra::test::PeerMode::Pty, echo);
    medra::test::WriteFile(dir.file("config/MedraRecorder/mr.conf"),
                           "CUT_FILE=0\nRECORD_WHEN_START=1\nSAVEDIR=" + dir.file("rec") +
                               "\n\n[BED/Lab]\n\n[DEV/Loop]\ntype=Test\nport=" + peer.Endpoint() + "\n");
    // Until the log has the second line (logged after it is recorded).
    const std::string logPath = dir.file("medra.log");
    const auto run = medra::test::RunRecorderUntil(
        dir.path().string(),
        medra::test::RecordingUntil(
            dir.file("rec"), [&] { return medra::test::ReadFile(logPath).find("RX = got 2") != std::string::npos; }),
        false);
    ASSERT_TRUE(run.conditionHeld) << run.log;
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err << run.log;
    Json::Value doc;
    ASSERT_TRUE(medra::test::DumpRecordingIn(dir.file("rec"), doc));
    std::vector<std::string> texts;
    for (const auto& v : medra::test::RecordedValues(doc, "TEST_MSG"))
        texts.push_back(v.asString());
    EXPECT_EQ(texts, (std::vector<std::string>{"got 1", "got 2"}));
}

TEST(MekicsProcess, RecordsAGatewaysNumericsAndWaves)
{
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseProgramHome(dir.path().string());
    const uint16_t port = medra::test::FreeTcpPort();
    medra::test::WriteFile(dir.file("config/MedraRecorder/mr.conf"),
                           "CUT_FILE=0\nRECORD_WHEN_START=1\nSAVEDIR=" + dir.file("rec") +
                               "\n\n[BED/ICU]\n\n[DEV/Central]\ntype=MEKICS\nport=" + std::to_string(port) + "\n");
    // Ten messages a second with a heart rate and a block of ECG, acknowledged
    // one by one, for as long as the recorder listens.
    const std::string wave = std::string(24, '!');  // 12 samples of 33 x 128 + 33
    medra::test::PeerScript round;
    for (int i = 0; i < 10; ++i)
        round
            .Send("\x01"
                  "0\t0\t" +
                  std::to_string(i) +
                  "\x0B"
                  "EC-HR\t61\x0B"
                  "WV-E2\t" +
                  wave + "\x04")
            .Expect("\tA\t" + std::to_string(i) + "\x04")
            .Sleep(0.1);
    round.Mark("acknowledged");
    medra::test::PeerScript gateway;
    gateway.Repeat(60, round);
    // The gateway connects as soon as the recorder listens; the recording
    // runs until the recorder has acknowledged ten messages (each after
    // reading it).
    medra::test::DevicePeer peer(medra::test::PeerMode::TcpClient, gateway, port);
    const auto run = medra::test::RunRecorderUntil(
        dir.path().string(),
        medra::test::RecordingUntil(dir.file("rec"), [&] { return peer.WaitFor("MARK acknowledged", 1000); }), false);
    ASSERT_TRUE(run.conditionHeld) << run.log;
    ASSERT_EQ(run.process.exitCode, 0) << run.process.err << run.log;
    Json::Value doc;
    ASSERT_TRUE(medra::test::DumpRecordingIn(dir.file("rec"), doc));
    const auto hr = medra::test::RecordedValues(doc, "HR");
    ASSERT_FALSE(hr.empty()) << log;
    for (const auto& v : hr)
        EXPECT_EQ(v.asFloat(), 61);
    const auto ecg = medra::test::RecordedValues(doc, "ECG_II");
    ASSERT_FALSE(ecg.empty());
    for (const auto& block : ecg)
        for (const auto& v : block)
            ASSERT_NEAR(v.asDouble(), 4257 * 0.005, 1e-4);
}
