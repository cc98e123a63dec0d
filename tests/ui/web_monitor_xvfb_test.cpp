// The real recorder and the web-monitoring service: started under a virtual
// X server on the demonstration configuration naming a loopback socket.io 4
// server (tests/peers/monitor_server.js), it joins, sends the status of its
// recording demonstration bed, carries out the server's commands, and
// survives the server going away and coming back with a reconnect while it
// keeps recording.
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <sstream>

#include "support/DevicePeer.h"
#include "support/TestCa.h"
#include "support/support.h"
#include "ui_support.h"

namespace fs = std::filesystem;
using namespace medra::test;

namespace {

DevicePeer StartMonitorServer(const std::string& port)
{
    return DevicePeer::Command(
        {NodeProgram(), std::string(MEDRA_TEST_DIR) + "/peers/monitor_server.js", "--port", port});
}

// Waits for a status message that `accept` takes.
bool WaitForStatus(DevicePeer& server, const std::function<bool(const Json::Value&)>& accept, int timeoutMs = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (!server.WaitFor("STATUS ", 2000))
            continue;
        Json::Value v;
        std::istringstream in(server.Matched().substr(7));
        in >> v;
        if (accept(v))
            return true;
    }
    return false;
}

const Json::Value* Room(const Json::Value& status, const std::string& name)
{
    for (const auto& r : status["rooms"])
        if (r["roomname"].asString() == name)
            return &r;
    return nullptr;
}

size_t RecordedBytes(const std::string& folder)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.path().extension() == ".medra")
            n += fs::file_size(e.path(), ec);
    return n;
}

}  // namespace

TEST(WebMonitorUnderX, RecorderJoinsReportsObeysAndReconnects)
{
    if (!HaveTool("Xvfb"))
        GTEST_SKIP() << "Xvfb missing (tools/install-deps.sh)";
    if (NodeProgram().empty())
        GTEST_SKIP() << "node or tests/peers/node_modules missing: run tools/install-deps.sh test";
    ASSERT_TRUE(fs::exists(kMedraProgram));
    TempDir dir;
    UseProgramHome(dir.path().string());
    WriteDemoConfig(dir.file("rec"));
    const std::string port = std::to_string(FreeTcpPort());
    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    WriteFile(conf, "MONITOR_SERVER_IP=ws://127.0.0.1:" + port + "\nSEND_WEB=1\n" + ReadFile(conf));

    DevicePeer server = StartMonitorServer(port);
    // The recorder runs until the test closes the runner's input.
    const std::string script = R"(
        QT_QPA_PLATFORM=xcb "$1" >"$2" 2>&1 &
        pid=$!
        echo "READY $pid"
        read -r line
        kill "$pid"
        wait "$pid"
        echo "EXIT $?")";
    const std::string log = dir.file("medra.log");
    DevicePeer medra = DevicePeer::Command({kWithXvfb, "/bin/sh", "-c", script, "sh", kMedraProgram, log});

    size_t before = 0;

    ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << ReadFile(log);
    EXPECT_GE(server.Matched().size(), 5u + 8);  // the recorder's code
    // The demonstration bed records, with its device and numbers online.
    ASSERT_TRUE(WaitForStatus(server, [](const Json::Value& s) {
        const Json::Value* demo = Room(s, "Demo");
        return demo && (*demo)["recording"].asInt() == 1 && (*demo)["devs"][0]["type"].asString() == "Demo" &&
               (*demo)["devs"][0]["status"].asString() == "on" && (*demo)["trks"].size() > 2;
    })) << ReadFile(log);

    // Commands: an event marker on the shown bed, and a new bed.
    server.SendLine(R"(EMIT add_event "Induction")");
    server.SendLine(
        R"(EMIT edit_bed {"bedname":"Remote","devs":[{"type":"Demo","name":"D2","port":"","ycable":1}],"filts":[]})");
    ASSERT_TRUE(WaitForStatus(server, [](const Json::Value& s) {
        const Json::Value* demo = Room(s, "Demo");
        const Json::Value* remote = Room(s, "Remote");
        return demo && remote && !(*demo)["evts"].empty() && (*demo)["evts"][0]["val"].asString() == "Induction" &&
               (*remote)["devs"][0]["ycable"].asString() == "1";
    })) << ReadFile(log);
    EXPECT_NE(ReadFile(conf).find("[BED/Remote]"), std::string::npos);

    // The server goes away; the recording goes on; the server comes back.
    server.Finish(5000);
    before = RecordedBytes(dir.file("rec"));
    ASSERT_TRUE(PollUntil([&] { return RecordedBytes(dir.file("rec")) > before; }, 30000));
    DevicePeer again = StartMonitorServer(port);
    ASSERT_TRUE(again.WaitFor("JOIN ", 30000)) << ReadFile(log);
    ASSERT_TRUE(WaitForStatus(again, [](const Json::Value& s) {
        const Json::Value* demo = Room(s, "Demo");
        return demo && (*demo)["recording"].asInt() == 1;
    })) << ReadFile(log);

    const PeerResult end = medra.Finish(30000);
    EXPECT_EQ(end.lines.back(), "EXIT 0") << ReadFile(log);
    const std::string said = ReadFile(log);
    EXPECT_NE(said.find("web monitoring: joined 127.0.0.1:" + port), std::string::npos);
}
