// The file-type registration under the user's data folder (each test
// process has its own temporary HOME and XDG folders) and the restart's
// test command.
#include "app/MRApp.h"
#include "app/ShellIntegration.h"
#include "support/LogCapture.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>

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

// Restart starts the test command (with the program's arguments and the
// mark naming this process as the one to wait for) instead of the program,
// and ends this one.
TEST(ShellIntegration, RestartRunsTheTestCommand)
{
    TempDir dir;
    const std::string script = dir.file("restart.sh");
    WriteFile(script, "#!/bin/sh\necho \"$0 $* $MEDRA_TAKE_OVER_FROM\" > \"" + dir.file("started") + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    ScopedEnv env(MRApp::kRestartCommandEnv, script);
    MRApp app;
    app.argv = {"/usr/bin/Medra", "a.medra"};
    bool quit = false;
    app.requestQuit = [&] { quit = true; };
    app.Restart();
    EXPECT_TRUE(app.StopSignal().IsSet());
    EXPECT_TRUE(quit);
    EXPECT_TRUE(PollUntil(
        [&] { return ReadFile(dir.file("started")) == script + " a.medra " + std::to_string(getpid()) + "\n"; }));
}

// A new instance that cannot be started, or that ends at once with an
// error, leaves this one recording (its files cut); one that runs, or ends
// well, takes over.
TEST(ShellIntegration, RestartWhoseNewInstanceFailsKeepsThisOne)
{
    TempDir dir;
    const struct {
        std::string command;
        bool ends;
        const char* logged;
    } cases[] = {
        {dir.file("missing"), false, "restart: the new instance could not be started; this instance records on"},
        {"/bin/false", false, "restart: the new instance ended at once with exit code 1; this instance records on"},
        {"/bin/true", true, "restart: closing"},
    };
    for (const auto& c : cases) {
        ScopedEnv env(MRApp::kRestartCommandEnv, c.command);
        medra::test::LogCapture log;
        MRApp app;
        bool quit = false;
        app.requestQuit = [&] { quit = true; };
        EXPECT_EQ(app.Restart(), c.ends) << c.command;
        EXPECT_EQ(quit, c.ends) << c.command;
        EXPECT_EQ(app.StopSignal().IsSet(), c.ends) << c.command;
        EXPECT_TRUE(log.Contains(c.logged)) << c.command;
    }
}

}  // namespace
