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

// Every recording file is closed before any bed is freed: on the end the
// program decides (Quit, from the thread that decided it) the files close
// at once and nothing is freed yet; the shut-down closes them again (a
// closed file stays closed) before the first bed goes, several beds side by
// side.
TEST(EndOnSignal, FilesCloseBeforeAnyBedIsFreed)
{
    for (const bool quitFirst : {true, false}) {
        SCOPED_TRACE(quitFirst ? "signal, then shut-down" : "shut-down alone");
        MRApp app;
        std::mutex stepsMutex;
        std::vector<std::string> steps;
        const auto note = [&](const std::string& step) {
            std::lock_guard lock(stepsMutex);
            steps.push_back(step);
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
        if (quitFirst) {
            app.Quit("signal 15");
            std::vector<std::string> closed = steps;
            std::sort(closed.begin(), closed.end());
            EXPECT_EQ(closed, (std::vector<std::string>{"close A", "close B", "close C"}));
            steps.clear();
        }
        app.ExitInstance();
        ASSERT_EQ(steps.size(), 6u);
        for (size_t n = 0; n < 3; ++n) {
            EXPECT_EQ(steps[n].rfind("close ", 0), 0u) << steps[n];
            EXPECT_EQ(steps[n + 3].rfind("free ", 0), 0u) << steps[n + 3];
        }
    }
}
