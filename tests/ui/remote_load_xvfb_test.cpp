// The real recorder under load from its monitoring server, offscreen and
// under a virtual X server, against the loopback websocket server
// (tests/peers/socketio_script_server.py): event markers in bursts of
// 1,000 and 60,000 and at 50 a second are all recorded and shown, and the
// events pane writes each one's row about once; bed definitions in a burst
// and at 20 a second, and a window thread held busy, do not hold up the end
// of a signal, and the recording files close whole. The program's own loop probe (the window's
// event loop turns, its longest stall) is printed for the record; the tests
// wait on what the program shows, never on a time budget.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "recorder_run.h"
#include "support/DevicePeer.h"
#include "support/SilentListeners.h"
#include "support/support.h"
#include "ui_support.h"

namespace fs = std::filesystem;
using namespace medra::test;

namespace {

struct Recorder {
    TempDir dir;
    std::string conf, log, rec;
    std::unique_ptr<DevicePeer> runner;
    std::unique_ptr<ScopedEnv> layout, loop, busy;

    // The demonstration configuration, the monitoring lines before it; the
    // window shows its panes (not the monitor view).
    explicit Recorder(const std::string& globalLines)
    {
        UseProgramHome(dir.path().string());
        rec = dir.file("rec");
        WriteDemoConfig(rec);
        conf = dir.file("config/MedraRecorder/mr.conf");
        WriteFile(conf, globalLines + ReadFile(conf));
        WriteFile(dir.file("config/MedraRecorder/profile.ini"), "[Global]\nMONITOR_VIEW=0\n");
        log = dir.file("medra.log");
        layout = std::make_unique<ScopedEnv>("MEDRA_TEST_LAYOUT_FILE", dir.file("layout"));
        loop = std::make_unique<ScopedEnv>("MEDRA_TEST_LOOP_FILE", dir.file("loop"));
        busy = std::make_unique<ScopedEnv>("MEDRA_TEST_WINDOW_BUSY_FILE", dir.file("busy"));
    }
    void Start(bool underX)
    {
        std::vector<std::string> argv;
        if (underX)
            argv.push_back(kWithXvfb);
        argv.insert(argv.end(),
                    {"/bin/sh", "-c", kSignalRunnerScript, "sh", underX ? "xcb" : "offscreen", kMedraProgram, log});
        runner.reset(new DevicePeer(DevicePeer::Command(argv)));
    }
    std::string Log() const { return ReadFile(log); }
    bool Recording() const
    {
        return PollUntil([&] { return !MedraFilesUnder(rec).empty(); }, 60000);
    }
    long Layout(const std::string& key) const { return LineValue(dir.file("layout"), key); }
    long Loop(const std::string& key) const { return LineValue(dir.file("loop"), key); }
    // SIGTERM: the exit code and the milliseconds it took ("EXIT rc ms").
    std::pair<int, long> End()
    {
        runner->SendLine("TERM");
        if (!runner->WaitFor("EXIT ", 120000))
            return {-100, -1};
        int rc = -1;
        long ms = -1;
        std::istringstream(runner->Matched().substr(5)) >> rc >> ms;
        runner->Finish(10000);
        return {rc, ms};
    }
};

DevicePeer StartScriptServer()
{
    return DevicePeer::Simulator("socketio_script_server.py", {});
}

bool Prerequisites(bool underX)
{
    return (!underX || HaveTool("Xvfb")) && fs::exists(kMedraProgram) && fs::exists(kEventHarness);
}

struct Platform {
    const char* name;
    bool underX;
    bool optIn;  // ALLOW_PLAIN_REMOTE_CONTROL=1
};

class RemoteLoad : public testing::TestWithParam<Platform> {};
class EndUnderLoad : public testing::TestWithParam<Platform> {};

}  // namespace

