// The file-type registration under the user's data folder (each test
// process has its own temporary HOME and XDG folders) and the restart's
// test command.
#include "app/MRApp.h"
#include "app/ShellIntegration.h"
#include "support/LogCapture.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using medra::test::PollUntil;
using medra::test::ReadFile;
using medra::test::ScopedEnv;
using medra::test::TempDir;
using medra::test::WriteFile;
namespace fs = std::filesystem;

namespace {

TEST(ShellIntegration, RegistersTheRecordingType)
{
    TempDir data;
    ScopedEnv env("XDG_DATA_HOME", data.path().string());
    EXPECT_FALSE(RegisterFileType(" . ", "MedraRecorder", "/opt/medra/Medra"));
    EXPECT_FALSE(RegisterFileType("medra", "  ", "/opt/medra/Medra"));
    EXPECT_FALSE(RegisterFileType("medra", "Medra/../x", "/opt/medra/Medra"));
    EXPECT_FALSE(fs::exists(data.path() / "applications"));
    // Blanks and dots go: "me dra" and ".medra" register the same type.
    for (const char* ext : {"me dra", ".medra"})
        EXPECT_TRUE(RegisterFileType(ext, "Medra Recorder", "/opt/my apps/Medra$1"));
    const std::string desktop = ReadFile(data.file("applications/MedraRecorder.desktop"));
    EXPECT_NE(desktop.find("\nExec=\"/opt/my apps/Medra\\\\$1\" %f\n"), std::string::npos) << desktop;
    EXPECT_NE(desktop.find("\nMimeType=application/x-medra;\n"), std::string::npos);
    // It only registers the type: menus do not list it.
    EXPECT_NE(desktop.find("\nNoDisplay=true\n"), std::string::npos);
    const std::string mime = ReadFile(data.file("mime/packages/MedraRecorder.xml"));
    EXPECT_NE(mime.find("<mime-type type=\"application/x-medra\">"), std::string::npos);
    EXPECT_NE(mime.find("<glob pattern=\"*.medra\"/>"), std::string::npos);
    // The system's tool builds the type database of the data folder.
    if (!FindOnPath("update-mime-database").empty())
        EXPECT_TRUE(PollUntil([&] { return ReadFile(data.file("mime/globs2")).find("*.medra") != std::string::npos; }));
    // Exec values: a line end cannot be written, '%' is doubled.
    EXPECT_EQ(DesktopExecValue("/a/b\nc"), "");
    EXPECT_EQ(DesktopExecValue("/a/100%/M\"x`"), "\"/a/100%%/M\\\\\"x\\\\`\" %f");
}

// Restart starts the test command (with the program's arguments, the mark
// naming this process as the one to wait for and the hand-over socket as
// descriptor 3) instead of the program, and ends this one once it says it
// is ready.
TEST(ShellIntegration, RestartRunsTheTestCommand)
{
    TempDir dir;
    const std::string script = dir.file("restart.sh");
    WriteFile(script, "#!/bin/sh\necho \"$0 $* $MEDRA_TAKE_OVER_FROM $MEDRA_TAKE_OVER_FD\" > \"" + dir.file("started") +
                          "\"\necho ready >&3\necho recording >&3\n");
    fs::permissions(script, fs::perms::owner_all);
    ScopedEnv env(MRApp::kRestartCommandEnv, script);
    MRApp app;
    app.argv = {"/usr/bin/Medra", "a.medra"};
    bool quit = false;
    app.requestQuit = [&] { quit = true; };
    EXPECT_TRUE(app.Restart());
    EXPECT_TRUE(app.StopSignal().IsSet());
    EXPECT_TRUE(quit);
    EXPECT_EQ(ReadFile(dir.file("started")), script + " a.medra " + std::to_string(getpid()) + " 3\n");
}

// A new instance that says it is ready and that it records and ends right
// after, between this instance's read of the channel and its look at the
// end: what it said counts first, so it took over (also when it said only
// that it was ready: then it ended before it recorded).
TEST(ShellIntegration, RestartReadsWhatTheNewInstanceSaidBeforeItEnded)
{
    for (const bool records : {true, false}) {
        SCOPED_TRACE(records);
        TempDir dir;
        const std::string go = dir.file("go");
        ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
        const std::string path = dir.file("speaks-and-ends.sh");
        WriteFile(path, "#!/bin/sh\nread x < \"" + go + "\"\necho ready >&3\n" +
                            (records ? "echo recording >&3\n" : "") + "exit 0\n");
        fs::permissions(path, fs::perms::owner_all);
        ScopedEnv wait(MRApp::kRestartReadyWaitEnv, "60000");
        ScopedEnv env(MRApp::kRestartCommandEnv, path);
        medra::test::LogCapture log;
        MRApp app;
        app.requestQuit = [] {};
        bool released = false;
        app.onSuccessorQuiet = [&](int pid) {
            if (released)
                return;
            released = true;
            // Lets the script speak, then waits for its end without
            // collecting it: the words are in the channel, unread.
            const int fd = open(go.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(write(fd, "\n", 1), 1);
            close(fd);
            siginfo_t info{};
            ASSERT_EQ(waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
        };
        EXPECT_EQ(app.Restart(), records);
        EXPECT_TRUE(released);
        EXPECT_TRUE(log.Contains(records ? "restart: closing"
                                         : "restart: the new instance was ready but ended before it recorded"))
            << "said as it was";
    }
}

// A new instance that cannot be started, ends, closes its channel or hangs
// without saying it is ready, or says it is ready and then ends, hangs or
// says it cannot record, leaves this one recording and is ended by its
// process id; one that says it is ready and then that it records takes over.
TEST(ShellIntegration, RestartWhoseNewInstanceIsNotReadyKeepsThisOne)
{
    TempDir dir;
    const auto script = [&](const std::string& name, const std::string& body) {
        const std::string path = dir.file(name);
        WriteFile(path, "#!/bin/sh\necho $$ > \"" + dir.file(name + ".pid") + "\"\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all);
        return path;
    };
    // How long this instance waits for each word: the program's own minute
    // for a script that answers (a busy machine may start it slowly), 2 s
    // for the one that never says a word.
    const struct {
        std::string command;
        bool ends;
        const char* logged;
        bool ended;  // the script's process was ended by this instance
        const char* readyMs = "60000";
    } cases[] = {
        {dir.file("missing"), false, "restart: the new instance could not be started; this instance records on", false},
        {"/bin/false", false,
         "restart: the new instance ended before it was ready (exit code 1); this instance records on", false},
        {"/bin/true", false,
         "restart: the new instance ended before it was ready (exit code 0); this instance records on", false},
        {script("closes.sh", "exec 3>&-\nexec sleep 600"), false,
         "restart: the new instance closed its hand-over channel without being ready: ended it; this instance "
         "records on",
         true},
        {script("hangs.sh", "exec sleep 600"), false,
         "restart: the new instance was not ready within 2 s: ended it; this instance records on", true, "2000"},
        {script("ready-dies.sh", "echo ready >&3\nexit 3"), false,
         "restart: the new instance was ready but ended before it recorded (exit code 3); this instance records on",
         false},
        // Ready, then silent: the wait for its next word is the program's
        // own few seconds, however long the wait for "ready" was set.
        {script("ready-hangs.sh", "echo ready >&3\nexec sleep 600"), false,
         "restart: the new instance was ready but did not record within 5 s: ended it; this instance records on", true},
        {script("ready-closes.sh", "echo ready >&3\nexec 3>&-\nexec sleep 600"), false,
         "restart: the new instance was ready but closed its hand-over channel before it recorded: ended it; this "
         "instance records on",
         true},
        {script("ready-cannot.sh",
                "echo ready >&3\nprintf 'cannot: no recorder lock can be made\\n' >&3\nexec sleep 600"),
         false,
         "restart: the new instance was ready but could not take over (no recorder lock can be made): ended it; this "
         "instance records on",
         true},
        {script("ready.sh", "echo ready >&3\necho recording >&3"), true, "restart: closing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ScopedEnv wait(MRApp::kRestartReadyWaitEnv, c.readyMs);
        ScopedEnv env(MRApp::kRestartCommandEnv, c.command);
        medra::test::LogCapture log;
        MRApp app;
        bool quit = false;
        app.requestQuit = [&] { quit = true; };
        EXPECT_EQ(app.Restart(), c.ends);
        EXPECT_EQ(quit, c.ends);
        EXPECT_EQ(app.StopSignal().IsSet(), c.ends);
        EXPECT_TRUE(log.Contains(c.logged));
        if (c.ended) {
            const int pid = std::atoi(ReadFile(c.command + ".pid").c_str());
            ASSERT_GT(pid, 0);
            EXPECT_NE(kill(pid, 0), 0) << "still running";
        }
    }
}

}  // namespace
