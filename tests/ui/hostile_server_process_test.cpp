// The real recorder (off-screen, on the demonstration configuration) against
// a web-monitoring server on loopback that sends what a socket.io server
// would not (tests/peers/socketio_script_server.py): messages nested deeper
// than any command, an opening packet nested deep, a bed definition of
// thousands of devices, 31 beds of 32 devices, messages of 420,000 empty
// objects, bed names that are no text or a megabyte long, a configuration
// line of 500,000 brackets, a burst of tiny frames, a server that closes
// every connection after the join. In every case the recorder records on, leaves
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
    std::string pid;       // the program's
    long rssBeforeKb = 0;  // its resident size before the case's messages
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
    // Checked once the later marker was recorded (the runner's pid given).
    std::function<void(Session&, const std::string& pid)> after;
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

// A message file of the session's folder, sent as one frame.
void SendFile(Session& r, const std::string& name, const std::string& message)
{
    WriteFile(r.dir.file(name), message);
    r.Send("SENDFILE " + r.dir.file(name));
    ASSERT_TRUE(r.server->WaitFor("SENT " + r.dir.file(name), 30000));
}

// The configuration as the running recorder saved it stays as it was, and
// no restart followed.
void ConfigUnchanged(Session& r, const std::string&)
{
    EXPECT_EQ(ReadFile(r.dir.file("config/MedraRecorder/mr.conf")), ReadFile(r.dir.file("mr.conf.start")));
    EXPECT_EQ(r.Log().find("restart"), std::string::npos) << r.Log();
}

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
                     "was no JSON (JSON of 27009 values (at most 16384))",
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
    // 31 beds of 32 devices, one after the other: the beds stop at the
    // bound of every bed's devices together (the demonstration bed's one and
    // three beds of 32), and the end stays within 3 s.
    cases.push_back({"ThirtyOneBedsOf32Devices", "", false,
                     [](Session& r) {
                         for (int b = 0; b < 31; ++b)
                             r.Send(ManyDevices("Big" + std::to_string(b), 32));
                     },
                     "remote edit_bed Big3: refused: the beds would hold 129 devices and 0 filters in all (at most "
                     "128 and 128)",
                     [](const Json::Value& s) {
                         const Json::Value* big = Room(s, "Big2");
                         return big && (*big)["devs"].size() == 32 && Room(s, "Big3") == nullptr;
                     }});
    // Five messages of 420,000 empty objects (1.26 MB each) in a row: each
    // dropped unparsed; the recorder stays within a few times their size and
    // gives back what they took.
    cases.push_back({"EmptyObjects420000", "", false,
                     [](Session& r) {
                         std::string m = "42[\"add_event\",[";
                         for (int n = 0; n < 420000; ++n)
                             m += n ? ",{}" : "{}";
                         m += "]]";
                         r.rssBeforeKb = StatusKb(r.pid, "VmRSS");
                         for (int n = 0; n < 5; ++n)
                             SendFile(r, "objects" + std::to_string(n), m);
                     },
                     "web monitoring: a server event of 1260017 bytes was no JSON (JSON of 420003 values (at most "
                     "16384))",
                     nullptr,
                     [](Session& r, const std::string& pid) {
                         const long now = StatusKb(pid, "VmRSS");
                         std::fprintf(stderr, "EmptyObjects420000: resident %ld kB before, %ld kB after\n",
                                      r.rssBeforeKb, now);
                         // Five messages of 1.26 MB: what stays is far below one parse of them (130 MB).
                         EXPECT_LT(now - r.rssBeforeKb, 20L * 1024) << "kB kept after the messages";
                     }});
    // Names that are no text or too long, and a configuration the starting
    // program could not use: one line each, nothing made, saved or restarted.
    cases.push_back({"BedNameNull", "", false,
                     [](Session& r) { r.Send(R"(SEND 42["edit_bed",{"bedname":null,"devs":[]}])"); },
                     "remote edit_bed: the bed name \"\" is not valid (it is no text); ignored",
                     [](const Json::Value& s) { return Room(s, "") == nullptr; }, ConfigUnchanged});
    cases.push_back(
        {"BedNameArray", "", false, [](Session& r) { r.Send(R"(SEND 42["edit_bed",{"bedname":[1],"devs":[]}])"); },
         "remote edit_bed: the bed name \"\" is not valid (it is no text); ignored", nullptr, ConfigUnchanged});
    cases.push_back({"NewBedNameOfAMegabyte", "", false,
                     [](Session& r) { SendFile(r, "name", R"(42["new_bed",")" + std::string(1 << 20, 'n') + R"("])"); },
                     "(it holds 1048576 bytes (at most 128)); ignored", nullptr, ConfigUnchanged});
    cases.push_back(
        {"ConfigurationOf500000Brackets", "", false,
         [](Session& r) { SendFile(r, "conf", R"(42["edit_conf",")" + std::string(500000, '[') + R"("])"); },
         "remote edit_conf: refused: line 1 holds 500000 bytes (at most 4200)", nullptr, ConfigUnchanged});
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
    // The program, off-screen; "TERM" sends SIGTERM and answers "EXIT <code>
    // <ms>" with the milliseconds until the program ended.
    run.runner.reset(new DevicePeer(
        DevicePeer::Command({"/bin/sh", "-c", kSignalRunnerScript, "sh", "offscreen", kMedraProgram, run.log})));
    const std::string pid = run.runner->Endpoint();
    ASSERT_FALSE(pid.empty());
    run.pid = pid;

    ASSERT_TRUE(run.server->WaitFor("JOIN 1 ", 60000)) << run.Log();
    if (c.closeAfterJoin) {
        // Joins come after growing pauses: the fourth after about 7 s.
        ASSERT_TRUE(run.server->WaitFor("JOIN 4 ", 60000)) << run.Log();
        EXPECT_EQ(Count(run.Log(), "the server closed the connection"), 1u) << run.Log();
        EXPECT_EQ(Count(run.Log(), "web monitoring: joined"), 1u) << run.Log();
    } else {
        ASSERT_TRUE(WaitForStatus(*run.server, DemoRecords)) << run.Log();
        // The configuration as the running recorder saved it.
        WriteFile(run.dir.file("mr.conf.start"), ReadFile(conf));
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
        // Held behind the case it waited seconds per message (30 s behind
        // 300 frames, 4-5 s a large message); a loaded machine takes a
        // second or two.
        EXPECT_LT(std::fabs(recordedAt - sent), 8.0) << "the marker's delay in s";
        std::fprintf(stderr, "%s: the marker was recorded %.3f s after it was sent\n", c.name, recordedAt - sent);
        if (c.after)
            c.after(run, pid);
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
