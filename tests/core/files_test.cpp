// Opening, merging and saving files, and the undo commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "core/Cmd.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/FileFormats.h"
#include "core/GZ.h"
#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "support/DisplayProbe.h"
#include "support/bed_support.h"
#include "support/medra_writer.h"
#include "support/support.h"

using namespace medra::test;
namespace fs = std::filesystem;

namespace {
constexpr double kT0 = 1700000000.0;
constexpr double kHour = 3600.0;

// Collects what the core tells the user interface.
struct RecordingHooks : UiHooks {
    std::mutex m;
    std::vector<std::string> messages, removedRecent;
    int loaded = 0, eventsMoved = 0;
    void MessageBox(DISPLAY*, const std::string& text) override
    {
        std::lock_guard l(m);
        messages.push_back(text);
    }
    void OnFileLoaded(DISPLAY*) override
    {
        std::lock_guard l(m);
        ++loaded;
    }
    void RemoveRecentFile(const std::string& path) override
    {
        std::lock_guard l(m);
        removedRecent.push_back(path);
    }
    void OnEventsMoved(DISPLAY*) override { ++eventsMoved; }
};

struct FilesTest : ::testing::Test {
    TempDir dir;
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
    void SetUp() override { SetUiHooks(hooks); }
    void TearDown() override { SetUiHooks(nullptr); }

    // One monitor with a 10 Hz wave (two records of 10 samples), a numeric
    // track and one event, starting at `start`.
    std::string Recording(const std::string& name, double start, float base = 0, const std::string& dev = "MON")
    {
        std::vector<float> a, b;
        for (int i = 0; i < 10; ++i) {
            a.push_back(base + float(i));
            b.push_back(base + float(10 + i));
        }
        MedraSpec s;
        s.Device(1, "M1", dev)
            .Track(1, REC_WAV, "ECG", "mV", 10, 1)
            .Track(2, REC_NUM, "HR", "/min", 0, 1, 0, 200)
            .Track(3, REC_STR, "EVENT", "", 0, 0)
            .Order({1, 2})
            .Wave(1, start, a)
            .Num(2, start + 0.5, 60 + base)
            .Text(3, start + 0.7, "E" + std::to_string(int(base)))
            .Wave(1, start + 1, b);
        std::string path = dir.file(name);
        EXPECT_TRUE(s.Write(path));
        return path;
    }

    static std::unique_ptr<DISPLAY> Open(const std::vector<std::string>& paths)
    {
        auto bed = std::make_unique<DISPLAY>(paths);
        bed->WaitFileThreads();
        return bed;
    }
};

std::vector<float> AllSamples(DISPLAY& bed, const std::string& track)
{
    std::vector<float> out;
    for (auto& v : TrackValues(bed, track))
        out.insert(out.end(), v.samples.begin(), v.samples.end());
    return out;
}

std::vector<double> Times(DISPLAY& bed, const std::string& track)
{
    std::vector<double> out;
    for (auto& v : TrackValues(bed, track))
        out.push_back(v.time);
    return out;
}

std::vector<std::string> OrderNames(DISPLAY& bed)
{
    std::vector<std::string> out;
    for (TRACK* t : bed.GetTrackOrder())
        out.push_back(t->name);
    return out;
}

TRACK* Find(DISPLAY& bed, const std::string& name)
{
    for (TRACK* t : bed.GetTracks())
        if (t->name == name)
            return t;
    return nullptr;
}
}  // namespace

TEST_F(FilesTest, MergesThreeFilesInTimeOrder)
{
    // Given out of order; 10 hours apart.
    auto c = Recording("c.medra", kT0 + 20 * kHour, 200);
    auto a = Recording("a.medra", kT0, 0);
    auto b = Recording("b.medra", kT0 + 10 * kHour, 100);
    auto bed = Open({c, a, b});
    ASSERT_TRUE(bed->ShowsFile());
    EXPECT_FALSE(bed->IsLoading());
    EXPECT_FALSE(bed->IsModified());
    EXPECT_EQ(hooks->loaded, 1);
    EXPECT_EQ(bed->GetFilePath(), a);  // the earliest file
    EXPECT_TRUE(DisplayProbe::FilesToMerge(*bed).empty());

    EXPECT_EQ(OrderNames(*bed), (std::vector<std::string>{"ECG", "HR"}));
    EXPECT_EQ(bed->GetTracks().size(), 3u);  // ECG, HR, EVENT once each
    EXPECT_EQ(bed->GetAllDevices().size(), 1u);

    auto ecg = TrackValues(*bed, "ECG");
    ASSERT_EQ(ecg.size(), 6u);
    for (int f = 0; f < 3; ++f) {
        EXPECT_DOUBLE_EQ(ecg[2 * f].time, kT0 + 10 * kHour * f);
        EXPECT_EQ(ecg[2 * f].samples.front(), 100.0f * f);
    }
    auto hr = TrackValues(*bed, "HR");
    ASSERT_EQ(hr.size(), 3u);
    EXPECT_EQ(hr[2].samples[0], 260.0f);
    auto ev = TrackValues(*bed, "EVENT");
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].text, "E0");
    EXPECT_EQ(ev[2].text, "E200");
    EXPECT_DOUBLE_EQ(bed->GetStartTime(), kT0);
    EXPECT_DOUBLE_EQ(bed->GetEndTime(), kT0 + 20 * kHour + 2);
    // The wave's display range comes from its values (0 to 0 in the files).
    TRACK* t = Find(*bed, "ECG");
    EXPECT_EQ(t->mindisp, 0.0f);
    EXPECT_EQ(t->maxdisp, 219.0f);
}

