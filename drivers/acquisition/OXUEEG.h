// The in-house two-channel EEG amplifier: 8-byte frames FF 77 FF, two signed
// 16-bit big-endian samples, 00, at 250 frames a second. It only sends.
#pragma once
#include <cstdint>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "devices/StreamClock.h"
#include "drivers/acquisition/ChannelBlocks.h"

class TRACK;

class OXUEEG : public Serial {
public:
    static constexpr double kRate = 250;
    static constexpr size_t kFrameBytes = 8;
    static constexpr size_t kBlockSamples = 100;
    // A line silent this long hands its pending samples to the tracks.
    static constexpr double kSilenceSec = 1.0;

    OXUEEG();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    void OnProcessTick() override;
    void OnClosing() override;

private:
    TRACK* tracks_[2] = {};
    ChannelBlocks blocks_;  // blocks of kBlockSamples, the rate being above 200 Hz
    StreamClock clock_{kRate};
    double lastFrameAt_ = 0;  // steady time of the last frame taken
    DropLog skipped_{*this, "bytes outside frames"};
    DropLog ahead_{*this, "frames ahead of the clock"};
};
