#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackPoints.h"
#include "core/TrackStats.h"

namespace {

constexpr double kT0 = 1700000000.0;

std::unique_ptr<TRACK> NumTrack(std::initializer_list<std::pair<double, float>> values, float mindisp = 0,
                                float maxdisp = 100)
{
    auto t = std::make_unique<TRACK>(nullptr, nullptr, REC_NUM, "HR", "bpm", mindisp, maxdisp, 0xFF00FF00, 0);
    for (auto [dt, v] : values)
        t->AddRec(std::make_unique<NUM>(kT0 + dt, v), true);
    return t;
}

}  // namespace

TEST(TrackStats, GroupedNumberTexts)
{
    const std::pair<uint64_t, const char*> ints[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {100000, "100,000"}};
    for (auto [v, text] : ints)
        EXPECT_EQ(UIntToGroupedString(v), text);
    const std::pair<float, const char*> floats[] = {
        {-12345.5f, "-12,346"},
        {0.25f, "0.25"},
        {3.0f, "3"},
        {-3.0f, "-3"},
        {1234.0f, "1,234"},
        {-0.5f, "-0.5"},
        // Four significant digits: no float noise, every integer digit kept.
        {32.37f, "32.37"},
        {78.929634f, "78.93"},
        {137.987f, "138"},
        {-0.15701458f, "-0.157"},
        {-0.1f, "-0.1"},
        {16777216.0f, "16,777,216"},
        {5.2510427e-07f, "5.251e-07"},
        {1e-7f, "1e-07"}};
    for (auto [v, text] : floats)
        EXPECT_EQ(FloatToGroupedString(v), text) << v;
}

TEST(TrackStats, Median)
{
    EXPECT_FLOAT_EQ(Median({3, 1, 2}), 2);
    EXPECT_FLOAT_EQ(Median({4, 1, 3, 2}), 2.5f);
    EXPECT_FLOAT_EQ(Median({7}), 7);
    try {
        Median({});
        FAIL() << "no error";
    } catch (const std::domain_error& e) {
        EXPECT_STREQ(e.what(), "median of an empty vector");
    }
}

TEST(TrackStats, TextsOfRanges)
{
    auto t = NumTrack({{0, 9}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 9}});
    EXPECT_EQ(TrackStatsText(*t, kT0 + 1, kT0 + 4),
              "Count: 4\nMean: 2.5\nMedian: 2.5\nMinimum: 1\nMaximum: 4\nRange: 3");
    EXPECT_EQ(TrackStatsText(*t, kT0 + 10, kT0 + 20), "No values");

    // Float noise far below the values' scale reads as 0; every line has the
    // digits of the largest magnitude.
    auto noisy = NumTrack({{0, 0.15701458f}, {1, -0.15701458f}, {2, 1e-7f}});
    EXPECT_EQ(TrackStatsText(*noisy, kT0, kT0 + 2),
              "Count: 3\nMean: 0\nMedian: 0\nMinimum: -0.157\nMaximum: 0.157\nRange: 0.314");

    auto negative = NumTrack({{0, -5}, {1, -3}, {2, std::numeric_limits<float>::quiet_NaN()}, {3, 3.4028235e38f}});
    EXPECT_EQ(TrackStatsText(*negative, kT0, kT0 + 3),
              "Count: 2\nMean: -4\nMedian: -4\nMinimum: -5\nMaximum: -3\nRange: 2");

    TRACK events(nullptr, nullptr, REC_STR, "EVENT", "", 0, 0, 0xFFFFFFFF, 0);
    for (int i = 0; i < 3; ++i)
        events.AddRec(std::make_unique<STR>(kT0 + i, "EVT #" + std::to_string(i + 1)), true);
    EXPECT_EQ(TrackStatsText(events, kT0, kT0 + 10), "Count: 3\n");

    // Wave samples count one by one; 1,000 groups.
    TRACK wave(nullptr, nullptr, REC_WAV, "ECG", "mV", -1, 1, 0xFFFFFFFF, 0);
    wave.srate = 100;
    wave.AddRec(std::make_unique<WAV>(kT0, std::vector<float>(2000, 0.5f), 100.0f), true);
    EXPECT_EQ(TrackStatsText(wave, kT0, kT0 + 9.995).substr(0, 20), "Count: 1,000\nMean: 0");
}

