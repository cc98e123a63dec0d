// The Nihon Kohden bedside monitor driver: its registration and catalogue,
// and its line decoding with the monitor's own lines (the driver against
// the simulated monitor: bedside_monitors_test.cpp).
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "drivers/monitors/NihonKohden.h"
#include "support/DeviceBed.h"
#include "support/DriverChecks.h"

using namespace medra::test;

TEST(NihonKohden, HasItsLineAndCatalogue)
{
    DeviceBed bed;
    DEVICE* d = bed.Create("Nihon Kohden : BSM");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tracks.size(), 23u);
    struct Row {
        const char* name;
        const char* unit;
        uint8_t montype;
    } rows[] = {{"HR", "/min", 2},      {"SPO2", "", 10},           {"BT2", "C", 19},
                {"ART_DBP", "mmHg", 6}, {"PRESS_3_MBP", "mmHg", 7}, {"CVP_MBP", "mmHg", 21}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TRACK* t = d->FindTrack(r.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->unit, r.unit);
        EXPECT_EQ(t->montype, r.montype);
        EXPECT_EQ(t->rectype, REC_NUM);
    }
}

TEST(NihonKohden, LineDecoding)
{
    using Values = std::vector<std::pair<std::string, float>>;
    using S = NihonKohdenLine::Status;
    struct Case {
        const char* line;
        S status;
        Values values;
    } cases[] = {
        {"#D;HR,72\r", S::Values, {{"HR", 72}}},
        {"#D;SaO2,98", S::Values, {{"SPO2", 98}}},
        {"#D;TEMP 2,36.8", S::Values, {{"BT2", 36.8f}}},
        {"#D;TEMP 1, 36.5 C", S::Values, {{"BT1", 36.5f}}},
        {"#D;ST,-0.5", S::Values, {{"ST", -0.5f}}},
        {"#D;VPC,1", S::Values, {{"VPC", 1}}},
        {"#D;PR,71", S::Values, {{"PR", 71}}},
        {"#D;RR,14,extra", S::Values, {{"RR", 14}}},
        // No reading shows as no value, never as 0.
        {"#D;HR,---", S::Values, {}},
        {"#D;HR,\r", S::Values, {}},
        {"#D;hr,72", S::Ignored, {}},
        {"#D;NIBP,120", S::Ignored, {}},
        {"#D;P 1,120,80,95,0,ART", S::Values, {{"ART_SBP", 120}, {"ART_DBP", 80}, {"ART_MBP", 95}}},
        {"#D;P 1,120,80,95,0,\"ART\"\r", S::Values, {{"ART_SBP", 120}, {"ART_DBP", 80}, {"ART_MBP", 95}}},
        {"#D;P 2,12,4,8,0,CVP   ,", S::Values, {{"CVP_SBP", 12}, {"CVP_DBP", 4}, {"CVP_MBP", 8}}},
        {"#D;P 3,30,,25,0,PRESS_3", S::Values, {{"PRESS_3_SBP", 30}, {"PRESS_3_MBP", 25}}},
        {"#D;P 2,30,20,25", S::Malformed, {}},
        {"#D;P 2,30,20,25,", S::Malformed, {}},
        {"#D;HR", S::Ignored, {}},
        {"#D;,5", S::Ignored, {}},
        {"#D;HR;72", S::Malformed, {}},
        {"D;HR,72", S::Ignored, {}},
        {"?D;ALL,1,0,\r", S::Ignored, {}},
        // The rest of a cut line with the next line run on.
        {"#D;P 2,3#D;HR,72\r", S::Malformed, {}},
        // A value field is a number whole: a digit with a flipped bit, or a
        // line whose end and the next line's start were lost, is no value.
        {"#D;HR,7r\r", S::Malformed, {}},
        {"#D;SaO2,9HR,71\r", S::Malformed, {}},
        {"#D;P 1,120,8p,95,0,ART", S::Malformed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto line = ParseNihonKohdenLine(c.line);
        EXPECT_EQ(line.status, c.status);
        EXPECT_EQ(line.values, c.values);
    }
}
