// The recording life cycle: file names, new files, presence, the
// recording-control pass, the watchdog, a crash after a flush, and many
// producers against repeated file switches.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <cmath>

#include "core/AppState.h"
#include "core/BlockJoin.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "support/DisplayProbe.h"
#include "support/LogCapture.h"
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

// The values of one numeric track over every recording file of the folder.
std::multiset<float> ValuesInFiles(const fs::path& dir, const std::string& track)
{
    std::multiset<float> out;
    for (const std::string& path : MedraFiles(dir)) {
        DISPLAY bed("", {});
        bed.ReadRecordingFile(path, false);  // a file cut off by a failure is read up to the damage
        for (const auto& v : TrackValues(bed, track))
            out.insert(v.samples.at(0));
    }
    return out;
}

// Every sample of a wave track as value -> time (the values a test feeds are
// all different).
std::map<float, double> WaveSamples(const TRACK* t)
{
    std::map<float, double> out;
    auto hold = t->LockShared();
    for (const auto& r : t->recs) {
        const auto& w = static_cast<const WAV&>(*r);
        for (size_t i = 0; i < w.samples.size(); ++i)
            out.emplace(w.samples[i], w.dt + double(i) / double(w.srate));
    }
    return out;
}

// The same over every recording file of the folder; a value found twice
// (files repeat what may not have reached the disk) keeps its first time.
std::map<float, double> WaveSamplesInFiles(const fs::path& dir, const std::string& track)
{
    std::map<float, double> out;
    for (const std::string& path : MedraFiles(dir)) {
        DISPLAY bed("", {});
        bed.ReadRecordingFile(path, false);
        for (const TRACK* t : bed.GetTracks())
            if (t->name == track)
                out.merge(WaveSamples(t));
    }
    return out;
}

// Runs body in a child process that is then killed, as by a crash, and reads
// the HR track of the file it left.
std::vector<RecValue> HrAfterACrash(const std::function<void()>& body, const std::string& path)
{
    pid_t pid = fork();
    if (pid == 0) {
        body();
        kill(getpid(), SIGKILL);
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    DISPLAY bed("", {});
    EXPECT_TRUE(bed.ReadRecordingFile(path, false)) << path;
    return TrackValues(bed, "HR");
}

bool LogHas(const std::vector<std::string>& lines, const std::string& part)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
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
    bed.SetUtcOffset(-9 * 3600.0);
    EXPECT_EQ(bed.MakeRecordingPath(ClockNow()), (f.dir.path() / "23.medra").string());
}

namespace {
std::string Repeat(const std::string& unit, size_t times)
{
    std::string out;
    for (size_t n = 0; n < times; ++n)
        out += unit;
    return out;
}

// A name of `bytes` bytes: as many of `unit` as fit, then "a"s.
std::string NameOfBytes(const std::string& unit, size_t bytes)
{
    std::string out;
    while (out.size() + unit.size() <= bytes)
        out += unit;
    out.append(bytes - out.size(), 'a');
    return out;
}

// Whether the file system makes the file at `path` with the longest number
// the writer adds to a taken name ("_10000"), its folders first.
bool MakesWithTheLongestNumber(const std::string& path)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string numbered = path.substr(0, path.size() - 6) + "_10000.medra";
    const int fd = ::open(numbered.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}
}  // namespace

// A bed name fits when the folder and file names built from it do: decided
// from the path the writer builds (bytes, whatever the characters; the
// placeholders in the name expanded; room for the number the writer adds
// to a taken name), on both sides of each bound; the file system agrees.
TEST(RecordingFile, ABedNameFitsWhenTheNamesBuiltFromItDo)
{
    FakeClock clock(1709647629.0);  // 2024-03-05 14:07:09 UTC
    TempDir dir;
    const std::string folder = dir.path().string();
    const size_t nameMax = size_t(::pathconf(folder.c_str(), _PC_NAME_MAX));
    const size_t number = std::string("_10000").size();
    // The default template: "<bed>_240305_140709.medra" in a dated folder.
    const size_t plain = nameMax - number - std::string("_240305_140709.medra").size();
    const size_t twice = (nameMax - number - std::string(".medra").size()) / 2;  // "%r%r"
    struct Case {
        const char* label;
        std::string tmpl, name;
        const char* why;  // empty: it fits
    };
    const std::vector<Case> cases = {
        {"AsciiAtTheBound", "", NameOfBytes("a", plain), ""},
        {"AsciiOneOver", "", NameOfBytes("a", plain + 1), "its recording file names would hold"},
        {"TwoByteCharactersAtTheBound", "", NameOfBytes("\xC3\xA9", plain), ""},
        {"TwoByteCharactersOneOver", "", NameOfBytes("\xC3\xA9", plain + 1), "its recording file names would hold"},
        {"ThreeByteCharactersAtTheBound", "", NameOfBytes("\xE2\x82\xAC", plain), ""},
        {"ThreeByteCharactersOneOver", "", NameOfBytes("\xE2\x82\xAC", plain + 1), "file names would hold"},
        {"SixtyFourByteCharacters", "", Repeat("\xF0\x9F\x98\x80", 60), "the name holds 240 bytes"},
        {"TwoHundredFortyBytes", "", NameOfBytes("a", 240), "the name holds 240 bytes and its recording file names"},
        {"PlaceholdersExpandedAtTheBound", "", Repeat("%Y", plain / 4), ""},
        {"PlaceholdersExpandedOneOver", "", Repeat("%Y", plain / 4 + 1), "file names would hold"},
        {"TwiceInTheFileNameAtTheBound", "%r%r", NameOfBytes("a", twice), ""},
        {"TwiceInTheFileNameOneOver", "%r%r", NameOfBytes("a", twice + 1), "file names would hold"},
        {"FolderNameAtTheBound", "%r/%h", NameOfBytes("a", nameMax), ""},
        {"FolderNameOneOver", "%r/%h", NameOfBytes("a", nameMax + 1), "its recording folder names would hold"},
        {"PathTooLong", Repeat("%r/", 20) + "x", NameOfBytes("a", plain), "its recording file paths would hold"},
        {"NoNameInTheTemplate", "%y%m%d/%h%i%s", NameOfBytes("a", 1000), ""},
        // No name could make a file: the template is at fault, not the name.
        {"TemplateTooLongForAnyName", std::string(nameMax, 'x') + "%r", NameOfBytes("a", 240), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string why = RecordingNameProblem(folder, c.tmpl, c.name);
        if (*c.why == '\0') {
            EXPECT_EQ(why, "");
            EXPECT_TRUE(MakesWithTheLongestNumber(BuildRecordingPath(folder, c.tmpl, c.name, ClockNow())) ||
                        std::string(c.label) == "TemplateTooLongForAnyName");
        } else {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
            EXPECT_FALSE(MakesWithTheLongestNumber(BuildRecordingPath(folder, c.tmpl, c.name, ClockNow())));
        }
    }
    // The bed's own check reads the recording folder and template in use.
    Folder f("%r%r");
    EXPECT_EQ(RecordingNameProblem(NameOfBytes("a", twice)), "");
    EXPECT_NE(RecordingNameProblem(NameOfBytes("a", twice + 1)), "");
}

// A name whose files cannot be made names them by its longest start that
// can, cut before a character, never inside one; a name that fits, or one
// no name could replace, stays whole.
TEST(RecordingFile, ANameTooLongNamesTheFilesByItsLongestStartThatFits)
{
    FakeClock clock(1709647629.0);
    TempDir dir;
    const std::string folder = dir.path().string();
    const size_t nameMax = size_t(::pathconf(folder.c_str(), _PC_NAME_MAX));
    const size_t plain = nameMax - std::string("_10000_240305_140709.medra").size();
    const struct {
        std::string tmpl, name, files;
    } cases[] = {
        {"", NameOfBytes("a", 240), NameOfBytes("a", plain)},
        {"", Repeat("\xC3\xA9", 120), Repeat("\xC3\xA9", plain / 2)},
        {"", Repeat("\xF0\x9F\x98\x80", 60), Repeat("\xF0\x9F\x98\x80", plain / 4)},
        {"", Repeat("\xE2\x82\xAC", 80), Repeat("\xE2\x82\xAC", plain / 3)},
        {"", "OR1", "OR1"},
        {"", NameOfBytes("a", plain), NameOfBytes("a", plain)},
        {std::string(nameMax, 'x') + "%r", NameOfBytes("a", 240), NameOfBytes("a", 240)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        const std::string files = RecordingFileBedName(folder, c.tmpl, c.name);
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(c.name.rfind(files, 0), 0u);
        if (c.tmpl.empty())
            EXPECT_EQ(RecordingNameProblem(folder, c.tmpl, files), "");
    }
}

// A bed whose name is too long for its file names records, into a file
// named after the longest start of its name that fits; a second bed of that
// name in the same second gets the number after it.
TEST(RecordingFile, ABedNamedTooLongRecordsUnderTheStartOfItsName)
{
    FakeClock clock(1709647629.0);
    Folder f;
    const std::string name = Repeat("\xC3\xA9", 120);  // 240 bytes
    const std::string files = RecordingFileBedName(f.dir.path().string(), "", name);
    ASSERT_LT(files.size(), name.size());
    std::string paths[2];
    for (std::string& path : paths) {
        DISPLAY bed(name, {});
        auto* d = AddFake(bed);
        d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
        bed.StartRecording();
        EXPECT_TRUE(bed.IsRecordingFileOpen()) << bed.GetStatus().text;
        EXPECT_EQ(bed.GetStatus().text.find("Recording without a file"), std::string::npos) << bed.GetStatus().text;
        d->PutNum("HR", ClockNow(), 60);
        path = bed.GetFilePath();
        bed.StopRecording();
        EXPECT_EQ(bed.GetName(), name) << "the bed keeps its name";
    }
    EXPECT_EQ(paths[0], f.dir.file("240305/" + files + "_240305_140709.medra"));
    EXPECT_EQ(paths[1], f.dir.file("240305/" + files + "_240305_140709_1.medra"));
    EXPECT_EQ(ValuesInFiles(f.dir.path(), "HR"), (std::multiset<float>{60, 60}));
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
    EXPECT_TRUE(bed.IsRecording());
    EXPECT_FALSE(bed.IsRecordingFileOpen());
    d->PutNum("HR", ClockNow(), 60);  // kept in memory
    EXPECT_EQ(TrackValues(bed, "HR").size(), 1u);
    // With the reason: the folder could not be made where a file stands.
    EXPECT_NE(bed.GetStatus().text.find("Recording without a file: cannot create " + f.dir.file("blocker") +
                                        "/sub/OR1.medra: Not a directory"),
              std::string::npos)
        << bed.GetStatus().text;
    SetConfig("SAVEDIR", f.dir.path().string());
    clock.Advance(1);
    bed.RecordingPass();
    EXPECT_TRUE(bed.IsRecordingFileOpen());
    d->PutNum("HR", ClockNow(), 61);
    bed.StopRecording();
    DISPLAY back("", {});
    ASSERT_TRUE(back.ReadRecordingFile(f.dir.file("OR1.medra"), false));
    // The record of the period without a file is written first.
    auto v = TrackValues(back, "HR");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].samples[0], 60);
    EXPECT_EQ(v[1].samples[0], 61);
}