TEST_F(FilesTest, FilesWithTheSameFirstTimeAreBothRead)
{
    auto a = Recording("a.medra", kT0, 0, "MON");
    auto b = Recording("b.medra", kT0, 100, "OTHER");
    auto bed = Open({a, b});
    ASSERT_TRUE(bed->ShowsFile());
    // Two devices, so two ECG tracks: every record of both files is there.
    size_t waves = 0;
    for (TRACK* t : bed->GetTracks())
        if (t->name == "ECG") {
            auto own = t->LockShared();
            waves += t->recs.size();
        }
    EXPECT_EQ(waves, 4u);
    EXPECT_EQ(TrackValues(*bed, "EVENT").size(), 2u);

    // The same file named twice is read once.
    auto twice = Open({a, dir.path().string() + "/./a.medra"});
    ASSERT_TRUE(twice->ShowsFile());
    EXPECT_EQ(TrackValues(*twice, "ECG").size(), 2u);
}

TEST_F(FilesTest, RefusedMerges)
{
    auto a = Recording("a.medra", kT0);
    auto late = Recording("late.medra", kT0 + 48 * kHour + 1);
    auto edge = Recording("edge.medra", kT0 + 48 * kHour);
    std::string csv = dir.file("x.csv");
    WriteFile(csv, "time,HR\n");
    std::string junk = dir.file("junk.medra");
    WriteFile(junk, "not a recording");
    struct Case {
        std::vector<std::string> paths;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {{a, late}, "Error : Merged file has length > 48 hrs"},
             {{a, csv}, "Merging files are supported on medra files only"},
             {{a, junk}, "Error : Cannot parse " + junk + " file"},
         }) {
        hooks->messages.clear();
        auto bed = Open(c.paths);
        EXPECT_FALSE(bed->ShowsFile());
        EXPECT_FALSE(bed->IsLoading());
        EXPECT_TRUE(bed->GetTrackOrder().empty());
        EXPECT_EQ(bed->GetTracks().size(), 1u);  // the event track alone
        EXPECT_EQ(hooks->messages, std::vector<std::string>{c.message});
    }
    // Exactly 48 hours apart is still merged.
    EXPECT_TRUE(Open({a, edge})->ShowsFile());
}

// A file with a header and no record is an empty recording: the one a
// recorder ended right after it began leaves (its header and a restart
// point, never closed), and the same file closed. Opened alone it says it
// holds no records; in a merge it is left out with a word and the others open.
TEST_F(FilesTest, AnEmptyRecordingSaysSoAndIsLeftOutOfAMerge)
{
    const std::vector<uint8_t> header = MakeRecordingHeader(0, 0x00090901);
    GZWriter w;
    ASSERT_TRUE(w.Open(dir.file("open.medra")));
    ASSERT_TRUE(w.Write(header.data(), header.size()));
    ASSERT_TRUE(w.Flush());
    const std::string cut = dir.file("cut.medra");
    WriteFile(cut, ReadFile(dir.file("open.medra")));
    ASSERT_TRUE(w.Close());
    const std::string closed = dir.file("closed.medra");
    fs::rename(dir.file("open.medra"), closed);
    for (const std::string& empty : {cut, closed}) {
        SCOPED_TRACE(empty);
        hooks->messages.clear();
        auto alone = Open({empty});
        EXPECT_EQ(hooks->messages, std::vector<std::string>{empty + " holds no records: it is an empty recording"});
        EXPECT_EQ(alone->GetTracks().size(), 1u);  // the event track alone

        hooks->messages.clear();
        auto merged = Open({Recording("a.medra", kT0), empty, Recording("b.medra", kT0 + kHour, 100)});
        EXPECT_TRUE(merged->ShowsFile());
        EXPECT_EQ(TrackValues(*merged, "ECG").size(), 4u);
        EXPECT_EQ(hooks->messages, std::vector<std::string>{"Left out of the merge, holding no records: " + empty});
    }
}

TEST_F(FilesTest, UnknownTypeFailsCleanlyWithAMessage)
{
    std::string path = dir.file("data.xyz");
    WriteFile(path, "whatever");
    auto bed = Open({path});
    EXPECT_FALSE(bed->ShowsFile());
    EXPECT_FALSE(bed->IsLoading());
    ASSERT_EQ(hooks->messages.size(), 1u);
    EXPECT_NE(hooks->messages[0].find("xyz"), std::string::npos);
    EXPECT_EQ(hooks->removedRecent, std::vector<std::string>{path});
    EXPECT_EQ(hooks->loaded, 0);
}

TEST_F(FilesTest, ACutOffFileOpensWithWhatCouldBeReadAndSaysSo)
{
    MedraSpec s;
    s.Track(1, REC_NUM, "HR", "/min", 0, 0);
    // Values that do not compress away, so that a cut lands among them.
    for (int i = 0; i < 2000; ++i)
        s.Num(1, kT0 + i, float(std::sin(i * 1.7) * 1000.0));
    std::string whole = dir.file("whole.medra");
    ASSERT_TRUE(s.Write(whole));
    std::string bytes = ReadFile(whole);
    std::string cut = dir.file("cut.medra");
    WriteFile(cut, bytes.substr(0, bytes.size() / 2));

    auto full = Open({whole});
    ASSERT_TRUE(full->ShowsFile());
    EXPECT_FALSE(full->ReadIncomplete());
    EXPECT_EQ(full->GetStatus().text.find("incomplete"), std::string::npos);

    auto bed = Open({cut});
    ASSERT_TRUE(bed->ShowsFile());
    EXPECT_TRUE(bed->ReadIncomplete());
    size_t n = TrackValues(*bed, "HR").size();
    EXPECT_GT(n, 100u);
    EXPECT_LT(n, 2000u);
    EXPECT_NE(bed->GetStatus().text.find("cut.medra was incomplete"), std::string::npos) << bed->GetStatus().text;
}

