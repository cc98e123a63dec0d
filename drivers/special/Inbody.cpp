#include "drivers/special/Inbody.h"

#include <vector>

#include "core/Rec.h"
#include "core/StrUtil.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Inbody : PLEM100", Inbody);

namespace {

// The 32 tracks in the order of the message's fields.
const std::vector<std::string>& InbodyTrackNames()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n{"PLE", "SQI", "EMG", "BSR"};
        for (const char* prefix :
             {"SEF95_Ch", "MEF_Ch", "Power_D_Ch", "Power_T_Ch", "Power_A_Ch", "Power_B_Ch", "Power_G_Ch"})
            for (int ch = 1; ch <= 4; ++ch)
                n.push_back(prefix + std::to_string(ch));
        return n;
    }();
    return names;
}

}  // namespace

Inbody::Inbody()
{
    TakeDeviceTypeDefaults(this, "Inbody : PLEM100");
}

void Inbody::InitTracks()
{
    const auto& names = InbodyTrackNames();
    for (size_t i = 0; i < names.size(); ++i) {
        const char* unit = i == 0 || i == 1 ? "" : i == 3 ? "%" : (i >= 4 && i < 12) ? "Hz" : "dB";
        float maxDisplay = (i >= 4 && i < 12) ? 30 : 100;
        AddTrack(REC_NUM, names[i], unit, 0, maxDisplay, 0xFFFFFFFF, 0, 1);
    }
}

void Inbody::OnFrame(const std::string& message)
{
    // Three leading and two trailing characters frame the fields.
    if (message.size() < 5) {
        DropMalformed();
        return;
    }
    // 32 fields at least, each a whole number (or blank): fewer fields, or
    // a digit turned into another character, drops the message. Fields
    // after the 32nd are not used.
    auto fields = SplitString(message.substr(3, message.size() - 5), '\x1b');
    if (fields.size() < kFieldCount) {
        DropMalformed();
        return;
    }
    std::vector<DeviceField> values;
    values.reserve(kFieldCount);
    for (size_t i = 0; i < kFieldCount; ++i) {
        values.push_back(ReadWholeField(fields[i]));
        if (values.back().damaged) {
            DropMalformed();
            return;
        }
    }
    const auto& names = InbodyTrackNames();
    for (size_t i = 0; i < kFieldCount; ++i)
        if (values[i].value)
            PutNumNow(names[i], *values[i].value);
}
