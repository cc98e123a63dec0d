// Memory of a live bed: a monitor like the demo's (18 waves at 100 Hz in
// 10-sample blocks, 34 numerics every 2 s) recording through the DEVICE value
// functions at accelerated time, into its gzip file.
//
// BM_LiveBedHour: one hour held in the bed, the device's blocks joined into
// long records as the recorder does (joined) or each kept as it came (blocks,
// fed without a device), or joined with the waves alone (2). Counters: heap bytes per raw sample byte held
// (heap_per_raw; the heap's in-use bytes, mallinfo2) and the resident size's
// growth per raw byte (rss_per_raw).
//
// BM_LiveBedDay: a day, with the hourly cut of CUT_HOURLY (a new file of the
// same patient each hour, as the file-cut thread does: StartRecording) or
// without it (the bed holds the whole day). Prints the resident size and the
// heap in use at the end of each hour, before and after the cut.
//
// Each benchmark measures memory, so run one per process:
//   live_day_bench --benchmark_filter='LiveBedHour/0'   (joined)
//   live_day_bench --benchmark_filter='LiveBedHour/1'   (blocks)
//   live_day_bench --benchmark_filter='LiveBedHour/2'   (joined, waves alone)
//   live_day_bench --benchmark_filter='LiveBedDay/1'    (hourly cut)
//   live_day_bench --benchmark_filter='LiveBedDay/0'    (no cut)
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/BlockJoin.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "platform/Allocator.h"

#include "bench_recording.h"

namespace fs = std::filesystem;

namespace {
constexpr int kWaves = 18;
constexpr int kNumerics = 34;
constexpr int kNumericEverySec = 2;
constexpr float kRateHz = 100;
constexpr int kBlock = 10;
constexpr double kT0 = 1700000000.0;

double ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

double HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks) + double(m.hblkhd);
}

// The wave samples the bed holds and its record count.
void Held(DISPLAY& bed, double& samples, double& records)
{
    samples = records = 0;
    for (TRACK* t : bed.GetTracks()) {
        auto hold = t->LockShared();
        records += double(t->recs.size());
        for (const auto& r : t->recs)
            if (r->GetType() == REC_WAV)
                samples += double(r->GetCount());
    }
}

// A bed recording a demo-like monitor into a temporary folder, with its own
// clock that the feed moves on.
struct LiveBed {
    BenchRecordingFolder folder{"%r_%h%i%s"};
    std::atomic<double> now{kT0};
    DISPLAY* bed = nullptr;
    DEVICE* dev = nullptr;
    std::vector<TRACK*> waves, numerics;
    std::vector<std::vector<float>> templates;  // a second of each wave, replayed
    uint64_t pos = 0;

    LiveBed()
    {
        SetClockSource([this] { return now.load(); }, [this] { return now.load() - kT0 + 1000; });
        bed = new DISPLAY("DAY", {});
        dev = new DEVICE();
        dev->model = "BenchMonitor";
        dev->bed = bed;
        bed->AddDevice(dev);
        for (int w = 0; w < kWaves; ++w) {
            waves.push_back(dev->AddTrack(REC_WAV, "W" + std::to_string(w), "mV", -2, 2, 0, 0, kRateHz));
            std::vector<float> s(static_cast<size_t>(kRateHz));
            for (size_t i = 0; i < s.size(); ++i)
                s[i] = std::round(std::sin(float(i) * 0.063f * float(w + 1)) * 200.0f) / 200.0f;
            templates.push_back(std::move(s));
        }
        for (int n = 0; n < kNumerics; ++n)
            numerics.push_back(dev->AddTrack(REC_NUM, "N" + std::to_string(n), "", 0, 200, 0, 0));
        bed->StartRecording();
    }
    ~LiveBed()
    {
        bed->StopRecording();
        delete bed;
        SetClockSource(nullptr, nullptr);
        ReplaceConfigMap({});
    }

