// The real recorder with acquisition devices that need no serial peer: an NI
// USB-6008 on a machine without the NI-DAQmx library (the device says so in
// the log, once, and records nothing), and the line input capturing from
// ALSA's file plugin defined in the program's ~/.asoundrc (the recording file
// holds the channel's signal).
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <sstream>

#include "support/DevicePeer.h"
#include "support/support.h"
#include "ui_support.h"

namespace {

// Runs the recorder until a recording file exists (at most 60 s), then the
// given seconds more, and ends it by SIGTERM.
medra::test::ProcessResult RunUntilRecording(const medra::test::TempDir& dir, const std::string& log, int seconds)
{
    const std::string script = R"sh(
        prog="$1"; log="$2"; rec="$3"; more="$4"
        QT_QPA_PLATFORM=offscreen "$prog" >"$log" 2>&1 &
        pid=$!
        n=0
        until [ -n "$(find "$rec" -name '*.medra' 2>/dev/null)" ]; do
            n=$((n + 1))
            if [ "$n" -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
                kill "$pid" 2>/dev/null
                wait "$pid"
                exit 3
            fi
            sleep 0.1
        done
        sleep "$more"
        kill "$pid"
        wait "$pid")sh";
    return medra::test::RunProcess({"timeout", "120", "/bin/sh", "-c", script, "sh", medra::test::kMedraProgram, log,
                                    dir.file("rec"), std::to_string(seconds)});
}

// The recording file of the run, read by the independent reader.
bool DumpRecording(const medra::test::TempDir& dir, Json::Value& doc)
{
    std::string path;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("rec")))
        if (e.path().extension() == ".medra")
            path = e.path().string();
    if (path.empty())
        return false;
    const auto dump =
        medra::test::RunProcess({MEDRA_PYTHON, std::string(MEDRA_TEST_DIR) + "/peers/medra_file.py", "dump", path});
    if (dump.exitCode != 0)
        return false;
    std::istringstream in(dump.out);
    std::string errs;
    Json::CharReaderBuilder reader;
    reader["allowSpecialFloats"] = true;
    return Json::parseFromStream(reader, in, &doc, &errs);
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
    // Runs the program until its log holds the line (at most 60 s) and a few
    // seconds more, so that the watchdog's next attempts would show.
    const std::string script = R"(
        prog="$1"; log="$2"
        QT_QPA_PLATFORM=offscreen "$prog" >"$log" 2>&1 &
        pid=$!
        n=0
        until grep -q "NI-DAQmx library" "$log" 2>/dev/null; do
            n=$((n + 1))
            if [ "$n" -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
                kill "$pid" 2>/dev/null
                wait "$pid"
                exit 3
            fi
            sleep 0.1
        done
        sleep 8
        kill "$pid"
        wait "$pid")";
    const std::string log = dir.file("medra.log");
    const auto run =
        medra::test::RunProcess({"timeout", "120", "/bin/sh", "-c", script, "sh", medra::test::kMedraProgram, log});
    const std::string text = medra::test::ReadFile(log);
    ASSERT_EQ(run.exitCode, 0) << run.err << text;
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
    const std::string log = dir.file("medra.log");
    const auto run = RunUntilRecording(dir, log, 4);
    ASSERT_EQ(run.exitCode, 0) << run.err << medra::test::ReadFile(log);
    Json::Value doc;
    ASSERT_TRUE(DumpRecording(dir, doc));
    int id = -1;
    for (const auto& p : doc["packets"])
        if (p.isMember("rectype") && p["name"].asString() == "LEFT")
            id = p["id"].asInt();
    ASSERT_GE(id, 0) << medra::test::ReadFile(log);
    size_t samples = 0;
    for (const auto& p : doc["packets"])
        if (p.isMember("tid") && p["tid"].asInt() == id && p["value"].isArray())
            for (const auto& v : p["value"]) {
                ASSERT_NEAR(v.asDouble(), 10000, 1) << medra::test::ReadFile(log);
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
    const std::string log = dir.file("medra.log");
    const auto run = RunUntilRecording(dir, log, 8);
    ASSERT_EQ(run.exitCode, 0) << run.err << medra::test::ReadFile(log);
    EXPECT_NE(medra::test::ReadFile(log).find("RX = got 2"), std::string::npos) << medra::test::ReadFile(log);
    Json::Value doc;
    ASSERT_TRUE(DumpRecording(dir, doc));
    int id = -1;
    for (const auto& p : doc["packets"])
        if (p.isMember("rectype") && p["name"].asString() == "TEST_MSG")
            id = p["id"].asInt();
    ASSERT_GE(id, 0);
    std::vector<std::string> texts;
    for (const auto& p : doc["packets"])
        if (p.isMember("tid") && p["tid"].asInt() == id)
            texts.push_back(p["value"].asString());
    EXPECT_EQ(texts, (std::vector<std::string>{"got 1", "got 2"}));
}
