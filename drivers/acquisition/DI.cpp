#include "drivers/acquisition/DI.h"

#include <cmath>
#include <cstdio>

#include "core/Clock.h"
#include "core/Rec.h"
#include "devices/Registry.h"
#include "platform/SerialPorts.h"

MEDRA_REGISTER_DRIVER("DataQ : DI-149", DI149);
MEDRA_REGISTER_DRIVER("DataQ : DI-155", DI155);
MEDRA_REGISTER_DRIVER("DataQ : DI-1100", DI1100);
MEDRA_REGISTER_DRIVER("DataQ : DI-1120", DI1120);

namespace {

std::string Format(const char* pattern, long a, long b = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

}  // namespace

DI::DI(Model kind) : model_(kind) {}

DI149::DI149() : DI(DI_149)
{
    TakeDeviceTypeDefaults(this, "DataQ : DI-149");
}

DI155::DI155() : DI(DI_155)
{
    TakeDeviceTypeDefaults(this, "DataQ : DI-155");
}

DI1100::DI1100() : DI(DI_1100)
{
    TakeDeviceTypeDefaults(this, "DataQ : DI-1100");
}

DI1120::DI1120() : DI(DI_1120)
{
    TakeDeviceTypeDefaults(this, "DataQ : DI-1120");
}

void DI::DetectPort()
{
    const std::string found = PortWithDescription(ListSerialPorts(), "DATAQ");
    if (!found.empty())
        port = found;
}

int32_t DI::DecodeSample(Model model, uint8_t b0, uint8_t b1)
{
    const bool legacy = model == DI_149 || model == DI_155;
    const int shift = model == DI_149 || model == DI_1100 ? 4 : 2;
    int16_t word;
    if (legacy) {
        // 14 bits, bit 0 of both bytes being a marker.
        const uint32_t code = uint32_t(b1 >> 1) * 128 + uint32_t(b0 >> 1);
        word = int16_t(uint16_t((code * 4) ^ 0x8000));
    } else {
        word = int16_t(uint16_t(b0 | (b1 << 8)));
    }
    return int32_t(word) >> shift;
}

std::vector<std::string> DI::SetupCommands(const std::vector<uint32_t>& active) const
{
    std::vector<std::string> out;
    out.push_back("asc\r");
    const bool legacy = model_ == DI_149 || model_ == DI_155;
    for (size_t p = 0; p < active.size(); ++p) {
        const long c = long(active[p]);
        if (legacy)
            out.push_back(Format("slist %ld x%04lx\r", long(p), 0x500 + c));
        else
            out.push_back(Format("slist %ld %ld\r", long(p), model_ == DI_1120 ? 1024 + c : c));
    }
    if (legacy)
        out.push_back(Format("slist %ld xffff\r", long(active.size())));
    else
        out.push_back("ps 4\r");
    if (model_ == DI_1120)
        out.push_back("dec 1\r");
    double divisor = 0;
    switch (model_) {
    case DI_149: divisor = 750000.0 / rate; break;
    case DI_155: divisor = 750000.0 / double(float(active.size()) * rate); break;
    default: divisor = 60000000.0 / rate; break;
    }
    if (!std::isfinite(divisor) || divisor < 0)
        divisor = 0;
    out.push_back(Format("srate %ld\r", long(std::lround(divisor))));
    out.push_back(legacy ? "bin\rstart\r" : "start 0\r");
    return out;
}

bool DI::Open()
{
    if (!Serial::Open())
        return false;
    streaming_ = false;
    active_.clear();
    for (uint32_t c = 0; c < channelCount && c < channelTracks.size(); ++c)
        if (channelTracks[c])
            active_.push_back(c);
    blocks_.Reset(channelCount, rate);
    clock_.SetRate(rate > 0 ? rate : 500);
    clock_.Reset();
    unaligned_.Reset();
    ahead_.Reset();
    unused_.Reset();
    WriteString("stop\r");
    // The board needs half a second after "stop"; a close meanwhile ends it.
    if (WaitStop(500))
        return false;
    for (const std::string& command : SetupCommands(active_))
        WriteString(command);
    if (model_ == DI_1100 || model_ == DI_1120) {
        ClearReceived();
        streaming_ = true;
    }
    return true;
}

void DI::Close()
{
    if (streaming_) {
        streaming_ = false;
        WriteString("stop\r");
    }
    Serial::Close();
}

void DI::ProcessInput()
{
    if (streaming_)
        DecodeScans();
    else
        WaitForEcho();
}

void DI::WaitForEcho()
{
    const int64_t cr = FindByte('\r');
    if (cr < 0) {
        const size_t waiting = BytesWaiting();
        if (waiting >= 6)
            Discard(waiting - 6);
        return;
    }
    std::string line(size_t(cr), '\0');
    Read(line.size(), line.data());
    Discard(1);
    if (line == "start") {
        ClearReceived();
        streaming_ = true;
    }
}

void DI::DecodeScans()
{
    if (model_ == DI_149 || model_ == DI_155) {
        uint8_t first = 0;
        uint64_t skipped = 0;
        while (Peek(1, &first) && (first & 1)) {
            Discard(1);
            ++skipped;
        }
        unaligned_.Add(GetName(), skipped);
    }
    const size_t scanBytes = 2 * active_.size();
    if (scanBytes == 0) {
        // No named channel: nothing to decode the bytes into.
        const size_t waiting = BytesWaiting();
        Discard(waiting);
        unused_.Add(GetName(), waiting);
        return;
    }
    const size_t n = BytesWaiting() / scanBytes;
    if (n == 0)
        return;
    std::vector<uint8_t> bytes(n * scanBytes);
    if (!Read(bytes.size(), bytes.data()))
        return;
    const StreamClock::Step step = clock_.Arrive(n, ClockNow());
    for (uint32_t c : active_) {
        if (step.flush)
            blocks_.HandOver(*this, c);
        blocks_.AppendMissing(c, step.missing, clock_.At(-double(step.missing)));
    }
    ahead_.Add(GetName(), step.dropped);
    for (size_t k = 0; k < step.keep; ++k) {
        const uint8_t* scan = &bytes[k * scanBytes];
        for (size_t j = 0; j < active_.size(); ++j)
            blocks_.Append(*this, active_[j], DecodeSample(model_, scan[2 * j], scan[2 * j + 1]), clock_.At(double(k)));
    }
    clock_.Advance(step.keep);
}
