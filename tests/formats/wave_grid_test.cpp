// The grid the one-rate exports (EDF, BDF, aECG) write a wave track on:
// blocks of another rate than the exported one (a track whose rate changed
// while recording) are resampled, each sample staying at its own time.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "formats/WaveGrid.h"

namespace {
constexpr double kT0 = 1700000000.0;

// A track of blocks (start after kT0, rate, samples); each sample is 10 x
// its time after kT0, so a value tells where it stands.
struct Block {
    double start;
    float rate;
    int count;
};

TRACK* RampTrack(DISPLAY& bed, float trackRate, const std::vector<Block>& blocks)
{
    auto* t = new TRACK(&bed, nullptr, REC_WAV, "ECG", "mV", 0, 100, 0xFFFFFFFF, 0);
    t->srate = trackRate;
    bed.AddTrack(t);
    for (const Block& b : blocks) {
        std::vector<float> s;
        for (int i = 0; i < b.count; ++i)
            s.push_back(float(10 * (b.start + i / double(b.rate))));
        bed.AddRec(nullptr, t, new WAV(kT0 + b.start, s, b.rate), false);
    }
    return t;
}
}  // namespace

TEST(WaveGrid, EverySlotStandsAtItsTime)
{
    struct Case {
        const char* name;
        float trackRate;  // the track's rate (its latest description)
        std::vector<Block> blocks;
        double from, to;  // the window asked, after kT0
        double rate;      // the export rate expected
    };
    const Case cases[] = {
        {"250 then 500 Hz, across the change", 500, {{0, 250, 1250}, {5, 500, 2500}}, 4.9, 5.1, 500},
        {"500 then 250 Hz: the highest rate", 250, {{0, 500, 2500}, {5, 250, 1250}}, 4.9, 5.1, 500},
        {"a window ending between two 250-Hz blocks",
         500,
         {{0, 250, 125}, {0.5, 250, 125}, {1, 500, 500}},
         0.25,
         0.5,
         500},
        {"100-Hz blocks beside 1000 Hz: holes of 9 slots closed",
         1000,
         {{0, 100, 50}, {0.5, 100, 50}, {1, 1000, 500}},
         0,
         1.5,
         1000},
    };
    for (const Case& c : cases) {
        DISPLAY bed;
        TRACK* t = RampTrack(bed, c.trackRate, c.blocks);
        auto lock = t->LockShared();
        EXPECT_EQ(WaveExportRate(*t), c.rate) << c.name;
        const std::vector<float> slots = WaveSlots(*t, kT0 + c.from, kT0 + c.to, c.rate);
        ASSERT_EQ(slots.size(), size_t(std::llround((c.to - c.from) * c.rate))) << c.name;
        for (size_t i = 0; i < slots.size(); ++i) {
            const double at = c.from + double(i) / c.rate;
            ASSERT_NEAR(slots[i], 10 * at, 1e-4) << c.name << ", slot " << i;
        }
    }
}

// A track of one rate is the track's own grid, whatever the window; a very
// slow block beside fast ones costs no more than its bounded holes.
TEST(WaveGrid, OneRateIsTheTracksGridAndSlowBlocksStayBounded)
{
    DISPLAY bed;
    TRACK* t = RampTrack(bed, 100, {{0, 100, 33}, {0.3345, 100, 40}, {0.8, 100, 20}});
    {
        auto lock = t->LockShared();
        const std::vector<float> own = t->GetSamples(kT0 + 0.1, kT0 + 0.95);
        const std::vector<float> grid = WaveSlots(*t, kT0 + 0.1, kT0 + 0.95, 100);
        ASSERT_EQ(own.size(), grid.size());
        for (size_t i = 0; i < own.size(); ++i)
            EXPECT_TRUE(own[i] == grid[i] || (std::isnan(own[i]) && std::isnan(grid[i]))) << i;
        EXPECT_TRUE(ResampledStretches(*t, kT0, kT0 + 1, 100).empty());
    }

    // One sample an hour before 500 Hz: the hole between them is closed
    // over at most 10 s, not over the hour's 1.8 million slots.
    DISPLAY slow;
    TRACK* s = RampTrack(slow, 500, {{0, 1.0f / 3600, 1}, {1, 500, 500}});
    auto lock = s->LockShared();
    const std::vector<float> grid = WaveSlots(*s, kT0 + 0.5, kT0 + 1.5, 500);
    ASSERT_EQ(grid.size(), 500u);
    for (size_t i = 0; i < grid.size(); ++i)
        ASSERT_NEAR(grid[i], 10 * (0.5 + double(i) / 500), 1e-4) << i;
    const auto stretches = ResampledStretches(*s, kT0, kT0 + 2, 500);
    ASSERT_EQ(stretches.size(), 1u);
    EXPECT_EQ(stretches[0].start, kT0);
    EXPECT_EQ(stretches[0].end, kT0 + 2);
    EXPECT_FLOAT_EQ(stretches[0].rate, 1.0f / 3600);
}
