#include "drivers/therapy/Primea.h"

#include <algorithm>

#include "core/Clock.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "core/TrackNames.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Fresenius Kabi : Orchestra", Primea);

namespace {

constexpr uint32_t kPrimeaWhite = 0xFFFFFFFF;
constexpr int kPrimeaPumps = 8;

uint32_t PrimeaU32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

uint16_t PrimeaU16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// The drug name field: up to the first byte with bit 7 set, cut at the
// first NUL, control bytes removed, trailing blanks removed.
std::string PrimeaDrugName(const uint8_t* field, size_t size)
{
    size_t n = 0;
    while (n < size && !(field[n] & 0x80))
        ++n;
    return CleanDeviceText(field, n);
}

}  // namespace

size_t PrimeaFrameBlocks(const uint8_t* frame, size_t length)
{
    size_t pos = 0;
    size_t blocks = 0;   // walked
    size_t inOrder = 0;  // numbered 0, 1, ... without a gap
    int last = -1;
    while (pos < length) {
        if (length - pos < 2 || frame[pos] > kPrimeaPumps || int(frame[pos]) <= last || (last < 0 && frame[pos] != 0))
            return 0;
        last = frame[pos];
        if (size_t(last) == blocks && inOrder == blocks)
            ++inOrder;
        const size_t l = frame[pos + 1];
        if (l > length - pos - 2)
            return 0;
        pos += l + 2;
        ++blocks;
    }
    return inOrder;
}

size_t FindPrimeaFrame(const uint8_t* frame, size_t length)
{
    for (size_t pos = 0; pos + 2 <= length; ++pos)
        if (frame[pos] == 0 && PrimeaFrameBlocks(frame + pos, length - pos) != 0)
            return pos;
    return length;
}

std::vector<PumpValue> DecodePrimeaFrame(const uint8_t* frame, size_t length)
{
    std::vector<PumpValue> out;
    const size_t blocks = PrimeaFrameBlocks(frame, length);
    auto num = [&](const std::string& track, float value) { out.push_back({track, false, value, {}}); };
    size_t pos = 0;
    for (size_t index = 0; index < blocks; ++index) {
        const size_t l = frame[pos + 1];
        const uint8_t* b = frame + pos;  // offsets from the index byte
        if (index == 0) {
            if (l >= 78)
                num("WEIGHT", PrimeaU16(b + 78) / 100.0f);
        } else if (l >= 36) {
            const std::string p = "PUMP" + std::to_string(index);
            if (l >= 48) {
                std::string drug = PrimeaDrugName(b + 38, 12);
                if (!drug.empty() && drug != "ml/h")
                    out.push_back({p + "_DRUG", true, 0, drug});
            }
            num(p + "_RATE", PrimeaU32(b + 34) / 1000.0f);
            if (l >= 54)
                num(p + "_VOL", PrimeaU32(b + 52) / 1000.0f);
            if (l >= 66)
                num(p + "_REMAIN", PrimeaU32(b + 64) / 1000.0f);
            if (l >= 56)
                num(p + "_PRES", PrimeaU16(b + 56));
            if (l >= 60)
                num(p + "_CONC", PrimeaU32(b + 58) / 1000.0f);
            const std::pair<const char*, size_t> tci[] = {{"_CP", 72}, {"_CE", 76}, {"_CT", 80}};
            for (const auto& [suffix, offset] : tci) {
                // "FFFF" in letters: no target-controlled value.
                if (l >= offset + 2 && PrimeaU32(b + offset) != 0x46464646)
                    num(p + suffix, PrimeaU32(b + offset) / 1000.0f);
            }
        }
        pos += l + 2;
    }
    return out;
}

Primea::Primea()
{
    TakeDeviceTypeDefaults(this, "Fresenius Kabi : Orchestra");
}

void Primea::InitTracks()
{
    AddTrack(5, "SEX", "", 0, 0, kPrimeaWhite, 0, 1);
    AddTrack(2, "WEIGHT", "kg", 0, 100, kPrimeaWhite, 0, 1);
    AddPumpRackTracks(*this, kPrimeaPumps, false);
}

bool Primea::Open()
{
    // Reset before the transport starts its processing thread.
    frame_.clear();
    escape_ = false;
    dropping_ = false;
    return Serial::Open();
}

void Primea::ProcessInput()
{
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::min(BytesWaiting(), sizeof chunk)) > 0 && Read(n, chunk))
        CutFrames(chunk, n);
}

void Primea::OnReceiveGap()
{
    frame_.clear();
    escape_ = false;
    dropping_ = true;
}

void Primea::CutFrames(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (escape_) {
            escape_ = false;
            if (b == kBoundary) {
                if (!frame_.empty() && !dropping_)
                    ParseFrame(frame_);
                frame_.clear();
                dropping_ = false;
                continue;
            }
        } else if (b == kEsc) {
            escape_ = true;
            continue;
        }
        if (dropping_)
            continue;
        if (frame_.size() >= kMaxFrameBytes) {
            frame_.clear();
            dropping_ = true;
            overlongFrames_.Add(GetName());
            continue;
        }
        frame_.push_back(b);
    }
}

void Primea::ParseFrame(const std::vector<uint8_t>& frame)
{
    if (PrimeaFrameBlocks(frame.data(), frame.size()) != 0) {
        PostPumpValues(*this, DecodePrimeaFrame(frame.data(), frame.size()));
        return;
    }
    // Not a whole frame: a damaged block, or a frame whose end was lost and
    // that runs into the next one. Nothing of it is taken but the whole
    // frame it may end with.
    badFrames_.Add(GetName());
    const size_t at = FindPrimeaFrame(frame.data(), frame.size());
    if (at < frame.size())
        PostPumpValues(*this, DecodePrimeaFrame(frame.data() + at, frame.size() - at));
}
