// The GE Solar/Dash track catalogue and the decoding of parameter blocks.
#include <limits>

#include "core/Display.h"
#include "core/Rec.h"
#include "drivers/ge/GE.h"

namespace {

struct GeTrackRow {
    uint8_t kind;
    std::string name;
    const char* unit;
    float mindisp;
    float maxdisp;
    uint32_t colour;
    uint8_t montype;
};

constexpr uint32_t kGeGreen = 0xFF00FF00;
constexpr uint32_t kGeWhite = 0xFFFFFFFF;
constexpr uint32_t kGeSky = 0xFF87CEFA;
constexpr uint32_t kGeYellow = 0xFFFFFF00;
constexpr uint32_t kGePink = 0xFFFFC0CB;
constexpr uint32_t kGeOrange = 0xFFFFA500;
constexpr uint32_t kGeRed = 0xFFFF0000;
constexpr uint32_t kGePlum = 0xFFDDA0DD;
constexpr uint32_t kGeTan = 0xFFD2B48C;

std::vector<GeTrackRow> BuildGeCatalogue()
{
    std::vector<GeTrackRow> rows;
    auto add = [&](uint8_t kind, const std::string& name, const char* unit, float lo, float hi, uint32_t colour,
                   uint8_t mon = 0) {
        rows.push_back({kind, name, unit, lo, hi, colour, mon});
    };
    for (const char* st : {"ST_I", "ST_II", "ST_III", "ST_V1", "ST_V2", "ST_V3", "ST_V4", "ST_V5", "ST_V6", "ST_AVL",
                           "ST_AVR", "ST_AVF"}) {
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
    add(REC_NUM, "PA_SBP", "mmHg", 0, 60, kGeRed, 76);
    add(REC_NUM, "PA_MBP", "mmHg", 0, 60, kGeRed, 77);
    add(REC_NUM, "PA_DBP", "mmHg", 0, 60, kGeRed, 78);
    add(REC_NUM, "FEM_SBP", "mmHg", 0, 160, kGeRed, 79);
    add(REC_NUM, "FEM_MBP", "mmHg", 0, 160, kGeRed, 80);
    add(REC_NUM, "FEM_DBP", "mmHg", 0, 160, kGeRed, 81);
    add(REC_NUM, "LAP", "mmHg", 0, 30, kGeRed);
    add(REC_NUM, "RAP", "mmHg", 0, 30, kGeRed);
    add(REC_NUM, "CVP", "mmHg", 0, 30, kGeOrange, 21);
    for (int n = 1; n <= 4; ++n)
        add(REC_NUM, "EEG" + std::to_string(n) + "_BIS", "", 0, 100, kGePlum, 22);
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
    for (const auto& e : eeg)
        for (int n = 1; n <= 4; ++n)
            add(REC_NUM, "EEG" + std::to_string(n) + e.suffix, e.unit, e.lo, e.hi, kGePlum, e.mon);
    add(REC_NUM, "VENT_INSP_TV", "L/min", 0, 50, kGeWhite);
    add(REC_NUM, "SET_FLOW_TRIG", "L/min", 0, 10, kGeWhite);
    add(REC_NUM, "BT1", "C", 20, 40, kGeTan, 19);
    add(REC_NUM, "BT2", "C", 20, 40, kGeTan, 19);
    add(REC_STR, "ALARM_STATUS", "", 0, 0, kGeWhite);
    add(REC_STR, "ALARM_LEVEL", "", 0, 0, kGeWhite);
    add(REC_STR, "MSG_ECG", "", 0, 0, kGeWhite, 94);
    add(REC_STR, "MSG_SPO2", "", 0, 0, kGeWhite, 94);
    add(REC_STR, "MSG_RESP", "", 0, 0, kGeWhite, 94);
    return rows;
}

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

const char* const kGeRespMessages[] = {"Cardifact", "Learning", "Apnea", "leadI fail", "leadII fail", "leads fail"};

template <size_t N>
const char* GeMessage(const char* const (&table)[N], uint8_t code)
{
    return code >= 1 && code <= N ? table[code - 1] : nullptr;
}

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

bool IsGeAnalogBoard(const std::string& model)
{
    return model == "OXUADC" || model == "OXUADCW" || model == "OXUADCM";
}

// The board channel a pressure slot drives, or -1.
int GeSlotChannel(const std::string& model, size_t slot)
{
    static const int kOxuadc[] = {2, 6, 1, 5};
    static const int kOther[] = {1, 3, 0, -1};
    if (slot >= 4)
        return -1;
    return model == "OXUADC" ? kOxuadc[slot] : kOther[slot];
}

}  // namespace

void GE::InitTracks()
{
    static const std::vector<GeTrackRow> rows = BuildGeCatalogue();
    for (const auto& r : rows)
        AddTrack(r.kind, r.name, r.unit, r.mindisp, r.maxdisp, r.colour, r.montype, 1, FMT_FLOAT, 1, 0);
}

float GE::WordValue(const uint8_t* p, float scale)
{
    const int16_t raw = int16_t(uint16_t(p[0] << 8 | p[1]));
    return raw <= -32761 ? std::numeric_limits<float>::quiet_NaN() : float(raw) * scale;
}

float GE::ByteValue(uint8_t raw, float scale)
{
    const int8_t v = int8_t(raw);
    return v <= -127 ? std::numeric_limits<float>::quiet_NaN() : float(v) * scale;
}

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
        if (channel >= 0)
            d->SetChannel(uint32_t(channel), label, 100);
        return;
    }
}

