// The DATAQ DI-series data-acquisition boards (DI-149, DI-155, DI-1100,
// DI-1120). Open configures the board in ASCII (scan list of the named
// channels, rate divisor), then switches it to its binary stream of scans,
// two bytes per channel in scan-list order. The board echoes commands while
// it does not scan: the echoes are taken (or the line left to go quiet)
// before the start command goes out, so that the stream holds scans only.
#pragma once
#include <atomic>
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
    // How long the line must stay quiet before the board counts as done
    // echoing its set-up when not every echo came.
    static constexpr double kEchoQuietSec = 0.5;
    // Scans that must show the sync marks at a new position before a
    // DI-1100/1120 stream that lost bytes is realigned there.
    static constexpr size_t kSyncScans = 3;
    // A stream silent this long hands its pending samples to the tracks.
    static constexpr double kSilenceSec = 1.0;

    bool Open() override;
    void Close() override;
    void ProcessInput() override;
    void OnProcessTick() override;
    void OnClosing() override;
    void DetectPort() override;

    // The raw value of a channel's two bytes of a scan.
    static int32_t DecodeSample(Model model, uint8_t b0, uint8_t b1);
    // The configuration commands Open sends, in order, for the channels that
    // take part (each text as one write); the last one starts the scans.
    std::vector<std::string> SetupCommands(const std::vector<uint32_t>& active) const;
    bool Streaming() const { return phase_.load() == Phase::Streaming; }

protected:
    explicit DI(Model kind);

private:
    // Idle while the board stops; Configuring while the set-up is echoed;
    // Starting once the start command went out, until the scans begin.
    enum class Phase : uint8_t { Idle, Configuring, Starting, Streaming };

    void TakeEchoes();
    void WaitForStart();
    void DecodeScans();
    // Whether the scan at p carries the DI-1100/1120 sync marks: bit 0 clear
    // in the first byte of the scan's first channel, set in the first byte
    // of every other channel.
    bool InSync(const uint8_t* p) const;

    Model model_;
    std::atomic<Phase> phase_{Phase::Idle};
    std::vector<uint32_t> active_;
    std::vector<std::string> commands_;  // the set-up of this open, the start command last
    size_t echoesDue_ = 0;               // carriage returns the set-up's echoes hold
    size_t echoesSeen_ = 0;
    double lastByteAt_ = 0;       // steady time of the last byte taken (or of the set-up)
    std::vector<uint8_t> carry_;  // received bytes of scans not yet whole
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
