// Decoding cost of the fastest protocol of the haemodynamic and oximetry
// monitors, the QIX research link at 921600 baud: one second of a nearly
// full line (six EEG leads at 6000 Hz in long packets, the pleth at 62.5 Hz
// and the 22 parameters) through the driver's packet receiver, records
// handed to a device without a bed. The figure to compare is the time per
// second of stream against one second of a core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "drivers/monitors/Qix.h"

namespace {

constexpr double kQixBenchEegRate = 6000;
constexpr size_t kQixBenchEegChunk = 240;  // samples per lead and packet

void QixAppend(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload)
{
    const auto framed = QIX::Frame(payload);
    out.insert(out.end(), framed.begin(), framed.end());
}

std::vector<uint8_t> QixWavePayload(uint8_t id, size_t leads, size_t samples, size_t first)
{
    std::vector<uint8_t> p = {0xE0, id, 0, 0};
    for (size_t j = 0; j < leads; ++j)
        for (size_t i = 0; i < samples; ++i) {
            const auto v = static_cast<uint16_t>(1000 * (j + 1) + (first + i) % 1000);
            p.push_back(static_cast<uint8_t>(v >> 8));
            p.push_back(static_cast<uint8_t>(v));
        }
    return p;
}

std::vector<uint8_t> QixConfigure()
{
    std::vector<uint8_t> out;
    QixAppend(out, {0x35, 0, 0, 0, 3, 0, 1, 1});
    const auto rate = static_cast<uint16_t>(kQixBenchEegRate);
    for (uint8_t index : {1, 2})
        QixAppend(out, {0x35, 0, 0, 0, 4, 0, index, uint8_t(index + 1), 1, uint8_t(rate >> 8), uint8_t(rate), 0, 1, 1,
                        0x03, 0xE8, 0, 100});
    return out;
}

std::vector<uint8_t> QixSecond()
{
    std::vector<uint8_t> out;
    const size_t packets = static_cast<size_t>(kQixBenchEegRate) / kQixBenchEegChunk;
    for (size_t k = 0; k < packets; ++k) {
        QixAppend(out, QixWavePayload(2, 4, kQixBenchEegChunk, k * kQixBenchEegChunk));
        QixAppend(out, QixWavePayload(3, 2, kQixBenchEegChunk, k * kQixBenchEegChunk));
        if (k % 4 == 0)
            QixAppend(out, QixWavePayload(1, 1, 10, k));
    }
    for (uint8_t id : QIX::SubscribedIds())
        QixAppend(out, {0x20, id, 0, 0, 3, 0xD6, 0, 10, 0, 0});
    return out;
}

void BM_QixOneSecondOfStream(benchmark::State& state)
{
    QIX driver;
    driver.InitTracks();
    const auto setup = QixConfigure();
    driver.ReceiveBytes(setup.data(), setup.size());
    const auto second = QixSecond();
    for (auto _ : state)
        driver.ReceiveBytes(second.data(), second.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * second.size()));
    state.counters["bytes_per_second_of_stream"] = static_cast<double>(second.size());
}
BENCHMARK(BM_QixOneSecondOfStream);

}  // namespace
