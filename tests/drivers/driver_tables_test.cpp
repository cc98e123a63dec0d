// Every row of a driver's code tables reaches the bed: for each table, the
// rows its device's protocol documents (code and track), held against what
// the driver declares and fed through the driver's decoder, one code after
// another, so that a missing or misplaced row fails here.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/Track.h"
#include "drivers/anaesthesia/Drager.h"
#include "drivers/anaesthesia/Servo.h"
#include "drivers/ge/MPS.h"
#include "support/DeviceBed.h"
#include "support/FakeClock.h"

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

}  // namespace