namespace {

// The values a cursor walk from Seek(start) to the first value after end
// gives, one by one: what the statistics must count.
std::vector<float> WalkedValues(const TRACK& track, double start, double end)
{
    std::vector<float> values;
    for (REC_ITERATOR it = track.Seek(start); it.IsValid(); it.Next()) {
        const double t = it.GetTime();
        if (t < start)
            continue;
        if (t > end)
            break;
        const float v = track.rectype == REC_STR ? 0.0f : it.GetValue();
        if (std::isfinite(v) && v != kGapMarker)
            values.push_back(v);
    }
    return values;
}

}  // namespace

TEST(TrackStats, CollectedValuesAreExactlyTheWalkedOnes)
{
    // Blocks that overlap, leave holes, hold missing samples and the gap
    // marker, an empty block, a number inside the wave track and a block
    // whose rate differs from the track's.
    TRACK wave(nullptr, nullptr, REC_WAV, "ECG", "mV", -1, 1, 0xFFFFFFFF, 0);
    wave.srate = 100;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto block = [](int first, int n) {
        std::vector<float> v;
        for (int i = 0; i < n; ++i)
            v.push_back(0.001f * float((first + i) * 7919 % 1000) - 0.5f);
        return v;
    };
    std::vector<float> b1 = block(0, 250);
    b1[3] = nan;
    b1[17] = kGapMarker;
    b1[249] = std::numeric_limits<float>::infinity();
    wave.AddRec(std::make_unique<WAV>(kT0, b1, 100.0f), true);
    wave.AddRec(std::make_unique<WAV>(kT0 + 2.0, block(250, 100), 100.0f), true);  // overlaps the first
    wave.AddRec(std::make_unique<WAV>(kT0 + 3.5, std::vector<float>{}, 100.0f), true);
    wave.AddRec(std::make_unique<NUM>(kT0 + 3.7, 0.25f), true);
    wave.AddRec(std::make_unique<WAV>(kT0 + 10, block(350, 300), 50.0f), true);
    wave.AddRec(std::make_unique<WAV>(kT0 + 20, block(650, 100), 100.0f), true);

    auto numbers = NumTrack({{0, 5}, {1, nan}, {2, kGapMarker}, {3, -7}, {3, 8}, {9, 1.5f}});
    TRACK events(nullptr, nullptr, REC_STR, "EVENT", "", 0, 0, 0xFFFFFFFF, 0);
    for (double dt : {0.5, 2.5, 6.0})
        events.AddRec(std::make_unique<STR>(kT0 + dt, "MARK"), true);

    const std::pair<double, double> ranges[] = {
        {kT0 - 10, kT0 + 100},       // everything
        {kT0 + 0.015, kT0 + 2.305},  // inside blocks at both ends
        {kT0 + 2.0, kT0 + 2.0},      // one instant
        {kT0 + 3.5, kT0 + 3.7},      // the empty block and the number
        {kT0 + 12.34, kT0 + 19.99},  // the slower block's tail up to the next one
        {kT0 + 21.5, kT0 + 30},      // past the end of the data
        {kT0 + 40, kT0 + 50},        // nothing
        {kT0 + 5, kT0 + 1},          // reversed
    };
    for (const TRACK* track : std::initializer_list<const TRACK*>{&wave, numbers.get(), &events})
        for (auto [start, end] : ranges) {
            const std::vector<float> expected = WalkedValues(*track, start, end);
            const std::vector<float> got = CollectRangeValues(*track, start, end);
            ASSERT_EQ(got.size(), expected.size()) << track->name << " " << start - kT0 << ".." << end - kT0;
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], expected[i]) << track->name << " value " << i;
            // The text's sum, extremes and median come from these values, once.
            if (!expected.empty() && track->rectype != REC_STR) {
                std::vector<float> sorted = expected;
                std::sort(sorted.begin(), sorted.end());
                const size_t m = sorted.size() / 2;
                const float median = sorted.size() % 2 ? sorted[m] : (sorted[m - 1] + sorted[m]) * 0.5f;
                EXPECT_NE(TrackStatsText(*track, start, end).find("Median: " + FloatToGroupedString(median) + "\n"),
                          std::string::npos)
                    << track->name;
            }
        }
}

