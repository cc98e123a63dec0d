// A bed whose computer clock is stepped by more than a month while it
// records (the demonstration device through a real bed, fake clock): the
// live file and the copies saved from the bed read back every record the
// bed holds, the first second after the step on every track included.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/Config.h"
#include "core/Display.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"
#include "drivers/demo/Demo.h"
#include "support/FakeClock.h"
#include "support/bed_support.h"
#include "support/support.h"

using namespace medra::test;

TEST(RecordingClockStep, EveryRecordReadsBackAfterAStepOfMoreThanAMonth)
{
    for (double step : {40 * 86400.0, 31 * 86400.0, -40 * 86400.0}) {
        SCOPED_TRACE("a step of " + std::to_string(step / 86400) + " days");
        TempDir dir;
        ReplaceConfigMap({});
        SetConfig("SAVEDIR", dir.path().string());
        SetConfig("FILENAME_TEMPLATE", "%r");
        std::map<std::string, size_t> held;
        {
            FakeClock clock(1700000000.0);
            DISPLAY bed("STEP", {});
            auto* demo = static_cast<Demo*>(CreateDevice(&bed, "Demo"));
            bed.AddDevice(demo);
            bed.StartRecording();
            demo->BeginRun(clock.Wall());
            // 20 s, then the computer clock steps, then 20 s more.
            for (int pass = 1; pass <= 40 * 8; ++pass) {
                clock.Advance(0.125);
                if (pass == 20 * 8 + 1)
                    clock.SetWall(clock.Wall() + step);
                demo->Pass(clock.Wall());
                if (pass % 8 == 0)
                    bed.RecordingPass();
            }
            bed.StopRecording();
            bed.SaveRange(dir.file("saved.medra"), 0, 0);
            bed.WaitFileThreads();
            held = RecordsPerTrack(bed);
        }
        ReplaceConfigMap({});
        ASSERT_FALSE(held.empty());
        // The live file (or files, when the step made the recorder start a
        // new one) and the saved copy.
        std::map<std::string, size_t> live;
        for (const auto& f : std::filesystem::directory_iterator(dir.path()))
            if (f.path().extension() == ".medra" && f.path().filename() != "saved.medra")
                for (const auto& [track, n] : RecordsPerTrack(f.path().string()))
                    live[track] += n;
        EXPECT_EQ(live, held);
        EXPECT_EQ(RecordsPerTrack(dir.file("saved.medra")), held);
    }
}
