// CardioQ: the Deltex oesophageal Doppler monitor. It sends text lines: "#"
// lines carry eleven numerics, "$" lines carry flow;pressure sample pairs at
// 180 Hz. The driver only listens.
#pragma once
#include <cstdint>
#include <string>

#include "devices/SerialFramed.h"

class TRACK;

class CardioQ : public SerialFramed {
public:
    static constexpr float kWaveRate = 180;
    static constexpr size_t kMinLineBytes = 10;
    // A line starting within this many seconds of where the previous one
    // ended continues it; otherwise the clock places it again.
    static constexpr double kJoinSec = 4.0;

    CardioQ();
    void InitTracks() override;
    void OnFrame(const std::string& line) override;

    // Start of the previous samples line and its samples per track.
    double previousStart = 0;
    uint64_t previousCount = 0;

private:
    TRACK* flow_ = nullptr;
    TRACK* abp_ = nullptr;
};
