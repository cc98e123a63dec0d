#include "drivers/special/ANIMonitor.h"

#include "core/Rec.h"
#include "core/StrUtil.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("MDMS : ANIMonitor", ANIMonitor);
MEDRA_REGISTER_DRIVER("MDMS : ANIMonitor2", ANIMonitor2);

namespace {
constexpr size_t kAniFields = 6;

// A clock time as the monitor writes it in field 1: digits and colons,
// at least one of each ("12:00:01").
bool IsAniTime(const std::string& field)
{
    const std::string t = Trim(field, kFieldBlanks);
    return t.find(':') != std::string::npos && t.find_first_of("0123456789") != std::string::npos &&
           t.find_first_not_of("0123456789:") == std::string::npos;
}

// Fields 2 to 5 of a line, in this order.
const char* const kAniTracks[] = {"SQI", "ANI_I", "ANI_M", "SIG_ENERGY"};
}  // namespace

ANIMonitor::ANIMonitor()
{
    TakeDeviceTypeDefaults(this, "MDMS : ANIMonitor");
}

ANIMonitor2::ANIMonitor2()
{
    TakeDeviceTypeDefaults(this, "MDMS : ANIMonitor2");
}

void ANIMonitor::InitTracks()
{
    AddTrack(REC_NUM, "SQI", "", 0, 1, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "ANI_I", "", 0, 100, 0xFFD45423, 97, 1);
    AddTrack(REC_NUM, "ANI_M", "", 0, 100, 0xFFD45423, 98, 1);
    AddTrack(REC_NUM, "SIG_ENERGY", "", 0, 3, 0xFFFFFFFF, 0, 1);
}

void ANIMonitor::OnFrame(const std::string& line)
{
    if (line.empty())
        return;
    // Six fields at least; those after field 5 are not used. A value field
    // that is no whole number is a damaged digit or a line cut inside a
    // value and run into the next; a later field in the form of the line's
    // time (field 1) is the next line's head, run into this one after a
    // separator. Either drops the line, so that no part of two lines
    // becomes a value.
    auto fields = SplitString(line, '|');
    if (fields.size() < kAniFields) {
        DropMalformed();
        return;
    }
    if (IsAniTime(fields[1]))
        for (size_t i = kAniFields; i < fields.size(); ++i)
            if (IsAniTime(fields[i])) {
                DropMalformed();
                return;
            }
    DeviceField values[4];
    for (size_t i = 0; i < 4; ++i) {
        values[i] = ReadWholeField(fields[i + 2]);
        if (values[i].damaged) {
            DropMalformed();
            return;
        }
    }
    for (size_t i = 0; i < 4; ++i)
        if (values[i].value)
            PutNumNow(kAniTracks[i], *values[i].value);
}