// 1,000 markers in one burst, 60,000 in another and 500 at 50 a second:
// the window shows every one, having written each one's row about once
// (a refill of every event for each new one would write them thousands of
// times over), and every one is in the recording file after SIGTERM.
TEST_P(RemoteLoad, EventMarkersInBurstsAndAStream)
{
    const Platform& p = GetParam();
    MEDRA_NEED_TOOLS(Prerequisites(p.underX), "Xvfb or the built program and harness missing");
    DevicePeer server = StartScriptServer();
    Recorder medra("MONITOR_SERVER_IP=ws://127.0.0.1:" + server.Endpoint() + "\nSEND_WEB=1\n" +
                   (p.optIn ? "ALLOW_PLAIN_REMOTE_CONTROL=1\n" : ""));
    medra.Start(p.underX);
    ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << medra.Log();
    ASSERT_TRUE(medra.Recording()) << medra.Log();

    struct Batch {
        const char* prefix;
        long count;
        int rate;  // a second; 0: one burst
    };
    const Batch batches[] = {{"A", 1000, 0}, {"B", 60000, 0}, {"C", 500, 50}};
    // The loop probe counts anew from here (the start's stalls left out).
    ASSERT_TRUE(PollUntil([&] { return medra.Loop("turns") > 0; }, 60000)) << medra.Log();
    fs::remove(medra.dir.file("loop"));
    // One fail-safe for all batches, well inside the test's own limit, so
    // that a stall says where it stood instead of the test being killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(400);
    const auto left = [&] {
        return int(std::max<long>(
            1, long(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count())));
    };
    long total = 0;
    for (const Batch& b : batches) {
        server.SendLine("EVENTS " + std::to_string(b.count) + " " + std::to_string(b.rate) + " " + b.prefix);
        ASSERT_TRUE(server.WaitFor(std::string("EVENTS SENT ") + b.prefix, left()))
            << b.prefix << ": the server did not send them all; the pane shows " << medra.Layout("events") << "\n"
            << medra.Log();
        total += b.count;
        // The window shows them all (the pane's count in its layout file).
        ASSERT_TRUE(PollUntil([&] { return medra.Layout("events") >= total; }, left()))
            << b.prefix << ": the pane shows " << medra.Layout("events") << " of " << total << "\n"
            << medra.Log();
    }
    const long rows = medra.Layout("eventrows");
    std::cout << "events " << total << ", rows written " << rows << ", the window's longest stall while they came "
              << medra.Loop("longest_ms") << " ms in " << medra.Loop("turns") << " turns\n";
    EXPECT_LT(rows, 2 * total) << "each event's row is written about once";

    const auto [rc, ms] = medra.End();
    EXPECT_EQ(rc, 0) << medra.Log();
    std::cout << "SIGTERM to the end: " << ms << " ms\n";
    std::map<char, long> recorded;
    for (const std::string& text : RecordedEvents(medra.rec))
        if (!text.empty())
            ++recorded[text[0]];
    for (const Batch& b : batches)
        EXPECT_EQ(recorded[b.prefix[0]], b.count) << b.prefix;
}

// The window's thread held busy (a test hook that ends its work once the
// program is ending, as all long work of that thread must): SIGTERM is
// taken on a thread of its own, the program ends while the hook's file
// still asks it to stay busy, and the recording file is whole.
TEST_P(EndUnderLoad, TheEndDoesNotWaitForABusyWindow)
{
    const Platform& p = GetParam();
    MEDRA_NEED_TOOLS(Prerequisites(p.underX), "Xvfb or the built program and harness missing");
    Recorder medra("");
    medra.Start(p.underX);
    ASSERT_TRUE(medra.Recording()) << medra.Log();
    ASSERT_TRUE(PollUntil([&] { return medra.Loop("turns") > 0; }, 60000)) << medra.Log();
    WriteFile(medra.dir.file("busy"), "1");
    ASSERT_TRUE(PollUntil([&] { return fs::exists(medra.dir.file("busy.busy")); }, 60000)) << medra.Log();
    const auto [rc, ms] = medra.End();
    EXPECT_EQ(rc, 0) << medra.Log();
    std::cout << "SIGTERM to the end with the window busy: " << ms << " ms\n";
    EXPECT_TRUE(fs::exists(medra.dir.file("busy"))) << "the window was still asked to stay busy";
    EXPECT_NE(medra.Log().find("signal 15: closing"), std::string::npos) << medra.Log();
    EXPECT_EQ(BrokenRecordings(medra.rec), std::vector<std::string>{});
}

