// Decoding cost of the Nihon Kohden HL7 gateway's waveform results: one
// result (30 s of ECG at 250 Hz and pleth at 125 Hz, each a Base64-encoded
// MFER stream of 16-bit samples, about 30 KiB of text) cut from the byte
// stream, split into segments, decoded and turned into two wave records.
// The gateway sends one such result every 30 s, so the figure divided by
// 30 s is the share of a core the driver costs (below 300 ms per result
// means below 1%). The device is read-only and has no bed: its
// acknowledgement goes nowhere and its records are dropped after building.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/monitors/MEKICS.h"
#include "drivers/monitors/NihonKohdenHL7.h"

namespace {

// One channel of `seconds` of little-endian int16 samples at `rate` Hz: the
// channel count, data type, block length, sampling rate and the wave data
// item with a two-byte long-form length.
std::vector<uint8_t> Hl7BenchMfer(int rate, int seconds)
{
    const int n = rate * seconds;
    // clang-format off
    std::vector<uint8_t> s = {
        1, 1, 1,                                           // little-endian
        5, 1, 1,                                           // one channel
        10, 1, 0,                                          // signed 16-bit samples
        4, 2, uint8_t(n), uint8_t(n >> 8),                 // samples per block
        11, 4, 0, 0, uint8_t(rate), uint8_t(rate >> 8),    // sampling rate in Hz
        30, 0x82, uint8_t((2 * n) >> 8), uint8_t(2 * n)};  // wave data
    // clang-format on
    for (int i = 0; i < n; ++i) {
        const auto v = uint16_t(int16_t(i % 400 - 200));
        s.push_back(uint8_t(v));
        s.push_back(uint8_t(v >> 8));
    }
    return s;
}

std::string Hl7BenchResult()
{
    auto obx = [](int id, const std::vector<uint8_t>& mfer) {
        return "OBX|" + std::to_string(id) + "|ED|WAVE^" + std::to_string(id) + "|1|WAV^MFER^Base64^A^" +
               MEKICS::BytesToBase64(mfer) + "||||||F\r";
    };
    return "\rMSH|^~\\&|GW|RCV|CL|HIS|20261215000000||ORU^R01^ORU_R01|C1|P|2.4\rPID|||12345\r" +
           obx(1, Hl7BenchMfer(250, 30)) + obx(2, Hl7BenchMfer(125, 30)) + "\x1C";
}

void BM_Hl7GatewayResult(benchmark::State& state)
{
    NIHONKOHDEN_HL7GW gateway;
    gateway.readonly = 1;
    gateway.endByte = 0x1C;
    gateway.InitTracks();  // no bed: its own tracks, and each record is dropped after building
    const std::string result = Hl7BenchResult();
    const auto* bytes = reinterpret_cast<const uint8_t*>(result.data());
    for (auto _ : state)
        gateway.CutFrames(bytes, result.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(result.size()));
    state.counters["result_bytes"] = double(result.size());
}
BENCHMARK(BM_Hl7GatewayResult)->Unit(benchmark::kMicrosecond);

}  // namespace
