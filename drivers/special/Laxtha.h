// Laxtha: the LXD photoplethysmography sensor. It streams 46-byte frames
// (FF FF FF FF FE, a 5-bit sequence number, six float32 values) at 500 Hz;
// lost frames become missing samples, and the six waves go to the bed in
// blocks of at least 100 samples.
#pragma once
#include <cstdint>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "devices/StreamClock.h"

class TRACK;

class Laxtha : public Serial {
public:
    static constexpr size_t kFrameBytes = 46;
    static constexpr float kWaveRate = 500;
    static constexpr size_t kBlockSamples = 100;
    static constexpr int kNoSequence = 32;
    // A line silent this long hands its pending samples to the tracks.
    static constexpr double kSilenceSec = 1.0;

    Laxtha();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    void OnProcessTick() override;
    void OnClosing() override;
    // One complete frame (46 bytes starting with the marker); its samples
    // are placed in time with the others of the read.
    void OnFrame(const uint8_t* frame);

private:
    // Places the samples of this read against the clock and hands every
    // full block over.
    void PlaceFresh();
    void HandOver();

    std::vector<float> fresh_[6];    // the samples of this read, lost frames as missing ones
    std::vector<float> pending_[6];  // placed, waiting for a full block
    double pendingStart_ = 0;
    StreamClock clock_{kWaveRate};
    double lastFrameAt_ = 0;  // steady time of the last frame placed
    TRACK* waves_[6] = {};
    int lastSequence_ = kNoSequence;
    DropLog skipped_{*this, "bytes outside frames"};
    DropLog badSequence_{*this, "frames with a sequence number above 31"};
    DropLog ahead_{*this, "frames ahead of the clock"};
};
