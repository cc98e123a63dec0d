// The recorder program as a real process: modes, the single recorder, and the
// orderly end on SIGTERM.
#include "app/FileCut.h"
#include "app/FilterServer.h"
#include "app/InstanceLock.h"
#include "app/MRApp.h"
#include "support/support.h"
#include "ui/recorder_run.h"
#include "ui/ui_support.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using medra::test::ReadFile;
using medra::test::TempDir;

extern char** environ;

namespace {

const std::string& kProgram = medra::test::kMedraProgram;
constexpr int kGenerousMs = 30000;

class Child {
public:
    Child(const std::vector<std::string>& args, const std::string& logPath)
    {
        std::vector<std::string> argv{kProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargs;
        for (auto& a : argv)
            cargs.push_back(const_cast<char*>(a.c_str()));
        cargs.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (posix_spawn(&pid_, kProgram.c_str(), &fa, nullptr, cargs.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    bool Running()
    {
        Poll();
        return !exited_;
    }
    // Exit code, or -1 when it did not end in time (or ended by a signal).
    int Wait(int timeoutMs = kGenerousMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!exited_ && std::chrono::steady_clock::now() < deadline) {
            Poll();
            if (!exited_)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return exited_ ? code_ : -1;
    }
    void Signal(int sig) { kill(pid_, sig); }

private:
    void Poll()
    {
        if (exited_ || pid_ <= 0)
            return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

bool PollFor(const std::function<bool()>& condition, int timeoutMs = kGenerousMs)
{
    return medra::test::PollUntil(condition, timeoutMs);
}

const std::string kHarness = std::string(MEDRA_BINARY_DIR) + "/tests/medra-harness";

// Records the independent reader takes from a file still being written (up
// to its last restart point): -1 when it reads none of it.
long LiveRecordsIn(const std::string& path)
{
    const auto load = medra::test::RunProcess({kHarness, "load", path});
    long records = -1;
    if (load.exitCode != 0 || std::sscanf(load.out.c_str(), "tracks=%*d records=%ld", &records) != 1)
        return -1;
    return records;
}

// Records in a closed recording file as gzip and the independent reader see
// it (-1: not whole or not readable).
long RecordsIn(const std::string& path)
{
    return medra::test::RunProcess({"gzip", "-t", path}).exitCode == 0 ? LiveRecordsIn(path) : -1;
}

// A TCP socket on a free port of 127.0.0.2 (a loopback host that is not the
// local filter server: no interpreter is needed): listening (connections
// are taken by the system and never answered) or only bound (connections
// are refused).
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
        if (listening)
            listen(fd_, 8);
    }
    ~LoopbackPort() { close(fd_); }
    std::string Address() const { return "127.0.0.2:" + std::to_string(port_); }
    // A connection waits to be taken.
    bool Connected() const
    {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

class ProcessStart : public testing::Test {
protected:
    TempDir dir;
    std::string confPath;
    std::string log;
    void SetUp() override
    {
        setenv("HOME", dir.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        std::filesystem::create_directory(dir.file("run"));
        std::filesystem::permissions(dir.file("run"), std::filesystem::perms::owner_all);
        setenv("XDG_RUNTIME_DIR", dir.file("run").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        confPath = dir.file("config/MedraRecorder/mr.conf");
        log = dir.file("log.txt");
    }
};

TEST_F(ProcessStart, VersionEndsAtOnce)
{
    for (const char* sw : {"--version", "-v", "--ver"}) {
        Child c({sw}, log);
        ASSERT_TRUE(c.Started());
        EXPECT_EQ(c.Wait(), 0) << sw;
    }
    EXPECT_FALSE(std::filesystem::exists(confPath));
}

TEST_F(ProcessStart, SecondRecorderEndsAndSigtermEndsTheFirstInOrder)
{
    Child first({}, log);
    ASSERT_TRUE(first.Started());
    // A fresh recorder saves its new MR code at once.
    ASSERT_TRUE(PollFor([&] { return std::filesystem::exists(confPath); })) << ReadFile(log);
    EXPECT_EQ(ReadFile(confPath).substr(0, 7), "MRCODE=");
    InstanceLock probe;
    EXPECT_FALSE(probe.Acquire());

    Child second({}, log);
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_TRUE(first.Running());

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << ReadFile(log);
    EXPECT_TRUE(probe.Acquire());  // recorder mode was given up
    EXPECT_TRUE(std::filesystem::exists(dir.file("config/MedraRecorder/profile.ini")));
}

TEST_F(ProcessStart, ViewerTakesNoLockAndWritesNoConfiguration)
{
    Child viewer({"missing-file.medra"}, log);
    ASSERT_TRUE(viewer.Started());
    InstanceLock probe;
    // The viewer never holds the recorder lock; give it time to start.
    ASSERT_TRUE(PollFor([&] { return std::filesystem::exists(dir.file("config/MedraRecorder")); }));
    EXPECT_TRUE(probe.Acquire());
    probe.Release();
    EXPECT_TRUE(viewer.Running());
    viewer.Signal(SIGINT);
    EXPECT_EQ(viewer.Wait(), 0);
    EXPECT_FALSE(std::filesystem::exists(confPath));
}

TEST_F(ProcessStart, HelpPrintsTheUsageAndEnds)
{
    for (const char* sw : {"--help", "-h"}) {
        std::filesystem::remove(log);
        Child c({sw}, log);
        ASSERT_TRUE(c.Started());
        EXPECT_EQ(c.Wait(), 0) << sw;
        EXPECT_EQ(ReadFile(log).rfind("Usage: Medra [FILE...]\n", 0), 0u) << ReadFile(log);
    }
    EXPECT_FALSE(std::filesystem::exists(confPath));
}

TEST_F(ProcessStart, WithoutADisplayOneLineAndExitCodeOne)
{
    const std::string expected =
        "Medra: no display to show the window on (DISPLAY or WAYLAND_DISPLAY is not set or cannot be reached)\n";
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    std::string display;
    if (const char* d = std::getenv("DISPLAY"))
        display = d;
    // No display named, then one named that nobody serves.
    unsetenv("DISPLAY");
    {
        std::filesystem::remove(log);
        Child c({}, log);
        EXPECT_EQ(c.Wait(), 1);
        EXPECT_EQ(ReadFile(log), expected);
    }
    setenv("DISPLAY", ":4711", 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    {
        std::filesystem::remove(log);
        Child c({}, log);
        EXPECT_EQ(c.Wait(), 1) << ReadFile(log);
        EXPECT_EQ(ReadFile(log), expected);
    }
    if (display.empty())
        unsetenv("DISPLAY");
    else
        setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

TEST_F(ProcessStart, UpdateSwitchEndsAtOnce)
{
    Child c({"x.medra", "/u"}, log);
    EXPECT_EQ(c.Wait(), 1);
    EXPECT_FALSE(std::filesystem::exists(confPath));
}

// "--version" names the version the window and the recording files carry.
TEST_F(ProcessStart, VersionIsTheProgramsOneVersion)
{
    Child c({"--version"}, log);
    ASSERT_EQ(c.Wait(), 0);
    EXPECT_EQ(MRApp::GetVersionString(), "1.9.9");
    EXPECT_EQ(ReadFile(log), "Medra " + MRApp::GetVersionString() + "\n");
}

// The beds record from the start whatever the filter server does: one that
// takes the connection and never answers, or a port that refuses it. The
// list is fetched beside the recording, and SIGTERM ends the program in
// order while the fetch still waits.
TEST_F(ProcessStart, FilterServerNeverHoldsUpTheRecording)
{
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent server" : "refused port");
        TempDir home;
        medra::test::UseProgramHome(home.path().string());
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        medra::test::WriteDemoConfig(home.file("rec"));
        LoopbackPort server(silent);
        const std::string conf = home.file("config/MedraRecorder/mr.conf");
        medra::test::WriteFile(conf,
                               "FILTER_SERVER_IP=" + server.Address() + "\n" + ReadFile(conf) + "\n[FILT/ecg_hr]\n");
        const std::string out = home.file("log.txt");
        Child c({}, out);
        ASSERT_TRUE(c.Started());
        // Records reach the file (its size alone says nothing: every
        // recording pass ends with a restart point).
        ASSERT_TRUE(PollFor([&] { return !medra::test::MedraFilesUnder(home.file("rec")).empty(); })) << ReadFile(out);
        const std::string file = medra::test::MedraFilesUnder(home.file("rec"))[0];
        ASSERT_TRUE(PollFor([&] { return LiveRecordsIn(file) > 0; })) << ReadFile(out);
        if (silent)
            ASSERT_TRUE(PollFor([&] { return server.Connected(); })) << ReadFile(out);
        EXPECT_TRUE(c.Running());
        c.Signal(SIGTERM);
        // The fail-safe is far below the fetch's own time limits.
        EXPECT_EQ(c.Wait(), 0) << ReadFile(out);
        EXPECT_NE(ReadFile(out).find("signal 15: closing"), std::string::npos) << ReadFile(out);
        const auto files = medra::test::MedraFilesUnder(home.file("rec"));
        ASSERT_EQ(files.size(), 1u);
        EXPECT_GT(RecordsIn(files[0]), 0) << files[0];
    }
}

// A start from another session (ssh, cron, a service: no runtime folder, or
// another one) with the same configuration sees the recorder and ends
// without recording.
TEST_F(ProcessStart, SecondStartWithoutTheRuntimeFolderRecordsNothing)
{
    medra::test::WriteDemoConfig(dir.file("rec"));
    Child first({}, log);
    ASSERT_TRUE(PollFor([&] { return !medra::test::MedraFilesUnder(dir.file("rec")).empty(); })) << ReadFile(log);
    TempDir otherRuntime;
    const std::string secondLog = dir.file("second.txt");
    for (const char* runtime : {"", otherRuntime.path().c_str()}) {
        medra::test::ScopedEnv env("XDG_RUNTIME_DIR",
                                   *runtime ? std::optional<std::string>(runtime) : std::optional<std::string>());
        Child second({}, secondLog);
        EXPECT_EQ(second.Wait(), 0) << runtime;
    }
    EXPECT_EQ(ReadFile(secondLog).find("recorder mode"), std::string::npos) << ReadFile(secondLog);
    EXPECT_NE(ReadFile(secondLog).find("viewer mode"), std::string::npos) << ReadFile(secondLog);
    EXPECT_EQ(medra::test::MedraFilesUnder(dir.file("rec")).size(), 1u);
    EXPECT_TRUE(first.Running());
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << ReadFile(log);
}

// A day change whose new instance cannot be started, hangs, or ends 5 s
// after it started without having said it is ready, or says it is ready and
// then ends or hangs before it records: this one ends it by its id, records
// on in a new file, and says why.
TEST_F(ProcessStart, FailedRestartKeepsRecording)
{
    const auto script = [&](const std::string& name, const std::string& body) {
        const std::string path = dir.file(name);
        medra::test::WriteFile(path, "#!/bin/sh\necho $$ > '" + path + ".pid'\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    };
    const struct {
        std::string command;
        const char* logged;
        bool ended;           // the new instance's process was ended by the old one
        const char* readyMs;  // how long the old one waits for it
    } cases[] = {
        {dir.file("no-such-program"), "restart: the new instance could not be started; this instance records on", false,
         "3000"},
        {script("hangs.sh", "exec sleep 600"),
         "restart: the new instance was not ready within 3 s: ended it; this instance records on", true, "3000"},
        {script("dies.sh", "sleep 5\nexit 7"),
         "restart: the new instance ended before it was ready (exit code 7); this instance records on", false, "60000"},
        // Ready, then gone or silent: the devices and the lock were given to
        // it, and this instance takes them back.
        {script("ready-dies.sh", "echo ready >&3\nsleep 2\nexit 9"),
         "restart: the new instance was ready but ended before it recorded (exit code 9); this instance records on",
         false, "60000"},
        // The wait for "recording" is the program's own few seconds, however
        // long the wait for "ready" was set.
        {script("ready-hangs.sh", "echo ready >&3\nexec sleep 600"),
         "restart: the new instance was ready but did not record within 5 s: ended it; this instance records on", true,
         "60000"},
        // With the program's own waits: one that hangs after "ready" costs
        // a few seconds of recording, not a minute.
        {script("ready-hangs-long.sh", "echo ready >&3\nexec sleep 600"),
         "restart: the new instance was ready but did not record within 5 s: ended it; this instance records on", true,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        medra::test::ScopedEnv ready(MRApp::kRestartReadyWaitEnv,
                                     c.readyMs ? std::optional<std::string>(c.readyMs) : std::nullopt);
        TempDir rec;
        std::filesystem::remove(confPath);  // a configuration that is there is kept
        medra::test::WriteDemoConfig(rec.path().string());
        medra::test::WriteFile(confPath, "CUT_HOURLY=1\n" + ReadFile(confPath));
        medra::test::ScopedEnv restart(MRApp::kRestartCommandEnv, c.command);
        // Half a minute before a local midnight, ten times as fast: the day
        // changes after the file-cut thread's quiet first minute.
        medra::test::ScopedEnv clock(kFileCutTestClockEnv, std::to_string(86400LL * 20000 - 30) + ",10");
        std::filesystem::remove(log);
        Child child({}, log);
        if (!c.readyMs) {
            // From the moment this instance let go of the recording to the
            // moment it took it back.
            const std::string letGo = "restart: the new instance is ready";
            ASSERT_TRUE(PollFor([&] { return ReadFile(log).find(letGo) != std::string::npos; }, 60000))
                << ReadFile(log);
            const auto from = std::chrono::steady_clock::now();
            ASSERT_TRUE(PollFor([&] { return ReadFile(log).find(c.logged) != std::string::npos; }, 60000))
                << ReadFile(log);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
            std::printf("a new instance hanging after \"ready\" left nobody recording for %.2f s\n", took);
            EXPECT_LT(took, 0.001 * MRApp::kRestartRecordingWaitMs + 3);
        }
        ASSERT_TRUE(PollFor([&] { return ReadFile(log).find(c.logged) != std::string::npos; }, 60000)) << ReadFile(log);
        // The recorder records on: the newest file (the one the cut began, or
        // the first one when a busy machine had the bed start recording only
        // after the day change) takes records after the line.
        const auto newest = [&] {
            const auto made = medra::test::MedraFilesUnder(rec.path().string());
            if (made.empty())
                return std::pair<std::string, long>{"", -1};
            const std::string last = *std::max_element(made.begin(), made.end());
            return std::pair<std::string, long>{last, LiveRecordsIn(last)};
        };
        const auto atLine = newest();
        EXPECT_TRUE(PollFor([&] {
            const auto now = newest();
            return now.second > 0 && (now.first != atLine.first || now.second > atLine.second);
        })) << ReadFile(log);
        EXPECT_LE(medra::test::MedraFilesUnder(rec.path().string()).size(), 2u);
        EXPECT_TRUE(child.Running());
        EXPECT_EQ(ReadFile(log).find("restart: closing"), std::string::npos);
        if (c.ended) {
            const int pid = std::atoi(ReadFile(c.command + ".pid").c_str());
            ASSERT_GT(pid, 0);
            EXPECT_NE(kill(pid, 0), 0) << "the new instance still runs";
        }
        child.Signal(SIGTERM);
        EXPECT_EQ(child.Wait(), 0) << ReadFile(log);
        for (const std::string& file : medra::test::MedraFilesUnder(rec.path().string()))
            EXPECT_GT(RecordsIn(file), 0) << file;
    }
}

// A real new instance that hangs after it said it is ready (it stops
// itself where it would say it records): this instance waits for its
// "recording", ends it (a stopped process ignores the polite signal, so
// after that wait too), takes the recording back and records on, seconds
// later, not a minute.
TEST_F(ProcessStart, ARealNewInstanceHangingAfterReadyCostsSeconds)
{
    TempDir rec;
    std::filesystem::remove(confPath);
    medra::test::WriteDemoConfig(rec.path().string());
    medra::test::WriteFile(confPath, "CUT_HOURLY=1\n" + ReadFile(confPath));
    const std::string newLog = dir.file("new.txt"), script = dir.file("stops.sh");
    const std::string stopper = std::string(MEDRA_BINARY_DIR) + "/tests/peers/libstop_before_send.so";
    ASSERT_TRUE(std::filesystem::exists(stopper)) << stopper;
    medra::test::WriteFile(script, "#!/bin/sh\nLD_PRELOAD='" + stopper +
                                       "' MEDRA_TEST_STOP_BEFORE_SEND=recording exec '" + kProgram + "' \"$@\" >>'" +
                                       newLog + "' 2>&1\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    medra::test::ScopedEnv restart(MRApp::kRestartCommandEnv, script);
    medra::test::ScopedEnv clock(kFileCutTestClockEnv, std::to_string(86400LL * 20000 - 30) + ",10");
    Child child({}, log);
    ASSERT_TRUE(
        PollFor([&] { return ReadFile(log).find("restart: the new instance is ready") != std::string::npos; }, 60000))
        << ReadFile(log);
    const auto from = std::chrono::steady_clock::now();
    const std::string back = "restart: the new instance was ready but did not record within 5 s";
    ASSERT_TRUE(PollFor([&] { return ReadFile(log).find("this instance records on") != std::string::npos; }, 60000))
        << ReadFile(log) << ReadFile(newLog);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    std::printf("a real new instance hanging after \"ready\" left nobody recording for %.2f s\n", took);
    EXPECT_NE(ReadFile(log).find(back), std::string::npos) << ReadFile(log);
    EXPECT_NE(ReadFile(newLog).find("ready to take over"), std::string::npos) << ReadFile(newLog);
    EXPECT_LT(took, 0.001 * (MRApp::kRestartRecordingWaitMs + MRApp::kSuccessorEndWaitMs) + 3);
    // It records on: the files of the folder take records after the line.
    const auto records = [&] {
        long n = 0;
        for (const std::string& file : medra::test::MedraFilesUnder(rec.path().string()))
            n += std::max(0L, LiveRecordsIn(file));
        return n;
    };
    const long atLine = records();
    EXPECT_TRUE(PollFor([&] { return records() > atLine; })) << ReadFile(log);
    EXPECT_TRUE(child.Running());
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << ReadFile(log);
}

// A configuration folder nobody may write to (a read-only mount, in a mount
// namespace of the test's own) whose configuration records into a folder on
// that mount too: the recorder still records, into the desktop folder, and
// its window shows one box naming both folders and the reason; the log says
// the same.
TEST_F(ProcessStart, ReadOnlyConfigurationRecordsElsewhereAndSaysWhy)
{
    MEDRA_NEED_TOOLS(medra::test::HaveTool("Xvfb") && medra::test::HaveTool("unshare"),
                     "Xvfb or unshare missing (tools/install-deps.sh)");
    const std::string config = dir.file("config/MedraRecorder");
    medra::test::WriteDemoConfig(config + "/rec");
    std::filesystem::create_directories(config + "/rec");
    const std::string out = dir.path().string();
    // The mount needs a namespace of its own; without one (no privilege)
    // the test cannot show the case: a skip on a developer's machine, a
    // failure under the test command, which runs as root and has one.
    MEDRA_NEED_TOOLS(medra::test::RunProcess({"unshare", "-m", "true"}).exitCode == 0,
                     "no mount namespace for a read-only mount here (unshare -m fails)");
    const std::string script = medra::test::kWaitOrEndScript + R"SH(
        out="$1"; prog="$2"; config="$3"; harness="$4"
        mount --bind "$config" "$config" && mount -o remount,bind,ro "$config" || exit 5
        touch "$config/probe" 2>/dev/null && exit 6
        export MEDRA_TEST_LAYOUT_FILE="$out/layout"
        QT_QPA_PLATFORM=xcb "$prog" >"$out/medra.log" 2>&1 &
        pid=$!
        wait_or_end "$pid" 600 0.1 grep -q "^message" "$out/layout"
        grep "^message" "$out/layout" > "$out/box"
        # Records reach a file in the desktop folder.
        recorded() {
            for f in $(find "$HOME/Desktop" -name '*.medra'); do
                "$harness" load "$f" | grep -q "records=[1-9]" && return 0
            done
            return 1
        }
        wait_or_end "$pid" 600 0.1 recorded
        kill "$pid"
        wait "$pid")SH";
    const auto run =
        medra::test::RunProcess({"timeout", "300", "unshare", "-m", "--propagation", "private", medra::test::kWithXvfb,
                                 "/bin/sh", "-c", script, "sh", out, kProgram, config, kHarness});
    ASSERT_EQ(run.exitCode, 0) << run.err << ReadFile(dir.file("medra.log"));
    const std::string box = ReadFile(dir.file("box"));
    const std::string logged = ReadFile(dir.file("medra.log"));
    for (const std::string& text :
         {"The configuration folder " + config + " cannot be written (Read-only file system)",
          "The recording folder " + config + "/rec cannot be written (Read-only file system): recording to " +
              dir.file("Desktop") + " for now."}) {
        EXPECT_NE(box.find(text), std::string::npos) << box;
        EXPECT_NE(logged.find(text), std::string::npos) << logged;
    }
    EXPECT_NE(logged.find("recorder mode"), std::string::npos) << logged;
    const auto files = medra::test::MedraFilesUnder(dir.file("Desktop"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_GT(RecordsIn(files[0]), 0);
}

// Two recorders of two homes at once, each with the local filter server:
// each reaches its own server and makes the filter only its own offers.
TEST_F(ProcessStart, TwoHomesEachReachTheirOwnFilterServer)
{
    struct Home {
        TempDir dir;
        std::string log;
    } homes[2];
    const char* names[2] = {"alpha", "beta"};
    std::vector<std::unique_ptr<Child>> children;
    for (int n = 0; n < 2; ++n) {
        Home& h = homes[n];
        medra::test::UseProgramHome(h.dir.path().string());
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        medra::test::WriteDemoConfig(h.dir.file("rec"));
        const std::string config = h.dir.file("config/MedraRecorder");
        {
            WaitFlag stop;
            FilterServer server(stop);
            server.configFolder = config;
            server.packageFolder = std::string(MEDRA_SOURCE_DIR) + "/filters";
            ASSERT_TRUE(server.InstallPython());
        }
        std::filesystem::create_directories(config + "/filters");
        medra::test::WriteFile(config + "/filters/" + names[n] + ".py",
                               std::string("FILTER = {\"modname\": \"") + names[n] + "\", \"name\": \"" + names[n] +
                                   "\", \"inputs\": [{\"type\": \"num\", \"name\": \"HR\"}], \"outputs\": "
                                   "[{\"type\": \"num\", \"name\": \"HR_" +
                                   names[n] + "\"}]}\ndef run(inputs, options, interval, overlap):\n    return [[]]\n");
        medra::test::WriteFile(config + "/mr.conf", ReadFile(config + "/mr.conf") + "\n[FILT/" + names[n] + "]\n");
        h.log = h.dir.file("log.txt");
        children.push_back(std::make_unique<Child>(std::vector<std::string>{}, h.log));
        ASSERT_TRUE(children.back()->Started());
    }
    for (int n = 0; n < 2; ++n) {
        const std::string& out = homes[n].log;
        EXPECT_TRUE(PollFor(
            [&] { return ReadFile(out).find("1 filter(s) of its configuration made") != std::string::npos; }, 120000))
            << ReadFile(out);
        // The filter's thread logs its start after the filter is made.
        EXPECT_TRUE(PollFor(
            [&] { return ReadFile(out).find(std::string(names[n]) + " filter started") != std::string::npos; }, 60000))
            << ReadFile(out);
        EXPECT_EQ(ReadFile(out).find(names[1 - n]), std::string::npos) << ReadFile(out);
    }
    for (auto& c : children) {
        c->Signal(SIGTERM);
        EXPECT_EQ(c->Wait(), 0);
    }
}

}  // namespace
