// The real recorder (off-screen, on the demonstration configuration) against
// a web-monitoring server on loopback that sends what a socket.io server
// would not (tests/peers/socketio_script_server.py): messages nested deeper
// than any command, an opening packet nested deep, a bed definition of
// thousands of devices, a burst of tiny frames, a server that closes every
// connection after the join. In every case the recorder records on, leaves
// one clear log line, stays under 300 MB, takes a later event marker at its
// own time and ends within 3 s of SIGTERM.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>

#include "core/Clock.h"
#include "monitor_status.h"
#include "support/DevicePeer.h"
#include "support/NestedText.h"
#include "support/Tools.h"
#include "support/support.h"
#include "ui_support.h"

namespace fs = std::filesystem;
using namespace medra::test;

namespace hostile_server_test {
namespace {

const std::string kServer = std::string(MEDRA_TEST_DIR) + "/peers/socketio_script_server.py";

// The program, off-screen; "TERM" sends SIGTERM and answers "EXIT <code> <ms>"
// with the milliseconds until the program ended.
const std::string kRunner = R"SH(
    QT_QPA_PLATFORM=offscreen "$1" >"$2" 2>&1 &
    pid=$!
    echo "READY $pid"
    while read -r line; do
        case "$line" in
            TERM) sent=$(date +%s%N); kill "$pid"; wait "$pid"; rc=$?
                  echo "EXIT $rc $(( ($(date +%s%N) - sent) / 1000000 ))"; exit 0 ;;
        esac
    done
    kill "$pid"; wait "$pid")SH";

std::string JsonString(const std::string& text)
{
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, Json::Value(text));
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

struct Session {
    TempDir dir;
    std::string log;
    std::unique_ptr<DevicePeer> server, runner;
    std::string Log() const { return ReadFile(log); }
    bool Logged(const std::string& text, int timeoutMs = 30000)
    {
        return PollUntil([&] { return Log().find(text) != std::string::npos; }, timeoutMs);
    }
    void Send(const std::string& line) { server->SendLine(line); }
};

struct HostileCase {
    const char* name;
    // The opening packet instead of the usual one (empty: the usual).
    std::string opening;
    bool closeAfterJoin = false;
    // What the server sends once the recorder reports.
    std::function<void(Session&)> send;
    // The one log line the case leaves (part of it); empty: none expected.
    std::string logged;
    // What a later status must show (besides the demonstration bed recording).
    std::function<bool(const Json::Value&)> shows;
};

std::string ManyDevices(const std::string& bed, int count)
{
    std::string devs;
    for (int n = 0; n < count; ++n)
        devs += std::string(n ? "," : "") + R"({"type":"Demo","name":"D)" + std::to_string(n) +
                R"(","port":"","ycable":""})";
    return R"(SEND 42["edit_bed",{"bedname":")" + bed + R"(","devs":[)" + devs + R"(],"filts":[]}])";
}

const std::string kNestedMarker = Nested(200, "{\"a\":", "}", "1");

std::vector<HostileCase> Cases()
{
    std::vector<HostileCase> cases;
    cases.push_back({"SocketIoArrayNested150Deep", "", false,
                     [](Session& r) { r.Send("SEND 42" + Nested(150, "[", "]")); },
                     "web monitoring: a server event of 302 bytes was no JSON (JSON nested 150 deep", nullptr});
    cases.push_back({"OpeningPacketNested200Deep", "0" + Nested(200, "[", "]"), false, nullptr,
                     "web monitoring: the server's opening packet of 401 bytes was ignored (JSON nested 200 deep",
                     nullptr});
    // A marker text that is JSON nested deep is a marker like any other.
    cases.push_back({"EventTextNestedDeep", "", false,
                     [](Session& r) { r.Send("SEND 42[\"add_event\"," + JsonString(kNestedMarker) + "]"); }, "",
                     [](const Json::Value& s) {
                         const Json::Value* demo = Room(s, "Demo");
                         if (!demo)
                             return false;
                         for (const auto& e : (*demo)["evts"])
                             if (e["val"].asString() == kNestedMarker)
                                 return true;
                         return false;
                     }});
    cases.push_back({"BedDefinitionTextNestedDeep", "", false,
                     [](Session& r) {
                         r.Send("SEND 42[\"edit_bed\"," +
                                JsonString("{\"bedname\":" + Nested(200, "[", "]", "\"X\"") + "}") + "]");
                     },
                     "bytes whose bed definition is no JSON (JSON nested 201 deep", nullptr});
    cases.push_back({"BedOf3000Devices", "", false, [](Session& r) { r.Send(ManyDevices("Big", 3000)); },
                     "remote edit_bed Big: refused: 3000 devices and 0 filters (at most 32 and 32)",
                     [](const Json::Value& s) { return Room(s, "Big") == nullptr; }});
    cases.push_back({"BedOf33Devices", "", false, [](Session& r) { r.Send(ManyDevices("Big", 33)); },
                     "remote edit_bed Big: refused: 33 devices", nullptr});
    cases.push_back({"BedOf32DevicesIsMade", "", false, [](Session& r) { r.Send(ManyDevices("Big", 32)); },
                     "remote edit_bed Big\n",
                     [](const Json::Value& s) {
                         const Json::Value* big = Room(s, "Big");
                         return big && (*big)["devs"].size() == 32;
                     }});
    cases.push_back({"ThreeHundredTinyFrames", "", false, [](Session& r) { r.Send("BURST 300 3"); }, "", nullptr});
    cases.push_back(
        {"ServerClosesAfterEveryJoin", "", true, nullptr, "web monitoring: the server closed the connection", nullptr});
    return cases;
}

