// Start-up and shut-down of the application object with stand-in beds.
#include "app/AppBeds.h"
#include "app/MRApp.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/UiHooks.h"
#include "support/LogCapture.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using medra::test::ReadFile;
using medra::test::ScopedEnv;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {

struct FakeBed {
    std::string name;
    SectionMap sections;
    std::string file;
    bool recording = false;
};

FakeBed* Fake(DISPLAY* d)
{
    return reinterpret_cast<FakeBed*>(d);
}
const FakeBed* Fake(const DISPLAY* d)
{
    return reinterpret_cast<const FakeBed*>(d);
}

class AppStart : public testing::Test {
protected:
    TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.path().string()};
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
    int created = 0;
    int destroyed = 0;

    BedOps Ops()
    {
        BedOps ops;
        ops.create = [this](const std::string& name, SectionMap s) {
            ++created;
            return reinterpret_cast<DISPLAY*>(new FakeBed{name, std::move(s), "", false});
        };
        ops.openFile = [this](const std::string& path) {
            ++created;
            return reinterpret_cast<DISPLAY*>(new FakeBed{"", {}, path, false});
        };
        ops.destroy = [this](DISPLAY* d) {
            ++destroyed;
            delete Fake(d);
        };
        ops.shownName = [](const DISPLAY* d) {
            const FakeBed* b = Fake(d);
            return b->file.empty() ? b->name : std::filesystem::path(b->file).stem().string();
        };
        ops.sections = [](const DISPLAY* d) { return Fake(d)->sections; };
        ops.isRecording = [](const DISPLAY* d) { return Fake(d)->recording; };
        ops.isLive = [](const DISPLAY* d) { return Fake(d)->file.empty() && !Fake(d)->sections.empty(); };
        ops.isFile = [](const DISPLAY* d) { return !Fake(d)->file.empty(); };
        ops.cutFile = [](DISPLAY*) {};
        return ops;
    }

    std::string ConfPath() { return dir.file("config/MedraRecorder/mr.conf"); }
    void WriteConf(const std::string& text)
    {
        std::filesystem::create_directories(dir.file("config/MedraRecorder"));
        WriteFile(ConfPath(), text);
    }
    // Starts `app` from a file holding an MR code, the recording folder and
    // `beds`, which make one bed.
    void StartWithOneBed(MRApp& app, const std::string& beds)
    {
        WriteConf("MRCODE=abcdefghi\nSAVEDIR=" + dir.path().string() + "\n" + beds);
        app.SetBedOps(Ops());
        int code = -1;
        ASSERT_TRUE(app.InitInstance({}, code));
        ASSERT_EQ(app.Beds().Snapshot().size(), 1u);
    }
    void TearDown() override
    {
        ReplaceConfigMap({});
        DISPLAY::SetRecordingFolderFallback(std::string(), std::string());
    }
};

TEST_F(AppStart, NewMrCodeIsSavedWithEveryBedSection)
{
    WriteConf("SAVEDIR=" + dir.path().string() + "\n[BED/ICU 2]\n[DEV/Monitor]\ntype=Demo\nport=COM1\n[FILT/hrv]\n");
    MRApp app;
    app.SetBedOps(Ops());
    int code = -1;
    ASSERT_TRUE(app.InitInstance({}, code));
    EXPECT_TRUE(app.IsRecorderMode());
    ASSERT_EQ(app.Beds().Snapshot().size(), 1u);
    EXPECT_EQ(Fake(app.CurrentBed())->name, "ICU 2");
    const std::string mr = app.GetMrCode();
    ASSERT_EQ(mr.size(), 9u);
    const std::string text = ReadFile(ConfPath());
    EXPECT_EQ(text, "MRCODE=" + mr + "\nSAVEDIR=" + dir.path().string() +
                        "\n\n[BED/ICU 2]\n\n[DEV/Monitor]\ntype=Demo\nport=COM1\n\n[FILT/hrv]\n");
    EXPECT_EQ(app.GetConfigText(), text);
    EXPECT_FALSE(app.IsOnline());
    app.ExitInstance();
    EXPECT_FALSE(app.IsRecorderMode());
    EXPECT_EQ(destroyed, 1);
}