TEST(TrackStats, RangeIsSelectionOrWholeBed)
{
    EXPECT_EQ(StatsRange(10, 20, 1, 100), std::make_pair(10.0, 20.0));
    EXPECT_EQ(StatsRange(0, 20, 1, 100), std::make_pair(1.0, 100.0));
    EXPECT_EQ(StatsRange(10, 0, 1, 100), std::make_pair(1.0, 100.0));
    EXPECT_EQ(StatsRange(10, 10, 1, 100), std::make_pair(1.0, 100.0));
    EXPECT_EQ(StatsRange(20, 10, 1, 100), std::make_pair(10.0, 20.0));
}

TEST(TrackPoints, SamplePathPlacesValuesByDisplayRange)
{
    // plot 100..300 x 10..110 (height 100); right edge at kT0 + 20, 10 pixels per second
    const RECT plot{100, 10, 300, 110};
    auto t = NumTrack({{0, 0}, {5, 50}, {10, 100}, {15, 25}, {30, 60}});
    std::vector<POINT> points;
    std::vector<int> counts;
    TrackOverviewPoints(*t, plot, 10, kT0 + 20, points, counts);
    // x = 300 - trunc((20 - t) * 10) - 1; y = 110 - (100 * v / 100 + 0.5), clamped to 11..109
    EXPECT_EQ(points, (std::vector<POINT>{{99, 109}, {149, 60}, {199, 11}, {249, 85}}));
    EXPECT_EQ(counts, std::vector<int>{4});

    // A lone value keeps its point as a run of one; a flat range draws in the middle.
    auto flat = NumTrack({{19, 5}}, 7, 7);
    points.clear();
    counts.clear();
    TrackOverviewPoints(*flat, plot, 10, kT0 + 20, points, counts);
    EXPECT_EQ(points, (std::vector<POINT>{{289, 60}}));
    EXPECT_EQ(counts, std::vector<int>{1});
    auto flat2 = NumTrack({{18, 5}, {19, 6}}, 7, 7);
    points.clear();
    counts.clear();
    TrackOverviewPoints(*flat2, plot, 10, kT0 + 20, points, counts);
    EXPECT_EQ(points, (std::vector<POINT>{{279, 60}, {289, 60}}));
    EXPECT_EQ(counts, std::vector<int>{2});

    // Text tracks lie on the top line, clamped one pixel below it.
    TRACK events(nullptr, nullptr, REC_STR, "EVENT", "", 0, 0, 0xFFFFFFFF, 0);
    events.AddRec(std::make_unique<STR>(kT0 + 12, "a"), true);
    events.AddRec(std::make_unique<STR>(kT0 + 14, "b"), true);
    points.clear();
    counts.clear();
    TrackOverviewPoints(events, plot, 10, kT0 + 20, points, counts);
    EXPECT_EQ(points, (std::vector<POINT>{{219, 11}, {239, 11}}));
}

TEST(TrackPoints, OverviewPathMakesOneColumnPerPixel)
{
    TRACK wave(nullptr, nullptr, REC_WAV, "ART", "mmHg", 0, 254, 0xFFFF0000, 0);
    wave.srate = 100;
    // 10 s of a ramp 0..254 repeated every second
    std::vector<float> s(1000);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float(i % 100) * 254.0f / 99.0f;
    wave.AddRec(std::make_unique<WAV>(kT0, s, 100.0f), true);
    ASSERT_FALSE(wave.Overview().empty());
    const RECT plot{0, 0, 100, 255};
    std::vector<POINT> points;
    std::vector<int> counts;
    // 5 pixels per second: 5 bins per pixel column
    TrackOverviewPoints(wave, plot, 5, kT0 + 10, points, counts);
    ASSERT_FALSE(counts.empty());
    EXPECT_TRUE(std::all_of(counts.begin(), counts.end(), [](int c) { return c == 2; }));
    for (size_t i = 0; i + 1 < points.size(); i += 2) {
        EXPECT_EQ(points[i].x, points[i + 1].x);
        EXPECT_GE(points[i].y, points[i + 1].y) << "minimum below maximum";
        EXPECT_GE(points[i].x, 49);
        EXPECT_LE(points[i].x, 99);
    }
    // The first column starts where the data starts: 10 s before the right
    // edge, x = 100 - 50 - 1.
    EXPECT_EQ(points.front().x, 49);
}
