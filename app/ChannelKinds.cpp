/*
 * Holds a fixed table of display defaults for waveform channels and looks rows up by channel name.
 * MakeKinds turns the table into TRACK_INFO entries once, and FindChannelKind scans the resulting
 * shared list.
 */
#include "app/ChannelKinds.h"

namespace {

// The bytes run alpha, red, green, blue: kOrange, 0xFFFFA500, is opaque with red FF, green A5 and
// blue 00.
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kYellow = 0xFFFFFF00;
constexpr uint32_t kSkyBlue = 0xFF87CEFA;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kOrange = 0xFFFFA500;
constexpr uint32_t kWhite = 0xFFFFFFFF;

std::vector<TRACK_INFO> MakeKinds()
{
    struct Row {
        const char* name;
        const char* unit;
        float min, max;
        uint32_t colour;
        uint8_t montype;
    };
    static const Row rows[] = {
        {"ECG", "mV", -1.0f, 2.5f, kGreen, 1},    {"ECG_I", "mV", -1.0f, 2.5f, kGreen, 1},
        {"ECG_II", "mV", -1.0f, 2.5f, kGreen, 1}, {"ECG_III", "mV", -1.0f, 2.5f, kGreen, 1},
        {"ECG_V1", "mV", -1.0f, 2.5f, kGreen, 1}, {"ECG_V2", "mV", -1.0f, 2.5f, kGreen, 1},
        {"ECG_V3", "mV", -1.0f, 2.5f, kGreen, 1}, {"ECG_V4", "mV", -1.0f, 2.5f, kGreen, 1},
        {"ECG_V5", "mV", -1.0f, 2.5f, kGreen, 1}, {"ECG_V6", "mV", -1.0f, 2.5f, kGreen, 1},
        {"CO2", "mmHg", 0, 50, kYellow, 13},      {"PLETH", "", 0, 100, kSkyBlue, 8},
        {"RESP", "Ohm", -1.0f, 2.0f, kYellow, 0}, {"ART", "mmHg", 0, 200, kRed, 4},
        {"ART1", "mmHg", 0, 200, kRed, 4},        {"ART2", "mmHg", 0, 200, kRed, 4},
        {"ART3", "mmHg", 0, 200, kRed, 4},        {"FEM", "mmHg", 0, 200, kRed, 92},
        {"PAP", "mmHg", 0, 60, kRed, 91},         {"RAP", "mmHg", 0, 30, kRed, 0},
        {"LAP", "mmHg", 0, 30, kRed, 0},          {"CVP", "mmHg", 0, 30, kOrange, 20},
        {"AWP", "hPa", -10, 30, kWhite, 37},      {"VOLT", "V", -5, 5, kWhite, 0},
        {"CH1", "V", -5, 5, kWhite, 0},           {"CH2", "V", -5, 5, kWhite, 0},
        {"CHEST", "mV", -1.0f, 2.5f, kGreen, 1},  {"LIMB", "mV", -1.0f, 2.5f, kGreen, 1},
        {"ICP", "mmHg", 0, 30, kWhite, 90},
    };
    std::vector<TRACK_INFO> kinds;
    // The list keeps the table's order, which decides the match if a name is ever entered twice.
    for (const Row& r : rows) {
        // Waveform rows: float samples, gain 1, offset 0, rate 0.
        kinds.emplace_back(REC_WAV, r.name, r.unit, r.min, r.max, r.colour, r.montype);
    }
    return kinds;
}

}  // namespace

const std::vector<TRACK_INFO>& ChannelKinds()
{
    // Built on the first call, and C++ makes that initialisation thread-safe. The list never
    // changes afterwards, so pointers from FindChannelKind stay valid until the program's static
    // objects are destroyed.
    static const std::vector<TRACK_INFO> kinds = MakeKinds();
    return kinds;
}

const TRACK_INFO* FindChannelKind(const std::string& name)
{
    // The whole name must match: "ECG_II" finds its own row, while "ECG_II2" finds none and gives
    // nullptr.
    for (const TRACK_INFO& k : ChannelKinds())
        if (k.name == name)
            return &k;
    return nullptr;
}
