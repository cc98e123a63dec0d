#include "drivers/special/CAIS.h"

#include <cstddef>

#include "core/Clock.h"
#include "core/Rec.h"
#include "devices/MarkedUnits.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("BrainU : CAI", CAIS);

namespace {

// A slot the monitor's samples did not fill (AddWavInt32's missing value).
constexpr int32_t kMissingSample = 0x7FFFFFFF;

// A big-endian word minus 500, as a signed 16-bit sample.
int32_t CaiSample(const uint8_t* p)
{
    uint16_t word = static_cast<uint16_t>((p[0] << 8) | p[1]);
    return static_cast<int16_t>(static_cast<uint16_t>(word - 500));
}

constexpr uint8_t kCaiMarker[2] = {0xFF, 0xFE};

}  // namespace

CAIS::CAIS()
{
    TakeDeviceTypeDefaults(this, "BrainU : CAI");
}

void CAIS::InitTracks()
{
    const char* names[3] = {"EEG1_WAV", "EEG2_WAV", "EMG_WAV"};
    for (int i = 0; i < 3; ++i)
        waves_[i] = AddTrack(REC_WAV, names[i], "uV", -100, 100, 0xFFDDA0DD, i == 0 ? 44 : 0, kWaveRate, FMT_SHORT);
    AddTrack(REC_NUM, "CAI", "", 0, 100, 0xFFDDA0DD, 0, 1);
    AddTrack(REC_NUM, "EMG", "", 0, 100, 0xFFDDA0DD, 0, 1);
    AddTrack(REC_NUM, "BSR", "", 0, 100, 0xFFDDA0DD, 0, 1);
}

bool CAIS::Open()
{
    if (!Serial::Open())
        return false;
    // A new connection starts a new stream: nothing of the last one is kept.
    for (int i = 0; i < 3; ++i) {
        fresh_[i].clear();
        samples_[i].clear();
    }
    clock_.Reset();
    lostFrames_ = 0;
    lastFrameAt_ = SteadyNow();
    skipped_.Reset();
    ahead_.Reset();
    return true;
}

void CAIS::ProcessInput()
{
    // The indices' pace runs on the steady clock; they are stamped by the
    // clock their bytes came in by, as the waves are placed.
    const double steady = SteadyNow();
    const double wall = ReceivedWall();
    uint8_t f[kFrameBytes];
    MarkedDrops drops;
    // A frame cut short by lost bytes runs into the next one: a frame counts
    // only when the next one's marker follows it (or it ends the bytes
    // received).
    while (NextMarkedUnit(*this, kFrameBytes, kCaiMarker, sizeof kCaiMarker, drops)) {
        Read(kFrameBytes, f);
        FlushWaves(CaiSample(f + 4), CaiSample(f + 6), CaiSample(f + 8));
        if (lastNumbers_ == 0 || steady - lastNumbers_ > kNumbersIntervalSec) {
            lastNumbers_ = steady;
            PutNum("CAI", wall, f[10]);
            PutNum("EMG", wall, f[11]);
            PutNum("BSR", wall, f[12]);
        }
    }
    skipped_.Add(GetName(), drops.bytes);
    lostFrames_ += (drops.bytes + kFrameBytes / 2) / kFrameBytes;
    PlaceFresh();
}

void CAIS::OnProcessTick()
{
    // A silent line hands the samples it holds over at their own time,
    // before the frames after the silence start a block of their own.
    if (SteadyNow() - lastFrameAt_ >= kSilenceSec)
        HandOver();
}

void CAIS::OnClosing()
{
    PlaceFresh();
    HandOver();
}

void CAIS::FlushWaves(int32_t eeg1, int32_t eeg2, int32_t emg)
{
    fresh_[0].push_back(eeg1);
    fresh_[1].push_back(eeg2);
    fresh_[2].push_back(emg);
}

void CAIS::PlaceFresh()
{
    if (fresh_[0].empty())
        return;
    lastFrameAt_ = SteadyNow();
    // The read ends at the clock: a stall, a burst of backlog or lost
    // frames never lay two blocks over each other.
    ahead_.Add(GetName(), PlaceRead(
                              clock_, fresh_, samples_, pendingStart_, kMissingSample, ReceivedAt(),
                              [this] { HandOver(); }, lostFrames_));
    lostFrames_ = 0;
    if (samples_[0].size() >= kBlockSamples)
        HandOver();
}

void CAIS::HandOver()
{
    const size_t n = samples_[0].size();
    if (n == 0)
        return;
    for (int i = 0; i < 3; ++i) {
        AddWavInt32(waves_[i], pendingStart_, samples_[i].data(), n);
        samples_[i].clear();
    }
}
