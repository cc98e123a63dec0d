// The S/5 track catalogue and the decoding of displayed-values subrecords.
#include <cmath>
#include <limits>

#include "core/ByteOrder.h"
#include "core/Rec.h"
#include "devices/NumTracks.h"
#include "drivers/ge/S5.h"

namespace {

// A row of the catalogue and, for a waveform, the S/5 wave type it takes.
struct S5TrackRow {
    TrackRow track;
    int waveType = -1;
};

constexpr uint32_t kS5Green = 0xFF00FF00;
constexpr uint32_t kS5Sky = 0xFF87CEFA;
constexpr uint32_t kS5Yellow = 0xFFFFFF00;
constexpr uint32_t kS5Red = 0xFFFF0000;
constexpr uint32_t kS5Plum = 0xFFDDA0DD;
constexpr uint32_t kS5White = 0xFFFFFFFF;
constexpr uint32_t kS5Orange = 0xFFFFA500;
constexpr uint32_t kS5Tan = 0xFFD2B48C;
constexpr uint32_t kS5Pink = 0xFFFFC0CB;
constexpr uint32_t kS5Coral = 0xFFF08080;

const char* const kS5TempSites[] = {"BT_ESO",  "BT_NASO", "BT_TYMP", "BT_RECT", "BT_BLAD", "BT_AXIL",
                                    "BT_SKIN", "BT_AIRW", "BT_ROOM", "BT_MYO",  "BT1",     "BT2",
                                    "BT3",     "BT4",     "BT_CORE", "BT_SURF", "BT5",     "BT6"};

std::vector<S5TrackRow> BuildS5Catalogue()
{
    std::vector<S5TrackRow> rows;
    auto wave = [&](const std::string& name, const char* unit, float lo, float hi, uint32_t colour, uint8_t mon,
                    float rate, double gain, int type) {
        rows.push_back({{REC_WAV, name, unit, lo, hi, colour, mon, rate, FMT_SHORT, gain}, type});
    };
    auto num = [&](const std::string& name, const char* unit, float lo, float hi, uint32_t colour, uint8_t mon = 0) {
        rows.push_back({{REC_NUM, name, unit, lo, hi, colour, mon}});
    };
    auto text = [&](const std::string& name, uint32_t colour, uint8_t mon) {
        rows.push_back({{REC_STR, name, "", 0, 0, colour, mon}});
    };
    wave("ECG1", "mV", -1, 2.5f, kS5Green, 1, 300, 0.001, 1);
    wave("ECG2", "mV", -1, 2.5f, kS5Green, 1, 300, 0.001, 2);
    wave("PLETH", "", -10, 10, kS5Sky, 8, 100, 0.01, 8);
    wave("CO2", "%", 0, 7, kS5Yellow, 13, 25, 0.01, 9);
    wave("O2", "%", 0, 100, kS5Yellow, 0, 25, 0.01, 10);
    wave("N2O", "%", 0, 100, kS5Yellow, 0, 25, 0.01, 11);
    wave("AWP", "cmH2O", 0, 50, kS5Yellow, 0, 25, 0.1, 13);
    const int ibpTypes[] = {4, 5, 6, 7, 16, 17, 36, 37};
    for (int i = 0; i < 8; ++i)
        wave("IBP" + std::to_string(i + 1), "mmHg", 0, i < 4 ? 200 : 30, kS5Red, i < 4 ? 4 : 20, 100, 0.01,
             ibpTypes[i]);
    wave("EEG1", "uV", -100, 100, kS5Plum, 95, 100, 0.1, 18);
    wave("EEG2", "uV", -100, 100, kS5Plum, 96, 100, 0.1, 19);
    wave("EEG3", "uV", -100, 100, kS5Plum, 0, 100, 0.1, 20);
    wave("EEG4", "uV", -100, 100, kS5Plum, 0, 100, 0.1, 21);
    wave("EEG_ENT_100", "uV", -100, 100, kS5Plum, 44, 100, 0.1, 32);
    wave("EEG_ENT_400", "uV", -100, 100, kS5Plum, 44, 400, 0.1, 33);
    wave("EEG_BIS", "uV", -100, 100, kS5Plum, 44, 300, 1, 35);

    for (const char* st : {"ST", "ST_I", "ST_II", "ST_III", "ST_V", "ST_AVL", "ST_AVR", "ST_AVF"}) {
        const std::string s = st;
        num(s, "mm", -3, 3, kS5Green, (s == "ST_II" || s == "ST_V") ? 39 : 0);
    }
    num("HR", "/min", 30, 150, kS5Green, 2);
    num("PVC", "/min", 0, 10, kS5Green);
    num("SVO2", "%", 30, 100, kS5White);
    num("PLETH_SPO2", "", 90, 100, kS5Sky, 10);
    num("PLETH_HR", "", 50, 150, kS5Sky, 9);
    num("RR", "/min", 0, 50, kS5Sky, 12);
    num("ETCO2", "%", 0, 10, kS5Yellow);
    num("INCO2", "%", 0, 10, kS5Yellow);
    num("ETCO2_MMHG", "mmHg", 0, 50, kS5Yellow, 15);
    num("INCO2_MMHG", "mmHg", 0, 50, kS5Yellow);
    num("RR_CO2", "/min", 0, 50, kS5Yellow, 14);
    num("AMB_PRES", "mmHg", 0, 1000, kS5White);
    num("FIO2", "%", 0, 100, kS5White);
    num("FEO2", "%", 0, 100, kS5White);
    num("NIBP_SBP", "mmHg", 0, 200, kS5White, 16);
    num("NIBP_DBP", "mmHg", 0, 200, kS5White, 17);
    num("NIBP_MBP", "mmHg", 0, 200, kS5White, 18);
    num("NIBP_HR", "/min", 50, 150, kS5White);
    for (const char* site : {"ART", "ABP", "PA", "FEM"}) {
        const bool pa = std::string(site) == "PA";
        const struct {
            const char* suffix;
            uint8_t mon;
        } parts[] = {{"_SBP", 5}, {"_MBP", 7}, {"_DBP", 6}};
        for (const auto& part : parts)
            for (int n = 1; n <= 8; ++n)
                num(site + std::to_string(n) + part.suffix, "mmHg", 0, pa ? 30 : 200, kS5Red, pa ? 0 : part.mon);
        for (int n = 1; n <= 8; ++n)
            num(site + std::to_string(n) + "_HR", "/min", 30, 150, kS5Red);
    }
    for (const char* site : {"LAP", "RAP", "RVP", "ICP"})
        for (int n = 1; n <= 8; ++n)
            num(site + std::to_string(n), "mmHg", 0, 30, kS5Red);
    for (int n = 1; n <= 8; ++n)
        num("CVP" + std::to_string(n), "mmHg", 0, 30, kS5Orange, 21);
    for (int n = 1; n <= 6; ++n)
        num("BT" + std::to_string(n), "C", 20, 40, kS5Tan, 19);
    for (const char* site : kS5TempSites)
        if (std::string(site).find('_') != std::string::npos)
            num(site, "C", 20, 40, kS5Tan, 19);
    num("N2O_ET", "%", 0, 80, kS5Orange);
    num("N2O_FI", "%", 0, 80, kS5Orange);
    num("AGENT_ET", "%", 0, 20, kS5Orange, 27);
    num("AGENT_FI", "%", 0, 20, kS5Orange);
    num("AGENT_MAC", "", 0, 2, kS5Orange);
    text("AGENT_NAME", kS5Orange, 26);
    num("RR_VENT", "/min", 0, 50, kS5Sky);
    num("PPEAK", "cmH2O", 0, 30, kS5Sky, 25);
    num("PEEP", "cmH2O", 0, 10, kS5Sky, 38);
    num("PPLAT", "cmH2O", 0, 30, kS5Sky);
    num("MV", "L/min", 0, 8, kS5Sky);
    num("TV_INSP", "mL", 0, 1000, kS5Sky, 23);
    num("TV_EXP", "mL", 0, 800, kS5White);
    num("COMPLIANCE", "mL/cmH2O", 0, 100, kS5White);
    num("CO", "L/min", 1, 15, kS5Pink, 34);
    num("BT_PA", "C", 20, 40, kS5White);
    num("RVEF", "%", 0, 100, kS5White);
    num("PCWP", "mmHg", 0, 40, kS5White);
    text("NMT_MODE", kS5White, 0);
    num("NMT_PULSE_WIDTH", "us", 0, 1000, kS5White);
    num("NMT_T1", "%", 0, 100, kS5White);
    num("NMT_T4_T1", "%", 0, 100, kS5Coral, 85);
    num("NMT_T2_T1", "%", 0, 100, kS5White);
    num("NMT_PTC_CNT", "", 0, 32, kS5Coral, 99);
    num("NMT_TOF_CNT", "", 0, 4, kS5Coral, 86);
    num("NMT_DB_CNT", "", 0, 4, kS5White);
    num("NMT_ST_CNT", "", 0, 4, kS5White);
    num("NMT_CURRENT", "mA", 0, 100, kS5White);
    for (int n = 1; n <= 4; ++n)
        num("TOF_T" + std::to_string(n), "", 0, 100, kS5White);
    num("EEG_FEMG", "uV", 0, 100, kS5Plum);
    for (int n = 1; n <= 4; ++n) {
        const std::string ch = "EEG" + std::to_string(n);
        num(ch + "_AMP", "uV", 0, 100, kS5Plum);
        num(ch + "_SEF", "Hz", 0, 30, kS5Plum, n == 1 ? 82 : n == 2 ? 83 : 0);
        num(ch + "_MF", "Hz", 0, 100, kS5Plum);
        for (const char* band : {"_DELTA", "_THETA", "_ALPHA", "_BETA", "_BSR"})
            num(ch + band, "%", 0, 100, kS5Plum);
    }
    num("BIS_BIS", "", 0, 100, kS5Plum, 22);
    num("BIS_SQI", "%", 0, 100, kS5Plum);
    num("BIS_BSR", "%", 0, 100, kS5Plum);
    num("BIS_EMG", "dB", 0, 100, kS5Plum);
    num("ENT_SE", "", 0, 100, kS5Plum, 68);
    num("ENT_RE", "", 0, 100, kS5Plum, 69);
    num("ENT_SR", "%", 0, 100, kS5Plum);
    num("SPI", "", 0, 100, kS5White);
    num("MAC_AGE", "", 0, 2, kS5White);
    num("PPV", "%", 0, 20, kS5Red, 51);
    num("SPV", "%", 0, 20, kS5White);
    return rows;
}

const std::vector<S5TrackRow>& S5Catalogue()
{
    static const std::vector<S5TrackRow> rows = BuildS5Catalogue();
    return rows;
}

// A numeric field: below -32000 means no value.
float S5Value(const uint8_t* p, float scale)
{
    const int16_t raw = byte_order::Get<int16_t>(p);
    return raw < -32000 ? std::numeric_limits<float>::quiet_NaN() : float(raw) * scale;
}

const char* S5PressureSite(uint16_t label)
{
    switch (label) {
    case 1: return "ART";
    case 2: return "CVP";
    case 3: return "PA";
    case 4: return "RAP";
    case 5: return "RVP";
    case 6: return "LAP";
    case 7: return "ICP";
    case 8: return "ABP";
    case 16: return "FEM";
    default: return nullptr;
    }
}

}  // namespace

