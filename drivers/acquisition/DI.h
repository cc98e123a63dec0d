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

// Cuts a DI board's byte stream into whole scans. The DI-149/155 mark the
// first byte of a scan (bit 0 clear, set in every other byte): only a scan
// whose bytes all carry their marks is taken. Random bytes carry them too,
// one 2-channel scan in 16 and one 1-channel scan in 4: out of step (after
// a scan without its marks) the stream realigns only where scans in a row
// carry at least kRunMarks marks between them. The DI-1100/1120 words
// carry no mark: a scan starts where the count of bytes since the stream
// began says, and bytes lost on the way in (a receive gap of known size) are
// counted in, so that the scans after them keep their channels.
class DiScanCutter {
public:
    static constexpr size_t kRunMarks = 16;

    void Reset(size_t scanBytes, bool marked);
    // Bytes lost right before the next ones: the scan they cut is dropped.
    void Lost(uint64_t bytes);
    // The whole scans the bytes complete, in order; `skipped` counts the
    // bytes dropped outside whole scans.
    std::vector<uint8_t> Cut(const uint8_t* bytes, size_t n, uint64_t& skipped);
    size_t ScanBytes() const { return scanBytes_; }

private:
    size_t scanBytes_ = 0;
    bool marked_ = false;
    std::vector<uint8_t> carry_;  // the start of a scan not yet whole
    size_t skip_ = 0;             // bytes still to drop to reach the next scan start
    bool inStep_ = true;          // the next byte starts a scan (marked streams)
};

class DI : public Serial {
public:
    enum Model : uint8_t { DI_149 = 1, DI_155 = 2, DI_1100 = 3, DI_1120 = 4 };
    // How long the line must stay quiet before the board counts as done
    // echoing its set-up when not every echo came.
    static constexpr double kEchoQuietSec = 0.5;
    // A stream silent this long hands its pending samples to the tracks.
    static constexpr double kSilenceSec = 1.0;

    bool Open() override;
    void Close() override;
    void ProcessInput() override;
    void OnProcessTick() override;
    void OnClosing() override;
    void OnReceiveGap() override;
    void DetectPort() override;

    // The raw value of a channel's two bytes of a scan.
    static int32_t DecodeSample(Model model, uint8_t b0, uint8_t b1);
    // The configuration commands Open sends, in order, for the channels that
    // take part (each text as one write); the last one starts the scans.
    std::vector<std::string> SetupCommands(const std::vector<uint32_t>& active) const;
    bool Streaming() const { return phase_.load() == Phase::Streaming; }
    // True once the start command went out: the scans may come.
    bool Started() const { return phase_.load() >= Phase::Starting; }

protected:
    explicit DI(Model kind);

private:
    // Idle while the board stops; Configuring while the set-up is echoed;
    // Starting once the start command went out, until the scans begin.
    enum class Phase : uint8_t { Idle, Configuring, Starting, Streaming };

    void TakeEchoes();
    void WaitForStart();
    void DecodeScans();

    Model model_;
    std::atomic<Phase> phase_{Phase::Idle};
    std::vector<uint32_t> active_;
    std::vector<std::string> commands_;  // the set-up of this open, the start command last
    size_t echoesDue_ = 0;               // carriage returns the set-up's echoes hold
    size_t echoesSeen_ = 0;
    double lastByteAt_ = 0;  // steady time of the last byte taken (or of the set-up)
    DiScanCutter cutter_;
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