// Sections after the last named bed (behind a header without a name) are
// taken by no bed: the start says so, naming each.
TEST_F(AppStart, SectionsNoBedTakesAreSaid)
{
    medra::test::LogCapture log;
    MRApp app;
    StartWithOneBed(app, "[BED/ICU 2]\n[DEV/Monitor]\ntype=Demo\n[BED/ ]\n[DEV/Lost]\ntype=Demo\n");
    if (HasFatalFailure())
        return;
    EXPECT_EQ(Fake(app.CurrentBed())->sections.size(), 2u);
    EXPECT_TRUE(log.Contains("configuration: the section [BED/] belongs to no bed"));
    EXPECT_TRUE(log.Contains("configuration: the section [DEV/Lost] belongs to no bed"));
    app.ExitInstance();
}

// Two headers a bed's file reads as one section (a device written twice
// under one name) give one section: the start says so, naming the section
// once; the bed is made with that one section.
TEST_F(AppStart, ASectionStandingTwiceInABedIsSaid)
{
    medra::test::LogCapture log;
    MRApp app;
    StartWithOneBed(app, "[BED/ICU 2]\n[DEV/Mon]\ntype=Demo\n[DEV/Mon ]\ntype=Demo\nport=x\n[ DEV/Mon]\n[DEV/Pump]\n");
    if (HasFatalFailure())
        return;
    EXPECT_EQ(Fake(app.CurrentBed())->sections.size(), 3u);
    const std::string said = "configuration: bed \"ICU 2\": the section [DEV/Mon] stands more than once";
    EXPECT_EQ(log.Count(said), 1u);
    EXPECT_FALSE(log.Contains("[DEV/Pump] stands"));
    app.ExitInstance();
}

TEST_F(AppStart, FileIsReadAsUtf8AndBadBytesAreReplaced)
{
    WriteConf("MRCODE=abcdefghi\nEVT_TEXT_7=Sp\xc3\xa4t\nEVT_TEXT_8=a\xff\n");
    MRApp app;
    app.SetBedOps(Ops());
    int code = -1;
    ASSERT_TRUE(app.InitInstance({}, code));
    EXPECT_EQ(GetConfig("EVT_TEXT_7"), "Sp\xc3\xa4t");
    EXPECT_EQ(GetConfig("EVT_TEXT_8"), "a\xef\xbf\xbd");
    app.ExitInstance();
}

TEST_F(AppStart, SecondRecorderEndsAndFirstKeepsRunning)
{
    WriteConf("MRCODE=abcdefghi\n");
    MRApp first, second;
    first.SetBedOps(Ops());
    second.SetBedOps(Ops());
    int code = -1;
    ASSERT_TRUE(first.InitInstance({}, code));
    TakeLogLines();
    EXPECT_FALSE(second.InitInstance({}, code));
    EXPECT_EQ(code, 0);
    auto lines = TakeLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(LogLineText(lines.back()), "viewer mode\r\n");
    EXPECT_TRUE(first.IsRecorderMode());
    first.RecentFiles().push_back("/data/x.medra");
    first.ExitInstance();
    second.ExitInstance();  // ended before reading the recent files: keeps them
    EXPECT_NE(ReadFile(dir.file("config/MedraRecorder/profile.ini")).find("RECENT_FILE0=/data/x.medra"),
              std::string::npos);
}

