// The test device for the serial transports: it sends a counting number
// (1..100, again and again) as a text line once a second, and records every
// line it receives in a text track and the log. With the port's receive and
// transmit lines looped back it records its own count.
#pragma once
#include <cstdint>
#include <string>
#include <thread>

#include "devices/SerialFramed.h"

class TRACK;

class Test : public SerialFramed {
public:
    Test();
    ~Test() override;
    void InitTracks() override;
    bool Open() override;
    void Close() override;
    void OnFrame(const std::string& line) override;
    uint32_t Counter() const { return counter_; }

private:
    void SenderThread();

    std::thread sender_;
    uint32_t counter_ = 0;  // kept across reopenings
};
