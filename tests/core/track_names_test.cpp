/*
 * Checks the table of standard track names, its lookups in both directions, and the split of a
 * label into device and track. The table tests pin size, gaps and ends, so an entry added, dropped
 * or renumbered shows up here. Ids and names must stay one to one, with id 0 kept free to mean
 * "not found".
 */
#include <gtest/gtest.h>

#include <set>

#include "core/TrackNames.h"

TEST(TrackNames, TableHasItsEntriesAndGaps)
{
    EXPECT_EQ(MONTYPE_NAMES.size(), 92u);
    EXPECT_EQ(&MONTYPE_NAMES, &MonTypeNames());
    // Ids 1 to 100 less the eight gaps listed between them leave the 92 entries; 0, 101 and 255
    // lie outside.
    for (int id : {0, 11, 35, 48, 51, 68, 69, 74, 94, 101, 255}) {
        EXPECT_EQ(MONTYPE_NAMES.count(static_cast<uint8_t>(id)), 0u) << id;
        EXPECT_EQ(MonTypeName(static_cast<uint8_t>(id)), nullptr) << id;
    }
    std::set<std::string> unique;
    for (const auto& [id, name] : MONTYPE_NAMES)
        unique.insert(name);
    EXPECT_EQ(unique.size(), 92u);
    EXPECT_EQ(MONTYPE_NAMES.begin()->first, 1);
    EXPECT_EQ(MONTYPE_NAMES.rbegin()->first, 100);
}

TEST(TrackNames, LookupByNameAndById)
{
    struct Case {
        const char* name;
        uint8_t id;  // 0: not a standard name
    };
    // Names match exactly: lower case or a trailing space finds nothing.
    const Case cases[] = {
        {"PLETH_SPO2", 10}, {"pleth_spo2", 0}, {"SPO2", 0},     {"", 0},         {"FEM_MBP", 80},
        {"FEM_DBP", 81},    {"PAP_MBP", 77},   {"PAP_DBP", 78}, {"IABP_MBP", 7}, {"NIBP_MBP", 18},
        {"ECG_WAV", 1},     {"HPI", 100},      {"FILT1_1", 52}, {"FILT8_2", 67}, {"ECG_WAV ", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindMonType(c.name), c.id) << c.name;
        if (c.id) {
            // Stops the test before a null pointer is read on the next line.
            ASSERT_NE(MonTypeName(c.id), nullptr);
            EXPECT_EQ(*MonTypeName(c.id), c.name);
        }
    }
    // Filter outputs are named "FILT%d_%d": the first two outputs of filters 1 to 8.
    for (int f = 1; f <= 8; ++f)
        for (int o = 1; o <= 2; ++o)
            EXPECT_EQ(FindMonType("FILT" + std::to_string(f) + "_" + std::to_string(o)), 50 + 2 * f + o - 1);
    EXPECT_STREQ(UNSET, "UNSET");
}

// A label divides into device and track at its first "/" outside brackets.
TEST(TrackNames, ADeviceEndsAtTheFirstSlashOutsideBrackets)
{
    // Each number is the offset of the dividing slash, npos if there is none. In "Mon (A/B)/HR"
    // the slash at 6 is inside brackets, so 9 is found. An unclosed bracket hides what follows; a
    // stray closing one changes nothing.
    const std::pair<const char*, size_t> cases[] = {
        {"MV (L/min)", std::string_view::npos},
        {"Flow [L/min]", std::string_view::npos},
        {"Vent/Flow (L/min)", 4},
        {"Mon (A/B)/HR", 9},
        {"C3/A2", 2},
        {"HR", std::string_view::npos},
        {"MV (L/min", std::string_view::npos},
        {"a)/b", 2},
        {"{x/y}/z", 5},
        {"/A/B", 0},
    };
    for (const auto& [label, at] : cases)
        EXPECT_EQ(DeviceSeparatorOf(label), at) << label;
}
