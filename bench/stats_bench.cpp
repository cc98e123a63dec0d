// The statistics box of a whole day of one 500-Hz wave (43,200,000 samples
// in one-second blocks), side by side with the least any such computation
// costs: one copy of every sample into one array (BM_DayCopyOnce), and with
// the way it was computed before, walking the track value by value with its
// cursor into a growing array and copying that array again for the median
// (BM_DayStatisticsByCursor). The statistics walk the samples twice and
// copy none of them.
//
//   cmake --build build-bench --target stats_bench
//   taskset -c 0,1 build-bench/bench/stats_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackStats.h"

namespace {

constexpr int kSeconds = 86400;
constexpr int kRate = 500;
constexpr double kT0 = 1.7e9;

const TRACK& DayWave()
{
    static const std::unique_ptr<TRACK> track = [] {
        auto t = std::make_unique<TRACK>(nullptr, nullptr, REC_WAV, "ECG", "mV", -2, 2, 0xFFFFFFFF, 0);
        t->srate = kRate;
        for (int s = 0; s < kSeconds; ++s) {
            std::vector<float> v(kRate);
            for (int i = 0; i < kRate; ++i)
                v[size_t(i)] = std::round(std::sin(float(i) * 0.05f + float(s) * 0.001f) * 400.0f) / 200.0f;
            t->AddRec(std::make_unique<WAV>(kT0 + s, std::move(v), float(kRate)), true);
        }
        return t;
    }();
    return *track;
}

void BM_DayStatistics(benchmark::State& state)
{
    const TRACK& t = DayWave();
    for (auto _ : state)
        benchmark::DoNotOptimize(TrackStatsText(t, kT0, kT0 + kSeconds));
    state.counters["samples"] = double(kSeconds) * kRate;
}
BENCHMARK(BM_DayStatistics)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DayCopyOnce(benchmark::State& state)
{
    const TRACK& t = DayWave();
    for (auto _ : state) {
        std::vector<float> all;
        all.reserve(size_t(kSeconds) * kRate);
        for (const auto& r : t.recs) {
            const auto& s = static_cast<const WAV&>(*r).samples;
            all.insert(all.end(), s.begin(), s.end());
        }
        benchmark::DoNotOptimize(all.data());
    }
}
BENCHMARK(BM_DayCopyOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_DayStatisticsByCursor(benchmark::State& state)
{
    const TRACK& t = DayWave();
    for (auto _ : state) {
        std::vector<float> values;
        for (REC_ITERATOR it = t.Seek(kT0); it.IsValid(); it.Next()) {
            if (it.GetTime() > kT0 + kSeconds)
                break;
            const float v = it.GetValue();
            if (std::isfinite(v) && v != kGapMarker)
                values.push_back(v);
        }
        double sum = 0;
        for (float v : values)
            sum += v;
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(Median(values));
    }
}
BENCHMARK(BM_DayStatisticsByCursor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
