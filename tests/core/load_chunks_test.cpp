// A file being loaded is handed to its tracks in chunks: the loaded part can
// be drawn while the rest is read, and the bed ends as a load handed over in
// one piece leaves it.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackPoints.h"
#include "core/UiHooks.h"
#include "support/DisplayProbe.h"
#include "support/bed_support.h"
#include "support/medra_writer.h"
#include "support/support.h"

using namespace medra::test;

namespace {
constexpr double kChunkT0 = 1700000000.0;

struct ChunkHooks : UiHooks {
    std::atomic<int> shown{0}, loaded{0};
    void OnLoadShown(DISPLAY*) override { ++shown; }
    void OnFileLoaded(DISPLAY*) override { ++loaded; }
};

// What a track holds, as plain values.
struct TrackState {
    std::string name;
    std::vector<RecValue> recs;
    float mindisp = 0, maxdisp = 0;
    std::vector<uint16_t> overview, coarse;
    double ovstart = 0, ovrate = 0;
    std::vector<float> dsa;
};

std::vector<TrackState> BedState(DISPLAY& bed)
{
    std::vector<TrackState> out;
    for (TRACK* t : bed.GetTracks()) {
        TrackState s;
        s.name = t->name;
        s.recs = TrackValues(t);
        auto own = t->LockShared();
        s.mindisp = t->mindisp;
        s.maxdisp = t->maxdisp;
        s.overview = t->Overview();
        s.coarse = t->OverviewCoarse();
        s.ovstart = t->Head().ovstart;
        s.ovrate = t->Head().ovrate;
        s.dsa = t->Dsa();
        out.push_back(std::move(s));
    }
    return out;
}

bool SortedByTime(const TRACK* t)
{
    auto own = t->LockShared();
    for (size_t i = 1; i < t->recs.size(); ++i)
        if (t->recs[i]->dt < t->recs[i - 1]->dt)
            return false;
    return true;
}

// Draws the bed's rows as the window does, over and over on a thread of its
// own, while the bed loads: at the file's start and with the whole day in view.
class ChunkPainter {
public:
    explicit ChunkPainter(DISPLAY& bed)
        : thread_([this, &bed] {
              while (!stop_) {
                  for (const TRACK_ROW& r : bed.HitTestTracks(0, 0, 1000, true)) {
                      if (!r.track)
                          continue;
                      auto list = bed.LockTrackList();
                      auto own = r.track->LockShared();
                      for (double pps : {100.0, 1000.0 / 86400}) {
                          std::vector<POINT> points;
                          std::vector<int> counts;
                          TrackOverviewPoints(*r.track, RECT{200, r.top, 1000, r.bottom}, pps, kChunkT0 + 800 / pps,
                                              points, counts);
                          drawn_ += points.size();
                      }
                  }
                  std::this_thread::yield();
              }
          })
    {
    }
    ~ChunkPainter()
    {
        stop_ = true;
        thread_.join();
    }
    size_t Drawn() const { return drawn_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<size_t> drawn_{0};
    std::thread thread_;
};

struct LoadChunksTest : ::testing::Test {
    TempDir dir;
    std::shared_ptr<ChunkHooks> hooks = std::make_shared<ChunkHooks>();
    void SetUp() override { SetUiHooks(hooks); }
    void TearDown() override
    {
        DISPLAY::SetLoadChunkHook(nullptr);
        DisplayProbe::SetLoadChunkRecords(0);
        SetUiHooks(nullptr);
    }

    // A wave and a numeric track without a display range (found from their
    // values), a wave with one, and events; records out of time order, some
    // of the same time with other values (their file order must stay).
    std::string ShuffledFile()
    {
        MedraSpec s;
        s.Device(1, "M1", "MON")
            .Track(1, REC_WAV, "ECG", "mV", 10, 1)
            .Track(2, REC_NUM, "HR", "/min", 0, 1)
            .Track(3, REC_WAV, "PLETH", "", 50, 1, 0, 100)
            .Track(4, REC_STR, "EVENT", "", 0, 0)
            .Order({1, 2, 3});
        for (int i = 0; i < 60; ++i) {
            const double t = kChunkT0 + (i % 7 == 3 ? i - 5 : i);
            std::vector<float> ecg, pleth;
            for (int k = 0; k < 10; ++k)
                ecg.push_back(float(i * 10 + k) * (i % 2 ? -0.01f : 0.02f));
            for (int k = 0; k < 50; ++k)
                pleth.push_back(float((i * 50 + k) % 97));
            s.Wave(1, t, ecg).Wave(3, t, pleth).Num(2, kChunkT0 + (59 - i) * 0.5, 60 + i % 13);
            if (i % 11 == 0)
                s.Wave(1, t, std::vector<float>(10, float(i)));
            if (i % 9 == 0)
                s.Text(4, kChunkT0 + 60 - i, "E" + std::to_string(i));
        }
        const std::string path = dir.file("shuffled.medra");
        EXPECT_TRUE(s.Write(path));
        return path;
    }

