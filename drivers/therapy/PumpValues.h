// What the infusion-pump drivers share: decoded values on their way to the
// bed, the pump number of a device's name, device text made safe, and the
// count of dropped frames that reaches the log at most once a minute.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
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
// The number a text starts with, after leading blanks ("+" allowed), read
// the same in every locale: decimal with an optional fraction, or a whole
// number only; none when the text does not start with one or it is not finite.
std::optional<float> PumpNumber(const std::string& text, bool wholeOnly = false);
// A text field of a device: cut at the first NUL, control bytes removed,
// at most maxChars characters, trailing blanks removed.
std::string PumpText(const uint8_t* bytes, size_t size, size_t maxChars = 64);

// Counts dropped frames; the first drop and then at most one a minute write
// "<device>: <count> <what> dropped" to the log.
class DropCounter {
public:
    static constexpr double kLogIntervalSec = 60.0;
    void Note(const std::string& device, const std::string& what);

private:
    uint64_t count_ = 0;
    double lastLog_ = 0;
};
