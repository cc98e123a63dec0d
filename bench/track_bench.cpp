// One hour of a typical bed (16 wave tracks at 500 Hz in 1-second records,
// 16 numerics at 1 Hz) appended with the overview kept up to date, then read
// back with GetSamples and compared with a plain copy of the same samples.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "core/Track.h"

namespace {

constexpr int kWaveTracks = 16;
constexpr int kNumTracks = 16;
constexpr int kSeconds = 3600;
constexpr int kRate = 500;
constexpr double kT0 = 1.7e9;
// 16 tracks of 3600 s at 500 Hz make 28,800,000 samples; the numerics are not in this divisor,
// though their cost is in the figures it divides.
constexpr double kWaveSamples = double(kWaveTracks) * kSeconds * kRate;

// Waves take indexes 0 to 15 and numerics 16 to 31; MakeRecords and the read-back loops rely on
// that order.
std::vector<std::unique_ptr<TRACK>> MakeTracks()
{
    std::vector<std::unique_ptr<TRACK>> t;
    for (int i = 0; i < kWaveTracks; ++i) {
        t.push_back(
            std::make_unique<TRACK>(nullptr, nullptr, REC_WAV, "W" + std::to_string(i), "mV", -5, 5, 0xFF00FF00, 0));
        t.back()->srate = kRate;
    }
    for (int i = 0; i < kNumTracks; ++i)
        t.push_back(
            std::make_unique<TRACK>(nullptr, nullptr, REC_NUM, "N" + std::to_string(i), "", 0, 200, 0xFFFFFFFF, 0));
    return t;
}

// Records in arrival order: second by second, every track's record of that second.
std::vector<std::pair<TRACK*, std::unique_ptr<REC>>> MakeRecords(std::vector<std::unique_ptr<TRACK>>& tracks)
{
    std::vector<std::pair<TRACK*, std::unique_ptr<REC>>> recs;
    recs.reserve(size_t(kSeconds) * tracks.size());
    for (int s = 0; s < kSeconds; ++s) {
        for (int i = 0; i < kWaveTracks; ++i) {
            std::vector<float> v(kRate);
            // A ramp wrapped at 1000 stays within -5 to 4.99, inside the track's range: k=30, i=1,
            // s=0 gives 1121, wrapped to 121, hence -3.79.
            for (int k = 0; k < kRate; ++k)
                v[size_t(k)] = float((k * 37 + i * 11 + s) % 1000) / 100 - 5;
            recs.emplace_back(tracks[size_t(i)].get(), std::make_unique<WAV>(kT0 + s, std::move(v), float(kRate)));
        }
        for (int i = 0; i < kNumTracks; ++i)
            recs.emplace_back(tracks[size_t(kWaveTracks + i)].get(),
                              std::make_unique<NUM>(kT0 + s, float(60 + i + s % 7)));
    }
    return recs;
}

size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

void BM_AppendHour(benchmark::State& state)
{
    double totalNs = 0, bytesPerSample = 0;
    for (auto _ : state) {
        // Taken before MakeTracks, so that the track objects count towards the bytes too.
        size_t before = HeapInUse();
        auto tracks = MakeTracks();
        auto recs = MakeRecords(tracks);
        // Only the AddRec loop lies between the two clock readings; building the records would
        // otherwise blur the result.
        auto t0 = std::chrono::steady_clock::now();
        for (auto& [track, rec] : recs)
            track->AddRec(std::move(rec), true);
        auto t1 = std::chrono::steady_clock::now();
        double ns = std::chrono::duration<double, std::nano>(t1 - t0).count();
        state.SetIterationTime(ns / 1e9);
        totalNs += ns;
        // Everything the hour holds (sample arrays, record objects, queues,
        // overviews, numerics) over the wave samples.
        recs.clear();
        // clear() keeps the capacity: 115,200 pairs of 16 bytes would add 0.064 bytes to each
        // sample's share.
        recs.shrink_to_fit();
        // Overwritten each time, so the last iteration is the one reported; the floats alone
        // account for 4.
        bytesPerSample = double(HeapInUse() - before) / kWaveSamples;
    }
    // Mean per iteration, then per sample: 288 ms an iteration is 10 ns.
    state.counters["ns_per_sample"] = totalNs / double(state.iterations()) / kWaveSamples;
    state.counters["bytes_per_sample"] = bytesPerSample;
}
BENCHMARK(BM_AppendHour)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

struct Filled {
    std::vector<std::unique_ptr<TRACK>> tracks = MakeTracks();
    Filled()
    {
        auto recs = MakeRecords(tracks);
        for (auto& [track, rec] : recs)
            track->AddRec(std::move(rec), true);
    }
};

Filled& Hour()
{
    // Filled once, on the first call; both read benchmarks call this before their timed loop, so
    // the fill is not measured.
    static Filled f;
    return f;
}

void BM_GetSamplesHour(benchmark::State& state)
{
    Filled& f = Hour();
    const double chunk = double(state.range(0));
    size_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWaveTracks; ++i) {
            TRACK& t = *f.tracks[size_t(i)];
            // One lock covers all chunks of a track, here and in BM_PlainCopyHour, so both take it
            // equally often.
            auto l = t.LockShared();
            for (double a = kT0; a < kT0 + kSeconds; a += chunk) {
                auto v = t.GetSamples(a, a + chunk);
                n += v.size();
                benchmark::DoNotOptimize(v.data());
            }
        }
    }
    // Rate and inversion turn n into seconds per sample: 28.8 million samples in 0.0288 s give
    // 1e-9.
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same samples copied record by record into a fresh buffer per chunk.
void BM_PlainCopyHour(benchmark::State& state)
{
    Filled& f = Hour();
    const size_t perChunk = size_t(state.range(0)) * kRate;
    size_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWaveTracks; ++i) {
            TRACK& t = *f.tracks[size_t(i)];
            auto l = t.LockShared();
            const size_t recsPerChunk = size_t(state.range(0));
            for (size_t r = 0; r < t.recs.size(); r += recsPerChunk) {
                // new float[] leaves the buffer unset, so no zeroing is timed beside the copy.
                std::unique_ptr<float[]> buf(new float[perChunk]);
                for (size_t k = 0; k < recsPerChunk && r + k < t.recs.size(); ++k) {
                    const auto& w = static_cast<const WAV&>(*t.recs[r + k]);
                    // Slot k of the buffer is kRate floats long, so this needs records of one
                    // second each, as MakeRecords builds them.
                    std::memcpy(buf.get() + k * kRate, w.samples.data(), w.samples.size() * sizeof(float));
                }
                // Counts a full chunk even for a short last one; 10 and 3600 both divide the 3600
                // records, so neither leaves one.
                n += perChunk;
                benchmark::DoNotOptimize(buf.get());
            }
        }
    }
    state.counters["ns_per_sample"] =
        benchmark::Counter(double(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_GetSamplesHour)->Arg(10)->Arg(3600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopyHour)->Arg(10)->Arg(3600)->Unit(benchmark::kMillisecond);

}  // namespace
