// Keypad presets and Backspace's removal of the newest event, on a bed
// without a window.
#include "app/EventPresets.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Texts(const DISPLAY& bed)
{
    std::vector<std::string> out;
    const TRACK* ev = bed.GetEventTrack();
    const auto lock = ev->LockShared();
    for (const auto& r : ev->recs)
        out.push_back(static_cast<const STR*>(r.get())->text);
    return out;
}

}  // namespace

TEST(EventPresets, PresetNumbersAndTexts)
{
    medra::test::FakeClock clock(1700000000.0);
    SetConfig("EVT_TEXT_0", "Induction");
    SetConfig("EVT_TEXT_29", "Last");
    SetConfig("EVT_TEXT_30", "Beyond");
    EXPECT_TRUE(HasEventPreset(0));
    EXPECT_TRUE(HasEventPreset(29));
    EXPECT_FALSE(HasEventPreset(30)) << "only 30 presets";
    EXPECT_FALSE(HasEventPreset(-1));
    EXPECT_FALSE(HasEventPreset(5)) << "empty text";

    DISPLAY bed;
    EXPECT_TRUE(InsertEventPreset(bed, 0));
    EXPECT_FALSE(InsertEventPreset(bed, 5));
    EXPECT_FALSE(InsertEventPreset(bed, 30));
    ASSERT_EQ(Texts(bed), std::vector<std::string>{"Induction"});
    EXPECT_EQ(bed.GetEventTrack()->recs[0]->dt, 1700000000.0);
    auto map = GetConfigMap();
    for (const char* k : {"EVT_TEXT_0", "EVT_TEXT_29", "EVT_TEXT_30"})
        map.erase(k);
    ReplaceConfigMap(map);
}

TEST(EventPresets, DeleteLastEventTakesTheNewestByTime)
{
    DISPLAY bed;
    EXPECT_FALSE(DeleteLastEvent(bed)) << "no events";
    EXPECT_FALSE(bed.modified);
    TRACK* ev = bed.GetEventTrack();
    ev->AddRec(std::make_unique<STR>(30, "late"), false);
    ev->AddRec(std::make_unique<STR>(10, "early"), false);  // appended after the newest
    ev->AddRec(std::make_unique<STR>(20, "middle"), false);
    SetActiveEvent(bed, ev->recs[0].get());
    EXPECT_TRUE(DeleteLastEvent(bed));
    EXPECT_EQ(Texts(bed), (std::vector<std::string>{"early", "middle"}));
    EXPECT_EQ(ActiveEvent(bed), nullptr) << "a dragged event that went is dropped";
    EXPECT_TRUE(bed.modified);
    EXPECT_TRUE(DeleteLastEvent(bed));
    EXPECT_TRUE(DeleteLastEvent(bed));
    EXPECT_FALSE(DeleteLastEvent(bed));
}
