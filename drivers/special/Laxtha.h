// Laxtha: the LXD photoplethysmography sensor. It streams 46-byte frames
// (FF FF FF FF FE, a 5-bit sequence number, six float32 values) at 500 Hz;
// lost frames become missing samples, and the six waves go to the bed in
// blocks of at least 100 samples.
#pragma once
#include <cstdint>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"

class TRACK;

class Laxtha : public Serial {
public:
    static constexpr size_t kFrameBytes = 46;
    static constexpr float kWaveRate = 500;
    static constexpr size_t kBlockSamples = 100;
    static constexpr int kNoSequence = 32;

    Laxtha();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    // One complete frame (46 bytes starting with the marker).
    void OnFrame(const uint8_t* frame);

private:
    std::vector<float> samples_[6];
    TRACK* waves_[6] = {};
    double blockTime_ = 0;
    int lastSequence_ = kNoSequence;
    DropLog skipped_{*this, "bytes outside frames"};
    DropLog badSequence_{*this, "frames with a sequence number above 31"};
};
