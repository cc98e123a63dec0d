// LiDCO: the LiDCO haemodynamic monitor. It speaks small XML messages, each
// sent as STX, the text, EOT, the CRC-16/CCITT-FALSE of the text as four
// hexadecimal digits and ETX. At open the driver greets the monitor and
// starts its data stream; a worker keeps the link alive with a numbered
// message every 30 s while the monitor answers. Beat and observation messages
// carry one child element per value, named as its track.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/DropLog.h"
#include "devices/SerialWorker.h"

// The bytes of one message as sent: STX, text, EOT, CRC as "%04x", ETX.
std::string LiDCOFrame(const std::string& text);
// The keep-alive message text of a sequence number (0..9999).
std::string LiDCOKeepAliveText(unsigned sequence);

// One received frame (what lies between STX and ETX): the message text, EOT
// and four hexadecimal CRC digits, and nothing else. A frame that does not
// begin with '<' (the rest of a message whose start came before the port
// opened) is ignored; one whose CRC is missing or wrong, or that holds
// anything after its CRC, is BadCrc; beat and observation messages give
// their values (children whose text is a whole number), other messages
// nothing.
struct LiDCOMessage {
    enum class Status : uint8_t { Values, Ignored, BadCrc };
    Status status = Status::Ignored;
    // (track name, value) of each child element holding a number.
    std::vector<std::pair<std::string, float>> values;
};
LiDCOMessage ParseLiDCOFrame(const std::string& frame);

class LiDCO : public SerialWorker {
public:
    static constexpr double kKeepAliveIntervalSec = 30.0;
    static constexpr int kKeepAliveWaitMs = 500;
    static constexpr const char* kGreeting = "<GREETING protocol=\"0100\">Hello</GREETING>";
    static constexpr const char* kStartCommand = "<COMMAND action=\"Start\"/>";

    LiDCO();
    void InitTracks() override;
    // Opens the port, greets the monitor, starts its stream and the keep-alive.
    bool Open() override;
    void OnFrame(const std::string& frame) override;
    // Frames and writes one message; false when the write failed.
    bool SendMessage(const std::string& text);

private:
    void KeepAliveThread();
    DropLog badFrames_{*this, "messages with a bad CRC"};
};
