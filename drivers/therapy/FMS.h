// FMS: the Belmont FMS fluid infuser. After a wake-up and start-up sequence
// the infuser reports, one text line a second, its flow rate, infused total,
// line pressure and the fluid and ambient temperatures; they become bed-level
// numeric tracks. Nothing is sent after the start-up sequence.
#pragma once
#include <optional>
#include <string>

#include "devices/DropLog.h"
#include "devices/SerialFramed.h"

// The values of one status line; a field that holds no number stays empty.
struct FmsLineValues {
    std::optional<float> flowRate;  // mL/min
    std::optional<float> inputTemp;
    std::optional<float> outputTemp;
    std::optional<float> inputAmbTemp;
    std::optional<float> outputAmbTemp;
    std::optional<float> totalVolume;  // mL
    std::optional<float> pressure;     // mmHg
    bool taken = false;                // the line had the form of a status line
};

// True when a line has the form of a status line: at least 40 characters,
// one "mmHg" at its end (blanks may follow) and each of the field letters
// i, v, s, l and "<" at most once.
bool IsFmsLine(const std::string& line);
// Decodes one status line (without its CR and LF). A line not of that form,
// or one with a value field that holds digits but is no whole number (a
// damaged byte), yields nothing; a field without any digit ("---") only
// leaves its own value empty.
FmsLineValues DecodeFmsLine(const std::string& line);

class FMS : public SerialFramed {
public:
    static constexpr size_t kMinLineLength = 40;
    static constexpr int kWakeUpBytes = 500;

    FMS();
    void InitTracks() override;
    bool Open() override;
    void OnFrame(const std::string& line) override;

    // The pause between the two start-up frames (the infuser needs it).
    int startupPauseMs = 3000;

private:
    DropLog badLines_{*this, "lines that are not whole status lines"};
};
