// FMS: the Belmont FMS fluid infuser. After a wake-up and start-up sequence
// the infuser reports, one text line a second, its flow rate, infused total,
// line pressure and the fluid and ambient temperatures; they become bed-level
// numeric tracks. Nothing is sent after the start-up sequence.
#pragma once
#include <optional>
#include <string>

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
};

// Decodes one status line (without its CR and LF). A line shorter than 40
// characters or without "mmHg" yields nothing.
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
};
