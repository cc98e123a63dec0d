// PCBM: the PCBM interface of Fresenius Kabi pumps, serving the patient's
// data and up to eight pumps over one line. A chain of STX/ETX framed
// question-and-answer messages: each accepted answer sends the next question
// at once. The interface's ENQ bytes are answered with DC4, every message
// with ACK. A question left without an accepted answer (a bad checksum, a
// cut or refused answer, silence) starts the chain over after
// answerWaitSec, so one bad answer costs one pass, not a reopening.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "drivers/therapy/PumpValues.h"

// The two hexadecimal digits that close a message of this text: 255 minus
// the sum of its bytes modulo 256.
std::string PcbmChecksum(const std::string& text);
// STX, text, checksum, ETX: one message in one buffer.
std::string PcbmMessage(const std::string& text);
// The hexadecimal number at the start of a text, up to the first character
// that is not a hexadecimal digit; 0 when there is none.
uint32_t PcbmHexNumber(const std::string& text);
// True when the text is one to eight hexadecimal digits and nothing else.
bool IsPcbmHexField(const std::string& text);

class PCBM : public Serial {
public:
    static constexpr uint8_t kStx = 0x02, kEtx = 0x03, kEnq = 0x05, kAck = 0x06, kDc4 = 0x14;
    static constexpr uint32_t kMaxEnq = 10;
    static constexpr size_t kMaxMessageBytes = 64 * 1024;
    static constexpr size_t kMaxDrugChars = 17;
    // The interface answers within milliseconds; a question unanswered this
    // long is given up and the chain starts over.
    static constexpr double kAnswerWaitSec = 2.0;

    PCBM();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    // Cuts received bytes into messages as the processing thread reads them:
    // answers ENQ with DC4, acknowledges and parses each message.
    void CutMessages(const uint8_t* data, size_t length);
    void OnReceiveGap() override;
    // Starts the chain over once the last question waited answerWaitSec.
    void OnProcessTick() override;
    virtual bool SendCommand(const std::string& command);
    // One complete message (its text between STX and ETX).
    void ParseMessage(const std::string& text);

    uint8_t PumpMask() const { return pumpMask_; }
    const std::string& LastCommand() const { return lastCommand_; }

    double answerWaitSec = kAnswerWaitSec;

private:
    void PatientFields(const std::string& text);
    void PumpFields(int pump, const std::string& text, bool firstGroup);

    uint32_t enqCount_ = 0;
    uint32_t refusals_ = 0;
    uint8_t pumpMask_ = 0;
    std::string lastCommand_;
    // Steady time the last question went out (the opening thread writes the
    // first, the processing thread the others).
    std::atomic<double> commandSteady_{0};
    std::string message_;
    bool overlong_ = false;  // the message in progress passed its bound
    DropLog overlongMessages_{*this, "overlong messages"};
    DropLog cutMessages_{*this, "messages cut by the next STX"};
    DropLog badChecksum_{*this, "messages with a bad checksum"};
    DropLog badForm_{*this, "answers with a malformed field"};
    DropLog unanswered_{*this, "unanswered questions"};
};
