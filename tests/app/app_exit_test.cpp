// The end on a signal: which beds' changes are reported as left unsaved.
#include "app/AppBeds.h"
#include "app/AppExit.h"
#include "app/MRApp.h"
#include "core/Display.h"
#include "support/LogCapture.h"
#include "support/bed_support.h"

#include <gtest/gtest.h>

#include <algorithm>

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
