// The statistics box's job: computed on its own thread, kept while the
// track, range and data are the same, stale after every edit of the data.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Cmd.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/StatsJob.h"
#include "core/Track.h"
#include "core/TrackStats.h"

namespace {

constexpr double kT0 = 1700000000.0;
constexpr int kWaitMs = 20000;

// A bed with one numeric track of the values 1..10, one a second.
struct NumBed {
    DISPLAY bed;
    TRACK* hr = nullptr;
    NumBed()
    {
        hr = new TRACK(&bed, nullptr, REC_NUM, "HR", "bpm", 0, 100, 0xFF00FF00, 0);
        for (int i = 0; i < 10; ++i)
            hr->AddRec(std::make_unique<NUM>(kT0 + i, float(i + 1)), true);
        bed.AddTrack(hr);
        bed.SetTrackOrder({hr});
        bed.SetTimeRange(kT0, kT0 + 9);
        bed.MarkShowsFile();
    }
    // The whole recording's statistics text once the job has it.
    std::string Text()
    {
        const double start = bed.GetStartTime(), end = bed.GetEndTime();
        if (auto text = bed.View().statsJob.Request(*hr, start, end))
            return *text;
        EXPECT_TRUE(bed.View().statsJob.WaitReady(kWaitMs));
        return bed.View().statsJob.Request(*hr, start, end).value_or("(not ready)");
    }
};

std::string CountLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

}  // namespace

TEST(StatsJob, ComputesOffThePainterAndKeepsTheText)
{
    NumBed b;
    // The first request never carries the text: it is being computed.
    EXPECT_EQ(b.bed.View().statsJob.Request(*b.hr, kT0, kT0 + 9), std::nullopt);
    ASSERT_TRUE(b.bed.View().statsJob.WaitReady(kWaitMs));
    const auto text = b.bed.View().statsJob.Request(*b.hr, kT0, kT0 + 9);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, TrackStatsText(*b.hr, kT0, kT0 + 9));
    // Another range is another text; the first one is not kept beside it.
    EXPECT_EQ(b.bed.View().statsJob.Request(*b.hr, kT0, kT0 + 1), std::nullopt);
    ASSERT_TRUE(b.bed.View().statsJob.WaitReady(kWaitMs));
    EXPECT_EQ(CountLine(b.bed.View().statsJob.Request(*b.hr, kT0, kT0 + 1).value_or("")), "Count: 2");
    // Once stopped (the bed is going) nothing more is computed.
    b.bed.View().statsJob.Stop();
    EXPECT_EQ(b.bed.View().statsJob.Request(*b.hr, kT0, kT0 + 9), std::nullopt);
    EXPECT_TRUE(b.bed.View().statsJob.WaitReady(0));
}

// Each edit of the data, and walking the undo stack, makes the text stale:
// the next request computes it again from the data as it now is.
TEST(StatsJob, EveryEditMakesTheTextStale)
{
    NumBed b;
    ASSERT_EQ(CountLine(b.Text()), "Count: 10");
    struct Step {
        const char* what;
        std::function<bool(NumBed&)> edit;
        const char* count;
    };
    const Step steps[] = {
        {"erase",
         [](NumBed& n) {
             return n.bed.DoCommand(
                 std::make_unique<CMD_ERASE_RANGE>(&n.bed, std::vector<TRACK*>{n.hr}, kT0 + 1.5, kT0 + 4.5));
         },
         "Count: 7"},
        {"undo", [](NumBed& n) { return n.bed.Undo(); }, "Count: 10"},
        {"redo", [](NumBed& n) { return n.bed.Redo(); }, "Count: 7"},
        {"crop",
         [](NumBed& n) {
             return n.bed.DoCommand(
                 std::make_unique<CMD_CROP_RANGE>(&n.bed, std::vector<TRACK*>{n.hr}, kT0 + 4.5, kT0 + 6.5));
         },
         "Count: 2"},
        {"time shift", [](NumBed& n) { return n.bed.DoCommand(std::make_unique<CMD_TIME_SHIFT>(&n.bed, kT0 + 100)); },
         "Count: 2"},
    };
    for (const Step& s : steps) {
        const uint64_t before = b.bed.DataVersion();
        ASSERT_TRUE(s.edit(b)) << s.what;
        EXPECT_NE(b.bed.DataVersion(), before) << s.what;
        // The text of the range before the edit is not answered any more.
        EXPECT_EQ(CountLine(b.Text()), s.count) << s.what;
    }
    // The time shift moved the data: the same values, at the new times.
    EXPECT_EQ(b.bed.GetStartTime(), kT0 + 100);
}

TEST(StatsJob, StaleRangeIsNotAnsweredAfterAnEdit)
{
    NumBed b;
    ASSERT_EQ(CountLine(b.Text()), "Count: 10");
    ASSERT_TRUE(
        b.bed.DoCommand(std::make_unique<CMD_ERASE_RANGE>(&b.bed, std::vector<TRACK*>{b.hr}, kT0 + 2, kT0 + 4)));
    // Same track, same bounds: still recomputed.
    EXPECT_EQ(b.bed.View().statsJob.Request(*b.hr, kT0, kT0 + 9), std::nullopt);
}

TEST(StatsJob, CollectingStopsWhenAbandoned)
{
    TRACK wave(nullptr, nullptr, REC_WAV, "ECG", "mV", -1, 1, 0xFFFFFFFF, 0);
    wave.srate = 100;
    for (int s = 0; s < 10; ++s)
        wave.AddRec(std::make_unique<WAV>(kT0 + s * 1000, std::vector<float>(100000, 0.5f), 100.0f), true);
    int asked = 0;
    const auto values = CollectRangeValues(wave, kT0, kT0 + 20000, [&asked] { return ++asked == 2; });
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(asked, 2) << "asked every 65,536 records, and no more once it said stop";
    EXPECT_EQ(CollectRangeValues(wave, kT0, kT0 + 20000, [] { return false; }).size(), 1000000u);
}

// A bed closed while its statistics are being computed waits for the job
// before its tracks go (the sanitizer build sees any read after that).
TEST(StatsJob, BedClosedWhileComputing)
{
    for (int round = 0; round < 3; ++round) {
        auto bed = std::make_unique<DISPLAY>();
        auto* wave = new TRACK(bed.get(), nullptr, REC_WAV, "ECG", "mV", -1, 1, 0xFFFFFFFF, 0);
        wave->srate = 100;
        for (int s = 0; s < 20; ++s)
            wave->AddRec(std::make_unique<WAV>(kT0 + s * 100, std::vector<float>(10000, float(s)), 100.0f), true);
        bed->AddTrack(wave);
        EXPECT_EQ(bed->View().statsJob.Request(*wave, kT0, kT0 + 2000), std::nullopt);
        bed.reset();
    }
}
