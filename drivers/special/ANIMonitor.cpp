#include "drivers/special/ANIMonitor.h"

#include "core/Rec.h"
#include "core/StrUtil.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("MDMS : ANIMonitor", ANIMonitor);
MEDRA_REGISTER_DRIVER("MDMS : ANIMonitor2", ANIMonitor2);

namespace {
constexpr size_t kAniFields = 6;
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
    // A line is six fields; one more or less is a line cut and run into the
    // next, and a value field that is no whole number a damaged digit: the
    // line is dropped, so that no part of two lines becomes a value.
    auto fields = SplitString(line, '|');
    if (fields.size() != kAniFields) {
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
