// CAIS: the BrainU CAI monitor. It streams 14-byte frames (FF FE, three
// big-endian samples offset by 500, three index bytes) at 137 Hz. The
// frames carry no time: each read is placed against the clock, and the
// samples go to the bed in blocks of at least 100, indices once a second.
#pragma once
#include <cstdint>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "devices/StreamClock.h"

class TRACK;

class CAIS : public Serial {
public:
    static constexpr size_t kFrameBytes = 14;
    static constexpr float kWaveRate = 137;
    static constexpr size_t kBlockSamples = 100;
    // A line silent this long hands its pending samples to the tracks.
    static constexpr double kSilenceSec = 1.0;
    // The indices go to the bed at most this often (steady clock).
    static constexpr double kNumbersIntervalSec = 1.0;

    CAIS();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    void OnProcessTick() override;
    void OnClosing() override;
    // Collects one sample of each wave; the read's samples are placed in
    // time together once the read is parsed.
    void FlushWaves(int32_t eeg1, int32_t eeg2, int32_t emg);

private:
    // Places the samples of this read against the clock and hands a full
    // block over.
    void PlaceFresh();
    // Writes the samples held as one block at their own time.
    void HandOver();

    std::vector<int32_t> fresh_[3];    // the samples of this read
    std::vector<int32_t> samples_[3];  // placed, waiting for a full block
    double pendingStart_ = 0;          // time of the first sample held
    StreamClock clock_{kWaveRate};
    TRACK* waves_[3] = {};
    double lastNumbers_ = 0;  // steady time the indices were last posted
    double lastFrameAt_ = 0;  // steady time of the last frame placed
    size_t lostFrames_ = 0;   // frames damaged bytes held, since the last placing
    DropLog skipped_{*this, "bytes outside frames"};
    DropLog ahead_{*this, "frames ahead of the clock"};
};
