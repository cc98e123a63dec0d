// Every device driver's decoder of the registry, fed as its reader thread
// feeds it, into a bed, without a port. The input names the type: its label
// and a line feed ("OXUH : OXUADC\n"), or else its first byte picks one in
// registry order. The rest is chunks, each a control byte, a length byte and
// that many received bytes (fewer at the end):
//   control bits 0-4  the clocks move on by that many 20 ms (bit 6 clear), or
//                     the wall clock alone steps by (value - 16) x 0.25 s
//                     (bit 6 set)
//   bit 5             a pass of the processing thread's tick follows
//   bit 7             the receive gap is reported after the chunk
// Every chunk's bytes are appended to the receive buffer and parsed; at the
// end the driver hands over what it holds, as at a close. The clocks are the
// fuzzer's, so that the drivers' time paths (silences, stalls, bursts, clock
// steps) are reached too. The DATAQ boards decode only once their set-up was
// echoed on an open line: their scan cutter and sample decoder take the
// bytes instead (the channel count from the first chunk's control byte).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/Clock.h"
#include "core/Display.h"
#include "devices/DeviceCatalogue.h"
#include "devices/Registry.h"
#include "devices/Serial.h"
#include "drivers/acquisition/DI.h"

namespace {

double gWall = 1700000000.0;
double gSteady = 1000.0;

// The protected side of the receive buffer, as the reader thread uses it.
struct Received : Serial {
    static void Append(Serial& s, const uint8_t* data, size_t n)
    {
        const auto append = &Received::AppendReceived;
        (s.*append)(data, n);
    }
};

// The registry's types that read a byte stream.
const std::vector<std::string>& StreamTypes()
{
    static const std::vector<std::string> types = [] {
        std::vector<std::string> out;
        for (const auto& category : DeviceCategories())
            for (const auto& type : category.types)
                if (type.base != DeviceBase::Device)
                    out.push_back(type.Label());
        return out;
    }();
    return types;
}

struct Chunk {
    uint8_t control = 0;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
};

std::vector<Chunk> Chunks(const uint8_t* data, size_t size)
{
    std::vector<Chunk> out;
    size_t i = 0;
    while (i + 2 <= size) {
        Chunk c;
        c.control = data[i];
        const size_t n = std::min<size_t>(data[i + 1], size - i - 2);
        c.bytes = data + i + 2;
        c.size = n;
        out.push_back(c);
        i += 2 + n;
    }
    return out;
}

void MoveClocks(uint8_t control)
{
    const int value = control & 0x1F;
    if (control & 0x40) {
        gWall += (value - 16) * 0.25;
    } else {
        gWall += value * 0.02;
        gSteady += value * 0.02;
    }
}

void FeedDataq(const std::string& label, const std::vector<Chunk>& chunks)
{
    const bool legacy = label == "DataQ : DI-149" || label == "DataQ : DI-155";
    const DI::Model model = label == "DataQ : DI-149"    ? DI::DI_149
                            : label == "DataQ : DI-155"  ? DI::DI_155
                            : label == "DataQ : DI-1100" ? DI::DI_1100
                                                         : DI::DI_1120;
    const size_t channels = chunks.empty() ? 1 : 1 + chunks[0].control % 8;
    DiScanCutter cutter;
    cutter.Reset(2 * channels, legacy);
    volatile int32_t sink = 0;
    for (const Chunk& c : chunks) {
        uint64_t skipped = 0;
        const std::vector<uint8_t> scans = cutter.Cut(c.bytes, c.size, skipped);
        if (scans.size() % (2 * channels) != 0)
            __builtin_trap();  // the cutter hands out whole scans only
        for (size_t k = 0; k + 1 < scans.size(); k += 2)
            sink = sink + DI::DecodeSample(model, scans[k], scans[k + 1]);
        if (c.control & 0x80)
            cutter.Lost(c.control & 0x1F);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const medra::fuzz::InputScope scope;
    SetClockSource([] { return gWall; }, [] { return gSteady; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const medra::fuzz::InputScope scope;
    const auto& types = StreamTypes();
    if (size < 1 || types.empty())
        return 0;
    std::string label;
    const void* newline = std::memchr(data, '\n', std::min<size_t>(size, 64));
    if (newline) {
        const auto length = size_t(static_cast<const uint8_t*>(newline) - data);
        const std::string named(reinterpret_cast<const char*>(data), length);
        for (const auto& t : types)
            if (t == named)
                label = t;
        if (!label.empty()) {
            data += length + 1;
            size -= length + 1;
        }
    }
    if (label.empty()) {
        label = types[data[0] % types.size()];
        ++data;
        --size;
    }
    const std::vector<Chunk> chunks = Chunks(data, size);
    if (label.rfind("DataQ : DI-", 0) == 0) {
        FeedDataq(label, chunks);
        return 0;
    }
    DISPLAY bed;
    DEVICE* device = CreateDevice(&bed, label);
    auto* serial = dynamic_cast<Serial*>(device);
    if (!serial) {
        delete device;
        return 0;
    }
    bed.AddDevice(device);
    serial->readonly = 1;  // its answers go nowhere
    for (const Chunk& c : chunks) {
        MoveClocks(c.control);
        Received::Append(*serial, c.bytes, c.size);
        if (serial->BytesWaiting() != 0)
            serial->ProcessInput();
        if (c.control & 0x20)
            serial->OnProcessTick();
        if (c.control & 0x80)
            serial->OnReceiveGap();
    }
    serial->OnClosing();
    return 0;
}
