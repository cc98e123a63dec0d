// What the infusion-pump drivers share: decoded values on their way to the
// bed and the pump number of a device's name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class DEVICE;

// One decoded value: a number, or a text when isText.
struct PumpValue {
    std::string track;
    bool isText = false;
    float number = 0;
    std::string text;
};

// Declares one row of tracks, "PUMP1<suffix>" to "PUMP<pumps><suffix>", with
// rate field 1 and display range 0..maxdisp; with a standard suffix, pumps 1
// to 3 get the monitor type of "DRUG<n><standardSuffix>" ("_NAME", "_CE").
void AddPumpTrackRow(DEVICE& device, int pumps, uint8_t kind, const char* suffix, const char* unit, float maxdisp,
                     uint32_t colour, const char* standardSuffix = nullptr);
// The rows of a rack station, pump by pump in each row: _DRUG, _RATE, _VOL,
// _PRES, _CONC, _REMAIN, (with modeRows: _MODE, _MODEL), _CP, _CE, _CT.
void AddPumpRackTracks(DEVICE& device, int pumps, bool modeRows);
// Posts the values in their order, all at the current time.
void PostPumpValues(DEVICE& device, const std::vector<PumpValue>& values);
// The pump number of a device name: the first of "1" to "8" found in it, else 1.
int PumpNumberFromName(const std::string& name);
