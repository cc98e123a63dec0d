// The DATAQ DI-series data-acquisition boards (DI-149, DI-155, DI-1100,
// DI-1120). Open configures the board in ASCII (scan list of the named
// channels, rate divisor), then switches it to its binary stream of scans,
// two bytes per channel in scan-list order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "devices/StreamClock.h"
#include "drivers/acquisition/ChannelBlocks.h"

class DI : public Serial {
public:
    enum Model : uint8_t { DI_149 = 1, DI_155 = 2, DI_1100 = 3, DI_1120 = 4 };

    bool Open() override;
    void Close() override;
    void ProcessInput() override;
    void DetectPort() override;

    // The raw value of a channel's two bytes of a scan.
    static int32_t DecodeSample(Model model, uint8_t b0, uint8_t b1);
    // The configuration commands Open sends, in order, for the channels that
    // take part (each text as one write).
    std::vector<std::string> SetupCommands(const std::vector<uint32_t>& active) const;
    bool Streaming() const { return streaming_; }

protected:
    explicit DI(Model kind);

private:
    void WaitForEcho();
    void DecodeScans();

    Model model_;
    bool streaming_ = false;
    std::vector<uint32_t> active_;
    ChannelBlocks blocks_;
    StreamClock clock_{500, 0.2};
    DropLog unaligned_{*this, "bytes outside scans"};
    DropLog ahead_{*this, "scans ahead of the clock"};
    DropLog unused_{*this, "bytes without a named channel"};
};

class DI149 : public DI {
public:
    DI149();
};

class DI155 : public DI {
public:
    DI155();
};

class DI1100 : public DI {
public:
    DI1100();
};

class DI1120 : public DI {
public:
    DI1120();
};