TEST_F(AppStart, ServerIpMigratesAndNoBedGivesOneEmptyBed)
{
    WriteConf("SERVER_IP=host:8080\n");
    MRApp app;
    app.SetBedOps(Ops());
    int code = -1;
    ASSERT_TRUE(app.InitInstance({}, code));
    EXPECT_TRUE(app.IsOnline());
    for (const char* k : {"MONITOR_SERVER_IP", "UPLOAD_SERVER_IP", "FILTER_SERVER_IP", "ADT_SERVER_IP"})
        EXPECT_EQ(GetConfig(k), "host:8080") << k;
    EXPECT_EQ(GetConfig("SEND_WEB"), "1");
    EXPECT_EQ(GetConfig("CLOUD_UPLOAD"), "0");
    ASSERT_EQ(app.Beds().Snapshot().size(), 1u);
    EXPECT_EQ(Fake(app.CurrentBed())->name, "");
    // The code was saved at once; the missing recording folder fell back to
    // the desktop for this run without entering the configuration.
    const std::string text = ReadFile(ConfPath());
    EXPECT_NE(text.find("MRCODE=" + app.GetMrCode() + "\n"), std::string::npos);
    EXPECT_NE(text.find("SERVER_IP=host:8080\n"), std::string::npos);
    EXPECT_EQ(GetConfig("SAVEDIR"), "");
    EXPECT_EQ(DISPLAY::RecordingFolder(), dir.file("Desktop"));
    EXPECT_EQ(text.find("SAVEDIR"), std::string::npos);
    app.ExitInstance();
}

