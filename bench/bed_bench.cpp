// Record intake while recording and reading a recording back.
//
// A typical bed: 16 wave tracks at 500 Hz delivered in 1-second blocks and 40
// numerics at 1 Hz, through the DEVICE value functions, into the bed and its
// gzip recording file. One benchmark iteration is one second of data.
// Writing's figure: the pair BM_RecordIntakeHour over BM_Gzip1ProgramHour,
// an hour recorded into its file against one `gzip -1` run over the same
// hour's raw bytes (both per second of data: us_per_data_s; cpu_ms is the
// processor time each took, user and system, which a busy machine does not
// stretch). Measure the pair fairly: both pinned to the same cores, their
// repetitions interleaved, e.g.
//   taskset -c 4,5 build/bench/bed_bench --benchmark_filter='Hour/|ProgramHour'
//     --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// Beside them
// BM_RecordIntakeSecond (a second at a time) and zlib's level 1 in this
// process over a minute (BM_Gzip1SameStreamSecond).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/BlockJoin.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "platform/Allocator.h"
#include "tests/support/FakeClock.h"

extern char** environ;

#include "bench_recording.h"

namespace fs = std::filesystem;

namespace {
constexpr int kWaves = 16;
constexpr int kNumerics = 40;
constexpr float kRateHz = 500;

struct Monitor {
    DEVICE* dev;
    std::vector<TRACK*> waves;
    std::vector<std::string> numNames;
    std::vector<std::vector<float>> blocks;  // one second per wave track
    explicit Monitor(DISPLAY& bed)
    {
        dev = new DEVICE();
        dev->model = "BenchMonitor";
        dev->bed = &bed;
        bed.AddDevice(dev);
        std::mt19937 gen(7);
        std::normal_distribution<float> noise(0, 0.01f);
        for (int i = 0; i < kWaves; ++i) {
            waves.push_back(dev->AddTrack(REC_WAV, "W" + std::to_string(i), "mV", -1, 1, 0, 0, kRateHz));
            std::vector<float> b(static_cast<size_t>(kRateHz));
            for (size_t k = 0; k < b.size(); ++k)
                b[k] = std::round((std::sin(k * 0.07f * (i + 1)) + noise(gen)) * 1000) / 1000;
            blocks.push_back(std::move(b));
        }
        for (int i = 0; i < kNumerics; ++i) {
            numNames.push_back("N" + std::to_string(i));
            dev->AddTrack(REC_NUM, numNames.back(), "", 0, 200, 0, 0);
        }
    }
    void Second(double t)
    {
        for (int i = 0; i < kWaves; ++i)
            dev->AddWav(waves[i], t, blocks[i]);
        for (int i = 0; i < kNumerics; ++i)
            dev->PutNum(numNames[i], t, 60.0f + float(i % 7));
    }
};

double CpuMs(const rusage& ru)
{
    return (double(ru.ru_utime.tv_sec) + double(ru.ru_stime.tv_sec)) * 1e3 +
           (double(ru.ru_utime.tv_usec) + double(ru.ru_stime.tv_usec)) / 1e3;
}

std::string Gunzip(const std::string& path)
{
    std::string out;
    gzFile f = gzopen(path.c_str(), "rb");
    char buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    gzclose(f);
    return out;
}

void BM_RecordIntakeSecond(benchmark::State& state)
{
    BenchRecordingFolder folder;
    DISPLAY bed("BENCH", {});
    Monitor mon(bed);
    bed.StartRecording();
    double t = 1.7e9;
    for (auto _ : state) {
        mon.Second(t);
        bed.PlaceRestartPoint();
        t += 1;
        // A recording bed keeps its records in memory; a long run would grow
        // without bound, so the cost of a new case is kept out of the figure.
        if (state.iterations() % 600 == 599) {
            state.PauseTiming();
            bed.StartRecording();
            state.ResumeTiming();
        }
    }
    bed.StopRecording();
    state.counters["data_s"] = benchmark::Counter(double(state.iterations()));
}
BENCHMARK(BM_RecordIntakeSecond)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(600);

// The decompressed stream of a minute recorded as above (in the current
// configuration's folder).
std::string MinuteStream()
{
    std::string path;
    {
        DISPLAY bed("REF", {});
        Monitor mon(bed);
        bed.StartRecording();
        path = bed.GetFilePath();
        for (int s = 0; s < 60; ++s)
            mon.Second(1.7e9 + s);
        bed.StopRecording();
    }
    return Gunzip(path);
}

// The same decompressed stream through gzip level 1 in large writes (what
// "gzip -1" does), per second of data.
void BM_Gzip1SameStreamSecond(benchmark::State& state)
{
    BenchRecordingFolder folder;
    const std::string raw = MinuteStream();
    std::string out = (folder.path / "ref.gz").string();
    for (auto _ : state) {
        gzFile f = gzopen(out.c_str(), "wb1");
        gzwrite(f, raw.data(), unsigned(raw.size()));
        gzclose(f);
    }
    state.SetItemsProcessed(state.iterations() * 60);
    state.counters["us_per_data_s"] =
        benchmark::Counter(double(state.iterations()) * 60, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Gzip1SameStreamSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

// Size of a 10-minute file with the recording thread's flush every 10 s
// against no flush at all.
void BM_FlushCostOnFileSize(benchmark::State& state)
{
    for (auto _ : state) {
        uintmax_t sizes[2] = {};
        for (int flush = 0; flush < 2; ++flush) {
            BenchRecordingFolder folder;
            DISPLAY bed(flush ? "F" : "N", {});
            Monitor mon(bed);
            bed.StartRecording();
            std::string path = bed.GetFilePath();
            for (int s = 0; s < 600; ++s) {
                mon.Second(1.7e9 + s);
                if (flush && s % 10 == 9)
                    bed.FlushRecording();
            }
            bed.StopRecording();
            sizes[flush] = fs::file_size(path);
        }
        state.counters["bytes_noflush"] = double(sizes[0]);
        state.counters["bytes_flush10s"] = double(sizes[1]);
        state.counters["growth_pct"] = (double(sizes[1]) / double(sizes[0]) - 1) * 100;
    }
}
BENCHMARK(BM_FlushCostOnFileSize)->Unit(benchmark::kMillisecond)->Iterations(1);

struct HourFile {
    BenchRecordingFolder folder;
    std::string path;
    HourFile()
    {
        DISPLAY bed("HOUR", {});
        Monitor mon(bed);
        bed.StartRecording();
        path = bed.GetFilePath();
        for (int s = 0; s < 3600; ++s)
            mon.Second(1.7e9 + s);
        bed.StopRecording();
    }
};

HourFile& Hour()
{
    static HourFile f;
    return f;
}

void BM_ReadHourIntoBed(benchmark::State& state)
{
    const std::string& path = Hour().path;
    for (auto _ : state) {
        DISPLAY bed("", {});
        benchmark::DoNotOptimize(bed.ReadRecordingFile(path, false));
    }
    state.counters["file_MB"] = double(fs::file_size(path)) / 1e6;
}
BENCHMARK(BM_ReadHourIntoBed)->Unit(benchmark::kMillisecond)->Iterations(3);

// An hour recorded into its file, from the first value to the file closed.
// Each second of data is followed by the recording thread's pass
// (DISPLAY::RecordingPass) on a clock that moves with the data: a restart
// point with the descriptions of the tracks described in the last ten, and
// every ten seconds the flush with every track's description and the sync
// of the file to the disk.
void BM_RecordIntakeHour(benchmark::State& state)
{
    BenchRecordingFolder folder;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        medra::test::FakeClock clock(1.7e9);
        DISPLAY bed("HOURW", {});
        Monitor mon(bed);
        bed.StartRecording();
        for (int s = 0; s < 3600; ++s) {
            mon.Second(1.7e9 + s);
            clock.Advance(1);
            bed.RecordingPass();
        }
        bed.StopRecording();
        state.PauseTiming();
        fs::remove(bed.GetFilePath());
        state.ResumeTiming();
    }
    getrusage(RUSAGE_SELF, &after);
    state.counters["cpu_ms"] = (CpuMs(after) - CpuMs(before)) / double(state.iterations());
    // Times the intake gave up the processor (each one, on a busy machine, a
    // wait for its next turn).
    state.counters["waits"] = double(after.ru_nvcsw - before.ru_nvcsw) / double(state.iterations());
    state.counters["us_per_data_s"] = benchmark::Counter(double(state.iterations()) * 3600,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecordIntakeHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// One `gzip -1` run over the decompressed bytes of the same hour, its output
// thrown away: the program's start-up counts once, as a recorder's would.
void BM_Gzip1ProgramHour(benchmark::State& state)
{
    BenchRecordingFolder folder;
    const std::string raw = (folder.path / "raw").string();
    {
        const std::string bytes = Gunzip(Hour().path);
        FILE* f = std::fopen(raw.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            state.SkipWithError("cannot write the raw stream");
            return;
        }
        state.counters["raw_MB"] = double(bytes.size()) / 1e6;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string prog = "gzip", level = "-1", toStdout = "-c", file = raw;
    char* argv[] = {prog.data(), level.data(), toStdout.data(), file.data(), nullptr};
    double cpuMs = 0, waits = 0;
    for (auto _ : state) {
        pid_t pid = -1;
        int status = 0;
        rusage ru{};
        if (posix_spawnp(&pid, "gzip", &actions, nullptr, argv, environ) != 0 || wait4(pid, &status, 0, &ru) != pid ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("gzip failed");
            break;
        }
        cpuMs += CpuMs(ru);
        waits += double(ru.ru_nvcsw);
    }
    posix_spawn_file_actions_destroy(&actions);
    state.counters["cpu_ms"] = cpuMs / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["waits"] = waits / double(std::max<int64_t>(state.iterations(), 1));
    state.counters["us_per_data_s"] = benchmark::Counter(double(state.iterations()) * 3600,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Gzip1ProgramHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// What "zcat file > /dev/null" does.
void BM_ZcatHour(benchmark::State& state)
{
    const std::string& path = Hour().path;
    std::vector<char> buf(1 << 16);
    for (auto _ : state) {
        gzFile f = gzopen(path.c_str(), "rb");
        size_t total = 0;
        int n;
        while ((n = gzread(f, buf.data(), unsigned(buf.size()))) > 0)
            total += size_t(n);
        gzclose(f);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ZcatHour)->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace

// The allocator and the joining of a device's wave blocks as the recorder
// has them.
int main(int argc, char** argv)
{
    TuneAllocator();
    SetJoinDeviceBlocks(true);
    return RunBenchmarks(argc, argv);
}
