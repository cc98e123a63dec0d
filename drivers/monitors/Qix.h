// QIX: the byte-packet research link of the Masimo monitors. The driver
// subscribes to 22 parameters (oximetry, EEG indices, regional oximetry,
// capnography) when it opens, keeps the link alive every 2 s, asks for the
// configuration of wave channels that are not configured yet, and turns wave
// packets (the plethysmogram and up to six EEG leads) into blocks of samples
// on a drift-corrected time base.
//
// A packet is C3, length, payload, checksum, C6. The length is one byte
// (0..254) or 255 followed by a 16-bit big-endian length; the checksum is the
// sum of the payload bytes modulo 256. Numbers in payloads are big-endian.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Registry.h"
#include "drivers/monitors/Masimo.h"
#include "platform/Thread.h"

class QIX;
class TRACK;

// One wave channel of the link: a group of tracks whose samples arrive
// together under one channel id.
struct QIX_CHANNEL {
    static constexpr uint8_t kNotConfigured = 255;

    QIX_CHANNEL(QIX* owner, std::vector<std::string> names, double rate);

    QIX* owner;
    std::vector<std::string> names;
    // Written by the processing thread, read by the keep-alive thread.
    std::atomic<uint8_t> id{kNotConfigured};
    std::vector<TRACK*> tracks;    // one per name; none until declared
    std::vector<uint16_t> buffer;  // raw samples, interleaved by track
    double nextStart = 0;          // where the next block joins; 0 none
    double rate;
    double gain = 1.0;
};

class QIX : public Masimo {
public:
    static constexpr uint8_t kStart = 0xC3;
    static constexpr uint8_t kEnd = 0xC6;
    static constexpr int kKeepAliveMs = 2000;
    // Every fifth keep-alive also asks for the missing channel configurations.
    static constexpr unsigned kRequestEvery = 5;
    // A block is posted once more than this many samples per track wait.
    static constexpr size_t kBlockSamples = 100;
    // A block further than this from where the clock expects it is placed again.
    static constexpr double kReanchorSec = 1.0;
    // A failed packet up to this long is searched again for the next start.
    static constexpr size_t kRereadBytes = 1024;
    static constexpr double kPlethRate = 62.5;
    static constexpr double kPlethGain = -0.001;
    // The parameter ids subscribed to at open, in increasing order.
    static const std::vector<uint8_t>& SubscribedIds();
    // The track a parameter id fills ("SO2" and "DELTA_SO2" take a sensor
    // suffix); empty for an id of no track.
    static std::string ParameterTrack(uint8_t id);
    // A whole packet around a payload, with its length form and checksum.
    static std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload);

    QIX();
    ~QIX() override;
    void InitTracks() override;
    bool Open() override;
    void Close() override;
    void ProcessInput() override;
    void OnReceiveGap() override;
    // At a close: parses what waits and posts every channel's buffer.
    void OnClosing() override;

    bool SendPacket(const std::vector<uint8_t>& payload);
    // Feeds bytes to the packet receiver as if received (protocol tests).
    void ReceiveBytes(const uint8_t* data, size_t length);
    // One packet's payload without its checksum.
    void OnPacket(const std::vector<uint8_t>& payload);
    void OnPlethWave(QIX_CHANNEL& channel, const std::vector<uint8_t>& payload);
    void OnEegConfig(QIX_CHANNEL& channel, const std::vector<uint8_t>& payload);
    void OnEegWave(QIX_CHANNEL& channel, const std::vector<uint8_t>& payload);

    QIX_CHANNEL& Pleth() { return pleth_; }
    QIX_CHANNEL& EegGroup1() { return eeg1_; }
    QIX_CHANNEL& EegGroup2() { return eeg2_; }
    uint64_t BadChecksums() const { return badChecksums_.Total(); }
    uint64_t BadLengths() const { return badLengths_.Total(); }

    // Period of the keep-alive (tests shorten it).
    int keepAliveMs = kKeepAliveMs;

private:
    enum class RxState : uint8_t { Idle, Length, LongHigh, LongLow, Payload };

    void KeepAliveThread();
    // The configuration requests for the channels not configured yet.
    void SendMissingRequests();
    // Appends a wave payload's samples to the channel and posts a block when
    // enough wait; eeg: unsigned samples through the EEG tracks.
    void OnWave(QIX_CHANNEL& channel, const std::vector<uint8_t>& payload, bool eeg);
    // Posts what the channel's buffer holds as one block per track.
    void PostBlock(QIX_CHANNEL& channel, bool eeg);
    void ResetReceiver();

    QIX_CHANNEL pleth_;
    QIX_CHANNEL eeg1_;
    QIX_CHANNEL eeg2_;

    RxState rx_ = RxState::Idle;
    size_t expected_ = 0;
    std::vector<uint8_t> payload_;
    // The bytes of the packet being read, from its start byte, while it is
    // short enough to be read again when it fails (kRereadBytes).
    std::vector<uint8_t> packet_;

    GuardedThread keepAlive_;
    DropLog badChecksums_{*this, "packets with a bad checksum"};
    DropLog badLengths_{*this, "packets with a bad length"};
    DropLog outside_{*this, "bytes outside packets"};
    DropLog badConfigs_{*this, "channel configurations without a usable rate or gain"};
};

class QIXRadical7 : public QIX {
public:
    QIXRadical7() { TakeDeviceTypeDefaults(this, "X002"); }
};

class QIXTCP : public QIX {
public:
    QIXTCP() { TakeDeviceTypeDefaults(this, "X003"); }
};
