// How the real program ends under a virtual X server when nobody answers:
// at the day change and on the monitoring service's "edit_conf" and
// "restart" it hands over to a new instance that records only after the old
// one closed its devices and files (never two recorders, never a serial port
// opened twice at once); a signal ends it in order whatever box or dialog is
// open, the python question at start-up included; and a recording folder
// that does not exist yet is made.
#include <gtest/gtest.h>
#include <json/json.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "app/FileCut.h"
#include "app/MRApp.h"
#include "devices/Serial.h"
#include "support/DevicePeer.h"
#include "support/SilentListeners.h"
#include "support/TestCa.h"
#include "support/support.h"
#include "ui_support.h"

namespace fs = std::filesystem;
using namespace medra::test;

namespace {

const std::string kEndHarness = std::string(MEDRA_BINARY_DIR) + "/tests/medra-harness";

// A recording file as gzip and the independent reader see it.
struct RecordedSpan {
    std::string path;
    bool whole = false;
    long records = 0;
    double first = 0;
    double last = 0;
};

std::vector<RecordedSpan> RecordedSpans(const std::string& folder)
{
    std::vector<RecordedSpan> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().extension() != ".medra")
            continue;
        RecordedSpan s;
        s.path = it->path().string();
        s.whole = RunProcess({"gzip", "-t", s.path}).exitCode == 0;
        const auto load = RunProcess({kEndHarness, "load", s.path});
        if (load.exitCode == 0)
            std::sscanf(load.out.c_str(), "tracks=%*d records=%ld samples=%*d first=%lf last=%lf", &s.records, &s.first,
                        &s.last);
        out.push_back(s);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

// A process that runs and is no zombie (the instances a restart starts are
// not the test's children: nobody may reap them).
bool Alive(int pid)
{
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::vector<int> Pids(const std::string& file)
{
    std::vector<int> pids;
    std::istringstream in(ReadFile(file));
    for (int pid; in >> pid;)
        pids.push_back(pid);
    return pids;
}

// A serial port for a device of the recorder: a pseudo-terminal whose
// opens and closes are watched, so that two holders at once are seen.
class CountedPty {
public:
    CountedPty()
    {
        int slave = -1;
        char name[128] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
            return;
        path_ = name;
        close(slave);
        watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch_ < 0 || inotify_add_watch(watch_, name, IN_OPEN | IN_CLOSE) < 0)
            return;
        thread_ = std::thread([this] { Watch(); });
    }
    ~CountedPty()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (watch_ >= 0)
            close(watch_);
        if (master_ >= 0)
            close(master_);
    }
    const std::string& Path() const { return path_; }
    int Most() const { return most_; }
    int Opens() const { return opens_; }

private:
    void Watch()
    {
        alignas(inotify_event) char buf[4096];
        while (!stop_) {
            pollfd p{watch_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = read(watch_, buf, sizeof buf);
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->mask & IN_OPEN) {
                    ++opens_;
                    most_ = std::max(most_.load(), ++open_);
                }
                if (e->mask & IN_CLOSE)
                    --open_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }
    int master_ = -1;
    int watch_ = -1;
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> open_{0}, most_{0}, opens_{0};
};

// A restart command that notes its pid and becomes the real program.
std::string WriteRestartCommand(const TempDir& dir)
{
    const std::string script = dir.file("restart.sh");
    WriteFile(script, "#!/bin/sh\necho $$ >> '" + dir.file("new.pids") + "'\nexec '" + kMedraProgram + "' \"$@\" 2>>'" +
                          dir.file("new.err") + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// The gaps between the files, each from one file's last record to the next
// file's first.
std::vector<double> ExpectWholeAndContinued(const std::vector<RecordedSpan>& spans, size_t count)
{
    std::vector<double> gaps;
    EXPECT_EQ(spans.size(), count);
    for (const auto& s : spans) {
        EXPECT_TRUE(s.whole) << s.path;
        EXPECT_GT(s.records, 0) << s.path;
    }
    for (size_t n = 1; n < spans.size(); ++n) {
        const double gap = spans[n].first - spans[n - 1].last;
        // The new instance records only after the old one's last record.
        EXPECT_GT(gap, -0.5) << spans[n - 1].path << " " << spans[n].path;
        std::cout << "hand-over gap " << gap << " s (" << fs::path(spans[n - 1].path).filename().string() << " -> "
                  << fs::path(spans[n].path).filename().string() << ")\n";
        gaps.push_back(gap);
    }
    return gaps;
}

// The configuration of one bed "Many" recording into rec/: `demos`
// demonstration devices and `monitors` IntelliVue monitors at `address`.
void WriteManyDevicesConfig(const TempDir& dir, int demos, int monitors, const std::string& address)
{
    std::string devices;
    for (int i = 0; i < demos; ++i)
        devices += "\n[DEV/Demo" + std::to_string(i) + "]\ntype=Demo\n";
    for (int i = 0; i < monitors; ++i)
        devices += "\n[DEV/Monitor" + std::to_string(i) + "]\ntype=Intellivue\nport=" + address + "\n";
    WriteFile(dir.file("config/MedraRecorder/mr.conf"),
              "CUT_FILE=0\nSAVEDIR=" + dir.file("rec") + "\n\n[BED/Many]\n" + devices);
    WriteFile(dir.file("config/MedraRecorder/profile.ini"), "[Global]\nMONITOR_VIEW=0\n");
}

// Shell, after the program started as $pid: waits for the window of the bed
// "Many" and for its recording file (named by rec) to grow past its header
// and first flushes, then logs "recording".
const std::string kManyRecordingScript = R"SH(
        wid=$(win '^Many') || { kill "$pid"; wait "$pid"; exit 3; }
        rec() { find "$out/rec" -name '*.medra' | head -1; }
        bigger() { f=$(rec); [ -n "$f" ] && [ "$(stat -c %s "$f")" -gt "$1" ]; }
        w_until 60 bigger 20000 && log recording
)SH";

}  // namespace

// Alone, and beside eight monitors that never connect (their connects
// hang on a loopback listener whose queue is full): those wait in their
// own opens, in both instances, and the demonstration device's record goes
// on across the hand-over as it does alone.
TEST(ProgramEndUnderX, DayChangeHandsOverToOneRecorder)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb"), "Xvfb missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(kMedraProgram));
    FullListener full;
    ASSERT_TRUE(full.Full());
    for (const int monitors : {0, 8}) {
        SCOPED_TRACE(std::to_string(monitors) + " monitors that never connect");
        TempDir dir;
        UseProgramHome(dir.path().string());
        CountedPty port;
        ASSERT_FALSE(port.Path().empty());
        // Hourly cuts restart the program at the day change; the
        // demonstration device records, an oximeter waits on the serial port.
        std::string devices = "[DEV/Demo]\ntype=Demo\n\n[DEV/Root]\ntype=Root\nport=" + port.Path() + "\n";
        for (int i = 0; i < monitors; ++i)
            devices += "\n[DEV/Monitor" + std::to_string(i) + "]\ntype=Intellivue\nport=" + full.Address() + "\n";
        WriteFile(dir.file("config/MedraRecorder/mr.conf"),
                  "CUT_FILE=0\nCUT_HOURLY=1\nSAVEDIR=" + dir.file("rec") + "\n\n[BED/Demo]\n\n" + devices);
        ScopedEnv restart(MRApp::kRestartCommandEnv, WriteRestartCommand(dir));
        // Half a minute before a local midnight, ten times as fast: the day
        // changes after the file-cut thread's quiet first minute.
        ScopedEnv clock(kFileCutTestClockEnv, std::to_string(86400LL * 20000 - 30) + ",10");
        const std::string script = R"SH(
            out="$1"; prog="$2"
            log() { echo "$*" >> "$out/steps"; }
            alive() { [ -e "/proc/$1" ] && ! sed 's/.*) //' "/proc/$1/stat" | grep -q '^Z'; }
            files() { find "$out/rec" -name '*.medra' | wc -l; }
            QT_QPA_PLATFORM=xcb "$prog" 2>"$out/old.err" &
            old=$!
            for i in $(seq 1 1200); do kill -0 "$old" 2>/dev/null || break; sleep 0.1; done
            kill -0 "$old" 2>/dev/null && { log old-kept-running; kill "$old"; }
            wait "$old"
            log old-ended-$?
            new=$(head -1 "$out/new.pids" 2>/dev/null)
            [ -n "$new" ] || exit 4
            # The new instance records into a file of its own, which grows.
            for i in $(seq 1 600); do [ "$(files)" -ge 2 ] && break; sleep 0.1; done
            newest=$(ls -t $(find "$out/rec" -name '*.medra') | head -1)
            size=$(stat -c %s "$newest")
            for i in $(seq 1 600); do [ "$(stat -c %s "$newest")" -gt "$size" ] && break; sleep 0.1; done
            alive "$new" && log new-records-$(files)
            kill "$new"
            for i in $(seq 1 300); do alive "$new" || break; sleep 0.1; done
            alive "$new" || log new-ended
            exit 0)SH";
        const auto run = RunProcess(
            {"timeout", "300", kWithXvfb, "/bin/sh", "-c", script, "sh", dir.path().string(), kMedraProgram});
        ASSERT_EQ(run.exitCode, 0) << run.err << ReadFile(dir.file("old.err"));
        EXPECT_EQ(ReadFile(dir.file("steps")), "old-ended-0\nnew-records-2\nnew-ended\n")
            << ReadFile(dir.file("old.err")) << ReadFile(dir.file("new.err"));
        EXPECT_EQ(Pids(dir.file("new.pids")).size(), 1u) << "one restart, one new instance";
        // The real new instance says it records well within the wait for it.
        const std::string old = ReadFile(dir.file("old.err"));
        const std::string said = "restart: the new instance records, ";
        const size_t at = old.find(said);
        ASSERT_NE(at, std::string::npos) << old;
        const long ms = std::atol(old.c_str() + at + said.size());
        std::cout << "the new instance recorded " << ms << " ms after the old one let go\n";
        EXPECT_LT(ms, MRApp::kRestartRecordingWaitMs / 2);
        const std::vector<double> gaps = ExpectWholeAndContinued(RecordedSpans(dir.file("rec")), 2);
        // Both instances opened the port, never both at once.
        EXPECT_GE(port.Opens(), 2);
        EXPECT_EQ(port.Most(), 1);
        // A demonstration device that waited for the monitors' connects
        // (5 s each) would lose at least that much.
        for (double gap : gaps)
            EXPECT_LT(gap, 0.001 * Serial::kClientConnectTimeoutMs) << "the record stopped across the hand-over";
        if (monitors > 0)
            EXPECT_NE(ReadFile(dir.file("old.err")).find("no connection to " + full.Address()), std::string::npos)
                << "the monitors did not try to connect";
    }
}

