// The sound card's line input: its two capture channels (left, right) at
// 44100 Hz, 16 bits, through ALSA, as the tracks named for channels 1 and 2,
// resampled to the tracks' rate. The capture device is chosen by its ALSA
// name ("pname").
#pragma once
#include <string>
#include <thread>
#include <vector>

#include "devices/Device.h"
#include "devices/DropLog.h"
#include "devices/StreamClock.h"
#include "platform/Thread.h"

// ALSA's capture devices (names from its hints), for the setting page.
std::vector<std::string> ListCaptureDevices();

class LineIn : public DEVICE {
public:
    static constexpr unsigned kCaptureRate = 44100;
    static constexpr unsigned kPeriodFrames = 8820;  // 0.2 s

    LineIn();
    ~LineIn() override;
    std::string GetPort() const override { return captureName_; }
    DeviceSettings SaveSettings() override;
    void LoadSettings(const DeviceSettings& settings) override;
    bool Open() override;
    void Close() override;

    std::string captureName_ = "default";

private:
    void CaptureThread();
    // One captured period: its start time and interleaved left/right pairs.
    void HandOver(double start, const std::vector<int16_t>& frames, size_t count);

    void* pcm_ = nullptr;  // snd_pcm_t
    GuardedThread capture_;
    StreamClock clock_{kCaptureRate};
    DropLog overruns_{*this, "capture overruns"};
    DropLog ahead_{*this, "frames ahead of the clock"};
};