void GE::CheckSlotTimeouts(double now)
{
    if (slot1Seen_ != 0 && now - slot1Seen_ > kSlotTimeoutSec) {
        // The slot-1 pressure is gone: its board channel shows PLETH again.
        slot1Seen_ = 0;
        if (bed) {
            const std::vector<DEVICE*> devices = bed->GetDevices();
            auto hold = bed->LockDeviceList();
            for (DEVICE* d : devices) {
                if (!IsGeAnalogBoard(d->model))
                    continue;
                d->SetChannel(d->model == "OXUADC" ? 6 : 3, "PLETH", 40);
                break;
            }
        }
        labels_[1].clear();
    }
    if (slot3Seen_ != 0 && now - slot3Seen_ > kSlotTimeoutSec) {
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

void GE::PutPressure(size_t slot, int code, const uint8_t* b, double now)
{
    const std::string label = GePressureLabel(code);
    if (slot == 1)
        slot1Seen_ = now;
    if (slot == 3)
        slot3Seen_ = now;
    if (labels_[slot] != label) {
        bool heldElsewhere = false;
        for (size_t s = 0; s < kPressureSlots; ++s)
            heldElsewhere = heldElsewhere || (s != slot && !label.empty() && labels_[s] == label);
        if (heldElsewhere) {
            // Another slot reports this pressure: this slot gives up its own.
            if (!labels_[slot].empty()) {
                labels_[slot].clear();
                NameChannel(slot, "");
            }
            return;
        }
        labels_[slot] = label;
        NameChannel(slot, label);
    }
    if (label.empty())
        return;
    auto w = [&](size_t offset) { return WordValue(b + offset, 1); };
    if (label == "ART" || label == "PAP" || label == "FEM") {
        const std::string prefix = label == "PAP" ? "PA" : label;
        PutNumNow(prefix + "_MBP", w(4));
        PutNumNow(prefix + "_SBP", w(6));
        PutNumNow(prefix + "_DBP", w(8));
    } else if (label == "CVP") {
        const float cvp = w(4);
        if (cvp < 100)
            PutNumNow("CVP", cvp);
    } else if (label == "ICP") {
        PutNumNow("ICP", w(4));
        PutNumNow("CPP", w(6));
    } else {
        PutNumNow(label, w(4));  // LAP, RAP
    }
    CheckSlotTimeouts(now);
}

void GE::ParseParam(const uint8_t* b, double now)
{
    auto w = [&](size_t offset, float scale = 1) { return WordValue(b + offset, scale); };
    auto put = [&](const std::string& name, float value) { PutNumNow(name, value); };
    auto text = [&](const char* name, const char* message) {
        if (message)
            PutStrNow(name, message);
    };
    const int kind = b[65];
    switch (kind) {
    case 24:
    case 237:
        put("NIBP_MBP", w(4));
        put("NIBP_SBP", w(6));
        put("NIBP_DBP", w(8));
        break;
    case 34: text("MSG_RESP", GeMessage(kGeRespMessages, b[47])); [[fallthrough]];
    case 238: put("RR", w(4)); break;
    case 35:
        put("BT1", w(4, 0.1f));
        put("BT2", w(6, 0.1f));
        break;
    case 45:
    case 208:
        put("PLETH_FLAG", float(b[28] | b[29] << 8));
        text("MSG_SPO2", GeMessage(kGeSpo2Messages, b[47]));
        [[fallthrough]];
    case 222:
    case 223:
        put("PLETH_SPO2", w(4));
        put("PLETH_HR", w(6));
        break;
    case 54:
        put("ETCO2", w(4));
        put("INCO2", w(6));
        put("RR_CO2", w(8));
        put("FEO2", w(12, 0.1f));
        put("FIO2", w(14, 0.1f));
        break;
    case 58: text("MSG_ECG", GeMessage(kGeEcgMessages, b[49])); [[fallthrough]];
    case 224: {
        put("HR", w(4));
        put("PVC", w(6));
        static const char* const kSt[] = {"ST_I",  "ST_II", "ST_III", "ST_V1",  "ST_V2",  "ST_V3",
                                          "ST_V4", "ST_V5", "ST_V6",  "ST_AVL", "ST_AVR", "ST_AVF"};
        for (size_t i = 0; i < 12; ++i)
            put(kSt[i], ByteValue(b[12 + i], 0.1f));
        break;
    }
    case 63:
    case 239: put("CO", w(20)); break;
    case 77:
    case 78:
    case 79:
    case 80: PutPressure(size_t(kind - 77), b[64], b, now); return;
    case 177:
    case 178:
    case 179:
    case 180: PutPressure(size_t(kind - 173), b[64], b, now); return;
    case 86:
        put("ST_I", w(4, 0.1f));
        put("ST_II", w(6, 0.1f));
        put("ST_III", w(8, 0.1f));
        break;
    case 87:
        put("ST_V1", w(4, 0.1f));
        put("ST_V2", w(6, 0.1f));
        put("ST_V3", w(8, 0.1f));
        break;
    case 88:
        put("ST_V4", w(4, 0.1f));
        put("ST_V5", w(6, 0.1f));
        put("ST_V6", w(8, 0.1f));
        break;
    case 89:
        put("ST_AVR", w(4, 0.1f));
        put("ST_AVL", w(6, 0.1f));
        put("ST_AVF", w(8, 0.1f));
        break;
    case 90:
        put("PEF", w(4, 0.1f));
        put("MV_EXP", w(6, 0.1f));
        put("MV_EXP_S", w(8, 0.1f));
        put("MV_EXP_M", w(12, 0.1f));
        put("TV_EXP", w(14));
        put("TV_EXP_S", w(16));
        put("TV_EXP_M", w(18));
        put("PIP", w(20));
        put("PAW_MEAN", w(22));
        break;
    case 91:
        put("PEEP", w(4));
        put("PEEP_I", w(6));
        put("RR", w(8));
        put("RR_S", w(12));
        put("RR_M", w(14));
        put("IE_E", w(16, 0.01f));
        put("DYN_COMP", w(18));
        put("RAW_ELS", w(20));
        put("WOB_VT", w(22, 0.01f));
        break;
    case 92:
        put("VENT_APRV_LOW_PRES", w(4));
        put("VENT_APRV_HIGH_PRES", w(6));
        put("VENT_APRV_LOW_TIME", w(8, 0.1f));
        put("VENT_APRV_HIGH_TIME", w(12, 0.1f));
        put("VENT_COMPL", w(14));
        put("VENT_RESIS", w(16, 0.1f));
        put("VENT_MEAS_PEEP", w(18));
        put("VENT_INTRIN_PEEP", w(20));
        put("VENT_SPONT_RR", w(22));
        break;
    case 93:
        put("VENT_INSP_TV", w(4));
        put("VENT_FLOW_TRIG", w(6, 0.1f));
        break;
    case 138:
        put("EEG1_BIS", w(4));
        put("EEG1_SR", w(6));
        put("EEG1_SQI", w(8));
        put("EEG1_EMG", w(12, 0.1f));
        put("EEG1_SEF", w(14));
        put("EEG1_AMP", w(16));
        break;
    case 140:
    case 141:
    case 142:
    case 143: {
        const std::string eeg = "EEG" + std::to_string(kind - 139);
        static const char* const kParts[] = {"_SEF",   "_MF",    "_SR",    "_AMP", "_EMG",
                                             "_DELTA", "_THETA", "_ALPHA", "_BETA"};
        static const size_t kOffsets[] = {4, 6, 8, 12, 14, 16, 18, 20, 22};
        for (size_t i = 0; i < 9; ++i)
            put(eeg + kParts[i], w(kOffsets[i], 0.1f));
        break;
    }
    case 190:
    case 240: put("SVO2", w(4)); break;
    case 194:
        put("VENT_RR", w(4));
        put("VENT_PEEP", w(6));
        put("VENT_MV", w(8, 0.1f));
        put("VENT_FIO2", w(12));
        put("VENT_TV", w(14));
        put("VENT_PIP", w(16));
        put("VENT_PPLAT", w(18));
        put("VENT_MAWP", w(20));
        put("VENT_SENS", w(22, 0.1f));
        break;
    case 197:
    case 198:
    case 199: {
        const char* agent = GeAgent(uint16_t(b[12] << 8 | b[13]));
        if (!agent)
            return;  // an unknown agent records nothing of the block
        const std::string gas = "GAS" + std::to_string(kind - 196);
        PutStrNow(gas + "_AGENT", agent);
        put(gas + "_EXPIRED", w(14, 0.01f));
        put(gas + "_INSPIRED", w(16, 0.01f));
        break;
    }
    case 219:
        put("VENT_VNT_RR", w(4));
        put("VENT_FLW_RT", w(6));
        put("VENT_IN_HLD", w(12, 0.1f));
        put("VENT_PR_SUP", w(16));
        put("VENT_INSP_TM", w(18, 0.01f));
        put("VENT_INSP_PC", w(20));
        put("VENT_IE_E", w(22, 0.1f));
        break;
    case 220:
        put("VENT_SPONT_MV", w(12, 0.1f));
        put("VENT_SET_TV", w(14));
        put("VENT_SET_PCP", w(16));
        put("VENT_SET_IE_E", w(18, 0.1f));
        put("VENT_BASE_FLOW", w(20));
        put("VENT_FLOW_TRIG", w(22));
        break;
    case 221: {
        put("VENT_TOTAL_PEEP", w(4));
        put("VENT_AUTO_PEEP", w(6));
        put("VENT_STAT_COMPL", w(8));
        put("VENT_STAT_RESIS", w(12, 0.1f));
        put("VENT_DYN_COMPL", w(14));
        put("VENT_DYN_RESIS", w(16, 0.1f));
        const float fio2 = w(18);
        if (fio2 > 0)
            put("VENT_SET_FIO2", fio2);
        put("VENT_INSP_MEAS", w(20, 0.01f));
        put("VENT_ASB_RAMP", w(22, 0.01f));
        break;
    }
    default: break;
    }
    CheckSlotTimeouts(now);
}
