// The web-monitoring connection against a real socket.io 4 server
// (tests/peers/monitor_server.js, allowEIO3) on loopback, plain and TLS.
#include "app/WebMonitor.h"
#include "core/Clock.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/WaitFlag.h"
#include "support/DevicePeer.h"
#include "support/LogCapture.h"
#include "support/NestedText.h"
#include "support/TestCa.h"
#include "support/Tools.h"
#include "support/bed_support.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <mutex>
#include <sstream>
#include <thread>

using medra::test::DevicePeer;

namespace {

// Runs the node peer and keeps the port it listens on. `peer` must stay declared before `port`:
// members are initialised in declaration order, and `port` is read from the running peer.
struct MonitorServer {
    explicit MonitorServer(std::vector<std::string> extra = {})
        : peer(DevicePeer::Command(Args(std::move(extra)))), port(peer.Endpoint())
    {
    }
    // The program and its script come first and the test's options after them, so that the options
    // reach the script as its own arguments. With {"--tls", key, cert} the vector holds five
    // entries.
    static std::vector<std::string> Args(std::vector<std::string> extra)
    {
        std::vector<std::string> argv = {medra::test::NodeProgram(),
                                         std::string(MEDRA_TEST_DIR) + "/peers/monitor_server.js"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    DevicePeer peer;
    std::string port;
};

// The recorder's side of a test: a bed with one ECG track, the hooks that feed it to a WebMonitor,
// and a thread that runs the monitor until `stop` is set. The hooks capture `this` and work while
// the test's thread looks on, so `commands` and `afterCommand` are shared under `mutex`.
struct MonitorRun {
    std::mutex mutex;
    std::vector<std::pair<std::string, Json::Value>> commands;
    DISPLAY bed{"Bed 7", SectionMap()};
    TRACK* ecg = nullptr;
    // Handed to each StatusJson call of the run, so that successive statuses build on one state;
    // the first test expects the second status to carry the next seqid.
    DISPLAY::StatusSentTable sent;
    WaitFlag stop;
    std::unique_ptr<WebMonitor> monitor;
    std::thread thread;
    // False makes the rooms hook return an empty list, for tests in which the connection alone
    // matters.
    bool withBed = true;
    // It runs inside onCommand, so it must not lock `mutex` again: std::mutex is not recursive.
    // Left empty, it is skipped.
    std::function<void()> afterCommand;  // under the mutex

    // The order of the steps matters: the bed is built whole, then the hooks, then the monitor.
    // The thread starts last, since from then on the hooks may use the bed and the other members.
    MonitorRun(const std::string& address, const std::string& caFile = std::string(), bool bedPresent = true)
        : withBed(bedPresent)
    {
        bed.AddDevice(new medra::test::FakeDevice("Demo"));
        ecg = new TRACK(&bed, nullptr, REC_WAV, "ECG", "mV", -1, 2, 0xFF00FF00, 1);
        ecg->srate = 250;
        bed.AddTrack(ecg);
        bed.SetTrackOrder({ecg});
        WebMonitorHooks h;
        h.enabled = [] { return true; };
        h.version = [] { return std::string("9.8.7"); };
        // The quote would break a JSON text put together without escaping. The first test expects
        // it back unchanged both in the join and in the status.
        h.mrCode = [] { return std::string("code\"1"); };
        // The flag lives in the closure itself, hence `mutable`. The first call hands out the
        // configuration and later ones give nullopt, which is why the second status must have no
        // "conf" member.
        h.takeConf = [sentOnce = false]() mutable -> std::optional<std::string> {
            if (sentOnce)
                return std::nullopt;
            sentOnce = true;
            return std::string("[Global]\nMRCODE=x\n");
        };
        h.rooms = [this](double since, double now) {
            std::vector<std::string> rooms;
            if (!withBed)
                return rooms;
            // 125 samples at 250 a second are half a second of signal, so the record starts at now
            // - 0.5 and ends at now. Adding one at each call gives every status fresh samples to
            // carry.
            ecg->AddRec(std::make_unique<WAV>(now - 0.5, std::vector<float>(125, 0.25f), 250.f), false);
            rooms.push_back(bed.StatusJson(since, now, sent, false, 1.0));
            return rooms;
        };
        h.onCommand = [this](const std::string& e, const Json::Value& arg, RemoteLink) {
            // Guards against HasCommand, which reads the list from the test's thread. The argument
            // is copied into the list, so it does not matter how long the caller's reference
            // lives.
            std::lock_guard lock(mutex);
            commands.emplace_back(e, arg);
            if (afterCommand)
                afterCommand();
        };
        h.now = [] { return ClockNow(); };
        h.steady = [] { return SteadyNow(); };
        monitor = std::make_unique<WebMonitor>(address, std::move(h));
        // Has to be set before the thread starts, because the monitor connects from that thread.
        monitor->Socket().caFile = caFile;
        thread = std::thread([this] { monitor->Run(stop); });
    }
    // The thread uses the hooks, the bed and the mutex, so it has to end before the members are
    // destroyed. Destroying a std::thread that is still joinable would also terminate the program.
    ~MonitorRun()
    {
        stop.Set();
        thread.join();
    }
    // Waits for a command of this name and copies its argument out if `arg` is given. Commands are
    // not removed from the list, so the first match since the start of the run counts: a second
    // "dt" would still yield the argument of the first.
    bool HasCommand(const std::string& name, Json::Value* arg = nullptr)
    {
        return medra::test::PollUntil(
            [&] {
                // Locked anew for each try, so that onCommand can add commands between two tries.
                std::lock_guard lock(mutex);
                for (auto& [e, a] : commands)
                    if (e == name) {
                        if (arg)
                            *arg = a;
                        return true;
                    }
                return false;
            },
            10000);
    }
};

class WebMonitorTest : public testing::Test {
protected:
    // This fixture's tests and those of WebMonitorRaw start the node peer, so the need for it is
    // checked here, before the body of the test runs.
    void SetUp() override
    {
        MEDRA_NEED_TOOLS(!medra::test::NodeProgram().empty(),
                         "node or tests/peers/node_modules missing: run tools/install-deps.sh test");
    }
};

// Follows one connection from both ends: lines of the peer prove the join and the statuses, then
// commands go the other way, and at the end the collected status texts are compared as JSON.
TEST_F(WebMonitorTest, JoinsSendsStatusAndTakesCommands)
{
    MonitorServer server;
    MonitorRun run("ws://127.0.0.1:" + server.port);
    ASSERT_TRUE(server.peer.WaitFor("CONNECTED ", 15000));
    ASSERT_TRUE(server.peer.WaitFor("JOIN code\"1", 15000));
    // Waited for twice, because the checks at the end compare the first status with the second.
    ASSERT_TRUE(server.peer.WaitFor("STATUS ", 15000));
    ASSERT_TRUE(server.peer.WaitFor("STATUS ", 15000));

    server.peer.SendLine("EMIT dt \"1700000000.5\"");
    // The argument is a text that contains JSON, yet the hook is to get an object: the text of
    // edit_bed is parsed on the way, while that of add_event below stays a text.
    server.peer.SendLine(R"(EMIT edit_bed "{\"bedname\":\"B2\",\"devs\":[]}")");
    server.peer.SendLine(R"(EMIT add_event "12,Induction")");
    Json::Value arg;
    ASSERT_TRUE(run.HasCommand("dt", &arg));
    EXPECT_EQ(arg.asString(), "1700000000.5");
    // `arg` is used again for each command, so a missing command has to stop the test; the checks
    // would otherwise run on the value of the command before.
    ASSERT_TRUE(run.HasCommand("edit_bed", &arg));
    ASSERT_TRUE(arg.isObject());
    EXPECT_EQ(arg["bedname"].asString(), "B2");
    ASSERT_TRUE(run.HasCommand("add_event", &arg));
    EXPECT_EQ(arg.asString(), "12,Induction");

    // Every status decodes to the document of the bed; the first carries the
    // configuration, later ones not.
    auto r = server.peer.Finish();
    std::vector<Json::Value> statuses;
    // rfind with position 0 matches at the start of the line and nowhere else, so "BADSTATUS" is
    // not taken for "STATUS ". Lines of other kinds are passed over.
    for (auto& l : r.lines) {
        ASSERT_EQ(l.rfind("BADSTATUS", 0), std::string::npos) << l;
        if (l.rfind("STATUS ", 0) != 0)
            continue;
        Json::Value v;
        // Seven is the length of "STATUS ". The >> of jsoncpp throws on a text that does not
        // parse, which fails the test.
        std::istringstream in(l.substr(7));
        in >> v;
        statuses.push_back(v);
    }
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[0]["conf"].asString(), "[Global]\nMRCODE=x\n");
    EXPECT_FALSE(statuses[1].isMember("conf"));
    EXPECT_EQ(statuses[0]["ver"].asString(), "9.8.7");
    EXPECT_EQ(statuses[0]["mrcode"].asString(), "code\"1");
    const Json::Value& room = statuses[1]["rooms"][0];
    EXPECT_EQ(room["roomname"].asString(), "Bed 7");
    EXPECT_EQ(room["devs"][0]["type"].asString(), "Demo");
    EXPECT_EQ(room["trks"][0]["name"].asString(), "ECG");
    // The hook adds 125 samples per call. Asking for more than ten shows that signal data came
    // along without tying the test to an exact count.
    EXPECT_GT(room["trks"][0]["recs"][0]["val"].size(), 10u);
    // The number goes up by one from status to status, so a skipped or repeated one would show
    // here.
    EXPECT_EQ(statuses[1]["rooms"][0]["seqid"].asInt(), statuses[0]["rooms"][0]["seqid"].asInt() + 1);
}

TEST_F(WebMonitorTest, IdleConnectionStaysUpAndKickedOneComesBack)
{
    // The server asks for a ping every 0.6 s and drops a client that has
    // not pinged for 10.6 s (one that kept its own pace of 25 s; a busy
    // machine is late by far less): five pings at that pace are several
    // intervals of silence, each bridged by the client's ping.
    MonitorServer server({"--ping-interval", "600", "--ping-timeout", "10000", "--say-heartbeats"});
    // Without a bed the rooms hook has nothing to report, which leaves the connection idle but for
    // its heartbeats.
    MonitorRun run("ws://127.0.0.1:" + server.port, std::string(), false);
    ASSERT_TRUE(server.peer.WaitFor("JOIN ", 15000));
    for (int n = 1; n <= 5; ++n)
        ASSERT_TRUE(server.peer.WaitFor("HEARTBEAT", 30000)) << "ping " << n;
    // A command that gets through after the five pings shows that the link still carries data and
    // was not merely left open.
    server.peer.SendLine("EMIT dt 1");
    ASSERT_TRUE(run.HasCommand("dt"));
    server.peer.SendLine("KICK");
    ASSERT_TRUE(server.peer.WaitFor("KICKED", 20000));
    ASSERT_TRUE(server.peer.WaitFor("JOIN ", 15000)) << "joins again after the server closed the connection";
    auto r = server.peer.Finish();
    int disconnects = 0;
    // The kick, too, ends a connection, so a disconnect as such is no failure. The comparison adds
    // 1 for those whose reason is a ping timeout, and there must be none.
    for (auto& l : r.lines)
        disconnects += l.rfind("DISCONNECTED ", 0) == 0 && l.find("ping timeout") != std::string::npos;
    EXPECT_EQ(disconnects, 0);
}

// `name` becomes the end of the test's name, and `hex` is the frame that the peer is told to send
// with its RAW command.
struct RawCase {
    const char* name;
    const char* hex;
};

class WebMonitorRaw : public WebMonitorTest, public testing::WithParamInterface<RawCase> {};

// The join comes first, so that the frame meets an established connection, and the log is captured
// from then on. After the log line, another join and a status show that the monitor connected
// again by itself and went on working.
TEST_P(WebMonitorRaw, BrokenFrameReconnects)
{
    MonitorServer server;
    MonitorRun run("ws://127.0.0.1:" + server.port);
    ASSERT_TRUE(server.peer.WaitFor("JOIN ", 15000));
    medra::test::LogCapture log;
    server.peer.SendLine(std::string("RAW ") + GetParam().hex);
    EXPECT_TRUE(log.Contains("web monitoring: the server sent a frame that breaks the protocol", 10000));
    ASSERT_TRUE(server.peer.WaitFor("JOIN ", 20000));
    ASSERT_TRUE(server.peer.WaitFor("STATUS ", 15000));
}

// "Masked" has the mask bit set in its second byte, 0x82 (0x80 plus a length of 2), which the
// websocket protocol forbids to a server. "Oversized" uses the eight-byte length form (0x7f) and
// announces 0x10000000000 bytes, 2^40, of which none follow.
INSTANTIATE_TEST_SUITE_P(Frames, WebMonitorRaw,
                         testing::Values(RawCase{"Masked", "8182010203047879"},
                                         RawCase{"Oversized", "827f0000010000000000"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebMonitorTest, TlsJoinsWithTheRightAuthorityOnly)
{
    medra::test::TestCa ca;
    MonitorServer server({"--tls", ca.serverKey, ca.serverCert});
    {
        // The inner scope ends this run and joins its thread before the next one starts, so a JOIN
        // seen afterwards could come from the second client alone.
        MonitorRun run("wss://127.0.0.1:" + server.port, ca.caCert);
        ASSERT_TRUE(server.peer.WaitFor("JOIN ", 15000));
        ASSERT_TRUE(server.peer.WaitFor("STATUS ", 15000));
    }
    medra::test::LogCapture log;
    // The server and its certificate stay as they were and just the authority file differs, so a
    // failure here comes from checking the certificate.
    MonitorRun wrong("wss://127.0.0.1:" + server.port, ca.otherCaCert);
    EXPECT_TRUE(log.Contains("web monitoring: the TLS connection to 127.0.0.1", 10000));
    EXPECT_FALSE(server.peer.WaitFor("JOIN ", 5000));  // past the next attempt
    EXPECT_EQ(log.Count("web monitoring: the TLS connection"), 1u) << "logged once, not at every attempt";
}

// Messages handled without a server: what a hostile server may send is
// logged once with its size and reason and dropped; everything the commands
// take still comes through, text as text.
struct MessageCase {
    const char* name;
    // What the monitor gets as one websocket message: in these cases "42" starts an event and "0"
    // the opening packet.
    std::string message;
    const char* event;  // the command handed on (empty: none)
    // Looked at when `event` is set; the cases that are dropped have nullValue here as a filler.
    Json::ValueType argType;
    // A std::string and no pointer, so that it can hold a zero byte: EventTextWithNul compares
    // three characters, the middle one zero.
    std::string argText;  // a text argument
    const char* logged;   // a part of the one log line (empty: none)
};

using medra::test::Nested;

// A bed definition of 32 devices and 32 filters, the largest command.
std::string LargestBedDefinition()
{
    std::string devs, filts;
    for (int n = 0; n < 32; ++n) {
        // The comma goes in front of each element but the first, so the list has no trailing
        // comma, which JSON does not allow.
        devs += std::string(n ? "," : "") + R"({"type":"Demo","name":"D)" + std::to_string(n) +
                R"(","port":"","ycable":"0"})";
        filts += std::string(n ? "," : "") + "\"f" + std::to_string(n) + "\"";
    }
    return R"(42["edit_bed",{"bedname":"B","devs":[)" + devs + "],\"filts\":[" + filts + "]}]";
}

// n copies of an element, comma-separated, in an event's argument array.
// Built in place: every run of this suite's program builds the cases, each
// test among them, and a temporary per element cost 0.4 s a start under ASan.
std::string ManyElements(size_t n, const std::string& element)
{
    std::string out = "42[\"add_event\",[";
    // Room for each element with a comma and for the two closing brackets, so the appends in the
    // loop do not reallocate. Three elements "0" end up as 42["add_event",[0,0,0]].
    out.reserve(out.size() + n * (element.size() + 1) + 2);
    for (size_t i = 0; i < n; ++i) {
        if (i)
            out += ',';
        out += element;
    }
    return out + "]]";
}

class WebMonitorMessage : public testing::TestWithParam<MessageCase> {};

// Calls HandleMessage on the test's own thread, so the hook fills `commands` without the lock that
// MonitorRun needs. Run is not called, and the address is a mere filler.
TEST_P(WebMonitorMessage, IsHandledOrDroppedWithOneLine)
{
    const MessageCase& c = GetParam();
    std::vector<std::pair<std::string, Json::Value>> commands;
    WebMonitorHooks h;
    h.onCommand = [&](const std::string& e, const Json::Value& arg, RemoteLink) { commands.emplace_back(e, arg); };
    h.now = [] { return ClockNow(); };
    h.steady = [] { return SteadyNow(); };
    WebMonitor monitor("ws://127.0.0.1:1", std::move(h));
    medra::test::LogCapture log;
    // True is expected for the dropped messages as well: a bad message is not reported to the
    // caller as a failure.
    EXPECT_TRUE(monitor.HandleMessage(c.message));
    if (std::string(c.event).empty()) {
        EXPECT_TRUE(commands.empty());
    } else {
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].first, c.event);
        EXPECT_EQ(commands[0].second.type(), c.argType);
        if (c.argType == Json::stringValue)
            EXPECT_EQ(commands[0].second.asString(), c.argText);
    }
    const std::string logged = c.logged;
    if (logged.empty()) {
        // gtest evaluates the streamed part after a failure alone, so front() is not called on an
        // empty list.
        EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
    } else {
        EXPECT_TRUE(log.Contains(logged));
        EXPECT_EQ(log.Lines().size(), 1u);
    }
}

