// The application object with real beds: bridge names heard on the LAN reach
// the devices, the hourly cut keeps the patient, the timer moves playback.
#include "app/AppBeds.h"
#include "core/AppState.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Log.h"
#include "devices/Bridge.h"
#include "support/DisplayProbe.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <functional>

#include <chrono>
#include <filesystem>
#include <thread>

using medra::test::RunPython;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {

bool PollFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    return medra::test::PollUntil(condition, timeoutMs);
}

class AppWithBeds : public testing::Test {
protected:
    TempDir dir;
    void SetUp() override
    {
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        setenv("HOME", dir.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.file("cfg").c_str(), 1);
    }
    void TearDown() override
    {
        SetBridgeLookup(nullptr);
        GetAppState() = AppState();
        ReplaceConfigMap({});
    }
};

TEST_F(AppWithBeds, LoopbackAnnouncementMakesABridgeReachableByName)
{
    std::filesystem::create_directories(dir.file("cfg/MedraRecorder"));
    WriteFile(dir.file("cfg/MedraRecorder/mr.conf"), "MRCODE=abcdefghi\nRECORD_WHEN_START=0\n[BED/OR 3]\n");
    MarkBridgeInUse();  // a device of the bed names a bridge
    MRApp app;
    app.lanOptions.prefix = "127.";
    app.lanOptions.port = 0;
    app.lanOptions.localAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    app.lanOptions.cycleMs = 10;
    InstallAppState(app);
    app.SetBedOps(MakeDisplayBedOps());
    int code = -1;
    ASSERT_TRUE(app.InitInstance({}, code));
    ASSERT_EQ(app.Beds().Snapshot().size(), 1u);
    EXPECT_EQ(app.CurrentBed()->GetName(), "OR 3");
    EXPECT_TRUE(GetAppState().recorderMode);
    EXPECT_EQ(GetAppState().bedNames(), std::vector<std::string>{"OR 3"});

    ASSERT_TRUE(PollFor([&] { return app.Lan().BoundPort() != 0; }));
    auto r = RunPython("import socket, sys\n"
                       "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                       "s.sendto(b'medraOR3-Bridge\\x00', ('127.0.0.1', int(sys.argv[1])))\n",
                       {std::to_string(app.Lan().BoundPort())});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(PollFor([] { return LookupBridge("OR3-Bridge") == "127.0.0.1"; }));
    EXPECT_EQ(FindBridgeAddress("OR3-Bridge"), "");  // the global application heard nothing
    EXPECT_EQ(app.GetLanNames(), std::vector<std::string>{"OR3-Bridge"});
    app.ExitInstance();
    EXPECT_FALSE(GetAppState().recorderMode);
}

TEST_F(AppWithBeds, HourlyCutKeepsThePatient)
{
    SetConfig("SAVEDIR", dir.path().string());
    BedOps ops = MakeDisplayBedOps();
    DISPLAY* bed = ops.create("ICU", SectionMap());
    bed->StartRecording();
    bed->SetPatientId("P-17");
    ASSERT_TRUE(ops.isRecording(bed));
    ops.cutFile(bed);
    EXPECT_TRUE(ops.isRecording(bed));
    EXPECT_EQ(bed->GetPatientId(), "P-17");
    ops.destroy(bed);
}

TEST_F(AppWithBeds, PlaybackOfAFileStopsAtItsEnd)
{
    for (bool file : {true, false}) {
        DISPLAY bed;
        DisplayProbe::SetShowsFile(bed, file);
        bed.SetTimeRange(100, 500);
        bed.SetTimePage(60);
        bed.StartPlaying(1000, 400);
        AdvancePlayback(bed, 1050);
        EXPECT_EQ(bed.PlayTime(), 450) << file;
        EXPECT_TRUE(bed.IsPlaying()) << file;
        AdvancePlayback(bed, 1200);
        if (file) {
            EXPECT_EQ(bed.PlayTime(), 500) << "the view ends at the recording's end";
            EXPECT_FALSE(bed.IsPlaying()) << "and playing stops";
        } else {
            EXPECT_EQ(bed.PlayTime(), 600) << "a live bed follows the clock";
            EXPECT_TRUE(bed.IsPlaying());
        }
    }
}

TEST_F(AppWithBeds, TimerMovesPlaybackOfAPlayingBed)
{
    DISPLAY bed;
    bed.StopPlaying();
    bed.SetPlayTime(5);
    AdvancePlayback(bed, 1000);
    EXPECT_EQ(bed.PlayTime(), 5);  // not playing: untouched

    bed.StartPlaying(900, 400);
    bed.View().followPause = 1001;  // following paused for another second
    AdvancePlayback(bed, 1000);
    EXPECT_EQ(bed.PlayTime(), 5);

    DisplayProbe::SetTimeTotal(bed, 1000);
    bed.SetTimePage(60);
    AdvancePlayback(bed, 1002);
    EXPECT_EQ(bed.View().followPause, 0);
    EXPECT_EQ(bed.PlayTime(), 502);
    // The view ends at the play head (no records: the start time is 0) ...
    EXPECT_EQ(bed.TimePos(), 442);
    // ... within the scrollable range.
    AdvancePlayback(bed, 1900);
    EXPECT_EQ(bed.TimePos(), 940);
}

TEST(BedNames, FileBedsShowTheirStem)
{
    DISPLAY bed("Bed 1", SectionMap());
    EXPECT_EQ(BedShownName(bed), "Bed 1");
    bed.SetFilePath("/data/2401/OR1_240101_101010.medra");
    bed.MarkShowsFile();
    EXPECT_EQ(BedShownName(bed), "OR1_240101_101010");
}

}  // namespace

#include "app/ChannelKinds.h"

namespace {

TEST(ChannelKindTable, RowsAsTheRecorderShowsThem)
{
    EXPECT_EQ(ChannelKinds().size(), 29u);
    struct Row {
        const char* name;
        const char* unit;
        float min, max;
        uint32_t colour;
        uint8_t montype;
    };
    const Row rows[] = {{"ECG_V6", "mV", -1.0f, 2.5f, 0xFF00FF00, 1}, {"PLETH", "", 0, 100, 0xFF87CEFA, 8},
                        {"CVP", "mmHg", 0, 30, 0xFFFFA500, 20},       {"AWP", "hPa", -10, 30, 0xFFFFFFFF, 37},
                        {"ICP", "mmHg", 0, 30, 0xFFFFFFFF, 90},       {"FEM", "mmHg", 0, 200, 0xFFFF0000, 92}};
    for (const auto& r : rows) {
        const TRACK_INFO* k = FindChannelKind(r.name);
        ASSERT_NE(k, nullptr) << r.name;
        EXPECT_EQ(k->unit, r.unit);
        EXPECT_EQ(k->mindisp, r.min);
        EXPECT_EQ(k->maxdisp, r.max);
        EXPECT_EQ(k->colour, r.colour);
        EXPECT_EQ(k->montype, r.montype);
        EXPECT_EQ(k->rectype, REC_WAV);
        EXPECT_EQ(k->gain, 1);
    }
    EXPECT_EQ(FindChannelKind("ecg"), nullptr);
}

}  // namespace

#include "devices/Device.h"
#include "devices/Registry.h"