TEST(ProgramEndUnderX, RemoteEditConfAndRestartHandOver)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb"), "Xvfb missing (tools/install-deps.sh)");
    MEDRA_NEED_TOOLS(!NodeProgram().empty(),
                     "node or tests/peers/node_modules missing: run tools/install-deps.sh test");
    ASSERT_TRUE(fs::exists(kMedraProgram));
    TempDir dir;
    UseProgramHome(dir.path().string());
    WriteDemoConfig(dir.file("rec"));
    const std::string port = std::to_string(FreeTcpPort());
    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    // A plain link: the closed network's opt-in lets it restart the recorder.
    WriteFile(conf, "MONITOR_SERVER_IP=ws://127.0.0.1:" + port + "\nSEND_WEB=1\nALLOW_PLAIN_REMOTE_CONTROL=1\n" +
                        ReadFile(conf));
    ScopedEnv restart(MRApp::kRestartCommandEnv, WriteRestartCommand(dir));

    DevicePeer server =
        DevicePeer::Command({NodeProgram(), std::string(MEDRA_TEST_DIR) + "/peers/monitor_server.js", "--port", port});
    // The first instance runs until the test ends the script; the later
    // ones are started by the restarts.
    const std::string script = R"SH(
        QT_QPA_PLATFORM=xcb "$1" 2>"$2" &
        echo "READY $!"
        read -r line
        exit 0)SH";
    DevicePeer launcher =
        DevicePeer::Command({kWithXvfb, "/bin/sh", "-c", script, "sh", kMedraProgram, dir.file("old.err")});
    const int first = std::atoi(launcher.Endpoint().c_str());
    ASSERT_GT(first, 0);

    // A new configuration: saved, and the program restarts on it, once the
    // first instance's file holds records (files are written every 10 s).
    ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << ReadFile(dir.file("old.err"));
    ASSERT_TRUE(PollUntil(
        [&] {
            const auto spans = RecordedSpans(dir.file("rec"));
            return spans.size() == 1 && spans[0].records > 0;
        },
        60000))
        << ReadFile(dir.file("old.err"));
    const std::string text = "EVT_TEXT_1=Handover\n" + ReadFile(conf);
    server.SendLine("EMIT edit_conf " + Json::valueToQuotedString(text.c_str()));
    EXPECT_TRUE(PollUntil([&] { return !Alive(first); }, 30000)) << "the old instance kept running";
    ASSERT_TRUE(PollUntil([&] { return Pids(dir.file("new.pids")).size() == 1; }, 30000));
    const int second = Pids(dir.file("new.pids"))[0];
    EXPECT_NE(ReadFile(conf).find("EVT_TEXT_1=Handover"), std::string::npos);
    ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << ReadFile(dir.file("new.err"));

    // "restart" is taken once the instance has run for a minute.
    bool ended = false;
    for (int n = 0; n < 30 && !ended; ++n) {
        server.SendLine("EMIT restart null");
        ended = PollUntil([&] { return !Alive(second); }, 5000);
    }
    EXPECT_TRUE(ended) << "the second instance kept running";
    ASSERT_TRUE(PollUntil([&] { return Pids(dir.file("new.pids")).size() == 2; }, 30000));
    const int third = Pids(dir.file("new.pids"))[1];
    ASSERT_TRUE(server.WaitFor("JOIN ", 60000)) << ReadFile(dir.file("new.err"));
    // Files are written out every 10 s: the last instance records until its
    // file holds records, then ends on SIGTERM. Every file must hold them: a
    // file without a record yet has no time and sorts first, so the last of
    // the sorted spans is not always the newest file.
    ASSERT_TRUE(PollUntil(
        [&] {
            const auto spans = RecordedSpans(dir.file("rec"));
            return spans.size() == 3 &&
                   std::all_of(spans.begin(), spans.end(), [](const RecordedSpan& s) { return s.records > 0; });
        },
        60000));
    kill(third, SIGTERM);
    EXPECT_TRUE(PollUntil([&] { return !Alive(third); }, 30000));
    launcher.SendLine("end");
    launcher.Finish(30000);
    server.Finish(5000);
    ExpectWholeAndContinued(RecordedSpans(dir.file("rec")), 3);
}

