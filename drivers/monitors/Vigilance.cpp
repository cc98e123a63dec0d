#include "drivers/monitors/Vigilance.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Clock.h"
#include "core/Rec.h"
#include "devices/NumTracks.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Edwards Lifesciences : Vigilance", Vigilance);
MEDRA_REGISTER_DRIVER("Edwards Lifesciences : EV1000", EV1000);
MEDRA_REGISTER_DRIVER("Edwards Lifesciences : Hemosphere", Hemosphere);
MEDRA_REGISTER_DRIVER("Edwards Lifesciences : ClearSight", ClearSight);
MEDRA_REGISTER_DRIVER("Edwards Lifesciences : Vigileo", Vigileo);

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kPink = 0xFFFFC0CB;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kOrange = 0xFFFFA500;

constexpr NumTrackRow kVigilanceTracks[] = {
    {"SAO2", "", 90, 100, kWhite, 0},
    {"SNR", "dB", 0, 0, kWhite, 0},
    {"BT_PA", "C", 20, 40, kWhite, 0},
    {"SVV", "%", 0, 100, kPink, 47},
    {"CO", "L/min", 1, 15, kPink, 34},
    {"CO_STAT", "L/min", 1, 15, kPink, 34},
    {"CI", "L/min/m2", 1, 5, kPink, 0},
    {"CI_STAT", "L/min/m2", 1, 5, kPink, 0},
    {"DO2", "ml O2/min", 0, 0, kWhite, 0},
    {"RVEF", "%", 0, 100, kWhite, 0},
    {"RVEF_STAT", "%", 0, 100, kWhite, 0},
    {"HR_AVG", "/min", 0, 0, kWhite, 0},
    {"ICI_AVG", "L/min/m2", 1, 5, kPink, 0},
    {"ICO_AVG", "L/min", 1, 15, kPink, 34},
    {"ICI", "L/min/m2", 1, 5, kPink, 0},
    {"ICO", "L/min", 1, 15, kPink, 34},
    {"EDV", "ml", 0, 3000, kWhite, 0},
    {"EDVI", "ml/m2", 0, 1000, kWhite, 0},
    {"ESV", "ml", 0, 3000, kWhite, 0},
    {"ESVI", "ml/m2", 0, 1000, kWhite, 0},
    {"VO2", "mlO2/min", 0, 0, kWhite, 0},
    {"VO2I_INT", "mlO2/min", 0, 0, kWhite, 0},
    {"EDV_STAT", "ml", 0, 3000, kWhite, 0},
    {"EDVI_STAT", "ml/m2", 0, 1000, kWhite, 0},
    {"EDV_INT", "ml", 0, 3000, kWhite, 0},
    {"EDVI_INT", "ml/m2", 0, 1000, kWhite, 0},
    {"ITBV_INT", "ml", 0, 3000, kWhite, 0},
    {"ITBVI_INT", "ml/m2", 0, 1000, kWhite, 0},
    {"EVLW_INT", "ml", 0, 3000, kWhite, 0},
    {"EVLWI_INT", "ml/m2", 0, 1000, kWhite, 0},
    {"PVPI_INT", "", 0, 10, kWhite, 0},
    {"EF_INT", "%", 0, 100, kWhite, 0},
    {"CFI_INT", "/min", 0, 100, kWhite, 0},
    {"CVP_INT", "mmHg", 0, 30, kOrange, 0},
    {"ART_MBP_INT", "mmHg", 0, 160, kRed, 0},
    {"HR_INT", "/min", 30, 150, kRed, 0},
    {"BT_INT", "C", 20, 40, kWhite, 0},
    {"ART_MBP", "mmHg", 0, 160, kRed, 7},
    {"ART_SBP", "mmHg", 0, 160, kRed, 5},
    {"ART_DBP", "mmHg", 0, 160, kRed, 6},
    {"CSBP", "mmHg", 0, 160, kRed, 0},
    {"CDBP", "mmHg", 0, 160, kRed, 0},
    {"CMBP", "mmHg", 0, 160, kRed, 0},
    {"CVP", "mmHg", 0, 30, kOrange, 0},
    {"SQI", "", 0, 0, kWhite, 0},
    {"SVR", "dn-s/cm5", 0, 0, kWhite, 0},
    {"SVRI", "dn-s-m2/cm5", 0, 0, kWhite, 0},
    {"SV", "ml/beat", 0, 0, kWhite, 0},
    {"SV_STAT", "ml/beat", 0, 0, kWhite, 0},
    {"SVI", "ml/beat/m2", 0, 0, kWhite, 0},
    {"SVI_STAT", "ml/beat/m2", 0, 0, kWhite, 0},
    {"INPUT_HB", "g/dL", 5, 15, kRed, 0},
    {"INPUT_SPO2", "%", 90, 100, 0xFF87CEFA, 0},
    {"SVO2", "%", 30, 100, kWhite, 0},
    {"SCVO2", "%", 30, 100, kWhite, 0},
    {"O2EI", "%", 0, 100, kWhite, 0},
    {"HR", "/min", 30, 150, kRed, 0},
    {"PPV", "%", 0, 100, kRed, 51},
    {"HPI", "", 0, 100, kRed, 100},
    {"DP_DT", "mmHg/sec", 0, 200, kWhite, 0},
    {"EADYN", "", 0, 2, kWhite, 0},
};

