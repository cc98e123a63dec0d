// Undo and redo on the bed's edit thread: the same walk of the undo stack as
// DISPLAY::Undo / Redo, one at a time, joined with the bed's file threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "core/Cmd.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "support/DisplayProbe.h"

namespace {
constexpr double kT0 = 1700000000.0;

size_t Count(const TRACK& t)
{
    const auto lock = t.LockShared();
    return t.recs.size();
}
}  // namespace

TEST(EditThread, UndoAndRedoRunOneAtATime)
{
    DISPLAY bed;
    auto* hr = new TRACK(&bed, nullptr, REC_NUM, "HR", "bpm", 0, 100, 0xFF00FF00, 0);
    for (int i = 0; i < 10; ++i)
        hr->AddRec(std::make_unique<NUM>(kT0 + i, float(i)), true);
    bed.AddTrack(hr);
    bed.SetTimeRange(kT0, kT0 + 9);
    ASSERT_TRUE(bed.DoCommand(std::make_unique<CMD_ERASE_RANGE>(&bed, std::vector<TRACK*>{hr}, kT0 + 1.5, kT0 + 4.5)));
    ASSERT_EQ(Count(*hr), 7u);
    bed.ClearModified();

    ASSERT_TRUE(bed.StartEdit(&DISPLAY::Undo));
    bed.WaitFileThreads();
    EXPECT_FALSE(bed.IsEditing());
    EXPECT_EQ(bed.UndoHistory().Position(), 0u);
    EXPECT_EQ(Count(*hr), 10u);
    EXPECT_TRUE(bed.IsModified());

    // While one runs, another is refused.
    DisplayProbe::SetEditing(bed, true);
    EXPECT_FALSE(bed.StartEdit(&DISPLAY::Redo));
    DisplayProbe::SetEditing(bed, false);
    ASSERT_TRUE(bed.StartEdit(&DISPLAY::Redo));
    bed.WaitFileThreads();
    EXPECT_EQ(bed.UndoHistory().Position(), 1u);
    EXPECT_EQ(Count(*hr), 7u);
    // Nothing left to redo: the thread runs and changes nothing.
    ASSERT_TRUE(bed.StartEdit(&DISPLAY::Redo));
    bed.WaitFileThreads();
    EXPECT_EQ(bed.UndoHistory().Position(), 1u);
}

// Delete and Crop of a range run on the same thread, kept for undo as
// DoCommand keeps them; refused (the command dropped) while an edit runs.
TEST(EditThread, RangeEditsRunOnTheEditThread)
{
    DISPLAY bed;
    auto* hr = new TRACK(&bed, nullptr, REC_NUM, "HR", "bpm", 0, 100, 0xFF00FF00, 0);
    for (int i = 0; i < 10; ++i)
        hr->AddRec(std::make_unique<NUM>(kT0 + i, float(i)), true);
    bed.AddTrack(hr);
    bed.SetTimeRange(kT0, kT0 + 9);
    const std::vector<TRACK*> all{hr};

    ASSERT_TRUE(bed.StartCommand(std::make_unique<CMD_ERASE_RANGE>(&bed, all, kT0 + 1.5, kT0 + 4.5)));
    bed.WaitFileThreads();
    EXPECT_EQ(Count(*hr), 7u);
    EXPECT_EQ(bed.UndoHistory().Position(), 1u);

    DisplayProbe::SetEditing(bed, true);
    EXPECT_FALSE(bed.StartCommand(std::make_unique<CMD_CROP_RANGE>(&bed, all, kT0 + 5.5, kT0 + 8.5)));
    DisplayProbe::SetEditing(bed, false);
    EXPECT_FALSE(bed.StartCommand(nullptr));
    ASSERT_TRUE(bed.StartCommand(std::make_unique<CMD_CROP_RANGE>(&bed, all, kT0 + 5.5, kT0 + 8.5)));
    bed.WaitFileThreads();
    EXPECT_EQ(Count(*hr), 3u);
    EXPECT_EQ(bed.UndoHistory().Size(), 2u);
    ASSERT_TRUE(bed.StartEdit(&DISPLAY::Undo));
    bed.WaitFileThreads();
    EXPECT_EQ(Count(*hr), 7u);
}

// A command that cannot be undone is dropped with every command after it.
TEST(EditThread, AFailingCommandTakesTheLaterOnesAlong)
{
    struct Refusing : CMD {
        using CMD::CMD;
        bool Do() override { return true; }
        bool Undo() override { return false; }
    };
    DISPLAY bed;
    ASSERT_TRUE(bed.DoCommand(std::make_unique<Refusing>(&bed)));
    ASSERT_TRUE(bed.DoCommand(std::make_unique<Refusing>(&bed)));
    EXPECT_FALSE(bed.Undo());
    EXPECT_EQ(bed.UndoHistory().Size(), 1u);
    EXPECT_EQ(bed.UndoHistory().Position(), 1u);
}

// A step that throws on the edit thread may have changed some of the bed
// before it threw: what was computed while it ran (statistics, a frame,
// stamped with the edit counter) is stale after it, and the bed no longer
// matches its file.
TEST(EditThread, AThrowingStepLeavesTheBedMarkedChanged)
{
    struct Throwing : CMD {
        Throwing(DISPLAY* bed, int throwOn, uint64_t& during) : CMD(bed), throwOn(throwOn), during(during) {}
        bool Do() override { return Step(++dos == 1 ? 0 : 2); }
        bool Undo() override { return Step(1); }
        bool Step(int which)
        {
            if (which != throwOn)
                return true;
            during = bed->DataVersion();
            throw std::runtime_error("cut short");
        }
        int throwOn, dos = 0;
        uint64_t& during;  // the edit counter when it threw
    };
    struct Case {
        const char* what;
        int throwOn;  // 0: the first do, 1: the undo, 2: the redo
    };
    for (const Case& c : {Case{"do", 0}, Case{"undo", 1}, Case{"redo", 2}}) {
        SCOPED_TRACE(c.what);
        DISPLAY bed;
        uint64_t during = 0;
        auto cmd = std::make_unique<Throwing>(&bed, c.throwOn, during);
        if (c.throwOn == 0) {
            ASSERT_TRUE(bed.StartCommand(std::move(cmd)));
        } else {
            ASSERT_TRUE(bed.DoCommand(std::move(cmd)));
            if (c.throwOn == 2)
                ASSERT_TRUE(bed.Undo());
            bed.ClearModified();
            ASSERT_TRUE(bed.StartEdit(c.throwOn == 1 ? &DISPLAY::Undo : &DISPLAY::Redo));
        }
        bed.WaitFileThreads();
        EXPECT_FALSE(bed.IsEditing());
        EXPECT_NE(bed.DataVersion(), during);
        EXPECT_TRUE(bed.IsModified());
        EXPECT_FALSE(bed.UndoHistory().CanRedo());
    }
}
