// The coarse overview level that whole-day views draw from: numeric tracks
// code their values into it, waveform tracks fold their overview into it,
// and the columns drawn from it show the same extremes as the records.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackPoints.h"

namespace {

constexpr double kT0 = 1700000000.0;
const double kCoarseSec = double(TRACK::kOverviewCoarse) / TRACK::kOverviewRate;  // 2.56 s

std::unique_ptr<TRACK> Numeric()
{
    return std::make_unique<TRACK>(nullptr, nullptr, REC_NUM, "HR", "bpm", 0, 254, 0xFFFFFFFF, 0);
}

// The highest point (smallest y) drawn per column.
std::map<int, int> TopPerColumn(const std::vector<POINT>& points)
{
    std::map<int, int> top;
    for (const POINT& p : points)
        top[p.x] = top.count(p.x) ? std::min(top[p.x], p.y) : p.y;
    return top;
}

}  // namespace

TEST(CoarseOverview, NumericValuesAreCodedPerCoarseBin)
{
    auto t = Numeric();
    for (int s = 0; s < 10; ++s)
        t->AddRec(std::make_unique<NUM>(kT0 + s, float(10 * s)), true);
    EXPECT_EQ(t->Head().ovstart, kT0);
    ASSERT_EQ(t->OverviewCoarse().size(), size_t(std::ceil(10 / kCoarseSec)));
    // Bin 0 holds 0, 10, 20 (0 .. 2.56 s): codes 1 .. 21 of a 0..254 range.
    EXPECT_EQ(t->OverviewCoarse()[0] & 0xFF, TRACK::ValueCode(0, 0, 254));
    EXPECT_EQ(t->OverviewCoarse()[0] >> 8, TRACK::ValueCode(20, 0, 254));
    // A record before the start moves the start and recodes everything.
    t->AddRec(std::make_unique<NUM>(kT0 - 5, 200.0f), true);
    EXPECT_EQ(t->Head().ovstart, kT0 - 5);
    EXPECT_EQ(t->OverviewCoarse()[0] >> 8, TRACK::ValueCode(200, 0, 254));
    // Removing data recodes from what is left; clearing drops the level.
    TrackCut cut;
    t->EraseRange(kT0 - 10, kT0 - 1, cut);
    EXPECT_EQ(t->Head().ovstart, kT0);
    EXPECT_EQ(t->OverviewCoarse()[0] >> 8, TRACK::ValueCode(20, 0, 254));
    t->Clear();
    EXPECT_TRUE(t->OverviewCoarse().empty());
    EXPECT_EQ(t->Head().ovstart, 0);
}

TEST(CoarseOverview, DayViewsShowEachColumnsLargestValue)
{
    // A day of 1 Hz values with one short spike per hour; at the smallest
    // scale (163.84 s a pixel) every spike must still reach its column's top.
    auto t = Numeric();
    constexpr int kDay = 86400;
    for (int s = 0; s < kDay; ++s)
        t->AddRec(std::make_unique<NUM>(kT0 + s, s % 3600 == 1800 ? 250.0f : 50.0f), true);
    const RECT plot{0, 0, 600, 100};
    const double pps = 0.006103515625;
    std::vector<POINT> points;
    std::vector<int> counts;
    TrackOverviewPoints(*t, plot, pps, kT0 + kDay, points, counts);
    const auto top = TopPerColumn(points);
    ASSERT_GT(top.size(), 500u);
    int spikes = 0;
    for (const auto& [x, y] : top)
        spikes += y < 10;
    EXPECT_EQ(spikes, 24);

    // The same day as a waveform: the coarse columns match the fine ones.
    TRACK w(nullptr, nullptr, REC_WAV, "ECG", "mV", -1, 1, 0xFF00FF00, 0);
    w.srate = 10;
    for (int s = 0; s < kDay; s += 10) {
        std::vector<float> v(100, 0.0f);
        if (s % 3600 == 1800)
            v[50] = 0.9f;
        w.AddRec(std::make_unique<WAV>(kT0 + s, std::move(v), 10.0f), true);
    }
    std::vector<POINT> coarse;
    std::vector<int> c1;
    TrackOverviewPoints(w, plot, pps, kT0 + kDay, coarse, c1);
    const auto topCoarse = TopPerColumn(coarse);
    int coarseSpikes = 0;
    for (const auto& [x, y] : topCoarse)
        coarseSpikes += y < 15;
    EXPECT_EQ(coarseSpikes, 24);
}

// Rows with the same overview layout share the fold of bins into columns:
// each still gets the curve it gets alone, also when rows of another layout
// (a later start) come in between.
TEST(CoarseOverview, RowsSharingColumnsEachGetTheirOwnCurve)
{
    auto wave = [](double start, int seconds, float (*value)(int)) {
        auto t = std::make_unique<TRACK>(nullptr, nullptr, REC_WAV, "W", "mV", -1, 1, 0xFF00FF00, 0);
        t->srate = 10;
        for (int s = 0; s < seconds; ++s) {
            std::vector<float> v(10);
            for (int k = 0; k < 10; ++k)
                v[size_t(k)] = value(s * 10 + k);
            t->AddRec(std::make_unique<WAV>(start + s, std::move(v), 10.0f), true);
        }
        return t;
    };
    std::vector<std::unique_ptr<TRACK>> tracks;
    tracks.push_back(wave(kT0, 7200, [](int i) { return float(std::sin(i * 0.01)); }));
    tracks.push_back(wave(kT0, 7200, [](int i) { return i % 5000 < 20 ? 0.9f : -0.2f; }));
    tracks.push_back(wave(kT0 + 333.3, 5000, [](int i) { return float(std::cos(i * 0.003)) * 0.5f; }));
    const RECT plot{40, 10, 700, 70};
    using Curve = std::pair<std::vector<POINT>, std::vector<int>>;
    int drawn = 0;
    for (double pps : {0.01, 0.05, 0.3, 2.0}) {
        for (double tright : {kT0 + 7200, kT0 + 3000.5}) {
            auto curveOf = [&](const TRACK& t) {
                Curve c;
                TrackOverviewPoints(t, plot, pps, tright, c.first, c.second);
                return c;
            };
            // Each alone, on a thread of its own (nothing shared before it).
            std::vector<Curve> alone;
            for (const auto& t : tracks)
                std::thread([&] { alone.push_back(curveOf(*t)); }).join();
            for (int round = 0; round < 2; ++round) {
                for (size_t i = 0; i < tracks.size(); ++i) {
                    const Curve c = curveOf(*tracks[i]);
                    drawn += !c.first.empty();
                    EXPECT_TRUE(c.first == alone[i].first && c.second == alone[i].second)
                        << "track " << i << " pps " << pps << " round " << round;
                }
            }
        }
    }
    EXPECT_GE(drawn, 40);  // of 48: the later track ends before some views
}