// The track of a plain code, or none.
const char* VigilancePlainTrack(char code)
{
    switch (code) {
    case 'A': return "SAO2";
    case 'B': return "BT_PA";
    case 'C': return "CO";
    case 'D': return "DO2";
    case 'E': return "RVEF";
    case 'H': return "HR_AVG";
    case 'J': return "EDV";
    case 'K': return "ESV";
    case 'O': return "VO2";
    case 'P': return "ART_MBP";
    case 'Q': return "SQI";
    case 'R': return "SVR";
    case 'S': return "SV";
    case 'T': return "CO_STAT";
    case 'U': return "EDV_STAT";
    case 'V': return "SVO2";
    case 'W': return "SV_STAT";
    case 'X': return "O2EI";
    case 'a': return "SNR";
    case 'b': return "SVV";
    case 'c': return "CI";
    case 'e': return "RVEF_STAT";
    case 'j': return "EDVI";
    case 'k': return "ESVI";
    case 'p': return "CVP";
    case 'r': return "SVRI";
    case 's': return "SVI";
    case 't': return "CI_STAT";
    case 'u': return "EDVI_STAT";
    case 'v': return "SCVO2";
    case 'w': return "SVI_STAT";
    default: return nullptr;
    }
}

// The track of a "Y" sub-code, or none.
const char* VigilanceSubTrack(int sub)
{
    switch (sub) {
    case 10: return "VO2I_INT";
    case 11: return "EDV_INT";
    case 12: return "EDVI_INT";
    case 13: return "ITBV_INT";
    case 14: return "ITBVI_INT";
    case 15: return "EVLW_INT";
    case 16: return "EVLWI_INT";
    case 17: return "PVPI_INT";
    case 18: return "EF_INT";
    case 19: return "CFI_INT";
    case 20: return "HR";
    case 23: return "CVP_INT";
    case 24: return "ART_MBP_INT";
    case 25: return "HR_INT";
    case 26: return "BT_INT";
    case 27: return "INPUT_HB";
    case 28: return "INPUT_SPO2";
    case 31:
    case 36: return "ART_SBP";
    case 32:
    case 37: return "ART_DBP";
    case 33: return "CSBP";
    case 34: return "CDBP";
    case 35: return "CMBP";
    case 38: return "ART_MBP";
    case 39: return "HPI";
    case 40: return "DP_DT";
    case 41: return "EADYN";
    case 45: return "PPV";
    default: return nullptr;
    }
}

std::string_view WithoutLeadingZeros(std::string_view text)
{
    while (!text.empty() && text.front() == '0')
        text.remove_prefix(1);
    return text;
}

