#include "drivers/acquisition/OXUBTN.h"

#include "core/Display.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("OXUH : OXUBTN", OXUBTN);

OXUBTN::OXUBTN()
{
    TakeDeviceTypeDefaults(this, "OXUH : OXUBTN");
}

bool OXUBTN::Open()
{
    last_ = '0';
    known_ = true;
    noise_.Reset();
    return Serial::Open();
}

void OXUBTN::ProcessInput()
{
    uint8_t byte = 0;
    while (Read(1, &byte)) {
        const uint8_t s = GetState();
        if ((s != STATE_OPENING && s != STATE_OPEN) || IsStopSet())
            return;
        if (byte != '0' && byte != '1') {
            noise_.Add(GetName());
            last_ = 0;
            known_ = false;
            StampData();
            continue;
        }
        if (byte == '1' && last_ == '0' && known_ && bed)
            bed->AddEvent("EVT #" + std::to_string(++presses_));
        known_ = last_ != 0;
        last_ = byte;
        // A box that sends is alive even when nobody presses its button.
        StampData();
    }
}
