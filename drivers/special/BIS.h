// BIS: the bispectral-index EEG monitors of Covidien (BIS and, as A2000, the
// A-2000). Packets in both directions: sync word 0xABBA, header, payload and
// a 16-bit byte-sum checksum. The driver asks for processed variables and raw
// EEG whenever the monitor falls silent, and records two EEG waves and the
// processed numerics.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "platform/Thread.h"

class TRACK;

// One packet of the monitor's protocol, sequence numbers included.
std::vector<uint8_t> BuildBisPacket(uint16_t packetSequence, uint32_t messageId, uint16_t messageSequence,
                                    const std::vector<uint8_t>& payload);

class BIS : public Serial {
public:
    // Largest length field taken: the longest message the monitor sends
    // (processed variables, 364 bytes and a little more) with room to spare.
    static constexpr size_t kMaxLength = 1024;
    static constexpr uint32_t kRawEeg = 50;
    static constexpr uint32_t kProcessed = 52;
    static constexpr uint32_t kProcessedLong = 53;
    static constexpr uint32_t kDataRequest = 111;
    static constexpr uint32_t kStopRequest = 115;
    static constexpr int kKeepAliveMs = 1000;
    static constexpr double kSilenceSec = 5;
    // A message whose time by its sequence number lies this close to the
    // clock keeps the monitor's own spacing: processed variables a second
    // apart, raw EEG kRawSpacingSec.
    static constexpr double kChainSlackSec = 5;
    static constexpr double kRawSpacingSec = 0.125;

    BIS();
    ~BIS() override;
    void InitTracks() override;
    bool Open() override;
    void Close() override;
    void ProcessInput() override;

    bool SendCommand(uint32_t messageId, const std::vector<uint8_t>& payload);
    void RequestData();
    void OnPacket(uint32_t messageId, uint16_t messageSequence, const uint8_t* payload, size_t length);

protected:
    uint16_t selection_ = 128;  // requested data and EEG rate (Hz)

private:
    void KeepAliveThread();
    void OnProcessed(uint16_t sequence, const uint8_t* payload);
    void OnRawEeg(uint16_t sequence, const uint8_t* payload, size_t length);

    // The time of the last processed and raw message or of the request for
    // it (for the records' time stamps), and when each came or went by the
    // steady clock (the keep-alive's pace).
    std::atomic<double> lastProcessedTime_{0};
    std::atomic<double> lastRawTime_{0};
    std::atomic<double> lastProcessedSteady_{0};
    std::atomic<double> lastRawSteady_{0};
    uint16_t lastProcessedSequence_ = 0;
    uint16_t lastRawSequence_ = 0;
    double eegOffset_ = 0;
    double eegScale_ = 0;
    bool scaleKnown_ = false;  // no raw EEG is posted before the monitor gave its scale
    double rawBlockEnd_ = 0;   // end of the last EEG block posted
    TRACK* eeg_[2] = {};
    GuardedThread keepAlive_;
    DropLog skipped_{*this, "bytes outside packets"};
    DropLog badPackets_{*this, "packets with a bad length or checksum"};
};

class A2000 : public BIS {
public:
    A2000();
};
