// The GE Solar/Dash track catalogue and the decoding of parameter blocks.
#include <array>
#include <limits>
#include <span>

#include "core/Display.h"
#include "core/Rec.h"
#include "devices/NumTracks.h"
#include "drivers/ge/GE.h"

namespace {

// Colours are written as alpha, red, green and blue, one byte each; the leading FF makes each of
// them opaque.
constexpr uint32_t kGeGreen = 0xFF00FF00;
constexpr uint32_t kGeWhite = 0xFFFFFFFF;
constexpr uint32_t kGeSky = 0xFF87CEFA;
constexpr uint32_t kGeYellow = 0xFFFFFF00;
constexpr uint32_t kGePink = 0xFFFFC0CB;
constexpr uint32_t kGeOrange = 0xFFFFA500;
constexpr uint32_t kGeRed = 0xFFFF0000;
constexpr uint32_t kGePlum = 0xFFDDA0DD;
constexpr uint32_t kGeTan = 0xFFD2B48C;

// Lists the tracks in the order InitTracks adds them. The decoder addresses tracks by name, so a
// name spelled differently here and in BuildGeBlocks or PutPressure would part a value from its
// row.
std::vector<TrackRow> BuildGeCatalogue()
{
    std::vector<TrackRow> rows;
    // The last argument defaults to 0, so rows without a mon number can leave it out.
    auto add = [&](uint8_t kind, const std::string& name, const char* unit, float lo, float hi, uint32_t colour,
                   uint8_t mon = 0) {
        rows.push_back({kind, name, unit, lo, hi, colour, mon});
    };
    for (const char* st : {"ST_I", "ST_II", "ST_III", "ST_V1", "ST_V2", "ST_V3", "ST_V4", "ST_V5", "ST_V6", "ST_AVL",
                           "ST_AVR", "ST_AVF"}) {
        // The copy makes the comparisons below compare text; on the bare pointers == would compare
        // addresses.
        const std::string s = st;
        add(REC_NUM, s, "mm", -3, 3, kGeGreen, (s == "ST_II" || s == "ST_V5") ? 39 : 0);
    }
    add(REC_NUM, "HR", "/min", 30, 150, kGeGreen, 2);
    add(REC_NUM, "PVC", "/min", 0, 10, kGeGreen);
    add(REC_NUM, "SVO2", "%", 30, 100, kGeWhite);
    add(REC_NUM, "PLETH_FLAG", "", 0, 65535, kGeWhite);
    add(REC_NUM, "PLETH_SPO2", "", 90, 100, kGeSky, 10);
    add(REC_NUM, "PLETH_HR", "", 50, 150, kGeSky, 9);
    add(REC_NUM, "RR", "/min", 0, 50, kGeSky);
    add(REC_NUM, "ETCO2", "mmHg", 0, 60, kGeYellow, 15);
    add(REC_NUM, "INCO2", "mmHg", 0, 60, kGeYellow);
    add(REC_NUM, "RR_CO2", "/min", 0, 50, kGeYellow, 14);
    add(REC_NUM, "FIO2", "%", 0, 100, kGeWhite);
    add(REC_NUM, "FEO2", "%", 0, 100, kGeWhite);
    add(REC_NUM, "CO", "L/min", 1, 15, kGePink, 34);
    const struct {
        const char* name;
        const char* unit;
        float lo, hi;
        uint8_t mon;
    } vent[] = {
        {"VENT_FIO2", "%", 0, 100, 0},
        {"VENT_RR", "/min", 0, 50, 0},
        {"VENT_PEEP", "mbar", 0, 20, 38},
        {"VENT_MV", "L/min", 0, 8, 0},
        {"VENT_TV", "mL", 0, 1000, 23},
        {"VENT_PIP", "mbar", 5, 25, 25},
        {"VENT_SENS", "cmH2O", -10, 10, 0},
        {"VENT_PPLAT", "mbar", 0, 20, 0},
        {"VENT_MAWP", "mbar", 0, 20, 0},
        {"VENT_VNT_RR", "/min", 0, 50, 0},
        {"VENT_FLW_RT", "L", 0, 20, 0},
        {"VENT_IN_HLD", "sec", 0, 20, 0},
        {"VENT_PR_SUP", "cmH2O", 0, 10, 0},
        {"VENT_INSP_TM", "sec", 0, 10, 0},
        {"VENT_INSP_PC", "%", 0, 50, 0},
        {"VENT_IE_E", "", 0, 3, 0},
        {"VENT_SPONT_MV", "L/min", 0, 8, 0},
        {"VENT_SET_TV", "mL", 0, 800, 0},
        {"VENT_SET_PCP", "cmH2O", 0, 40, 0},
        {"VENT_SET_IE_E", "", 0, 40, 0},
        {"VENT_BASE_FLOW", "L/min", 0, 200, 0},
        {"VENT_FLOW_TRIG", "L/min", 0, 200, 0},
        {"VENT_TOTAL_PEEP", "hPa", 0, 20, 0},
        {"VENT_AUTO_PEEP", "hPa", 0, 10, 0},
        {"VENT_STAT_COMPL", "mL/cmH2O", 0, 20, 0},
    };
    for (const auto& v : vent)
        add(REC_NUM, v.name, v.unit, v.lo, v.hi, kGeSky, v.mon);
    // This table has no mon column: its rows take the default of 0 from add.
    const struct {
        const char* name;
        const char* unit;
        float lo, hi;
    } white[] = {
        {"VENT_STAT_RESIS", "cmH2O/L/sec", 0, 0},
        {"VENT_DYN_COMPL", "mL/cmH2O", 0, 0},
        {"VENT_DYN_RESIS", "cmH2O/L/sec", 0, 0},
        {"VENT_SET_FIO2", "%", 0, 100},
        {"VENT_INSP_MEAS", "sec", 0, 0},
        {"VENT_ASB_RAMP", "sec", 0, 0},
        {"VENT_APRV_LOW_PRES", "hPa", 0, 0},
        {"VENT_APRV_HIGH_PRES", "hPa", 0, 0},
        {"VENT_APRV_LOW_TIME", "sec", 0, 0},
        {"VENT_APRV_HIGH_TIME", "sec", 0, 0},
        {"VENT_COMPL", "mL/cmH2O", 0, 0},
        {"VENT_RESIS", "cmH2O/L/sec", 0, 0},
        {"VENT_MEAS_PEEP", "hPa", 0, 0},
        {"VENT_INTRIN_PEEP", "hPa", 0, 0},
        {"VENT_SPONT_RR", "/min", 0, 0},
        {"PEF", "L/min", 0, 10},
        {"MV_EXP", "L/min", 0, 10},
        {"MV_EXP_S", "L/min", 0, 10},
        {"MV_EXP_M", "L/min", 0, 10},
        {"TV_EXP", "mL", 0, 800},
        {"TV_EXP_S", "mL", 0, 800},
        {"TV_EXP_M", "mL", 0, 800},
        {"PIP", "cmH2O", 0, 40},
        {"PAW_MEAN", "cmH2O", 0, 40},
        {"PEEP", "cmH2O", 0, 10},
        {"PEEP_I", "cmH2O", 0, 10},
        {"RR", "/min", 0, 42},
        {"RR_S", "/min", 0, 20},
        {"RR_M", "/min", 0, 20},
        {"IE_E", "", 0, 4},
        {"DYN_COMP", "mL/cmH2O", 0, 100},
        {"RAW_ELS", "cmH2O/L/sec", 0, 100},
        {"WOB_VT", "J/L", 0, 100},
    };
    for (const auto& v : white)
        add(REC_NUM, v.name, v.unit, v.lo, v.hi, kGeWhite);
    add(REC_STR, "GAS1_AGENT", "", 0, 0, kGeOrange);
    add(REC_NUM, "GAS1_EXPIRED", "%", 0, 10, kGeOrange);
    add(REC_NUM, "GAS1_INSPIRED", "%", 0, 10, kGeOrange);
    add(REC_STR, "GAS2_AGENT", "", 0, 0, kGeOrange, 26);
    add(REC_NUM, "GAS2_EXPIRED", "%", 0, 10, kGeOrange, 27);
    add(REC_NUM, "GAS2_INSPIRED", "%", 0, 10, kGeOrange);
    add(REC_STR, "GAS3_AGENT", "", 0, 0, kGeOrange, 28);
    add(REC_NUM, "GAS3_EXPIRED", "%", 0, 10, kGeOrange, 29);
    add(REC_NUM, "GAS3_INSPIRED", "%", 0, 10, kGeOrange);
    add(REC_NUM, "NIBP_SBP", "mmHg", 0, 160, kGeWhite, 16);
    add(REC_NUM, "NIBP_DBP", "mmHg", 0, 160, kGeWhite, 17);
    add(REC_NUM, "NIBP_MBP", "mmHg", 0, 160, kGeWhite, 18);
    add(REC_NUM, "ART_SBP", "mmHg", 0, 160, kGeRed, 5);
    add(REC_NUM, "ART_MBP", "mmHg", 0, 160, kGeRed, 7);
    add(REC_NUM, "ART_DBP", "mmHg", 0, 160, kGeRed, 6);
    add(REC_NUM, "ICP", "mmHg", 0, 30, kGeWhite, 88);
    add(REC_NUM, "CPP", "mmHg", 0, 150, kGeWhite, 89);
    // PutPressure shortens the label PAP to PA to reach these three rows, so the prefix must stay
    // the same in both places.
    add(REC_NUM, "PA_SBP", "mmHg", 0, 60, kGeRed, 76);
    add(REC_NUM, "PA_MBP", "mmHg", 0, 60, kGeRed, 77);
    add(REC_NUM, "PA_DBP", "mmHg", 0, 60, kGeRed, 78);
    add(REC_NUM, "FEM_SBP", "mmHg", 0, 160, kGeRed, 79);
    add(REC_NUM, "FEM_MBP", "mmHg", 0, 160, kGeRed, 80);
    add(REC_NUM, "FEM_DBP", "mmHg", 0, 160, kGeRed, 81);
    add(REC_NUM, "LAP", "mmHg", 0, 30, kGeRed);
    add(REC_NUM, "RAP", "mmHg", 0, 30, kGeRed);
    add(REC_NUM, "CVP", "mmHg", 0, 30, kGeOrange, 21);
    // The numbers 1 to 4 are those ParseParam derives from block kinds 140 to 143 for the EEG#
    // fields.
    for (int n = 1; n <= 4; ++n)
        add(REC_NUM, "EEG" + std::to_string(n) + "_BIS", "", 0, 100, kGePlum, 22);
    // The suffix is the outer loop, so the rows run EEG1_WAV to EEG4_WAV, then EEG1_WAV1 and so
    // on, 20 rows in all.
    for (const char* suffix : {"_WAV", "_WAV1", "_WAV2", "_WAV3", "_WAV4"})
        for (int n = 1; n <= 4; ++n)
            add(REC_WAV, "EEG" + std::to_string(n) + suffix, "uV", -150, 150, kGeWhite);
    const struct {
        const char* suffix;
        const char* unit;
        float lo, hi;
        uint8_t mon;
    } eeg[] = {
        {"_SQI", "%", 0, 100, 0},   {"_SEF", "Hz", 0, 30, 36},  {"_IMP", "KOhm", 0, 100, 0}, {"_MF", "Hz", 0, 100, 0},
        {"_SR", "%", 0, 100, 0},    {"_AMP", "dB", 40, 100, 0}, {"_EMG", "dB", 0, 100, 0},   {"_DELTA", "%", 0, 100, 0},
        {"_THETA", "%", 0, 100, 0}, {"_ALPHA", "%", 0, 100, 0}, {"_BETA", "%", 0, 100, 0},
    };
    // Eleven suffixes for four numbers give 44 rows. Block kind 138 writes only to EEG1 tracks,
    // some of which kind 140 writes as well.
    for (const auto& e : eeg)
        for (int n = 1; n <= 4; ++n)
            add(REC_NUM, "EEG" + std::to_string(n) + e.suffix, e.unit, e.lo, e.hi, kGePlum, e.mon);
    add(REC_NUM, "VENT_INSP_TV", "L/min", 0, 50, kGeWhite);
    add(REC_NUM, "SET_FLOW_TRIG", "L/min", 0, 10, kGeWhite);
    add(REC_NUM, "BT1", "C", 20, 40, kGeTan, 19);
    add(REC_NUM, "BT2", "C", 20, 40, kGeTan, 19);
    // ProcessInput fills the two alarm tracks from the reply's own fields, not from a parameter
    // block.
    add(REC_STR, "ALARM_STATUS", "", 0, 0, kGeWhite);
    add(REC_STR, "ALARM_LEVEL", "", 0, 0, kGeWhite);
    add(REC_STR, "MSG_ECG", "", 0, 0, kGeWhite, 94);
    add(REC_STR, "MSG_SPO2", "", 0, 0, kGeWhite, 94);
    add(REC_STR, "MSG_RESP", "", 0, 0, kGeWhite, 94);
    return rows;
}

// The position is the code: code 1 is the first text and code 26 the last. A text inserted or
// removed in the middle would shift the meaning of the codes after it.
const char* const kGeEcgMessages[] = {
    "Normal rhythm",
    "HR<20",
    "Pace non-capture",
    "Pace non-sense",
    "A fib",
    "A flu",
    "S brady",
    "S tach",
    "Isolated PSVC",
    "PSVC pair",
    "SV brady",
    "SV tach",
    "ST deviation",
    "Isolated PVC",
    "Trigeminy",
    "Missing beat",
    "Accel. ventricular",
    "Bigeminy",
    "Couplet",
    "V brady",
    "R on T",
    "Short run of V tach",
    "V tach",
    "V fib",
    "Asystole",
    "A fib (EkPro v10.1)",
};

// Codes 13 and 14 have no text.
const char* const kGeSpo2Messages[] = {
    "Low signal quality",
    "Low light, check probe",
    "Probe off patient",
    "Probe/circuit failure",
    "No probe connected to unit",
    "Cannot identify probe",
    "Interference detected",
    "Low quality SPO2",
    "Pulse search SPO2",
    "Change battery SPO2",
    "Dead battery (no data)",
    "No valid data to display",
    nullptr,
    nullptr,
    "Interfaced device low battery",
    "Interfaced device trend data",
    "Artifact SPO2",
    "Flash XX's SPO2",
    "Learning SPO2",
    "Artifact",
    "Interfaced device message",
    "Interfaced device no probe",
};

// Codes 1 to 6, so code 3 is "Apnea".
const char* const kGeRespMessages[] = {"Cardifact", "Learning", "Apnea", "leadI fail", "leadII fail", "leads fail"};

// Code 0 is a real name here, so a field of zeros reads as Nitrogen and not as "no agent". Null
// for an unlisted code makes ParseParam leave out the whole gas block.
const char* GeAgent(uint16_t code)
{
    switch (code) {
    case 0: return "Nitrogen";
    case 2: return "N2O";
    case 4: return "Halothane";
    case 6: return "Isoflurane";
    case 8: return "Enflurane";
    case 10: return "Desflurane";
    case 12: return "Sevoflurane";
    case 14: return "Helium";
    case 16: return "Argon";
    default: return nullptr;
    }
}

// The empty string, not null, stands for an unlisted code; PutPressure takes it as a slot without
// a pressure. LAP and RAP double as track names, while the other labels have branches of their own
// there.
const char* GePressureLabel(int code)
{
    switch (code) {
    case 2: return "ART";
    case 3: return "PAP";
    case 4: return "LAP";
    case 5: return "CVP";
    case 6: return "ICP";
    case 18: return "FEM";
    case 19: return "RAP";
    default: return "";
    }
}

// How a field of a parameter block holds its value.
enum class GeCoding : uint8_t {
    Word,     // signed, 16 bits, high byte first; no value at -32768..-32761
    Byte,     // signed byte; no value at -128 and -127
    Flags,    // 16 bits, low byte first
    Message,  // a code of the field's message list (1: its first); others say nothing
    Agent,    // an anaesthetic agent's code, 16 bits, high byte first
};

// What a field must hold to be recorded.
enum class GeRule : uint8_t {
    // The value goes on as decoded, including the NaN of a no-value code.
    Any,
    AboveZero,  // a value not above 0 (or none) is left out
    Known,      // a code that names nothing leaves out the whole block
};

// One field of a parameter block: the track it goes to ('#' stands for the
// block's number), where it lies, its scale, coding and rule.
struct GeField {
    // A pointer to text that must outlive the table; the string literals used here last for the
    // whole program.
    const char* name;
    // Counted from the start of the 68-byte block. Word, Flags and Agent also read the byte after
    // it, so 66 is the highest offset they can use.
    uint8_t offset;
    // Multiplies Word and Byte values only; Flags and text fields ignore it.
    float scale = 1;
    GeCoding coding = GeCoding::Word;
    GeRule rule = GeRule::Any;
    // A view, not a copy: it must point at an array that lives as long as the program. Left empty,
    // no code has a text.
    std::span<const char* const> messages = {};
};

// The blocks of the listed kinds hold these fields; a block's number (for
// '#') is its kind minus numberBase.
struct GeBlock {
    // A kind may be listed in one block only, because GeBlockOfKind keeps a single entry for each
    // kind and a later block would replace an earlier one.
    std::vector<uint8_t> kinds;
    std::vector<GeField> fields;
    // Kinds 197 to 199 with base 196 give the numbers 1 to 3. Blocks whose names hold no '#' can
    // leave it at 0.
    int numberBase = 0;
};

// Takes the first list by value so that it can grow without touching the caller's. Its fields stay
// in front, so ParseParam records a block's message before its numbers.
std::vector<GeField> GeJoin(std::vector<GeField> first, const std::vector<GeField>& then)
{
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// Describes each block kind as data, which ParseParam then walks in field order. Word fields lie
// at offsets 4, 6 and 8 and go on at 12; no field uses offset 10, so a new run of words should not
// simply count up by two.
std::vector<GeBlock> BuildGeBlocks()
{
    // Factors for values sent as tenths or hundredths: a raw 365 becomes 36.5 with k01 and 3.65
    // with k001.
    constexpr float k01 = 0.1f, k001 = 0.01f;
    // These three lists are shared by kinds that carry the same numbers, some with a message field
    // in front and some without.
    const std::vector<GeField> resp = {{"RR", 4}};
    const std::vector<GeField> spo2 = {{"PLETH_SPO2", 4}, {"PLETH_HR", 6}};
    std::vector<GeField> ecg = {{"HR", 4}, {"PVC", 6}};
    // The twelve ST values are single bytes in a row, from ST_I at 12 to ST_AVF at 23. The order
    // of the names sets the offsets, so it must follow the block, with ST_AVL before ST_AVR.
    uint8_t at = 12;
    for (const char* st : {"ST_I", "ST_II", "ST_III", "ST_V1", "ST_V2", "ST_V3", "ST_V4", "ST_V5", "ST_V6", "ST_AVL",
                           "ST_AVR", "ST_AVF"})
        ecg.push_back({.name = st, .offset = at++, .scale = k01, .coding = GeCoding::Byte});
    // Kinds 77 to 80 and 177 to 180 must not be listed here: ParseParam hands them to PutPressure
    // before it looks at this table.
    return {
        {{24, 237}, {{"NIBP_MBP", 4}, {"NIBP_SBP", 6}, {"NIBP_DBP", 8}}},
        {{34},
         GeJoin({{.name = "MSG_RESP", .offset = 47, .coding = GeCoding::Message, .messages = kGeRespMessages}}, resp)},
        {{238}, resp},
        {{35}, {{"BT1", 4, k01}, {"BT2", 6, k01}}},
        {{45, 208},
         GeJoin({{.name = "PLETH_FLAG", .offset = 28, .coding = GeCoding::Flags},
                 {.name = "MSG_SPO2", .offset = 47, .coding = GeCoding::Message, .messages = kGeSpo2Messages}},
                spo2)},
        {{222, 223}, spo2},
        {{54}, {{"ETCO2", 4}, {"INCO2", 6}, {"RR_CO2", 8}, {"FEO2", 12, k01}, {"FIO2", 14, k01}}},
        {{58},
         GeJoin({{.name = "MSG_ECG", .offset = 49, .coding = GeCoding::Message, .messages = kGeEcgMessages}}, ecg)},
        {{224}, ecg},
        {{63, 239}, {{"CO", 20}}},
        {{86}, {{"ST_I", 4, k01}, {"ST_II", 6, k01}, {"ST_III", 8, k01}}},
        {{87}, {{"ST_V1", 4, k01}, {"ST_V2", 6, k01}, {"ST_V3", 8, k01}}},
        {{88}, {{"ST_V4", 4, k01}, {"ST_V5", 6, k01}, {"ST_V6", 8, k01}}},
        {{89}, {{"ST_AVR", 4, k01}, {"ST_AVL", 6, k01}, {"ST_AVF", 8, k01}}},
        {{90},
         {{"PEF", 4, k01},
          {"MV_EXP", 6, k01},
          {"MV_EXP_S", 8, k01},
          {"MV_EXP_M", 12, k01},
          {"TV_EXP", 14},
          {"TV_EXP_S", 16},
          {"TV_EXP_M", 18},
          {"PIP", 20},
          {"PAW_MEAN", 22}}},
        {{91},
         {{"PEEP", 4},
          {"PEEP_I", 6},
          {"RR", 8},
          {"RR_S", 12},
          {"RR_M", 14},
          {"IE_E", 16, k001},
          {"DYN_COMP", 18},
          {"RAW_ELS", 20},
          {"WOB_VT", 22, k001}}},
        {{92},
         {{"VENT_APRV_LOW_PRES", 4},
          {"VENT_APRV_HIGH_PRES", 6},
          {"VENT_APRV_LOW_TIME", 8, k01},
          {"VENT_APRV_HIGH_TIME", 12, k01},
          {"VENT_COMPL", 14},
          {"VENT_RESIS", 16, k01},
          {"VENT_MEAS_PEEP", 18},
          {"VENT_INTRIN_PEEP", 20},
          {"VENT_SPONT_RR", 22}}},
        {{93}, {{"VENT_INSP_TV", 4}, {"VENT_FLOW_TRIG", 6, k01}}},
        {{138},
         {{"EEG1_BIS", 4}, {"EEG1_SR", 6}, {"EEG1_SQI", 8}, {"EEG1_EMG", 12, k01}, {"EEG1_SEF", 14}, {"EEG1_AMP", 16}}},
        {{140, 141, 142, 143},
         {{"EEG#_SEF", 4, k01},
          {"EEG#_MF", 6, k01},
          {"EEG#_SR", 8, k01},
          {"EEG#_AMP", 12, k01},
          {"EEG#_EMG", 14, k01},
          {"EEG#_DELTA", 16, k01},
          {"EEG#_THETA", 18, k01},
          {"EEG#_ALPHA", 20, k01},
          {"EEG#_BETA", 22, k01}},
         139},
        {{190, 240}, {{"SVO2", 4}}},
        {{194},
         {{"VENT_RR", 4},
          {"VENT_PEEP", 6},
          {"VENT_MV", 8, k01},
          {"VENT_FIO2", 12},
          {"VENT_TV", 14},
          {"VENT_PIP", 16},
          {"VENT_PPLAT", 18},
          {"VENT_MAWP", 20},
          {"VENT_SENS", 22, k01}}},
        {{197, 198, 199},
         {{.name = "GAS#_AGENT", .offset = 12, .coding = GeCoding::Agent, .rule = GeRule::Known},
          {"GAS#_EXPIRED", 14, k001},
          {"GAS#_INSPIRED", 16, k001}},
         196},
        {{219},
         {{"VENT_VNT_RR", 4},
          {"VENT_FLW_RT", 6},
          {"VENT_IN_HLD", 12, k01},
          {"VENT_PR_SUP", 16},
          {"VENT_INSP_TM", 18, k001},
          {"VENT_INSP_PC", 20},
          {"VENT_IE_E", 22, k01}}},
        {{220},
         {{"VENT_SPONT_MV", 12, k01},
          {"VENT_SET_TV", 14},
          {"VENT_SET_PCP", 16},
          {"VENT_SET_IE_E", 18, k01},
          {"VENT_BASE_FLOW", 20},
          {"VENT_FLOW_TRIG", 22}}},
        {{221},
         {{"VENT_TOTAL_PEEP", 4},
          {"VENT_AUTO_PEEP", 6},
          {"VENT_STAT_COMPL", 8},
          {"VENT_STAT_RESIS", 12, k01},
          {"VENT_DYN_COMPL", 14},
          {"VENT_DYN_RESIS", 16, k01},
          {.name = "VENT_SET_FIO2", .offset = 18, .rule = GeRule::AboveZero},
          {"VENT_INSP_MEAS", 20, k001},
          {"VENT_ASB_RAMP", 22, k001}}},
    };
}

// The fields of a block kind; none for kinds this driver does not read.
const GeBlock* GeBlockOfKind(uint8_t kind)
{
    // Must be built before byKind, which keeps pointers into it. Both are constant once built, so
    // the pointers stay valid and devices on different threads can read them together.
    static const std::vector<GeBlock> blocks = BuildGeBlocks();
    static const std::array<const GeBlock*, 256> byKind = [] {
        // The braces set all 256 entries to null, which is the answer for a kind no block lists.
        std::array<const GeBlock*, 256> table{};
        for (const GeBlock& block : blocks)
            for (uint8_t k : block.kinds)
                table[k] = &block;
        return table;
    }();
    // An 8-bit index cannot leave the 256 entries, so no range check is needed.
    return byKind[kind];
}

// A text field's text (a message or an agent), none when its code names nothing.
const char* GeFieldText(const GeField& f, const uint8_t* b)
{
    // The agent code is two bytes wide, high byte first, while a message code is the single byte
    // read below.
    if (f.coding == GeCoding::Agent)
        return GeAgent(uint16_t(b[f.offset] << 8 | b[f.offset + 1]));
    const uint8_t code = b[f.offset];
    // Code 0 and codes past the end of the list give null, and so do the empty places within it,
    // such as SpO2 codes 13 and 14. The check comes first because code - 1 would otherwise index
    // outside the list.
    return code >= 1 && code <= f.messages.size() ? f.messages[code - 1] : nullptr;
}

// For numeric fields only: a text field would fall into the default case and be read as a signed
// word, so ParseParam sorts those out with IsGeTextField first.
float GeFieldValue(const GeField& f, const uint8_t* b)
{
    switch (f.coding) {
    case GeCoding::Byte: return GE::ByteValue(b[f.offset], f.scale);
    // Low byte first, unlike the other 16-bit fields: the bytes 34 12 (hex) give 0x1234, or 4660.
    // All values from 0 to 65535 are valid and fit a float exactly.
    case GeCoding::Flags: return float(b[f.offset] | b[f.offset + 1] << 8);
    default: return GE::WordValue(b + f.offset, f.scale);
    }
}

// Decides whether ParseParam records a field with PutStrNow or PutNumNow; a new text coding has to
// be added here and in GeFieldText.
bool IsGeTextField(const GeField& f)
{
    return f.coding == GeCoding::Message || f.coding == GeCoding::Agent;
}

bool IsGeAnalogBoard(const std::string& model)
{
    return model == "OXUADC" || model == "OXUADCW" || model == "OXUADCM";
}

// The board channel a pressure slot drives, or -1.
int GeSlotChannel(const std::string& model, size_t slot)
{
    // Indexed by slot. Slot 1's channels, 6 and 3, are written out again in CheckSlotTimeouts, so
    // a change here must be made there too.
    static const int kOxuadc[] = {2, 6, 1, 5};
    static const int kOther[] = {1, 3, 0, -1};
    // Slots 4 to 7 have no board channel; the check also keeps the index within the four entries.
    if (slot >= 4)
        return -1;
    return model == "OXUADC" ? kOxuadc[slot] : kOther[slot];
}

}  // namespace

void GE::InitTracks()
{
    // Built once and shared by all devices of this class; each device then adds the rows to
    // itself.
    static const std::vector<TrackRow> rows = BuildGeCatalogue();
    for (const auto& r : rows)
        AddTrackRow(*this, r);
}

float GE::WordValue(const uint8_t* p, float scale)
{
    // The bytes are joined without sign and then read as two's complement: FF 9C becomes -100,
    // which a scale of 0.1 turns into -10.
    const int16_t raw = int16_t(uint16_t(p[0] << 8 | p[1]));
    // The no-value codes are the eight lowest words, 0x8000 to 0x8007, so one comparison covers
    // them. It is made on the raw value, before scaling.
    return raw <= -32761 ? std::numeric_limits<float>::quiet_NaN() : float(raw) * scale;
}

float GE::ByteValue(uint8_t raw, float scale)
{
    // As a signed byte F6 is -10, or -1.0 at a scale of 0.1; 80 and 81 are the two no-value codes.
    const int8_t v = int8_t(raw);
    return v <= -127 ? std::numeric_limits<float>::quiet_NaN() : float(v) * scale;
}

// Passes a slot's label on to the analog-input board of the same bed. An empty label takes the
// name off the channel. Without a bed or a board nothing happens, and the slot's label in labels_
// still holds.
void GE::NameChannel(size_t slot, const std::string& label)
{
    if (!bed)
        return;
    // The first analog-input board of the bed; its own threads record into
    // its channels, so the device list stays locked while one is renamed.
    const std::vector<DEVICE*> devices = bed->GetDevices();
    auto hold = bed->LockDeviceList();
    for (DEVICE* d : devices) {
        if (!IsGeAnalogBoard(d->model))
            continue;
        const int channel = GeSlotChannel(d->model, slot);
        // Slots without a channel give -1, which must not reach the unsigned conversion.
        if (channel >= 0)
            d->SetChannel(uint32_t(channel), label, 100);
        // Leaves after the first board even when the slot has no channel on it, so a second board
        // on the bed is never renamed.
        return;
    }
}

// Runs as blocks are decoded, not on a timer, so a slot is released by the first block that gets
// here after its time is up. Only slots 1 and 3 time out; the others keep their label until their
// code changes.
void GE::CheckSlotTimeouts(double steady)
{
    // Zero means the slot is not being timed. With a last report at 100 s, the slot still holds at
    // 160 s and is released just after.
    if (slot1Seen_ != 0 && steady - slot1Seen_ > kSlotTimeoutSec) {
        // The slot-1 pressure is gone: its board channel shows PLETH again.
        slot1Seen_ = 0;
        if (bed) {
            const std::vector<DEVICE*> devices = bed->GetDevices();
            auto hold = bed->LockDeviceList();
            for (DEVICE* d : devices) {
                if (!IsGeAnalogBoard(d->model))
                    continue;
                // The same channels GeSlotChannel gives for slot 1.
                d->SetChannel(d->model == "OXUADC" ? 6 : 3, "PLETH", 40);
                break;
            }
        }
        // With the label gone, the next pressure in this slot counts as a change and names the
        // channel again. It also frees the label for another slot.
        labels_[1].clear();
    }
    if (slot3Seen_ != 0 && steady - slot3Seen_ > kSlotTimeoutSec) {
        // Back to zero so that the release happens once and not on each later block.
        slot3Seen_ = 0;
        if (bed) {
            const std::vector<DEVICE*> devices = bed->GetDevices();
            auto hold = bed->LockDeviceList();
            for (DEVICE* d : devices) {
                if (d->model == "OXUADC" || d->model == "OXUADCM") {
                    d->SetChannel(5, "", 0);
                    break;
                }
            }
        }
        labels_[3].clear();
    }
}

// Records one invasive pressure and keeps each label with a single slot, so that two slots never
// write to the same tracks. The first slot to report a label holds it.
void GE::PutPressure(size_t slot, int code, const uint8_t* b, double steady)
{
    const std::string label = GePressureLabel(code);
    // Noted before the label is looked at, so a slot whose code is unlisted or already taken still
    // counts as reporting.
    if (slot == 1)
        slot1Seen_ = steady;
    if (slot == 3)
        slot3Seen_ = steady;
    // Only a change goes further, so the bed's device list is not locked for each repeated block.
    if (labels_[slot] != label) {
        bool heldElsewhere = false;
        // Empty labels are no conflict: several slots may be without a pressure at the same time.
        for (size_t s = 0; s < kPressureSlots; ++s)
            heldElsewhere = heldElsewhere || (s != slot && !label.empty() && labels_[s] == label);
        if (heldElsewhere) {
            // Another slot reports this pressure: this slot gives up its own.
            if (!labels_[slot].empty()) {
                labels_[slot].clear();
                NameChannel(slot, "");
            }
            // The values are dropped as well, since the holder of the label is already recording
            // to those tracks.
            return;
        }
        labels_[slot] = label;
        // Also reached with an empty label, when a slot's code no longer names a pressure: its
        // channel then loses its name.
        NameChannel(slot, label);
    }
    if (label.empty())
        return;
    // Pressures are whole units, hence the scale of 1; a no-value code comes out as NaN.
    auto w = [&](size_t offset) { return WordValue(b + offset, 1); };
    if (label == "ART" || label == "PAP" || label == "FEM") {
        const std::string prefix = label == "PAP" ? "PA" : label;
        // The block holds the mean first, then systolic and diastolic.
        PutNumNow(prefix + "_MBP", w(4));
        PutNumNow(prefix + "_SBP", w(6));
        PutNumNow(prefix + "_DBP", w(8));
    } else if (label == "CVP") {
        const float cvp = w(4);
        // Leaves out readings of 100 and above, and no-value readings too, because a comparison
        // with NaN is false.
        if (cvp < 100)
            PutNumNow("CVP", cvp);
    } else if (label == "ICP") {
        // The second word of an ICP block is the CPP, which has no label code of its own.
        PutNumNow("ICP", w(4));
        PutNumNow("CPP", w(6));
    } else {
        PutNumNow(label, w(4));  // LAP, RAP
    }
    CheckSlotTimeouts(steady);
}

// Byte 65 selects the decoding. Pressure blocks go to PutPressure, listed kinds are read by their
// field table, and other kinds record nothing but still let the slot time-outs advance.
void GE::ParseParam(const uint8_t* b, double steady)
{
    const int kind = b[65];
    // The invasive pressures of slots 0-3 and 4-7: named by their label code.
    if (kind >= 77 && kind <= 80)
        return PutPressure(size_t(kind - 77), b[64], b, steady);
    // Subtracting 173 maps kinds 177 to 180 to slots 4 to 7, following the four slots of kinds 77
    // to 80.
    if (kind >= 177 && kind <= 180)
        return PutPressure(size_t(kind - 173), b[64], b, steady);
    if (const GeBlock* block = GeBlockOfKind(uint8_t(kind))) {
        // A pass of its own before anything is recorded: a check inside the loop below could leave
        // a block half written.
        for (const GeField& f : block->fields)
            if (f.rule == GeRule::Known && !GeFieldText(f, b)) {
                unknownCodes_.Add(GetName());
                return;
            }
        // Kind 198 with base 196 gives "2", so GAS#_AGENT becomes GAS2_AGENT. With base 0 the
        // number is the kind itself, which goes unused because those names have no '#'.
        const std::string number = std::to_string(kind - block->numberBase);
        for (const GeField& f : block->fields) {
            std::string name = f.name;
            // Replaces the first '#' only; a field name holds one at most.
            if (const size_t hash = name.find('#'); hash != std::string::npos)
                name.replace(hash, 1, number);
            if (IsGeTextField(f)) {
                // A message code without a text records nothing, so the track keeps what was last
                // written.
                if (const char* text = GeFieldText(f, b))
                    PutStrNow(name, text);
                continue;
            }
            const float value = GeFieldValue(f, b);
            // Written as "not above 0" so that NaN is left out along with zero and negative
            // values; value <= 0 would let NaN through.
            if (f.rule == GeRule::AboveZero && !(value > 0))
                continue;
            PutNumNow(name, value);
        }
    }
    CheckSlotTimeouts(steady);
}
