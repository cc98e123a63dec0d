// Opening a recording side by side with decompressing it: one hour of a
// monitor like the demo's but bigger (16 waves at 500 Hz in 100-ms blocks
// whose times drift, 10 numerics every 2 s), opened in the viewer and
// decompressed by `zcat` (a process, output to /dev/null) and by zlib in
// this process. Opening keeps every sample in memory, sorts, finds the
// display ranges and builds the overviews; its time over zcat's is the
// figure to watch (BM_OpenHourFresh / BM_ZcatHour), with the heap's huge
// pages as the start-up probe chose them and with them always and never.
//
// BM_OpenHourFresh opens the file as a user's first open does: in a new
// process (this program started again with --open-once FILE, which tunes
// the allocator as the recorder does, opens the file and ends), so that the
// fresh heap's first touches are counted as they are for zcat. BM_OpenHour
// re-opens in this warm process. BM_OpenHourDamaged re-opens copies of the
// file with one byte changed in the middle of its compressed data (damage
// zlib notices, and damage only a check of the inflated bytes finds); its
// time over BM_OpenHour's is the figure to watch for damaged files (the
// last line below). BM_OpenHourDamagedRatio opens a copy damaged at 0.3,
// 0.6 or 0.9 of the file turn about with the whole file and gives the
// ratio of their times in one run (its `ratio` and `cpu_ratio` counters);
// BM_OpenDayDamagedRatio does the same with a day of that monitor (written
// once per run, into the same kind of temporary folder; about 20 minutes
// in all on a quiet machine).
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMEDRA_BUILD_BENCH=ON
//   cmake --build build-bench --target open_bench && build-bench/bench/open_bench
//   build-bench/bench/open_bench --benchmark_filter='BM_OpenHour(Damaged)?/' --benchmark_repetitions=5
//   build-bench/bench/open_bench --benchmark_filter=BM_OpenHourDamagedRatio
//   build-bench/bench/open_bench --benchmark_filter=BM_OpenDayDamagedRatio
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_recording.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "platform/Allocator.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {
constexpr int kWaves = 16;
constexpr int kNumerics = 10;
constexpr float kRateHz = 500;
constexpr int kHourSeconds = 3600;
constexpr int kDaySeconds = 24 * 3600;
constexpr double kPassSec = 0.1;
constexpr double kT0 = 1700000000.0;

// Fills the bed with `seconds` of the monitor.
void FillRecording(DISPLAY& bed, int seconds)
{
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0, 0.02f);
    std::uniform_real_distribution<double> jitter(-0.004, 0.004);
    std::vector<TRACK*> waves, numerics;
    for (int w = 0; w < kWaves; ++w) {
        auto* t = new TRACK(&bed, nullptr, REC_WAV, "W" + std::to_string(w), "mV", -2, 2, 0xFFFFFFFF, 0);
        t->srate = kRateHz;
        bed.AddTrack(t);
        waves.push_back(t);
    }
    for (int n = 0; n < kNumerics; ++n) {
        auto* t = new TRACK(&bed, nullptr, REC_NUM, "N" + std::to_string(n), "", 0, 200, 0xFFFFFFFF, 0);
        bed.AddTrack(t);
        numerics.push_back(t);
    }
    // One-second templates replayed in a loop, as the demo does, with a
    // little noise rounded to the monitor's resolution.
    std::vector<std::vector<float>> templates(kWaves);
    for (int w = 0; w < kWaves; ++w)
        for (int i = 0; i < int(kRateHz); ++i)
            templates[size_t(w)].push_back(std::sin(float(i) * 0.0126f * float(w + 1)) *
                                           std::exp(-float(i % 125) * 0.02f));
    double last = kT0;
    uint64_t pos = 0;
    int pass = 0;
    for (double now = kT0 + kPassSec; now < kT0 + seconds; now += kPassSec, ++pass) {
        double stamp = now + jitter(rng);
        int n = int((stamp - last) * kRateHz);
        if (n <= 0)
            continue;
        for (int w = 0; w < kWaves; ++w) {
            std::vector<float> v(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                float x = templates[size_t(w)][(pos + uint64_t(i)) % templates[size_t(w)].size()] + noise(rng);
                v[size_t(i)] = std::round(x * 200.0f) / 200.0f;
            }
            bed.AddRec(nullptr, waves[size_t(w)], new WAV(last, std::move(v), kRateHz), false);
        }
        pos += uint64_t(n);
        last = stamp;
        if (pass % 20 == 0)
            for (int k = 0; k < kNumerics; ++k)
                bed.AddRec(nullptr, numerics[size_t(k)], new NUM(stamp, 60.0f + float((pass / 20 + k) % 40)), false);
    }
}