    // Loads the file while a painter draws the bed.
    static std::unique_ptr<DISPLAY> Load(const std::string& path)
    {
        auto bed = std::make_unique<DISPLAY>(std::vector<std::string>{path});
        ChunkPainter painter(*bed);
        bed->WaitFileThreads();
        return bed;
    }
};
}  // namespace

TEST_F(LoadChunksTest, TheLoadedPartIsInTheTracksBeforeTheEndAndTheEndIsAWholeLoad)
{
    const std::string path = ShuffledFile();

    // In one piece: every record handed over once, at the end of reading.
    DisplayProbe::SetLoadChunkRecords(std::numeric_limits<size_t>::max());
    int wholeChunks = 0;
    DISPLAY::SetLoadChunkHook([&](DISPLAY&) { ++wholeChunks; });
    auto whole = Load(path);
    ASSERT_TRUE(whole->ShowsFile());
    EXPECT_EQ(wholeChunks, 1);
    const std::vector<TrackState> expected = BedState(*whole);

    // A few records at a time, looked at after each chunk.
    DisplayProbe::SetLoadChunkRecords(7);
    struct Seen {
        bool loading = false, shown = false;
        size_t paintRows = 0, clickRows = 0, ecgRecs = 0;
        bool sorted = true, ecgRange = false, ecgOverview = false, saveRefused = false;
    };
    std::vector<Seen> seen;
    const std::string saveTo = dir.file("early.medra");
    DISPLAY::SetLoadChunkHook([&](DISPLAY& bed) {
        Seen s;
        s.loading = bed.IsLoading();
        s.shown = bed.LoadShown();
        s.paintRows = bed.HitTestTracks(0, 0, 1000, true).size();
        s.clickRows = bed.HitTestTracks(0, 0, 1000).size();
        for (TRACK* t : bed.GetTracks()) {
            s.sorted = s.sorted && SortedByTime(t);
            if (t->name != "ECG")
                continue;
            auto own = t->LockShared();
            s.ecgRecs = t->recs.size();
            s.ecgRange = t->mindisp < t->maxdisp;
            s.ecgOverview = t->Head().ovstart != 0 && !t->Overview().empty();
        }
        if (seen.empty())
            s.saveRefused = !bed.SaveRange(saveTo, 0, 0) && bed.SaveFailed();
        seen.push_back(s);
    });
    auto chunked = Load(path);
    ASSERT_TRUE(chunked->ShowsFile());
    EXPECT_EQ(hooks->shown.load(), 2);  // once per load
    EXPECT_EQ(hooks->loaded.load(), 2);
    ASSERT_GT(seen.size(), 10u);
    const size_t ecgTotal = 60 + 6;
    const Seen& first = seen.front();
    EXPECT_TRUE(first.loading);
    EXPECT_TRUE(first.shown);
    EXPECT_EQ(first.paintRows, chunked->HitTestTracks(0, 0, 1000).size());  // drawn while loading...
    EXPECT_EQ(first.clickRows, 0u);                                         // ...but no click reaches a track
    EXPECT_GT(first.ecgRecs, 0u);
    EXPECT_LT(first.ecgRecs, ecgTotal);
    EXPECT_TRUE(first.ecgRange);
    EXPECT_TRUE(first.ecgOverview);
    EXPECT_TRUE(first.saveRefused);
    EXPECT_FALSE(std::filesystem::exists(saveTo));
    for (const Seen& s : seen)
        EXPECT_TRUE(s.sorted);
    EXPECT_EQ(seen.back().ecgRecs, ecgTotal);

    // The same bed, record by record and bin by bin.
    const std::vector<TrackState> got = BedState(*chunked);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(got[i].name);
        EXPECT_EQ(got[i].name, expected[i].name);
        ASSERT_EQ(got[i].recs.size(), expected[i].recs.size());
        for (size_t r = 0; r < got[i].recs.size(); ++r) {
            EXPECT_EQ(got[i].recs[r].time, expected[i].recs[r].time);
            EXPECT_EQ(got[i].recs[r].samples, expected[i].recs[r].samples);
            EXPECT_EQ(got[i].recs[r].text, expected[i].recs[r].text);
        }
        EXPECT_EQ(got[i].mindisp, expected[i].mindisp);
        EXPECT_EQ(got[i].maxdisp, expected[i].maxdisp);
        EXPECT_EQ(got[i].overview, expected[i].overview);
        EXPECT_EQ(got[i].coarse, expected[i].coarse);
        EXPECT_EQ(got[i].ovstart, expected[i].ovstart);
        EXPECT_EQ(got[i].ovrate, expected[i].ovrate);
        EXPECT_EQ(got[i].dsa, expected[i].dsa);
    }
    // The display range comes from all values, not from the first chunk's.
    for (const TrackState& s : got)
        if (s.name == "ECG") {
            EXPECT_FLOAT_EQ(s.mindisp, -5.99f);
            EXPECT_FLOAT_EQ(s.maxdisp, 55.0f);
        }
}