// A file whose data reads whole to its end while its stream's checksum
// fails is not said to be incomplete: every packet was read, and the load
// says that the checksum at its end does not match (a file without checks
// of its own: damage may have changed values in it unseen). Where the data
// ends inside a packet, where a packet is dropped for its length, or where
// the file ends before its checksum, it was incomplete.
TEST_F(FilesTest, AFileWhoseChecksumAloneFailsSaysSo)
{
    MedraSpec s;
    s.Track(1, REC_NUM, "HR", "/min", 0, 0);
    // More data than damage may reach before it is noticed (64 KiB).
    const int records = 8000;
    for (int i = 0; i < records; ++i)
        s.Num(1, kT0 + i, float(std::sin(i * 1.7) * 1000.0));
    const std::string whole = dir.file("whole.medra");
    ASSERT_TRUE(s.Write(whole));
    const std::string bytes = ReadFile(whole), data = Gunzip(whole);
    const std::vector<FilePacket> packets = FilePackets(whole);
    ASSERT_GT(packets.size(), size_t(records));
    // The data compressed as one stream, the CRC at its end broken.
    const auto withBrokenChecksum = [this](const std::string& raw) {
        const std::string path = dir.file("gz.medra");
        gzFile g = gzopen(path.c_str(), "wb");
        EXPECT_NE(g, nullptr);
        EXPECT_EQ(gzwrite(g, raw.data(), unsigned(raw.size())), int(raw.size()));
        gzclose(g);
        std::string out = ReadFile(path);
        out[out.size() - 8] = char(out[out.size() - 8] ^ 0x5A);
        return out;
    };
    std::string overlong = data;
    const FilePacket& middle = packets[packets.size() / 2];
    std::memset(overlong.data() + middle.at + 1, 0xFF, 4);
    const std::string incomplete = "The file night.medra was incomplete; showing what could be read";
    struct Case {
        const char* what;
        std::string bytes;
        std::string said;
        int records;  // -1: not counted
    };
    const Case cases[] = {
        {"whole", bytes, "", records},
        {"its checksum broken", withBrokenChecksum(data),
         "The file night.medra ends with a checksum that does not match its data: damage may have changed values in "
         "it",
         records},
        {"its data ending inside its last packet, its checksum broken",
         withBrokenChecksum(data.substr(0, data.size() - 3)), incomplete, records - 1},
        {"a packet's length damaged, its checksum broken", withBrokenChecksum(overlong), incomplete, -1},
        {"cut before its checksum", bytes.substr(0, bytes.size() - 8), incomplete, -1},
    };
    const std::string path = dir.file("night.medra");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path, c.bytes);
        auto bed = Open({path});
        ASSERT_TRUE(bed->ShowsFile());
        EXPECT_EQ(bed->GetStatus().text, c.said);
        EXPECT_EQ(bed->GetStatus().brief, "");
        EXPECT_EQ(bed->ReadIncomplete(), !c.said.empty());
        if (c.records >= 0) {
            EXPECT_EQ(TrackValues(*bed, "HR").size(), size_t(c.records));
        }
    }
}