BenchRecording& Shared()
{
    static BenchRecording f("hour.medra", [](DISPLAY& bed) { FillRecording(bed, kHourSeconds); });
    return f;
}

// A day of the same monitor, written once when a day benchmark first asks
// for it (minutes, and a few GB of memory while it is filled and saved).
BenchRecording& SharedDay()
{
    static BenchRecording f("day.medra", [](DISPLAY& bed) { FillRecording(bed, kDaySeconds); });
    return f;
}

void BM_OpenHour(benchmark::State& state)
{
    OpenInViewer(state, Shared().file);
}
BENCHMARK(BM_OpenHour)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// How zlib takes a change to a gzip file: the bytes inflate as before, the
// data inflates to the end with only the trailer's CRC showing that some
// bytes came out changed (the damage went unnoticed while inflating), or an
// error in the data stops inflating.
enum class Inflation { same, unnoticed, noticed };

// Inflates what `zs` has been given, its output thrown away: to the end, or
// with `window` more compressed bytes only (none of the damage's kinds has
// shown within them: same).
Inflation InflateRest(z_stream& zs, unsigned window = 0)
{
    const unsigned rest = zs.avail_in;
    if (window && window < rest)
        zs.avail_in = window;
    std::vector<unsigned char> out(1 << 16);
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = out.data();
        zs.avail_out = unsigned(out.size());
        rc = inflate(&zs, Z_NO_FLUSH);
    }
    if (rc == Z_STREAM_END || rc == Z_BUF_ERROR)
        return Inflation::same;
    return rc == Z_DATA_ERROR && zs.msg && std::string(zs.msg) == "incorrect data check" ? Inflation::unnoticed
                                                                                         : Inflation::noticed;
}

// A copy of a recording (the hour file unless given) with one byte of its compressed data changed, at
// the first place from `at` (a fraction of the file, the middle unless
// given) on where zlib takes the change as `kind` says (gzip -t says "format violated" of a noticed one, "crc error" of an
// unnoticed one). Each byte is tried inverted, then with one bit flipped.
// The file is inflated up to the middle once; each try goes on from a copy
// of that state.
struct DamagedCopy {
    std::string file;
    uint64_t offset = 0;
    unsigned mask = 0;
    explicit DamagedCopy(Inflation kind, double where = 0.5, const BenchRecording& f = Shared())
    {
        std::vector<unsigned char> data(fs::file_size(f.file));
        // zlib's counts of input are 32 bits wide.
        if (data.size() > UINT32_MAX)
            return;
        {
            std::FILE* in = std::fopen(f.file.c_str(), "rb");
            if (!in || std::fread(data.data(), 1, data.size(), in) != data.size())
                std::abort();
            std::fclose(in);
        }
        z_stream base{};
        if (inflateInit2(&base, 15 + 16) != Z_OK)
            std::abort();
        std::vector<unsigned char> sink(1 << 16);
        // Feeds the undamaged bytes before `end` to `base`.
        uint64_t fed = 0;
        auto advance = [&](uint64_t end) {
            base.next_in = data.data() + fed;
            base.avail_in = unsigned(end - fed);
            fed = end;
            for (int rc = Z_OK; rc == Z_OK && (base.avail_in > 0 || base.avail_out == 0);) {
                base.next_out = sink.data();
                base.avail_out = unsigned(sink.size());
                rc = inflate(&base, Z_NO_FLUSH);
                if (rc != Z_OK && rc != Z_BUF_ERROR)
                    std::abort();
            }
        };
        // Inflates from `base` on, the byte at `at` changed, with `window`
        // compressed bytes (0: to the end).
        auto tryFrom = [&](uint64_t at, unsigned window) {
            z_stream tried{};
            if (inflateCopy(&tried, &base) != Z_OK)
                std::abort();
            tried.next_in = data.data() + at;
            tried.avail_in = unsigned(data.size() - at);
            const Inflation result = InflateRest(tried, window);
            inflateEnd(&tried);
            return result;
        };
        const unsigned masks[] = {0xFF, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
        const uint64_t from = uint64_t(double(data.size()) * where);
        uint64_t at = from;
        advance(at);
        for (; at < from + 4096 && !mask; advance(++at))
            for (unsigned m : masks) {
                data[at] ^= (unsigned char)m;
                // An error soon after the byte is noticed damage; a try
                // without one is inflated to the end to see what it is.
                const Inflation soon = tryFrom(at, 1 << 18);
                const bool found = soon == Inflation::noticed
                                       ? kind == Inflation::noticed
                                       : kind == Inflation::unnoticed && tryFrom(at, 0) == Inflation::unnoticed;
                data[at] ^= (unsigned char)m;
                if (found) {
                    offset = at;
                    mask = m;
                    break;
                }
            }
        inflateEnd(&base);
        if (!mask)
            return;
        data[offset] ^= (unsigned char)mask;
        file = (f.dir /
                ((kind == Inflation::noticed ? "noticed" : "unnoticed") + std::to_string(int(where * 100)) + ".medra"))
                   .string();
        // On the disk before it is opened: a day's copy still being written
        // back would slow the damaged opens alone.
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out || std::fwrite(data.data(), 1, data.size(), out) != data.size() || std::fflush(out) != 0 ||
            fsync(fileno(out)) != 0 || std::fclose(out) != 0)
            std::abort();
    }
    // The copy goes with it (a day's copy is as large as the day).
    ~DamagedCopy()
    {
        if (!file.empty())
            std::remove(file.c_str());
    }
    DamagedCopy(const DamagedCopy&) = delete;
    DamagedCopy& operator=(const DamagedCopy&) = delete;
};