// Bed definitions of four beds of 31 demonstration devices: 400 in one
// burst, then 400 at 20 a second and SIGTERM as the last goes out. The
// beds' changes wait for the window one per bed, the end drops what still
// waits, and every recording file closes whole.
TEST_P(EndUnderLoad, QueuedBedDefinitionsAndTheEnd)
{
    const Platform& p = GetParam();
    MEDRA_NEED_TOOLS(Prerequisites(p.underX), "Xvfb or the built program and harness missing");
    DevicePeer server = StartScriptServer();
    Recorder medra("MONITOR_SERVER_IP=ws://127.0.0.1:" + server.Endpoint() +
                   "\nSEND_WEB=1\nALLOW_PLAIN_REMOTE_CONTROL=1\n");
    medra.Start(p.underX);
    ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << medra.Log();
    ASSERT_TRUE(medra.Recording()) << medra.Log();
    constexpr int kEach = 100;
    const std::vector<std::string> beds = {"R1", "R2", "R3", "R4"};
    const auto definition = [](const std::string& bed) {
        std::string devs;
        for (int n = 0; n < 31; ++n)
            devs += std::string(n ? "," : "") + R"({\"type\":\"Demo\",\"name\":\"D)" + std::to_string(n) +
                    R"(\",\"port\":\"\"})";
        return R"(42["edit_bed","{\"bedname\":\")" + bed + R"(\",\"devs\":[)" + devs + R"(],\"filts\":[]}"])";
    };
    // Each definition is logged as it is queued.
    const auto came = [&] {
        size_t n = 0;
        for (const std::string& bed : beds)
            n += Occurrences(medra.Log(), "remote edit_bed " + bed + "\n");
        return n;
    };
    for (const std::string& bed : beds) {
        server.SendLine("BURST " + std::to_string(kEach) + " " + definition(bed));
        ASSERT_TRUE(server.WaitFor("BURST ", 30000));
    }
    ASSERT_TRUE(PollUntil([&] { return came() >= beds.size() * kEach; }, 120000)) << medra.Log();
    for (const std::string& bed : beds)
        server.SendLine("PACED " + std::to_string(kEach) + " 5 " + definition(bed));
    for (size_t n = 0; n < beds.size(); ++n)
        ASSERT_TRUE(server.WaitFor("PACED SENT", 120000));
    const auto [rc, ms] = medra.End();
    EXPECT_EQ(rc, 0) << medra.Log();
    const std::string log = medra.Log();
    std::cout << "SIGTERM to the end after 800 bed definitions: " << ms << " ms; " << came()
              << " came, made in place of others " << Occurrences(log, ": made (in place of") << " times, dropped "
              << Occurrences(log, ": dropped, the program is ending") << "\n";
    EXPECT_EQ(BrokenRecordings(medra.rec), std::vector<std::string>{});
}

// 20,000 event markers in one burst and SIGTERM as soon as they went out:
// the markers that had come are recorded while the program ends (within
// the end's own bound), and a rest left unread is said in the log.
TEST_P(EndUnderLoad, MarkersThatCameAreRecordedAtTheEnd)
{
    const Platform& p = GetParam();
    MEDRA_NEED_TOOLS(Prerequisites(p.underX), "Xvfb or the built program and harness missing");
    DevicePeer server = StartScriptServer();
    Recorder medra("MONITOR_SERVER_IP=ws://127.0.0.1:" + server.Endpoint() + "\nSEND_WEB=1\n");
    medra.Start(p.underX);
    ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << medra.Log();
    ASSERT_TRUE(medra.Recording()) << medra.Log();
    constexpr long kCount = 20000;
    server.SendLine("EVENTS " + std::to_string(kCount) + " 0 E");
    ASSERT_TRUE(server.WaitFor("EVENTS SENT E", 120000));
    const auto [rc, ms] = medra.End();
    EXPECT_EQ(rc, 0) << medra.Log();
    long recorded = 0;
    for (const std::string& text : RecordedEvents(medra.rec))
        recorded += !text.empty() && text[0] == 'E';
    const std::string log = medra.Log();
    std::cout << "SIGTERM to the end right after " << kCount << " markers: " << ms << " ms, " << recorded
              << " recorded\n";
    if (recorded < kCount)
        EXPECT_NE(log.find("the rest of what the server had sent was not read"), std::string::npos)
            << recorded << " of " << kCount << " recorded and nothing said:\n"
            << log;
    EXPECT_EQ(BrokenRecordings(medra.rec), std::vector<std::string>{});
}