// SIGTERM while a question, a file dialog or a dialog is open ends the
// program at once, in order, with every recording file whole. Each run
// records into a folder two levels below an existing one, made at start.
TEST(ProgramEndUnderX, SignalEndsWhateverIsOpen)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("xdotool"), "Xvfb or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(kMedraProgram));
    struct Case {
        const char* name;
        const char* sections;  // more sections of the bed
        const char* open;      // shell: opens it, its window in $shown
    } cases[] = {
        // A filter needs the local python environment, which is missing:
        // the question comes once the window is there.
        {"python-question", "\n[FILT/smooth]\n", R"SH(shown=$(box))SH"},
        // The close button asks "stop recording?".
        {"message-box", "", R"SH(
            w=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
            xdotool mousemove --window "$wid" $((w - 15)) 12 click 1
            shown=$(box))SH"},
        {"file-dialog", "", R"SH(
            xdotool windowfocus --sync "$wid" 2>/dev/null; xdotool key --window "$wid" ctrl+o; mods_up
            shown=$(win '^Open$'))SH"},
        // The device pane's Add Device button.
        {"add-device", "", R"SH(
            eval "$(xdotool getwindowgeometry --shell "$wid")"
            xdotool mousemove --window "$wid" $((WIDTH - 260 + 50)) $((30 + 67 + 23)) click 1
            shown=$(win '^Add Device$'))SH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        UseProgramHome(dir.path().string());
        const std::string folder = dir.file(std::string("rec/") + c.name + "/night");
        WriteFile(dir.file("config/MedraRecorder/mr.conf"),
                  "CUT_FILE=0\nSAVEDIR=" + folder + "\n\n[BED/Demo]\n\n[DEV/Demo]\ntype=Demo\n" + c.sections);
        WriteFile(dir.file("config/MedraRecorder/profile.ini"), "[Global]\nMONITOR_VIEW=0\n");
        const std::string script = medra::test::kWindowScript + medra::test::kSettleScript + R"SH(
            out="$1"; prog="$2"; rec="$3"
            QT_QPA_PLATFORM=xcb "$prog" 2>"$out/stderr.txt" &
            pid=$!
            wid=$(win '^Demo') || { kill "$pid"; wait "$pid"; exit 3; }
            settle "$wid" || { kill "$pid"; wait "$pid"; exit 4; }
            )SH" + c.open + R"SH(
            [ -n "$shown" ] && log shown
            [ -n "$(find "$rec" -name '*.medra')" ] && log recording
            kill -TERM "$pid"
            for i in $(seq 1 30); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
            kill -0 "$pid" 2>/dev/null && { log still-running; kill -9 "$pid"; }
            wait "$pid"
            log ended-$?
            exit 0)SH";
        const auto run = RunProcess(
            {"timeout", "120", kWithXvfb, "/bin/sh", "-c", script, "sh", dir.path().string(), kMedraProgram, folder});
        ASSERT_EQ(run.exitCode, 0) << run.err << ReadFile(dir.file("stderr.txt"));
        EXPECT_EQ(ReadFile(dir.file("steps")), "shown\nrecording\nended-0\n") << ReadFile(dir.file("stderr.txt"));
        const auto spans = RecordedSpans(folder);
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_TRUE(spans[0].whole);
        EXPECT_GT(spans[0].records, 0);
    }
}