// The status a load ends with when it shows less than its files held: the
// text says it whole, several files as several; the brief leads with every
// count (records that could not be placed, over all files, and records
// refused for their time) and has none when there is none to say.
TEST(IncompleteLoadTexts, TheBriefLeadsWithEveryCount)
{
    const std::string lostA =
        "a.medra: the description of 2 tracks (\"ECG II\" (track 1), \"ART\" (track 2)) could not be read: 14000 "
        "records could not be placed";
    const std::string lostB =
        "b.medra: the description of 1 track (track 9) could not be read: 348 records could not be placed";
    struct Case {
        const char* what;
        LoadShortfall load;
        std::string text, brief;
    };
    const Case cases[] = {
        {"cut short",
         {{"/r/night.medra"}, 0, {}, 0},
         "The file night.medra was incomplete; showing what could be read",
         ""},
        {"one record refused",
         {{"/r/night.medra"}, 1, {}, 0},
         "The file night.medra was incomplete; showing what could be read (1 record was refused for its time)",
         "1 record was refused for its time: the file night.medra was incomplete; showing what could be read (the "
         "whole message is in the log)"},
        {"descriptions lost and records refused",
         {{"/r/night.medra"},
          3,
          {"the description of 1 track (track 4) could not be read: 1 record could not be placed"},
          1},
         "The file night.medra was incomplete; showing what could be read (3 records were refused for their time); "
         "the description of 1 track (track 4) could not be read: 1 record could not be placed",
         "1 record could not be placed, 3 records were refused for their time: the file night.medra was incomplete; "
         "showing what could be read (the whole message is in the log)"},
        {"two files",
         {{"/r/a.medra", "/r/b.medra"}, 0, {lostA, lostB}, 14348},
         "The files a.medra, b.medra were incomplete; showing what could be read; " + lostA + "; " + lostB,
         "14348 records could not be placed: the files a.medra, b.medra were incomplete; showing what could be read "
         "(the whole message is in the log)"},
        {"the checksum alone failing",
         {{}, 0, {}, 0, {"/r/night.medra"}},
         "The file night.medra ends with a checksum that does not match its data, but every part of it matched its "
         "own check and was read",
         ""},
        {"the checksum alone failing, records refused",
         {{}, 2, {}, 0, {"/r/night.medra"}},
         "The file night.medra ends with a checksum that does not match its data, but every part of it matched its "
         "own check and was read (2 records were refused for their time)",
         "2 records were refused for their time: the file night.medra ends with a checksum that does not match its "
         "data, but every part of it matched its own check and was read (the whole message is in the log)"},
        {"the checksum alone failing, without checks",
         {{}, 0, {}, 0, {}, {"/r/night.medra"}},
         "The file night.medra ends with a checksum that does not match its data: damage may have changed values in "
         "it",
         ""},
        {"files of every kind",
         {{"/r/c.medra"}, 0, {}, 0, {"/r/a.medra", "/r/b.medra"}, {"/r/d.medra", "/r/e.medra"}},
         "The file c.medra was incomplete; showing what could be read; the files a.medra, b.medra end with a checksum "
         "that does not match their data, but every part of them matched its own check and was read; the files "
         "d.medra, e.medra end with a checksum that does not match their data: damage may have changed values in them",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LoadEndTexts said = IncompleteLoadTexts(c.load);
        EXPECT_EQ(said.text, c.text);
        EXPECT_EQ(said.brief, c.brief);
    }
}

TEST_F(FilesTest, NegativeValuesGiveTheDisplayRange)
{
    MedraSpec s;
    s.Track(1, REC_NUM, "ST", "mm", 0, 0).Track(2, REC_NUM, "EMPTY", "", 0, 0).Track(3, REC_NUM, "SET", "", 0, 0, 5, 9);
    s.Num(1, kT0, -5).Num(1, kT0 + 1, -2).Num(1, kT0 + 2, NAN).Num(3, kT0, -1);
    std::string path = dir.file("neg.medra");
    ASSERT_TRUE(s.Write(path));
    auto bed = Open({path});
    ASSERT_TRUE(bed->ShowsFile());
    TRACK* st = Find(*bed, "ST");
    EXPECT_EQ(st->mindisp, -5.0f);
    EXPECT_EQ(st->maxdisp, -2.0f);
    TRACK* set = Find(*bed, "SET");
    EXPECT_EQ(set->mindisp, 5.0f);  // a range of its own is kept
    EXPECT_EQ(set->maxdisp, 9.0f);
}

// ---- undo commands ----

TEST_F(FilesTest, EraseInsideAWaveRecordUndoRedo)
{
    auto bed = Open({Recording("a.medra", kT0)});
    ASSERT_TRUE(bed->ShowsFile());
    const auto samples = AllSamples(*bed, "ECG");
    TRACK* ecg = Find(*bed, "ECG");

    // Samples at +0.3 .. +0.6 leave; the first record is split around the hole.
    ASSERT_TRUE(
        bed->DoCommand(std::make_unique<CMD_ERASE_RANGE>(bed.get(), std::vector<TRACK*>{ecg}, kT0 + 0.25, kT0 + 0.65)));
    auto erased = TrackValues(*bed, "ECG");
    ASSERT_EQ(erased.size(), 3u);
    EXPECT_EQ(erased[0].samples, (std::vector<float>{0, 1, 2}));
    EXPECT_NEAR(erased[1].time, kT0 + 0.7, 1e-6);
    EXPECT_EQ(erased[1].samples, (std::vector<float>{7, 8, 9}));
    // A hole inside the data leaves the range alone.
    EXPECT_DOUBLE_EQ(bed->GetStartTime(), kT0);
    EXPECT_DOUBLE_EQ(bed->GetEndTime(), kT0 + 2);
    EXPECT_TRUE(bed->IsModified());

    ASSERT_TRUE(bed->Undo());
    EXPECT_EQ(AllSamples(*bed, "ECG"), samples);
    {
        auto own = ecg->LockShared();
        auto back = ecg->GetSamples(kT0, kT0 + 2);
        EXPECT_EQ(back, samples);
    }
    // The records come back as they were before the cut, in time order.
    auto times = Times(*bed, "ECG");
    EXPECT_EQ(times.size(), 2u);
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));

    ASSERT_TRUE(bed->Redo());
    auto again = TrackValues(*bed, "ECG");
    ASSERT_EQ(again.size(), erased.size());
    for (size_t i = 0; i < again.size(); ++i) {
        EXPECT_DOUBLE_EQ(again[i].time, erased[i].time);
        EXPECT_EQ(again[i].samples, erased[i].samples);
    }
    EXPECT_FALSE(bed->Redo());
}

