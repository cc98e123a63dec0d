#include "drivers/therapy/PumpValues.h"

#include "core/Clock.h"
#include "core/TrackNames.h"
#include "devices/Device.h"

void AddPumpTrackRow(DEVICE& device, int pumps, uint8_t kind, const char* suffix, const char* unit, float maxdisp,
                     uint32_t colour, const char* standardSuffix)
{
    for (int n = 1; n <= pumps; ++n) {
        const uint8_t mon = standardSuffix && n <= 3 ? FindMonType("DRUG" + std::to_string(n) + standardSuffix) : 0;
        device.AddTrack(kind, "PUMP" + std::to_string(n) + suffix, unit, 0, maxdisp, colour, mon, 1);
    }
}

void AddPumpRackTracks(DEVICE& device, int pumps, bool modeRows)
{
    constexpr uint32_t kWhite = 0xFFFFFFFF;
    constexpr uint32_t kGreen = 0xFF9ACD32;
    AddPumpTrackRow(device, pumps, 5, "_DRUG", "", 0, kGreen, "_NAME");
    AddPumpTrackRow(device, pumps, 2, "_RATE", "mL/h", 200, kWhite);
    AddPumpTrackRow(device, pumps, 2, "_VOL", "mL", 200, kWhite);
    AddPumpTrackRow(device, pumps, 2, "_PRES", "mmHg", 40, kWhite);
    AddPumpTrackRow(device, pumps, 2, "_CONC", "", 50, kWhite);
    AddPumpTrackRow(device, pumps, 2, "_REMAIN", "mL", 200, kWhite);
    if (modeRows) {
        AddPumpTrackRow(device, pumps, 5, "_MODE", "", 0, kWhite);
        AddPumpTrackRow(device, pumps, 5, "_MODEL", "", 0, kWhite);
    }
    AddPumpTrackRow(device, pumps, 2, "_CP", "", 15, kGreen);
    AddPumpTrackRow(device, pumps, 2, "_CE", "", 15, kGreen, "_CE");
    AddPumpTrackRow(device, pumps, 2, "_CT", "", 15, kGreen);
}

void PostPumpValues(DEVICE& device, const std::vector<PumpValue>& values)
{
    const double now = ClockNow();
    for (const auto& v : values) {
        if (v.isText)
            device.PutStr(v.track, now, v.text);
        else
            device.PutNum(v.track, now, v.number);
    }
}

int PumpNumberFromName(const std::string& name)
{
    for (char c = '1'; c <= '8'; ++c)
        if (name.find(c) != std::string::npos)
            return c - '0';
    return 1;
}