// A bed of eight devices that connect over TCP to a loopback peer whose
// queue is full (each connect would wait its 5 s): SIGTERM cuts the connect
// under way short and no other begins, at the first open and after bed
// definitions that replaced the bed (whose old beds were in their connects
// too). No connect runs to its limit once the program is closing.
TEST_P(EndUnderLoad, DevicesThatCannotConnectDoNotHoldTheEnd)
{
    const Platform& p = GetParam();
    MEDRA_NEED_TOOLS(Prerequisites(p.underX), "Xvfb or the built program and harness missing");
    FullListener full;
    ASSERT_TRUE(full.Full());
    const auto devices = [&](const std::string& prefix, int count, bool json) {
        std::string text;
        for (int n = 1; n <= count; ++n)
            text += json ? std::string(n > 1 ? "," : "") + R"({\"type\":\"Solar8000\",\"name\":\")" + prefix +
                               std::to_string(n) + R"(\",\"port\":\")" + full.Address() + R"(\"})"
                         : "\n[DEV/" + prefix + std::to_string(n) + "]\ntype=Solar8000\nport=" + full.Address() + "\n";
        return text;
    };
    for (const bool redefined : {false, true}) {
        SCOPED_TRACE(redefined ? "after two bed definitions" : "at the first open");
        DevicePeer server = StartScriptServer();
        Recorder medra("MONITOR_SERVER_IP=ws://127.0.0.1:" + server.Endpoint() +
                       "\nSEND_WEB=1\nALLOW_PLAIN_REMOTE_CONTROL=1\n");
        WriteFile(medra.conf, ReadFile(medra.conf) + "\n[BED/TCP]\n" + devices("m", redefined ? 4 : 8, false));
        medra.Start(p.underX);
        ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << medra.Log();
        ASSERT_TRUE(medra.Recording()) << medra.Log();
        // Each definition replaces the bed while its first device waits in
        // its connect; the saved configuration says it was made.
        for (const char* prefix : {"a", "b"}) {
            if (!redefined)
                break;
            server.SendLine(R"(SEND 42["edit_bed","{\"bedname\":\"TCP\",\"devs\":[)" + devices(prefix, 4, true) +
                            R"(],\"filts\":[]}"])");
            ASSERT_TRUE(PollUntil(
                [&] { return ReadFile(medra.conf).find("[DEV/" + std::string(prefix) + "1]") != std::string::npos; },
                60000))
                << medra.Log();
        }
        const auto [rc, ms] = medra.End();
        EXPECT_EQ(rc, 0) << medra.Log();
        const std::string log = medra.Log();
        const size_t closing = log.find("signal 15: closing");
        ASSERT_NE(closing, std::string::npos) << log;
        std::cout << "SIGTERM to the end with devices in their connects"
                  << (redefined ? " after two bed definitions" : "") << ": " << ms << " ms\n";
        EXPECT_EQ(log.find("within 5 s", closing), std::string::npos) << "a connect ran to its limit:\n" << log;
        EXPECT_EQ(BrokenRecordings(medra.rec), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(Platforms, RemoteLoad,
                         testing::Values(Platform{"Offscreen", false, false}, Platform{"OffscreenOptIn", false, true},
                                         Platform{"UnderX", true, false}, Platform{"UnderXOptIn", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });
// Bed definitions over a plain link need the opt-in.
INSTANTIATE_TEST_SUITE_P(Platforms, EndUnderLoad,
                         testing::Values(Platform{"Offscreen", false, true}, Platform{"UnderX", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });
