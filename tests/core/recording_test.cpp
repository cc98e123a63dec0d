// The recording life cycle: file names, new files, presence, the
// recording-control pass, the watchdog, a crash after a flush, and many
// producers against repeated file switches.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include <cmath>

#include "core/AppState.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "support/bed_support.h"
#include "support/support.h"

using namespace medra::test;
namespace fs = std::filesystem;

namespace {
struct Folder {
    TempDir dir;
    explicit Folder(const std::string& tmpl = "")
    {
        ReplaceConfigMap({});
        SetConfig("SAVEDIR", dir.path().string());
        if (!tmpl.empty())
            SetConfig("FILENAME_TEMPLATE", tmpl);
    }
    ~Folder() { ReplaceConfigMap({}); }
};

FakeDevice* AddFake(DISPLAY& bed, const std::string& model = "Mon")
{
    auto* d = new FakeDevice(model);
    d->bed = &bed;
    bed.AddDevice(d);
    return d;
}

std::vector<std::string> MedraFiles(const fs::path& dir)
{
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().extension() == ".medra")
            out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}
}  // namespace

TEST(RecordingFile, NamesFollowTheTemplate)
{
    FakeClock clock(1709647629.0);  // 2024-03-05 14:07:09 UTC
    struct Case {
        std::string tmpl, bed, expect;
    };
    std::vector<Case> cases = {
        {"", "OR1", "240305/OR1_240305_140709.medra"},
        {"%r-%Y", "ICU%m", "ICU03-2024.medra"},
        {"a\\%d\\%h%i%s", "X", "a/05/140709.medra"},
        {"../../%r", "OR1", "____OR1.medra"},
        {"%r", "../up", ".._up.medra"},
    };
    for (auto& c : cases) {
        Folder f(c.tmpl);
        DISPLAY bed(c.bed, {});
        EXPECT_EQ(bed.MakeRecordingPath(ClockNow()), (f.dir.path() / c.expect).string()) << c.tmpl;
    }
    // Local time is UTC minus the bed's bias.
    Folder f("%h");
    DISPLAY bed("B", {});
    bed.utcOffset = -9 * 3600.0;
    EXPECT_EQ(bed.MakeRecordingPath(ClockNow()), (f.dir.path() / "23.medra").string());
}

TEST(RecordingFile, NeverTruncatesAnExistingFile)
{
    FakeClock clock;
    Folder f("%r");
    WriteFile(f.dir.file("OR1.medra"), "precious");
    WriteFile(f.dir.file("OR1_1.medra"), "precious too");
    DISPLAY bed("OR1", {});
    bed.StartRecording();
    EXPECT_EQ(bed.GetFilePath(), f.dir.file("OR1_2.medra"));
    bed.StopRecording();
    EXPECT_EQ(ReadFile(f.dir.file("OR1.medra")), "precious");
    EXPECT_EQ(ReadFile(f.dir.file("OR1_1.medra")), "precious too");
    EXPECT_TRUE(bed.GetFilePath().empty());
}

TEST(RecordingFile, RecordsWithoutAFileRetriesAndSaysSo)
{
    FakeClock clock;
    Folder f("%r");
    WriteFile(f.dir.file("blocker"), "x");
    SetConfig("SAVEDIR", f.dir.file("blocker") + "/sub");
    DISPLAY bed("OR1", {});
    auto* d = AddFake(bed);
    d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
    bed.StartRecording();
    EXPECT_TRUE(bed.recording);
    EXPECT_FALSE(bed.IsRecordingFileOpen());
    d->PutNum("HR", ClockNow(), 60);  // kept in memory
    EXPECT_EQ(TrackValues(bed, "HR").size(), 1u);
    EXPECT_NE(bed.GetStatus().text.find("Recording without a file"), std::string::npos);
    SetConfig("SAVEDIR", f.dir.path().string());
    clock.Advance(1);
    bed.RecordingPass();
    EXPECT_TRUE(bed.IsRecordingFileOpen());
    d->PutNum("HR", ClockNow(), 61);
    bed.StopRecording();
    DISPLAY back("", {});
    ASSERT_TRUE(back.ReadRecordingFile(f.dir.file("OR1.medra"), false));
    auto v = TrackValues(back, "HR");
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].samples[0], 61);
}