// Without a recording folder the recordings go to the desktop folder that
// user-dirs.dirs names (a French session's ~/Bureau), the same answer with
// and without the application's start-up check.
TEST_F(AppStart, RecordingsGoToTheDesktopOfUserDirs)
{
    WriteConf("MRCODE=abcdefghi\n");
    WriteFile(dir.file("config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    EXPECT_EQ(DISPLAY::RecordingFolder(), dir.file("Bureau"));
    MRApp app;
    app.SetBedOps(Ops());
    int code = -1;
    ASSERT_TRUE(app.InitInstance({}, code));
    EXPECT_EQ(DISPLAY::RecordingFolder(), dir.file("Bureau"));
    app.ExitInstance();
}

// Collects the boxes the application asks the window for.
struct SaidInBoxes : UiHooks {
    std::vector<std::string> texts;
    void MessageBox(DISPLAY*, const std::string& text) override { texts.push_back(text); }
};

TEST_F(AppStart, UnwritableRecordingFolderFallsBackToTheDesktopForThisRunOnly)
{
    auto said = std::make_shared<SaidInBoxes>();
    SetUiHooks(said);
    // A folder below a plain file can never be made (not even by root).
    WriteFile(dir.file("plain"), "x");
    const std::string folder = dir.file("plain/folder");
    WriteConf("MRCODE=abcdefghi\nSAVEDIR=" + folder + "\n");
    MRApp app;
    app.SetBedOps(Ops());
    int code = -1;
    TakeLogLines();
    ASSERT_TRUE(app.InitInstance({}, code));
    EXPECT_EQ(DISPLAY::RecordingFolder(), dir.file("Desktop"));
    // The log and one box name the folder, the reason and where recordings go.
    const std::string text = "The recording folder " + folder + " cannot be written (Not a directory): recording to " +
                             dir.file("Desktop") + " for now.";
    bool logged = false;
    for (const auto& line : TakeLogLines())
        logged = logged || LogLineText(line).find(text) != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(said->texts, std::vector<std::string>{text});
    // Any later save keeps the configured folder: it may be back at the next start.
    app.SaveConfigText();
    app.ExitInstance();
    SetUiHooks(nullptr);
    EXPECT_EQ(ReadFile(ConfPath()), "MRCODE=abcdefghi\nSAVEDIR=" + folder + "\n");
}

// A bed name written into the file by hand that is too long for its
// recording files: the bed is made with its name (the file keeps it) and
// one box says why and under which start of the name it records; a name
// that fits says nothing.
TEST_F(AppStart, ABedNameTooLongForItsFilesIsSaidAtStart)
{
    const std::string longName(240, 'x');
    const std::string folder = dir.file("rec");
    const std::string cut = RecordingFileBedName(folder, "", longName);
    ASSERT_LT(cut.size(), longName.size());
    for (const std::string& name : {longName, cut}) {
        SCOPED_TRACE(name.size());
        auto said = std::make_shared<SaidInBoxes>();
        SetUiHooks(said);
        const std::string text = "MRCODE=abcdefghi\nSAVEDIR=" + folder + "\n\n[BED/" + name + "]\n";
        WriteConf(text);
        MRApp app;
        app.SetBedOps(Ops());
        int code = -1;
        ASSERT_TRUE(app.InitInstance({}, code));
        ASSERT_EQ(app.Beds().Snapshot().size(), 1u);
        EXPECT_EQ(Fake(app.Beds().Snapshot()[0])->name, name);
        if (name == longName)
            EXPECT_EQ(said->texts, std::vector<std::string>{
                                       "The bed \"" + name +
                                       "\" cannot name its recording files: " + RecordingNameProblem(folder, "", name) +
                                       ". It records into files named after the first " + std::to_string(cut.size()) +
                                       " bytes of its name (\"" + cut + "\"); a shorter bed name names them whole."});
        else
            EXPECT_TRUE(said->texts.empty()) << said->texts.front();
        app.ExitInstance();
        SetUiHooks(nullptr);
        EXPECT_EQ(ReadFile(ConfPath()), text) << "the file keeps the name";
    }
}

// A configuration folder that cannot be made, and then no runtime folder
// either: the first still records (its only lock the runtime folder's),
// the second shows the window without recording; both say why in a box.
TEST_F(AppStart, WhatKeepsTheRecorderFromItsFoldersIsSaid)
{
    WriteFile(dir.file("plain"), "x");
    const struct {
        const char* runtime;
        bool recorder;
        std::string box;
    } cases[] = {
        {"", true,
         "The configuration folder " + dir.file("plain/MedraRecorder") +
             " cannot be written (Not a directory): settings changed in this run are not saved. The recorder lock "
             "is held on " +
             dir.file("OXUH_MR_RUNNING.") + std::to_string(getuid()) + ".lock."},
        {"plain/run", false,
         "Medra cannot record: no recorder lock can be made (" + dir.file("plain/MedraRecorder") +
             ": Not a directory; " + dir.file("plain/MedraRecorder/mr.conf.lock") + ": Not a directory; " +
             dir.file("plain/run/OXUH_MR_RUNNING.") + std::to_string(getuid()) +
             ".lock: Not a directory). It shows files only until one of these folders can be used."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtime);
        ScopedEnv config("XDG_CONFIG_HOME", dir.file("plain"));
        ScopedEnv runtime("XDG_RUNTIME_DIR", *c.runtime ? dir.file(c.runtime) : dir.path().string());
        auto said = std::make_shared<SaidInBoxes>();
        SetUiHooks(said);
        MRApp app;
        app.SetBedOps(Ops());
        int code = -1;
        ASSERT_TRUE(app.InitInstance({}, code));
        EXPECT_EQ(app.IsRecorderMode(), c.recorder);
        EXPECT_EQ(app.Beds().Snapshot().size(), 1u);
        ASSERT_FALSE(said->texts.empty());
        EXPECT_EQ(said->texts[0].substr(0, c.box.size()), c.box);
        app.ExitInstance();
        SetUiHooks(nullptr);
    }
}

TEST_F(AppStart, MissingRecordingFolderIsMadeWithItsParents)
{
    const std::string folder = dir.file("records/ward/night");
    WriteConf("MRCODE=abcdefghi\nSAVEDIR=" + folder + "\n");
    MRApp app;
    app.SetBedOps(Ops());
    int code = -1;
    ASSERT_TRUE(app.InitInstance({}, code));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(DISPLAY::RecordingFolder(), folder);
    app.ExitInstance();
}

TEST_F(AppStart, ViewerOpensFilesSortedAndNeverTouchesTheConfiguration)
{
    WriteConf("MRCODE=abcdefghi\nCUT_HOURLY=1\n[BED/A]\n");
    WriteFile(dir.file("b.medra"), "x");
    WriteFile(dir.file("a.medra"), "x");
    MRApp app;
    app.SetBedOps(Ops());
    int code = -1;
    ASSERT_TRUE(app.InitInstance({dir.file("b.medra"), "zz", dir.file("a.medra")}, code));
    EXPECT_FALSE(app.IsRecorderMode());
    auto beds = app.Beds().Snapshot();
    ASSERT_EQ(beds.size(), 2u);
    EXPECT_EQ(Fake(beds[0])->file, dir.file("a.medra"));
    EXPECT_EQ(app.CurrentBed(), beds[0]);
    // No preset, no file: every flag off, a fresh code that is not saved.
    EXPECT_EQ(GetConfig("CUT_HOURLY"), "");
    EXPECT_EQ(GetConfig("START_MAXIMIZED"), "");
    EXPECT_EQ(app.GetMrCode().size(), 9u);
    EXPECT_NE(app.GetMrCode(), "abcdefghi");
    SaveConfig();
    EXPECT_EQ(ReadFile(ConfPath()), "MRCODE=abcdefghi\nCUT_HOURLY=1\n[BED/A]\n");
    app.RecentFiles().push_back(dir.file("a.medra"));
    app.ExitInstance();
    EXPECT_EQ(destroyed, 2);
    // Recent files go to the profile beside mr.conf and come back once.
    MRApp again;
    again.SetBedOps(Ops());
    ASSERT_TRUE(again.InitInstance({dir.file("a.medra")}, code));
    EXPECT_EQ(again.RecentFiles(), std::vector<std::string>{dir.file("a.medra")});
    again.ExitInstance();
}

TEST_F(AppStart, FilesNamedThatDoNotExistAreReportedThroughTheHooks)
{
    struct Said : UiHooks {
        std::vector<std::string> texts;
        void MessageBox(DISPLAY*, const std::string& text) override { texts.push_back(text); }
    };
    auto said = std::make_shared<Said>();
    SetUiHooks(said);
    WriteFile(dir.file("a.medra"), "x");
    MRApp app;
    app.SetBedOps(Ops());
    int code = -1;
    ASSERT_TRUE(app.InitInstance({dir.file("gone.medra"), dir.file("a.medra")}, code));
    EXPECT_EQ(said->texts,
              std::vector<std::string>{"Cannot open " + dir.file("gone.medra") + ": No such file or directory"});
    EXPECT_EQ(app.Beds().Snapshot().size(), 1u);
    app.ExitInstance();
    SetUiHooks(nullptr);
}

TEST_F(AppStart, VersionAndUpdateEndAtOnce)
{
    MRApp app;
    app.SetBedOps(Ops());
    int code = -1;
    EXPECT_FALSE(app.InitInstance({"--version"}, code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(app.InitInstance({"a.medra", "/u"}, code));
    EXPECT_EQ(created, 0);
    EXPECT_FALSE(app.IsRecorderMode());
    EXPECT_EQ(MRApp::GetVersionString(), "1.9.9");
}

TEST_F(AppStart, SaveFromTheConfigurationHookWritesTheCurrentState)
{
    WriteConf("MRCODE=abcdefghi\n[BED/ICU]\n");
    MRApp app;
    app.SetBedOps(Ops());
    int code = -1;
    ASSERT_TRUE(app.InitInstance({}, code));
    app.SetConfigSent();
    SetConfig("CUT_HOURLY", "1");
    SaveConfig();
    EXPECT_FALSE(app.ConfigSent());
    EXPECT_NE(ReadFile(ConfPath()).find("CUT_HOURLY=1\n"), std::string::npos);
    EXPECT_NE(ReadFile(ConfPath()).find("[BED/ICU]\n"), std::string::npos);
    app.ExitInstance();
    // After shut-down nothing is saved any more.
    SetConfig("CUT_HOURLY", "0");
    SaveConfig();
    EXPECT_NE(ReadFile(ConfPath()).find("CUT_HOURLY=1\n"), std::string::npos);
}

}  // namespace

namespace {

// A restart keeps the recorder lock until every bed is gone; the instance it
// started waits for the lock and then becomes the recorder.
TEST_F(AppStart, RestartHandsTheRecorderLockOverAtTheEnd)
{
    WriteConf("MRCODE=abcdefghi\n");
    MRApp app;
    app.SetBedOps(Ops());
    app.argv = {"/opt/medra/Medra", "--flag"};
    std::vector<std::string> started;
    bool lockHeldAtSpawn = false;
    int quits = 0;
    app.spawnSelf = [&](const std::vector<std::string>& argv) {
        started = argv;
        InstanceLock probe;
        lockHeldAtSpawn = !probe.Acquire();
        return true;
    };
    app.requestQuit = [&] { ++quits; };
    int code = -1;
    ASSERT_TRUE(app.InitInstance({}, code));
    std::atomic<bool> uploadEnded{false};
    ASSERT_TRUE(app.StartServiceThread(MRApp::ServiceThread::Upload, [&] {
        while (!app.StopSignal().Wait(1000)) {}
        uploadEnded = true;
    }));
    EXPECT_FALSE(app.StartServiceThread(MRApp::ServiceThread::Upload, [] {}));
    app.Restart();
    EXPECT_EQ(started, app.argv);
    EXPECT_TRUE(lockHeldAtSpawn);
    EXPECT_TRUE(app.StopSignal().IsSet());
    EXPECT_EQ(quits, 1);

    // The new instance is told which process is ending (here a process that
    // is not this program, so it is never signalled) and waits.
    const pid_t ending = fork();
    if (ending == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(ending, 0);
    medra::test::LogCapture log;
    bool newIsRecorder = false;
    ScopedEnv from(MRApp::kTakeOverEnv, std::to_string(ending));
    std::thread next([&] {
        MRApp second;
        second.SetBedOps(Ops());
        int c = -1;
        newIsRecorder = second.InitInstance({}, c) && second.IsRecorderMode();
        second.ExitInstance();
    });
    EXPECT_TRUE(log.Contains("waiting for the previous instance (" + std::to_string(ending) + ") to end", 20000));
    EXPECT_EQ(destroyed, 0);
    app.ExitInstance();
    EXPECT_GT(destroyed, 0);
    next.join();
    kill(ending, SIGKILL);
    waitpid(ending, nullptr, 0);
    EXPECT_TRUE(uploadEnded);
    EXPECT_TRUE(newIsRecorder);
    EXPECT_FALSE(app.IsRecorderMode());
}

// A bed change from the network waits for its turn where the list changes.
// A configuration the server sends meanwhile is not overwritten by it, and
// one still waiting when the program ends is dropped.
TEST_F(AppStart, QueuedBedChangeNeverOverwritesANewerConfigurationOrHoldsTheEnd)
{
    WriteConf("MRCODE=abcdefghi\n");
    MRApp app;
    app.SetBedOps(MakeDisplayBedOps());
    std::vector<std::function<void()>> queued;
    app.runOnUiThread = [&](std::function<void()> change) { queued.push_back(std::move(change)); };
    app.spawnSelf = [](const std::vector<std::string>&) { return false; };
    int code = -1;
    ASSERT_TRUE(app.InitInstance({}, code));
    medra::test::LogCapture log;
    Json::Value bed;
    bed["bedname"] = "ICU 5";
    app.OnRemoteCommand("edit_bed", bed, RemoteLink::VerifiedTls);
    app.OnRemoteCommand("edit_conf", Json::Value("MRCODE=abcdefghi\nPLAY_SOUND=0\n"), RemoteLink::VerifiedTls);
    ASSERT_EQ(queued.size(), 1u);
    queued.front()();
    queued.clear();
    EXPECT_EQ(ReadFile(ConfPath()), "MRCODE=abcdefghi\nPLAY_SOUND=0\n");
    EXPECT_TRUE(log.Contains("remote edit_bed ICU 5: the configuration is not saved: a newer one came"));

    app.OnRemoteCommand("new_bed", Json::Value("ICU 6"), RemoteLink::VerifiedTls);
    ASSERT_EQ(queued.size(), 1u);
    app.StopSignal().Set();
    queued.front()();
    EXPECT_TRUE(log.Contains("remote new_bed ICU 6: dropped, the program is ending"));
    bool made = false;
    for (DISPLAY* b : app.Beds().Snapshot())
        made = made || b->GetName() == "ICU 6";
    EXPECT_FALSE(made);
    app.ExitInstance();
}

}  // namespace