// The hour file with one damaged byte in the middle, opened as BM_OpenHour
// opens it whole: the reader drops the stretch the damage is in and reads
// on from the next restart point, so the open takes about as long. The
// counters say where the byte is and how it was changed.
void BM_OpenHourDamaged(benchmark::State& state, Inflation kind)
{
    static DamagedCopy noticed(Inflation::noticed), unnoticed(Inflation::unnoticed);
    const DamagedCopy& d = kind == Inflation::noticed ? noticed : unnoticed;
    if (d.file.empty()) {
        state.SkipWithError("no byte near the middle changes the file that way");
        return;
    }
    for (auto _ : state) {
        DISPLAY bed(std::vector<std::string>{d.file});
        bed.WaitFileThreads();
        if (!bed.ShowsFile())
            state.SkipWithError("load failed");
        else if (!bed.ReadIncomplete())
            state.SkipWithError("the damage went unseen");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(d.file)));
    state.counters["offset"] = double(d.offset);
    state.counters["mask"] = double(d.mask);
}
BENCHMARK_CAPTURE(BM_OpenHourDamaged, noticed, Inflation::noticed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5);
BENCHMARK_CAPTURE(BM_OpenHourDamaged, unnoticed, Inflation::unnoticed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5);

// A recording with one damaged byte at 0.3, 0.6 or 0.9 of it, opened turn
// about with the whole recording in the same run: `ratio` is the damaged
// opens' time over the whole ones' (1.0: the damage costs nothing but its
// stretch), wall and CPU time of the process; `seen` is 1 when every
// damaged open said the file showed less than it held.
// BM_OpenHourDamagedRatio opens the hour, BM_OpenDayDamagedRatio a day of
// the same monitor (24 times the hour; written once, on the first day
// benchmark, and each open of it takes tens of seconds).
void BM_OpenDamagedRatio(benchmark::State& state, const BenchRecording& f, Inflation kind, double where)
{
    const DamagedCopy d(kind, where, f);
    if (d.file.empty()) {
        state.SkipWithError("no byte there changes the file that way");
        return;
    }
    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const auto open = [&](const std::string& file, double& wall, double& used, bool& incomplete) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu();
        DISPLAY bed(std::vector<std::string>{file});
        bed.WaitFileThreads();
        used += cpu() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        incomplete = bed.ReadIncomplete();
        return bed.ShowsFile();
    };
    double wholeWall = 0, wholeCpu = 0, damagedWall = 0, damagedCpu = 0;
    bool seen = true;
    for (auto _ : state) {
        bool wholeIncomplete = false, damagedIncomplete = false;
        if (!open(f.file, wholeWall, wholeCpu, wholeIncomplete) ||
            !open(d.file, damagedWall, damagedCpu, damagedIncomplete))
            state.SkipWithError("load failed");
        else if (wholeIncomplete)
            state.SkipWithError("the whole file read as incomplete");
        seen = seen && damagedIncomplete;
    }
    state.counters["ratio"] = wholeWall > 0 ? damagedWall / wholeWall : 0;
    state.counters["cpu_ratio"] = wholeCpu > 0 ? damagedCpu / wholeCpu : 0;
    state.counters["whole_s"] = wholeWall / double(std::max<int64_t>(1, int64_t(state.iterations())));
    state.counters["offset"] = double(d.offset);
    state.counters["seen"] = seen ? 1 : 0;
}
// Registered for each kind of damage at each place, in the hour (three
// turns each) and in the day (one).
[[maybe_unused]] const bool kRatiosRegistered = [] {
    for (const bool day : {false, true})
        for (Inflation kind : {Inflation::noticed, Inflation::unnoticed})
            for (const char* where : {"0.3", "0.6", "0.9"})
                benchmark::RegisterBenchmark(
                    (std::string(day ? "BM_OpenDayDamagedRatio/" : "BM_OpenHourDamagedRatio/") +
                     (kind == Inflation::noticed ? "noticed_" : "unnoticed_") + where)
                        .c_str(),
                    [day, kind, at = std::atof(where)](benchmark::State& state) {
                        BM_OpenDamagedRatio(state, day ? SharedDay() : Shared(), kind, at);
                    })
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime()
                    ->Iterations(day ? 1 : 3);
    return true;
}();

