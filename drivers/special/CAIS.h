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
    // A line silent this long hands its pending samples to the tracks.
    static constexpr double kSilenceSec = 1.0;

    CAIS();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    void OnProcessTick() override;
    void OnClosing() override;
    // Collects one sample of each wave and hands a block on once it is full.
    void FlushWaves(int32_t eeg1, int32_t eeg2, int32_t emg);

private:
    // Writes the samples held as a block whose last sample came at endAt.
    void HandOver(double endAt);

    std::vector<int32_t> samples_[3];
    TRACK* waves_[3] = {};
    double blockTime_ = 0;      // time of the next block; 0 until the first sample
    double lastNumbers_ = 0;    // when the indices were last posted
    double lastFrameAt_ = 0;    // steady time of the last frame taken
    double lastFrameWall_ = 0;  // wall time of the last frame taken
    DropLog skipped_{*this, "bytes outside frames"};
};
