// Decoding cost of the infusion-pump protocols, per message as the devices
// send them: the Agilia/Link+ data frame (115200 baud, the fastest line of
// the pumps), the Orchestra rack frame and the FMS status line.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/therapy/Agilia.h"
#include "drivers/therapy/FMS.h"
#include "drivers/therapy/Primea.h"

namespace {

// Stores the low `bytes` bytes of v, most significant first: 504 in 2 bytes becomes 0x01 0xF8. It
// never grows m, so the caller must have sized it past at + bytes.
void PutBe(std::vector<uint8_t>& m, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        m[at + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// A 'C' message with a drug, TCI, patient and rate block.
std::vector<uint8_t> AgiliaBenchMessage()
{
    std::vector<uint8_t> m(30, 0);
    m[0] = 'C';
    // Appends a zeroed block of b + 1 bytes, since the length byte doesn't count itself: block(34,
    // 7) on the 30-byte header starts at 30 and ends the message at 65. It returns an offset
    // because the next block's resize may move the buffer.
    auto block = [&](int b, int type) {
        size_t at = m.size();
        m.resize(at + size_t(b) + 1, 0);
        m[at] = uint8_t(b);
        m[at + 1] = uint8_t(type);
        return at;
    };
    size_t d = block(34, 7);
    const char drug[] = "Propofol 1%";
    // The bound drops the literal's terminating NUL; the rest of the name field keeps the zeros
    // from the resize.
    for (size_t i = 0; i < sizeof drug - 1; ++i)
        m[d + 2 + i] = uint8_t(drug[i]);
    PutBe(m, d + 27, 10000, 4);
    PutBe(m, d + 31, 0x0602, 2);
    size_t t = block(16, 4);
    PutBe(m, t + 2, 2000, 4);
    PutBe(m, t + 6, 1500, 4);
    PutBe(m, t + 10, 3000, 4);
    PutBe(m, t + 14, 0x0202, 2);
    size_t p = block(12, 1);
    PutBe(m, p + 2, 70000, 4);
    PutBe(m, p + 6, 504, 2);
    m[p + 8] = 2;
    PutBe(m, p + 9, 175, 2);
    size_t r = block(25, 2);
    m[r + 2] = 9;
    PutBe(m, r + 3, 12500, 4);
    PutBe(m, r + 7, 0x0650, 2);
    PutBe(m, r + 9, 21, 2);
    PutBe(m, r + 12, 45000, 4);
    PutBe(m, r + 16, 5000, 4);
    return m;
}

void BM_AgiliaMessage(benchmark::State& state)
{
    // Built once before the loop, so only decoding is timed.
    const std::vector<uint8_t> m = AgiliaBenchMessage();
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeAgiliaMessage(m.data(), m.size(), 1));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}
BENCHMARK(BM_AgiliaMessage);

void BM_OrchestraRackFrame(benchmark::State& state)
{
    std::vector<uint8_t> f(82, 0);
    // Equals the bytes that follow it in this 82-byte part, as b[1] does in each 84-byte pump
    // block; the whole frame is 82 + 8 * 84 = 754 bytes.
    f[1] = 80;
    PutBe(f, 78, 7000, 2);
    for (int n = 1; n <= 8; ++n) {
        std::vector<uint8_t> b(84, 0);
        b[0] = uint8_t(n);
        b[1] = 82;
        // Four bytes are needed, as pump 8 gets 80000, beyond 16 bits.
        PutBe(b, 34, 10000u * uint32_t(n), 4);
        for (size_t i = 0; i < 12; ++i)
            b[38 + i] = uint8_t("Drug n      "[i]);
        PutBe(b, 72, 2000, 4);
        f.insert(f.end(), b.begin(), b.end());
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodePrimeaFrame(f.data(), f.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.size()));
}
BENCHMARK(BM_OrchestraRackFrame);

void BM_FmsLine(benchmark::State& state)
{
    const std::string line = "R#    120 T i37.0 v36.5 s 0 0 22.5 23.0 1500 l <150 mmHg";
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeFmsLine(line));
    // Total bytes decoded over the run, from which the library reports throughput beside the time
    // per line.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(line.size()));
}
BENCHMARK(BM_FmsLine);

}  // namespace
