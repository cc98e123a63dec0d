// Inbody: the PLEM100 EEG monitor. Each update is one STX ... ETX text of
// three leading characters, 32 decimal fields separated by ESC and two
// trailing characters; the driver listens.
#pragma once
#include <string>

#include "devices/SerialFramed.h"

class Inbody : public SerialFramed {
public:
    static constexpr size_t kFieldCount = 32;

    Inbody();
    void InitTracks() override;
    void OnFrame(const std::string& message) override;
};