// A wave whose scale changes while the bed records without a file (a
// ventilator curve's gain sent anew) reaches the file that opens later in
// the scale each block was recorded in.
TEST(RecordingFile, AScaleChangeWithoutAFileReadsBackAsRecorded)
{
    FakeClock clock;
    Folder f("%r");
    WriteFile(f.dir.file("blocker"), "x");
    SetConfig("SAVEDIR", f.dir.file("blocker") + "/sub");
    DISPLAY bed("OR1", {});
    auto* d = AddFake(bed);
    TRACK* w = d->AddTrack(REC_WAV, "AWP", "", 0, 1, 0, 0, 100, FMT_WORD, 1, 0);
    bed.StartRecording();
    ASSERT_FALSE(bed.IsRecordingFileOpen());
    std::vector<float> before(298), after(100);
    for (size_t i = 0; i < before.size(); ++i)
        before[i] = float(i);
    for (size_t i = 0; i < after.size(); ++i)
        after[i] = float(i) * 0.5f;
    const double t0 = ClockNow();
    d->AddWav(w, t0, before);
    {
        std::unique_lock own(w->lock);
        w->gain = 0.5;
    }
    d->AddWav(w, t0 + 2.98, after);
    SetConfig("SAVEDIR", f.dir.path().string());
    clock.Advance(1);
    bed.RecordingPass();
    ASSERT_TRUE(bed.IsRecordingFileOpen());
    bed.StopRecording();
    DISPLAY back("", {});
    ASSERT_TRUE(back.ReadRecordingFile(f.dir.file("OR1.medra"), false));
    const auto v = TrackValues(back, "AWP");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].samples, before);
    EXPECT_EQ(v[1].samples, after);
}

// A cut (a new recording started while one runs, as the hourly cut does)
// while records wait for a disk keeps them for the new file instead of
// starting a new case that would free them.
TEST(RecordingFile, ACutWhileRecordsWaitForADiskKeepsThem)
{
    FakeClock clock;
    Folder f("%r_%h%i%s");
    WriteFile(f.dir.file("blocker"), "x");
    SetConfig("SAVEDIR", f.dir.file("blocker") + "/sub");
    DISPLAY bed("OR1", {});
    auto* d = AddFake(bed);
    d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
    bed.StartRecording();
    ASSERT_FALSE(bed.IsRecordingFileOpen());
    d->PutNum("HR", ClockNow(), 60);
    clock.Advance(3600);
    d->PutNum("HR", ClockNow(), 61);
    SetConfig("SAVEDIR", f.dir.path().string());
    bed.StartRecording();  // the cut
    ASSERT_TRUE(bed.IsRecordingFileOpen());
    const std::string path = bed.GetFilePath();
    d->PutNum("HR", ClockNow() + 1, 62);
    bed.StopRecording();
    DISPLAY back("", {});
    ASSERT_TRUE(back.ReadRecordingFile(path, false));
    auto v = TrackValues(back, "HR");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].samples[0], 60);
    EXPECT_EQ(v[1].samples[0], 61);
    EXPECT_EQ(v[2].samples[0], 62);
}

// A bed recording one numeric track "HR" of a fake device under a fake
// clock, into files named to the second.
struct HrRecording {
    FakeClock clock;
    Folder f{"%r_%h%i%s"};
    DISPLAY bed{"OR1", {}};
    FakeDevice* d = nullptr;
    HrRecording()
    {
        d = AddFake(bed);
        d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
        bed.StartRecording();
    }
};

TEST(RecordingFile, ANewFileAfter48HoursOfTheCurrentFile)
{
    HrRecording r;
    FakeClock& clock = r.clock;
    DISPLAY& bed = r.bed;
    FakeDevice* d = r.d;
    std::string first = bed.GetFilePath();
    // Records stamped long ago do not cut the file.
    d->PutNum("HR", ClockNow() - 200000, 60);
    clock.Advance(2);
    bed.RecordingPass();
    EXPECT_EQ(bed.GetFilePath(), first);
    clock.Advance(172800);
    bed.RecordingPass();
    EXPECT_NE(bed.GetFilePath(), first);
    EXPECT_TRUE(bed.IsRecording());
    bed.StopRecording();
}

// The program's end closes the recording file whole at once, before the bed
// is freed: gzip reads it to its end while the bed still holds its tracks,
// and a cut that comes after (the file-cut thread racing the end) opens no
// other file. A file bed keeps its path.
TEST(RecordingFile, TheEndClosesTheFileWholeAndOpensNoOther)
{
    HrRecording r;
    r.d->PutNum("HR", ClockNow(), 60);
    r.clock.Advance(1);
    r.d->PutNum("HR", ClockNow(), 61);
    const std::string path = r.bed.GetFilePath();
    ASSERT_FALSE(path.empty());
    DISPLAY viewer{"Viewer", {}};
    viewer.SetFilePath(path);
    viewer.MarkShowsFile();

    viewer.CloseRecordingForEnd();
    EXPECT_EQ(viewer.GetFilePath(), path);
    r.bed.CloseRecordingForEnd();
    EXPECT_FALSE(r.bed.IsRecording());
    EXPECT_EQ(RunProcess({"gzip", "-t", path}).exitCode, 0) << "the file is whole before the bed is freed";
    EXPECT_FALSE(r.bed.GetTrackOrder().empty());
    r.clock.Advance(2);
    r.bed.StartRecording();
    r.bed.RecordingPass();
    EXPECT_EQ(MedraFiles(r.f.dir.path()), std::vector<std::string>{path});
    // The late cut left the stopping bed as it was: not recording, its data kept.
    EXPECT_FALSE(r.bed.IsRecording());
    EXPECT_FALSE(r.bed.GetTrackOrder().empty());
}

