#include "drivers/acquisition/OXUEEG.h"

#include <cmath>

#include "core/Clock.h"
#include "core/Rec.h"
#include "devices/MarkedUnits.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("ZAPRI : OXUEEG", OXUEEG);

namespace {

constexpr uint8_t kEegMarker[3] = {0xFF, 0x77, 0xFF};

bool EegEndsWell(const uint8_t* frame)
{
    return frame[OXUEEG::kFrameBytes - 1] == 0x00;
}

}  // namespace

OXUEEG::OXUEEG()
{
    TakeDeviceTypeDefaults(this, "ZAPRI : OXUEEG");
}

void OXUEEG::InitTracks()
{
    constexpr double gain = 0.0062232245762606385;
    tracks_[0] = AddTrack(REC_WAV, "CH1", "uV", -100, 100, 0xFFDDA0DD, 44, kRate, FMT_SHORT, gain);
    tracks_[1] = AddTrack(REC_WAV, "CH2", "uV", -100, 100, 0xFFDDA0DD, 0, kRate, FMT_SHORT, gain);
    blocks_.Reset(2, float(kRate));
    blocks_.UseTracks({tracks_[0], tracks_[1]});
}

bool OXUEEG::Open()
{
    if (!Serial::Open())
        return false;
    clock_.Reset();
    blocks_.Reset(2, float(kRate));
    lastFrameAt_ = SteadyNow();
    skipped_.Reset();
    ahead_.Reset();
    // The amplifier settles for a second after its port opens; a close
    // during that second ends the wait.
    WaitStop(1000);
    return true;
}

void OXUEEG::ProcessInput()
{
    uint8_t f[kFrameBytes];
    MarkedDrops drops;
    std::vector<int32_t> samples[2];
    // A frame cut short by lost bytes runs into the next one, and its last
    // byte can be 0 by chance: a frame counts only when the next one's
    // marker follows it (or it ends the bytes received).
    while (NextMarkedUnit(*this, kFrameBytes, kEegMarker, sizeof kEegMarker, drops, EegEndsWell)) {
        Read(kFrameBytes, f);
        samples[0].push_back(int16_t((f[3] << 8) | f[4]));
        samples[1].push_back(int16_t((f[5] << 8) | f[6]));
    }
    skipped_.Add(GetName(), drops.bytes);
    const size_t n = samples[0].size();
    if (n == 0)
        return;
    lastFrameAt_ = SteadyNow();
    // The frames of this pass end at the clock: a stall, a burst of
    // backlog or lost frames never lay two blocks over each other.
    const StreamClock::Step step = clock_.Arrive(n, ReceivedAt(), (drops.bytes + kFrameBytes / 2) / kFrameBytes);
    ahead_.Add(GetName(), step.dropped);
    for (size_t c = 0; c < 2; ++c) {
        if (step.flush)
            blocks_.HandOver(*this, c);
        blocks_.AppendMissing(c, step.missing, clock_.At(-double(step.missing)));
        for (size_t k = 0; k < step.keep; ++k)
            blocks_.Append(*this, c, samples[c][k], clock_.At(double(k)));
    }
    clock_.Advance(step.keep);
}

void OXUEEG::OnProcessTick()
{
    // A silent line hands the samples it holds over at their own time,
    // before the frames after the silence start a block of their own.
    if (SteadyNow() - lastFrameAt_ >= kSilenceSec)
        for (size_t c = 0; c < 2; ++c)
            blocks_.HandOver(*this, c);
}

void OXUEEG::OnClosing()
{
    for (size_t c = 0; c < 2; ++c)
        blocks_.HandOver(*this, c);
}