void S5::InitTracks()
{
    waveTracks_.fill(nullptr);
    for (const auto& r : S5Catalogue()) {
        TRACK* t = AddTrackRow(*this, r.track);
        if (r.waveType >= 0 && size_t(r.waveType) < kWaveTypes)
            waveTracks_[size_t(r.waveType)] = t;
    }
}

void S5::PutPressure(double time, int channel, const uint8_t* group)
{
    const char* site = S5PressureSite(byte_order::Get<uint16_t>(group + 4));
    if (!site)
        return;
    const std::string s = site;
    const std::string name = s + std::to_string(channel);
    if (s == "ART" || s == "PA" || s == "ABP" || s == "FEM") {
        PutNum(name + "_SBP", time, S5Value(group + 6, 0.01f));
        PutNum(name + "_DBP", time, S5Value(group + 8, 0.01f));
        PutNum(name + "_MBP", time, S5Value(group + 10, 0.01f));
        PutNum(name + "_HR", time, S5Value(group + 12, 1));
    } else {
        PutNum(name, time, S5Value(group + 10, 0.01f));
    }
}

void S5::PutTemperature(double time, const uint8_t* group)
{
    const uint16_t label = byte_order::Get<uint16_t>(group + 4);
    if (label < 1 || label > std::size(kS5TempSites))
        return;
    PutNum(kS5TempSites[label - 1], time, S5Value(group + 6, 0.01f));
}

