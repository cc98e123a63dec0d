// A rebuild of a long wave track's overview lets the track's lock go between
// slices of records: it gives the overview one pass gives, and records added
// meanwhile from another thread are all coded.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "core/Track.h"

namespace {

constexpr double kSlicesT0 = 1.7e9;

struct SlicedWave : TRACK {
    SlicedWave() : TRACK(nullptr, nullptr, REC_WAV, "ART_WAV", "mmHg", 0, 100, 0xFFFF0000, 0) { srate = 100; }
};

// One second at 100 Hz whose values rise with the block number.
std::unique_ptr<WAV> SlicedBlock(size_t second)
{
    std::vector<float> s(100);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float((second * 7 + i) % 100);
    return std::make_unique<WAV>(kSlicesT0 + double(second), std::move(s), 100.0f);
}

TEST(OverviewSlices, ALongTrackRebuildsToTheSameBinsAndKeepsWhatCameMeanwhile)
{
    const size_t seconds = 3 * TRACK::kRebuildSliceRecs + 17;
    SlicedWave t;
    for (size_t s = 0; s < seconds; ++s)
        t.AddRec(SlicedBlock(s), true);
    const std::vector<uint16_t> once = t.overview;
    ASSERT_FALSE(once.empty());

    // A new display range codes every bin anew; the old range again gives
    // the bins coded block by block.
    t.mindisp = 50;
    t.RebuildOverview();
    EXPECT_NE(t.overview, once);
    t.mindisp = 0;
    t.RebuildOverview();
    EXPECT_EQ(t.overview, once);

    // Blocks added by another thread while rebuilds run are all in the
    // overview once both are done.
    const size_t more = 2000;
    std::atomic<bool> done{false};
    std::thread intake([&] {
        for (size_t s = seconds; s < seconds + more; ++s)
            t.AddRec(SlicedBlock(s), true);
        done = true;
    });
    while (!done.load())
        t.RebuildOverview();
    intake.join();
    t.RebuildOverview();
    SlicedWave whole;
    for (size_t s = 0; s < seconds + more; ++s)
        whole.AddRec(SlicedBlock(s), true);
    EXPECT_EQ(t.overview, whole.overview);
    EXPECT_EQ(t.overviewCoarse, whole.overviewCoarse);
}

}  // namespace
