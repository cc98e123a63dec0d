#include "drivers/special/NirsitON.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/Log.h"
#include "core/Rec.h"
#include "devices/MarkedUnits.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("OBELAB : NirsitON", NirsitON);

namespace {

struct NirsitField {
    size_t offset;
    bool integer;  // signed 32-bit, else float64
    const char* name;
};
const NirsitField kNirsitFields[10] = {
    {12, true, "CH1_RSO2"}, {16, false, "CH1_HBO2"}, {24, false, "CH1_HBR"},  {32, false, "CH1_CCO"},
    {40, false, "CH1_WF"},  {48, true, "CH2_RSO2"},  {52, false, "CH2_HBO2"}, {60, false, "CH2_HBR"},
    {68, false, "CH2_CCO"}, {76, false, "CH2_WF"},
};

uint64_t NirsitLittle(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

double NirsitDouble(const uint8_t* p)
{
    uint64_t bits = NirsitLittle(p, 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

bool HasMarker(const uint8_t* p)
{
    return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF && p[3] == 0xFF;
}

}  // namespace

NirsitON::NirsitON()
{
    TakeDeviceTypeDefaults(this, "OBELAB : NirsitON");
}

void NirsitON::InitTracks()
{
    for (int ch = 1; ch <= 2; ++ch) {
        std::string c = "CH" + std::to_string(ch) + "_";
        AddTrack(REC_NUM, c + "RSO2", "%", 0, 100, 0xFFFFFFFF, ch == 1 ? 42 : 43, 1);
        AddTrack(REC_NUM, c + "HBO2", "uM", -500, 500, 0xFFFFFFFF, 0, 1);
        AddTrack(REC_NUM, c + "HBR", "uM", -500, 500, 0xFFFFFFFF, 0, 1);
        AddTrack(REC_NUM, c + "CCO", "uM", -500, 500, 0xFFFFFFFF, 0, 1);
        AddTrack(REC_NUM, c + "WF", "%", 0, 100, 0xFFFFFFFF, 0, 1);
    }
    AddTrack(REC_STR, "EVT_MARKER", "", 0, 0, 0xFFFFFFFF, 0, 1);
}

bool NirsitON::Open()
{
    timeOffset_ = 0;
    clockStepLogged_ = false;
    skipped_.Reset();
    badRecords_.Reset();
    behind_.Reset();
    return Serial::Open();
}

void NirsitON::ProcessInput()
{
    static constexpr uint8_t kMarker[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint8_t r[kRecordBytes];
    MarkedDrops drops;
    // A record cut short by lost bytes runs into the next one: a record
    // counts only when the next one's marker follows it (or it ends the
    // bytes received), else the search starts again at its next byte, so
    // that the next record is kept.
    while (NextMarkedUnit(*this, kRecordBytes, kMarker, sizeof kMarker, drops)) {
        Read(kRecordBytes, r);
        OnRecord(r);
    }
    badRecords_.Add(GetName(), drops.units);
    skipped_.Add(GetName(), drops.bytes - drops.units);
}

void NirsitON::OnClockStep(double step)
{
    if (timeOffset_ != 0)
        timeOffset_ += step;
    if (lastTime_ != 0)
        lastTime_ += step;
}

void NirsitON::OnRecord(const uint8_t* record)
{
    double deviceTime = NirsitDouble(record + 4);
    // A time the recorder cannot place (not finite, or beyond any plausible
    // clock) would put every value of the record nowhere.
    if (!HasMarker(record) || !std::isfinite(deviceTime) || std::fabs(deviceTime) > 1e10) {
        badRecords_.Add(GetName());
        return;
    }
    // Placed by when its bytes came in, not by when they are parsed.
    const double now = ReceivedWall();
    auto placeByArrival = [&] {
        timeOffset_ = now - deviceTime;
        if (!clockStepLogged_) {
            clockStepLogged_ = true;
            AddLog(GetName() + ": the device's clock stepped; its records are placed by their arrival\n");
        }
    };
    if (timeOffset_ == 0) {
        timeOffset_ = now - deviceTime;
    } else if (std::fabs(deviceTime + timeOffset_ - now) > kClockStepSec) {
        // The device's clock stepped (or runs far from the computer's): the
        // records are placed by their arrival from here on instead of where
        // the recorder would refuse them or file them hours away.
        placeByArrival();
    }
    double t = deviceTime + timeOffset_;
    if (lastTime_ != 0 && t <= lastTime_) {
        // The device's clock stepped back: by its own time the record would
        // lie at or before the one before it. The records are placed by
        // their arrival from here on; one that still would is dropped.
        placeByArrival();
        t = now;
        if (t <= lastTime_) {
            behind_.Add(GetName());
            return;
        }
    }
    lastTime_ = t;
    for (const auto& f : kNirsitFields) {
        double value = f.integer ? static_cast<double>(static_cast<int32_t>(NirsitLittle(record + f.offset, 4)))
                                 : NirsitDouble(record + f.offset);
        if (std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max())
            PutNum(f.name, t, static_cast<float>(value));
    }
}