// The python question comes once the window shows and the bed records; Yes
// makes the environment, and the filter of the configuration then runs into
// the recording.
TEST(ProgramEndUnderX, PythonQuestionAfterStartThenTheFilterRuns)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("xdotool"), "Xvfb or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(kMedraProgram));
    TempDir dir;
    UseProgramHome(dir.path().string());
    const std::string port = std::to_string(FreeTcpPort());
    WriteFile(dir.file("config/MedraRecorder/mr.conf"),
              "CUT_FILE=0\nFILTER_SERVER_IP=127.0.0.1:" + port + "\nSAVEDIR=" + dir.file("rec") +
                  "\n\n[BED/Demo]\n\n[DEV/Demo]\ntype=Demo\n\n[FILT/ecg_hr]\n");
    const std::string script = medra::test::kWindowScript + R"SH(
        out="$1"; prog="$2"
        QT_QPA_PLATFORM=xcb "$prog" >"$out/medra.log" 2>&1 &
        pid=$!
        wid=$(win '^Demo') || { kill "$pid"; wait "$pid"; exit 3; }
        b=$(box) && log asked
        [ -n "$(find "$out/rec" -name '*.medra')" ] && log recording
        # Yes (the default button), then OK to "installed"; a key lost on a
        # busy server is sent again while the box stays.
        for answer in yes installed; do
            for i in $(seq 1 50); do
                b=$(box) || break
                xdotool windowfocus --sync "$b" 2>/dev/null; xdotool key --window "$b" Return
                for j in $(seq 1 30); do xdotool search --onlyvisible --name '^Medra$' | grep -qx "$b" || break; sleep 0.1; done
                xdotool search --onlyvisible --name '^Medra$' | grep -qx "$b" || break
            done
        done
        for i in $(seq 1 900); do grep -q ' Done' "$out/medra.log" && break; sleep 0.1; done
        grep -q ' Done' "$out/medra.log" && log filtered
        kill -TERM "$pid"
        wait "$pid"
        log ended-$?
        exit 0)SH";
    const auto run =
        RunProcess({"timeout", "300", kWithXvfb, "/bin/sh", "-c", script, "sh", dir.path().string(), kMedraProgram});
    ASSERT_EQ(run.exitCode, 0) << run.err << ReadFile(dir.file("medra.log"));
    EXPECT_EQ(ReadFile(dir.file("steps")), "asked\nrecording\nfiltered\nended-0\n") << ReadFile(dir.file("medra.log"));
    Json::Value doc;
    ASSERT_TRUE(DumpRecordingIn(dir.file("rec"), doc));
    EXPECT_FALSE(RecordedValues(doc, "HR_ECG").empty()) << ReadFile(dir.file("medra.log"));
    // The configuration keeps the filter's section once.
    const std::string conf = ReadFile(dir.file("config/MedraRecorder/mr.conf"));
    EXPECT_EQ(conf.find("[FILT/ecg_hr]"), conf.rfind("[FILT/ecg_hr]"));
}

