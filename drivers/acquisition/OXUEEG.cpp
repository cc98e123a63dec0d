#include "drivers/acquisition/OXUEEG.h"

#include <cmath>

#include "core/Clock.h"
#include "core/Rec.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("ZAPRI : OXUEEG", OXUEEG);

OXUEEG::OXUEEG()
{
    TakeDeviceTypeDefaults(this, "ZAPRI : OXUEEG");
}

void OXUEEG::InitTracks()
{
    constexpr double gain = 0.0062232245762606385;
    tracks_[0] = AddTrack(REC_WAV, "CH1", "uV", -100, 100, 0xFFDDA0DD, 44, kRate, FMT_SHORT, gain);
    tracks_[1] = AddTrack(REC_WAV, "CH2", "uV", -100, 100, 0xFFDDA0DD, 0, kRate, FMT_SHORT, gain);
}

bool OXUEEG::Open()
{
    if (!Serial::Open())
        return false;
    timeBase_ = 0;
    skipped_.Reset();
    // The amplifier settles for a second after its port opens; a close
    // during that second ends the wait.
    WaitStop(1000);
    return true;
}

void OXUEEG::ProcessInput()
{
    uint8_t f[kFrameBytes];
    uint64_t skipped = 0;
    while (Peek(kFrameBytes, f)) {
        if (!(f[0] == 0xFF && f[1] == 0x77 && f[2] == 0xFF && f[7] == 0x00)) {
            Discard(1);
            ++skipped;
            continue;
        }
        Discard(kFrameBytes);
        if (timeBase_ == 0)
            timeBase_ = ClockNow();
        samples_[0].push_back(int16_t((f[3] << 8) | f[4]));
        samples_[1].push_back(int16_t((f[5] << 8) | f[6]));
        if (samples_[0].size() < kBlockSamples)
            continue;
        const double now = ClockNow();
        const double d = double(samples_[0].size()) / kRate;
        if (std::fabs(timeBase_ + d - now) > 1)
            timeBase_ = now - d;
        for (int c = 0; c < 2; ++c) {
            AddWavInt32(tracks_[c], timeBase_, samples_[c].data(), samples_[c].size());
            samples_[c].clear();
        }
        timeBase_ += d;
    }
    skipped_.Add(GetName(), skipped);
}
