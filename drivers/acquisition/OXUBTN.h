// The in-house push-button box: single bytes '0' (button up) and '1' (button
// down); each press puts a numbered event marker into the bed. Any other byte
// is line noise: the button's state is unknown until two bytes of the box
// follow each other again, so that noise never makes a press.
#pragma once
#include <cstdint>

#include "devices/DropLog.h"
#include "devices/Serial.h"

class OXUBTN : public Serial {
public:
    OXUBTN();
    // The button is up when the line opens: the first press is counted.
    bool Open() override;
    void ProcessInput() override;

private:
    uint8_t last_ = 0;      // the last byte of the box, 0 after noise
    bool known_ = false;    // last_ came after another byte of the box (or the open)
    uint32_t presses_ = 0;  // never reset while the device exists
    DropLog noise_{*this, "bytes other than the button's state"};
};