// Runs `program args...` once per iteration with its output thrown away,
// MEDRA_HUGE_PAGES set to hugePages (removed when empty); a failed start or
// a failed run ends the benchmark with an error.
void RunEach(benchmark::State& state, const std::string& program, std::vector<std::string> args,
             const std::string& hugePages = "")
{
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("MEDRA_HUGE_PAGES=", 0) != 0)
            envText.push_back(*e);
    if (!hugePages.empty())
        envText.push_back("MEDRA_HUGE_PAGES=" + hugePages);
    std::vector<char*> env;
    for (std::string& e : envText)
        env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    args.insert(args.begin(), program);
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = -1;
        if (posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) {
            state.SkipWithError((program + " cannot be started").c_str());
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError((program + " failed").c_str());
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

// The first open in a new process, as the recorder's is: with the heap's
// huge pages as the start-up probe chose them (probe; its figures, seconds
// per GiB of first touches, as counters), always (huge) and never (small).
// On a machine where huge pages fault in slowly the probe's open is no
// slower than the small one.
void BM_OpenHourFresh(benchmark::State& state, const std::string& hugePages)
{
    BenchRecording& f = Shared();
    RunEach(state, fs::read_symlink("/proc/self/exe").string(), {"--open-once", f.file}, hugePages);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(f.file)));
    if (hugePages.empty()) {
        const HugePageChoice c = HeapHugePages();
        state.counters["huge_s_per_GiB"] = c.hugeSecPerGib;
        state.counters["small_s_per_GiB"] = c.smallSecPerGib;
        state.counters["huge_chosen"] = c.huge ? 1 : 0;
    }
}
BENCHMARK_CAPTURE(BM_OpenHourFresh, probe, std::string())->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK_CAPTURE(BM_OpenHourFresh, huge, std::string("on"))->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
BENCHMARK_CAPTURE(BM_OpenHourFresh, small, std::string("off"))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(5);

// The zcat program on the same file, its output thrown away.
void BM_ZcatHour(benchmark::State& state)
{
    BenchRecording& f = Shared();
    RunEach(state, "zcat", {f.file});
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(f.file)));
}
BENCHMARK(BM_ZcatHour)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// The same decompression in this process, through zlib's gzread.
void BM_GzreadHour(benchmark::State& state)
{
    BenchRecording& f = Shared();
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        gzFile g = gzopen(f.file.c_str(), "rb");
        int64_t total = 0;
        for (int n; (n = gzread(g, buffer.data(), unsigned(buffer.size()))) > 0;)
            total += n;
        gzclose(g);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(f.file)));
}
BENCHMARK(BM_GzreadHour)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);
}  // namespace

// `open_bench --open-once FILE` opens FILE in the viewer and ends at once:
// status 0 when it was read. `open_bench --save-hour FILE` writes the hour
// the benchmarks open to FILE (to profile an open with perf or heaptrack).
// Otherwise the benchmarks run.
int main(int argc, char** argv)
{
    TuneAllocator();  // MEDRA_HUGE_PAGES, else the probe
    if (argc == 3 && std::string(argv[1]) == "--open-once") {
        DISPLAY bed(std::vector<std::string>{argv[2]});
        bed.WaitFileThreads();
        // Ends without freeing the bed: a user's open ends at the loaded file.
        _exit(bed.ShowsFile() ? 0 : 1);
    }
    if (argc == 3 && std::string(argv[1]) == "--save-hour") {
        std::error_code ec;
        fs::copy_file(Shared().file, argv[2], fs::copy_options::overwrite_existing, ec);
        return ec ? 1 : 0;
    }
    return RunBenchmarks(argc, argv);
}
