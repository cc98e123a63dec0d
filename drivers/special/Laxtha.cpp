#include "drivers/special/Laxtha.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "core/Clock.h"
#include "core/Rec.h"
#include "devices/MarkedUnits.h"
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
    for (int i = 0; i < 6; ++i) {
        fresh_[i].clear();
        pending_[i].clear();
    }
    clock_.Reset();
    lastFrameAt_ = SteadyNow();
    ahead_.Reset();
    lastSequence_ = kNoSequence;
    skipped_.Reset();
    badSequence_.Reset();
    return true;
}

void Laxtha::ProcessInput()
{
    uint8_t f[kFrameBytes];
    MarkedDrops drops;
    // A frame cut short by lost bytes runs into the next one: a frame counts
    // only when the next one's marker follows it (or it ends the bytes
    // received).
    while (NextMarkedUnit(*this, kFrameBytes, kLaxthaMarker, sizeof kLaxthaMarker, drops)) {
        Read(kFrameBytes, f);
        OnFrame(f);
    }
    skipped_.Add(GetName(), drops.bytes);
    PlaceFresh();
}

void Laxtha::PlaceFresh()
{
    if (fresh_[0].empty())
        return;
    lastFrameAt_ = SteadyNow();
    // The read ends at the clock: a stall, a burst of backlog or frames
    // lost beyond the sequence's reach never lay two blocks over each other.
    ahead_.Add(GetName(), PlaceRead(clock_, fresh_, pending_, pendingStart_, std::numeric_limits<float>::quiet_NaN(),
                                    ReceivedAt(), [this] { HandOver(); }));
    if (pending_[0].size() >= kBlockSamples)
        HandOver();
}

void Laxtha::HandOver()
{
    if (pending_[0].empty())
        return;
    for (int i = 0; i < 6; ++i) {
        AddWav(waves_[i], pendingStart_, pending_[i]);
        pending_[i].clear();
    }
}

void Laxtha::OnProcessTick()
{
    // A silent line hands what it holds over at its own time, before the
    // frames after the silence start a block of their own.
    if (SteadyNow() - lastFrameAt_ >= kSilenceSec)
        HandOver();
}

void Laxtha::OnClosing()
{
    PlaceFresh();
    HandOver();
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
        for (auto& s : fresh_)
            s.push_back(std::numeric_limits<float>::quiet_NaN());
        lastSequence_ = (lastSequence_ + 1) % 32;
    }
    lastSequence_ = sequence;
    for (int i = 0; i < 6; ++i)
        fresh_[i].push_back(LittleFloat(frame + 16 + 5 * i));
}
