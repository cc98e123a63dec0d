// Decoding cost of the IntelliVue data-export protocol at a monitor's full
// rate: one second of the monitor's replies (four wave replies a second, each
// with three 500 Hz ECG leads and eight 125 Hz waves, and one numeric reply
// with 24 numerics and compound pressures) through the driver's frame reader
// and poll-reply decoder, records handed to a device without a bed. The
// figure to compare is the time per second of stream against one second of
// a core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "drivers/monitors/Intellivue.h"

namespace {

struct IvBenchDriver : Intellivue {
    void Feed(const std::vector<uint8_t>& bytes)
    {
        AppendReceived(bytes.data(), bytes.size());
        ProcessInput();
    }
    void Transmit(const std::vector<uint8_t>&) override {}
};

void IvBenchBe16(std::vector<uint8_t>& b, size_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// One observation: a handle with a single attribute.
void IvBenchObservation(std::vector<uint8_t>& obs, uint16_t handle, uint16_t attribute,
                        const std::vector<uint8_t>& value)
{
    IvBenchBe16(obs, handle);
    IvBenchBe16(obs, 1);
    IvBenchBe16(obs, value.size() + 4);
    IvBenchBe16(obs, attribute);
    IvBenchBe16(obs, value.size());
    obs.insert(obs.end(), value.begin(), value.end());
}

std::vector<uint8_t> IvBenchSampleArray(uint16_t physio, size_t samples)
{
    std::vector<uint8_t> v;
    IvBenchBe16(v, physio);
    IvBenchBe16(v, 0);
    IvBenchBe16(v, samples * 2);
    for (size_t i = 0; i < samples; ++i)
        IvBenchBe16(v, 2000 + i);
    return v;
}

std::vector<uint8_t> IvBenchNumeric(uint16_t physio, uint16_t unit, uint32_t value)
{
    std::vector<uint8_t> v;
    IvBenchBe16(v, physio);
    IvBenchBe16(v, 0);
    IvBenchBe16(v, unit);
    IvBenchBe16(v, value >> 16);
    IvBenchBe16(v, value & 0xFFFF);
    return v;
}

// A linked result of an extended poll around the observations, framed.
std::vector<uint8_t> IvBenchReply(uint32_t relative, size_t count, const std::vector<uint8_t>& obs)
{
    std::vector<uint8_t> reply;
    IvBenchBe16(reply, 3);
    IvBenchBe16(reply, 1);
    IvBenchBe16(reply, relative >> 16);
    IvBenchBe16(reply, relative & 0xFFFF);
    reply.insert(reply.end(), 14, 0);
    IvBenchBe16(reply, 1);
    IvBenchBe16(reply, obs.size() + 6);
    IvBenchBe16(reply, 1);
    IvBenchBe16(reply, count);
    IvBenchBe16(reply, obs.size());
    reply.insert(reply.end(), obs.begin(), obs.end());
    std::vector<uint8_t> m = {0xE1, 0x00, 0x00, 0x02, 0x00, 0x05};
    IvBenchBe16(m, reply.size() + 18);
    m.insert(m.end(), {0x02, 0x01, 0x00, 0x09, 0x00, 0x07});
    IvBenchBe16(m, reply.size() + 10);
    m.insert(m.end(), {0x00, 0x21, 0x00, 0x00, 0x00, 0x00, 0xF1, 0x3B});
    IvBenchBe16(m, reply.size());
    m.insert(m.end(), reply.begin(), reply.end());
    return Intellivue::Frame(m);
}

std::vector<uint8_t> IvBenchSecond()
{
    std::vector<uint8_t> out;
    for (uint32_t k = 0; k < 4; ++k) {
        std::vector<uint8_t> obs;
        uint16_t handle = 0x100;
        for (uint16_t lead : {0x0101, 0x0102, 0x013D})
            IvBenchObservation(obs, handle++, Intellivue::kAttrSamples, IvBenchSampleArray(lead, 128));
        for (uint16_t wave : {0x4BB4, 0x4A14, 0x4A10, 0x4A44, 0x4A1C, 0x5808, 0x592C, 0x50AC})
            IvBenchObservation(obs, handle++, Intellivue::kAttrSamples, IvBenchSampleArray(wave, 32));
        const auto frame = IvBenchReply(0x1000 + 2048 * k, 11, obs);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    std::vector<uint8_t> obs;
    for (uint16_t h = 0; h < 24; ++h)
        IvBenchObservation(obs, uint16_t(0x10 + h), Intellivue::kAttrNumeric,
                           IvBenchNumeric(h % 2 ? 0x4182 : 0x4BB8, h % 2 ? 0x0AA0 : 0x0220, 70 + h));
    std::vector<uint8_t> compound;
    IvBenchBe16(compound, 3);
    IvBenchBe16(compound, 30);
    for (uint16_t p : {0x4A05, 0x4A06, 0x4A07}) {
        const auto n = IvBenchNumeric(p, 0x0F20, 100);
        compound.insert(compound.end(), n.begin(), n.end());
    }
    IvBenchObservation(obs, 0x40, Intellivue::kAttrCompoundNumeric, compound);
    const auto frame = IvBenchReply(0x1000 + 8192, 25, obs);
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

void BM_IntellivueOneSecondOfReplies(benchmark::State& state)
{
    IvBenchDriver driver;
    driver.InitTracks();
    const auto second = IvBenchSecond();
    for (auto _ : state)
        driver.Feed(second);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * second.size()));
    state.counters["bytes_per_second_of_stream"] = static_cast<double>(second.size());
}
BENCHMARK(BM_IntellivueOneSecondOfReplies);

}  // namespace
