// The test device for the serial transports: it sends a counting number
// (1..100, again and again) as a text line once a second, and records every
// line it receives in a text track and the log. With the port's receive and
// transmit lines looped back it records its own count.
#pragma once
#include "devices/DropLog.h"
#include "devices/SerialWorker.h"
#include <cstddef>
#include <cstdint>
#include <string>

class TRACK;

class Test : public SerialWorker {
public:
    static constexpr int kLinesPerSec = 20;
    static constexpr size_t kMaxRecordedChars = 200;

    Test();
    void InitTracks() override;
    bool Open() override;
    void OnFrame(const std::string& line) override;
    uint32_t Counter() const { return counter_; }

private:
    void SenderThread();

    uint32_t counter_ = 0;  // kept across reopenings
    // Received lines taken in the current second (processing thread).
    double windowStart_ = -1;
    int windowLines_ = 0;
    DropLog beyondRate_{*this, "received lines beyond 20 a second"};
};