// A bed of 128 devices under X: after SIGTERM the end's guard closes the
// recording file whole at its deadline while the window's thread is held
// (as one stuck in a long paint or on a slow X server is), before anything
// of the bed is freed. Once the window's thread goes on, the program ends
// in order and the file holds the records.
TEST(ProgramEndUnderX, SignalClosesTheRecordingWhileTheWindowIsHeld)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("xdotool"), "Xvfb or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(kMedraProgram));
    TempDir dir;
    UseProgramHome(dir.path().string());
    WriteManyDevicesConfig(dir, 128, 0, "");
    const std::string script = medra::test::kWindowScript + R"SH(
        out="$1"; prog="$2"
        hold="$out/hold"
        MEDRA_TEST_WINDOW_HELD_FILE="$hold" QT_QPA_PLATFORM=xcb "$prog" 2>"$out/stderr.txt" &
        pid=$!
        )SH" + kManyRecordingScript +
                               R"SH(
        touch "$hold"
        w_until 60 test -e "$hold.held" && log held
        kill -TERM "$pid"
        whole() { gzip -t "$(rec)" 2>/dev/null; }
        w_until 60 whole && log closed-while-held
        kill -0 "$pid" 2>/dev/null && [ -e "$hold" ] && log still-held
        rm -f "$hold"
        for i in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -0 "$pid" 2>/dev/null && { log still-running; kill -9 "$pid"; }
        wait "$pid"
        log ended-$?
        exit 0)SH";
    const auto run =
        RunProcess({"timeout", "400", kWithXvfb, "/bin/sh", "-c", script, "sh", dir.path().string(), kMedraProgram});
    ASSERT_EQ(run.exitCode, 0) << run.err << ReadFile(dir.file("stderr.txt"));
    EXPECT_EQ(ReadFile(dir.file("steps")), "recording\nheld\nclosed-while-held\nstill-held\nended-0\n")
        << ReadFile(dir.file("stderr.txt"));
    const auto spans = RecordedSpans(dir.file("rec"));
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_TRUE(spans[0].whole);
    EXPECT_GT(spans[0].records, 0);
}