// The bed starts to stop while a cut is between closing its file and opening
// the next one (the end taken on another thread): the cut opens no file, and
// neither does a cut that comes after it; the bed stays stopped.
TEST(RecordingFile, ABedThatStopsDuringACutOpensNoFile)
{
    HrRecording r;
    r.d->PutNum("HR", ClockNow(), 60);
    const std::string path = r.bed.GetFilePath();
    ASSERT_FALSE(path.empty());
    const double now = r.clock.Wall() + 1;
    bool armed = true;
    // Read on the cut's thread, under the clocks' own lock: the stop it makes
    // reads no clock. The first reading once the file is closed is the new
    // file's name.
    SetClockSource(
        [&] {
            if (armed && !DISPLAY::IsRecordingTarget(path)) {
                armed = false;
                r.bed.BeginClose();
            }
            return now;
        },
        [&] { return 2000.0; });
    {
        LogCapture log;
        r.bed.StartRecording();
        EXPECT_FALSE(armed) << "the stop came inside the cut";
        EXPECT_FALSE(r.bed.IsRecording());
        EXPECT_FALSE(log.Contains("without a file"));
    }
    EXPECT_EQ(MedraFiles(r.f.dir.path()), std::vector<std::string>{path});
    EXPECT_EQ(RunProcess({"gzip", "-t", path}).exitCode, 0);
    r.bed.StartRecording();
    EXPECT_FALSE(r.bed.IsRecording());
    EXPECT_EQ(MedraFiles(r.f.dir.path()), std::vector<std::string>{path});
    SetClockSource(nullptr, nullptr);  // the source refers to this test's locals
}

// Cuts (the hourly cut, a failed restart) while the recording-control pass
// runs: a pass that saw the file closed for a moment inside a cut must not
// open yet another file once the cut has opened its own, so each cut makes
// exactly one file and every file holds the records of its time.
TEST(RecordingFile, CutsBesideTheRecordingPassMakeOneFileEach)
{
    HrRecording r;
    FakeClock& clock = r.clock;
    DISPLAY& bed = r.bed;
    FakeDevice* d = r.d;
    std::atomic<bool> done{false};
    std::thread passes([&] {
        while (!done)
            bed.RecordingPass();
    });
    constexpr int kCuts = 300;
    for (int i = 0; i < kCuts; ++i) {
        d->PutNum("HR", ClockNow(), float(i));
        clock.Advance(1);  // a new name for every cut
        bed.StartRecording();
    }
    done = true;
    passes.join();
    d->PutNum("HR", ClockNow(), float(kCuts));
    bed.StopRecording();
    const auto files = MedraFiles(r.f.dir.path());
    EXPECT_EQ(files.size(), size_t(kCuts + 1));
    for (const std::string& path : files) {
        DISPLAY back("", {});
        ASSERT_TRUE(back.ReadRecordingFile(path, false)) << path;
        EXPECT_EQ(TrackValues(back, "HR").size(), 1u) << path;
    }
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
    EXPECT_TRUE(bed.IsPatientPresent());
    EXPECT_TRUE(bed.IsRecording());
    d->AddNum(raw, ClockNow(), 1);
    clock.Advance(400);  // no vital sign for longer than the window: the patient has left
    d->AddNum(raw, ClockNow(), 1);
    bed.RecordingPass();
    EXPECT_FALSE(bed.IsRecording());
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
    EXPECT_TRUE(bed.IsRecording());
    EXPECT_FALSE(bed.IsWaitingForPatient());
    // The third file, begun on the patient's return, ends before its first
    // record: an empty recording is not kept.
    EXPECT_EQ(MedraFiles(f.dir.path()).size(), 3u);
    bed.StopRecording();
    EXPECT_EQ(MedraFiles(f.dir.path()).size(), 2u);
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
    EXPECT_TRUE(bed.IsPlaying());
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
    auto v = HrAfterACrash(
        [] {
            DISPLAY* bed = new DISPLAY("CRASH", {});
            auto* d = AddFake(*bed);
            d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
            bed->StartRecording();
            for (int i = 0; i < 1000; ++i)
                d->PutNum("HR", 1000 + i, float(i));
            bed->FlushRecording();
            for (int i = 1000; i < 1010; ++i)
                d->PutNum("HR", 1000 + i, float(i));
        },
        f.dir.file("CRASH.medra"));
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

// Switches from idle to recording while four producers deliver: whatever the
// bed holds after the switch is in the new file, record for record.
TEST(RecordingFile, RecordsArrivingWhileRecordingStartsAllReachTheFile)
{
    Folder f("%r_%h%i%s");
    FakeClock clock;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 400;
    constexpr int kCycles = 12;
    DISPLAY bed("ST", {});
    std::vector<FakeDevice*> devs;
    for (int t = 0; t < kThreads; ++t) {
        auto* d = AddFake(bed, "Mon" + std::to_string(t));
        d->AddTrack(REC_NUM, "V" + std::to_string(t), "", 0, 1, 0, 0);
        devs.push_back(d);
    }
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        std::atomic<int> produced{0};
        std::vector<std::thread> producers;
        for (int t = 0; t < kThreads; ++t) {
            producers.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    devs[t]->PutNum("V" + std::to_string(t), 1000 + i + 0.37 * t, float(t * 100000 + i));
                    ++produced;
                }
            });
        }
        // Not recording while the producers get under way, then the switch.
        while (produced.load() < kThreads * 10)
            std::this_thread::yield();
        clock.Advance(1);
        bed.StartRecording();
        for (auto& p : producers)
            p.join();
        const std::string path = bed.GetFilePath();
        bed.StopRecording();
        if (!fs::exists(path)) {
            // Every record came before the start: the empty recording is not kept.
            for (int t = 0; t < kThreads; ++t)
                EXPECT_TRUE(TrackValues(bed, "V" + std::to_string(t)).empty()) << path;
            continue;
        }
        DISPLAY back("", {});
        ASSERT_TRUE(back.ReadRecordingFile(path, false)) << path;
        for (int t = 0; t < kThreads; ++t) {
            const std::string name = "V" + std::to_string(t);
            std::multiset<float> held, written;
            for (const auto& v : TrackValues(bed, name))
                held.insert(v.samples.at(0));
            for (const auto& v : TrackValues(back, name))
                written.insert(v.samples.at(0));
            ASSERT_EQ(held, written) << "cycle " << cycle << " track " << name;
        }
    }
}