    // One second of data ending at the clock's new time. `joined`: through the
    // device, as a driver delivers; otherwise straight into the bed without
    // a device, which keeps each block as a record of its own.
    void Second(bool joined, bool withNumerics = true)
    {
        const double t = now.load();
        for (int b = 0; b < int(kRateHz) / kBlock; ++b) {
            const double bt = t + b * kBlock / double(kRateHz);
            for (int w = 0; w < kWaves; ++w) {
                const std::vector<float>& s = templates[size_t(w)];
                std::vector<float> block(kBlock);
                for (int i = 0; i < kBlock; ++i)
                    block[size_t(i)] = s[(pos + uint64_t(i)) % s.size()];
                if (joined)
                    dev->AddWav(waves[size_t(w)], bt, block);
                else
                    bed->AddRec(nullptr, waves[size_t(w)], new WAV(bt, std::move(block), kRateHz), true);
            }
            pos += kBlock;
        }
        for (int n = 0; n < kNumerics && withNumerics && int64_t(t) % kNumericEverySec == 0; ++n)
            dev->AddNum(numerics[size_t(n)], t, 60.0f + float(n));
        now.store(t + 1);
    }
    // What the recorder's own passes do meanwhile: flush every 10 s.
    void Pass() { bed->RecordingPass(); }
};

void BM_LiveBedHour(benchmark::State& state)
{
    const bool joined = state.range(0) != 1;
    const bool numerics = state.range(0) != 2;
    double heapPerRaw = 0, rssPerRaw = 0, records = 0, samples = 0;
    for (auto _ : state) {
        LiveBed live;
        const double heap0 = HeapInUse(), rss0 = ResidentBytes();
        for (int s = 0; s < 3600; ++s) {
            live.Second(joined, numerics);
            if (s % 10 == 9)
                live.Pass();
        }
        Held(*live.bed, samples, records);
        // The numbers' values are raw samples too.
        const double raw = (samples + (numerics ? 3600.0 / kNumericEverySec * kNumerics : 0)) * sizeof(float);
        heapPerRaw = (HeapInUse() - heap0) / raw;
        rssPerRaw = (ResidentBytes() - rss0) / raw;
    }
    state.counters["heap_per_raw"] = heapPerRaw;
    state.counters["rss_per_raw"] = rssPerRaw;
    state.counters["records"] = records;
    state.counters["samples"] = samples;
}
BENCHMARK(BM_LiveBedHour)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_LiveBedDay(benchmark::State& state)
{
    const bool cutHourly = state.range(0) == 1;
    for (auto _ : state) {
        LiveBed live;
        const double heap0 = HeapInUse(), rss0 = ResidentBytes();
        std::printf("hour  held_MiB  heap_MiB  rss_MiB  heap_after_cut  rss_after_cut  (MiB over the start)\n");
        for (int h = 1; h <= 24; ++h) {
            for (int s = 0; s < 3600; ++s) {
                live.Second(true);
                if (s % 10 == 9)
                    live.Pass();
            }
            double samples = 0, records = 0;
            Held(*live.bed, samples, records);
            const double heap = HeapInUse() - heap0, rss = ResidentBytes() - rss0;
            double heapCut = heap, rssCut = rss;
            if (cutHourly) {
                // The file-cut thread's cut: a new file of the same patient.
                const std::string patient = live.bed->GetPatientId();
                live.bed->StartRecording();
                live.bed->SetPatientId(patient);
                heapCut = HeapInUse() - heap0;
                rssCut = ResidentBytes() - rss0;
            }
            constexpr double kMiB = 1048576.0;
            std::printf("%4d  %8.1f  %8.1f  %7.1f  %14.1f  %13.1f\n", h, samples * sizeof(float) / kMiB, heap / kMiB,
                        rss / kMiB, heapCut / kMiB, rssCut / kMiB);
            std::fflush(stdout);
            state.counters["rss_MiB_end"] = rssCut / kMiB;
            state.counters["heap_MiB_end"] = heapCut / kMiB;
        }
    }
}
BENCHMARK(BM_LiveBedDay)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
}  // namespace

int main(int argc, char** argv)
{
    TuneAllocator();
    SetJoinDeviceBlocks(true);  // as the recorder does
    return RunBenchmarks(argc, argv);
}
