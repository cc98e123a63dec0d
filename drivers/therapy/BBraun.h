// BBraun: the B. Braun SpaceCom interface, through which up to four pumps
// report. Framed text: SOH, five length digits, STX, "address>text", ETX,
// five checksum digits, EOT; a long reply comes in blocks ended by ETB, each
// acknowledged with ACK. The driver says "ADMIN:ALIVE" at opening and, once
// the interface answered, polls it with "MEM:GET" about once a second. The
// greeting goes out again every kAliveWaitSec until it is answered; a poll
// whose reply stops short is abandoned after kAbandonSec and the next poll
// goes out. Each of these is paced by the steady clock: a step of the
// computer's clock never holds the polls back.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "drivers/therapy/PumpValues.h"
#include "platform/Thread.h"

// A whole frame to the interface: SOH, length, STX, address ">" command, ETX,
// checksum (the byte sum from SOH to ETX modulo 256), EOT.
std::string SpaceComFrame(const std::string& address, const std::string& command);

class BBraun : public Serial {
public:
    static constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEtx = 0x03, kEot = 0x04, kAck = 0x06, kEtb = 0x17, kRs = 0x1E;
    static constexpr int kPumps = 4;
    static constexpr double kPollIntervalSec = 1.0;
    // A transmission silent this long is abandoned: polling goes on.
    static constexpr double kAbandonSec = 3.0;
    static constexpr size_t kMaxReplyBytes = 64 * 1024;
    // How long the greeting waits for its answer before it is repeated.
    static constexpr double kAliveWaitSec = 2.0;

    BBraun();
    ~BBraun() override;
    void InitTracks() override;
    bool Open() override;
    void Close() override;
    void ProcessInput() override;
    // The time of the record being read moves with a step of the computer's
    // clock, so that its later replies are not placed by the clock from
    // before the step.
    void OnClockStep(double step) override;
    void OnReceiveGap() override;
    void OnProcessTick() override;
    // Handles received bytes (the processing thread).
    void TakeBytes(const uint8_t* data, size_t length);
    // One frame's text ("address>records"); learns the address and starts
    // polling.
    void CheckFrame(const std::string& text);
    void ParseReply(int32_t record, int pump, const std::string& key, const std::string& value);
    bool Send(const std::string& command);

    bool InTransmission() const;

private:
    void PollThread();
    void ResetReply();

    std::string text_;                 // the block being received
    std::vector<std::string> blocks_;  // blocks of the reply so far, decoded once it checks
    uint32_t sum_ = 0;                 // byte sum from SOH
    bool replyOpen_ = false;           // SOH seen, final ETX not yet
    bool awaitingChecksum_ = false;    // final ETX seen: its five digits follow
    std::string checksum_;
    size_t replyBytes_ = 0;
    bool overlong_ = false;
    std::atomic<bool> inTransmission_{false};
    std::atomic<double> lastByteSteady_{0};
    std::string address_;
    int32_t lastRecord_ = 0;
    bool haveRecord_ = false;
    double recordTime_ = 0;
    std::atomic<double> lastPollSteady_{0};  // steady time of the last poll
    double aliveSteady_ = 0;                 // when the greeting last went out
    GuardedThread pollThread_;
    DropLog noChecksum_{*this, "replies without their checksum"};
    DropLog cutReplies_{*this, "replies cut by the next one"};
    DropLog badChecksum_{*this, "replies with a bad checksum"};
    DropLog overlongReplies_{*this, "overlong replies"};
    DropLog unanswered_{*this, "unanswered greetings"};
};
