// Small drivers for the transport tests.
#pragma once
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "devices/Serial.h"
#include "devices/SerialFramed.h"

// Collects every byte the processing thread hands over.
class CollectingSerial : public Serial {
public:
    void ProcessInput() override
    {
        uint8_t buf[4096];
        for (;;) {
            size_t n = std::min(BytesWaiting(), sizeof buf);
            if (n == 0 || !Read(n, buf))
                break;
            std::lock_guard lock(mutex_);
            got_.append(reinterpret_cast<char*>(buf), n);
        }
    }
    std::string Got() const
    {
        std::lock_guard lock(mutex_);
        return got_;
    }
    using Serial::AppendReceived;

private:
    mutable std::mutex mutex_;
    std::string got_;
};

// Leaves every byte in the buffer, as a parser that cannot keep up.
class StuckSerial : public Serial {
public:
    void ProcessInput() override {}
    using Serial::ReceiveDroppedBytes;
    using Serial::ReceiveOverflowed;
};

// Keeps the frames it is given.
class CollectingFramed : public SerialFramed {
public:
    void OnFrame(const std::string& f) override
    {
        std::lock_guard lock(mutex_);
        frames_.push_back(f);
    }
    std::vector<std::string> Frames() const
    {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> frames_;
};
