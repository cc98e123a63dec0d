// SKNA: the two-channel skin sympathetic nerve activity recorder. It streams
// 4-byte samples (two signed 14-bit electrode values) at 4000 Hz and sends
// nothing else. Besides the two raw waves the driver derives, per channel,
// the band-passed nerve activity (500-1000 Hz), its integral at 100 Hz and
// its average once a second.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "core/Butterworth.h"
#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "devices/StreamClock.h"

class TRACK;

// The two channels of one 4-byte sample (the first byte carries bit 0 set).
struct SknaSample {
    int16_t ch1;
    int16_t ch2;
};
SknaSample DecodeSknaSample(const uint8_t* b);
// The frame pattern of a sample: bit 0 set in its first byte, clear in its
// second and fourth (the low parts, shifted left by one).
bool SknaPattern(const uint8_t* b);

class SKNA : public Serial {
public:
    static constexpr double kRate = 4000;
    static constexpr int32_t kMissing = 0x7FFFFFFF;
    static constexpr double kRawScale = 0.006154566077659434;  // mV per count
    static constexpr size_t kBlockSamples = 400;
    static constexpr size_t kIntegralStep = 40;  // samples per integrated value (100 Hz)
    // Samples of the frame pattern in a row the stream realigns on.
    static constexpr size_t kRunSamples = 8;
    // Samples a realignment waits for at most while two starts two bytes
    // apart both fit and neither can be told (1 s).
    static constexpr size_t kDecideSamples = 4000;
    // A line silent this long hands its pending samples to the tracks.
    static constexpr double kSilenceSec = 1.0;
    // The averaged activity goes to the bed at most this often (steady clock).
    static constexpr double kAverageIntervalSec = 1.0;

    SKNA();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    void OnProcessTick() override;
    void OnClosing() override;
    // Turns the two raw blocks into records.
    void ProcessBlock();

private:
    // Hands the samples held over, however few, ending where the stream is.
    void HandOverPending();

    struct Channel {
        std::vector<int32_t> raw;
        double start = 0;
        RunningSum<int16_t> mean;
        std::vector<double> filter;
        RunningSum<double> integral;
        RunningSum<double> average;
        uint64_t phase = 0;  // samples since open, for the 100 Hz grid
        TRACK* rawTrack = nullptr;
        TRACK* activity = nullptr;
        TRACK* integrated = nullptr;
        TRACK* averaged = nullptr;
    };
    std::array<Channel, 2> ch_;
    std::vector<double> den_;
    std::vector<double> num_;
    StreamClock clock_{kRate};
    double lastAverage_ = 0;   // steady time the averages were last posted
    bool aligned_ = false;     // the next byte starts a sample
    double lastSampleAt_ = 0;  // steady time of the last read of samples
    DropLog unaligned_{*this, "bytes without a sample marker"};
    DropLog ahead_{*this, "samples ahead of the clock"};
};