// A wave record that starts exactly where an erase starts lies inside it.
TEST_F(FilesTest, EraseFromAWaveRecordsStartTakesIt)
{
    auto bed = Open({Recording("a.medra", kT0)});
    TRACK* ecg = Find(*bed, "ECG");
    TRACK* hr = Find(*bed, "HR");
    // The second record is kT0 + 1 .. kT0 + 2; the number at kT0 + 0.5 stays.
    ASSERT_TRUE(
        bed->DoCommand(std::make_unique<CMD_ERASE_RANGE>(bed.get(), std::vector<TRACK*>{ecg, hr}, kT0 + 1, kT0 + 2.5)));
    std::vector<float> head{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(AllSamples(*bed, "ECG"), head);
    EXPECT_EQ(TrackValues(*bed, "HR").size(), 1u);
    ASSERT_TRUE(
        bed->DoCommand(std::make_unique<CMD_ERASE_RANGE>(bed.get(), std::vector<TRACK*>{hr}, kT0 + 0.5, kT0 + 0.9)));
    EXPECT_EQ(TrackValues(*bed, "HR").size(), 1u) << "a number exactly at the start stays";
    ASSERT_TRUE(bed->Undo());
    ASSERT_TRUE(bed->Undo());
    EXPECT_EQ(AllSamples(*bed, "ECG").size(), 20u);
}

// Redo repeats exactly what the first run did, whatever the bounds and
// however the blocks' times drift: not one boundary sample more or less.
TEST_F(FilesTest, RedoOfACutRepeatsTheFirstRun)
{
    constexpr float kRate = 500;
    MedraSpec spec;
    spec.Device(1, "M1", "MON").Track(1, REC_WAV, "ECG", "mV", kRate, 1).Order({1});
    double t = kT0;
    std::vector<double> blockTimes;
    for (int b = 0; b < 20; ++b) {
        blockTimes.push_back(t);
        std::vector<float> v(500);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = float(b * 1000 + int(i));
        spec.Wave(1, t, v);
        t += 1.0 + 0.00037 * (b % 3);  // drifting blocks, as devices deliver them
    }
    std::string path = dir.file("drift.medra");
    ASSERT_TRUE(spec.Write(path));
    auto bed = Open({path});
    TRACK* ecg = Find(*bed, "ECG");
    ASSERT_NE(ecg, nullptr);
    auto state = [&] { return TrackValues(*bed, "ECG"); };
    const auto original = state();
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) % 100000) / 100000.0;
    };
    int cuts = 0;
    for (int k = 0; k < 200; ++k) {
        // Bounds anywhere, and bounds right on a sample's time.
        double a = kT0 + 0.5 + next() * 18, b = a + 0.001 + next() * 3;
        if (k % 4 >= 2) {
            a = blockTimes[size_t(next() * 15)] + double(int(next() * 500)) / kRate;
            b = blockTimes[size_t(next() * 15) + 4] + double(int(next() * 500)) / kRate;
            if (b <= a)
                std::swap(a, b);
        }
        const bool crop = k % 2 == 0;
        std::unique_ptr<CMD> cmd;
        if (crop)
            cmd = std::make_unique<CMD_CROP_RANGE>(bed.get(), std::vector<TRACK*>{ecg}, a, b);
        else
            cmd = std::make_unique<CMD_ERASE_RANGE>(bed.get(), std::vector<TRACK*>{ecg}, a, b);
        ASSERT_TRUE(bed->DoCommand(std::move(cmd)));
        const auto first = state();
        ASSERT_TRUE(bed->Undo());
        ASSERT_TRUE(bed->Redo());
        const auto again = state();
        ASSERT_EQ(again.size(), first.size()) << crop << " " << a - kT0 << " " << b - kT0;
        for (size_t i = 0; i < again.size(); ++i) {
            EXPECT_EQ(again[i].time, first[i].time) << crop << " " << a - kT0 << " " << b - kT0 << " #" << i;
            EXPECT_EQ(again[i].samples, first[i].samples) << crop << " " << a - kT0 << " " << b - kT0 << " #" << i;
        }
        ASSERT_TRUE(bed->Undo());
        ++cuts;
    }
    // Undone, every sample is back.
    std::vector<float> all, before;
    for (const auto& v : state())
        all.insert(all.end(), v.samples.begin(), v.samples.end());
    for (const auto& v : original)
        before.insert(before.end(), v.samples.begin(), v.samples.end());
    std::sort(all.begin(), all.end());
    std::sort(before.begin(), before.end());
    EXPECT_EQ(all, before);
    EXPECT_EQ(cuts, 200);
}

// Records far apart make a long span that they hardly fill: the overviews
// take memory for what the records hold, not for the span, and every bed's
// overviews keep within its budget.
TEST_F(FilesTest, SparseWavesOpenWithBoundedOverviews)
{
    constexpr int kTracks = 20;
    constexpr double kFortnight = 14 * 24 * 3600.0;
    MedraSpec spec;
    spec.Device(1, "M1", "MON");
    std::vector<int> ids;
    for (int i = 1; i <= kTracks; ++i) {
        spec.Track(i, REC_WAV, "W" + std::to_string(i), "mV", 500, 1, -1, 1);
        ids.push_back(i);
    }
    spec.Order(ids);
    for (int i = 1; i <= kTracks; ++i)
        spec.Wave(i, kT0, {0.5f}).Wave(i, kT0 + kFortnight, {-0.5f});
    std::string path = dir.file("sparse.medra");
    ASSERT_TRUE(spec.Write(path));
    EXPECT_LT(fs::file_size(path), 4096u);

    auto overviewBytes = [](DISPLAY& bed) {
        size_t total = 0;
        for (TRACK* t : bed.GetTracks()) {
            auto own = t->LockShared();
            total += t->OverviewBytes();
        }
        return total;
    };
    {
        auto bed = Open({path});
        ASSERT_TRUE(bed->ShowsFile());
        ASSERT_EQ(bed->GetTrackOrder().size(), size_t(kTracks));
        // 60 MB a track at 25 bins a second; under 200 kB a track here.
        EXPECT_LE(overviewBytes(*bed), size_t(kTracks) * 200 * 1024);
        // Both samples are still drawn from the overview.
        TRACK* w = bed->GetTrackOrder().front();
        auto own = w->LockShared();
        ASSERT_FALSE(w->Overview().empty());
        EXPECT_NE(w->Overview().front(), 0);
        EXPECT_NE(w->Overview().back(), 0);
        EXPECT_LT(w->Head().ovrate, TRACK::kOverviewRate);
    }
    {
        DISPLAY::SetOverviewBudgetForTests(size_t(1) << 20);
        auto bed = Open({path});
        DISPLAY::SetOverviewBudgetForTests(0);
        ASSERT_TRUE(bed->ShowsFile());
        EXPECT_LE(overviewBytes(*bed), (size_t(1) << 20) + kTracks * 64);
        TRACK* w = bed->GetTrackOrder().back();
        auto own = w->LockShared();
        EXPECT_NE(w->Overview().front(), 0);
        EXPECT_NE(w->Overview().back(), 0);
    }
}