void S5::ParseDisplayedValues(const uint8_t* sub, double time)
{
    // Offsets count from the subrecord's first byte (the class data begin at 4).
    auto v = [&](size_t offset, float scale) { return S5Value(sub + offset, scale); };
    auto put = [&](const char* track, size_t offset, float scale) { PutNum(track, time, v(offset, scale)); };
    const int cls = sub[277] & 0x07;
    if (cls == 0) {
        put("HR", 10, 1);
        const uint16_t leads = byte_order::Get<uint16_t>(sub + 8);
        static const char* const kLeads[] = {"", "I", "II", "III", "AVR", "AVL", "AVF", "V"};
        for (int i = 0; i < 3; ++i) {
            const int code = (leads >> (8 - 4 * i)) & 0x0F;
            if (code >= 8)
                continue;
            const std::string name = code == 0 ? "ST" : std::string("ST_") + kLeads[code];
            PutNum(name, time, v(12 + 2 * size_t(i), 0.01f));
        }
        put("RR", 18, 1);
        for (int ch = 0; ch < 4; ++ch)
            PutPressure(time, ch + 1, sub + 20 + 14 * size_t(ch));
        PutPressure(time, 5, sub + 244);
        PutPressure(time, 6, sub + 258);
        for (int i = 0; i < 4; ++i)
            PutTemperature(time, sub + 90 + 8 * size_t(i));
        put("PLETH_SPO2", 128, 0.01f);
        put("PLETH_HR", 130, 1);
        const float amb = v(148, 0.1f);
        const float et = v(142, 0.01f);
        const float in = v(144, 0.01f);
        if (!std::isnan(amb) && !std::isnan(et))
            PutNum("ETCO2_MMHG", time, amb * et * 0.01f);
        PutNum("ETCO2", time, et);
        if (!std::isnan(amb) && !std::isnan(in))
            PutNum("INCO2_MMHG", time, amb * in * 0.01f);
        PutNum("INCO2", time, in);
        put("RR_CO2", 146, 1);
        PutNum("AMB_PRES", time, amb);
        put("FIO2", 158, 0.01f);
        put("FEO2", 156, 0.01f);
        put("N2O_FI", 168, 0.01f);
        put("N2O_ET", 166, 0.01f);
        put("NIBP_SBP", 82, 0.01f);
        put("NIBP_DBP", 84, 0.01f);
        put("NIBP_MBP", 86, 0.01f);
        put("NIBP_HR", 88, 1);
        put("AGENT_ET", 176, 0.01f);
        put("AGENT_FI", 178, 0.01f);
        put("AGENT_MAC", 180, 0.01f);
        static const char* const kAgents[] = {"HAL", "ENF", "ISO", "DES", "SEV"};
        const uint16_t agent = byte_order::Get<uint16_t>(sub + 174);
        if (agent >= 2 && agent <= 6)
            PutStr("AGENT_NAME", time, kAgents[agent - 2]);
        put("RR_VENT", 188, 1);
        put("PPEAK", 190, 0.01f);
        put("PEEP", 192, 0.01f);
        put("PPLAT", 194, 0.01f);
        put("MV", 202, 0.01f);
        put("TV_INSP", 196, 0.1f);
        put("TV_EXP", 198, 0.1f);
        put("COMPLIANCE", 200, 0.01f);
        put("CO", 210, 0.001f);
        put("BT_PA", 212, 0.01f);
        put("RVEF", 214, 1);
        put("PCWP", 216, 0.01f);

        const uint32_t status = byte_order::Get<uint32_t>(sub + 218);
        if ((status & 0x03) != 0x03)
            return;
        static const char* const kModes[] = {"TOF", "DBS", "ST_STIM", "PTC_STIM"};
        const int mode = int((status >> 2) & 0x03);
        PutStr("NMT_MODE", time, kModes[mode]);
        PutNum("NMT_PULSE_WIDTH", time, float(((status >> 4) & 0x03) * 100));
        put("NMT_T1", 224, 1);
        if (mode == 0)
            put("NMT_T4_T1", 226, 1);
        else if (mode == 1)
            put("NMT_T2_T1", 226, 1);
        const uint16_t count = byte_order::Get<uint16_t>(sub + 228);
        const int ptc = count & 0x1F;
        const int responses = (count >> 5) & 0x0F;
        if (ptc < 31)
            PutNum("NMT_PTC_CNT", time, float(ptc));
        if (mode == 0 && responses <= 4)
            PutNum("NMT_TOF_CNT", time, float(responses));
        else if (mode == 1 && responses <= 2)
            PutNum("NMT_DB_CNT", time, float(responses));
        else if (mode == 2 && responses <= 1)
            PutNum("NMT_ST_CNT", time, float(responses));
        PutNum("NMT_CURRENT", time, float(count >> 9));
    } else if (cls == 1) {
        PutPressure(time, 7, sub + 82);
        PutPressure(time, 8, sub + 96);
        PutTemperature(time, sub + 124);
        PutTemperature(time, sub + 132);
    } else if (cls == 2) {
        for (int i = 0; i < 4; ++i)
            PutNum("TOF_T" + std::to_string(i + 1), time, v(12 + 2 * size_t(i), 1));
        put("EEG_FEMG", 34, 0.1f);
        static const char* const kEegParts[] = {"_AMP", "_SEF", "_MF", "_DELTA", "_THETA", "_ALPHA", "_BETA", "_BSR"};
        for (int ch = 0; ch < 4; ++ch)
            for (int p = 0; p < 8; ++p)
                PutNum("EEG" + std::to_string(ch + 1) + kEegParts[p], time,
                       v(36 + 16 * size_t(ch) + 2 * size_t(p), p < 3 ? 0.1f : 1.0f));
        put("BIS_BIS", 106, 1);
        put("BIS_SQI", 108, 1);
        put("BIS_EMG", 110, 1);
        put("BIS_BSR", 112, 1);
        put("ENT_SE", 122, 1);
        put("ENT_RE", 124, 1);
        put("ENT_SR", 126, 1);
        put("SPI", 240, 1);
    } else if (cls == 3) {
        put("SPV", 126, 0.01f);
        put("PPV", 128, 0.01f);
        put("MAC_AGE", 102, 0.01f);
    }
}