TEST(RecordingFile, ANewFileAfter48HoursOfTheCurrentFile)
{
    FakeClock clock;
    Folder f("%r_%h%i%s");
    DISPLAY bed("OR1", {});
    auto* d = AddFake(bed);
    d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
    bed.StartRecording();
    std::string first = bed.GetFilePath();
    // Records stamped long ago do not cut the file.
    d->PutNum("HR", ClockNow() - 200000, 60);
    clock.Advance(2);
    bed.RecordingPass();
    EXPECT_EQ(bed.GetFilePath(), first);
    clock.Advance(172800);
    bed.RecordingPass();
    EXPECT_NE(bed.GetFilePath(), first);
    EXPECT_TRUE(bed.recording);
    bed.StopRecording();
}

TEST(Presence, WindowAndCounters)
{
    FakeClock clock;
    Folder f;
    DISPLAY bed("B", {});
    auto* d = AddFake(bed);
    TRACK* hr = d->AddTrack(REC_NUM, "ECG_HR", "", 0, 1, 0, 2);
    TRACK* spo2 = d->AddTrack(REC_NUM, "PLETH_SPO2", "", 0, 1, 0, 10);
    double now = ClockNow();
    SetConfig("PT_WAITING_TIME", "0.5");  // 30 s
    for (int i = 0; i < 5; ++i)
        d->AddNum(hr, now - 20 + i, 60);
    EXPECT_EQ(bed.PatientPresent(), -1);  // 5 heart rates alone: undecided while the bed is young
    d->AddNum(spo2, now - 40, 98);        // outside the 30 s window, but the bed is now older than it
    EXPECT_EQ(bed.PatientPresent(), 0);
    d->AddNum(spo2, now - 1, 0);  // zero does not count
    d->AddNum(spo2, now - 1, NAN);
    EXPECT_EQ(bed.PatientPresent(), 0);
    d->AddNum(spo2, now - 1, 97);
    EXPECT_EQ(bed.PatientPresent(), 1);
    SetConfig("PT_WAITING_TIME", "abc");  // 300 s: the old value counts again, start time now long enough ago?
    clock.Advance(400);
    EXPECT_EQ(bed.PatientPresent(), 0);
}

TEST(Presence, CutFileStopsWaitsAndStartsAgain)
{
    FakeClock clock;
    Folder f("%r_%h%i%s");
    SetConfig("CUT_FILE", "1");
    DISPLAY bed("OR1", {});
    auto* d = AddFake(bed);
    TRACK* bis = d->AddTrack(REC_NUM, "BIS", "", 0, 100, 0, 22);
    TRACK* raw = d->AddTrack(REC_NUM, "RAW", "", 0, 100, 0, 0);
    bed.StartRecording();
    for (int i = 0; i < 5; ++i) {
        d->AddNum(bis, ClockNow(), 40);
        clock.Advance(1);
    }
    bed.RecordingPass();  // presence: a new case in a new file
    EXPECT_TRUE(bed.patientPresent);
    EXPECT_TRUE(bed.recording);
    d->AddNum(raw, ClockNow(), 1);
    clock.Advance(400);  // no vital sign for longer than the window: the patient has left
    d->AddNum(raw, ClockNow(), 1);
    bed.RecordingPass();
    EXPECT_FALSE(bed.recording);
    EXPECT_TRUE(bed.IsWaitingForPatient());
    EXPECT_NE(bed.GetStatus().text.find("Waiting for next patient... "), std::string::npos);
    // A waiting bed keeps about the last 10 minutes, but all of its events.
    d->AddNum(raw, ClockNow() - 700, 1);
    d->AddNum(raw, ClockNow() - 5, 2);
    bed.AddRec(nullptr, bed.GetEventTrack(), new STR(ClockNow() - 900, "old event"), true);
    clock.Advance(11);
    bed.RecordingPass();
    EXPECT_EQ(TrackValues(bed, "RAW").size(), 1u);
    {
        auto hold = bed.GetEventTrack()->LockShared();
        EXPECT_EQ(bed.GetEventTrack()->recs.size(), 1u);
    }
    for (int i = 0; i < 5; ++i)
        d->AddNum(bis, ClockNow() - i, 45);
    bed.RecordingPass();
    EXPECT_TRUE(bed.recording);
    EXPECT_FALSE(bed.IsWaitingForPatient());
    bed.StopRecording();
    EXPECT_EQ(MedraFiles(f.dir.path()).size(), 3u);
}

