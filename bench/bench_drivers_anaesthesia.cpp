// Decoding cost of the anaesthesia-machine protocols, per second of what the
// machines send: the Flow-i stream (38400 baud, four curves at 62.5 rows a
// second and a breath block, the busiest line of these machines), the
// MedibusX realtime sets with a measured-data frame, and the Datex-Ohmeda
// wave and ventilation records. The drivers run without a bed, so what is
// measured is the decoding, not the bed's storage.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "drivers/anaesthesia/Datex.h"
#include "drivers/anaesthesia/Drager.h"
#include "drivers/anaesthesia/Servo.h"

namespace {

// One second of a Flow-i stream: a curve block of 62 rows (absolute samples,
// then deltas) and a breath-value block.
std::string FlowiSecond(const Flowi& f)
{
    std::string s;
    for (int j = 0; j < 4; ++j) {
        const int v = 1000 * (j + 1);
        s += {char(0x80), char(v >> 8), char(v & 0xFF)};
    }
    for (int row = 1; row < 62; ++row)
        s += {char(0x01), char(0xFF), char(row % 2 ? 0x02 : 0xFE), char(0x00)};
    s += {char(0x7F), char(0x00), 'B'};
    for (size_t i = 0; i < f.breaths.size(); ++i)
        s += {char(0x08), char(0xFC)};
    s += {char(0x7F), char(0x00)};
    return s;
}

void BM_FlowiStreamSecond(benchmark::State& state)
{
    Flowi f;
    f.InitTracks();
    f.readonly = 1;
    f.ResetLink();
    const std::string second = FlowiSecond(f);
    for (auto _ : state)
        for (char c : second)
            f.TakeByte(uint8_t(c));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(second.size()));
}
BENCHMARK(BM_FlowiStreamSecond);

void BM_MedibusXSecond(benchmark::State& state)
{
    MedibusX d;
    d.InitTracks();
    std::string second;
    for (int n = 0; n < 62; ++n) {
        second += "\xD7";
        for (int v : {n, 2000, 3000}) {
            second.push_back(char(0x80 | (v & 0x3F)));
            second.push_back(char(0x80 | (v >> 6)));
        }
    }
    // A measured-data answer of ten records, cut by realtime sets as the
    // machine sends it.
    const std::string frame =
        MedibusFrame(Drager::kSoh, '$', "0645.07D  20E6 4.559 1.888 5007B  12F0  50B2----1A-0.255 0.0");
    for (size_t i = 0; i < frame.size(); i += 6)
        second.insert(7 * (i / 6 + 1) + i, frame.substr(i, 6));
    for (auto _ : state)
        for (char c : second)
            d.TakeByte(uint8_t(c));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(second.size()));
}
BENCHMARK(BM_MedibusXSecond);

void BM_DatexSecond(benchmark::State& state)
{
    Datex d;
    d.InitTracks();
    std::string wave = "VTw";
    for (int i = 0; i < 40; ++i) {
        char s[4];
        std::snprintf(s, sizeof s, "%03X", 0x480 + i);
        wave += s;
    }
    std::string vtd = "VTd" + std::string(205, ' ');
    vtd.replace(3, 4, "0500");
    vtd.replace(92, 3, "012");
    vtd.replace(101, 7, "0200186");
    // Two and a half wave records and one ventilation record a second.
    const std::string second = DatexLine(':', wave) + DatexLine(':', wave) + DatexLine(':', wave) + DatexLine(':', vtd);
    for (auto _ : state)
        d.CutFrames(reinterpret_cast<const uint8_t*>(second.data()), second.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(second.size()));
}
BENCHMARK(BM_DatexSecond);

}  // namespace