namespace {

struct QuietDevice : DEVICE {
    void InitTracks() override { AddTrack(REC_NUM, "HR", "/min", 0, 200, 0xFF00FF00, 0); }
};

// Three recording beds close side by side at the end: every file is whole.
TEST_F(AppWithBeds, ShutDownClosesEveryRecordingFileWhole)
{
    // The demonstration driver when it is built in, else a quiet stand-in.
    const bool standIn = !HasDriver("Demo");
    if (standIn) {
        ASSERT_TRUE(RegisterDriver("Demo", [] { return new QuietDevice; }));
    }
    std::filesystem::create_directories(dir.file("cfg/MedraRecorder"));
    std::filesystem::create_directories(dir.file("rec"));
    WriteFile(dir.file("cfg/MedraRecorder/mr.conf"), "MRCODE=abcdefghi\nCUT_FILE=0\nSAVEDIR=" + dir.file("rec") +
                                                         "\n[BED/Rec]\n[DEV/Demo]\ntype=Demo\n[BED/Rec2]\n[DEV/Demo]\n"
                                                         "type=Demo\n[BED/Rec3]\n[DEV/Demo]\ntype=Demo\n");
    std::vector<std::string> paths;
    {
        MRApp app;
        InstallAppState(app);
        app.SetBedOps(MakeDisplayBedOps());
        int code = -1;
        ASSERT_TRUE(app.InitInstance({}, code));
        ASSERT_EQ(app.Beds().Snapshot().size(), 3u);
        for (DISPLAY* bed : app.Beds().Snapshot()) {
            EXPECT_TRUE(bed->IsRecording());
            paths.push_back(bed->GetFilePath());
            ASSERT_FALSE(paths.back().empty());
            EXPECT_EQ(paths.back().rfind(dir.file("rec"), 0), 0u) << paths.back();
        }
        // The bed's section comes back when the configuration is saved.
        SaveConfig();
        EXPECT_NE(medra::test::ReadFile(dir.file("cfg/MedraRecorder/mr.conf")).find("[BED/Rec]\n"), std::string::npos);
        app.ExitInstance();
        EXPECT_TRUE(app.Beds().Snapshot().empty());
    }
    if (standIn)
        UnregisterDriver("Demo");
    // A gzip stream that was not closed fails to read to its end. A bed
    // whose device gave nothing yet leaves no file (an empty recording).
    for (const std::string& path : paths) {
        if (!std::filesystem::exists(path))
            continue;
        auto r = RunPython("import gzip, sys\n"
                           "data = gzip.open(sys.argv[1]).read()\n"
                           "print(data[:4].decode())\n",
                           {path});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "MEDR\n");
    }
}

// A configuration whose sections the program can only partly use: a device
// type without a driver, a filter it does not know, a bed without devices,
// keys of its own. The save at start-up (a new MR code) writes back every
// section and key as read, in the file's order.
TEST_F(AppWithBeds, StartUpSaveKeepsEverySectionAsRead)
{
    const bool standIn = !HasDriver("Demo");
    if (standIn) {
        ASSERT_TRUE(RegisterDriver("Demo", [] { return new QuietDevice; }));
    }
    std::filesystem::create_directories(dir.file("cfg/MedraRecorder"));
    std::filesystem::create_directories(dir.file("rec"));
    const std::string conf = dir.file("cfg/MedraRecorder/mr.conf");
    const std::string sections =
        "\n[BED/Demo]\n\n[DEV/Demo]\ntype=Demo\ncustom=kept\n"
        "\n[BED/Empty]\n"
        "\n[BED/ICU 4]\nnote=hand written\n\n[DEV/Monitor left]\ntype=Intellivue\nport=/dev/ttyUSB0\nalarms=on\nname=\n"
        "\n[FILT/hrv]\nwindow=300\n";
    const std::string global = "RECORD_WHEN_START=0\nSAVEDIR=" + dir.file("rec") + "\n";
    WriteFile(conf, global + sections);
    {
        MRApp app;
        InstallAppState(app);
        app.SetBedOps(MakeDisplayBedOps());
        int code = -1;
        ASSERT_TRUE(app.InitInstance({}, code));
        EXPECT_EQ(app.Beds().Snapshot().size(), 3u);
        const std::string expected = "MRCODE=" + app.GetMrCode() + "\n" + global + sections;
        EXPECT_EQ(medra::test::ReadFile(conf), expected);
        // Saving again changes nothing.
        SaveConfig();
        EXPECT_EQ(medra::test::ReadFile(conf), expected);
        app.ExitInstance();
    }
    if (standIn)
        UnregisterDriver("Demo");
}

}  // namespace