TEST(Watchdog, ClosesASilentDeviceAndReopensIt)
{
    FakeClock clock;
    DISPLAY bed("B", {});
    auto* d = AddFake(bed);
    d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
    d->openResult = false;
    bed.WatchdogPass();
    EXPECT_EQ(d->GetState(), DEVICE::STATE_CLOSED);  // failed open: retried next pass
    d->openResult = true;
    bed.WatchdogPass();
    EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    EXPECT_TRUE(bed.playing);
    clock.Advance(8);
    d->PutNumNow("HR", 60);
    clock.Advance(8);
    bed.WatchdogPass();
    EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN);  // 8 s of silence: within the 10 s time-out
    clock.Advance(3);
    bed.WatchdogPass();
    EXPECT_EQ(d->GetState(), DEVICE::STATE_CLOSED);
    EXPECT_EQ(d->closes, 1);
    bed.WatchdogPass();
    EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    EXPECT_EQ(d->opens, 3);
    // A reopened device gets its full time-out even though its last value is old.
    clock.Advance(5);
    bed.WatchdogPass();
    EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    // A removed device is closed and never reopened.
    bed.RemoveDevice(d);
    EXPECT_EQ(d->GetState(), DEVICE::STATE_CLOSED);
    bed.WatchdogPass();
    EXPECT_EQ(d->GetState(), DEVICE::STATE_CLOSED);
}

TEST(Watchdog, BedThreadsRunAndStopInRecorderMode)
{
    GetAppState().recorderMode = true;
    {
        DISPLAY bed("B", {});
        auto* d = AddFake(bed);
        for (int i = 0; i < 600 && d->GetState() != DEVICE::STATE_OPEN; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    }  // the destructor wakes and joins both threads and closes the device
    GetAppState().recorderMode = false;
}

TEST(RecordingFile, ACrashAfterAFlushKeepsEverythingFlushed)
{
    Folder f("%r");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        DISPLAY* bed = new DISPLAY("CRASH", {});
        auto* d = AddFake(*bed);
        d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
        bed->StartRecording();
        for (int i = 0; i < 1000; ++i)
            d->PutNum("HR", 1000 + i, float(i));
        bed->FlushRecording();
        for (int i = 1000; i < 1010; ++i)
            d->PutNum("HR", 1000 + i, float(i));
        kill(getpid(), SIGKILL);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    DISPLAY bed("", {});
    ASSERT_TRUE(bed.ReadRecordingFile(f.dir.file("CRASH.medra"), false));
    auto v = TrackValues(bed, "HR");
    ASSERT_GE(v.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(v[i].samples[0], float(i));
}

// Several producers add records while the bed keeps switching to new files:
// every record reaches exactly one file.
TEST(RecordingFile, EveryRecordReachesExactlyOneFileAcrossFileSwitches)
{
    Folder f("%r_%h%i%s");
    FakeClock clock;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    std::set<int> seen;
    {
        DISPLAY bed("ST", {});
        std::vector<FakeDevice*> devs;
        for (int t = 0; t < kThreads; ++t) {
            auto* d = AddFake(bed, "Mon" + std::to_string(t));
            d->AddTrack(REC_NUM, "V" + std::to_string(t), "", 0, 1, 0, 0);
            d->AddTrack(REC_WAV, "W" + std::to_string(t), "", 0, 1, 0, 0, 10);
            devs.push_back(d);
        }
        bed.StartRecording();
        std::atomic<int> done{0};
        std::vector<std::thread> producers;
        for (int t = 0; t < kThreads; ++t) {
            producers.emplace_back([&, t] {
                FakeDevice* d = devs[t];
                TRACK* w = d->FindTrack("W" + std::to_string(t));
                for (int i = 0; i < kPerThread; ++i) {
                    d->PutNum("V" + std::to_string(t), 1000 + i, float(t * 100000 + i));
                    if (i % 50 == 0)
                        d->AddWav(w, 1000 + i, {1, 2, 3});
                }
                ++done;
            });
        }
        int switches = 0;
        while (done < kThreads) {
            clock.Advance(1);  // a new name every switch
            bed.StartRecording();
            ++switches;
        }
        for (auto& p : producers)
            p.join();
        bed.StopRecording();
        EXPECT_GT(switches, 1);
    }
    size_t total = 0;
    for (const std::string& path : MedraFiles(f.dir.path())) {
        DISPLAY bed("", {});
        ASSERT_TRUE(bed.ReadRecordingFile(path, false)) << path;
        for (int t = 0; t < kThreads; ++t) {
            for (const auto& v : TrackValues(bed, "V" + std::to_string(t))) {
                int value = int(v.samples[0]);
                EXPECT_EQ(value / 100000, t);
                EXPECT_TRUE(seen.insert(value).second) << "written twice: " << value;
                ++total;
            }
        }
    }
    EXPECT_EQ(total, size_t(kThreads * kPerThread));
}
