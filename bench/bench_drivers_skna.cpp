// Decoding cost of the skin nerve activity recorder (4000 four-byte samples a
// second, band-pass filter, integral and average per channel): one second of
// its stream through the driver, in ten reads as the processing thread takes
// them, records handed to a device without a bed. The clock is stepped with
// the stream so that the driver sees a device on time. The figure to compare
// is the time per second of stream against one second of a core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/Clock.h"
#include "drivers/acquisition/SKNA.h"

namespace {

struct SknaBench : SKNA {
    void Feed(const std::vector<uint8_t>& b)
    {
        AppendReceived(b.data(), b.size());
        ProcessInput();
    }
};

std::vector<uint8_t> SknaTenthOfASecond()
{
    std::vector<uint8_t> out;
    for (int i = 0; i < 400; ++i) {
        const int a = int(std::lround(700 * std::sin(0.3 * i)));
        const int b = int(std::lround(300 * std::cos(0.7 * i)));
        out.insert(out.end(), {uint8_t((((a >> 7) * 2) & 0xFF) | 1), uint8_t((a & 127) << 1),
                               uint8_t(((b >> 7) * 2) & 0xFF), uint8_t((b & 127) << 1)});
    }
    return out;
}

void BM_SknaOneSecondOfStream(benchmark::State& state)
{
    double now = 1700000000.0;
    SetClockSource([&] { return now; }, [&] { return now; });
    SknaBench driver;
    driver.InitTracks();
    auto tenth = SknaTenthOfASecond();
    for (auto _ : state)
        for (int k = 0; k < 10; ++k) {
            now += 0.1;
            driver.Feed(tenth);
        }
    SetClockSource(nullptr, nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * tenth.size() * 10));
}
BENCHMARK(BM_SknaOneSecondOfStream);

}  // namespace
