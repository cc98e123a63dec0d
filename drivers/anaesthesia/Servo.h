// Servo and Flowi: the Maquet Servo-i ventilator and Flow-i anaesthesia
// machine on their serial command interface. Commands are ASCII texts with
// an XOR checksum ended by EOT; once the driver has chosen the channels and
// said "RADC", the machine streams byte-coded blocks: curve samples (an
// absolute value or a signed delta per channel), breath values ("B") and
// settings ("S"), each block ended by 0x7F. A thread of the driver sets the
// stream up again whenever no value came for 5 s.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "platform/Thread.h"

class TRACK;

// The command as sent: the text, with the checksum its two upper-case
// hexadecimal digits of the XOR of its bytes, then EOT.
std::string ServoNumberText(float value);
std::string ServoCommand(const std::string& text, bool checksum);
// "prefix" followed by every id of the table as three digits, in id order.
std::string ServoChannelCommand(const std::string& prefix, const std::map<uint16_t, std::string>& table);

class Servo : public Serial {
public:
    static constexpr uint8_t kEsc = 0x1B, kEot = 0x04, kEnd = 0x7F;
    static constexpr float kCurveRate = 62.5f;
    static constexpr size_t kBlockRows = 30;
    static constexpr double kBlockSec = kBlockRows / 62.5;
    static constexpr double kCurveSlackSec = 1.0;
    static constexpr double kSilenceSec = 5.0;
    static constexpr int kCommandGapMs = 500;
    static constexpr size_t kMaxReplyBytes = 64 * 1024;
    static constexpr uint16_t kNoValue = 32511;

    Servo();
    ~Servo() override;
    void InitTracks() override;
    bool Open() override;
    void Close() override;
    void ProcessInput() override;
    void OnReceiveGap() override;
    // Runs received bytes through the text or data state machine (the
    // processing thread; protocol tests feed bytes here). False when the pass
    // ended early at a text reply that begins with "*".
    bool TakeByte(uint8_t b);
    // Sends one command after the previous one was answered (the stream
    // thread); false when the device is closing or the write failed.
    bool Send(const std::string& text, bool checksum);
    // The twelve commands that set the stream up, as Send gets them.
    std::vector<std::pair<std::string, bool>> SetupCommands() const;

    bool InDataMode() const { return dataMode_; }
    // The link's state as at opening: no block, empty buffers, data mode
    // for a read-only device (which only listens to the stream).
    void ResetLink();

    // Channel id -> track name, in ascending id order: curves, breath
    // values, settings and the "A" channels. An empty name records nothing.
    std::map<uint16_t, std::string> curves, breaths, settings, alarms;

protected:
    bool flowi_ = false;

private:
    void StreamThread();
    void DataByte(uint8_t b);
    void FlushCurves();
    void PostValues(bool breathBlock);
    float Scale(uint16_t id, const std::string& name, uint16_t raw) const;

    GuardedThread streamThread_;
    std::atomic<bool> replyPending_{false};
    // Raised by the sender of "RADC": the processing thread enters data mode.
    std::atomic<bool> enterDataMode_{false};
    std::vector<TRACK*> curveTracks_;  // per curve channel, in id order
    double curveClock_ = 0;
    double handedEnd_ = 0;  // end of the last curve block handed over, kept over a new link
    WallSteps steps_;
    std::string reply_;
    std::vector<int16_t> curveBuffer_;
    std::vector<uint16_t> valueBuffer_;
    bool dataMode_ = false;
    uint16_t skip_ = 0;
    uint16_t remaining_ = 0;
    uint8_t blockType_ = 0;
    DropLog overlong_{*this, "overlong replies"};
    DropLog cutRows_{*this, "partial curve rows"};
    DropLog badBlocks_{*this, "value blocks without their end byte"};
    DropLog aheadBlocks_{*this, "curve blocks ahead of the clock"};
};

class Flowi : public Servo {
public:
    Flowi();
};
