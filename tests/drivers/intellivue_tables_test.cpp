// The IntelliVue tables: the label table's rows and lookup keys (its first
// lookups from several threads at once), the scaling of raw counts, and the
// track catalogue that an Intellivue and a VueLink device declare.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "drivers/monitors/IntellivueTables.h"
#include "support/DeviceBed.h"

using namespace medra::test;

namespace {

// One lookup and its expected answer. Both readers of kLabelCases pass label and unit to LabelName
// and compare the returned text with name: ExpectLabelCases on one thread, and the eight threads
// of FirstLookupsFromSeveralThreads.
struct LabelCase {
    // The high 16 bits are the partition and the low 16 the code: 0x04025022 is code 0x5022 in
    // partition 0x0402. A zero high half is the bare physio id.
    uint32_t label;
    uint16_t unit;
    // An empty string is the expected answer when nothing matches. The threaded test builds a
    // std::string from LabelName's result, so a miss has to come back as empty text and not as a
    // null pointer.
    const char* name;
};

// Lookups by full TextId, by bare physio id and by an unknown partition; the
// setting rows (partition 0x0402) against the measured rows that share their
// codes; isoflurane's end-tidal and inspired codes, and its plain code, which
// names neither.
const LabelCase kLabelCases[] = {
    {0x00024182, 0x0AA0, "ECG_HR"},
    {0x4182, 0x0AA0, "ECG_HR"},
    {0x00024182, 0x0220, ""},
    {0x00074182, 0x0AA0, "ECG_HR"},
    {0x04025022, 0x0AE0, "VENT_SET_RR"},
    {0x5022, 0x0AE0, "VENT_RR"},
    {0x00025022, 0x0AE0, "VENT_RR"},
    {0x80035402, 0x0AA0, "ABP_HR"},
    {0x5402, 0x0AA0, "ABP_HR"},
    {0x00024A11, 0x0F03, "ART_SYS_KPA"},
    {0x00024A11, 0x0F20, "ART_SYS"},
    {0x00024A07, 0x0F20, "NIBP_MEAN"},
    {0x0002F0B3, 0x0F03, "PRESS4_MEAN_KPA"},
    {0x0002513C, 0x0652, "TV"},
    {0x0402513C, 0x0652, "SET_TV"},
    {0x513C, 0x0652, "TV"},
    {0x04025109, 0x0F40, "SET_PIP_CMH2O"},
    {0x5109, 0x0F40, "PIP_CMH2O"},
    {0x5109, 0x0F72, "PIP"},
    {0x0002F8BC, 0x0F40, "SET_PC_CMH2O"},
    {0x0402F8BC, 0x0F40, "SET_PS_CMH2O"},
    {0xF8BC, 0x0F40, "SET_PC_CMH2O"},
    {0x04027498, 0x0220, "SET_FIO2"},
    {0x7498, 0x0220, "FIO2"},
    {0x00025224, 0x0F20, "ISO_ET"},
    {0x5224, 0x0220, "ISO_ET_PERC"},
    {0x00025278, 0x0220, "ISO_INSP_PERC"},
    {0x5278, 0x0F03, "ISO_INSP_KPA"},
    {0x000251E8, 0x0F20, ""},
    {0x51E8, 0x0220, ""},
    {0x000251E4, 0x0220, "SEVO_PERC"},
    {0x00024B48, 0x1140, "BT_F"},
    {0x00024B48, 0x17A0, "TEMP"},
    {0x0002F0CA, 0x1140, "BT_GEN_4_F"},
    {0x0002522C, 0x0F20, "N2O_ET_MMHG"},
    {0x0002522C, 0x0220, "N2O_ET"},
    {0x00025390, 0x0F03, "AGENT_INSP_KPA"},
    {0x00025988, 0x09C0, "EEG_FREQ_PWR_SPEC_CRTX_SPECTRAL_EDGE"},
    {0x0002F154, 0x0892, "QT_HEART_RATE"},
    {0x0002F154, 0x0AA0, "QT_HR"},
    {0x0002593C, 0x0220, "UNKNOWN"},
    {0x0002593C, 0x1920, "EMG_ELEC_POTL_MUSCL"},
    {0x0002FFFF, 0x0AA0, ""},
    {0, 0x0AA0, ""},
    {0, 0, ""},
};

// Uses EXPECT, not ASSERT, so one wrong lookup does not hide the ones after it; the message gives
// the label and unit in hex, as the table writes them.
void ExpectLabelCases()
{
    for (const LabelCase& c : kLabelCases)
        EXPECT_STREQ(intellivue::LabelName(c.label, c.unit), c.name)
            << std::hex << "label 0x" << c.label << " unit 0x" << c.unit;
}

}  // namespace