// A bed of 128 devices under X (demonstration devices, and monitors whose
// connects hang on a loopback listener whose queue is full) on a loaded
// machine: SIGTERM ends the program in order with the recording file whole
// (gzip reads it to its end) and every record written before the signal
// still in it: the file as it stood then is the start of the file at the
// end, which holds at least its records, up to at least its last time.
// Busy loops on every core (MEDRA_TEST_BUSY_LOOPS per core, default 1) run
// from just before the signal until the program has ended.
TEST(ProgramEndUnderX, SignalUnderLoadClosesTheFileOfManyDevicesWhole)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("xdotool") && HaveTool("taskset"),
                     "Xvfb, xdotool or taskset missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(kMedraProgram));
    FullListener full;
    ASSERT_TRUE(full.Full());
    TempDir dir;
    UseProgramHome(dir.path().string());
    WriteManyDevicesConfig(dir, 120, 8, full.Address());
    const char* loops = std::getenv("MEDRA_TEST_BUSY_LOOPS");
    const int perCore = loops && std::atoi(loops) > 0 ? std::atoi(loops) : 1;
    std::string cores;
    const long online = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    for (int n = 0; n < perCore; ++n)
        cores += (cores.empty() ? "" : ",") + std::string("0-") + std::to_string(online - 1);
    const std::string script = medra::test::kWindowScript + R"SH(
        out="$1"; prog="$2"; burn="$3"; cores="$4"
        QT_QPA_PLATFORM=xcb "$prog" 2>"$out/stderr.txt" &
        pid=$!
        )SH" + kManyRecordingScript +
                               R"SH(
        cp "$(rec)" "$out/before.medra"
        # The signal and the end, beside the busy loops; a zombie has ended.
        "$burn" "$cores" sh -c '
            kill -TERM "$1"
            while [ -e "/proc/$1" ] && ! sed "s/.*) //" "/proc/$1/stat" | grep -q "^Z"; do sleep 0.1; done' sh "$pid"
        wait "$pid"
        log ended-$?
        cp "$(rec)" "$out/after.medra"
        exit 0)SH";
    const auto run = RunProcess({"timeout", "400", kWithXvfb, "/bin/sh", "-c", script, "sh", dir.path().string(),
                                 kMedraProgram, std::string(MEDRA_SOURCE_DIR) + "/tools/cpu-burn.sh", cores});
    ASSERT_EQ(run.exitCode, 0) << run.err << ReadFile(dir.file("stderr.txt"));
    ASSERT_EQ(ReadFile(dir.file("steps")), "recording\nended-0\n") << ReadFile(dir.file("stderr.txt"));
    const auto spans = RecordedSpans(dir.file("rec"));
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_TRUE(spans[0].whole) << ReadFile(dir.file("stderr.txt"));
    // What was on the disk at the signal is the start of the file, and the
    // whole file holds its records.
    const std::string before = ReadFile(dir.file("before.medra"));
    const std::string after = ReadFile(dir.file("after.medra"));
    ASSERT_GT(before.size(), 20000u);
    EXPECT_EQ(after.compare(0, before.size(), before), 0) << "the file was rewritten, not only added to";
    const auto load = RunProcess({kEndHarness, "load", dir.file("before.medra")});
    long records = 0;
    double first = 0, last = 0;
    ASSERT_EQ(
        std::sscanf(load.out.c_str(), "tracks=%*d records=%ld samples=%*d first=%lf last=%lf", &records, &first, &last),
        3)
        << load.out << load.err;
    EXPECT_GT(records, 0);
    EXPECT_GE(spans[0].records, records);
    EXPECT_EQ(spans[0].first, first);
    EXPECT_GE(spans[0].last, last);
}
