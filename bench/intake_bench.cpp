// The bound on record intake: one intake call (DEVICE::AddWav into a
// recording bed) for the worst device times and while an overview rebuild
// holds a track. Each benchmark reports the longest single call (max_ms)
// beside the mean, since the bound is on every call.
//
//   far_ahead:   one 1-s block 13.9 days ahead on each of 20 wave tracks
//   ahead_2d:    the same 2 days ahead
//   ahead_23h:   the same 23.9 hours ahead (inside the accepted window: the
//                overview of each track is planned again by its records)
//   behind_14d:  the same 13.9 days behind the tracks' first record
//   ahead_23h_on_day: one block 23.9 hours ahead on a track of 24 hours
//   during_rebuild: normal 1-s blocks on a track of 24 hours at 500 Hz while
//                another thread rebuilds that track's overview every 200 ms
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/Device.h"

#include "bench_recording.h"

namespace fs = std::filesystem;

namespace {

constexpr int kIntakeWaves = 20;
constexpr float kIntakeRate = 500;
constexpr double kDay = 86400;

// A recording bed with one device of `waves` wave tracks at 500 Hz, each
// holding `seconds` of 1-s blocks that end now.
struct IntakeBed {
    BenchRecordingFolder folder;
    DISPLAY bed{"INTAKE", {}};
    DEVICE* dev = nullptr;
    std::vector<TRACK*> waves;
    std::vector<float> block = std::vector<float>(size_t(kIntakeRate));
    double end = 0;

    IntakeBed(int count, int seconds)
    {
        dev = new DEVICE();
        dev->model = "IntakeMonitor";
        dev->bed = &bed;
        bed.AddDevice(dev);
        for (int i = 0; i < count; ++i)
            waves.push_back(dev->AddTrack(REC_WAV, "W" + std::to_string(i), "mV", -1, 1, 0, 0, kIntakeRate));
        for (size_t k = 0; k < block.size(); ++k)
            block[k] = std::sin(float(k) * 0.07f);
        bed.StartRecording();
        end = ClockNow();
        const double start = end - seconds;
        for (int s = 0; s < seconds; ++s)
            for (TRACK* t : waves)
                dev->AddWav(t, start + s, block);
    }
    ~IntakeBed() { bed.StopRecording(); }

    // One intake call; its duration in ms.
    double Timed(TRACK* t, double time)
    {
        const auto a = std::chrono::steady_clock::now();
        dev->AddWav(t, time, block);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
    }
};

// One block at `offset` seconds from the end of the data on every track,
// once per iteration, on a bed with an hour of data per track.
void OffsetBlocks(benchmark::State& state, double offset, bool fromStart)
{
    IntakeBed b(kIntakeWaves, 3600);
    double worst = 0, total = 0;
    size_t calls = 0;
    for (auto _ : state) {
        const double at = fromStart ? b.end - 3600 + offset : b.end + offset;
        for (TRACK* t : b.waves) {
            const double ms = b.Timed(t, at + double(calls));
            worst = std::max(worst, ms);
            total += ms;
            ++calls;
        }
    }
    state.counters["max_ms"] = worst;
    state.counters["mean_ms"] = total / double(std::max<size_t>(calls, 1));
    state.counters["calls"] = double(calls);
}

void BM_IntakeFarAhead(benchmark::State& state)
{
    OffsetBlocks(state, 13.9 * kDay, false);
}
BENCHMARK(BM_IntakeFarAhead)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IntakeAhead2Days(benchmark::State& state)
{
    OffsetBlocks(state, 2 * kDay, false);
}
BENCHMARK(BM_IntakeAhead2Days)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IntakeAhead23Hours(benchmark::State& state)
{
    OffsetBlocks(state, 23.9 * 3600, false);
}
BENCHMARK(BM_IntakeAhead23Hours)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_IntakeBehind14Days(benchmark::State& state)
{
    OffsetBlocks(state, -13.9 * kDay, true);
}
BENCHMARK(BM_IntakeBehind14Days)->Unit(benchmark::kMillisecond)->Iterations(5);

// One block 23.9 hours ahead on a track holding a day at 500 Hz (its
// overview is planned again inside the call), a few times over.
void BM_IntakeAhead23HoursOnDay(benchmark::State& state)
{
    IntakeBed b(1, int(kDay));
    double worst = 0, total = 0;
    size_t calls = 0;
    for (auto _ : state) {
        const double ms = b.Timed(b.waves[0], b.end + 23.9 * 3600 + double(calls));
        worst = std::max(worst, ms);
        total += ms;
        ++calls;
    }
    state.counters["max_ms"] = worst;
    state.counters["mean_ms"] = total / double(std::max<size_t>(calls, 1));
}
BENCHMARK(BM_IntakeAhead23HoursOnDay)->Unit(benchmark::kMillisecond)->Iterations(5);

// Normal blocks while another thread rebuilds the overview of the same track
// (what a change of its display range or gain does) every 200 ms.
void BM_IntakeDuringRebuild(benchmark::State& state)
{
    IntakeBed b(1, int(kDay));
    TRACK* t = b.waves[0];
    std::atomic<bool> stop{false};
    std::atomic<int> rebuilds{0};
    double rebuildWorst = 0;
    std::thread rebuilder([&] {
        while (!stop.load()) {
            const auto a = std::chrono::steady_clock::now();
            t->RebuildOverview();
            rebuildWorst = std::max(
                rebuildWorst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
            rebuilds.fetch_add(1);
            // An edit now and then, not one after the other: a rebuild
            // that always holds the track would starve the intake.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    while (rebuilds.load() == 0)
        std::this_thread::yield();
    double worst = 0, total = 0;
    size_t calls = 0;
    double at = b.end;
    for (auto _ : state) {
        const double ms = b.Timed(t, at);
        at += 1;
        worst = std::max(worst, ms);
        total += ms;
        ++calls;
        // Blocks come once a second from a device; here every 20 ms, so
        // that they fall at every point of a rebuild.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop.store(true);
    rebuilder.join();
    state.counters["max_ms"] = worst;
    state.counters["mean_ms"] = total / double(std::max<size_t>(calls, 1));
    state.counters["rebuild_max_ms"] = rebuildWorst;
    state.counters["rebuilds"] = double(rebuilds.load());
}
BENCHMARK(BM_IntakeDuringRebuild)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