// The map is built by the first lookup. A fresh process (the death-test style
// "threadsafe" runs the test's body in a new run of this program) lets eight
// threads make that first lookup together; each must see the finished map.
TEST(IntellivueLabels, FirstLookupsFromSeveralThreads)
{
    // With the "fast" style the child would be a fork of this process and would inherit a map that
    // an earlier test had already built, so nothing would be left to race for.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only the exit code comes back from the child process. The threads therefore count mismatches
    // in an atomic, and the child turns that count and the key count into 0 or 1.
    EXPECT_EXIT(
        {
            std::atomic<int> ready{0};
            std::atomic<int> wrong{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < 8; ++i) {
                // The lambda captures the two atomics by reference; they live in the enclosing
                // block, and the joins below end before that block does.
                threads.emplace_back([&] {
                    ready.fetch_add(1);
                    // A starting gate: each thread adds itself and spins until all eight have
                    // arrived. Without it the first thread could finish building the map before
                    // the last one was started. The 8 must match the number of threads created; a
                    // larger number would spin for ever.
                    while (ready.load() < 8)
                        std::this_thread::yield();
                    // The first round meets the map while it is being built; the later rounds go
                    // on reading it while slower threads may still be in their first.
                    for (int round = 0; round < 50; ++round)
                        for (const LabelCase& c : kLabelCases)
                            if (std::string(intellivue::LabelName(c.label, c.unit)) != c.name)
                                wrong.fetch_add(1);
                });
            }
            for (std::thread& t : threads)
                t.join();
            std::exit(wrong.load() == 0 && intellivue::LabelKeyCount() == 826 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Pins the table in three steps: totals over all rows, chosen rows by index, then every row looked
// up by its own key. Adding or removing a row changes the totals here and shifts the indexes of
// the rows after it.
TEST(IntellivueLabels, TableRowsAndKeys)
{
    size_t count = 0;
    const intellivue::LabelRow* rows = intellivue::LabelRows(&count);
    // An ASSERT, because the index checks below read up to row 427; a shorter table would be read
    // past its end.
    ASSERT_EQ(count, 428u);

    std::set<std::string> names;
    std::map<uint32_t, int> partitions;
    for (size_t i = 0; i < count; ++i) {
        names.insert(rows[i].name);
        // The shift leaves the partition: 0x80035402 >> 16 is 0x8003. The map entry starts at 0
        // when a partition is first met.
        ++partitions[rows[i].physio >> 16];
    }
    // 412 names over 428 rows: 16 rows repeat a name that another row already has.
    EXPECT_EQ(names.size(), 412u);
    // The three partitions add up to the whole table: 414 + 13 + 1 = 428.
    EXPECT_EQ(partitions, (std::map<uint32_t, int>{{0x0002, 414}, {0x0402, 13}, {0x8003, 1}}));
    // The same key count that the child process in FirstLookupsFromSeveralThreads checks after its
    // race; change both together.
    EXPECT_EQ(intellivue::LabelKeyCount(), 826u);

    // Rows at the edges of the table's runs.
    struct RowCase {
        // Zero-based position in the table, so the last case, 427, is the last of the 428 rows.
        size_t index;
        uint32_t physio;
        uint16_t unit;
        const char* name;
    };
    const RowCase rowCases[] = {
        {0, 0x00024182, 0x0AA0, "ECG_HR"},
        {42, 0x00020366, 0x0512, "ST_AI"},
        {43, 0x00024A05, 0x0F20, "NIBP_SYS"},
        {48, 0x00024A07, 0x0F03, "NIBP_MEAN_KPA"},
        {162, 0x0002F0B3, 0x0F03, "PRESS4_MEAN_KPA"},
        {211, 0x00025164, 0x0F20, "O2"},
        {238, 0x00025224, 0x0F20, "ISO_ET"},
        {249, 0x00025278, 0x0F03, "ISO_INSP_KPA"},
        {261, 0x00025274, 0x0F03, "SEVO_INSP_KPA"},
        {265, 0x04025022, 0x0AE0, "VENT_SET_RR"},
        {304, 0x00024B48, 0x17A0, "TEMP"},
        {305, 0x00024B48, 0x1140, "BT_F"},
        {353, 0x0002F0CA, 0x1140, "BT_GEN_4_F"},
        {354, 0x0002537C, 0x0F20, "N2_MMHG"},
        {371, 0x00025280, 0x0F03, "N2O_INSP_KPA"},
        {390, 0x00025390, 0x0F03, "AGENT_INSP_KPA"},
        {424, 0x04027498, 0x0220, "SET_FIO2"},
        {427, 0x80035402, 0x0AA0, "ABP_HR"},
    };
    for (const RowCase& c : rowCases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(rows[c.index].physio, c.physio);
        EXPECT_EQ(rows[c.index].unit, c.unit);
        EXPECT_STREQ(rows[c.index].name, c.name);
    }

    // Every row's own full key finds its name: rows that share a full key
    // share the name too.
    for (size_t i = 0; i < count; ++i)
        EXPECT_STREQ(intellivue::LabelName(rows[i].physio, rows[i].unit), rows[i].name) << "row " << i;
    // Repeats the lookups of the threaded test on one thread, where a failure names the label and
    // unit instead of only setting an exit code.
    ExpectLabelCases();
}

// The expected results are the straight line through two points: gain = (hi - lo) / (hiCount -
// loCount) and offset = lo - loCount * gain. For -40..520 over 160..9120 that is 560 / 8960 =
// 0.0625 and -40 - 160 * 0.0625 = -50.
TEST(IntellivueLabels, ScaleFromRange)
{
    struct ScaleCase {
        double lo, hi;
        // The counts are unsigned 16-bit, but their difference can be negative: 0x7FFF - 0xFFFF is
        // -32768, which the falling-range case relies on.
        uint16_t loCount, hiCount;
        double gain, offset;
    };
    const ScaleCase cases[] = {
        {-40.96, 40.955, 0, 16383, 0.005, -40.96},
        {-40, 520, 160, 9120, 0.0625, -50},
        {0, 100, 0, 4095, 100.0 / 4095, 0},
        {-5, 60, 100, 4000, 65.0 / 3900, -5 - 100 * 65.0 / 3900},
        {-164.8, 244.7, 0, 4095, 0.1, -164.8},
        // Counts above 32767 stay unsigned; a falling range gives a negative gain.
        {0, 65535, 0, 65535, 1, 0},
        {0, 10, 100, 0, -0.1, 10},
        {0, 10, 0xFFFF, 0x7FFF, 10.0 / -32768, 0xFFFF * 10.0 / 32768},
        // Equal counts have no slope: a finite constant, not a division by 0.
        {3, 7, 5, 5, 0, 3},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi << " over " << c.loCount << ".." << c.hiCount);
        // Starting from NaN makes an output that was left unwritten fail, since NaN is not near
        // any number.
        double offset = NAN, gain = NAN;
        intellivue::ScaleFromRange(c.lo, c.hi, c.loCount, c.hiCount, &offset, &gain);
        // The gain gets the tighter tolerance because its error is multiplied by the raw count,
        // which can reach 65535.
        EXPECT_NEAR(gain, c.gain, 1e-12);
        EXPECT_NEAR(offset, c.offset, 1e-9);
    }
}

namespace {

// A bare device on a test bed with the catalogue declared on it.
struct IvCatalogue {
    DeviceBed bed;
    DEVICE* device = nullptr;
    // Filled by DeclareTracks with pointers to the wave tracks, indexed by slot; the pointers
    // refer to tracks held elsewhere and are not freed here.
    TRACK* slots[intellivue::kWaveSlots] = {};

    // vueLink chooses which scalings are declared; the names and display attributes come out the
    // same for both.
    explicit IvCatalogue(bool vueLink)
    {
        device = bed.Add(new DEVICE);
        intellivue::DeclareTracks(*device, vueLink, slots);
    }
    // Keeps the order in which the bed lists its tracks, which the tests compare by index, and
    // leaves out tracks that belong to another device.
    std::vector<TRACK*> Declared()
    {
        std::vector<TRACK*> out;
        for (TRACK* t : bed.Bed().GetTracks())
            if (t->device == device)
                out.push_back(t);
        return out;
    }
    // The declared attributes of a track; a missing track fails the test
    // and reads as an empty description.
    const TRACK_INFO& Track(const std::string& name) const
    {
        // Static, so that the reference returned for a missing track stays valid after the call.
        static const TRACK_INFO none;
        TRACK* t = device->FindTrack(name);
        // EXPECT and not ASSERT: a fatal assertion returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_NE(t, nullptr) << name;
        // The result refers to the live track and is not a copy, so a caller that keeps it sees
        // later changes to the track.
        return t ? *t : none;
    }
    double Value(const std::string& name, uint16_t raw) const
    {
        const TRACK_INFO& t = Track(name);
        // The conversion from raw count to physical value: ABP count 1600 gives 1600 * 0.0625 - 50
        // = 50.
        return raw * t.gain + t.offset;
    }
};

// The expected name for each slot, by index: ECG_II is slot 1 and PLETH slot 33. With fewer names
// than slots the rest would be null pointers, which the string comparison in WavesNumericsAndSlots
// must not be given.
const char* const kSlotNames[intellivue::kWaveSlots] = {
    "ECG_I",      "ECG_II",      "ECG_III",     "ECG_V",       "ECG_AVR",     "ECG_AVL",      "ECG_AVF",
    "ECG_MCL",    "ECG_MCL1",    "ECG_V1",      "ECG_V2",      "ECG_V3",      "ECG_V4",       "ECG_V5",
    "ECG_V6",     "ECG_AI_WAV",  "ECG_AS_WAV",  "ECG_ES_WAV",  "ECG_I_WAV",   "ECG_II_WAV",   "ECG_III_WAV",
    "ECG_V_WAV",  "ECG_AVR_WAV", "ECG_AVL_WAV", "ECG_AVF_WAV", "ECG_MCL_WAV", "ECG_MCL1_WAV", "ECG_V1_WAV",
    "ECG_V2_WAV", "ECG_V3_WAV",  "ECG_V4_WAV",  "ECG_V5_WAV",  "ECG_V6_WAV",  "PLETH",        "ABP",
    "ART",        "CVP",         "FAP",         "PAP",         "ICP",         "EEG",          "CO2",
    "RESP",       "FLOW",        "AWP",         "CO2_WAV",     "RESP_WAV",    "FLOW_WAV",     "AWP_WAV",
};

}  // namespace

TEST(IntellivueCatalogue, WavesNumericsAndSlots)
{
    IvCatalogue cat(false);
    const std::vector<TRACK*> declared = cat.Declared();
    // 453 is 49 waves and 404 numerics. The ASSERT also guards the fixed indexes below, up to 452.
    ASSERT_EQ(declared.size(), 453u);
    std::set<std::string> names;
    for (size_t i = 0; i < declared.size(); ++i) {
        const TRACK& t = *declared[i];
        names.insert(t.name);
        SCOPED_TRACE(t.name);
        // The waves are declared before the numerics, so the position alone tells which kind to
        // expect.
        if (i < intellivue::kWaveSlots) {
            EXPECT_EQ(t.rectype, REC_WAV);
            EXPECT_EQ(t.recfmt, FMT_WORD);
        } else {
            EXPECT_EQ(t.rectype, REC_NUM);
            EXPECT_EQ(t.recfmt, FMT_FLOAT);
            EXPECT_EQ(t.srate, 1.0f);
            // Numerics are posted as physical values, so their scaling is the identity; only the
            // waves' raw words need a gain and an offset.
            EXPECT_EQ(t.gain, 1.0);
            EXPECT_EQ(t.offset, 0.0);
        }
    }
    // As many names as tracks means no name is declared twice, so a lookup by name is unambiguous.
    EXPECT_EQ(names.size(), 453u);
    for (size_t s = 0; s < intellivue::kWaveSlots; ++s) {
        // Stops the test before the next line would dereference an empty slot.
        ASSERT_NE(cat.slots[s], nullptr) << s;
        EXPECT_EQ(cat.slots[s]->name, kSlotNames[s]) << s;
    }
    // Declared in the catalogue's order, which is not the slot order.
    EXPECT_EQ(declared[33]->name, "ABP");
    // PLETH is slot 33 but is declared at position 39; position 33 holds ABP. Code that needs a
    // particular wave has to go through the slots.
    EXPECT_EQ(declared[39]->name, "PLETH");
    EXPECT_EQ(declared[48]->name, "RESP_WAV");
    EXPECT_EQ(declared[49]->name, "TEMP");
    EXPECT_EQ(declared[452]->name, "SET_IE_RATIO");

    struct TrackCase {
        const char* name;
        const char* unit;
        // The display range, separate from the scaling: ABP_SYS is shown over 0..160 while its
        // gain stays 1.
        float min, max;
        uint32_t colour;
        uint8_t montype;
        float rate;
    };
    // The attributes cannot be derived from a name's ending: ABP_SYS_KPA has montype 0, but
    // NIBP_DIA_KPA has 17 and CVP_MEAN_KPA has 21.
    const TrackCase cases[] = {
        {"ECG_I", "mV", -1, 3, 0xFF00FF00, 1, 500},
        {"ECG_AI_WAV", "mV", -1, 3, 0xFF00FF00, 1, 250},
        {"PLETH", "", 0, 100, 0xFF87CEFA, 8, 125},
        {"CVP", "mmHg", 0, 30, 0xFFFFA500, 20, 125},
        {"FAP", "mmHg", 0, 200, 0xFFFF0000, 92, 125},
        {"CO2", "mmHg", 0, 50, 0xFFFFFF00, 13, 62.5},
        {"AWP_WAV", "cmH2O", 0, 50, 0xFFFFFFFF, 37, 125},
        {"FLOW", "L/min", -100, 100, 0xFFFFFFFF, 0, 62.5},
        {"EEG", "uV", -100, 100, 0xFFDDA0DD, 44, 125},
        {"TEMP", "C", 20, 40, 0xFFD2B48C, 19, 1},
        {"CI", "L/min/m2", 1, 5, 0xFFFFC0CB, 35, 1},
        {"PPV", "%", 0, 30, 0xFFFF0000, 51, 1},
        {"RR", "/min", 0, 50, 0xFF87CEFA, 12, 1},
        {"VENT_RR", "/min", 0, 50, 0xFF87CEFA, 0, 1},
        {"NIBP_DIA_KPA", "kPa", 0, 160, 0xFFFFFFFF, 17, 1},
        {"ABP_SYS_KPA", "kPa", 0, 160, 0xFFFF0000, 0, 1},
        {"ABP_SYS", "mmHg", 0, 160, 0xFFFF0000, 5, 1},
        {"ART_MEAN_KPA", "kPa", 0, 160, 0xFFFF0000, 0, 1},
        {"CVP_MEAN_KPA", "kPa", 0, 160, 0xFFFFA500, 21, 1},
        {"BT_F", "F", 70, 100, 0xFFFFFFFF, 0, 1},
        {"BT_RECT", "C", 20, 40, 0xFFD2B48C, 19, 1},
        {"BT_RECT_F", "F", 70, 100, 0xFFFFFFFF, 0, 1},
        {"BT_TCUT_SENSOR_F", "F", 70, 100, 0xFFFFFFFF, 0, 1},
        {"AWAY_CO2_ET", "mmHg", 0, 50, 0xFFFFFF00, 15, 1},
        {"AWAY_CO2_ET_PERC", "%", 0, 50, 0xFFFFFF00, 0, 1},
        {"CO2_TCUT", "mmHg", 0, 0, 0xFFFFFFFF, 0, 1},
        {"O2", "mmHg", 0, 100, 0xFFFFA500, 0, 1},
        {"N2O", "%", 0, 100, 0xFFFFA500, 0, 1},
        {"N2O_MMHG", "mmHg", 0, 100, 0xFFFFA500, 0, 1},
        {"DES_ET_PERC", "%", 0, 15, 0xFFFFA500, 0, 1},
        {"SEVO_INSP_KPA", "kPa", 0, 10, 0xFFFFA500, 0, 1},
        {"AGENT", "%", 0, 20, 0xFFFFA500, 0, 1},
        {"AGENT_INSP_KPA", "kPa", 0, 10, 0xFFFFA500, 0, 1},
        {"VOL_LUNG_WATER_EXTRA_VASC_INDEX", "mL/kg", 0, 0, 0xFFFFFFFF, 0, 1},
        {"CARD_FUNC_INDEX", "", 0, 0, 0xFFFFFFFF, 0, 1},
        {"EEG_SEF", "Hz", 0, 100, 0xFFDDA0DD, 36, 1},
        {"EEG_BIS", "", 0, 100, 0xFFDDA0DD, 22, 1},
        {"ST_V1", "mm", -3, 3, 0xFF00FF00, 39, 1},
        {"ST_V2", "mm", -3, 3, 0xFF00FF00, 0, 1},
        {"TOF_CNT", "", 0, 4, 0xFFF08080, 86, 1},
        {"RSO2_2", "%", 0, 100, 0xFFFFFFFF, 43, 1},
        {"PEEP", "mBar", 0, 30, 0xFF87CEFA, 0, 1},
        {"PEEP_CMH2O", "cmH2O", 0, 30, 0xFF87CEFA, 38, 1},
        {"PPLAT_CMH2O", "cmH2O", 0, 50, 0xFF87CEFA, 0, 1},
        {"SET_DELTA_PI_PE_CMH2O", "cmH2O", 0, 30, 0xFF87CEFA, 0, 1},
        {"QT_HR", "/min", 30, 150, 0xFF00FF00, 2, 1},
    };
    for (const TrackCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TRACK_INFO& t = cat.Track(c.name);
        EXPECT_EQ(t.unit, c.unit);
        EXPECT_EQ(t.mindisp, c.min);
        // Exact comparison works for these floats because the limits and rates used, such as 62.5,
        // have exact binary forms.
        EXPECT_EQ(t.maxdisp, c.max);
        EXPECT_EQ(t.colour, c.colour);
        EXPECT_EQ(t.montype, c.montype);
        EXPECT_EQ(t.srate, c.rate);
    }
}

// The numerics the label table yields and the ones the catalogue declares
// differ by known names only: values of the former are dropped when posted,
// the latter wait for a value no row names.
TEST(IntellivueCatalogue, MatchesTheLabelTable)
{
    IvCatalogue cat(false);
    std::set<std::string> declared;
    for (TRACK* t : cat.Declared())
        if (t->rectype == REC_NUM)
            declared.insert(t->name);
    size_t count = 0;
    const intellivue::LabelRow* rows = intellivue::LabelRows(&count);
    std::set<std::string> named;
    for (size_t i = 0; i < count; ++i)
        named.insert(rows[i].name);

    // The difference is taken in both directions, so a name added on one side only shows up in one
    // of the two sets.
    std::set<std::string> namedOnly, declaredOnly;
    for (const std::string& n : named)
        if (!declared.count(n))
            namedOnly.insert(n);
    for (const std::string& n : declared)
        if (!named.count(n))
            declaredOnly.insert(n);
    // These 13 names and the 5 below agree with the totals of the other tests: 412 - 13 and 404 -
    // 5 both leave 399 shared names.
    EXPECT_EQ(namedOnly, (std::set<std::string>{"EEG_FREQ_PWR_SPEC_CRTX_SPECTRAL_EDGE", "AGENT_MAC", "CO2_PRODUCTION",
                                                "SET_PHIGH_CMH2O", "T_SPON_INSP", "UNKNOWN", "HAL_CONSUMPTION",
                                                "ISO_CONSUMPTION", "ENF_CONSUMPTION", "SEVO_CONSUMPTION",
                                                "DES_CONSUMPTION", "N2O_CONSUMPTION", "O2_CONSUMPTION"}));
    EXPECT_EQ(declaredOnly, (std::set<std::string>{"ISO", "ISO_PERC", "ISO_KPA", "EEG_SEF", "QT_BASELINE_HEART_RATE"}));
}

TEST(IntellivueCatalogue, VueLinkDiffersInFourScalingsOnly)
{
    // Each catalogue has its own bed, so the two sets of tracks of the same names stay apart.
    IvCatalogue iv(false), vl(true);
    const std::vector<TRACK*> a = iv.Declared(), b = vl.Declared();
    ASSERT_EQ(a.size(), b.size());
    std::set<std::string> differ;
    for (size_t i = 0; i < a.size(); ++i) {
        // A fatal check, because comparing the attributes by index means something only while both
        // lists name the same track there.
        ASSERT_EQ(a[i]->name, b[i]->name);
        EXPECT_EQ(a[i]->unit, b[i]->unit);
        EXPECT_EQ(a[i]->mindisp, b[i]->mindisp);
        EXPECT_EQ(a[i]->maxdisp, b[i]->maxdisp);
        EXPECT_EQ(a[i]->colour, b[i]->colour);
        EXPECT_EQ(a[i]->montype, b[i]->montype);
        EXPECT_EQ(a[i]->srate, b[i]->srate);
        // Compared without a tolerance, so even a rounding difference in a gain or offset puts the
        // track in the set.
        if (a[i]->gain != b[i]->gain || a[i]->offset != b[i]->offset)
            differ.insert(a[i]->name);
    }
    EXPECT_EQ(differ, (std::set<std::string>{"RESP", "CO2", "AWP_WAV", "FLOW_WAV"}));

    // Raw counts to physical values, Intellivue then VueLink.
    struct RawCase {
        const char* track;
        uint16_t raw;
        double intellivue, vueLink;
    };
    // The CO2 rows show the two scalings: Intellivue runs 0..100 over 0..4095, while VueLink runs
    // -5..60 over counts 100..4000, a gain of 65 / 3900. Count 4000 is therefore about 97.7 on the
    // one and 60 on the other.
    const RawCase cases[] = {
        {"ABP", 160, -40, -40},
        {"ABP", 1600, 50, 50},
        {"PAP", 9120, 520, 520},
        {"CO2", 4095, 100, 4095 * 65.0 / 3900 - 5 - 100 * 65.0 / 3900},
        {"CO2", 100, 100 * 100.0 / 4095, -5},
        {"CO2", 4000, 4000 * 100.0 / 4095, 60},
        {"FLOW_WAV", 2000, 0, 35.2},
        {"FLOW_WAV", 0, -130, -164.8},
        {"FLOW_WAV", 4095, 4095 * 0.065 - 130, 244.7},
        {"RESP", 0, -0.6, -0.3},
        {"RESP", 4095, 1.9, 0.8},
        {"AWP_WAV", 4000, 50, 4000 * 136.53 / 4095 - 14.93},
        {"CO2_WAV", 4000, 50, 50},
        {"EEG", 4095, 62.5, 62.5},
        {"ECG_I", 0, -40.96, -40.96},
        {"ECG_V6_WAV", 16383, 40.955002, 40.955002},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.track << " raw " << c.raw);
        EXPECT_NEAR(iv.Value(c.track, c.raw), c.intellivue, 1e-9);
        EXPECT_NEAR(vl.Value(c.track, c.raw), c.vueLink, 1e-9);
    }
    // The ECG keeps the gain of its upper limit 40.955002, not 0.005.
    EXPECT_DOUBLE_EQ(iv.Track("ECG_II").gain, (40.955002 + 40.96) / 16383);
    // The offset equals the lower limit because that limit belongs to count 0.
    EXPECT_DOUBLE_EQ(iv.Track("ECG_II").offset, -40.96);
}

// Samples handed over on the declared tracks come out scaled, 0xFFFF as a
// gap; declaring a second time adds nothing and changes nothing.
TEST(IntellivueCatalogue, SamplesAndASecondDeclaration)
{
    IvCatalogue cat(false);
    // The two ends of the ECG range, the gap code, and a count near the middle: 8192 comes out at
    // about 0 mV.
    const uint16_t ecg[] = {0, 16383, 0xFFFF, 8192};
    cat.device->AddWavUInt16(cat.slots[1], 1000.0, ecg, 4);
    const std::vector<float> samples = cat.bed.Samples("ECG_II");
    // All four samples must come back: the gap keeps its place, so the sample after it stays at
    // its own time.
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_NEAR(samples[0], -40.96f, 1e-4);
    EXPECT_NEAR(samples[1], 40.955002f, 1e-4);
    EXPECT_TRUE(std::isnan(samples[2]));
    EXPECT_NEAR(samples[3], 8192 * ((40.955002 + 40.96) / 16383) - 40.96, 1e-4);

    TRACK* before[intellivue::kWaveSlots];
    std::copy(std::begin(cat.slots), std::end(cat.slots), before);
    const TRACK_INFO& abp = cat.Track("ABP");
    // Copied by value, because abp refers to the live track and would otherwise be compared with
    // itself after the second declaration.
    const double gain = abp.gain, offset = abp.offset;
    // Starts out null, so equal pointers below prove that the second call filled the slots again
    // with the existing tracks.
    TRACK* again[intellivue::kWaveSlots] = {};
    // Asks for the VueLink variant on purpose: a repeat with the same scalings could not show
    // whether existing tracks are overwritten.
    intellivue::DeclareTracks(*cat.device, true, again);
    EXPECT_EQ(cat.Declared().size(), 453u);
    for (size_t s = 0; s < intellivue::kWaveSlots; ++s)
        EXPECT_EQ(again[s], before[s]) << s;
    EXPECT_EQ(abp.gain, gain);
    EXPECT_EQ(abp.offset, offset);
    // CO2 is the telling track: VueLink would give it an offset of -5 - 100 * 65 / 3900, about
    // -6.67, whereas ABP scales alike in both variants.
    EXPECT_EQ(cat.Track("CO2").offset, 0.0);  // the Intellivue scaling stays
}
