// Command line, recorder lock, bed list, keypad chord and profile.
#include "app/AppPlatform.h"
#include "app/BedList.h"
#include "app/CommandLine.h"
#include "app/InstanceLock.h"
#include "app/KeypadChord.h"
#include "app/Profile.h"
#include "platform/Folders.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>

using medra::test::TempDir;

namespace {

TEST(CommandLineModes, Table)
{
    const std::set<std::string> existing = {"/data/a.medra", "/data/b.medra", "x.md"};
    auto exists = [&](const std::string& p) { return existing.count(p) > 0; };
    struct Row {
        std::vector<std::string> args;
        StartMode mode;
        std::vector<std::string> files;
        std::vector<std::string> missing = {};
    };
    const Row rows[] = {
        {{}, StartMode::Recorder, {}},
        {{"--version"}, StartMode::Version, {}},
        {{"-v"}, StartMode::Version, {}},
        {{"--ver"}, StartMode::Version, {}},
        {{"--help"}, StartMode::Help, {}},
        {{"-h"}, StartMode::Help, {}},
        {{"/data/a.medra", "--help"}, StartMode::Help, {}},
        // Followed by another argument, the switch is a file name like any other.
        {{"--version", "/data/a.medra"}, StartMode::Viewer, {"/data/a.medra"}, {"--version"}},
        {{"--version", "-v"}, StartMode::Viewer, {}, {"--version"}},
        {{"/data/a.medra", "/u"}, StartMode::Update, {}},
        {{"/u"}, StartMode::Update, {}},
        // A name that does not exist is kept to be reported, in order.
        {{"/data/b.medra", "missing.medra", "/data/a.medra"},
         StartMode::Viewer,
         {"/data/b.medra", "/data/a.medra"},
         {"missing.medra"}},
        {{"x.md", "abc"}, StartMode::Viewer, {"x.md"}},
    };
    for (const auto& r : rows) {
        CommandLine cl = ParseCommandLine(r.args, exists);
        EXPECT_EQ(cl.mode, r.mode) << testing::PrintToString(r.args);
        EXPECT_EQ(cl.files, r.files) << testing::PrintToString(r.args);
        EXPECT_EQ(cl.missing, r.missing) << testing::PrintToString(r.args);
    }
    EXPECT_EQ(UsageText().rfind("Usage: Medra [FILE...]\n", 0), 0u);
}

// A runtime folder and a configuration folder of the test's own.
class RuntimeDir : public testing::Test {
protected:
    TempDir dir;
    medra::test::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
    medra::test::ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
};

TEST_F(RuntimeDir, OnlyOneRecorderLock)
{
    EXPECT_EQ(InstanceLock::SessionLockPath().rfind(dir.path().string(), 0), 0u);
    InstanceLock first, second;
    EXPECT_TRUE(first.Acquire());
    EXPECT_FALSE(second.Acquire());
    EXPECT_FALSE(second.Held());
    first.Release();
    EXPECT_TRUE(second.Acquire());
}

// A start from another session (ssh, cron, a service) has another runtime
// folder or none: it still sees the recorder of the same configuration.
TEST_F(RuntimeDir, StartWithoutTheSessionsRuntimeFolderSeesTheRecorder)
{
    InstanceLock first;
    ASSERT_TRUE(first.Acquire());
    TempDir other;
    for (const char* runtime : {"", other.path().c_str()}) {
        if (*runtime)
            setenv("XDG_RUNTIME_DIR", runtime, 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        InstanceLock second;
        EXPECT_FALSE(second.Acquire()) << runtime;
        EXPECT_FALSE(second.Held());
    }
    first.Release();
    InstanceLock third;
    EXPECT_TRUE(third.Acquire());
}

// A lock that cannot be made is left out and named with its reason; the
// others still keep a second recorder away, from this runtime folder or
// another one, as long as one of them can be made at all. (Root writes to
// read-only folders: a lock file that is a folder, or folders below a plain
// file, stand in for a configuration folder nobody may write to.)
TEST_F(RuntimeDir, LocksThatCannotBeMadeAreNamedAndTheRestStillExcludes)
{
    medra::test::WriteFile(dir.file("plain"), "x");
    std::filesystem::create_directories(dir.file("conf/mr.conf.lock"));
    std::filesystem::create_directories(dir.file("run"));
    std::filesystem::create_directories(dir.file("config"));
    struct Case {
        const char* name;
        std::string configFolder, runtime;
        InstanceLock::Outcome outcome;
        std::vector<std::string> missing;  // the locks named as problems
        bool otherRuntimeExcluded;         // a start from another runtime folder is kept away
    } cases[] = {
        {"every lock", dir.file("config"), dir.file("run"), InstanceLock::Outcome::Taken, {}, true},
        {"lock file cannot be made",
         dir.file("conf"),
         dir.file("run"),
         InstanceLock::Outcome::Taken,
         {dir.file("conf/mr.conf.lock")},
         true},
        {"no configuration folder",
         dir.file("plain/config"),
         dir.file("run"),
         InstanceLock::Outcome::Taken,
         {dir.file("plain/config"), dir.file("plain/config/mr.conf.lock")},
         false},
        {"no lock at all",
         dir.file("plain/config"),
         dir.file("plain/run"),
         InstanceLock::Outcome::NoLock,
         {dir.file("plain/config"), dir.file("plain/config/mr.conf.lock"),
          dir.file("plain/run/OXUH_MR_RUNNING.") + std::to_string(getuid()) + ".lock"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
        InstanceLock first;
        first.SetConfigFolder(c.configFolder);
        ASSERT_EQ(first.TryAcquire(), c.outcome);
        std::vector<std::string> missing;
        for (const auto& p : first.Problems()) {
            missing.push_back(p.path);
            EXPECT_FALSE(p.reason.empty());
        }
        EXPECT_EQ(missing, c.missing);
        if (c.outcome != InstanceLock::Outcome::Taken)
            continue;
        InstanceLock second;
        second.SetConfigFolder(c.configFolder);
        EXPECT_EQ(second.TryAcquire(), InstanceLock::Outcome::HeldElsewhere);
        EXPECT_FALSE(second.HeldPath().empty());
        EXPECT_FALSE(second.Held());
        TempDir otherRuntime;
        setenv("XDG_RUNTIME_DIR", otherRuntime.path().c_str(), 1);
        InstanceLock third;
        third.SetConfigFolder(c.configFolder);
        EXPECT_EQ(third.TryAcquire() == InstanceLock::Outcome::HeldElsewhere, c.otherRuntimeExcluded);
    }
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
}

TEST_F(RuntimeDir, LockIsNotInheritedByAnotherProcess)
{
    InstanceLock lock;
    ASSERT_TRUE(lock.Acquire());
    // flock from a separate process must fail while we hold it.
    auto r = medra::test::RunPython("import fcntl, sys\n"
                                    "f = open(sys.argv[1], 'a')\n"
                                    "try:\n"
                                    "    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)\n"
                                    "    print('got')\n"
                                    "except OSError:\n"
                                    "    print('busy')\n",
                                    {lock.LockPath()});
    EXPECT_EQ(r.out, "busy\n");
    lock.Release();
}

struct FakeBed {
    std::string name;
    int* deleted;
};

class Beds : public testing::Test {
protected:
    int deleted = 0;
    BedList<FakeBed> list{[](const FakeBed* b) { return b->name; },
                          [this](FakeBed* b) {
                              ++deleted;
                              delete b;
                          }};
    FakeBed* Make(const std::string& n) { return new FakeBed{n, &deleted}; }
    std::vector<std::string> Names()
    {
        std::vector<std::string> out;
        for (auto* b : list.Snapshot())
            out.push_back(b->name);
        return out;
    }
};

TEST_F(Beds, SortedAndFirstIsCurrent)
{
    list.SetDisplays({Make("c"), Make("a"), Make("b")});
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(list.Current()->name, "a");
    list.AddDisplay(Make("0"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"0", "a", "b", "c"}));
    EXPECT_EQ(list.Current()->name, "a");
    EXPECT_TRUE(list.DisplayNameLess(list.Current(), nullptr));
    EXPECT_FALSE(list.DisplayNameLess(nullptr, list.Current()));
}

TEST_F(Beds, RemovingMovesTheCurrentBed)
{
    list.SetDisplays({Make("a"), Make("b"), Make("c")});
    auto beds = list.Snapshot();
    list.SetCurrent(beds[2]);
    list.RemoveDisplay(beds[2]);  // the last: the previous one becomes current
    EXPECT_EQ(list.Current(), beds[1]);
    list.RemoveDisplay(beds[0]);  // not current: current stays
    EXPECT_EQ(list.Current(), beds[1]);
    FakeBed stranger{"x", nullptr};
    list.RemoveDisplay(&stranger);  // not in the list: left alone
    list.RemoveDisplay(nullptr);
    EXPECT_EQ(deleted, 2);
    list.RemoveDisplay(beds[1]);  // the only bed: no current bed
    EXPECT_EQ(list.Current(), nullptr);
    EXPECT_EQ(deleted, 3);
}

TEST_F(Beds, RemovingTheCurrentTakesTheOneAtItsPlace)
{
    list.SetDisplays({Make("a"), Make("b"), Make("c")});
    auto beds = list.Snapshot();
    list.SetCurrent(beds[1]);
    list.RemoveDisplay(beds[1]);
    EXPECT_EQ(list.Current(), beds[2]);
}

TEST_F(Beds, ReplacingDeletesTheOldBedsAndNeverLeavesADanglingCurrent)
{
    list.SetDisplays({Make("a"), Make("b")});
    list.SetDisplays({Make("z")});
    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(list.Current()->name, "z");
    list.SetDisplays({});
    EXPECT_EQ(deleted, 3);
    EXPECT_EQ(list.Current(), nullptr);
}

TEST(Keypad, ChordWithin100ms)
{
    struct Row {
        KeypadKey first, second;
        double gap;
        bool front;
    };
    const Row rows[] = {
        {KeypadKey::Multiply, KeypadKey::Divide, 0.05, true},
        {KeypadKey::Divide, KeypadKey::Multiply, 0.05, true},
        {KeypadKey::Multiply, KeypadKey::Divide, 0.15, false},
        {KeypadKey::Multiply, KeypadKey::Multiply, 0.01, false},  // auto-repeat of one key
    };
    for (const auto& r : rows) {
        KeypadChord chord;
        EXPECT_FALSE(chord.KeyDown(r.first, 1000.0));
        EXPECT_EQ(chord.KeyDown(r.second, 1000.0 + r.gap), r.front);
    }
}

TEST(ProfileIni, RoundTrip)
{
    ProfileMap p;
    p["Global"]["RECENT_FILE0"] = "/data/x y.medra";
    p["Global"]["MONITOR_VIEW"] = "1";
    p["Global"]["BAD"] = "a\nb";
    ProfileMap back = ParseProfileText(BuildProfileText(p));
    p["Global"].erase("BAD");
    EXPECT_EQ(back, p);
}

TEST(Platform, RecordingFolderWriteTest)
{
    TempDir dir;
    EXPECT_TRUE(CanWriteFolder(dir.path().string()));
    EXPECT_FALSE(CanWriteFolder(""));
    EXPECT_FALSE(CanWriteFolder(dir.file("missing")));
    std::filesystem::create_directory(dir.file("ro"));
    chmod(dir.file("ro").c_str(), 0500);
    if (geteuid() != 0) {
        EXPECT_FALSE(CanWriteFolder(dir.file("ro")));
    }
    chmod(dir.file("ro").c_str(), 0700);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "ro"));
}

TEST(Platform, DesktopFromUserDirs)
{
    TempDir dir;
    const char* oldHome = std::getenv("HOME");
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    std::string home = oldHome ? oldHome : "", xdg = oldXdg ? oldXdg : "";
    setenv("HOME", dir.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(DesktopFolder(), dir.file("Desktop"));
    std::filesystem::create_directory(dir.file(".config"));
    medra::test::WriteFile(dir.file(".config/user-dirs.dirs"), "# x\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    EXPECT_EQ(DesktopFolder(), dir.file("Schreibtisch"));
    if (oldHome)
        setenv("HOME", home.c_str(), 1);
    if (oldXdg)
        setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
}

// A restarted program keeps its own process name: it is started by the
// executable's resolved path, not as /proc/self/exe (which names it "exe").
TEST(Platform, SpawnSelfKeepsTheProgramsName)
{
    const std::string self = SelfExecutablePath();
    ASSERT_EQ(self.front(), '/');
    EXPECT_EQ(std::filesystem::canonical(self), std::filesystem::canonical("/proc/self/exe"));
    int pid = -1;
    // This test program again, told to list no test: it ends at once.
    ASSERT_TRUE(SpawnSelf({"again", "--gtest_list_tests", "--gtest_filter=NoSuch.Test"}, &pid));
    ASSERT_GT(pid, 0);
    // The name stays readable until the child is reaped.
    std::string comm = medra::test::ReadFile("/proc/" + std::to_string(pid) + "/comm");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(comm, std::filesystem::path(self).filename().string().substr(0, 15) + "\n");
    EXPECT_NE(comm, "exe\n");
}

TEST(Platform, UtcOffsetMatchesTheTimeZone)
{
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "Asia/Seoul", 1);
    tzset();
    EXPECT_EQ(GetUtcOffset(), -32400);
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(GetUtcOffset(), 0);
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

}  // namespace

#include "app/StartPlacement.h"

namespace {

TEST(StartPlacementTable, Cases)
{
    struct Row {
        int w, h;
        bool min, max, top;
        StartRect rect;
        StartShow show;
    };
    const Row rows[] = {
        {1920, 1080, false, true, false, {100, 100, 900, 700}, StartShow::Maximized},
        {1920, 1080, false, false, false, {100, 100, 900, 700}, StartShow::Normal},
        {1920, 1080, true, true, false, {100, 100, 900, 700}, StartShow::Minimized},
        // Always on top and maximised: normal state covering the whole screen.
        {1920, 1080, false, true, true, {0, 0, 1920, 1080}, StartShow::Normal},
        // A small screen: the window moves inside it, cut where it is larger.
        {800, 600, false, false, false, {0, 0, 800, 600}, StartShow::Normal},
        {850, 1000, false, false, false, {50, 100, 850, 700}, StartShow::Normal},
        {250, 150, false, false, false, {0, 0, 250, 150}, StartShow::Normal},
    };
    for (const auto& r : rows) {
        StartPlacement p = ComputeStartPlacement(r.w, r.h, r.min, r.max, r.top);
        EXPECT_EQ(p.show, r.show);
        EXPECT_EQ(p.rect.left, r.rect.left);
        EXPECT_EQ(p.rect.top, r.rect.top);
        EXPECT_EQ(p.rect.right, r.rect.right);
        EXPECT_EQ(p.rect.bottom, r.rect.bottom);
    }
}

}  // namespace
