// Demo: a device without hardware. While open, one generator thread replays
// six sample waveforms at 100 Hz, draws about thirty numerics every 2 s,
// sends a constant agent text and, optionally, a numbered event each minute.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <thread>

#include "devices/Device.h"
#include "devices/StreamClock.h"
#include "platform/Thread.h"

class Demo : public DEVICE {
public:
    static constexpr float kWaveRate = 100;

    Demo();
    ~Demo() override;

    void InitTracks() override;
    DeviceSettings SaveSettings() override;
    void LoadSettings(const DeviceSettings& settings) override;
    bool Open() override;
    void Close() override;

    // Options (settings "event" and "skip"); read by the generator every pass.
    std::atomic<uint8_t> eventFlag{1};
    std::atomic<uint8_t> skipFlag{1};

    // One pass of the generator at time now (seconds since 1970). Run() calls
    // it every 100 ms; tests call it directly with chosen times.
    void Pass(double now);
    // Begins a run as the generator thread does at wall time `now`
    // (counters; the skip cycle's minutes count on the steady clock from here).
    void BeginRun(double now);
    // Tests only: called by the generator thread before each of its passes
    // (one that throws makes the pass fail).
    static inline std::function<void(Demo&)> passForTests;

private:
    void Run();
    void NumericsPass();

    // Next template index of ECG, PLETH, ART, CVP, EEG, CO2; kept across
    // Close and Open so that a reopened device continues its waveforms.
    std::array<uint64_t, 6> positions_{};
    // EEG, CO2, ECG, PLETH, ART, CVP as declared.
    std::array<TRACK*, 6> waveTracks_{};
    int32_t eventCounter_ = 0;
    double startSteady_ = 0;  // steady time the run began: the skip cycle's minutes count from it
    double last_ = 0;
    // Where the waveforms stand: each block starts where the previous ended.
    StreamClock clock_{kWaveRate};
    uint32_t pass_ = 0;
    // The three 1000 Hz templates reduced to 100 Hz for this run.
    std::vector<float> ecg100_, pleth100_, art100_;
    GuardedThread thread_;
};

// rand() / 32767 scaled to [lo, hi] in single precision.
float RandInRange(int32_t lo, int32_t hi);
// The process-wide simulated infusion total shared by every Demo.
int32_t DemoInfusionTotal();
