// Cost of the gzip stream wrappers over raw zlib, on recording-like data:
// a mix of 12-byte numeric records and 1 KB wave records, written the way the
// packet writers do (single numbers, then blocks), and read back as small
// fields the way the parsers do.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/GZ.h"

namespace {

constexpr int kPackets = 20000;      // per file
// Packets 0, 8, 16 and so on carry a wave: 2500 of the 20000, leaving 17500 numeric records.
constexpr int kWaveEvery = 8;        // one wave record per eight packets
constexpr size_t kWaveBytes = 1024;  // 256 float samples

// Parallel arrays: track, time and value have one entry per packet, while waves has one per wave
// packet, so packet i finds its wave at i / kWaveEvery (packet 16 uses waves[2]). The writers keep
// a separate running index for that.
struct Packets {
    std::vector<uint16_t> track;
    std::vector<double> time;
    std::vector<float> value;
    std::vector<std::vector<float>> waves;
    // Size of all records before compression: 2500 * 1034 + 17500 * 12 = 2795000 bytes.
    size_t bytes = 0;
};

// Built once, on the first call, and shared by all benchmarks here. The fixed seed gives the
// generator the same sequence each run, and the noise keeps the sine from compressing
// unrealistically well.
const Packets& TestPackets()
{
    static const Packets p = [] {
        Packets p;
        std::mt19937 gen(7);
        std::normal_distribution<float> noise(0.f, 0.05f);
        for (int i = 0; i < kPackets; ++i) {
            p.track.push_back(static_cast<uint16_t>(i % 12));
            p.time.push_back(1.7e9 + i * 0.01);
            p.value.push_back(60.f + static_cast<float>(i % 40));
            if (i % kWaveEvery == 0) {
                std::vector<float> w(kWaveBytes / sizeof(float));
                for (size_t k = 0; k < w.size(); ++k)
                    w[k] = std::sin(0.05f * static_cast<float>(i * 256 + k)) + noise(gen);
                p.waves.push_back(std::move(w));
                // Track number, time and samples: 1034 bytes, with no flags field as in the
                // numeric records.
                p.bytes += 2 + 8 + kWaveBytes;
            } else {
                p.bytes += 12;  // u16 track, f64 time, u16 flags
            }
        }
        return p;
    }();
    return p;
}

std::string BenchPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / name).string();
}

// Each pass creates the file anew, so opening, compressing and closing are all inside the measured
// time.
void BM_WriteGZWriter(benchmark::State& state)
{
    const auto& p = TestPackets();
    const std::string path = BenchPath("medra_bench_writer.gz");
    for (auto _ : state) {
        GZWriter w;
        w.Open(path);
        size_t wave = 0;
        for (int i = 0; i < kPackets; ++i) {
            if (i % kWaveEvery == 0) {
                w.WriteU16(p.track[i]);
                w.WriteF64(p.time[i]);
                w.Write(p.waves[wave].data(), kWaveBytes);
                ++wave;
            } else {
                w.WriteU16(p.track[i]);
                w.WriteF64(p.time[i]);
                w.WriteU16(1);
            }
        }
        w.Close();
    }
    // The rate counts bytes before compression, as in the other benchmarks here, so the figures
    // compare directly whatever size the files come out at.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
    std::remove(path.c_str());
}

// The baseline for the writer above: the same fields in the same order, each handed to zlib in its
// own gzwrite call.
void BM_WriteRawGzwrite(benchmark::State& state)
{
    const auto& p = TestPackets();
    const std::string path = BenchPath("medra_bench_raw.gz");
    for (auto _ : state) {
        // Mode "w1b" selects compression level 1, the fastest; the level affects the time
        // strongly, so a comparison holds only between equal levels.
        gzFile f = gzopen(path.c_str(), "w1b");
        size_t wave = 0;
        const uint16_t flags = 1;
        for (int i = 0; i < kPackets; ++i) {
            gzwrite(f, &p.track[i], 2);
            gzwrite(f, &p.time[i], 8);
            if (i % kWaveEvery == 0) {
                gzwrite(f, p.waves[wave].data(), kWaveBytes);
                ++wave;
            } else {
                gzwrite(f, &flags, 2);
            }
        }
        // Forces the pending compressed data out to a byte boundary; gzclose then writes the end
        // of the stream. Both are inside the measured time.
        gzflush(f, Z_SYNC_FLUSH);
        gzclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
    std::remove(path.c_str());
}

// The file both readers read: the packets above, written once.
const std::string& ReadFixture()
{
    // The static initialiser runs on the first call only, and the readers make that call before
    // their loops, so writing the file is not timed.
    static const std::string path = [] {
        std::string path = BenchPath("medra_bench_read.gz");
        const auto& p = TestPackets();
        GZWriter w;
        w.Open(path);
        size_t wave = 0;
        for (int i = 0; i < kPackets; ++i) {
            w.WriteU16(p.track[i]);
            w.WriteF64(p.time[i]);
            // Nothing in the file marks a record's kind or length. A reader must apply this same
            // test on the packet number, or it loses its place in all that follows.
            if (i % kWaveEvery == 0)
                w.Write(p.waves[wave++].data(), kWaveBytes);
            else
                w.WriteU16(1);
        }
        w.Close();
        return path;
    }();
    return path;
}

// Reads field by field, three calls per packet, so it shows what many small reads cost on top of
// decompression.
void BM_ReadGZReaderFields(benchmark::State& state)
{
    const auto& path = ReadFixture();
    const auto& p = TestPackets();
    std::vector<float> wave(kWaveBytes / sizeof(float));
    for (auto _ : state) {
        GZReader r;
        r.Open(path);
        double sum = 0;
        for (int i = 0; i < kPackets; ++i) {
            uint16_t track = 0, flags = 0;
            double t = 0;
            r.Read(&track, 2);
            r.Read(&t, 8);
            if (i % kWaveEvery == 0)
                r.Read(wave.data(), kWaveBytes);
            else
                r.Read(&flags, 2);
            // Using each field in a sum that is then passed to DoNotOptimize keeps the reads from
            // being optimised away.
            sum += t + track + flags;
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(wave.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}

// The floor for the reader above: one gzread takes the whole content, so almost nothing but
// decompression is timed.
void BM_ReadRawGzreadWhole(benchmark::State& state)
{
    const auto& path = ReadFixture();
    const auto& p = TestPackets();
    // Sized to the exact uncompressed total and allocated outside the loop, so one call can hold
    // everything and allocation is not timed.
    std::vector<unsigned char> all(p.bytes);
    for (auto _ : state) {
        gzFile f = gzopen(path.c_str(), "rb");
        int got = gzread(f, all.data(), static_cast<unsigned>(all.size()));
        benchmark::DoNotOptimize(got);
        benchmark::DoNotOptimize(all.data());
        gzclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes));
}

}  // namespace

// Each benchmark runs five times and only the aggregates, such as mean, median and deviation, are
// printed, which evens out the noise of disk access.
BENCHMARK(BM_WriteGZWriter)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_WriteRawGzwrite)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadGZReaderFields)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ReadRawGzreadWhole)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
