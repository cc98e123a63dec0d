// Decoding cost of the GE monitor protocols per second of the monitors'
// output at full rate: the S/5 interface (19200 baud, five waveform records
// and one displayed-values record a second, the fastest of these
// protocols) and the Dash 2500 stream (fifty 18-byte frames a second). The
// devices have no bed here, so records are built and then dropped; the
// figure is the time one second of monitor output costs the processing
// thread (below 10 ms means below 1% of a core).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "drivers/ge/MPS.h"
#include "drivers/ge/S5.h"

namespace {

void GeBenchPut16(std::vector<uint8_t>& r, size_t at, int v)
{
    r[at] = uint8_t(v);
    r[at + 1] = uint8_t(uint16_t(v) >> 8);
}

// A record with one subrecord per (type, bytes), as the monitor frames it.
std::vector<uint8_t> GeBenchRecord(int mainType, const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& subs)
{
    std::vector<uint8_t> r(40, 0);
    r[3] = 9;
    r[14] = uint8_t(mainType);
    size_t d = 0;
    for (const auto& [type, data] : subs) {
        GeBenchPut16(r, 16 + 3 * d, int(r.size() - 40));
        r[18 + 3 * d] = type;
        r.insert(r.end(), data.begin(), data.end());
        ++d;
    }
    r[18 + 3 * d] = 0xFF;
    GeBenchPut16(r, 0, int(r.size()));
    return r;
}

std::vector<uint8_t> GeBenchWave(size_t n, int value)
{
    std::vector<uint8_t> w(6 + 2 * n, 0);
    GeBenchPut16(w, 0, int(n));
    for (size_t i = 0; i < n; ++i)
        GeBenchPut16(w, 6 + 2 * i, value + int(i % 50) * 3);
    return w;
}

std::vector<uint8_t> S5BenchSecond()
{
    std::vector<uint8_t> second;
    const auto waves = S5::FrameRecord(GeBenchRecord(1, {{1, GeBenchWave(60, 1000)},
                                                         {4, GeBenchWave(20, 12000)},
                                                         {8, GeBenchWave(20, 500)},
                                                         {9, GeBenchWave(5, 500)},
                                                         {13, GeBenchWave(5, 100)}}));
    for (int i = 0; i < 5; ++i)
        second.insert(second.end(), waves.begin(), waves.end());
    std::vector<uint8_t> values(278, 0);
    GeBenchPut16(values, 10, 72);
    GeBenchPut16(values, 24, 1);
    GeBenchPut16(values, 26, 12000);
    GeBenchPut16(values, 142, 500);
    GeBenchPut16(values, 148, 7600);
    values[218] = 0x03;
    const auto frame = S5::FrameRecord(GeBenchRecord(0, {{1, values}}));
    second.insert(second.end(), frame.begin(), frame.end());
    return second;
}

void BM_S5OneSecond(benchmark::State& state)
{
    S5 s5;
    s5.InitTracks();
    const std::vector<uint8_t> second = S5BenchSecond();
    double t = 1700000000.0;
    for (auto _ : state) {
        s5.Receive(second.data(), second.size(), t);
        t += 1.0;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(second.size()));
    state.counters["bytes_per_second_of_output"] = double(second.size());
}
BENCHMARK(BM_S5OneSecond);

std::vector<uint8_t> MpsBenchFrame(int seq)
{
    std::vector<uint8_t> f(18, 0x40);
    f[0] = uint8_t(seq);
    f[15] = MPS::Crc8(&f[1], 14);
    f[16] = uint8_t(255 - f[15]);
    f[17] = uint8_t(255 - f[0]);
    return f;
}

void BM_Dash2500OneSecond(benchmark::State& state)
{
    MPS mps;
    mps.InitTracks();
    std::vector<std::vector<uint8_t>> frames;
    for (int s = 0; s < 200; ++s)
        frames.push_back(MpsBenchFrame(s));
    double t = 1700000000.0;
    int seq = 0;
    for (auto _ : state) {
        for (int i = 0; i < 50; ++i) {
            const auto& f = frames[size_t(seq)];
            benchmark::DoNotOptimize(MPS::IsFrame(f.data()));
            mps.OnFrame(f.data(), t);
            seq = (seq + 1) % 200;
            t += 0.02;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 50 * 18);
}
BENCHMARK(BM_Dash2500OneSecond);

}  // namespace