TEST_F(LoadChunksTest, ALoadCancelledAfterItsFirstChunksLeavesAnEmptyBed)
{
    const std::string path = ShuffledFile();
    DisplayProbe::SetLoadChunkRecords(5);
    int chunks = 0;
    DISPLAY::SetLoadChunkHook([&](DISPLAY& bed) {
        if (++chunks == 2)
            bed.CancelFileWork();
    });
    auto bed = Load(path);
    EXPECT_EQ(chunks, 2);
    EXPECT_FALSE(bed->ShowsFile());
    EXPECT_FALSE(bed->IsLoading());
    EXPECT_TRUE(bed->GetTrackOrder().empty());
    EXPECT_EQ(hooks->loaded.load(), 0);
}

// Files opened together: the rows of the earlier files stay drawn, with all
// their records, while a later file loads, and the merge ends as before.
TEST_F(LoadChunksTest, TheFirstFilesRowsStayWhileALaterFileIsMergedIn)
{
    // Thirty seconds of ECG and HR; then, from 20 s on, thirty seconds of
    // ECG (the first ten the same records again) and SpO2, named first.
    auto file = [&](const std::string& name, double from, int second, const char* numeric) {
        MedraSpec s;
        s.Device(1, "M1", "MON").Track(1, REC_WAV, "ECG", "mV", 10, 1).Track(second, REC_NUM, numeric, "", 0, 1);
        s.Order(second == 2 ? std::vector<int>{1, 2} : std::vector<int>{3, 1});
        for (int i = 0; i < 30; ++i) {
            const double t = from + i;
            std::vector<float> ecg;
            for (int k = 0; k < 10; ++k)
                ecg.push_back(float(std::lround(t - kChunkT0) * 10 + k));
            s.Wave(1, t, ecg).Num(second, t, 50 + i);
        }
        const std::string path = dir.file(name);
        EXPECT_TRUE(s.Write(path));
        return path;
    };
    const std::string first = file("first.medra", kChunkT0, 2, "HR");
    const std::string second = file("second.medra", kChunkT0 + 20, 3, "SPO2");

    DisplayProbe::SetLoadChunkRecords(5);
    std::map<std::string, size_t> shownRecs;  // the most records each drawn row had
    std::vector<std::string> lost;
    int chunksOfSecond = 0;
    DISPLAY::SetLoadChunkHook([&](DISPLAY& bed) {
        std::map<std::string, size_t> now;
        for (const TRACK_ROW& r : bed.HitTestTracks(0, 0, 1000, true))
            if (r.track) {
                auto own = r.track->LockShared();
                now[r.track->name] = r.track->recs.size();
            }
        for (const auto& [name, recs] : shownRecs)
            if (!now.count(name) || now[name] < recs)
                lost.push_back(name + " at chunk " + std::to_string(chunksOfSecond));
        for (const auto& [name, recs] : now)
            shownRecs[name] = std::max(shownRecs[name], recs);
        chunksOfSecond += now.count("SPO2") ? 1 : 0;
    });
    auto bed = std::make_unique<DISPLAY>(std::vector<std::string>{second, first});
    {
        ChunkPainter painter(*bed);
        bed->WaitFileThreads();
    }
    ASSERT_TRUE(bed->ShowsFile());
    EXPECT_TRUE(lost.empty()) << "rows gone or emptied: " << lost.front();
    EXPECT_GT(chunksOfSecond, 3) << "the second file is looked at between its chunks";
    EXPECT_EQ(shownRecs["HR"], 30u);

    // The merged bed: the first file's order, then the second file's new
    // track; each ECG record once.
    std::vector<std::string> order;
    for (TRACK* t : bed->GetTrackOrder())
        order.push_back(t->name);
    EXPECT_EQ(order, (std::vector<std::string>{"ECG", "HR", "SPO2"}));
    const std::vector<RecValue> ecg = TrackValues(*bed, "ECG");
    ASSERT_EQ(ecg.size(), 50u);
    for (size_t i = 0; i < ecg.size(); ++i)
        EXPECT_NEAR(ecg[i].time, kChunkT0 + double(i), 1e-6);
    EXPECT_EQ(TrackValues(*bed, "HR").size(), 30u);
    EXPECT_EQ(TrackValues(*bed, "SPO2").size(), 30u);
}