// The bounds count the event's own array. 63 levels inside it make 64, which passes, and 64 make
// 65. The 420,000 objects plus the outer array, the name and the inner array are 420,003 values,
// and 16,381 + 3 is exactly 16,384. Sizes include the packet's prefix: 2 + 2 * 150 = 302 bytes,
// and 1 + 200 * 5 + 1 + 200 = 1202. Depth inside a text does not count, unless it is a bed
// definition, which is parsed in turn: 100 arrays in one object are 101 deep.
INSTANTIATE_TEST_SUITE_P(
    Messages, WebMonitorMessage,
    testing::Values(
        MessageCase{"ArrayNested150Deep", "42" + Nested(150, "[", "]"), "", Json::nullValue, "",
                    "a server event of 302 bytes was no JSON (JSON nested 150 deep (at most 64))"},
        MessageCase{"EventNestedAtTheBound", "42[\"x\"," + Nested(63, "[", "]") + "]", "x", Json::arrayValue, "", ""},
        MessageCase{"EventNestedOnePast", "42[\"x\"," + Nested(64, "[", "]") + "]", "", Json::nullValue, "",
                    "was no JSON (JSON nested 65 deep (at most 64))"},
        MessageCase{"OpeningPacketNested200Deep", "0" + Nested(200, "{\"a\":", "}", "1"), "", Json::nullValue, "",
                    "the server's opening packet of 1202 bytes was ignored (JSON nested 200 deep"},
        MessageCase{"NotAnArray", "42{\"a\":1}", "", Json::nullValue, "",
                    "a server event of 9 bytes was no JSON array"},
        MessageCase{"NameIsAnArray", "42[[1],2]", "", Json::nullValue, "", "had a name that is no text"},
        MessageCase{"EventTextLooksLikeJson", "42[\"add_event\",\"{\\\"a\\\":1}\"]", "add_event", Json::stringValue,
                    "{\"a\":1}", ""},
        MessageCase{"EventTextNestedDeep", "42[\"add_event\",\"" + Nested(100, "{\\\"a\\\":", "}") + "\"]", "add_event",
                    Json::stringValue, Nested(100, "{\"a\":", "}"), ""},
        MessageCase{"EventTextWithNul", "42[\"add_event\",\"a\\u0000b\"]", "add_event", Json::stringValue,
                    std::string("a\0b", 3), ""},
        MessageCase{"BedDefinitionAsText", "42[\"edit_bed\",\"{\\\"bedname\\\":\\\"B\\\"}\"]", "edit_bed",
                    Json::objectValue, "", ""},
        MessageCase{"LargestBedDefinition", LargestBedDefinition(), "edit_bed", Json::objectValue, "", ""},
        // Many small values are dropped before they are parsed: 420,000
        // empty objects (1.26 MB) would take a hundred times their size.
        MessageCase{"EmptyObjects420000", ManyElements(420000, "{}"), "", Json::nullValue, "",
                    "was no JSON (JSON of 420003 values (at most 16384))"},
        MessageCase{"ValuesAtTheBound", ManyElements(16381, "0"), "add_event", Json::arrayValue, "", ""},
        MessageCase{"BedDefinitionTextNestedDeep",
                    "42[\"edit_bed\",\"{\\\"bedname\\\":" + Nested(100, "[", "]") + "}\"]", "", Json::nullValue, "",
                    "whose bed definition is no JSON (JSON nested 101 deep"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WebMonitorRetry, WaitsGrowToAMinuteWithJitter)
{
    // The wait is 1000 ms, doubled for each further failure, which makes 32 s after six. The
    // seventh would bring 64 s and is held at 60. A count of 1000 checks that the doubling does
    // not overflow on the way to that cap.
    const std::pair<int, int> doubling[] = {{1, 1000}, {2, 2000}, {3, 4000}, {6, 32000}, {7, 60000}, {1000, 60000}};
    for (const auto& [failures, ms] : doubling) {
        EXPECT_EQ(WebMonitor::RetryWaitMs(failures, 0), ms) << failures;
        // Jitter shortens the wait and leaves at least three quarters of it: after one failure,
        // 0.999 must give 750 ms or more but less than 1000.
        EXPECT_GE(WebMonitor::RetryWaitMs(failures, 0.999), ms * 3 / 4) << failures;
        EXPECT_LT(WebMonitor::RetryWaitMs(failures, 0.999), ms) << failures;
    }
}

// A server that accepts the join and closes at once: the recorder comes back
// after growing pauses, and says so once.
TEST(WebMonitorRetry, ServerThatClosesAfterTheJoinIsLoggedOnce)
{
    DevicePeer server = DevicePeer::Command(
        {"/usr/bin/python3", std::string(MEDRA_TEST_DIR) + "/peers/socketio_script_server.py", "--close-after-join"});
    medra::test::LogCapture log;
    MonitorRun run("ws://127.0.0.1:" + server.Endpoint(), std::string(), false);
    // By the third join the server has closed two connections, yet both messages below may stand
    // in the log once.
    ASSERT_TRUE(server.WaitFor("JOIN 3 ", 30000));
    EXPECT_EQ(log.Count("web monitoring: the server closed the connection"), 1u);
    EXPECT_EQ(log.Count("web monitoring: joined"), 1u);
}

// A server that upgrades the connection and then says nothing: the join
// fails, and says which of its waits ran out.
TEST(WebMonitorRetry, AJoinThatGetsNoOpeningPacketSaysSo)
{
    DevicePeer server = DevicePeer::Command(
        {"/usr/bin/python3", std::string(MEDRA_TEST_DIR) + "/peers/socketio_script_server.py", "--silent"});
    medra::test::LogCapture log;
    MonitorRun run("ws://127.0.0.1:" + server.Endpoint(), std::string(), false);
    // The text names the step that ran out of time as well as its limit, which tells this cause
    // from a refused connection or a failed TLS handshake.
    EXPECT_TRUE(log.Contains("web monitoring: 127.0.0.1:" + server.Endpoint() +
                                 " did not let the recorder join (sent no opening packet within 3 s)",
                             30000));
}

// Once the program ends (a command ended it), what had come of a burst is
// read without waiting: its event markers are taken (data is not lost for
// the end's sake), every other command is left undone, and one line says so.
TEST(WebMonitorRetry, OnceTheProgramEndsOnlyTheMarkersThatCameAreTaken)
{
    struct Burst {
        const char* frame;
        // It also sets the size of the burst: 1 stands for five frames of which one is carried
        // out, any other value for that many frames.
        size_t taken;      // commands handed on, the one that ended the program included
        const char* line;  // the end's log line
    };
    // Of five restarts the first ends the program, which leaves 5 - 1 = 4 undone. Of 300 markers
    // the first ends it and the other 299 are still taken, so all 300 reach onCommand.
    const Burst bursts[] = {
        {R"(42["restart"])", 1,
         "0 event marker(s) that had come were taken, 4 other command(s) that had come were "
         "not carried out"},
        {R"(42["add_event","m"])", 300, "299 event marker(s) that had come were taken"},
    };
    for (const Burst& b : bursts) {
        SCOPED_TRACE(b.frame);
        DevicePeer server =
            DevicePeer::Command({"/usr/bin/python3", std::string(MEDRA_TEST_DIR) + "/peers/socketio_script_server.py"});
        medra::test::LogCapture log;
        {
            MonitorRun run("ws://127.0.0.1:" + server.Endpoint(), std::string(), false);
            ASSERT_TRUE(server.WaitFor("JOIN ", 30000));
            {
                // The monitor's thread is already running and reads afterCommand under this mutex.
                std::lock_guard lock(run.mutex);
                run.afterCommand = [&run] { run.stop.Set(); };
            }
            server.SendLine("BURST " + std::to_string(b.taken == 1 ? 5 : b.taken) + " " + b.frame);
            // The count is final once the monitor has let go of the connection; read earlier, it
            // could miss markers still being taken.
            ASSERT_TRUE(medra::test::PollUntil([&] { return !run.monitor->Socket().IsConnected(); }, 20000));
            // Declared after `run`, so it is released before the destructor of `run` joins the
            // thread, which may need this mutex to finish.
            std::lock_guard lock(run.mutex);
            EXPECT_EQ(run.commands.size(), b.taken);
        }
        // Checked after the inner scope, whose end has joined the monitor's thread, so whatever
        // that thread logs is there by now.
        EXPECT_TRUE(log.Contains("web monitoring: the program is ending: " + std::string(b.line)))
            << (log.Lines().empty() ? "" : log.Lines().back());
    }
}

}  // namespace
