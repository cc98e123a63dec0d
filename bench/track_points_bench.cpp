// Building a track row's polylines, as the track view does for every row on
// every 50 ms repaint: value by value above 25 pixels per second, from the
// min/max overview at or below it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackPoints.h"

namespace {

constexpr double kT0 = 1700000000.0;

// One hour of a 500 Hz wave in one-second records.
std::unique_ptr<TRACK> MakeWave()
{
    auto t = std::make_unique<TRACK>(nullptr, nullptr, REC_WAV, "ECG", "mV", -2, 2, 0xFF00FF00, 1);
    t->srate = 500;
    for (int s = 0; s < 3600; ++s) {
        std::vector<float> v(500);
        for (int i = 0; i < 500; ++i)
            v[i] = float(std::sin((s * 500 + i) * 0.05));
        t->AddRec(std::make_unique<WAV>(kT0 + s, std::move(v), 500.0f), true);
    }
    return t;
}

void BM_RowPoints(benchmark::State& state)
{
    static const std::unique_ptr<TRACK> wave = MakeWave();
    const double pps = double(state.range(0)) / 10.0;
    const RECT plot{200, 0, 1900, 50};
    std::vector<POINT> points;
    std::vector<int> counts;
    for (auto _ : state) {
        points.clear();
        counts.clear();
        TrackOverviewPoints(*wave, plot, pps, kT0 + 1800, points, counts);
        benchmark::DoNotOptimize(points.data());
    }
    state.counters["points"] = double(points.size());
}

}  // namespace

// 0.5, 5 and 25 px/s use the overview; 100 and 500 px/s walk the samples.
BENCHMARK(BM_RowPoints)->Arg(5)->Arg(50)->Arg(250)->Arg(1000)->Arg(5000);
