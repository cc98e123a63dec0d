// The in-house push-button box: single bytes '0' (button up) and '1' (button
// down); each press puts a numbered event marker into the bed.
#pragma once
#include <cstdint>

#include "devices/Serial.h"

class OXUBTN : public Serial {
public:
    OXUBTN();
    void ProcessInput() override;

private:
    uint8_t last_ = 0;
    uint32_t presses_ = 0;  // never reset while the device exists
};
