// Opening and saving a recording in the viewer: one hour of 8 wave tracks
// at 250 Hz (1-second blocks) and 10 numerics at 1 Hz. Opening reads the
// file, sorts each track once, finds the display ranges and builds the
// overviews; saving writes the whole bed to a new file and renames it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_recording.h"
#include "core/Cmd.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "hour_bed.h"

namespace {
using hour_bed::kSeconds;
using hour_bed::kT0;

// CPU seconds this process has used, all its threads: a save runs on a
// file thread, so the benchmark's own CPU column misses it, and on a busy
// machine the CPU a save takes varies less than its wall time.
double ProcessCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The process's CPU time per iteration since `start`, as the counter cpu_ms.
void CountCpu(benchmark::State& state, double start)
{
    state.counters["cpu_ms"] =
        benchmark::Counter((ProcessCpuSeconds() - start) * 1e3, benchmark::Counter::kAvgIterations);
}

BenchRecording& Shared()
{
    static BenchRecording f("hour.medra", hour_bed::FillHour);
    return f;
}

void BM_OpenHour(benchmark::State& state)
{
    OpenInViewer(state, Shared().file);
}
BENCHMARK(BM_OpenHour)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SaveHour(benchmark::State& state)
{
    BenchRecording& f = Shared();
    DISPLAY bed(std::vector<std::string>{f.file});
    bed.WaitFileThreads();
    std::string out = (f.dir / "copy.medra").string();
    const double cpu = ProcessCpuSeconds();
    for (auto _ : state) {
        bed.SaveRange(out, 0, 0);
        bed.WaitFileThreads();
        if (bed.SaveFailed())
            state.SkipWithError("save failed");
    }
    CountCpu(state, cpu);
}
BENCHMARK(BM_SaveHour)->Unit(benchmark::kMillisecond)->UseRealTime();

// A saved copy of an hour as beds record it (16 waves at 500 Hz in 1-s
// blocks, 40 numerics at 1 Hz): the write time, and the file's bytes a
// second of records (times 86400 for a day).
void BM_SaveRecordedHour(benchmark::State& state)
{
    constexpr int kRecordedWaves = 16, kRecordedRate = 500, kRecordedNumerics = 40;
    DISPLAY bed(std::vector<std::string>{});
    std::vector<TRACK*> order;
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0, 0.01f);
    for (int i = 0; i < kRecordedWaves; ++i) {
        auto* t = new TRACK(&bed, nullptr, REC_WAV, "W" + std::to_string(i), "mV", -1, 1, 0xFF00FF00, 0);
        t->srate = kRecordedRate;
        // Each track its own frequency and some noise: no track repeats another.
        const double step = 0.07 * (1 + 0.013 * i);
        for (int s = 0; s < kSeconds; ++s) {
            std::vector<float> v(kRecordedRate);
            for (int k = 0; k < kRecordedRate; ++k)
                v[size_t(k)] = float(std::sin((s * kRecordedRate + k) * step)) + noise(rng);
            t->AddRec(std::make_unique<WAV>(kT0 + s, std::move(v), float(kRecordedRate)), false);
        }
        bed.AddTrack(t);
        order.push_back(t);
    }
    for (int i = 0; i < kRecordedNumerics; ++i) {
        auto* t = new TRACK(&bed, nullptr, REC_NUM, "N" + std::to_string(i), "bpm", 0, 200, 0xFFFFFF00, 0);
        for (int s = 0; s < kSeconds; ++s)
            t->AddRec(std::make_unique<NUM>(kT0 + s, float(60 + (s / 60 + i) % 40)), false);
        bed.AddTrack(t);
        order.push_back(t);
    }
    bed.SetTrackOrder(order);
    BenchRecordingFolder folder;
    const std::string out = (folder.path / "copy.medra").string();
    const double cpu = ProcessCpuSeconds();
    for (auto _ : state) {
        bed.SaveRange(out, 0, 0);
        bed.WaitFileThreads();
        if (bed.SaveFailed())
            state.SkipWithError("save failed");
    }
    CountCpu(state, cpu);
    state.counters["bytes"] = double(std::filesystem::file_size(out));
    state.counters["dayMB"] = double(std::filesystem::file_size(out)) * 24 / 1e6;
}
BENCHMARK(BM_SaveRecordedHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_EraseUndoHour(benchmark::State& state)
{
    BenchRecording& f = Shared();
    DISPLAY bed(std::vector<std::string>{f.file});
    bed.WaitFileThreads();
    for (auto _ : state) {
        bed.DoCommand(std::make_unique<CMD_ERASE_RANGE>(&bed, bed.GetTrackOrder(), kT0 + 600.5, kT0 + 1800.5));
        bed.Undo();
    }
}
BENCHMARK(BM_EraseUndoHour)->Unit(benchmark::kMillisecond);
}  // namespace
