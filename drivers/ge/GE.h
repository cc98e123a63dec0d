// GE: the serial data port of GE Solar 8000 and Dash bedside monitors. At
// most every 2 s, once the line has been quiet for 0.5 s, the driver sends a
// fixed 62-byte poll request; the reply holds the alarm status and level and
// a list of 68-byte parameter blocks, each decoded by its kind byte. Blocks
// of invasive pressures also name the channels of the maker's analog-input
// board on the same bed after the pressure the monitor reports.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Registry.h"
#include "devices/Serial.h"
#include "platform/Thread.h"

class GE : public Serial {
public:
    static constexpr size_t kHeaderBytes = 60;
    static constexpr size_t kBlockBytes = 68;
    // Largest data length of a reply: the six fields before the blocks and
    // the 255 blocks its one-byte count can announce.
    static constexpr size_t kMaxDataBytes = 6 + kBlockBytes * 255;
    static constexpr size_t kRequestBytes = 62;
    static constexpr size_t kPressureSlots = 8;
    static constexpr double kPollPeriodSec = 2.0;
    static constexpr double kQuietSec = 0.5;
    static constexpr double kSlotTimeoutSec = 60.0;

    GE();
    ~GE() override;
    void InitTracks() override;
    bool Open() override;
    void Close() override;
    void ProcessInput() override;

    // The poll request as sent.
    static std::vector<uint8_t> Request();
    // A 16-bit big-endian field, NaN for the no-value codes -32768..-32761.
    static float WordValue(const uint8_t* p, float scale);
    // A signed byte, NaN for -128 and -127.
    static float ByteValue(uint8_t raw, float scale);
    // Decodes one parameter block (its values stamped now); 'steady', the
    // steady clock's seconds, paces the pressure slots' time-out.
    void ParseParam(const uint8_t* block, double steady);

    std::string SlotLabel(size_t slot) const { return slot < kPressureSlots ? labels_[slot] : std::string(); }
    uint64_t DroppedBytes() const { return drops_.Total(); }

private:
    bool SendRequest();
    void PollThread();
    void PutPressure(size_t slot, int code, const uint8_t* block, double steady);
    void NameChannel(size_t slot, const std::string& label);
    void CheckSlotTimeouts(double steady);

    GuardedThread pollThread_;
    std::array<std::string, kPressureSlots> labels_;
    // When slots 1 and 3 last reported a pressure, by the steady clock.
    double slot1Seen_ = 0;
    double slot3Seen_ = 0;
    DropLog drops_{*this, "bytes outside replies"};
    DropLog unfitBlocks_{*this, "replies whose blocks do not fit their length (their blocks)"};
    // Blocks left out whole because a field they need names nothing known.
    DropLog unknownCodes_{*this, "gas blocks whose agent code (GASn_AGENT) names no agent"};
};

class Solar8000 : public GE {
public:
    Solar8000() { TakeDeviceTypeDefaults(this, "GE : Solar8000"); }
};

class Dash : public GE {
public:
    Dash() { TakeDeviceTypeDefaults(this, "GE : Dashx000"); }
};