// With the disk full (a file size limit stands in for it, in a child process)
// the first failed write is logged and shown, the file is given up, and the
// next pass goes on in a new file that starts with what may have been lost.
TEST(RecordingFile, AFailedWriteGoesOnInANewFileAndLosesNothing)
{
    Folder f("%r_%h%i%s");
    constexpr int kBatches = 150;
    constexpr int kPerBatch = 30;
    constexpr int kWaveBlocks = 10;  // of 10 samples at 100 Hz: a second a batch
    constexpr int kWaveRate = 100;
    const double waveStartAt = 1700000000.0;  // the child's fake clock starts there
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {};
        limit.rlim_cur = 6000;
        limit.rlim_max = RLIM_INFINITY;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            _exit(1);
        FakeClock clock;
        TakeLogLines();
        int code = 0;
        {
            SetJoinDeviceBlocks(true);  // as the recorder does
            DISPLAY bed("FULL", {});
            auto* d = AddFake(bed);
            TRACK* hr = d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
            // A wave in 10-sample blocks back to back, which the bed joins
            // into long records: what a record took after its start was
            // safe must still reach the next file.
            TRACK* wave = d->AddTrack(REC_WAV, "W", "", 0, 1, 0, 0, kWaveRate);
            const double waveStart = ClockNow();
            bed.StartRecording();
            bool shown = false;
            for (int b = 0; b < kBatches; ++b) {
                for (int i = 0; i < kPerBatch; ++i)
                    d->AddNum(hr, ClockNow() + i * 0.0317, float(b * kPerBatch + i));
                for (int k = 0; k < kWaveBlocks; ++k) {
                    const int first = (b * kWaveBlocks + k) * 10;
                    std::vector<float> block(10);
                    for (int i = 0; i < 10; ++i)
                        block[size_t(i)] = float(first + i);
                    d->AddWav(wave, waveStart + first / double(kWaveRate), block);
                }
                shown = shown || bed.GetStatus().text.find("cannot write") != std::string::npos;
                clock.Advance(1);
                bed.RecordingPass();
            }
            // The disk has room again: what the last full file could not
            // take goes into a new one at the next pass.
            limit.rlim_cur = RLIM_INFINITY;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(1);
            clock.Advance(1);
            bed.RecordingPass();
            bed.StopRecording();
            auto lines = TakeLogLines();
            if (!LogHas(lines, "cannot write"))
                code |= 2;
            if (!shown)
                code |= 4;
            if (!LogHas(lines, "recording goes on in"))
                code |= 8;
        }
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: not logged, 4: not shown, 8: no new file said";
    EXPECT_GT(MedraFiles(f.dir.path()).size(), 2u);
    // A given-up file is cut back to what reached the disk before the next
    // file starts with the rest: each record and each sample is in one file.
    auto values = ValuesInFiles(f.dir.path(), "HR");
    for (int n = 0; n < kBatches * kPerBatch; ++n)
        ASSERT_EQ(values.count(float(n)), 1u) << "value " << n;
    std::map<float, int> samplesSeen;
    for (const std::string& path : MedraFiles(f.dir.path())) {
        DISPLAY one("", {});
        one.ReadRecordingFile(path, false);
        for (const TRACK* t : one.GetTracks())
            if (t->name == "W")
                for (const auto& [value, time] : WaveSamples(t))
                    ++samplesSeen[value];
    }
    const auto wave = WaveSamplesInFiles(f.dir.path(), "W");
    for (int n = 0; n < kBatches * kWaveBlocks * 10; ++n) {
        auto it = wave.find(float(n));
        ASSERT_NE(it, wave.end()) << "lost sample " << n;
        EXPECT_NEAR(it->second, waveStartAt + n / double(kWaveRate), 0.25 / kWaveRate) << n;
        ASSERT_EQ(samplesSeen[float(n)], 1) << "sample " << n;
    }

    // Opened together the files show each record once.
    DISPLAY merged(MedraFiles(f.dir.path()));
    merged.WaitFileThreads();
    ASSERT_TRUE(merged.ShowsFile());
    std::multiset<float> once;
    for (const auto& v : TrackValues(merged, "HR"))
        once.insert(v.samples.at(0));
    for (int n = 0; n < kBatches * kPerBatch; ++n)
        ASSERT_EQ(once.count(float(n)), 1u) << "value " << n;
}

// A recording folder removed while the bed records: noticed at the next
// pass, and the new file holds everything the removed one held.
TEST(RecordingFile, ARemovedFolderIsNoticedAndItsRecordsGoIntoANewFile)
{
    FakeClock clock;
    Folder f("rec/%r_%h%i%s");
    TakeLogLines();
    DISPLAY bed("OR1", {});
    auto* d = AddFake(bed);
    TRACK* hr = d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
    bed.StartRecording();
    for (int i = 0; i < 100; ++i)
        d->AddNum(hr, ClockNow() + i * 0.013, float(i));
    clock.Advance(11);
    bed.RecordingPass();  // flushed and synced
    const std::string first = bed.GetFilePath();
    fs::remove_all(f.dir.file("rec"));
    for (int i = 100; i < 150; ++i)
        d->AddNum(hr, ClockNow() + i * 0.013, float(i));
    clock.Advance(1);
    bed.RecordingPass();
    EXPECT_TRUE(bed.IsRecordingFileOpen());
    EXPECT_NE(bed.GetFilePath(), first);
    EXPECT_TRUE(fs::exists(bed.GetFilePath()));
    EXPECT_TRUE(LogHas(TakeLogLines(), "removed while recording"));
    EXPECT_NE(bed.GetStatus().text.find("recording goes on in"), std::string::npos);
    for (int i = 150; i < 160; ++i)
        d->AddNum(hr, ClockNow() + i * 0.013, float(i));
    bed.StopRecording();
    auto values = ValuesInFiles(f.dir.path(), "HR");
    ASSERT_EQ(values.size(), 160u);
    for (int i = 0; i < 160; ++i)
        EXPECT_EQ(values.count(float(i)), 1u) << i;
}

