// Agilia: Fresenius Kabi pumps that speak the ESC-framed byte protocol, the
// Agilia pump and (Link4) the Link+ station. A start command at opening
// makes the device stream frames; each data frame carries one pump's mode,
// drug, rate, volumes, pressure, concentration, patient and TCI values.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "drivers/therapy/PumpValues.h"

// The unit text of a 16-bit unit code ("mL/h", "ug/kg/min", ...).
std::string AgiliaUnit(uint16_t code);
// Decodes one message (the frame's bytes after its 0x80) for the pump
// numbered pump; a message shorter than 32 bytes or of another layout yields
// nothing. The walk of the blocks ends at a block that runs past the
// message's end (*overran set); the blocks before it are decoded.
std::vector<PumpValue> DecodeAgiliaMessage(const uint8_t* message, size_t length, int pump, bool* overran = nullptr);

class Agilia : public Serial {
public:
    static constexpr uint8_t kEsc = 0x1B;
    static constexpr size_t kMinMessageBytes = 32;
    static constexpr double kNoDataTimeoutSec = 60;

    Agilia();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    void OnReceiveGap() override;
    // Cuts received bytes into frames and decodes each data frame.
    void CutFrames(const uint8_t* data, size_t length);
    virtual void OnMessage(uint8_t channel, const std::vector<uint8_t>& message);
    static std::string DecodeUnit(uint16_t code) { return AgiliaUnit(code); }

private:
    std::vector<uint8_t> frame_;  // the frame being collected, from its ESC
    bool collecting_ = false;
    size_t expected_ = 0;  // the frame's full size once its length byte came
    DropLog cutFrames_{*this, "frames cut by the next frame"};
    DropLog overrunMessages_{*this, "blocks past their message's end"};
};

class Link4 : public Agilia {
public:
    Link4();
};
