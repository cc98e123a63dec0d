// Every row of a driver's code tables reaches the bed: for each table, the
// rows its device's protocol documents (code and track), held against what
// the driver declares and fed through the driver's decoder, one code after
// another, so that a missing or misplaced row fails here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/Track.h"
#include "drivers/anaesthesia/Datex.h"
#include "drivers/anaesthesia/Drager.h"
#include "drivers/anaesthesia/Servo.h"
#include "drivers/ge/GE.h"
#include "drivers/ge/MPS.h"
#include "drivers/ge/S5.h"
#include "drivers/monitors/CardioQ.h"
#include "drivers/monitors/Infinity.h"
#include "drivers/monitors/LiDCO.h"
#include "drivers/monitors/MEKICS.h"
#include "drivers/monitors/Masimo.h"
#include "drivers/monitors/NihonKohden.h"
#include "drivers/monitors/Qix.h"
#include "drivers/monitors/Sentec.h"
#include "drivers/monitors/Vigilance.h"
#include "drivers/special/BIS.h"
#include "drivers/special/NirsitON.h"
#include "drivers/therapy/Agilia.h"
#include "drivers/therapy/BBraun.h"
#include "drivers/therapy/Primea.h"
#include "monitor_messages.h"
#include "support/DeviceBed.h"
#include "support/FakeClock.h"
#include "support/FedDriver.h"

using namespace medra::test;

namespace {

constexpr double kTablesT0 = 1700000000.0;

struct CodeRow {
    int code;           // -1: the track is filled from other rows
    const char* track;  // none: the device sends it, nothing records it
};

struct TableCase {
    const char* name;
    std::function<DEVICE*(DeviceBed&)> make;
    // Feeds one message carrying `value` for each row's code.
    std::function<void(DEVICE&, const std::vector<CodeRow>&, float value)> feed;
    std::vector<CodeRow> rows;
    // Tracks the device declares in all (its waves and every table).
    size_t declaredTracks;
    // The driver's own count of the table's rows, where it shows its table.
    std::function<size_t(DEVICE&)> tableRows;
    // The value each code records (the fed value, as the table scales it);
    // none where the scale differs from row to row.
    std::optional<float> recorded;
};

// The Medibus measured-value table as the protocol documents it.
const std::vector<CodeRow> kMedibusMeasuredRows = {
    {0x06, "COMPLIANCE"}, {0x08, "RESISTANCE"},   {0x0F, "SUPPLY_PRESSURE_O2"},
    {0x50, "INSP_HALO"},  {0x51, "EXP_HALO"},     {0x52, "INSP_ENF"},
    {0x53, "EXP_ENF"},    {0x54, "INSP_ISO"},     {0x55, "EXP_ISO"},
    {0x56, "INSP_DES"},   {0x57, "EXP_DES"},      {0x58, "INSP_SEVO"},
    {0x59, "EXP_SEVO"},   {-1, "GAS1_AGENT"},     {-1, "GAS1_EXPIRED"},
    {-1, "GAS2_AGENT"},   {-1, "GAS2_EXPIRED"},   {0x6B, "PAMB_MBAR"},
    {0x73, "MAWP_MBAR"},  {0x74, "PPLAT_MBAR"},   {0x78, "PEEP_MBAR"},
    {0x7A, "MV_SPONT"},   {0x7B, "RR_MANDATORY"}, {0x7C, "MV_MANDATORY"},
    {0x7D, "PIP_MBAR"},   {0x7E, "TV_MANDATORY"}, {0x7F, "TV_SPONT"},
    {0x88, "TV"},         {0xAD, "MAC"},          {0xB2, "VENT_LEAK"},
    {0xB5, "RR_SPONT"},   {0xB9, "MV"},           {0xD5, "RR_CO2"},
    {0xD7, "RR_VF"},      {0xE5, "INCO2"},        {0xE6, "ETCO2"},
    {0xEF, "FEO2"},       {0xF0, "FIO2"},         {0xFB, "FIN2O"},
    {0xFC, "FEN2O"},      {0x19, "ST_I"},         {0x1A, "ST_II"},
    {0x5E, "ST_III"},     {0x5F, "ST_AVL"},       {0x60, "ST_AVF"},
    {0x61, "ST_AVR"},     {0x62, "ST_V5"},        {0x63, "ST_VPLUS"},
    {0x21, "CI"},         {0x22, "SV"},           {0x23, "SVI"},
    {0x24, "LVSWI"},      {0x25, "RVSWI"},        {0x26, "SVR"},
    {0x96, "NIBP_SBP"},   {0x8C, "NIBP_DBP"},     {0x91, "NIBP_MBP"},
    {0x92, "NIBP_AGE"},   {0xD2, "ART_SBP"},      {0xC8, "ART_DBP"},
    {0xCD, "ART_MBP"},    {0xA5, "CVP"},          {0xAB, "PA_SBP"},
    {0xA1, "PA_DBP"},     {0xA6, "PA_MBP"},       {0xA7, "RAP"},
    {0x9B, "CO"},         {0xC3, "BT1"},          {0xBE, "BT2"},
    {0xDC, "RR"},         {0xEB, "PLETH_SPO2"},
};

// The Medibus device-settings table as the protocol documents it.
const std::vector<CodeRow> kMedibusSettingRows = {
    {0x01, "SET_FIO2"},       {0x04, "SET_TV_L"},        {0x05, "SET_INSP_TM"},      {0x06, "SET_EXP_TM"},
    {0x07, "SET_IE_I"},       {0x08, "SET_IE_E"},        {0x0A, "SET_RR_IPPV"},      {0x0B, "SET_PEEP"},
    {0x0C, "SET_INTER_PEEP"}, {0x13, "SET_PIP"},         {0x27, "SET_INSP_PAUSE"},   {0x29, "SET_FLOW_TRIG"},
    {0x2F, "SET_FRESH_FLOW"}, {0x40, "SET_TV"},          {0x45, "SET_INSP_PRES"},    {0x49, "SET_IE_RATIO"},
    {0x54, "SET_SUPP_PRES"},  {0x55, "SET_FRESH_AGENT"}, {0x56, "SET_EXP_AGENT"},    {0x57, "SET_FRESH_HALO"},
    {0x58, "SET_EXP_HALO"},   {0x59, "SET_FRESH_ENF"},   {0x5A, "SET_EXP_ENF"},      {0x5B, "SET_FRESH_ISO"},
    {0x5C, "SET_EXP_ISO"},    {0x5F, "SET_FRESH_SEVO"},  {0x60, "SET_EXP_SEVO"},     {0x5D, "SET_FRESH_DES"},
    {0x5E, "SET_EXP_DES"},    {0x61, "SET_FRESH_O2"},    {0x62, "SET_FRESH_FLOW_L"},
};

// The Servo-i and Flow-i channel tables (channel id and track) as the
// ventilators' interface documents them.
const std::vector<CodeRow> kServoBreathRows = {
    {200, "RR"},  {201, "TV_EXP"}, {202, "TV_INSP"}, {204, "MV_EXP"}, {205, "PIP"},
    {206, "MAP"}, {207, "PPLAT"},  {208, "PEEP"},    {209, "FI_O2"},
};
const std::vector<CodeRow> kServoSettingRows = {
    {300, "SET_RR"}, {301, "SET_INSP_TIME"}, {303, "SET_SIMV_RR"}, {306, "SET_PC"}, {307, "SET_PS"}, {308, "SET_PEEP"},
    {309, nullptr},  {310, "VENT_MODE"},     {313, nullptr},       {314, nullptr},  {315, nullptr},  {327, nullptr},
};
const std::vector<CodeRow> kFlowiBreathRows = {
    {100, "RR"},          {101, "TV_INSP"},     {102, "TV_EXP"},  {103, "MV_INSP"},  {104, "MV_EXP"}, {105, "PIP"},
    {106, "MAP"},         {107, "PPLAT"},       {108, "PEEP"},    {110, "IE_RATIO"}, {118, "FI_O2"},  {119, "ET_O2"},
    {121, "FI_CO2_MMHG"}, {124, "ET_CO2_MMHG"}, {126, "FI_N2O"},  {127, "ET_N2O"},   {132, "MAC"},    {136, "FI_ISO"},
    {137, "ET_ISO"},      {138, "FI_SEVO"},     {139, "ET_SEVO"}, {140, "FI_DES"},   {141, "ET_DES"},
};
// The numeric and text tracks both models declare beside their curves
// (FLOW, AWP and CO2; Flow-i adds VOLUME).
constexpr size_t kServoMachineTracks = 33;

// One value block ('B' or 'S') of the data stream with a raw value for every
// channel of the table, in id order, then its end byte.
std::function<void(DEVICE&, const std::vector<CodeRow>&, float)> ServoFeed(char block)
{
    return [block](DEVICE& device, const std::vector<CodeRow>& rows, float value) {
        auto& servo = static_cast<Servo&>(device);
        servo.readonly = 1;
        servo.ResetLink();
        const auto raw = static_cast<uint16_t>(value * 10);
        servo.TakeByte(uint8_t(block));
        for (size_t i = 0; i < rows.size(); ++i) {
            servo.TakeByte(uint8_t(raw >> 8));
            servo.TakeByte(uint8_t(raw & 0xFF));
        }
        servo.TakeByte(Servo::kEnd);
        servo.TakeByte(0);
    };
}

size_t ServoBreathTable(DEVICE& d)
{
    return static_cast<Servo&>(d).breaths.size();
}

size_t ServoSettingTable(DEVICE& d)
{
    return static_cast<Servo&>(d).settings.size();
}

// The Dash 2500 parameter block: block offset of each field and its track;
// the fields of one and of two bytes.
const std::vector<CodeRow> kDashFieldRows = {
    {64, "NIBP_SBP"},  {66, "NIBP_DBP"}, {68, "NIBP_MBP"}, {70, "NIBP_AGE"}, {115, "PLETH_SPO2"},
    {116, "PLETH_HR"}, {126, "BT"},      {130, "HR"},      {133, "RR"},
};
constexpr int kDashByteFields[] = {115, 133};

// One second of frames (sequence 0..49) whose parameter block holds the
// raw value (ten times `value`) in every field.
void DashFeed(DEVICE& device, const std::vector<CodeRow>& rows, float value)
{
    std::vector<uint8_t> block(MPS::kBlockBytes, 0);
    const auto raw = static_cast<uint16_t>(value * 10);
    for (const CodeRow& r : rows) {
        bool oneByte = false;
        for (int b : kDashByteFields)
            oneByte = oneByte || b == r.code;
        if (oneByte) {
            block[size_t(r.code)] = uint8_t(raw);
        } else {
            block[size_t(r.code)] = uint8_t(raw >> 8);
            block[size_t(r.code) + 1] = uint8_t(raw);
        }
    }
    for (int seq = 0; seq < MPS::kFramesPerBlock; ++seq) {
        uint8_t f[18] = {};
        f[0] = uint8_t(seq);
        for (int i = 0; i < 3; ++i)
            f[12 + i] = block[size_t(3 * seq + i)];
        f[15] = MPS::Crc8(&f[1], 14);
        f[16] = uint8_t(255 - f[15]);
        f[17] = uint8_t(255 - f[0]);
        static_cast<MPS&>(device).OnFrame(f, kTablesT0);
    }
}

// One Medibus response of `code` whose records are the rows' codes, each
// with a value field of `width` characters.
std::function<void(DEVICE&, const std::vector<CodeRow>&, float)> MedibusFeed(char code, int width)
{
    return [code, width](DEVICE& device, const std::vector<CodeRow>& rows, float value) {
        std::string data;
        for (const CodeRow& r : rows) {
            if (r.code < 0)
                continue;
            char record[16];
            std::snprintf(record, sizeof record, "%02X%*.1f", r.code, width, value);
            data += record;
        }
        for (char c : MedibusFrame(Drager::kSoh, uint8_t(code), data))
            static_cast<Drager&>(device).TakeByte(uint8_t(c));
    };
}

// Three curves, then the settings and the measured values.
const size_t kMedibusTracks = 3 + kMedibusSettingRows.size() + kMedibusMeasuredRows.size();

std::vector<TableCase> TableCases()
{
    auto create = [](const char* label) { return [label](DeviceBed& bed) { return bed.Create(label); }; };
    return {
        {"MedibusMeasured", create("Draeger : Primus"), MedibusFeed('$', 4), kMedibusMeasuredRows, kMedibusTracks,
         nullptr, 1.5f},
        {"MedibusSettings", create("Draeger : Primus"), MedibusFeed(')', 5), kMedibusSettingRows, kMedibusTracks,
         nullptr, 1.5f},
        {"MedibusXMeasured", create("Draeger : MedibusX"), MedibusFeed('$', 4), kMedibusMeasuredRows, kMedibusTracks,
         nullptr, 1.5f},
        {"ServoBreaths", create("Maquet : Servo-i"), ServoFeed('B'), kServoBreathRows, 3 + kServoMachineTracks,
         ServoBreathTable, std::nullopt},
        {"ServoSettings", create("Maquet : Servo-i"), ServoFeed('S'), kServoSettingRows, 3 + kServoMachineTracks,
         ServoSettingTable, std::nullopt},
        {"Dash2500Fields", create("GE : Dash2500"), DashFeed, kDashFieldRows, 2 + kDashFieldRows.size(), nullptr,
         std::nullopt},
        {"FlowiBreaths", create("Maquet : Flow-i"), ServoFeed('B'), kFlowiBreathRows, 4 + kServoMachineTracks,
         ServoBreathTable, std::nullopt},
    };
}

void PrintTo(const TableCase& c, std::ostream* out)
{
    *out << c.name;
}

class DriverTables : public testing::TestWithParam<TableCase> {};

TEST_P(DriverTables, EveryRowIsDeclaredAndEveryCodeReachesItsTrack)
{
    const TableCase& c = GetParam();
    FakeClock clock(kTablesT0);
    DeviceBed bed;
    DEVICE* device = c.make(bed);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->tracks.size(), c.declaredTracks) << c.name;
    if (c.tableRows)
        EXPECT_EQ(c.tableRows(*device), c.rows.size()) << c.name;
    for (const CodeRow& r : c.rows)
        if (r.track)
            EXPECT_NE(bed.FindTrack(r.track), nullptr) << c.name << ": no track " << r.track;

