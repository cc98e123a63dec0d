// The end on a signal: which beds' changes are reported as left unsaved.
#include "app/AppBeds.h"
#include "app/AppExit.h"
#include "app/MRApp.h"
#include "core/Display.h"
#include "support/LogCapture.h"
#include "support/bed_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

TEST(EndOnSignal, ChangesOfFileBedsAreLoggedAsUnsaved)
{
    MRApp app;
    app.SetBedOps(MakeDisplayBedOps());
    auto* edited = new DISPLAY(std::string("A"), SectionMap());
    edited->SetFilePath("/data/night.medra");
    edited->MarkShowsFile();
    edited->MarkModified();
    auto* untouched = new DISPLAY(std::string("B"), SectionMap());
    untouched->SetFilePath("/data/day.medra");
    untouched->MarkShowsFile();
    // A live bed's data is in its recording file: nothing to report.
    auto* live = new DISPLAY(std::string("C"), SectionMap());
    live->AddDevice(new medra::test::FakeDevice);
    live->MarkModified();
    // A bed without devices whose tracks were edited has no file at all.
    auto* orphan = new DISPLAY(std::string("D"), SectionMap());
    orphan->MarkModified();
    app.SetDisplays({edited, untouched, live, orphan});

    medra::test::LogCapture log;
    auto names = LogUnsavedBeds(app, "signal 1");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"/data/night.medra", orphan->GetName()}));
    EXPECT_TRUE(log.Contains("signal 1: the changes to /data/night.medra were not saved"));
    EXPECT_FALSE(log.Contains("day.medra"));
    app.SetDisplays({});
}

// On the end the program decides (Quit), the shut-down on the window's
// thread closes each bed's devices and file before it frees the bed, so
// that what the devices and services deliver until they stop is written.
// When that thread does not begin the shut-down within the grace (held in a
// paint, on a slow X server), the end's guard closes every recording file
// itself, several beds side by side, and nothing is freed yet.
TEST(EndOnSignal, TheGuardClosesTheFilesOnlyWhenTheShutDownDoesNotBegin)
{
    for (const bool windowHeld : {true, false}) {
        SCOPED_TRACE(windowHeld ? "the window's thread held" : "the shut-down at once");
        MRApp app;
        std::mutex stepsMutex;
        std::vector<std::string> steps;
        const auto note = [&](const std::string& step) {
            std::lock_guard lock(stepsMutex);
            steps.push_back(step);
        };
        const auto taken = [&] {
            std::lock_guard lock(stepsMutex);
            return steps;
        };
        BedOps ops = MakeDisplayBedOps();
        ops.closeFile = [&](DISPLAY* bed) { note("close " + bed->GetName()); };
        ops.destroy = [&](DISPLAY* bed) {
            note("free " + bed->GetName());
            delete bed;
        };
        app.SetBedOps(ops);
        app.SetDisplays({new DISPLAY(std::string("A"), SectionMap()), new DISPLAY(std::string("B"), SectionMap()),
                         new DISPLAY(std::string("C"), SectionMap())});
        app.Quit("signal 15");
        if (windowHeld) {
            ASSERT_TRUE(medra::test::PollUntil([&] { return taken().size() == 3; }));
            std::vector<std::string> closed = taken();
            std::sort(closed.begin(), closed.end());
            EXPECT_EQ(closed, (std::vector<std::string>{"close A", "close B", "close C"}));
        }
        app.ExitInstance();
        std::vector<std::string> after = taken();
        ASSERT_EQ(after.size(), windowHeld ? 6u : 3u);
        if (windowHeld)
            after.erase(after.begin(), after.begin() + 3);
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, (std::vector<std::string>{"free A", "free B", "free C"}));
    }
}