// A value field of a token, read whole. The monitor pads with leading
// zeros, which are taken away first: digits that are all zeros read 0, and
// what is left is read as a number ("0." and "." read 0, ".5" reads 0.5);
// a code letter alone or with dashes is its mark of no reading. A field
// that is not a number whole is damaged: a digit changed on the line or a
// frame cut inside a value.
DeviceField VigilanceField(std::string_view field)
{
    if (field.empty())
        return {};
    const std::string_view rest = WithoutLeadingZeros(field);
    if (rest.empty())
        return {0.0f, false};
    if (rest.front() == '.') {
        if (rest.size() == 1)
            return {0.0f, false};
        return ReadWholeField("0" + std::string(rest));
    }
    return ReadWholeField(rest);
}

bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Decodes one token into out; false when the token is damaged (a value
// field of a code with a track that is not a number whole), which costs
// that token alone. Every code is posted each time it comes, also when a
// frame holds it twice. Tokens the monitor's codes do not use are ignored
// alone: a letter without an action, an "I"/"i" or "Y" token of fewer than
// three characters, a "Y" sub-code without a track (fewer than two digits
// after the leading zeros, "Y05", "Y-1", "Y 2075", or a number outside the
// table).
bool DecodeVigilanceToken(std::string_view token, std::vector<VigilanceValue>& out)
{
    const char code = token[0];
    if (!IsAsciiLetter(static_cast<unsigned char>(code)))
        return true;
    auto post = [&](const char* track, std::string_view field) {
        if (!track)
            return true;
        const DeviceField f = VigilanceField(field);
        if (f.value)
            out.push_back({track, *f.value});
        return !f.damaged;
    };
    if (code == 'I' || code == 'i') {
        if (token.size() < 3)
            return true;
        const int selector = IsDigit(token[1]) ? token[1] - '0' : 0;
        const bool average = selector == 0;
        const char* track = code == 'I' ? (average ? "ICO_AVG" : "ICO") : (average ? "ICI_AVG" : "ICI");
        return post(track, token.substr(2));
    }
    if (code == 'Y') {
        if (token.size() < 3)
            return true;
        const std::string_view text = WithoutLeadingZeros(token.substr(1));
        if (text.size() < 2 || !IsDigit(text[0]) || !IsDigit(text[1]))
            return true;
        const int sub = (text[0] - '0') * 10 + (text[1] - '0');
        return post(VigilanceSubTrack(sub), text.substr(2));
    }
    return post(VigilancePlainTrack(code), token.substr(1));
}

}  // namespace

std::vector<VigilanceValue> ParseVigilanceFrame(const std::string& frame, size_t* dropped)
{
    std::vector<VigilanceValue> values;
    if (dropped)
        *dropped = 0;
    // A frame beginning with a date ("12/03/21") carries no values.
    if ((frame.size() > 2 && frame[2] == '/') || (frame.size() > 5 && frame[5] == '/'))
        return values;
    for (char c : frame) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x04 && b <= 0x1F) {
            if (dropped)
                *dropped = 1;
            return values;
        }
    }
    size_t start = 0;
    for (size_t i = 1; i <= frame.size(); ++i) {
        if (i == frame.size() || IsAsciiLetter(static_cast<unsigned char>(frame[i]))) {
            if (!DecodeVigilanceToken(std::string_view(frame).substr(start, i - start), values) && dropped)
                ++*dropped;
            start = i;
        }
    }
    return values;
}

Vigilance::Vigilance()
{
    TakeDeviceTypeDefaults(this, "Edwards Lifesciences : Vigilance");
}

void Vigilance::InitTracks()
{
    AddNumTracks(*this, kVigilanceTracks);
}

void Vigilance::OnFrame(const std::string& frame)
{
    size_t dropped = 0;
    const auto values = ParseVigilanceFrame(frame, &dropped);
    if (dropped)
        drops_.Add(GetName(), dropped);
    const double now = ClockNow();
    for (const auto& v : values)
        PutNum(v.track, now, v.value);
}
