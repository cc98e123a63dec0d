// The in-house two-channel EEG amplifier: 8-byte frames FF 77 FF, two signed
// 16-bit big-endian samples, 00, at 250 frames a second. It only sends.
#pragma once
#include <cstdint>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"

class TRACK;

class OXUEEG : public Serial {
public:
    static constexpr double kRate = 250;
    static constexpr size_t kFrameBytes = 8;
    static constexpr size_t kBlockSamples = 100;

    OXUEEG();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;

private:
    std::vector<int32_t> samples_[2];
    TRACK* tracks_[2] = {};
    double timeBase_ = 0;
    DropLog skipped_{*this, "bytes outside frames"};
};