class HostileServer : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileServer, RecorderRecordsOnAndEndsAtOnce)
{
    MEDRA_NEED_TOOLS(fs::exists(kMedraProgram), "the program is not built");
    const HostileCase& c = GetParam();
    Session run;
    UseProgramHome(run.dir.path().string());
    WriteDemoConfig(run.dir.file("rec"));
    std::vector<std::string> serverArgs = {"/usr/bin/python3", kServer};
    if (!c.opening.empty()) {
        WriteFile(run.dir.file("opening"), c.opening);
        serverArgs.insert(serverArgs.end(), {"--open-file", run.dir.file("opening")});
    }
    if (c.closeAfterJoin)
        serverArgs.push_back("--close-after-join");
    run.server.reset(new DevicePeer(DevicePeer::Command(serverArgs)));
    const std::string port = run.server->Endpoint();
    ASSERT_FALSE(port.empty());
    const std::string conf = run.dir.file("config/MedraRecorder/mr.conf");
    WriteFile(conf, "MONITOR_SERVER_IP=ws://127.0.0.1:" + port + "\nSEND_WEB=1\nALLOW_PLAIN_REMOTE_CONTROL=1\n" +
                        ReadFile(conf));
    run.log = run.dir.file("medra.log");
    run.runner.reset(new DevicePeer(DevicePeer::Command({"/bin/sh", "-c", kRunner, "sh", kMedraProgram, run.log})));
    const std::string pid = run.runner->Endpoint();
    ASSERT_FALSE(pid.empty());

    ASSERT_TRUE(run.server->WaitFor("JOIN 1 ", 60000)) << run.Log();
    if (c.closeAfterJoin) {
        // Joins come after growing pauses: the fourth after about 7 s.
        ASSERT_TRUE(run.server->WaitFor("JOIN 4 ", 60000)) << run.Log();
        EXPECT_EQ(Count(run.Log(), "the server closed the connection"), 1u) << run.Log();
        EXPECT_EQ(Count(run.Log(), "web monitoring: joined"), 1u) << run.Log();
    } else {
        ASSERT_TRUE(WaitForStatus(*run.server, DemoRecords)) << run.Log();
        if (c.send)
            c.send(run);
        // A marker sent after the case is recorded at the time it came.
        const double sent = ClockNow();
        run.Send("SEND 42[\"add_event\",\"after " + std::string(c.name) + "\"]");
        double recordedAt = 0;
        ASSERT_TRUE(WaitForStatus(*run.server, [&](const Json::Value& s) {
            const Json::Value* demo = Room(s, "Demo");
            if (!DemoRecords(s))
                return false;
            for (const auto& e : (*demo)["evts"])
                if (e["val"].asString() == "after " + std::string(c.name))
                    recordedAt = e["dt"].asDouble();
            return recordedAt != 0 && (!c.shows || c.shows(s));
        })) << run.Log();
        EXPECT_LT(std::fabs(recordedAt - sent), 2.0) << "the marker's delay in s";
        std::fprintf(stderr, "%s: the marker was recorded %.3f s after it was sent\n", c.name, recordedAt - sent);
    }
    if (!c.logged.empty()) {
        EXPECT_TRUE(run.Logged(c.logged)) << run.Log();
        EXPECT_EQ(Count(run.Log(), c.logged), 1u) << run.Log();
    }
    // The demonstration bed records on.
    const size_t before = RecordedBytes(run.dir.file("rec"));
    EXPECT_TRUE(PollUntil([&] { return RecordedBytes(run.dir.file("rec")) > before; }, 30000));
    const long peakKb = PeakKb(pid);
    EXPECT_GT(peakKb, 0);
    EXPECT_LT(peakKb, 300L * 1024) << "peak resident size in kB";
    run.runner->SendLine("TERM");
    ASSERT_TRUE(run.runner->WaitFor("EXIT ", 60000)) << run.Log();
    std::istringstream exit(run.runner->Matched().substr(5));
    int code = -1;
    long ms = -1;
    exit >> code >> ms;
    EXPECT_EQ(code, 0) << run.Log();
    EXPECT_LT(ms, 3000) << "milliseconds from SIGTERM to the end";
    std::fprintf(stderr, "%s: peak %ld kB, ended %ld ms after SIGTERM\n", c.name, peakKb, ms);
    run.runner->Finish(10000);
    run.server->Finish(10000);
}

INSTANTIATE_TEST_SUITE_P(Messages, HostileServer, testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace hostile_server_test
