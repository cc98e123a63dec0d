#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "formats/CsvWaves.h"

// The slopes a band allows, from the hulls, are those every pair of points
// allows (the band holds a line exactly when each pair's slope range does):
// checked against all pairs for rows on a grid, jittered rows and rows
// bending away from a line.
TEST(CsvWaves, BandSlopesAreThoseEveryPairAllows)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-1, 1);
    for (int shape = 0; shape < 3; ++shape) {
        for (int trial = 0; trial < 20; ++trial) {
            const double width = 0.003 + 0.001 * trial;
            BandFit fit(width);
            fit.Clear();
            std::vector<double> ys;
            for (int i = 0; i < 300; ++i) {
                const double line = i / 256.0;
                double y = line;
                if (shape == 0)
                    y = std::round(line * 300) / 300;  // the row nearest a 256 Hz sample, rows at 300 Hz
                else if (shape == 1)
                    y = line + 0.002 * jitter(random);
                else
                    y = line + 1e-6 * i * i;
                double lo = -std::numeric_limits<double>::infinity(), hi = -lo;
                for (size_t a = 0; a < ys.size(); ++a) {
                    const double d = double(ys.size() - a);
                    lo = std::max(lo, (y - ys[a] - width) / d);
                    hi = std::min(hi, (y - ys[a] + width) / d);
                }
                for (size_t a = 0; a < ys.size(); ++a)
                    for (size_t b = a + 1; b < ys.size(); ++b) {
                        lo = std::max(lo, (ys[b] - ys[a] - width) / double(b - a));
                        hi = std::min(hi, (ys[b] - ys[a] + width) / double(b - a));
                    }
                const bool fits = lo <= hi;
                ASSERT_EQ(fit.Add(y), fits) << "shape " << shape << " point " << i;
                if (!fits)
                    break;
                ys.push_back(y);
                if (ys.size() > 1) {
                    ASSERT_NEAR(fit.Lo(), lo, 1e-12);
                    ASSERT_NEAR(fit.Hi(), hi, 1e-12);
                }
            }
        }
    }
}

// Columns as writers leave them: each stretch's rate (but for its first
// samples where the rows cannot tell it from the stretch before) and every
// sample's place. A row missing now and then, or at regular intervals, is a missing
// sample, not another rate; times jittering by a third of a step keep the
// rate; rows at a rate the stretch's does not divide take the whole rate
// their line allows, also where the blocks drift by a tenth of a sample.
TEST(CsvWaves, EachStretchTakesItsOwnRate)
{
    struct Case {
        const char* what;
        double rowRate;
        std::vector<std::pair<double, int>> stretches;  // rate, samples
        int skipEvery;                                  // a row left out every so many samples (0 none)
        double jitter;                                  // of each row, in row steps
        double drift = 0;                               // of each block of a quarter second, in samples
    } cases[] = {
        {"one rate", 100, {{100, 3000}}, 0, 0},
        {"rows missed at regular intervals", 100, {{100, 3000}}, 7, 0},
        {"rows missed now and then", 500, {{250, 3000}}, 97, 0},
        {"jittering times", 100, {{100, 3000}}, 0, 0.3},
        {"rate changes on one grid", 500, {{250, 1000}, {500, 2000}, {250, 1000}}, 0, 0},
        {"rates the grid does not divide", 300, {{256, 1024}, {100, 400}, {300, 1200}}, 0, 0},
        {"drifting blocks the grid does not divide", 500, {{256, 1024}, {360, 1440}, {500, 2000}}, 0, 0, 0.1},
        {"drifting blocks of a rate near the grid's", 512, {{512, 2048}, {500, 2000}}, 0, 0, 0.05},
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CsvWaveBlock> blocks;
        CsvWaveColumn column(1 / c.rowRate, float(c.stretches[0].first),
                             [&](CsvWaveBlock&& b) { blocks.push_back(std::move(b)); });
        std::vector<double> times, rates, begun;  // begun: when the sample's stretch began
        double t = 1800000000.0;
        int value = 0;
        size_t added = 0;
        for (auto [rate, count] : c.stretches) {
            if (!times.empty())
                t = times.back() + 1 / rate;  // one of its own steps after the stretch before
            double drift = 0;
            for (int k = 0; k < count; ++k, ++value) {
                if (k % (int(rate) / 4 + 3) == 0)
                    drift = k ? c.drift * unit(random) : 0;
                const double at = t + (k + drift) / rate;
                times.push_back(at);
                rates.push_back(rate);
                begun.push_back(times[times.size() - 1 - size_t(k)]);
                if (c.skipEvery && value % c.skipEvery == c.skipEvery / 2)
                    continue;
                const double row = 1800000000.0 + std::round((at - 1800000000.0) * c.rowRate) / c.rowRate;
                column.Add(row + c.jitter * unit(random) / c.rowRate, float(value));
                ++added;
            }
        }
        // A column holds back no more than a stretch's undecided samples
        // and an open block.
        size_t handed = 0;
        for (const CsvWaveBlock& b : blocks)
            handed += b.samples.size();
        EXPECT_GE(handed + CsvWaveColumn::kDecideSamples + CsvWaveColumn::kMaxBlockSamples, added);
        column.Finish();
        size_t seen = 0, wrongRate = 0, off = 0;
        for (const CsvWaveBlock& b : blocks) {
            for (size_t j = 0; j < b.samples.size(); ++j, ++seen) {
                const auto k = size_t(b.samples[j]);
                // A new stretch's first samples on consecutive rows of the
                // one before (512 -> 500 Hz) fit its line as well: their
                // rate is counted from a tenth of a second on.
                const bool settled = times[k] - begun[k] > 0.1;
                wrongRate += settled && b.rate != float(rates[k]);
                // Within half a row of its time, but for the jitter.
                off += std::fabs(b.start + double(j) / b.rate - times[k]) > (0.5 + c.jitter) / c.rowRate + 1e-6;
            }
        }
        EXPECT_EQ(wrongRate, 0u);
        EXPECT_EQ(off, 0u);
        EXPECT_EQ(seen, added);
    }
}
