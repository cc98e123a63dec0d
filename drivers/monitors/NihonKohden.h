// NIHONKOHDEN: Nihon Kohden bedside monitors (BSM) on a text serial line.
// Once a second the driver asks for every current value with the request
// "?D;ALL,1,0,\r\n"; the monitor answers with one line per parameter,
// "#D;" label "," values, ended by LF. Numerics only.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "devices/DropLog.h"
#include "devices/SerialWorker.h"

// One received line (without its LF; a CR before it may stay).
struct NihonKohdenLine {
    enum class Status : uint8_t { Values, Ignored, Malformed };
    Status status = Status::Ignored;
    // (track name, value) in recording order; fields without a number give none.
    std::vector<std::pair<std::string, float>> values;
};
// Lines that are no data line ("#D;" missing, under six characters) and
// labels the driver does not record are Ignored; a data line without its
// comma, a pressure line of fewer than five fields, a line that holds the
// start of a second data line (the rest of a cut line) or a value field that
// is neither a number (a unit may follow it after a blank), empty nor dashes
// is Malformed.
NihonKohdenLine ParseNihonKohdenLine(const std::string& line);

class NIHONKOHDEN : public SerialWorker {
public:
    static constexpr const char* kRequest = "?D;ALL,1,0,\r\n";
    static constexpr int kPollPeriodMs = 1000;

    NIHONKOHDEN();
    void InitTracks() override;
    // Opens the port and starts the poll loop (first request one second later).
    bool Open() override;
    void OnFrame(const std::string& frame) override;

private:
    void PollLoop();
    DropLog malformed_{*this, "malformed lines"};
};