TEST_F(FilesTest, CropSetsTheRangeAndUndoRestoresIt)
{
    auto bed = Open({Recording("a.medra", kT0)});
    const auto samples = AllSamples(*bed, "ECG");
    auto order = bed->GetTrackOrder();
    ASSERT_TRUE(bed->DoCommand(std::make_unique<CMD_CROP_RANGE>(bed.get(), order, kT0 + 0.45, kT0 + 1.25)));
    EXPECT_EQ(AllSamples(*bed, "ECG"), (std::vector<float>{5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(TrackValues(*bed, "HR").size(), 1u);
    EXPECT_DOUBLE_EQ(bed->GetStartTime(), kT0 + 0.45);
    EXPECT_DOUBLE_EQ(bed->GetEndTime(), kT0 + 1.25);
    EXPECT_NEAR(bed->TimeTotal(), 0.8, 1e-6);
    ASSERT_TRUE(bed->Undo());
    EXPECT_EQ(AllSamples(*bed, "ECG"), samples);
    EXPECT_DOUBLE_EQ(bed->GetStartTime(), kT0);
    EXPECT_DOUBLE_EQ(bed->GetEndTime(), kT0 + 2);

    // Crop to a range wider than the data gives exactly that range.
    ASSERT_TRUE(bed->DoCommand(std::make_unique<CMD_CROP_RANGE>(bed.get(), order, kT0 - 10, kT0 + 10)));
    EXPECT_EQ(AllSamples(*bed, "ECG"), samples);
    EXPECT_DOUBLE_EQ(bed->GetStartTime(), kT0 - 10);
    EXPECT_DOUBLE_EQ(bed->GetEndTime(), kT0 + 10);
}

TEST_F(FilesTest, EraseAtTheEdgesMovesTheRange)
{
    auto bed = Open({Recording("a.medra", kT0)});
    auto order = bed->GetTrackOrder();
    ASSERT_TRUE(bed->DoCommand(std::make_unique<CMD_ERASE_RANGE>(bed.get(), order, kT0 - 1, kT0 + 0.55)));
    EXPECT_DOUBLE_EQ(bed->GetStartTime(), kT0 + 0.55);
    EXPECT_NEAR(bed->TimeTotal(), 2 - 0.55, 1e-6);
    ASSERT_TRUE(bed->DoCommand(std::make_unique<CMD_ERASE_RANGE>(bed.get(), order, kT0 + 1.55, kT0 + 5)));
    EXPECT_DOUBLE_EQ(bed->GetEndTime(), kT0 + 1.55);
    // The whole span: the range is what is left (the event, not listed).
    ASSERT_TRUE(bed->DoCommand(std::make_unique<CMD_ERASE_RANGE>(bed.get(), order, kT0 - 5, kT0 + 5)));
    EXPECT_TRUE(AllSamples(*bed, "ECG").empty());
    EXPECT_DOUBLE_EQ(bed->GetStartTime(), kT0 + 0.7);
    EXPECT_DOUBLE_EQ(bed->GetEndTime(), kT0 + 0.7);
    EXPECT_GE(bed->TimeTotal(), 0.0);
    // Three undos give back the whole recording.
    ASSERT_TRUE(bed->Undo() && bed->Undo() && bed->Undo());
    EXPECT_EQ(AllSamples(*bed, "ECG").size(), 20u);
    EXPECT_DOUBLE_EQ(bed->GetStartTime(), kT0);
    EXPECT_DOUBLE_EQ(bed->GetEndTime(), kT0 + 2);
    EXPECT_FALSE(bed->Undo());
}

TEST_F(FilesTest, TimeShiftAndTheRedoTail)
{
    auto bed = Open({Recording("a.medra", kT0)});
    const double newStart = kT0 + 86400 + 0.25;
    ASSERT_TRUE(bed->DoCommand(std::make_unique<CMD_TIME_SHIFT>(bed.get(), newStart)));
    EXPECT_DOUBLE_EQ(bed->GetStartTime(), newStart);
    EXPECT_DOUBLE_EQ(bed->GetEndTime(), newStart + 2);
    EXPECT_EQ(Times(*bed, "ECG"), (std::vector<double>{newStart, newStart + 1}));
    EXPECT_DOUBLE_EQ(Times(*bed, "EVENT")[0], newStart + 0.7);
    EXPECT_EQ(hooks->eventsMoved, 1);
    // To the current start: nothing moves, but it is on the stack.
    ASSERT_TRUE(bed->DoCommand(std::make_unique<CMD_TIME_SHIFT>(bed.get(), newStart)));
    EXPECT_EQ(bed->UndoHistory().Size(), 2u);
    ASSERT_TRUE(bed->Undo() && bed->Undo());
    EXPECT_EQ(Times(*bed, "ECG"), (std::vector<double>{kT0, kT0 + 1}));
    EXPECT_DOUBLE_EQ(bed->GetStartTime(), kT0);
    // A new command after two undos drops them: no redo any more.
    ASSERT_TRUE(bed->DoCommand(std::make_unique<CMD_ERASE_TRACK>(bed.get(), std::vector<TRACK*>{Find(*bed, "HR")})));
    EXPECT_EQ(bed->UndoHistory().Size(), 1u);
    EXPECT_EQ(bed->UndoHistory().Position(), 1u);
    EXPECT_FALSE(bed->Redo());
    EXPECT_FALSE(bed->DoCommand(nullptr));
}

TEST_F(FilesTest, TrackCommandsHideAndShowAgain)
{
    auto bed = Open({Recording("a.medra", kT0)});
    TRACK* ecg = Find(*bed, "ECG");
    ASSERT_TRUE(bed->DoCommand(std::make_unique<CMD_CROP_TRACK>(bed.get(), std::vector<TRACK*>{ecg})));
    EXPECT_EQ(OrderNames(*bed), std::vector<std::string>{"ECG"});
    ASSERT_TRUE(bed->Undo());
    EXPECT_EQ(OrderNames(*bed), (std::vector<std::string>{"ECG", "HR"}));
    ASSERT_TRUE(bed->DoCommand(std::make_unique<CMD_ERASE_TRACK>(bed.get(), std::vector<TRACK*>{ecg})));
    EXPECT_EQ(OrderNames(*bed), std::vector<std::string>{"HR"});
    EXPECT_EQ(TrackValues(*bed, "ECG").size(), 2u);  // the data stays
    ASSERT_TRUE(bed->Undo());
    EXPECT_EQ(OrderNames(*bed), (std::vector<std::string>{"ECG", "HR"}));
}

// ---- saving ----

// A save killed before it ended leaves its temporary file beside the
// target; the next save into that folder removes it (only those of
// processes that no longer run).
TEST_F(FilesTest, ASaveRemovesWhatAKilledSaveLeft)
{
    auto bed = Open({Recording("a.medra", kT0)});
    ASSERT_TRUE(bed->ShowsFile());
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    const std::string stale = dir.file(".copy.medra." + std::to_string(gone) + ".3.part");
    const std::string live = dir.file(".copy.medra." + std::to_string(getpid()) + ".900.part");
    WriteFile(stale, "half a save");
    WriteFile(live, "a save under way");
    ASSERT_TRUE(bed->SaveRange(dir.file("other.medra"), 0, 0));
    bed->WaitFileThreads();
    EXPECT_FALSE(bed->SaveFailed());
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
}

TEST_F(FilesTest, SaveWholeAndRangeThenReload)
{
    std::string src = Recording("a.medra", kT0);
    auto bed = Open({src});
    ASSERT_TRUE(bed->ShowsFile());
    bed->MarkModified();

    std::string whole = dir.file("whole.medra");
    ASSERT_TRUE(bed->SaveRange(whole, 0, 0));
    bed->WaitFileThreads();
    EXPECT_FALSE(bed->SaveFailed());
    EXPECT_FALSE(bed->IsSaving());
    EXPECT_EQ(bed->GetStatus().text, "Saving completed");
    EXPECT_TRUE(bed->IsModified());  // saved elsewhere
    auto copy = Open({whole});
    for (const char* name : {"ECG", "HR", "EVENT"}) {
        auto x = TrackValues(*bed, name), y = TrackValues(*copy, name);
        ASSERT_EQ(x.size(), y.size()) << name;
        for (size_t i = 0; i < x.size(); ++i) {
            EXPECT_DOUBLE_EQ(x[i].time, y[i].time);
            EXPECT_EQ(x[i].samples, y[i].samples);
            EXPECT_EQ(x[i].text, y[i].text);
        }
    }

    // A range holds no sample outside it: the wave records crossing its
    // edges are cut there (10 Hz: samples at +0.9 and +1.0 .. +1.4); HR at
    // +0.5 and the event at +0.7 lie outside.
    std::string part = dir.file("part.medra");
    ASSERT_TRUE(bed->SaveRange(part, kT0 + 0.85, kT0 + 1.45));
    bed->WaitFileThreads();
    auto range = Open({part});
    ASSERT_TRUE(range->ShowsFile());
    const auto ecg = TrackValues(*range, "ECG");
    ASSERT_EQ(ecg.size(), 2u);
    EXPECT_NEAR(ecg[0].time, kT0 + 0.9, 1e-6);
    EXPECT_EQ(ecg[0].samples, std::vector<float>{9});
    EXPECT_DOUBLE_EQ(ecg[1].time, kT0 + 1);
    EXPECT_EQ(ecg[1].samples, (std::vector<float>{10, 11, 12, 13, 14}));
    EXPECT_TRUE(TrackValues(*range, "HR").empty());
    EXPECT_TRUE(TrackValues(*range, "EVENT").empty());
    // A block that ends where the range starts lies wholly before it.
    std::string after = dir.file("after.medra");
    ASSERT_TRUE(bed->SaveRange(after, kT0 + 1, 0));
    bed->WaitFileThreads();
    EXPECT_EQ(Times(*Open({after}), "ECG"), std::vector<double>{kT0 + 1});

    // Hidden tracks are not saved.
    ASSERT_TRUE(bed->DoCommand(std::make_unique<CMD_ERASE_TRACK>(bed.get(), std::vector<TRACK*>{Find(*bed, "HR")})));
    std::string shown = dir.file("shown.medra");
    ASSERT_TRUE(bed->SaveRange(shown, 0, 0));
    bed->WaitFileThreads();
    EXPECT_EQ(Find(*Open({shown}), "HR"), nullptr);

    // Saving to the bed's own path clears the modified flag.
    ASSERT_TRUE(bed->SaveRange(src, 0, 0));
    bed->WaitFileThreads();
    EXPECT_FALSE(bed->IsModified());
    // No temporary file is left behind.
    for (auto& e : fs::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().extension(), ".medra") << e.path();
}

TEST_F(FilesTest, AFailedSaveSaysSoAndKeepsTheModifiedFlag)
{
    auto bed = Open({Recording("a.medra", kT0)});
    bed->MarkModified();
    std::string blocker = dir.file("blocker");
    WriteFile(blocker, "a file, not a folder");
    ASSERT_TRUE(bed->SaveRange(blocker + "/out.medra", 0, 0));
    bed->WaitFileThreads();
    EXPECT_TRUE(bed->SaveFailed());
    EXPECT_FALSE(bed->IsSaving());
    EXPECT_TRUE(bed->IsModified());
    EXPECT_EQ(bed->GetStatus().text.rfind("Saving failed", 0), 0u) << bed->GetStatus().text;
    EXPECT_EQ(ReadFile(blocker), "a file, not a folder");
}

TEST_F(FilesTest, SavingOverTheFileBeingRecordedIsRefused)
{
    ReplaceConfigMap({});
    SetConfig("SAVEDIR", dir.path().string());
    SetConfig("FILENAME_TEMPLATE", "%r");
    {
        DISPLAY bed("OR1", {});
        bed.StartRecording();
        ASSERT_TRUE(bed.IsRecordingFileOpen());
        std::string path = bed.GetFilePath();
        bed.AddEvent("before");
        EXPECT_FALSE(bed.SaveRange(path, 0, 0));
        EXPECT_TRUE(bed.SaveFailed());
        EXPECT_TRUE(bed.IsRecording());  // the recording goes on
        ASSERT_EQ(hooks->messages.size(), 1u);
        EXPECT_NE(hooks->messages[0].find("being recorded"), std::string::npos);
        // Another name of the same file is refused as well.
        EXPECT_FALSE(bed.SaveRange(dir.path().string() + "/./" + fs::path(path).filename().string(), 0, 0));
        bed.StopRecording();
    }
    ReplaceConfigMap({});
}

TEST_F(FilesTest, FitTimeRangeShowsTheWholeRecording)
{
    DISPLAY empty(std::vector<std::string>{});
    empty.FitTimeRange(1200);
    EXPECT_EQ(empty.View().hscale, 100);  // nothing to fit

    auto bed = Open({Recording("a.medra", kT0)});
    bed->SetTimePage(0.5);
    bed->FitTimeRange(1200);
    EXPECT_DOUBLE_EQ(bed->PlayTime(), kT0 + 2);
    EXPECT_DOUBLE_EQ(bed->View().hscale, (1200 - bed->View().nameColumnWidth) / 2.0);
    EXPECT_DOUBLE_EQ(bed->TimePos(), 1.5);
}

TEST_F(FilesTest, ImportersByExtensionAndACancelledLoad)
{
    // An importer that fills the bed; another that fills it and then sees
    // the user cancel.
    RegisterImporter("testfill", [](DISPLAY* bed, const std::string&) {
        auto* t = new TRACK(bed, nullptr, REC_NUM, "HR", "/min", 0, 0, 0xFFFFFFFF, 0);
        bed->AddTrack(t);
        bed->AddRec(nullptr, t, new NUM(kT0, -3), false);
        bed->AddRec(nullptr, t, new NUM(kT0 - 1, 7), false);
        return true;
    });
    RegisterImporter("testcancel", [](DISPLAY* bed, const std::string& path) {
        auto* t = new TRACK(bed, nullptr, REC_NUM, "HR", "/min", 0, 0, 0xFFFFFFFF, 0);
        bed->AddTrack(t);
        bed->AddRec(nullptr, t, new NUM(kT0, 1), false);
        bed->CancelFileWork();
        return true;
    });
    std::string filled = dir.file("a.TESTFILL");
    WriteFile(filled, "");
    auto bed = Open({filled});
    ASSERT_TRUE(bed->ShowsFile());
    EXPECT_EQ(Times(*bed, "HR"), (std::vector<double>{kT0 - 1, kT0}));  // sorted after loading
    EXPECT_EQ(Find(*bed, "HR")->mindisp, -3.0f);
    EXPECT_EQ(Find(*bed, "HR")->maxdisp, 7.0f);
    EXPECT_EQ(OrderNames(*bed), std::vector<std::string>{"HR"});

    std::string cancelled = dir.file("b.testcancel");
    WriteFile(cancelled, "");
    bed = Open({cancelled});
    EXPECT_FALSE(bed->ShowsFile());
    EXPECT_FALSE(bed->IsLoading());
    EXPECT_FALSE(bed->IsCancelled());
    EXPECT_TRUE(bed->GetTrackOrder().empty());
    EXPECT_TRUE(bed->GetFilePath().empty());
    EXPECT_EQ(hooks->removedRecent, std::vector<std::string>{cancelled});
    EXPECT_EQ(hooks->loaded, 1);
}
