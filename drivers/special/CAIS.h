// CAIS: the BrainU CAI monitor. It streams 14-byte frames (FF FE, three
// big-endian samples offset by 500, three index bytes) at 137 Hz; samples
// go to the bed in blocks of at least 100, indices once a second.
#pragma once
#include <cstdint>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"

class TRACK;

class CAIS : public Serial {
public:
    static constexpr size_t kFrameBytes = 14;
    static constexpr float kWaveRate = 137;
    static constexpr size_t kBlockSamples = 100;

    CAIS();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    // Collects one sample of each wave and hands a block on once it is full.
    void FlushWaves(int32_t eeg1, int32_t eeg2, int32_t emg);

private:
    std::vector<int32_t> samples_[3];
    TRACK* waves_[3] = {};
    double blockTime_ = 0;    // time of the next block; 0 until the first sample
    double lastNumbers_ = 0;  // when the indices were last posted
    DropLog skipped_{*this, "bytes outside frames"};
};
