// Decoding cost of the bedside monitor protocols per second of the
// monitors' output: the Infinity reply (19200 baud, the faster of the two:
// one reply every 2 s, here a full one of 60 parameters, so a second costs
// half a reply) and the Nihon Kohden answer (9600 baud, one answer of 13
// lines a second). The devices have no bed here, so records are built and
// then dropped; the figure is the time one reply or answer costs the
// processing thread (below 10 ms a second means below 1% of a core).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/monitors/Infinity.h"
#include "drivers/monitors/NihonKohden.h"

namespace {

struct BenchInfinity : Infinity {
    void Feed(const std::vector<uint8_t>& bytes)
    {
        AppendReceived(bytes.data(), bytes.size());
        ProcessInput();
    }
};

// 12 records of 5 fields, ids of the driver's map with short values.
std::vector<uint8_t> InfinityBenchReply()
{
    const uint16_t ids[] = {1,   4,   25,  26,  27,  29,  30,  32,  33,  34,  35,  36,  37,  44,  45,
                            46,  47,  48,  91,  92,  93,  96,  97,  98,  99,  100, 101, 102, 103, 104,
                            105, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 126, 128,
                            138, 139, 142, 144, 147, 148, 150, 153, 162, 163, 164, 192, 193, 194, 195};
    std::vector<uint8_t> body(20, 0);
    body.push_back(12);
    for (size_t r = 0; r < 12; ++r) {
        std::vector<uint8_t> rec(8, 0);
        for (size_t f = 0; f < 5; ++f) {
            const uint16_t id = ids[r * 5 + f];
            const std::string value = f % 2 ? "12.5" : "-0.25";
            rec.push_back(uint8_t(id));
            rec.push_back(uint8_t(id >> 8));
            rec.push_back(0);
            rec.insert(rec.end(), value.begin(), value.end());
            if (value.size() < 5)
                rec.push_back(0);
        }
        rec[0] = uint8_t(rec.size());
        body.insert(body.end(), rec.begin(), rec.end());
    }
    std::vector<uint8_t> reply = {0xA5, uint8_t(body.size()), uint8_t(body.size() >> 8)};
    reply.insert(reply.end(), body.begin(), body.end());
    return reply;
}

void BM_InfinityReply(benchmark::State& state)
{
    BenchInfinity inf;
    inf.InitTracks();
    const std::vector<uint8_t> reply = InfinityBenchReply();
    for (auto _ : state)
        inf.Feed(reply);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(reply.size()));
    state.counters["reply_bytes"] = double(reply.size());
}
BENCHMARK(BM_InfinityReply);

void BM_NihonKohdenAnswer(benchmark::State& state)
{
    NIHONKOHDEN nk;
    nk.InitTracks();
    const std::string answer =
        "#D;HR,72\r\n#D;VPC,1\r\n#D;RR,14\r\n#D;ST,-0.5\r\n#D;SaO2,98\r\n#D;PR,71\r\n#D;TEMP 1,36.8\r\n"
        "#D;TEMP 2,---\r\n#D;hr,99\r\n#D;NIBP,118\r\n#D;P 1,120,80,95,0,ART\r\n#D;P 2,12,4,8,0,\"CVP\"\r\n"
        "#D;P 3,30,20,25,0,PRESS_3\r\n";
    const auto* bytes = reinterpret_cast<const uint8_t*>(answer.data());
    for (auto _ : state)
        nk.CutFrames(bytes, answer.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(answer.size()));
}
BENCHMARK(BM_NihonKohdenAnswer);

}  // namespace
