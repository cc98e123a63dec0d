#include "drivers/special/Laxtha.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/Clock.h"
#include "core/Rec.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Laxtha : LXD", Laxtha);

namespace {

const char* const kLaxthaTracks[6] = {"PPG_RED_TOTAL", "PPG_IR_TOTAL", "PPG_RED_DC",
                                      "PPG_IR_DC",     "PPG_RED_AC",   "PPG_IR_AC"};
constexpr uint8_t kLaxthaMarker[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFE};

float LittleFloat(const uint8_t* p)
{
    uint32_t bits = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                    (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return std::isfinite(value) ? value : std::numeric_limits<float>::quiet_NaN();
}

bool LaxthaInnerMarker(const uint8_t* f)
{
    for (size_t i = 1; i + sizeof kLaxthaMarker <= Laxtha::kFrameBytes; ++i)
        if (std::memcmp(f + i, kLaxthaMarker, sizeof kLaxthaMarker) == 0)
            return true;
    return false;
}

}  // namespace

Laxtha::Laxtha()
{
    TakeDeviceTypeDefaults(this, "Laxtha : LXD");
}

void Laxtha::InitTracks()
{
    for (int i = 0; i < 6; ++i) {
        float lo = i < 4 ? 0 : -2;
        float hi = i < 4 ? 2000 : 2;
        waves_[i] = AddTrack(REC_WAV, kLaxthaTracks[i], "", lo, hi, 0xFF87CEFA, 0, kWaveRate);
    }
}

bool Laxtha::Open()
{
    if (!Serial::Open())
        return false;
    // A new connection starts a new stream: nothing of the last one is kept.
    for (auto& s : samples_)
        s.clear();
    blockTime_ = 0;
    lastSequence_ = kNoSequence;
    skipped_.Reset();
    badSequence_.Reset();
    return true;
}

void Laxtha::ProcessInput()
{
    uint8_t f[kFrameBytes + sizeof kLaxthaMarker];
    uint64_t skipped = 0;
    while (Peek(kFrameBytes, f)) {
        bool ok = std::memcmp(f, kLaxthaMarker, sizeof kLaxthaMarker) == 0;
        // A frame cut short by lost bytes runs into the next one's marker;
        // such a frame counts only when a marker follows it too.
        if (ok && LaxthaInnerMarker(f)) {
            if (!Peek(sizeof f, f))
                break;
            ok = std::memcmp(f + kFrameBytes, kLaxthaMarker, sizeof kLaxthaMarker) == 0;
        }
        if (!ok) {
            Discard(1);
            ++skipped;
            continue;
        }
        OnFrame(f);
        Discard(kFrameBytes);
    }
    skipped_.Add(GetName(), skipped);
}

void Laxtha::OnFrame(const uint8_t* frame)
{
    int sequence = frame[7];
    // A sequence byte outside 0..31 cannot place the frame: it is dropped.
    if (sequence >= kNoSequence) {
        badSequence_.Add(GetName());
        return;
    }
    if (lastSequence_ == kNoSequence)
        lastSequence_ = (sequence + 31) % 32;
    // Lost frames keep their place as missing samples (at most 31).
    while ((lastSequence_ + 1) % 32 != sequence) {
        for (auto& s : samples_)
            s.push_back(std::numeric_limits<float>::quiet_NaN());
        lastSequence_ = (lastSequence_ + 1) % 32;
    }
    lastSequence_ = sequence;
    for (int i = 0; i < 6; ++i)
        samples_[i].push_back(LittleFloat(frame + 16 + 5 * i));
    if (samples_[0].size() < kBlockSamples)
        return;
    double d = static_cast<double>(samples_[0].size()) / kWaveRate;
    double g = ClockNow() - d;
    if (std::fabs(g - blockTime_) > 0.5)
        blockTime_ = g;
    for (int i = 0; i < 6; ++i) {
        AddWav(waves_[i], blockTime_, samples_[i]);
        samples_[i].clear();
    }
    blockTime_ += d;
}
