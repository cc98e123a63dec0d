// The user's folders: one rule for the desktop (as xdg-user-dir names it),
// the configuration and the runtime folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "platform/Folders.h"
#include "support/support.h"

using medra::test::ScopedEnv;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {

constexpr const char* kXdgUserDir = "/usr/bin/xdg-user-dir";

// A home folder of its own with a configuration folder in it, and no
// desktop folder given by the environment.
struct Home {
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
    ScopedEnv desktop{"XDG_DESKTOP_DIR", std::nullopt};
    Home() { std::filesystem::create_directory(dir.file("config")); }
    void UserDirs(const std::string& text) const { WriteFile(dir.file("config/user-dirs.dirs"), text); }

    // What the desktop environment's own tool answers in this home.
    std::string ToolAnswer(const std::optional<std::string>& desktopEnv = std::nullopt) const
    {
        std::vector<std::string> argv = {"/usr/bin/env", "-i", "HOME=" + dir.path().string(),
                                         "XDG_CONFIG_HOME=" + dir.file("config")};
        if (desktopEnv)
            argv.push_back("XDG_DESKTOP_DIR=" + *desktopEnv);
        argv.insert(argv.end(), {kXdgUserDir, "DESKTOP"});
        std::string out = medra::test::RunProcess(argv).out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '/'))
            out.pop_back();
        return out;
    }
};

}  // namespace

// The files written by xdg-user-dirs-update in a French, a German and a
// custom session, and lines that do not count. Where the tool itself is
// installed, it gives the same answer.
TEST(Folders, DesktopFollowsUserDirs)
{
    struct Case {
        const char* text;
        const char* expected;  // relative to the home folder; "/..." absolute
        bool toolAgrees;       // the shell would read the line the same way
    };
    const Case cases[] = {
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOWNLOAD_DIR=\"$HOME/T\"\n",
         "Bureau", true},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "Schreibtisch", true},
        {"XDG_DESKTOP_DIR=\"/srv/desks/bed 1\"\n", "/srv/desks/bed 1", true},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", "", true},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", "", true},
        {"XDG_DESKTOP_DIR=\"$HOME/Old\"\nXDG_DESKTOP_DIR=\"$HOME/New\"\n", "New", true},
        {"XDG_DESKTOP_DIR=\"$HOME/Desk \\\"A\\\"\"\n", "Desk \"A\"", false},  // the tool evals the value
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "Desktop", true},
        {"# XDG_DESKTOP_DIR=\"$HOME/Commented\"\n", "Desktop", true},
        {"", "Desktop", true},
        // A relative path or another variable is no desktop folder.
        {"XDG_DESKTOP_DIR=\"Bureau\"\n", "Desktop", false},
        {"XDG_DESKTOP_DIR=\"$HOMEPATH/x\"\n", "Desktop", false},
        {"XDG_DESKTOP_DIR=\"$HOME/unclosed\n", "Desktop", false},
    };
    const bool haveTool = access(kXdgUserDir, X_OK) == 0;
    for (const Case& c : cases) {
        Home h;
        h.UserDirs(c.text);
        const std::string home = h.dir.path().string();
        const std::string expected = c.expected[0] == '/' ? c.expected : (*c.expected ? home + "/" + c.expected : home);
        EXPECT_EQ(DesktopFolder(), expected) << c.text;
        if (haveTool && c.toolAgrees)
            EXPECT_EQ(h.ToolAnswer(), expected) << c.text;
    }
}

// Without an assignment in the file the environment's XDG_DESKTOP_DIR
// counts, as for the tool; the file's assignment comes first.
TEST(Folders, DesktopFromTheEnvironmentWhenTheFileSaysNothing)
{
    Home h;
    const std::string desk = h.dir.file("EnvDesk");
    {
        ScopedEnv env{"XDG_DESKTOP_DIR", desk};
        EXPECT_EQ(DesktopFolder(), desk);
        h.UserDirs("XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
        EXPECT_EQ(DesktopFolder(), h.dir.file("Bureau"));
        // A relative value in the environment is not used.
        ScopedEnv relative{"XDG_DESKTOP_DIR", "Bureau"};
        std::filesystem::remove(h.dir.file("config/user-dirs.dirs"));
        EXPECT_EQ(DesktopFolder(), h.dir.file("Desktop"));
    }
    if (access(kXdgUserDir, X_OK) == 0) {
        EXPECT_EQ(h.ToolAnswer(desk), desk);
        h.UserDirs("XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
        EXPECT_EQ(h.ToolAnswer(desk), h.dir.file("Bureau"));
    }
}

// The configuration, data, runtime and temporary folders: each variable when
// absolute, else its default; the user-dirs file is looked for in the
// configuration folder.
TEST(Folders, ConfigurationAndRuntimeFolders)
{
    Home h;
    const std::string home = h.dir.path().string();
    EXPECT_EQ(HomeFolder(), home);
    EXPECT_EQ(ConfigHomeFolder(), h.dir.file("config"));
    {
        ScopedEnv relative{"XDG_CONFIG_HOME", "config"};
        EXPECT_EQ(ConfigHomeFolder(), home + "/.config");
        std::filesystem::create_directory(home + "/.config");
        WriteFile(home + "/.config/user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n");
        EXPECT_EQ(DesktopFolder(), h.dir.file("Escritorio"));
    }
    {
        ScopedEnv slash{"HOME", home + "//"};
        EXPECT_EQ(HomeFolder(), home);
        EXPECT_EQ(DesktopFolder(), h.dir.file("Desktop"));
    }
    {
        ScopedEnv run{"XDG_RUNTIME_DIR", h.dir.file("run")};
        EXPECT_EQ(RuntimeFolder(), h.dir.file("run"));
    }
    {
        ScopedEnv run{"XDG_RUNTIME_DIR", std::nullopt};
        ScopedEnv tmp{"TMPDIR", h.dir.file("tmp")};
        std::filesystem::create_directory(h.dir.file("tmp"));
        EXPECT_EQ(RuntimeFolder(), h.dir.file("tmp"));
        EXPECT_EQ(TemporaryFolder(), h.dir.file("tmp"));
    }
    {
        ScopedEnv tmp{"TMPDIR", "relative"};
        EXPECT_EQ(TemporaryFolder(), "/tmp");
    }
    {
        ScopedEnv data{"XDG_DATA_HOME", h.dir.file("data")};
        EXPECT_EQ(DataHomeFolder(), h.dir.file("data"));
        ScopedEnv relative{"XDG_DATA_HOME", "data"};
        EXPECT_EQ(DataHomeFolder(), home + "/.local/share");
    }
}