// A crash right after a file opened leaves a readable file holding the
// records the bed kept while it had none.
TEST(RecordingFile, AFileIsReadableFromItsFirstMoment)
{
    Folder f("%r");
    auto v = HrAfterACrash(
        [&] {
            FakeClock clock;
            WriteFile(f.dir.file("blocker"), "x");
            SetConfig("SAVEDIR", f.dir.file("blocker") + "/sub");
            DISPLAY* bed = new DISPLAY("EARLY", {});
            auto* d = AddFake(*bed);
            TRACK* hr = d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
            bed->StartRecording();
            for (int i = 0; i < 5; ++i)
                d->AddNum(hr, ClockNow() + i, float(i));
            SetConfig("SAVEDIR", f.dir.path().string());
            clock.Advance(1);
            bed->RecordingPass();
        },
        f.dir.file("EARLY.medra"));
    ASSERT_EQ(v.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(v[i].samples[0], float(i));
}

TEST(RecordingFile, ADanglingLinkAtTheNameCountsAsTaken)
{
    FakeClock clock;
    Folder f("%r");
    fs::create_symlink(f.dir.file("gone/target"), f.dir.file("OR1.medra"));
    DISPLAY bed("OR1", {});
    bed.StartRecording();
    EXPECT_TRUE(bed.IsRecordingFileOpen());
    EXPECT_EQ(bed.GetFilePath(), f.dir.file("OR1_1.medra"));
    EXPECT_FALSE(fs::exists(f.dir.file("gone")));
    bed.StopRecording();
}

// An unwritable recording folder at start-up is replaced for this run: the
// bed says so, and the configuration keeps its folder.
TEST(RecordingFile, AFallbackFolderServesThisRunAndLeavesTheConfiguration)
{
    FakeClock clock;
    Folder f("%r");
    const std::string configured = f.dir.file("share/offline");
    const std::string fallback = f.dir.file("Desktop");
    SetConfig("SAVEDIR", configured);
    DISPLAY::SetRecordingFolderFallback(configured, fallback);
    DISPLAY bed("OR1", {});
    bed.StartRecording();
    EXPECT_EQ(bed.GetFilePath(), fallback + "/OR1.medra");
    EXPECT_NE(bed.GetStatus().text.find("Recording to " + fallback), std::string::npos);
    EXPECT_NE(bed.GetStatus().text.find(configured + " cannot be written"), std::string::npos);
    EXPECT_EQ(GetConfig("SAVEDIR"), configured);
    bed.StopRecording();
    // A folder chosen by the user ends the replacement.
    SetConfig("SAVEDIR", f.dir.path().string());
    EXPECT_EQ(DISPLAY::RecordingFolder(), f.dir.path().string());
    DISPLAY::SetRecordingFolderFallback(std::string(), std::string());
}

// Without a recording folder the file goes to the desktop folder as
// user-dirs.dirs names it (here a French session's ~/Bureau).
TEST(RecordingFile, WithoutAFolderTheDesktopOfUserDirsTakesTheRecording)
{
    FakeClock clock;
    TempDir dir;
    ScopedEnv home{"HOME", dir.path().string()};
    ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
    ScopedEnv desktop{"XDG_DESKTOP_DIR", std::nullopt};
    fs::create_directory(dir.file("config"));
    WriteFile(dir.file("config/user-dirs.dirs"), "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    ReplaceConfigMap({});
    SetConfig("FILENAME_TEMPLATE", "%r");
    EXPECT_EQ(DISPLAY::RecordingFolder(), dir.file("Bureau"));
    {
        DISPLAY bed("OR1", {});
        bed.StartRecording();
        EXPECT_EQ(bed.GetFilePath(), dir.file("Bureau/OR1.medra"));
        EXPECT_TRUE(fs::exists(dir.file("Bureau/OR1.medra")));
        bed.StopRecording();
    }
    ReplaceConfigMap({});
}

// Save As and Save Selection of a live bed write a copy; the recording goes on.
TEST(RecordingFile, SavingACopyOfALiveBedKeepsItRecording)
{
    FakeClock clock;
    Folder f("%r");
    DISPLAY bed("OR1", {});
    auto* d = AddFake(bed);
    TRACK* hr = d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
    bed.StartRecording();
    const double t0 = ClockNow();
    for (int i = 0; i < 10; ++i)
        d->AddNum(hr, t0 + i, float(i));
    ASSERT_TRUE(bed.Save(f.dir.file("copy.medra"), bed.GetTrackOrder(), 0, 0));
    bed.WaitFileThreads();
    ASSERT_TRUE(bed.SaveRange(f.dir.file("part.medra"), t0 + 2, t0 + 4));
    bed.WaitFileThreads();
    EXPECT_FALSE(bed.SaveFailed());
    EXPECT_TRUE(bed.IsRecording());
    EXPECT_TRUE(bed.IsRecordingFileOpen());
    for (int i = 10; i < 20; ++i)
        d->AddNum(hr, t0 + i, float(i));
    bed.StopRecording();
    auto count = [](const std::string& path) {
        DISPLAY back("", {});
        back.ReadRecordingFile(path, false);
        return TrackValues(back, "HR").size();
    };
    EXPECT_EQ(count(f.dir.file("OR1.medra")), 20u);
    EXPECT_EQ(count(f.dir.file("copy.medra")), 10u);
    EXPECT_EQ(count(f.dir.file("part.medra")), 3u);
}

// No bed replaces a file being recorded: not a viewer bed of the same
// process, and not one of another process (which sees the recording lock).
TEST(RecordingFile, NoBedReplacesAFileBeingRecorded)
{
    FakeClock clock;
    Folder f("%r");
    {
        DISPLAY recorder("OR1", {});
        auto* d = AddFake(recorder);
        TRACK* hr = d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
        recorder.StartRecording();
        for (int i = 0; i < 5; ++i)
            d->AddNum(hr, ClockNow() + i, float(i));
        recorder.FlushRecording();
        const std::string path = recorder.GetFilePath();
        DISPLAY viewer("", {});
        ASSERT_TRUE(viewer.ReadRecordingFile(path, false));
        EXPECT_FALSE(viewer.Save(path, viewer.GetTrackOrder(), 0, 0));
        EXPECT_TRUE(viewer.SaveFailed());
        for (int i = 5; i < 10; ++i)
            d->AddNum(hr, ClockNow() + i, float(i));
        recorder.StopRecording();
        DISPLAY back("", {});
        ASSERT_TRUE(back.ReadRecordingFile(path, false));
        EXPECT_EQ(TrackValues(back, "HR").size(), 10u);
    }

    // A second process records; this one only sees its lock.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        DISPLAY recorder("OTHER", {});
        auto* d = AddFake(recorder);
        TRACK* hr = d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
        recorder.StartRecording();
        d->AddNum(hr, ClockNow(), 1);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1)
            _exit(1);
        recorder.StopRecording();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    const std::string other = f.dir.file("OTHER.medra");
    DISPLAY viewer("", {});
    ASSERT_TRUE(viewer.ReadRecordingFile(f.dir.file("OR1.medra"), false));
    EXPECT_TRUE(DISPLAY::IsRecordingTarget(other));
    EXPECT_FALSE(viewer.Save(other, viewer.GetTrackOrder(), 0, 0));
    ASSERT_EQ(write(done[1], &c, 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Once that recording has ended, the file may be replaced.
    EXPECT_FALSE(DISPLAY::IsRecordingTarget(other));
    EXPECT_TRUE(viewer.Save(other, viewer.GetTrackOrder(), 0, 0));
    viewer.WaitFileThreads();
    EXPECT_FALSE(viewer.SaveFailed());
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
}

namespace {
// A device whose driver hands over a last record while it closes.
class LastWordDevice : public FakeDevice {
public:
    void Close() override
    {
        PutNum("HR", ClockNow(), 99);
        FakeDevice::Close();
    }
};
}  // namespace

TEST(RecordingFile, RecordsUntilTheDevicesStopReachTheFileAtShutDown)
{
    FakeClock clock;
    Folder f("%r");
    {
        DISPLAY bed("OR1", {});
        auto* d = new LastWordDevice;
        d->bed = &bed;
        bed.AddDevice(d);
        d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
        bed.WatchdogPass();
        ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
        bed.StartRecording();
        d->PutNum("HR", ClockNow(), 1);
    }
    EXPECT_EQ(ValuesInFiles(f.dir.path(), "HR"), (std::multiset<float>{1, 99}));
}

namespace {
// A device whose close waits for its peer: it says its last word once every
// device of its bed has begun to close (or the wait's fail-safe ran out,
// after which no device waits any more).
class PeerWaitingDevice : public FakeDevice {
public:
    struct Shared {
        std::atomic<int> closing{0};
        std::atomic<bool> gaveUp{false};
        int devices = 0;
    };
    PeerWaitingDevice(Shared& shared, std::string track) : shared_(shared), track_(std::move(track)) {}
    std::atomic<bool> sawEveryClose{false};
    void Close() override
    {
        shared_.closing.fetch_add(1);
        if (!shared_.gaveUp.load() && !PollUntil([&] { return shared_.closing.load() >= shared_.devices; }, 10000))
            shared_.gaveUp.store(true);
        sawEveryClose.store(shared_.closing.load() >= shared_.devices);
        PutNum(track_, ClockNow(), 99);
        FakeDevice::Close();
    }

private:
    Shared& shared_;
    std::string track_;
};
}  // namespace

// The end's first stage closes a bed's devices side by side, so that many
// devices cost the slowest close, not the sum: every close is under way
// while each one waits for its peer. Each last word reaches the file, which
// stays open until the second stage closes it whole, before the bed is
// freed.
TEST(RecordingFile, TheEndClosesEveryDeviceAtOnceThenTheFileWhole)
{
    FakeClock clock;
    Folder f("%r");
    PeerWaitingDevice::Shared shared;
    shared.devices = 16;
    DISPLAY bed("OR1", {});
    std::vector<PeerWaitingDevice*> devices;
    for (int i = 0; i < shared.devices; ++i) {
        const std::string track = "HR" + std::to_string(i);
        auto* d = new PeerWaitingDevice(shared, track);
        d->name = "Mon" + std::to_string(i);
        d->bed = &bed;
        bed.AddDevice(d);
        d->AddTrack(REC_NUM, track, "", 0, 1, 0, 2);
        devices.push_back(d);
    }
    bed.WatchdogPass();
    bed.StartRecording();
    const std::string path = bed.GetFilePath();
    ASSERT_FALSE(path.empty());
    for (int i = 0; i < shared.devices; ++i)
        devices[i]->PutNum("HR" + std::to_string(i), ClockNow(), float(i));

    bed.CloseDevicesForEnd();
    for (PeerWaitingDevice* d : devices) {
        EXPECT_EQ(d->GetState(), DEVICE::STATE_CLOSED) << d->name;
        EXPECT_TRUE(d->sawEveryClose.load()) << d->name << " closed alone: the closes ran one after another";
    }
    EXPECT_TRUE(bed.IsRecordingFileOpen()) << "the file closes after the devices";
    bed.CloseRecordingForEnd();
    EXPECT_EQ(RunProcess({"gzip", "-t", path}).exitCode, 0) << "the file is whole before the bed is freed";
    for (int i = 0; i < shared.devices; ++i)
        EXPECT_EQ(ValuesInFiles(f.dir.path(), "HR" + std::to_string(i)), (std::multiset<float>{float(i), 99})) << i;
}

// New cases keep the bed's one event track, so an event on its way during a
// file switch is written under the file's one event description.
TEST(RecordingFile, OneEventTrackAcrossCasesAndFileSwitches)
{
    FakeClock clock;
    Folder f("%r_%h%i%s");
    DISPLAY bed("OR1", {});
    AddFake(bed)->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
    bed.StartRecording();
    TRACK* before = bed.GetEventTrack();
    clock.Advance(1);
    bed.StartRecording();
    // An event whose sender took the event track just before the switch.
    bed.AddRec(nullptr, before, new STR(ClockNow(), "late"), true);
    bed.AddEvent("after");
    const std::string path = bed.GetFilePath();
    bed.StopRecording();
    bed.NewCase();
    int eventTracks = 0;
    for (TRACK* t : bed.GetTracks())
        eventTracks += t->name == DISPLAY::kEventTrackName;
    EXPECT_EQ(eventTracks, 1);
    const std::string bytes = Gunzip(path);
    const std::string description = std::string("\x05\0\0\0EVENT", 9);
    size_t found = 0;
    for (size_t at = bytes.find(description); at != std::string::npos; at = bytes.find(description, at + 1))
        ++found;
    EXPECT_EQ(found, 1u);
    DISPLAY back("", {});
    ASSERT_TRUE(back.ReadRecordingFile(path, false));
    auto events = TrackValues(back, DISPLAY::kEventTrackName);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text, "late");
    EXPECT_EQ(events[1].text, "after");
}

namespace {
// A bed built from its sections in recorder mode, as at start-up: it records
// from the start and has one fake monitor with an HR track.
struct RecorderBed {
    Folder folder;
    std::unique_ptr<DISPLAY> bed;
    explicit RecorderBed(const std::string& tmpl, int watchdogMs = DISPLAY::kWatchdogPassMs) : folder(tmpl)
    {
        SetConfig("RECORD_WHEN_START", "1");
        SetDeviceCatalogueHooks(nullptr, [](DISPLAY* b, const std::string& name, const DeviceSettings& s) -> DEVICE* {
            auto* d = new FakeDevice(s.at("type"));
            d->bed = b;
            d->name = name;
            d->AddTrack(REC_NUM, "HR", "", 0, 1, 0, 2);
            return d;
        });
        DisplayProbe::SetWatchdogPassMs(watchdogMs);
        GetAppState().recorderMode = true;
        SectionMap sections;
        sections["DEV/Monitor"]["type"] = "Mon";
        bed = std::make_unique<DISPLAY>("OR1", sections);
    }
    ~RecorderBed()
    {
        bed.reset();
        GetAppState().recorderMode = false;
        DisplayProbe::SetWatchdogPassMs(DISPLAY::kWatchdogPassMs);
        SetDeviceCatalogueHooks(nullptr, nullptr);
    }
};
}  // namespace

// A bed of a (re)started recorder opens its devices at once and its file is
// readable at once: the watchdog's first visit does not wait for its period.
TEST(Watchdog, ARecorderBedOpensItsDevicesAndFileAtOnce)
{
    RecorderBed r("%r", 600000);
    DISPLAY& bed = *r.bed;
    ASSERT_EQ(bed.GetDevices().size(), 1u);
    DEVICE* d = bed.GetDevices()[0];
    EXPECT_TRUE(bed.IsRecordingFileOpen());
    EXPECT_GT(fs::file_size(bed.GetFilePath()), 0u);
    EXPECT_TRUE(PollUntil([&] { return d->GetState() == DEVICE::STATE_OPEN; }));
}

namespace {
// A device whose open waits until the test lets it go or the open is given
// up (the device is closed, or its bed stops), as a connect to a peer that
// never answers does.
class HeldOpen : public DEVICE {
public:
    std::atomic<bool> letGo{false};
    std::atomic<int> opens{0};
    std::atomic<int> opensEnded{0};
    bool Open() override
    {
        DEVICE::Open();
        ++opens;
        while (!letGo.load() && !OpenCancelled())
            WaitStop(10);
        ++opensEnded;
        return letGo.load() && !OpenCancelled();
    }
};
// A device that hands its bed a value of its (one) track as it opens.
class TalksAtOnce : public DEVICE {
public:
    bool Open() override
    {
        DEVICE::Open();
        AddNum(tracks.begin()->second, ClockNow(), 60);
        return true;
    }
};
}  // namespace

// No device's open waits for another's: behind 1 and 8 devices whose opens
// hang (they sort before it), a device records as the recorder starts, one
// added later as it is added, and both again as soon as a hand-over is
// taken back, while every hanging open is still under way; the bed's end
// gives them up.
TEST(Watchdog, NoDeviceWaitsForAnotherDevicesOpen)
{
    Folder folder("%r");
    struct Restore {
        ~Restore()
        {
            SetDeviceCatalogueHooks(nullptr, nullptr);
            DisplayProbe::SetWatchdogPassMs(DISPLAY::kWatchdogPassMs);
            GetAppState().recorderMode = false;
        }
    } restore;
    GetAppState().recorderMode = true;
    // Far longer than the test: every open below comes from a first visit
    // or the hand-over's resume, none from a later pass.
    DisplayProbe::SetWatchdogPassMs(600000);
    SetDeviceCatalogueHooks(nullptr, [](DISPLAY* b, const std::string& name, const DeviceSettings& s) -> DEVICE* {
        DEVICE* d = s.at("type") == "Held" ? static_cast<DEVICE*>(new HeldOpen) : new TalksAtOnce;
        d->model = s.at("type");
        d->bed = b;
        d->name = name;
        d->AddTrack(REC_NUM, d->model == "Held" ? "HELD_" + name : "HR", "", 0, 1, 0, 2);
        return d;
    });
    for (const int held : {1, 8}) {
        SCOPED_TRACE(std::to_string(held) + " hanging opens");
        SectionMap sections;
        for (int i = 0; i < held; ++i)
            sections["DEV/A" + std::to_string(i)]["type"] = "Held";
        sections["DEV/Z"]["type"] = "Talks";
        auto bed = std::make_unique<DISPLAY>("OR1", sections);
        std::vector<HeldOpen*> hanging;
        for (DEVICE* d : bed->GetDevices())
            if (auto* h = dynamic_cast<HeldOpen*>(d))
                hanging.push_back(h);
        ASSERT_EQ(hanging.size(), size_t(held));
        ASSERT_EQ(bed->GetDevices().back()->name, "Z") << "the recording device comes last";
        auto recorded = [&] { return TrackValues(*bed, "HR").size(); };
        auto stillOpening = [&](int opens) {
            for (HeldOpen* h : hanging)
                if (h->opens.load() != opens || h->opensEnded.load() != opens - 1 ||
                    h->GetState() != DEVICE::STATE_OPENING)
                    return false;
            return true;
        };
        ASSERT_TRUE(PollUntil([&] { return recorded() == 1; })) << "the device waited for a hanging open";
        EXPECT_TRUE(PollUntil([&] { return stillOpening(1); }));
        // A device added meanwhile (the user's Add Device) opens at once too.
        auto* added = new TalksAtOnce;
        added->model = "Talks";
        added->name = "Y";
        added->bed = bed.get();
        added->AddTrack(REC_NUM, "HR_ADDED", "", 0, 1, 0, 2);
        bed->AddDevice(added);
        EXPECT_TRUE(PollUntil([&] { return TrackValues(*bed, "HR_ADDED").size() == 1; }))
            << "the added device waited for the watchdog's next pass";
        EXPECT_TRUE(stillOpening(1));
        // A hand-over taken back: every device opens again at once, each on
        // its own.
        bed->PauseForHandOver();
        for (HeldOpen* h : hanging)
            EXPECT_EQ(h->GetState(), DEVICE::STATE_CLOSED);
        std::thread resume([&] { bed->ResumeAfterHandOver(); });
        EXPECT_TRUE(PollUntil([&] { return recorded() == 2; })) << "the device waited for a hanging open";
        EXPECT_TRUE(PollUntil([&] { return stillOpening(2); }));
        // Let go, the hanging opens end open.
        for (HeldOpen* h : hanging)
            h->letGo.store(true);
        resume.join();
        for (HeldOpen* h : hanging)
            EXPECT_TRUE(PollUntil([&] { return h->GetState() == DEVICE::STATE_OPEN; }));
        // Held again at a reopen, and the bed ends meanwhile: its end gives
        // them up.
        bed->PauseForHandOver();
        for (HeldOpen* h : hanging)
            h->letGo.store(false);
        bed->ResumeAfterHandOver();
        EXPECT_TRUE(PollUntil([&] { return stillOpening(3) && recorded() == 3; }));
        bed.reset();
    }
}

// The recorder's own threads (watchdog and recording control) run while a
// device thread delivers and the user starts new recordings: every record
// the bed holds at the end is in the last file. Run under ThreadSanitizer
// by tools/test.sh.
TEST(Watchdog, RecorderThreadsDevicesAndTheUserTogether)
{
    RecorderBed r("%r_%h%i%s");
    DISPLAY& bed = *r.bed;
    DEVICE* d = bed.GetDevices().at(0);
    std::atomic<bool> stop{false};
    std::thread device([&] {
        for (int i = 0; !stop; ++i) {
            d->PutNumNow("HR", float(i));
            if (i % 64 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // About one and a half seconds: recording passes run meanwhile.
    for (int k = 0; k < 6; ++k) {
        bed.StartRecording();
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    stop = true;
    device.join();
    const std::string path = bed.GetFilePath();
    bed.StopRecording();
    DISPLAY back("", {});
    ASSERT_TRUE(back.ReadRecordingFile(path, false));
    EXPECT_EQ(TrackValues(back, "HR").size(), TrackValues(bed, "HR").size());
}

// A device whose clock runs far ahead: a record more than a day ahead of the
// recorder's clock is refused and said in the log (one line a minute, with
// the count); a record less far ahead is kept, and the overview of its track
// grows by what the records hold, not by empty bins for the whole gap.
TEST(RecordIntake, DeviceTimesFarAheadAreRefusedOrCostTheirSamples)
{
    Folder f("%r");
    FakeClock clock;
    LogCapture log;
    DISPLAY bed("AHEAD", {});
    auto* d = AddFake(bed);
    constexpr float kRate = 250;
    std::vector<TRACK*> waves;
    for (int i = 0; i < 20; ++i)
        waves.push_back(d->AddTrack(REC_WAV, "W" + std::to_string(i), "mV", -1, 1, 0, 0, kRate));
    bed.StartRecording();
    const std::vector<float> block(size_t(kRate / 4), 0.5f);
    for (int b = 0; b < 8; ++b)
        for (TRACK* w : waves)
            d->AddWav(w, clock.Wall() + b * 0.25, block);
    auto records = [](TRACK* t) {
        auto own = t->LockShared();
        return t->recs.size();
    };
    struct Case {
        const char* what;
        double ahead;
        bool kept;
    } cases[] = {{"13.9 days", 13.9 * 86400, false}, {"2 days", 2 * 86400, false}, {"20 hours", 20 * 3600, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double end = bed.GetEndTime();
        for (TRACK* w : waves) {
            const size_t before = records(w);
            d->AddWav(w, clock.Wall() + c.ahead, block);
            EXPECT_EQ(records(w), before + (c.kept ? 1 : 0));
            auto own = w->LockShared();
            EXPECT_LT(w->OverviewBytes(), size_t(1) << 20);
        }
        if (!c.kept)
            EXPECT_EQ(bed.GetEndTime(), end);
    }
    // The refusals are counted, not logged one by one: the next recording
    // pass logs all 40 in one line.
    EXPECT_EQ(log.Count("refused for a time more than 24 hours ahead"), 0u);
    bed.RecordingPass();
    EXPECT_EQ(log.Count("refused for a time more than 24 hours ahead"), 1u);
    EXPECT_TRUE(log.Contains(": 40 records refused"));
    // 20 more within the minute wait for it; recording stops before it ends
    // and logs them, all 20.
    for (TRACK* w : waves)
        d->AddWav(w, clock.Wall() + 3 * 86400, block);
    bed.RecordingPass();
    EXPECT_EQ(log.Count("refused for a time more than 24 hours ahead"), 1u);
    bed.StopRecording();
    EXPECT_EQ(log.Count("refused for a time more than 24 hours ahead"), 2u);
    EXPECT_TRUE(log.Contains(": 20 records refused"));
}

// A device's wave blocks that continue each other are kept as one record; the
// file gets each block as it came. Late, overlapping and gapped blocks, a rate
// change and the cap start new records; every sample stays at its time, in
// the bed and in the file.
TEST(RecordIntake, ConsecutiveWaveBlocksAreJoinedAndKeepEverySampleAtItsTime)
{
    Folder f("%r_%h%i%s");
    FakeClock clock;
    struct Block {
        double time;
        float rate;
        int count;
    };
    std::vector<Block> blocks;
    const double t0 = ClockNow() - 600;
    double t = t0;
    auto stream = [&](int n, float rate, int count, double jitter) {
        for (int i = 0; i < n; ++i) {
            // Within a tenth of a sample of where the stream should be.
            blocks.push_back({t + jitter * ((i % 3) - 1) / rate, rate, count});
            t += count / double(rate);
        }
    };
    stream(100, 100, 10, 0.1);
    blocks.push_back({t0 + 2.0, 100, 10});  // late
    stream(20, 100, 10, 0);                 // goes on after it
    blocks.push_back({t - 0.05, 100, 10});  // overlaps the last five samples
    t += 1.0;                               // a gap of a second
    stream(500, 100, 10, 0);                // more than one record holds
    stream(30, 50, 10, 0);                  // a new rate
    stream(3, 100, 700, 0);                 // back to 100 Hz, long blocks

    std::map<float, double> fed;  // value -> time
    size_t records;
    SetJoinDeviceBlocks(true);  // as the recorder does
    struct Off {
        ~Off() { SetJoinDeviceBlocks(false); }
    } off;
    {
        DISPLAY bed("JOIN", {});
        auto* d = AddFake(bed);
        TRACK* w = d->AddTrack(REC_WAV, "W", "", 0, 8000, 0, 0, 100);
        // The same blocks without a device, each kept as it came: the
        // overview the intake codes block by block is the same.
        DISPLAY plainBed("PLAIN", {});
        auto* p = new TRACK(&plainBed, nullptr, REC_WAV, "P", "", 0, 8000, 0, 0);
        plainBed.AddTrack(p);
        bed.StartRecording();
        plainBed.StartRecording();
        float value = 0;
        for (const Block& b : blocks) {
            {
                std::unique_lock l(w->lock);
                w->srate = b.rate;
            }
            std::vector<float> s(size_t(b.count));
            for (int i = 0; i < b.count; ++i) {
                fed.emplace(value, b.time + i / double(b.rate));
                s[size_t(i)] = value++;
            }
            d->AddWav(w, b.time, s);
            plainBed.AddRec(nullptr, p, new WAV(b.time, s, b.rate), true);
        }
        records = w->recs.size();
        EXPECT_EQ(p->recs.size(), blocks.size());
        EXPECT_FALSE(w->Overview().empty());
        EXPECT_EQ(w->Overview(), p->Overview());
        EXPECT_EQ(w->OverviewCoarse(), p->OverviewCoarse());
        const auto held = WaveSamples(w);
        ASSERT_EQ(held.size(), fed.size());
        for (const auto& [v, time] : fed)
            EXPECT_NEAR(held.at(v), time, 0.25 / 50) << v;
        bed.StopRecording();
        plainBed.StopRecording();
    }
    // One record for each break and each cap's worth (8), against 655 blocks.
    EXPECT_LE(records, 10u);
    const auto inFile = WaveSamplesInFiles(f.dir.path(), "W");
    ASSERT_EQ(inFile.size(), fed.size());
    for (const auto& [v, time] : fed)
        EXPECT_NEAR(inFile.at(v), time, 1e-6) << v;
}

// Whatever a source hands the bed, the recording file holds records the
// reader takes: a text at the bound and one of 3 MB (cut before a character
// that would cross it, with a log line), a wave of one block at the bound
// and one over it in each sample size, and a 300,000-sample block (a filter
// at 30 kHz over 10 s), and a track of a 2-MB name. The file and a saved
// copy read back whole, sample for sample.
TEST(RecordingFile, EveryRecordStaysWithinWhatTheReaderTakes)
{
    Folder f("%r");
    FakeClock clock;
    LogCapture log;
    DISPLAY bed("LIMITS", {});
    auto* d = AddFake(bed);
    TRACK* text = d->AddTrack(REC_STR, "TEXT", "", 0, 0, 0, 0);
    bed.StartRecording();
    const double t0 = clock.Wall();
    // Three-byte characters after one ASCII byte: the bound falls inside the
    // last one, which is left out.
    const std::string atBound(kMaxTextBytes, 'a');
    std::string big = "x";
    while (big.size() < 3000000)
        big += "\xE2\x82\xAC";  // the euro sign
    d->AddStr(text, t0, atBound);
    d->AddStr(text, t0 + 1, big);
    // A name of 2 MB is written cut to its first 64 KiB.
    const std::string longName(2000000, 'n');
    d->AddNum(d->AddTrack(REC_NUM, longName, "", 0, 1, 0, 0), t0, 7);
    struct Wave {
        const char* name;
        uint8_t fmt;
        size_t count;
    } waves[] = {{"F_AT", FMT_FLOAT, MaxWaveBlockSamples(4)},       {"F_OVER", FMT_FLOAT, MaxWaveBlockSamples(4) + 1},
                 {"D_AT", FMT_DOUBLE, MaxWaveBlockSamples(8)},      {"D_OVER", FMT_DOUBLE, MaxWaveBlockSamples(8) + 1},
                 {"S_OVER", FMT_SHORT, MaxWaveBlockSamples(2) + 7}, {"FILTER", FMT_FLOAT, 300000}};
    for (const Wave& w : waves) {
        TRACK* t = d->AddTrack(REC_WAV, w.name, "mV", -1, 1, 0, 0, 30000, w.fmt);
        std::vector<float> samples(w.count);
        for (size_t i = 0; i < w.count; ++i)
            samples[i] = float(int(i % 30000) - 15000);
        d->AddWav(t, t0, samples);
    }
    bed.StopRecording();
    EXPECT_TRUE(log.Contains("A text of " + std::to_string(big.size()) + " bytes in TEXT is written cut to its first " +
                             std::to_string(kMaxTextBytes - 1) + " bytes"));

    const auto files = MedraFiles(f.dir.path());
    ASSERT_EQ(files.size(), 1u);
    // A save of the bed that recorded them writes the same records.
    const std::string saved = f.dir.file("saved.medra");
    ASSERT_TRUE(bed.SaveRange(saved, 0, 0));
    bed.WaitFileThreads();
    EXPECT_FALSE(bed.SaveFailed());
    for (const std::string& path : {files[0], saved}) {
        SCOPED_TRACE(path);
        DISPLAY back("", {});
        ASSERT_TRUE(back.ReadRecordingFile(path, false));
        EXPECT_FALSE(back.ReadIncomplete());
        const auto texts = TrackValues(back, "TEXT");
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_TRUE(texts[0].text == atBound);
        EXPECT_EQ(texts[1].text.size(), kMaxTextBytes - 1);
        EXPECT_TRUE(texts[1].text == big.substr(0, kMaxTextBytes - 1));
        const auto named = TrackValues(back, longName.substr(0, kMaxDescriptionTextBytes));
        ASSERT_EQ(named.size(), 1u);
        EXPECT_EQ(named[0].samples.at(0), 7.0f);
        for (const Wave& w : waves) {
            SCOPED_TRACE(w.name);
            size_t n = 0;
            for (const RecValue& r : TrackValues(back, w.name)) {
                ASSERT_NEAR(r.time, t0 + double(n) / 30000, 1e-6);
                for (float v : r.samples)
                    ASSERT_EQ(v, float(int(n++ % 30000) - 15000));
            }
            EXPECT_EQ(n, w.count);
        }
    }
}

// A recording with one damaged byte: the writer leaves a restart point at
// every recording pass (a second), and the reader goes on at the first one
// after the damage, saying what it skipped. At least 90 % of a 40-s
// recording reads back wherever the byte is; the rest reads back exactly.
TEST(RecordingFile, OneDamagedByteCostsAtMostOnePass)
{
    Folder f("%r");
    FakeClock clock;
    DISPLAY bed("DAMAGE", {});
    auto* d = AddFake(bed);
    TRACK* wave = d->AddTrack(REC_WAV, "ECG", "mV", -1, 1, 0, 0, 500);
    TRACK* hr = d->AddTrack(REC_NUM, "HR", "/min", 0, 200, 0, 0);
    bed.StartRecording();
    const double t0 = clock.Wall();
    constexpr int kSeconds = 40;
    for (int s = 0; s < kSeconds; ++s) {
        for (int b = 0; b < 10; ++b) {
            std::vector<float> block(50);
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = float(std::sin(double(s * 500 + b * 50 + int(i)) * 0.01) * 1000.0 + s);
            d->AddWav(wave, t0 + s + b * 0.1, block);
        }
        d->AddNum(hr, t0 + s, float(60 + s));
        bed.RecordingPass();
        clock.Advance(1);
    }
    bed.StopRecording();
    const auto files = MedraFiles(f.dir.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string whole = ReadFile(files[0]);
    auto count = [](const std::string& path) {
        DISPLAY back("", {});
        EXPECT_TRUE(back.ReadRecordingFile(path, false));
        std::map<double, std::vector<float>> out;
        for (const char* name : {"ECG", "HR"})
            for (const RecValue& r : TrackValues(back, name))
                out[r.time + (name[0] == 'H' ? 0.05 : 0)] = r.samples;
        return out;
    };
    const auto all = count(files[0]);
    ASSERT_EQ(all.size(), size_t(kSeconds * 11));
    for (double at : {0.25, 0.5, 0.75}) {
        SCOPED_TRACE(at);
        std::string bytes = whole;
        bytes[size_t(double(bytes.size()) * at)] ^= 0xFF;
        WriteFile(f.dir.file("damaged.medra"), bytes);
        LogCapture log;
        const auto got = count(f.dir.file("damaged.medra"));
        EXPECT_GE(got.size(), all.size() * 9 / 10);
        if (got.size() < all.size()) {
            EXPECT_TRUE(log.Contains(" bytes of it were skipped at 1 place and the records in them are lost"));
        }
        // What is read is what was recorded, but for the record the damaged
        // byte changed where the data around it still decompresses.
        size_t differ = 0;
        for (const auto& [time, values] : got) {
            auto it = all.find(time);
            differ += it == all.end() || it->second != values;
        }
        EXPECT_LE(differ, 1u);
    }
}

// An event marker of the current recording bed tells the window once the
// event is in the track: the events pane reads the track when told, and a
// pane told before (and reading in between) never showed the last event of
// a burst.
TEST(RecordingFile, AnEventMarkerIsToldOnceTheEventIsInItsTrack)
{
    FakeClock clock;
    Folder f("%r");
    DISPLAY bed("OR1", {});
    bed.StartRecording();
    struct Hooks : UiHooks {
        std::vector<size_t> seen;  // the events in the track when told
        void OnEventMarker(DISPLAY* b) override
        {
            const TRACK* events = b->GetEventTrack();
            auto hold = events->LockShared();
            seen.push_back(events->recs.size());
        }
    };
    auto hooks = std::make_shared<Hooks>();
    SetUiHooks(hooks);
    GetAppState().currentBed = [&bed] { return &bed; };
    EXPECT_TRUE(bed.AddEvent("first"));
    EXPECT_TRUE(bed.AddEvent("second"));
    GetAppState().currentBed = nullptr;
    SetUiHooks(nullptr);
    bed.StopRecording();
    EXPECT_EQ(hooks->seen, (std::vector<size_t>{1, 2}));
}
