// Vigilance: the serial data output of the Edwards Lifesciences monitors
// Vigilance, EV1000, Hemosphere, ClearSight and Vigileo. Each frame, between
// STX and ETX, is a run of tokens, each a letter code followed by its value
// ("C5.2c2.6"); "I"/"i" carry a selector digit and "Y" a two-digit sub-code.
// The driver only listens; the four subclasses differ by their model name.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "devices/DeviceText.h"
#include "devices/DropLog.h"
#include "devices/Registry.h"
#include "devices/SerialFramed.h"

// One value of a frame: the track it fills and the number.
struct VigilanceValue {
    std::string track;
    float value = 0;
};

// The values of one frame (without STX and ETX); empty for a frame that is
// ignored (a date line with "/" at index 2 or 5) or dropped. *dropped counts
// the damaged units: 1 for a frame that held a control byte 0x04..0x1F (it
// gives no value), else each token whose value field of a code with a track
// is not a number whole (a changed digit, a frame cut inside a value), which
// costs that token alone. Dashes, the monitor's mark of no reading, are no
// damage, and tokens the codes do not use are ignored alone.
std::vector<VigilanceValue> ParseVigilanceFrame(const std::string& frame, size_t* dropped = nullptr);

class Vigilance : public SerialFramed {
public:
    Vigilance();
    void InitTracks() override;
    void OnFrame(const std::string& frame) override;

    uint64_t DroppedUnits() const { return drops_.Total(); }

private:
    DropLog drops_{*this, "damaged frames and values"};
};

class EV1000 : public Vigilance {
public:
    EV1000() { TakeDeviceTypeDefaults(this, "Edwards Lifesciences : EV1000"); }
};

class Hemosphere : public Vigilance {
public:
    Hemosphere() { TakeDeviceTypeDefaults(this, "Edwards Lifesciences : Hemosphere"); }
};

class ClearSight : public Vigilance {
public:
    ClearSight() { TakeDeviceTypeDefaults(this, "Edwards Lifesciences : ClearSight"); }
};

class Vigileo : public Vigilance {
public:
    Vigileo() { TakeDeviceTypeDefaults(this, "Edwards Lifesciences : Vigileo"); }
};
