// A rebuild of a long wave track's overview lets the track's lock go between
// slices of records: it gives the overview one pass gives, and records added
// meanwhile from another thread are all coded.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "core/Track.h"
#include "support/TrackCacheProbe.h"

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
    const std::vector<uint16_t> once = t.Overview();
    ASSERT_FALSE(once.empty());

    // A new display range codes every bin anew; the old range again gives
    // the bins coded block by block.
    t.mindisp = 50;
    t.RebuildOverview();
    EXPECT_NE(t.Overview(), once);
    t.mindisp = 0;
    t.RebuildOverview();
    EXPECT_EQ(t.Overview(), once);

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
    EXPECT_EQ(t.Overview(), whole.Overview());
    EXPECT_EQ(t.OverviewCoarse(), whole.OverviewCoarse());
}

TEST(OverviewSlices, ABlockFarAheadReplansFromTheBinsTheTrackHad)
{
    // Two hours of blocks, then one a day later: the overview is planned again
    // at a lower rate from its own bins, the same plan a rebuild makes. Each
    // bin holds at least the codes of every sample inside its span (a merged
    // bin may also reach a neighbour's).
    SlicedWave t, whole;
    const size_t seconds = 7200;
    for (size_t s = 0; s < seconds; ++s) {
        t.AddRec(SlicedBlock(s), true);
        whole.AddRec(SlicedBlock(s), true);
    }
    t.AddRec(SlicedBlock(86400), true);
    whole.AddRec(SlicedBlock(86400), true);
    TrackCacheProbe::ForgetOverviewStart(whole);  // planned from scratch
    whole.RebuildOverview();
    ASSERT_LT(t.Head().ovrate, TRACK::kOverviewRate);
    EXPECT_DOUBLE_EQ(t.Head().ovrate, whole.Head().ovrate);
    EXPECT_DOUBLE_EQ(t.Head().ovstart, whole.Head().ovstart);
    ASSERT_EQ(t.Overview().size(), whole.Overview().size());
    std::vector<unsigned> lows(t.Overview().size(), 256), highs(t.Overview().size(), 0);
    for (size_t s = 0; s < seconds; ++s) {
        const std::unique_ptr<WAV> w = SlicedBlock(s);
        for (size_t i = 0; i < w->samples.size(); ++i) {
            const double at = (double(s) + double(i) / 100) * t.Head().ovrate;
            if (std::fabs(at - std::round(at)) < 1e-6)
                continue;  // on a bin's edge: either bin may take it
            const auto bin = size_t(at);
            const unsigned code = t.ValueCode(w->samples[i]);
            lows[bin] = std::min(lows[bin], code);
            highs[bin] = std::max(highs[bin], code);
        }
    }
    size_t failing = 0;
    for (size_t b = 0; b < t.Overview().size(); ++b) {
        if (highs[b] == 0)
            continue;
        const unsigned lo = t.Overview()[b] & 0xFF, hi = t.Overview()[b] >> 8;
        if (!(lo != 0 && lo <= lows[b] && hi >= highs[b]) && failing++ < 5)
            ADD_FAILURE() << "bin " << b << ": " << lo << "-" << hi << " for samples " << lows[b] << "-" << highs[b];
    }
    EXPECT_EQ(failing, 0u);
    // The block far ahead is coded too.
    EXPECT_NE(t.Overview().back(), 0);
}

}  // namespace