    c.feed(*device, c.rows, 1.5f);
    for (const CodeRow& r : c.rows) {
        if (r.code < 0 || !r.track)
            continue;
        const std::vector<NumValue> numbers = bed.Numbers(r.track);
        const size_t records = numbers.size() + bed.Texts(r.track).size();
        ASSERT_EQ(records, 1u) << c.name << ": code " << r.code << " (" << r.track << ")";
        if (c.recorded)
            EXPECT_FLOAT_EQ(numbers.at(0).value, *c.recorded) << c.name << ": " << r.track;
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverTables, testing::ValuesIn(TableCases()),
                         [](const testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// ---- Tables of fields: each row names where a value sits in a message (a
// block kind or record code, an offset or field index, a scale) and the track
// it belongs on. Each row is fed alone, as one message whose other fields
// hold no value, so that the row's track must take exactly that value.

struct FieldRow {
    const char* track;
    int code = -1;                              // block kind, record code or class; -1 none
    int field = -1;                             // offset or field index of the value; -1: the row records no raw field
    double scale = 1;                           // the value recorded for a raw r is r x scale
    int width = 0;                              // characters of a text field
    const char* label = nullptr;                // text label of the value, where the protocol names it
    std::vector<std::pair<int, int>> set = {};  // other fields the row needs (a site label, a mode)
    const char* unit = nullptr;                 // the track's unit, where checked
};

struct FieldCase {
    const char* name;
    std::function<DEVICE*(DeviceBed&)> make;
    // Feeds one message carrying the raw value `raw` in the row's field.
    std::function<void(DEVICE&, const FieldRow&, int raw)> feed;
    std::vector<FieldRow> rows;
    // Tracks the device declares in all.
    size_t declaredTracks;
    // Each track's unit (name, unit), where the protocol gives them.
    std::vector<std::pair<const char*, const char*>> units = {};
    int raw = 57;
};

void PrintTo(const FieldCase& c, std::ostream* out)
{
    *out << c.name;
}

// A GE Solar/Dash parameter block of the row's kind: every word field holds
// the no-value code, the ST bytes of kinds 58 and 224 the no-value byte.
void GeFeed(DEVICE& device, const FieldRow& r, int raw)
{
    std::vector<uint8_t> b(GE::kBlockBytes, 0);
    for (size_t at = 4; at < 24; at += 2)
        b[at] = 0x80;
    const bool stBytes = r.code == 58 || r.code == 224;
    if (stBytes)
        for (size_t at = 12; at < 24; ++at)
            b[at] = 0x81;
    auto word = [&](int at, int v) {
        b[size_t(at)] = uint8_t(uint16_t(v) >> 8);
        b[size_t(at) + 1] = uint8_t(v);
    };
    for (auto [at, v] : r.set) {
        if (at == 64)
            b[64] = uint8_t(v);
        else
            word(at, v);
    }
    if (stBytes && r.field >= 12 && r.field < 24) {
        b[size_t(r.field)] = uint8_t(raw);
    } else if (r.field == 28) {  // the pleth flag word, low byte first
        b[28] = uint8_t(raw);
        b[29] = uint8_t(raw >> 8);
    } else if (r.field >= 0) {
        word(r.field, raw);
    }
    b[65] = uint8_t(r.code);
    static_cast<GE&>(device).ParseParam(b.data(), kTablesT0);
}

std::vector<FieldRow> GeRows()
{
    std::vector<FieldRow> rows = {
        {"NIBP_MBP", 24, 4},
        {"NIBP_SBP", 24, 6},
        {"NIBP_DBP", 24, 8},
        {"NIBP_MBP", 237, 4},
        {"NIBP_SBP", 237, 6},
        {"NIBP_DBP", 237, 8},
        {"RR", 34, 4},
        {"RR", 238, 4},
        {"BT1", 35, 4, 0.1},
        {"BT2", 35, 6, 0.1},
        {"PLETH_FLAG", 45, 28},
        {"PLETH_FLAG", 208, 28},
        {"PLETH_SPO2", 45, 4},
        {"PLETH_HR", 45, 6},
        {"PLETH_SPO2", 208, 4},
        {"PLETH_HR", 208, 6},
        {"PLETH_SPO2", 222, 4},
        {"PLETH_HR", 222, 6},
        {"PLETH_SPO2", 223, 4},
        {"PLETH_HR", 223, 6},
        {"ETCO2", 54, 4},
        {"INCO2", 54, 6},
        {"RR_CO2", 54, 8},
        {"FEO2", 54, 12, 0.1},
        {"FIO2", 54, 14, 0.1},
        {"HR", 58, 4},
        {"PVC", 58, 6},
        {"HR", 224, 4},
        {"PVC", 224, 6},
        {"CO", 63, 20},
        {"CO", 239, 20},
        {"ST_I", 86, 4, 0.1},
        {"ST_II", 86, 6, 0.1},
        {"ST_III", 86, 8, 0.1},
        {"ST_V1", 87, 4, 0.1},
        {"ST_V2", 87, 6, 0.1},
        {"ST_V3", 87, 8, 0.1},
        {"ST_V4", 88, 4, 0.1},
        {"ST_V5", 88, 6, 0.1},
        {"ST_V6", 88, 8, 0.1},
        {"ST_AVR", 89, 4, 0.1},
        {"ST_AVL", 89, 6, 0.1},
        {"ST_AVF", 89, 8, 0.1},
        {"PEF", 90, 4, 0.1},
        {"MV_EXP", 90, 6, 0.1},
        {"MV_EXP_S", 90, 8, 0.1},
        {"MV_EXP_M", 90, 12, 0.1},
        {"TV_EXP", 90, 14},
        {"TV_EXP_S", 90, 16},
        {"TV_EXP_M", 90, 18},
        {"PIP", 90, 20},
        {"PAW_MEAN", 90, 22},
        {"PEEP", 91, 4},
        {"PEEP_I", 91, 6},
        {"RR", 91, 8},
        {"RR_S", 91, 12},
        {"RR_M", 91, 14},
        {"IE_E", 91, 16, 0.01},
        {"DYN_COMP", 91, 18},
        {"RAW_ELS", 91, 20},
        {"WOB_VT", 91, 22, 0.01},
        {"VENT_APRV_LOW_PRES", 92, 4},
        {"VENT_APRV_HIGH_PRES", 92, 6},
        {"VENT_APRV_LOW_TIME", 92, 8, 0.1},
        {"VENT_APRV_HIGH_TIME", 92, 12, 0.1},
        {"VENT_COMPL", 92, 14},
        {"VENT_RESIS", 92, 16, 0.1},
        {"VENT_MEAS_PEEP", 92, 18},
        {"VENT_INTRIN_PEEP", 92, 20},
        {"VENT_SPONT_RR", 92, 22},
        {"VENT_INSP_TV", 93, 4},
        {"VENT_FLOW_TRIG", 93, 6, 0.1},
        {"EEG1_BIS", 138, 4},
        {"EEG1_SR", 138, 6},
        {"EEG1_SQI", 138, 8},
        {"EEG1_EMG", 138, 12, 0.1},
        {"EEG1_SEF", 138, 14},
        {"EEG1_AMP", 138, 16},
        {"SVO2", 190, 4},
        {"SVO2", 240, 4},
        {"VENT_RR", 194, 4},
        {"VENT_PEEP", 194, 6},
        {"VENT_MV", 194, 8, 0.1},
        {"VENT_FIO2", 194, 12},
        {"VENT_TV", 194, 14},
        {"VENT_PIP", 194, 16},
        {"VENT_PPLAT", 194, 18},
        {"VENT_MAWP", 194, 20},
        {"VENT_SENS", 194, 22, 0.1},
        {"VENT_VNT_RR", 219, 4},
        {"VENT_FLW_RT", 219, 6},
        {"VENT_IN_HLD", 219, 12, 0.1},
        {"VENT_PR_SUP", 219, 16},
        {"VENT_INSP_TM", 219, 18, 0.01},
        {"VENT_INSP_PC", 219, 20},
        {"VENT_IE_E", 219, 22, 0.1},
        {"VENT_SPONT_MV", 220, 12, 0.1},
        {"VENT_SET_TV", 220, 14},
        {"VENT_SET_PCP", 220, 16},
        {"VENT_SET_IE_E", 220, 18, 0.1},
        {"VENT_BASE_FLOW", 220, 20},
        {"VENT_FLOW_TRIG", 220, 22},
        {"VENT_TOTAL_PEEP", 221, 4},
        {"VENT_AUTO_PEEP", 221, 6},
        {"VENT_STAT_COMPL", 221, 8},
        {"VENT_STAT_RESIS", 221, 12, 0.1},
        {"VENT_DYN_COMPL", 221, 14},
        {"VENT_DYN_RESIS", 221, 16, 0.1},
        {"VENT_SET_FIO2", 221, 18},
        {"VENT_INSP_MEAS", 221, 20, 0.01},
        {"VENT_ASB_RAMP", 221, 22, 0.01},
    };
    // The ST bytes of kinds 58 and 224, in block order.
    const char* const st[] = {"ST_I",  "ST_II", "ST_III", "ST_V1",  "ST_V2",  "ST_V3",
                              "ST_V4", "ST_V5", "ST_V6",  "ST_AVL", "ST_AVR", "ST_AVF"};
    for (int kind : {58, 224})
        for (int i = 0; i < 12; ++i)
            rows.push_back({st[i], kind, 12 + i, 0.1});
    // The EEG channels of kinds 140 to 143.
    const char* const eeg[] = {"_SEF", "_MF", "_SR", "_AMP", "_EMG", "_DELTA", "_THETA", "_ALPHA", "_BETA"};
    const int eegAt[] = {4, 6, 8, 12, 14, 16, 18, 20, 22};
    static std::deque<std::string> names;  // the rows point at these names (which stay put)
    for (int n = 1; n <= 4; ++n)
        for (int i = 0; i < 9; ++i) {
            names.push_back("EEG" + std::to_string(n) + eeg[i]);
            rows.push_back({names.back().c_str(), 139 + n, eegAt[i], 0.1});
        }
    // The gas blocks (agent 2, N2O, recognised); the agent's name is a text.
    for (int n = 1; n <= 3; ++n) {
        const std::string gas = "GAS" + std::to_string(n);
        names.push_back(gas + "_AGENT");
        rows.push_back({names.back().c_str(), 196 + n, -1, 1, 0, nullptr, {{12, 2}}});
        names.push_back(gas + "_EXPIRED");
        rows.push_back({names.back().c_str(), 196 + n, 14, 0.01, 0, nullptr, {{12, 2}}});
        names.push_back(gas + "_INSPIRED");
        rows.push_back({names.back().c_str(), 196 + n, 16, 0.01, 0, nullptr, {{12, 2}}});
    }
    // Invasive pressures, all on slot 0, by their label code.
    const struct {
        int code;
        const char* site;
        const char* const parts[3];  // W4, W6, W8
    } pressures[] = {
        {2, "ART", {"ART_MBP", "ART_SBP", "ART_DBP"}}, {3, "PAP", {"PA_MBP", "PA_SBP", "PA_DBP"}},
        {4, "LAP", {"LAP", nullptr, nullptr}},         {5, "CVP", {"CVP", nullptr, nullptr}},
        {6, "ICP", {"ICP", "CPP", nullptr}},           {18, "FEM", {"FEM_MBP", "FEM_SBP", "FEM_DBP"}},
        {19, "RAP", {"RAP", nullptr, nullptr}},
    };
    for (const auto& p : pressures)
        for (int i = 0; i < 3; ++i)
            if (p.parts[i])
                rows.push_back({p.parts[i], 77, 4 + 2 * i, 1, 0, nullptr, {{64, p.code}}});
    // Messages: one code of each table, as a text.
    rows.push_back({"MSG_RESP", 34, -1, 1, 0, nullptr, {{46, 3}}});
    rows.push_back({"MSG_SPO2", 45, -1, 1, 0, nullptr, {{46, 3}}});
    rows.push_back({"MSG_ECG", 58, -1, 1, 0, nullptr, {{48, 5}}});
    return rows;
}

// One displayed-values subrecord of the row's class whose numeric fields all
// hold the no-value code.
void S5Feed(DEVICE& device, const FieldRow& r, int raw)
{
    std::vector<uint8_t> sub(S5::kDisplayedValuesBytes, 0);
    for (size_t at = 4; at + 1 < 274; at += 2)
        sub[at + 1] = 0x80;
    auto word = [&](int at, int v) {
        sub[size_t(at)] = uint8_t(v);
        sub[size_t(at) + 1] = uint8_t(uint16_t(v) >> 8);
    };
    for (auto [at, v] : r.set)
        word(at, v);
    if (r.field >= 0)
        word(r.field, raw);
    sub[277] = uint8_t(r.code);
    static_cast<S5&>(device).ParseDisplayedValues(sub.data(), kTablesT0);
}

std::vector<FieldRow> S5Rows()
{
    std::vector<FieldRow> rows = {
        {"HR", 0, 10},
        {"RR", 0, 18},
        {"NIBP_SBP", 0, 82, 0.01},
        {"NIBP_DBP", 0, 84, 0.01},
        {"NIBP_MBP", 0, 86, 0.01},
        {"NIBP_HR", 0, 88},
        {"PLETH_SPO2", 0, 128, 0.01},
        {"PLETH_HR", 0, 130},
        {"ETCO2", 0, 142, 0.01},
        {"INCO2", 0, 144, 0.01},
        {"ETCO2_MMHG", 0, 142, 0.01 * 0.01 * 760, 0, nullptr, {{148, 7600}}},
        {"INCO2_MMHG", 0, 144, 0.01 * 0.01 * 760, 0, nullptr, {{148, 7600}}},
        {"RR_CO2", 0, 146},
        {"AMB_PRES", 0, 148, 0.1},
        {"FEO2", 0, 156, 0.01},
        {"FIO2", 0, 158, 0.01},
        {"N2O_ET", 0, 166, 0.01},
        {"N2O_FI", 0, 168, 0.01},
        {"AGENT_NAME", 0, -1, 1, 0, nullptr, {{174, 6}}},
        {"AGENT_ET", 0, 176, 0.01},
        {"AGENT_FI", 0, 178, 0.01},
        {"AGENT_MAC", 0, 180, 0.01},
        {"RR_VENT", 0, 188},
        {"PPEAK", 0, 190, 0.01},
        {"PEEP", 0, 192, 0.01},
        {"PPLAT", 0, 194, 0.01},
        {"TV_INSP", 0, 196, 0.1},
        {"TV_EXP", 0, 198, 0.1},
        {"COMPLIANCE", 0, 200, 0.01},
        {"MV", 0, 202, 0.01},
        {"CO", 0, 210, 0.001},
        {"BT_PA", 0, 212, 0.01},
        {"RVEF", 0, 214},
        {"PCWP", 0, 216, 0.01},
        // The neuromuscular group: valid, train-of-four (or double burst).
        {"NMT_MODE", 0, -1, 1, 0, nullptr, {{218, 3}, {220, 0}}},
        {"NMT_PULSE_WIDTH", 0, -1, 1, 0, nullptr, {{218, 3 | 2 << 4}, {220, 0}}},
        {"NMT_T1", 0, 224, 1, 0, nullptr, {{218, 3}, {220, 0}}},
        {"NMT_T4_T1", 0, 226, 1, 0, nullptr, {{218, 3}, {220, 0}}},
        {"NMT_T2_T1", 0, 226, 1, 0, nullptr, {{218, 3 | 1 << 2}, {220, 0}}},
        {"NMT_PTC_CNT", 0, -1, 1, 0, nullptr, {{218, 3}, {220, 0}, {228, 5}}},
        {"NMT_TOF_CNT", 0, -1, 1, 0, nullptr, {{218, 3}, {220, 0}, {228, 3 << 5}}},
        {"NMT_DB_CNT", 0, -1, 1, 0, nullptr, {{218, 3 | 1 << 2}, {220, 0}, {228, 2 << 5}}},
        {"NMT_ST_CNT", 0, -1, 1, 0, nullptr, {{218, 3 | 2 << 2}, {220, 0}, {228, 1 << 5}}},
        {"NMT_CURRENT", 0, -1, 1, 0, nullptr, {{218, 3}, {220, 0}, {228, 40 << 9}}},
        {"TOF_T1", 2, 12},
        {"TOF_T2", 2, 14},
        {"TOF_T3", 2, 16},
        {"TOF_T4", 2, 18},
        {"EEG_FEMG", 2, 34, 0.1},
        {"BIS_BIS", 2, 106},
        {"BIS_SQI", 2, 108},
        {"BIS_EMG", 2, 110},
        {"BIS_BSR", 2, 112},
        {"ENT_SE", 2, 122},
        {"ENT_RE", 2, 124},
        {"ENT_SR", 2, 126},
        {"SPI", 2, 240},
        {"MAC_AGE", 3, 102, 0.01},
        {"SPV", 3, 126, 0.01},
        {"PPV", 3, 128, 0.01},
    };
    static std::deque<std::string> names;  // the rows point at these names (which stay put)
    auto add = [&](const std::string& track, FieldRow row) {
        names.push_back(track);
        row.track = names.back().c_str();
        rows.push_back(std::move(row));
    };
    // ST values by the lead codes of the ECG label, each in the first slot.
    const char* const leads[] = {"ST", "ST_I", "ST_II", "ST_III", "ST_AVR", "ST_AVL", "ST_AVF", "ST_V"};
    for (int code = 0; code < 8; ++code)
        add(leads[code], {nullptr, 0, 12, 0.01, 0, nullptr, {{8, code << 8}}});
    add("ST_II", {nullptr, 0, 14, 0.01, 0, nullptr, {{8, 2 << 4 | 0x8 << 8 | 0x8}}});
    add("ST_V", {nullptr, 0, 16, 0.01, 0, nullptr, {{8, 7 | 0x8 << 8 | 0x8 << 4}}});
    // EEG channels 1 to 4 of class 2.
    const char* const eeg[] = {"_AMP", "_SEF", "_MF", "_DELTA", "_THETA", "_ALPHA", "_BETA", "_BSR"};
    for (int k = 1; k <= 4; ++k)
        for (int p = 0; p < 8; ++p)
            add("EEG" + std::to_string(k) + eeg[p], {nullptr, 2, 36 + 16 * (k - 1) + 2 * p, p < 3 ? 0.1 : 1.0});
    // Pressure channels 1 to 8 (class 0 for 1 to 6, class 1 for 7 and 8) by site.
    const int groupAt[] = {20, 34, 48, 62, 244, 258, 82, 96};
    const struct {
        int label;
        const char* site;
        bool full;  // systolic, diastolic, mean and rate; else the mean alone
    } sites[] = {{1, "ART", true},  {2, "CVP", false}, {3, "PA", true},  {4, "RAP", false}, {5, "RVP", false},
                 {6, "LAP", false}, {7, "ICP", false}, {8, "ABP", true}, {16, "FEM", true}};
    for (int ch = 1; ch <= 8; ++ch) {
        const int g = groupAt[ch - 1];
        const int cls = ch <= 6 ? 0 : 1;
        for (const auto& s : sites) {
            const std::string n = s.site + std::to_string(ch);
            if (s.full) {
                add(n + "_SBP", {nullptr, cls, g + 6, 0.01, 0, nullptr, {{g + 4, s.label}}});
                add(n + "_DBP", {nullptr, cls, g + 8, 0.01, 0, nullptr, {{g + 4, s.label}}});
                add(n + "_MBP", {nullptr, cls, g + 10, 0.01, 0, nullptr, {{g + 4, s.label}}});
                add(n + "_HR", {nullptr, cls, g + 12, 1, 0, nullptr, {{g + 4, s.label}}});
            } else {
                add(n, {nullptr, cls, g + 10, 0.01, 0, nullptr, {{g + 4, s.label}}});
            }
        }
    }
    // Temperature sites, spread over the six temperature groups.
    const char* const temps[] = {"BT_ESO",  "BT_NASO", "BT_TYMP", "BT_RECT", "BT_BLAD", "BT_AXIL",
                                 "BT_SKIN", "BT_AIRW", "BT_ROOM", "BT_MYO",  "BT1",     "BT2",
                                 "BT3",     "BT4",     "BT_CORE", "BT_SURF", "BT5",     "BT6"};
    const int tempAt[] = {90, 98, 106, 114, 124, 132};
    for (int site = 1; site <= 18; ++site) {
        const int group = (site - 1) % 6;
        add(temps[site - 1],
            {nullptr, group < 4 ? 0 : 1, tempAt[group] + 6, 0.01, 0, nullptr, {{tempAt[group] + 4, site}}});
    }
    return rows;
}

// One Datex-Ohmeda data record of the row's code, blank but for the row's
// field, which holds the raw value right-aligned, and the single characters
// of `set` (an agent code, a mode).
void DatexFeed(DEVICE& device, const FieldRow& r, int raw)
{
    static const char* const codes[] = {"VTD", "VTd", "VTu", "VTQ", "VTq", "VTv"};
    std::string record = ":" + std::string(codes[r.code]) + std::string(220, ' ');
    for (auto [at, c] : r.set)
        record[size_t(at)] = char(c);
    if (r.field >= 0) {
        const std::string v = std::to_string(raw);
        record.replace(size_t(r.field + r.width) - v.size(), v.size(), v);
    }
    const std::string line = DatexLine(':', record.substr(1));
    static_cast<Datex&>(device).OnFrame(line.substr(0, line.size() - 1));
}

std::vector<FieldRow> DatexRows()
{
    enum { VTD, VTd, VTu, VTQ, VTq, VTv };
    struct Slot {
        int position, length, divisor;
        const char* track;
    };
    const Slot shortVent[] = {{4, 4, 1, "TV_EXP"}, {8, 4, 100, "MV_EXP"}, {12, 3, 1, "RR_TOTAL"}, {15, 3, 1, "FIO2"},
                              {18, 3, 1, "PIP"},   {21, 3, 1, "PPLAT"},   {24, 3, 1, "MAWP"}};
    const Slot vent[] = {
        {4, 4, 1, "TV_EXP"},       {8, 4, 100, "MV_EXP"},      {12, 3, 1, "RR_TOTAL"},
        {15, 3, 1, "O2_CIRCUIT"},  {18, 3, 1, "PIP"},          {21, 3, 1, "PPLAT"},
        {24, 3, 1, "MAWP"},        {27, 3, 1, "PMIN"},         {30, 4, 100, "MV_EXP_SPONT"},
        {34, 3, 1, "RR_SPONT"},    {37, 3, 10, "PEEP_I"},      {40, 2, 1, "COMPLIANCE"},
        {42, 3, 10, "RAW"},        {47, 4, 1, "TV_EXP_SPONT"}, {51, 4, 1, "TV_INSP"},
        {55, 4, 100, "MV_INSP"},   {59, 3, 1, "PAUX_PEAK"},    {62, 3, 1, "PAUX_MEAN"},
        {65, 3, 1, "PAUX_MIN"},    {68, 3, 10, "PEEP_E"},      {71, 3, 10, "PEEP_TOTAL"},
        {74, 2, 1, "PEEP_I_TIME"}, {80, 3, 1, "PAMB"},         {83, 3, 1, "FIO2"},
        {86, 3, 1, "ETO2"},        {89, 4, 10, "FIO2_ETO2"},   {93, 3, 10, "FICO2"},
        {96, 3, 10, "ETCO2"},      {99, 3, 1, "RRCO2"},        {116, 3, 10, "FI_N2O"},
        {119, 3, 10, "ET_N2O"},    {122, 2, 10, "MAC"},        {124, 4, 1, "VO2"},
        {128, 4, 10, "VO2_M2"},    {132, 4, 10, "VO2_KG"},     {136, 4, 1, "VCO2"},
        {144, 3, 100, "RQ"},       {184, 4, 100, "FLOW_O2"},   {188, 4, 100, "FLOW_N2O"},
        {192, 4, 100, "FLOW_AIR"}, {199, 3, 10, "T_INSP"},     {202, 3, 10, "T_EXP"},
    };
    std::vector<FieldRow> rows;
    auto add = [&](int code, const Slot& s, std::vector<std::pair<int, int>> set = {}) {
        rows.push_back({s.track, code, s.position, 1.0 / s.divisor, s.length, nullptr, std::move(set)});
    };
    for (const Slot& s : shortVent)
        add(VTD, s);
    const std::vector<std::pair<int, int>> pamb760 = {{80, '7'}, {81, '6'}, {82, '0'}};
    for (int code : {VTd, VTu}) {
        for (const Slot& s : vent)
            add(code, s);
        // Agents 1 and 2 (sevoflurane, end-tidal 0.5 % beside the field fed).
        add(code, {102, 3, 10, "FI_AGENT1"}, {{107, '5'}, {108, '6'}});
        add(code, {105, 3, 10, "ET_AGENT1"}, {{108, '6'}});
        rows.push_back({"AGENT1_NAME", code, -1, 1, 0, nullptr, {{107, '5'}, {108, '6'}}});
        add(code, {109, 3, 10, "FI_AGENT2"}, {{114, '5'}, {115, '5'}});
        add(code, {112, 3, 10, "ET_AGENT2"}, {{115, '5'}});
        rows.push_back({"AGENT2_NAME", code, -1, 1, 0, nullptr, {{114, '5'}, {115, '5'}}});
    }
    // Only the extended record gives the partial pressures, at its own ambient pressure.
    rows.push_back({"FICO2_MMHG", VTd, 93, 0.1 * 7.6, 3, nullptr, pamb760});
    rows.push_back({"ETCO2_MMHG", VTd, 96, 0.1 * 7.6, 3, nullptr, pamb760});
    add(VTd, {205, 4, 100, "IE_RATIO"});
    add(VTu, {205, 3, 10, "IE_RATIO_I"});
    add(VTu, {208, 3, 10, "IE_RATIO_E"});
    add(VTu, {211, 3, 100, "IE_RATIO"});
    // Settings: the three record codes, their fields shifted after SET_RR.
    const struct {
        const char* track;
        Slot q, lower, v;  // position 0: the code has no such field
    } settings[] = {
        {"SET_TV", {4, 4, 1}, {4, 4, 1}, {4, 4, 1}},
        {"SET_RR", {8, 3, 1}, {8, 3, 1}, {8, 3, 1}},
        {"SET_IE", {11, 4, 10}, {11, 4, 10}, {}},
        {"SET_IE_I", {}, {}, {11, 3, 10}},
        {"SET_IE_E", {}, {}, {14, 3, 10}},
        {"SET_INSP_PAUSE", {15, 2, 1}, {15, 2, 1}, {17, 2, 1}},
        {"SET_PEEP", {17, 2, 1}, {17, 2, 1}, {19, 2, 1}},
        {"SET_PLIMIT", {19, 3, 1}, {19, 3, 1}, {21, 3, 1}},
        {"SET_PINSP", {22, 2, 1}, {22, 2, 1}, {24, 2, 1}},
        {"SET_BIAS_FLOW", {}, {47, 3, 10}, {49, 3, 10}},
        {"SET_FIO2", {}, {50, 3, 1}, {52, 3, 1}},
        {"SET_PASB", {}, {53, 2, 1}, {55, 2, 1}},
        {"SET_PSUPP", {}, {55, 2, 1}, {57, 2, 1}},
        {"SET_PMAX", {}, {59, 3, 1}, {61, 3, 1}},
    };
    for (const auto& s : settings) {
        const Slot* byCode[] = {&s.q, &s.lower, &s.v};
        for (int i = 0; i < 3; ++i)
            if (byCode[i]->position)
                rows.push_back({s.track, VTQ + i, byCode[i]->position, 1.0 / byCode[i]->divisor, byCode[i]->length});
    }
    rows.push_back({"SET_MODE", VTQ, -1, 1, 0, nullptr, {{44, 'b'}}});
    rows.push_back({"SET_MODE", VTq, -1, 1, 0, nullptr, {{46, 'v'}}});
    rows.push_back({"SET_MODE", VTv, -1, 1, 0, nullptr, {{48, 'b'}}});
    return rows;
}

// The units of the Datex-Ohmeda numeric and text tracks.
const std::vector<std::pair<const char*, const char*>> kDatexUnits = {
    {"TV_EXP", "mL"},
    {"MV_EXP", "L"},
    {"RR_TOTAL", "/min"},
    {"O2_CIRCUIT", "%"},
    {"PIP", "cmH2O"},
    {"PPLAT", "cmH2O"},
    {"MAWP", "cmH2O"},
    {"PMIN", "cmH2O"},
    {"MV_EXP_SPONT", "L"},
    {"RR_SPONT", "/min"},
    {"PEEP_I", "cmH2O"},
    {"COMPLIANCE", "mL/cmH2O"},
    {"RAW", "cmH2O/L/s"},
    {"TV_EXP_SPONT", "mL"},
    {"TV_INSP", "mL"},
    {"MV_INSP", "L"},
    {"PAUX_PEAK", "cmH2O"},
    {"PAUX_MEAN", "cmH2O"},
    {"PAUX_MIN", "cmH2O"},
    {"PEEP_E", "cmH2O"},
    {"PEEP_TOTAL", "cmH2O"},
    {"PEEP_I_TIME", "min"},
    {"PAMB", "mmHg"},
    {"FIO2", "%"},
    {"ETO2", "%"},
    {"FIO2_ETO2", "%"},
    {"FICO2", "%"},
    {"FICO2_MMHG", "mmHg"},
    {"ETCO2", "%"},
    {"ETCO2_MMHG", "mmHg"},
    {"RRCO2", "/min"},
    {"FI_AGENT1", "%"},
    {"ET_AGENT1", "%"},
    {"AGENT1_NAME", ""},
    {"FI_AGENT2", "%"},
    {"ET_AGENT2", "%"},
    {"AGENT2_NAME", ""},
    {"FI_N2O", "%"},
    {"ET_N2O", "%"},
    {"MAC", ""},
    {"VO2", "mL/min"},
    {"VO2_M2", "mL/min/m2"},
    {"VO2_KG", "mL/min/kg"},
    {"VCO2", "mL/min"},
    {"RQ", ""},
    {"PR_SUPP_O2", "kPa"},
    {"PR_SUPP_N2O", "kPa"},
    {"PR_SUPP_AIR", "kPa"},
    {"FLOW_O2", "L/min"},
    {"FLOW_N2O", "L/min"},
    {"FLOW_AIR", "L/min"},
    {"T_INSP", "s"},
    {"T_EXP", "s"},
    {"IE_RATIO", ""},
    {"IE_RATIO_I", ""},
    {"IE_RATIO_E", ""},
    {"FRC", "mL"},
    {"SET_TV", "mL"},
    {"SET_RR", "/min"},
    {"SET_IE", ""},
    {"SET_IE_I", ""},
    {"SET_IE_E", ""},
    {"SET_INSP_PAUSE", "%"},
    {"SET_PEEP", "cmH2O"},
    {"SET_PLIMIT", "cmH2O"},
    {"SET_PINSP", "cmH2O"},
    {"SET_MODE", ""},
    {"SET_BIAS_FLOW", "L/min"},
    {"SET_FIO2", "%"},
    {"SET_PASB", ""},
    {"SET_PSUPP", "cmH2O"},
    {"SET_PMAX", "cmH2O"},
};

// One Nihon Kohden data line: the row's label, then its value; a pressure
// line carries the value in the row's field (systolic, diastolic, mean) and
// the site named by the track.
void NihonKohdenFeed(DEVICE& device, const FieldRow& r, int raw)
{
    std::string line = std::string("#D;") + r.label + ",";
    if (!std::string_view(r.label).starts_with("P ")) {
        line += std::to_string(raw);
    } else {
        const std::string track = r.track;
        for (int i = 0; i < 3; ++i)
            line += (i == r.field ? std::to_string(raw) : "1") + ",";
        line += "0,\"" + track.substr(0, track.rfind('_')) + "\"";
    }
    static_cast<NIHONKOHDEN&>(device).OnFrame(line + "\r");
}

std::vector<FieldRow> NihonKohdenRows()
{
    std::vector<FieldRow> rows = {
        {"HR", -1, 0, 1, 0, "HR", {}, "/min"},   {"VPC", -1, 0, 1, 0, "VPC", {}, "/min"},
        {"RR", -1, 0, 1, 0, "RR", {}, "/min"},   {"ST", -1, 0, 1, 0, "ST", {}, "mm"},
        {"SPO2", -1, 0, 1, 0, "SaO2", {}, ""},   {"PR", -1, 0, 1, 0, "PR", {}, ""},
        {"BT1", -1, 0, 1, 0, "TEMP 1", {}, "C"}, {"BT2", -1, 0, 1, 0, "TEMP 2", {}, "C"},
    };
    static std::deque<std::string> names;  // the rows point at these names (which stay put)
    const char* const labels[] = {"P 1", "P 2", "P 3"};
    const char* const parts[] = {"_SBP", "_DBP", "_MBP"};
    for (const char* site : {"ART", "PRESS_1", "PRESS_2", "PRESS_3", "CVP"})
        for (int i = 0; i < 3; ++i) {
            names.push_back(std::string(site) + parts[i]);
            rows.push_back({names.back().c_str(), -1, i, 1, 0, labels[names.size() % 3], {}, "mmHg"});
        }
    return rows;
}

// The Vigilance family's tokens (a letter code, "I"/"i" with a selector
// digit, "Y" with a two-digit sub-code) and their tracks.
const std::vector<FieldRow> kVigilanceRows = {{"SAO2", -1, 0, 1, 0, "A", {}, ""},
                                              {"SNR", -1, 0, 1, 0, "a", {}, "dB"},
                                              {"BT_PA", -1, 0, 1, 0, "B", {}, "C"},
                                              {"SVV", -1, 0, 1, 0, "b", {}, "%"},
                                              {"CO", -1, 0, 1, 0, "C", {}, "L/min"},
                                              {"CO_STAT", -1, 0, 1, 0, "T", {}, "L/min"},
                                              {"CI", -1, 0, 1, 0, "c", {}, "L/min/m2"},
                                              {"CI_STAT", -1, 0, 1, 0, "t", {}, "L/min/m2"},
                                              {"DO2", -1, 0, 1, 0, "D", {}, "ml O2/min"},
                                              {"RVEF", -1, 0, 1, 0, "E", {}, "%"},
                                              {"RVEF_STAT", -1, 0, 1, 0, "e", {}, "%"},
                                              {"HR_AVG", -1, 0, 1, 0, "H", {}, "/min"},
                                              {"ICI_AVG", -1, 0, 1, 0, "i0", {}, "L/min/m2"},
                                              {"ICO_AVG", -1, 0, 1, 0, "I0", {}, "L/min"},
                                              {"ICI", -1, 0, 1, 0, "i1", {}, "L/min/m2"},
                                              {"ICO", -1, 0, 1, 0, "I1", {}, "L/min"},
                                              {"EDV", -1, 0, 1, 0, "J", {}, "ml"},
                                              {"EDVI", -1, 0, 1, 0, "j", {}, "ml/m2"},
                                              {"ESV", -1, 0, 1, 0, "K", {}, "ml"},
                                              {"ESVI", -1, 0, 1, 0, "k", {}, "ml/m2"},
                                              {"VO2", -1, 0, 1, 0, "O", {}, "mlO2/min"},
                                              {"VO2I_INT", -1, 0, 1, 0, "Y10", {}, "mlO2/min"},
                                              {"EDV_STAT", -1, 0, 1, 0, "U", {}, "ml"},
                                              {"EDVI_STAT", -1, 0, 1, 0, "u", {}, "ml/m2"},
                                              {"EDV_INT", -1, 0, 1, 0, "Y11", {}, "ml"},
                                              {"EDVI_INT", -1, 0, 1, 0, "Y12", {}, "ml/m2"},
                                              {"ITBV_INT", -1, 0, 1, 0, "Y13", {}, "ml"},
                                              {"ITBVI_INT", -1, 0, 1, 0, "Y14", {}, "ml/m2"},
                                              {"EVLW_INT", -1, 0, 1, 0, "Y15", {}, "ml"},
                                              {"EVLWI_INT", -1, 0, 1, 0, "Y16", {}, "ml/m2"},
                                              {"PVPI_INT", -1, 0, 1, 0, "Y17", {}, ""},
                                              {"EF_INT", -1, 0, 1, 0, "Y18", {}, "%"},
                                              {"CFI_INT", -1, 0, 1, 0, "Y19", {}, "/min"},
                                              {"CVP_INT", -1, 0, 1, 0, "Y23", {}, "mmHg"},
                                              {"ART_MBP_INT", -1, 0, 1, 0, "Y24", {}, "mmHg"},
                                              {"HR_INT", -1, 0, 1, 0, "Y25", {}, "/min"},
                                              {"BT_INT", -1, 0, 1, 0, "Y26", {}, "C"},
                                              {"ART_MBP", -1, 0, 1, 0, "P", {}, "mmHg"},
                                              {"ART_MBP", -1, 0, 1, 0, "Y38", {}, "mmHg"},
                                              {"ART_SBP", -1, 0, 1, 0, "Y31", {}, "mmHg"},
                                              {"ART_SBP", -1, 0, 1, 0, "Y36", {}, "mmHg"},
                                              {"ART_DBP", -1, 0, 1, 0, "Y32", {}, "mmHg"},
                                              {"ART_DBP", -1, 0, 1, 0, "Y37", {}, "mmHg"},
                                              {"CSBP", -1, 0, 1, 0, "Y33", {}, "mmHg"},
                                              {"CDBP", -1, 0, 1, 0, "Y34", {}, "mmHg"},
                                              {"CMBP", -1, 0, 1, 0, "Y35", {}, "mmHg"},
                                              {"CVP", -1, 0, 1, 0, "p", {}, "mmHg"},
                                              {"SQI", -1, 0, 1, 0, "Q", {}, ""},
                                              {"SVR", -1, 0, 1, 0, "R", {}, "dn-s/cm5"},
                                              {"SVRI", -1, 0, 1, 0, "r", {}, "dn-s-m2/cm5"},
                                              {"SV", -1, 0, 1, 0, "S", {}, "ml/beat"},
                                              {"SV_STAT", -1, 0, 1, 0, "W", {}, "ml/beat"},
                                              {"SVI", -1, 0, 1, 0, "s", {}, "ml/beat/m2"},
                                              {"SVI_STAT", -1, 0, 1, 0, "w", {}, "ml/beat/m2"},
                                              {"INPUT_HB", -1, 0, 1, 0, "Y27", {}, "g/dL"},
                                              {"INPUT_SPO2", -1, 0, 1, 0, "Y28", {}, "%"},
                                              {"SVO2", -1, 0, 1, 0, "V", {}, "%"},
                                              {"SCVO2", -1, 0, 1, 0, "v", {}, "%"},
                                              {"O2EI", -1, 0, 1, 0, "X", {}, "%"},
                                              {"HR", -1, 0, 1, 0, "Y20", {}, "/min"},
                                              {"PPV", -1, 0, 1, 0, "Y45", {}, "%"},
                                              {"HPI", -1, 0, 1, 0, "Y39", {}, ""},
                                              {"DP_DT", -1, 0, 1, 0, "Y40", {}, "mmHg/sec"},
                                              {"EADYN", -1, 0, 1, 0, "Y41", {}, ""}};

// One Vigilance frame holding the row's token with the raw value.
void VigilanceFeed(DEVICE& device, const FieldRow& r, int raw)
{
    static_cast<Vigilance&>(device).OnFrame(r.label + std::to_string(raw));
}

// The Masimo keys and their tracks.
const std::vector<FieldRow> kMasimoRows = {{"SPO2", -1, 0, 1, 0, "SPO2", {}, "%"},
                                           {"BPM", -1, 0, 1, 0, "BPM", {}, "/min"},
                                           {"PI", -1, 0, 1, 0, "PI", {}, ""},
                                           {"SPCO", -1, 0, 1, 0, "SPCO", {}, "%"},
                                           {"SPMET", -1, 0, 1, 0, "SPMET", {}, "%"},
                                           {"SPHB", -1, 0, 1, 0, "SPHB", {}, "g/dL"},
                                           {"SPOC", -1, 0, 1, 0, "SPOC", {}, "mL/dL"},
                                           {"PVI", -1, 0, 1, 0, "PVI", {}, "%"},
                                           {"RPVI", -1, 0, 1, 0, "RPVI", {}, "%"},
                                           {"PSI", -1, 0, 1, 0, "eegPSI", {}, ""},
                                           {"ORI", -1, 0, 1, 0, "ORI", {}, ""},
                                           {"FICO2_MMHG", -1, 0, 1, 0, "capnoFiCO2", {}, "mmHg"},
                                           {"ETCO2_MMHG", -1, 0, 1, 0, "capnoEtCO2", {}, "mmHg"},
                                           {"RRCO2", -1, 0, 1, 0, "capnoRR", {}, "/min"},
                                           {"EMG", -1, 0, 1, 0, "eegEMG", {}, "%"},
                                           {"SR", -1, 0, 1, 0, "eegSR", {}, "%"},
                                           {"SEFL", -1, 0, 1, 0, "eegSEFL", {}, "Hz"},
                                           {"SEFR", -1, 0, 1, 0, "eegSEFR", {}, "Hz"},
                                           {"ARTF", -1, 0, 1, 0, "eegARTF", {}, "%"},
                                           {"SO2_1", -1, 0, 1, 0, "o3rSO2_1", {}, "%"},
                                           {"SO2_2", -1, 0, 1, 0, "o3rSO2_2", {}, "%"},
                                           {"SO2_3", -1, 0, 1, 0, "o3rSO2_3", {}, "%"},
                                           {"SO2_4", -1, 0, 1, 0, "o3rSO2_4", {}, "%"},
                                           {"DELTA_SO2_1", -1, 0, 1, 0, "o3deltaSpO2_1", {}, "%"},
                                           {"DELTA_SO2_2", -1, 0, 1, 0, "o3deltaSpO2_2", {}, "%"},
                                           {"DELTA_SO2_3", -1, 0, 1, 0, "o3deltaSpO2_3", {}, "%"},
                                           {"DELTA_SO2_4", -1, 0, 1, 0, "o3deltaSpO2_4", {}, "%"},
                                           {"DELTA_O2_HBI_1", -1, 0, 1, 0, "o3deltaO2Hbi_1", {}, "%"},
                                           {"DELTA_O2_HBI_2", -1, 0, 1, 0, "o3deltaO2Hbi_2", {}, "%"},
                                           {"DELTA_O2_HBI_3", -1, 0, 1, 0, "o3deltaO2Hbi_3", {}, "%"},
                                           {"DELTA_O2_HBI_4", -1, 0, 1, 0, "o3deltaO2Hbi_4", {}, "%"},
                                           {"DELTA_H_HBI_1", -1, 0, 1, 0, "o3deltaHHbi_1", {}, "%"},
                                           {"DELTA_H_HBI_2", -1, 0, 1, 0, "o3deltaHHbi_2", {}, "%"},
                                           {"DELTA_H_HBI_3", -1, 0, 1, 0, "o3deltaHHbi_3", {}, "%"},
                                           {"DELTA_H_HBI_4", -1, 0, 1, 0, "o3deltaHHbi_4", {}, "%"},
                                           {"DELTA_C_HBI_1", -1, 0, 1, 0, "o3deltacHbi_1", {}, "%"},
                                           {"DELTA_C_HBI_2", -1, 0, 1, 0, "o3deltacHbi_2", {}, "%"},
                                           {"DELTA_C_HBI_3", -1, 0, 1, 0, "o3deltacHbi_3", {}, "%"},
                                           {"DELTA_C_HBI_4", -1, 0, 1, 0, "o3deltacHbi_4", {}, "%"}};

// One Masimo word "key=value" and its separator.
void MasimoFeed(DEVICE& device, const FieldRow& r, int raw)
{
    const std::string word = std::string(r.label) + "=" + std::to_string(raw) + " ";
    static_cast<Masimo&>(device).SplitWords(word.data(), word.size());
}

// The BIS processed-variables fields (message 52, and 53 the same), signed
// little-endian, of two bytes or (SQI) four.
const std::vector<FieldRow> kBisRows = {
    {"SR", 52, 96, 0.1, 2, nullptr, {}, "%"},
    {"SEF", 52, 98, 0.01, 2, nullptr, {}, "Hz"},
    {"BIS", 52, 102, 0.1, 2, nullptr, {}, ""},
    {"TOTPOW", 52, 108, 0.01, 2, nullptr, {}, "dB"},
    {"EMG", 52, 110, 0.01, 2, nullptr, {}, "dB"},
    {"SQI", 52, 112, 0.1, 4, nullptr, {}, "%"},
    {"SR", 53, 96, 0.1, 2},
    {"SEF", 53, 98, 0.01, 2},
    {"BIS", 53, 102, 0.1, 2},
    {"TOTPOW", 53, 108, 0.01, 2},
    {"EMG", 53, 110, 0.01, 2},
    {"SQI", 53, 112, 0.1, 4},
};

// One processed-variables message whose numeric fields all hold the
// no-value code, but for the row's field; each message numbered apart.
void BisFeed(DEVICE& device, const FieldRow& r, int raw)
{
    static uint16_t sequence = 0;
    std::vector<uint8_t> payload(r.code == 52 ? 120 : 364, 0);
    auto put = [&](int at, int width, int32_t v) {
        for (int i = 0; i < width; ++i)
            payload[size_t(at + i)] = uint8_t(uint32_t(v) >> (8 * i));
    };
    for (int at : {96, 98, 102, 108, 110})
        put(at, 2, -32768);
    put(112, 4, -32768);
    put(r.field, r.width, raw);
    static_cast<BIS&>(device).OnPacket(uint32_t(r.code), sequence += 10, payload.data(), payload.size());
}

// The Agilia and Link+ message blocks of one pump: code is the layout letter
// times 256 plus the block type; field and width give where the value sits
// from the block's length byte; `set` values up to 0xFF are single bytes
// (mode, sex, a drug name's first letter), larger ones 16-bit unit codes.
std::vector<FieldRow> AgiliaRows(int pump)
{
    static std::deque<std::string> names;  // the rows point at these names (which stay put)
    const int c = 'C' << 8, b = 'B' << 8;
    const struct {
        const char* suffix;
        int code, field, width;
        double scale;
        std::vector<std::pair<int, int>> set;
    } fields[] = {
        {"_DRUG", c | 7, -1, 0, 1, {{2, 'P'}}},
        {"_CONC", c | 7, 27, 4, 0.001, {}},
        {"_CONC_UNIT", c | 7, -1, 0, 1, {{31, 0x0650}}},
        {"_CP", c | 4, 2, 4, 0.001, {}},
        {"_CE", c | 4, 6, 4, 0.001, {}},
        {"_CT", c | 4, 10, 4, 0.001, {}},
        {"_CT_UNIT", c | 4, -1, 0, 1, {{14, 0x0428}}},
        {"_WEIGHT", c | 1, 2, 4, 0.001, {}},
        {"_AGE", c | 1, 6, 2, 1.0 / 12, {}},
        {"_SEX", c | 1, -1, 0, 1, {{8, 2}}},
        {"_HEIGHT", c | 1, 9, 2, 1, {}},
        {"_MODE", c | 2, -1, 0, 1, {{2, 9}}},
        {"_RATE", c | 2, 3, 4, 0.001, {}},
        {"_RATE_UNIT", c | 2, -1, 0, 1, {{7, 0x0650}}},
        {"_PRES", c | 2, 9, 2, 1, {}},
        {"_REMAIN", c | 2, 12, 4, 0.001, {}},
        {"_VOL", c | 2, 16, 4, 0.001, {}},
        {"_WEIGHT", b | 1, 8, 4, 0.001, {}},
        {"_AGE", b | 1, 12, 2, 1.0 / 12, {}},
        {"_SEX", b | 1, -1, 0, 1, {{14, 1}}},
        {"_HEIGHT", b | 1, 16, 2, 1, {}},
        {"_RATE", b | 2, 2, 4, 0.001, {}},
        {"_DRUG", b | 2, -1, 0, 1, {{6, 'P'}}},
        {"_RATE_UNIT", b | 2, -1, 0, 1, {{26, 0x0650}}},
        {"_VOL", b | 2, 28, 4, 0.001, {}},
        {"_PRES", b | 2, 32, 2, 1, {}},
        {"_CONC", b | 2, 34, 4, 0.001, {}},
        {"_CONC_UNIT", b | 2, -1, 0, 1, {{38, 0x0202}}},
        {"_REMAIN", b | 2, 42, 4, 0.001, {}},
        {"_CP", b | 4, 2, 4, 0.001, {}},
        {"_CE", b | 4, 6, 4, 0.001, {}},
        {"_CT", b | 4, 10, 4, 0.001, {}},
        {"_CT_UNIT", b | 4, -1, 0, 1, {{14, 0x0630}}},
    };
    std::vector<FieldRow> rows;
    for (const auto& f : fields) {
        names.push_back("PUMP" + std::to_string(pump) + f.suffix);
        rows.push_back({names.back().c_str(), f.code, f.field, f.scale, f.width, nullptr, f.set});
    }
    return rows;
}

// The block lengths (length byte) of each layout and type.
int AgiliaBlockLength(int code)
{
    switch (code) {
    case 'C' << 8 | 7: return 34;
    case 'C' << 8 | 1: return 12;
    case 'C' << 8 | 2: return 25;
    case 'B' << 8 | 1: return 19;
    case 'B' << 8 | 2: return 45;
    default: return 16;  // TCI blocks of either layout
    }
}

// One message of the row's layout holding one block of the row's type, sent
// on the channel of the pump its tracks name.
void AgiliaFeed(DEVICE& device, const FieldRow& r, int raw)
{
    const int layout = r.code >> 8;
    const int length = AgiliaBlockLength(r.code);
    std::vector<uint8_t> message(layout == 'C' ? 30 : 37, 0);
    message[0] = uint8_t(layout);
    const size_t at = message.size();
    message.resize(at + size_t(length) + 1, 0);
    message[at] = uint8_t(length);
    message[at + 1] = uint8_t(r.code & 0xFF);
    auto put = [&](int offset, int width, uint32_t v) {
        for (int i = 0; i < width; ++i)
            message[at + size_t(offset + i)] = uint8_t(v >> (8 * (width - 1 - i)));
    };
    for (auto [offset, v] : r.set)
        put(offset, v > 0xFF ? 2 : 1, uint32_t(v));
    if (r.field >= 0)
        put(r.field, r.width, uint32_t(raw));
    const auto channel = uint8_t('a' + (r.track[4] - '1'));
    static_cast<Agilia&>(device).OnMessage(channel, message);
}

// The SpaceCom reply keys of one pump.
std::vector<FieldRow> SpaceComRows(int pump)
{
    static std::deque<std::string> names;  // the rows point at these names (which stay put)
    const struct {
        const char* key;
        const char* suffix;
        bool number;
        const char* unit;
    } keys[] = {
        {"INRT", "_RATE", true, "mL/h"}, {"INSOL", "_DRUG", false, ""},    {"INVI", "_VOL", true, "mL"},
        {"INDCON", "_CONC", true, ""},   {"INVTB", "_REMAIN", true, "mL"}, {"TCIMODEL", "_MODEL", false, ""},
        {"TCIMOD", "_MODE", false, ""},  {"TCIPLA", "_CP", true, ""},      {"TCIEFF", "_CE", true, ""},
        {"TCITAR", "_CT", true, ""},
    };
    std::vector<FieldRow> rows;
    for (const auto& k : keys) {
        names.push_back("PUMP" + std::to_string(pump) + k.suffix);
        rows.push_back({names.back().c_str(), pump, k.number ? 0 : -1, 1, 0, k.key, {}, k.unit});
    }
    return rows;
}

// One reply record of the row's pump and key; texts carry a model or mode
// code that has a name.
void SpaceComFeed(DEVICE& device, const FieldRow& r, int raw)
{
    static int32_t record = 0;
    const std::string value = r.field >= 0 ? std::to_string(raw) : "2";
    static_cast<BBraun&>(device).ParseReply(++record, r.code, r.label, value);
}

// The Infinity parameter identifiers and their tracks; identifier 28 (the
// burst suppression ratio) and 196 to 198 (the limb-lead ST values) are the
// driver's own additions to the monitor's map.
const std::vector<FieldRow> kInfinityRows = {
    {"HR", 1},
    {"PVC", 4},
    {"BIS", 25},
    {"SQI", 26},
    {"EMG", 27},
    {"SEF", 29},
    {"TOTPOW", 30},
    {"ART_SBP", 32},
    {"ART_DBP", 33},
    {"ART_MBP", 34},
    {"PA_SBP", 35},
    {"PA_DBP", 36},
    {"PA_MBP", 37},
    {"RV_SBP", 38},
    {"RV_DBP", 39},
    {"RV_MBP", 40},
    {"LV_SBP", 41},
    {"LV_DBP", 42},
    {"LV_MBP", 43},
    {"RAP", 44},
    {"LAP", 45},
    {"CVP", 46},
    {"ICP", 47},
    {"CPP", 48},
    {"NIBP_SBP", 91},
    {"NIBP_DBP", 92},
    {"NIBP_MBP", 93},
    {"PWP", 94},
    {"RR", 96},
    {"IBP_SBP", 97},
    {"IBP_DBP", 98},
    {"IBP_MBP", 99},
    {"PLETH_SPO2", 100},
    {"PLETH_HR", 101},
    {"RR_CO2", 102},
    {"ETCO2_MMHG", 103},
    {"RR_CALC", 104},
    {"INCO2_MMHG", 105},
    {"BT_B", 111},
    {"TV", 112},
    {"TV_I", 113},
    {"TV_E", 114},
    {"MV", 115},
    {"MV_I", 116},
    {"MV_E", 117},
    {"MAWP", 118},
    {"PIP", 119},
    {"EEP", 120},
    {"RR_VENT", 121},
    {"PEEP", 122},
    {"PEEP", 123},
    {"FIO2", 126},
    {"BT_A", 128},
    {"BT", 138},
    {"CO", 139},
    {"ICO", 140},
    {"CCO", 141},
    {"SVR", 142},
    {"O2", 144},
    {"INO2", 145},
    {"FIO2", 146},
    {"ETO2", 147},
    {"CO2", 148},
    {"INCO2", 149},
    {"ETCO2", 150},
    {"INCO2_PERCENT", 151},
    {"ETCO2_PERCENT", 152},
    {"N2O", 153},
    {"INN2O", 154},
    {"ETN2O", 155},
    {"DES", 159},
    {"INSP_DES", 160},
    {"EXP_DES", 161},
    {"SEVO", 162},
    {"INSP_SEVO", 163},
    {"EXP_SEVO", 164},
    {"HALO", 165},
    {"INSP_HALO", 166},
    {"EXP_HALO", 167},
    {"ISO", 171},
    {"INSP_ISO", 172},
    {"EXP_ISO", 173},
    {"ST", 192},
    {"ST_I", 193},
    {"ST_II", 194},
    {"ST_III", 195},
    {"ST_V1", 0xFE21},
    {"ST_V3", 0xFE22},
    {"ST_V4", 0xFE23},
    {"ST_V6", 0xFE24},
    {"SR", 28},
    {"ST_AVL", 196},
    {"ST_AVR", 197},
    {"ST_AVF", 198},
};

// One Infinity reply of one parameter record with one field: the row's
// identifier and the raw value as text.
void InfinityFeed(DEVICE& device, const FieldRow& r, int raw)
{
    const std::string value = std::to_string(raw);
    std::vector<uint8_t> record(8, 0);
    record.insert(record.end(), {uint8_t(r.code), uint8_t(r.code >> 8), 0});
    record.insert(record.end(), value.begin(), value.end());
    record.push_back(0);
    record[0] = uint8_t(record.size());
    std::vector<uint8_t> reply(24, 0);
    reply[0] = Infinity::kSync;
    reply[23] = 1;
    reply.insert(reply.end(), record.begin(), record.end());
    reply[1] = uint8_t(reply.size() - 3);
    reply[2] = uint8_t((reply.size() - 3) >> 8);
    static_cast<Fed<Infinity>&>(device).Feed(reply);
}

// The LiDCO tracks: each filled by the child element of its own name.
const std::vector<FieldRow> kLiDCORows = {
    {"CO", -1, 0, 1, 0, nullptr, {}, "L/min"},      {"CI", -1, 0, 1, 0, nullptr, {}, "L/min/m2"},
    {"SV", -1, 0, 1, 0, nullptr, {}, "mL"},         {"SVI", -1, 0, 1, 0, nullptr, {}, "mL/m2"},
    {"SVR", -1, 0, 1, 0, nullptr, {}, "dn-s/cm5"},  {"SVRI", -1, 0, 1, 0, nullptr, {}, "dn-s-m2/cm5"},
    {"DO2", -1, 0, 1, 0, nullptr, {}, "ml O2/min"}, {"DO2I", -1, 0, 1, 0, nullptr, {}, "ml O2/min/m2"},
    {"HR", -1, 0, 1, 0, nullptr, {}, "/min"},       {"ART_MBP", -1, 0, 1, 0, nullptr, {}, "mmHg"},
    {"ART_SBP", -1, 0, 1, 0, nullptr, {}, "mmHg"},  {"ART_DBP", -1, 0, 1, 0, nullptr, {}, "mmHg"},
    {"PP", -1, 0, 1, 0, nullptr, {}, "mmHg"},       {"SVV", -1, 0, 1, 0, nullptr, {}, "%"},
    {"PPV", -1, 0, 1, 0, nullptr, {}, "%"},         {"SPV", -1, 0, 1, 0, nullptr, {}, "%"},
    {"HRV", -1, 0, 1, 0, nullptr, {}, "%"},
};

// One LiDCO beat message holding the row's element, framed with its CRC.
void LiDCOFeed(DEVICE& device, const FieldRow& r, int raw)
{
    const std::string text =
        std::string("<BEAT seq=\"1\"><") + r.track + ">" + std::to_string(raw) + "</" + r.track + "></BEAT>";
    const std::string frame = LiDCOFrame(text);
    // The framing bytes (STX, ETX) are the transport's; the driver gets the rest.
    static_cast<LiDCO&>(device).OnFrame(frame.substr(1, frame.size() - 2));
}

// The CardioQ numerics line: field 1 to 11.
const std::vector<FieldRow> kCardioQRows = {
    {"CO", -1, 1, 1, 0, nullptr, {}, "L/min"},   {"SV", -1, 2, 1, 0, nullptr, {}, "mL"},
    {"HR", -1, 3, 1, 0, nullptr, {}, "/min"},    {"MD", -1, 4, 1, 0, nullptr, {}, "cm"},
    {"SD", -1, 5, 1, 0, nullptr, {}, "cm"},      {"FTc", -1, 6, 1, 0, nullptr, {}, "ms"},
    {"FTp", -1, 7, 1, 0, nullptr, {}, "ms"},     {"MA", -1, 8, 1, 0, nullptr, {}, "cm/sec2"},
    {"PV", -1, 9, 1, 0, nullptr, {}, "cm/sec"},  {"CI", -1, 10, 1, 0, nullptr, {}, "L/min/m2"},
    {"SVI", -1, 11, 1, 0, nullptr, {}, "mL/m2"},
};

// One numerics line, empty but for the row's field.
void CardioQFeed(DEVICE& device, const FieldRow& r, int raw)
{
    std::string line = "#";
    for (int i = 1; i <= 11; ++i)
        line += "," + (i == r.field ? std::to_string(raw) : std::string());
    static_cast<CardioQ&>(device).OnFrame(line);
}

// The SenTec columns, named by the header line.
const std::vector<FieldRow> kSentecRows = {
    {"SpO2", -1, 1, 1, 0, nullptr, {}, "%"},    {"PR", -1, 2, 1, 0, nullptr, {}, "/min"},
    {"PCO2", -1, 3, 1, 0, nullptr, {}, "mmHg"}, {"PO2", -1, 4, 1, 0, nullptr, {}, "mmHg"},
    {"PI", -1, 5, 1, 0, nullptr, {}, "%"},
};

// The header line, then a data line with the raw value in the row's column
// and 0 (no value) in the others.
void SentecFeed(DEVICE& device, const FieldRow& r, int raw)
{
    auto& sentec = static_cast<Sentec&>(device);
    sentec.OnFrame("Date\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI");
    std::string line = "12:00:00";
    for (int i = 1; i <= 5; ++i)
        line += "\t" + (i == r.field ? std::to_string(raw) : std::string("0"));
    sentec.OnFrame(line);
}

// The MEKICS gateway's record codes. A pressure record carries s/d(m):
// field 0, 1 or 2 of it; an "IB" record also its channel label. Wave
// records carry samples.
const std::vector<FieldRow> kMekicsRows = {
    {"HR", -1, 0, 1, 0, "EC-HR"},        {"ST_I", -1, 0, 1, 0, "EC-ST1"},      {"ST_II", -1, 0, 1, 0, "EC-ST2"},
    {"RR", -1, 0, 1, 0, "EC-RR"},        {"PLETH_SPO2", -1, 0, 1, 0, "SP-RT"}, {"BT1", -1, 0, 1, 0, "TM1"},
    {"BT2", -1, 0, 1, 0, "TM2"},         {"ETCO2", -1, 0, 1, 0, "CO-ET"},      {"INCO2", -1, 0, 1, 0, "CO-INS"},
    {"NIBP_SBP", -4, 0, 1, 0, "NB-SDM"}, {"NIBP_DBP", -4, 1, 1, 0, "NB-SDM"},  {"NIBP_MBP", -4, 2, 1, 0, "NB-SDM"},
    {"ART_SBP", 1, 0, 1, 0, "ART"},      {"ART_DBP", 2, 1, 1, 0, "ART"},       {"ART_MBP", 3, 2, 1, 0, "ART"},
    {"LAP_LAP", 4, 2, 1, 0, "LA"},       {"ICP_ICP", 5, 2, 1, 0, "ICP"},       {"CVP_CVP", 1, 2, 1, 0, "CVP"},
    {"ECG_I", -2, -1, 1, 0, "WV-E1"},    {"ECG_II", -2, -1, 1, 0, "WV-E2"},    {"ECG_III", -2, -1, 1, 0, "WV-E3"},
    {"ECG_aVR", -2, -1, 1, 0, "WV-E4"},  {"ECG_aVL", -2, -1, 1, 0, "WV-E5"},   {"ECG_aVF", -2, -1, 1, 0, "WV-E6"},
    {"ECG_C", -2, -1, 1, 0, "WV-E7"},    {"RESP", -2, -1, 1, 0, "WV-R"},       {"PLETH", -2, -1, 1, 0, "WV-S"},
    {"ART", -3, -1, 1, 0, "ART"},        {"FEM", -3, -1, 1, 0, "FEM"},         {"LAP", -3, -1, 1, 0, "LA"},
    {"PAP", -3, -1, 1, 0, "PA"},         {"CVP", -3, -1, 1, 0, "CVP"},         {"ICP", -3, -1, 1, 0, "ICP"},
};

// One data message of the gateway (numbered apart) holding the row's record:
// code -1 a numeric record, -4 the NIBP record, 1 to 5 an invasive pressure on that
// channel, -2 a wave record, -3 a pressure wave on channel 2 labelled by a
// pressure record before it.
void MekicsFeed(DEVICE& device, const FieldRow& r, int raw)
{
    static int id = 100;
    std::vector<std::vector<std::string>> records = {{"0", "0", std::to_string(++id)}};
    std::string pressure;
    for (int i = 0; i < 3; ++i)
        pressure += (i == r.field ? std::to_string(raw) : "1") + (i == 0 ? "/" : i == 1 ? "(" : ")");
    if (r.code == -1)
        records.push_back({r.label, std::to_string(raw)});
    else if (r.code == -4)
        records.push_back({r.label, pressure});
    else if (r.code > 0)
        records.push_back({"IB" + std::to_string(r.code), pressure, r.label});
    else if (r.code == -2)
        records.push_back({r.label, "@A@A"});
    else {
        records.push_back({"IB2", "1/1(1)", r.label});
        records.push_back({"WV-I2", "@A@A"});
    }
    const std::string m = MekicsRecordsMessage(records);
    static_cast<Fed<MEKICS>&>(device).Feed(std::vector<uint8_t>(m.begin(), m.end()));
}

// The QIX research link's parameter ids; 68 and 73 name their track by the
// sensor number the packet carries (set at 29 or 23).
const std::vector<FieldRow> kQixRows = {
    {"SPO2", 10, 2, 0.1},
    {"BPM", 11, 2, 0.1},
    {"PI", 12, 2, 0.1},
    {"SPCO", 13, 2, 0.1},
    {"SPMET", 14, 2, 0.1},
    {"SPHB", 16, 2, 0.1},
    {"SPOC", 23, 2, 0.1},
    {"PVI", 24, 2, 0.1},
    {"RRA", 33, 2, 0.1},
    {"PSI", 35, 2, 0.1},
    {"SR", 36, 2, 0.1},
    {"EMG", 37, 2, 0.1},
    {"FICO2_MMHG", 46, 2, 0.1},
    {"ETCO2_MMHG", 47, 2, 0.1},
    {"RRCO2", 48, 2, 0.1},
    {"SEFL", 49, 2, 0.1},
    {"SEFR", 50, 2, 0.1},
    {"ARTF", 51, 2, 0.1},
    {"SO2_1", 68, 2, 0.1, 0, nullptr, {{29, 1}}},
    {"SO2_2", 68, 2, 0.1, 0, nullptr, {{29, 2}}},
    {"SO2_3", 68, 2, 0.1, 0, nullptr, {{29, 3}}},
    {"SO2_4", 68, 2, 0.1, 0, nullptr, {{29, 4}}},
    {"DELTA_SO2_1", 73, 2, 0.1, 0, nullptr, {{23, 1}}},
    {"DELTA_SO2_2", 73, 2, 0.1, 0, nullptr, {{23, 2}}},
    {"DELTA_SO2_3", 73, 2, 0.1, 0, nullptr, {{23, 3}}},
    {"DELTA_SO2_4", 73, 2, 0.1, 0, nullptr, {{23, 4}}},
    {"ORI", 79, 2, 0.1},
    {"RPVI", 94, 2, 0.1},
};

// One parameter-value packet: the row's id, the raw value (32-bit) and the
// divisor 10.
void QixFeed(DEVICE& device, const FieldRow& r, int raw)
{
    std::vector<uint8_t> p(30, 0);
    p[0] = 0x20;
    p[1] = uint8_t(r.code);
    for (int i = 0; i < 4; ++i)
        p[size_t(2 + i)] = uint8_t(uint32_t(raw) >> (24 - 8 * i));
    p[7] = 10;
    for (auto [at, v] : r.set)
        p[size_t(at)] = uint8_t(v);
    static_cast<QIX&>(device).OnPacket(p);
}

// The Orchestra frame: block 0 (the patient) and blocks 1 to 8 (the
// pumps); field offsets from a block's index byte, values of `width` bytes.
std::vector<FieldRow> OrchestraRows(int pump)
{
    static std::deque<std::string> names;  // the rows point at these names (which stay put)
    const struct {
        const char* suffix;
        int field, width;
        double scale;
    } fields[] = {
        {"_DRUG", -1, 0, 1},       {"_RATE", 34, 4, 0.001}, {"_VOL", 52, 4, 0.001},
        {"_REMAIN", 64, 4, 0.001}, {"_PRES", 56, 2, 1},     {"_CONC", 58, 4, 0.001},
        {"_CP", 72, 4, 0.001},     {"_CE", 76, 4, 0.001},   {"_CT", 80, 4, 0.001},
    };
    std::vector<FieldRow> rows = {{"WEIGHT", 0, 78, 0.01, 2, nullptr, {}, "kg"}};
    for (const auto& f : fields) {
        names.push_back("PUMP" + std::to_string(pump) + f.suffix);
        rows.push_back({names.back().c_str(), pump, f.field, f.scale, f.width});
    }
    return rows;
}

// One frame of blocks 0 up to the row's block, all empty but that one, which
// holds every field (a drug name's first letter for the drug row, the
// no-value letters FFFF in the TCI fields not fed).
void OrchestraFeed(DEVICE& device, const FieldRow& r, int raw)
{
    std::vector<uint8_t> frame;
    for (int index = 0; index < r.code; ++index)
        frame.insert(frame.end(), {uint8_t(index), 0});
    const size_t at = frame.size();
    frame.resize(at + 84, 0);
    frame[at] = uint8_t(r.code);
    frame[at + 1] = 82;
    for (size_t tci : {72, 76, 80})
        std::fill_n(frame.begin() + ptrdiff_t(at + tci), 4, uint8_t('F'));
    if (r.field < 0)
        frame[at + 38] = 'P';
    else
        for (int i = 0; i < r.width; ++i)
            frame[at + size_t(r.field + i)] = uint8_t(uint32_t(raw) >> (8 * (r.width - 1 - i)));
    static_cast<Primea&>(device).ParseFrame(frame);
}

// The NirsitON record: offset and width (4: signed 32-bit, 8: float64,
// both little-endian) of each channel value.
const std::vector<FieldRow> kNirsitRows = {
    {"CH1_RSO2", -1, 12, 1, 4, nullptr, {}, "%"},  {"CH1_HBO2", -1, 16, 1, 8, nullptr, {}, "uM"},
    {"CH1_HBR", -1, 24, 1, 8, nullptr, {}, "uM"},  {"CH1_CCO", -1, 32, 1, 8, nullptr, {}, "uM"},
    {"CH1_WF", -1, 40, 1, 8, nullptr, {}, "%"},    {"CH2_RSO2", -1, 48, 1, 4, nullptr, {}, "%"},
    {"CH2_HBO2", -1, 52, 1, 8, nullptr, {}, "uM"}, {"CH2_HBR", -1, 60, 1, 8, nullptr, {}, "uM"},
    {"CH2_CCO", -1, 68, 1, 8, nullptr, {}, "uM"},  {"CH2_WF", -1, 76, 1, 8, nullptr, {}, "%"},
};

// One record (marker, device time) holding the raw value in the row's field.
void NirsitFeed(DEVICE& device, const FieldRow& r, int raw)
{
    std::vector<uint8_t> record(NirsitON::kRecordBytes, 0);
    std::fill_n(record.begin(), 4, uint8_t(0xFF));
    uint64_t bits = 0;
    if (r.width == 4) {
        bits = uint32_t(raw);
    } else {
        const double v = raw;
        std::memcpy(&bits, &v, sizeof bits);
    }
    for (int i = 0; i < r.width; ++i)
        record[size_t(r.field + i)] = uint8_t(bits >> (8 * i));
    static_cast<NirsitON&>(device).OnRecord(record.data());
}

std::vector<FieldCase> FieldCases()
{
    auto create = [](const char* label) { return [label](DeviceBed& bed) { return bed.Create(label); }; };
    return {
        // 186 declarations of 185 names (RR twice).
        {"Solar8000Blocks", create("GE : Solar8000"), GeFeed, GeRows(), 185},
        {"DashBlocks", create("GE : Dashx000"), GeFeed, GeRows(), 185},
        // 22 waves; 8 ST values, 18 basic numerics, 4 x 32 arterial (ART,
        // ABP, PA, FEM), 5 x 8 single pressures, 18 temperatures, 76 others.
        {"S5DisplayedValues", create("GE : Bx50"), S5Feed, S5Rows(), 22 + 8 + 18 + 128 + 40 + 18 + 76},
        // Four waves beside the numeric and text tracks.
        {"DatexRecords", create("GE : Datex-Ohmeda"), DatexFeed, DatexRows(), 4 + kDatexUnits.size(), kDatexUnits},
        {"NihonKohdenLines", create("Nihon Kohden : BSM"), NihonKohdenFeed, NihonKohdenRows(), 23},
        {"VigilanceTokens", create("Edwards Lifesciences : Vigilance"), VigilanceFeed, kVigilanceRows, 61},
        {"HemosphereTokens", create("Edwards Lifesciences : Hemosphere"), VigilanceFeed, kVigilanceRows, 61},
        // The date and time texts beside the keyed numerics and RRA.
        {"MasimoKeys", create("Masimo : Root"), MasimoFeed, kMasimoRows, 2 + kMasimoRows.size() + 1},
        {"Radical7Keys", create("Masimo : Radical7"), MasimoFeed, kMasimoRows, 2 + kMasimoRows.size() + 1},
        // Two EEG waves beside the numerics.
        {"BisProcessed", create("Covidien : BIS"), BisFeed, kBisRows, 14},
        {"A2000Processed", create("Covidien : A2000"), BisFeed, kBisRows, 14},
        // Three more than the monitor's map names (SR and the limb-lead ST values).
        {"InfinityParameters", [](DeviceBed& bed) { return bed.Add(new Fed<Infinity>); }, InfinityFeed, kInfinityRows,
         93 + 3},
        {"LiDCOElements", create("LiDCO : LiDCO"), LiDCOFeed, kLiDCORows, 17},
        // Two waves beside the numerics.
        {"CardioQNumerics", create("Deltex : CardioQ"), CardioQFeed, kCardioQRows, 13},
        {"SentecColumns", create("Sentec : SDM"), SentecFeed, kSentecRows, 5},
        // 33 fed tracks and 97 the gateway's other parameters would fill.
        {"MekicsRecords", [](DeviceBed& bed) { return bed.Add(new Fed<MEKICS>); }, MekicsFeed, kMekicsRows, 130},
        // The Masimo tracks and the pleth wave.
        {"QixParameters", create("X001"), QixFeed, kQixRows, 42 + 1},
        // Five values of each channel and the event marker.
        {"NirsitRecords", create("OBELAB : NirsitON"), NirsitFeed, kNirsitRows, 11},
        // Seventeen tracks for each of eight pumps.
        {"AgiliaPump1", create("Fresenius Kabi : Agilia"), AgiliaFeed, AgiliaRows(1), 8 * 17},
        {"LinkPlusPump8", create("Fresenius Kabi : Link+"), AgiliaFeed, AgiliaRows(8), 8 * 17},
        // SEX and WEIGHT, and nine tracks for each of eight pumps.
        {"OrchestraPump1", create("Fresenius Kabi : Orchestra"), OrchestraFeed, OrchestraRows(1), 2 + 8 * 9},
        {"OrchestraPump8", create("Fresenius Kabi : Orchestra"), OrchestraFeed, OrchestraRows(8), 2 + 8 * 9},
        // Eleven tracks for each of four pumps.
        {"SpaceComPump1", create("BBraun : SpaceCom"), SpaceComFeed, SpaceComRows(1), 4 * 11},
        {"SpaceComPump4", create("BBraun : SpaceCom"), SpaceComFeed, SpaceComRows(4), 4 * 11},
    };
}

class DriverFields : public testing::TestWithParam<FieldCase> {};

TEST_P(DriverFields, EveryFieldReachesItsTrackAtItsScale)
{
    const FieldCase& c = GetParam();
    FakeClock clock(kTablesT0);
    DeviceBed bed;
    DEVICE* device = c.make(bed);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->tracks.size(), c.declaredTracks) << c.name;
    for (const auto& [name, unit] : c.units) {
        const TRACK* t = bed.FindTrack(name);
        ASSERT_NE(t, nullptr) << c.name << ": no track " << name;
        EXPECT_EQ(t->unit, unit) << c.name << ": " << name;
    }
    for (const FieldRow& r : c.rows) {
        const TRACK* t = bed.FindTrack(r.track);
        ASSERT_NE(t, nullptr) << c.name << ": no track " << r.track;
        if (r.unit)
            EXPECT_EQ(t->unit, r.unit) << c.name << ": " << r.track;
        const size_t numbers = bed.Numbers(r.track).size();
        const size_t others = bed.Texts(r.track).size() + bed.Waves(r.track).size();
        c.feed(*device, r, c.raw);
        // One unit a second, as a device sends them: a stream clock takes no
        // wave block that would run ahead of the time.
        clock.Advance(1);
        const std::vector<NumValue> after = bed.Numbers(r.track);
        const size_t added = after.size() + bed.Texts(r.track).size() + bed.Waves(r.track).size() - numbers - others;
        EXPECT_EQ(added, 1u) << c.name << ": code " << r.code << ", field " << r.field << " (" << r.track << ")";
        if (added == 1 && r.field >= 0 && after.size() > numbers)
            EXPECT_NEAR(after.back().value, c.raw * r.scale, 1e-5 * std::fabs(c.raw * r.scale))
                << c.name << ": code " << r.code << ", field " << r.field << " (" << r.track << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, DriverFields, testing::ValuesIn(FieldCases()),
                         [](const testing::TestParamInfo<FieldCase>& info) { return std::string(info.param.name); });

}  // namespace
