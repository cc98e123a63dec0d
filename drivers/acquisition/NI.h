// National Instruments USB-6008: up to eight analog voltage inputs through the
// NI-DAQmx C library, loaded at run time by its fixed shared-object name. One
// continuous task delivers 50 samples per channel to a callback on the
// library's thread; the blocks are queued and handed to the channel tracks on
// a worker thread. Values are volts times the channel's gain (units per volt).
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/Device.h"
#include "devices/StreamClock.h"
#include "platform/Thread.h"

class NI : public DEVICE {
public:
    static constexpr const char* kLibrary = "libnidaqmx.so";
    static constexpr uint32_t kBlockSamples = 50;

    NI();
    ~NI() override;
    bool Open() override;
    void Close() override;
    DeviceSettings SaveSettings() override;
    void LoadSettings(const DeviceSettings& settings) override;
    // Sets a channel's track and its units per volt.
    void SetChannelGain(uint32_t n, const std::string& trackName, double unitsPerVolt);

    // The library's callbacks (C calling convention through these).
    int32_t OnSamples();

    struct Api;

private:
    struct Block {
        double time = 0;
        int32_t perChannel = 0;
        std::vector<double> volts;  // channel after channel
    };
    void WorkerThread();
    void ProcessBlock(const Block& block);
    bool Fail(const char* step);
    void EndTask();

    Api* api_ = nullptr;
    void* library_ = nullptr;
    void* task_ = nullptr;
    std::array<double, 8> unitsPerVolt_{1, 1, 1, 1, 1, 1, 1, 1};
    StreamClock clock_{100};  // on the library's thread only
    std::mutex queueMutex_;
    std::deque<Block> queue_;
    std::atomic<bool> newData_{false};
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    GuardedThread worker_;
    bool loggedMissing_ = false;
};
