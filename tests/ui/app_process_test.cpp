// The recorder program as a real process: modes, the single recorder, and the
// orderly end on SIGTERM.
#include "app/InstanceLock.h"
#include "app/MRApp.h"
#include "support/support.h"
#include "ui/ui_support.h"

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

}  // namespace
