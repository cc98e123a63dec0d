// Decoding cost of the fastest brain/PPG protocol, the Laxtha sensor (46-byte
// frames at 500 Hz, six waves): one second of the sensor's stream through the
// driver's parser, records handed to a device without a bed. The figure to
// compare is the time per second of stream against one second of a core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "drivers/special/Laxtha.h"

namespace {

struct LaxthaBench : Laxtha {
    void Feed(const std::vector<uint8_t>& b)
    {
        AppendReceived(b.data(), b.size());
        ProcessInput();
    }
};

std::vector<uint8_t> LaxthaSecond()
{
    std::vector<uint8_t> out;
    for (int i = 0; i < 500; ++i) {
        uint8_t f[46] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFE};
        f[7] = static_cast<uint8_t>(i % 32);
        for (int k = 0; k < 6; ++k) {
            float v = 1000.0f + static_cast<float>(i % 50 + k);
            std::memcpy(f + 16 + 5 * k, &v, 4);
        }
        out.insert(out.end(), f, f + 46);
    }
    return out;
}

void BM_LaxthaOneSecondOfStream(benchmark::State& state)
{
    LaxthaBench driver;
    driver.InitTracks();
    auto second = LaxthaSecond();
    for (auto _ : state)
        driver.Feed(second);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * second.size()));
}
BENCHMARK(BM_LaxthaOneSecondOfStream);

}  // namespace
