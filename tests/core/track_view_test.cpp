// Geometry of the track view: the time-to-pixel rule, zoom steps and limits,
// the time axis steps and the overview bar's centring.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Display.h"
#include "core/Track.h"
#include "core/TrackView.h"

TEST(TrackView, TimeToPixelPutsTheViewEndOnTheLastColumn)
{
    constexpr double kEnd = 1700000000.0;
    EXPECT_EQ(ViewTimeToX(1000, kEnd, 100, kEnd), 999);
    EXPECT_EQ(ViewTimeToX(1000, kEnd, 100, kEnd - 2), 799);
    EXPECT_EQ(ViewTimeToX(1000, kEnd, 100, kEnd - 0.015), 998) << "the pixel distance is truncated";
    EXPECT_DOUBLE_EQ(ViewXToTime(1000, kEnd, 100, 799), kEnd - 2);
    // A time far off the surface is pinned, not overflowed.
    EXPECT_LT(ViewTimeToX(1000, kEnd, 102400, 0), -1000000);
    EXPECT_GT(ViewTimeToX(1000, 0, 102400, kEnd), 1000000);
}

TEST(TrackView, ZoomStepsAndLimits)
{
    EXPECT_NEAR(ZoomInScale(ZoomInScale(100)), 200, 1e-9);
    EXPECT_NEAR(ZoomOutScale(ZoomOutScale(100)), 50, 1e-9);
    EXPECT_EQ(ZoomInScale(100000), 102400);
    EXPECT_EQ(ZoomOutScale(0.008), 0.006103515625);
    // The time under x stays put.
    constexpr double kEnd = 1700000000.0;
    const int right = 1000, x = 400;
    const double before = ViewXToTime(right, kEnd, 100, x);
    const double end = ViewEndAfterZoom(right, x, kEnd, 100, ZoomInScale(100));
    const double after = ViewXToTime(right, end, ZoomInScale(100), x);
    EXPECT_LT(std::fabs(after - before) * ZoomInScale(100), 1.0);
}

TEST(TrackView, TimeAxisStepTable)
{
    struct Case {
        double scale;
        int k;
        double step;
    };
    for (const Case& c : {Case{100, 1, 2}, Case{25, 3, 10}, Case{0.01, 14, 43200}, Case{0.006103515625, 15, 86400},
                          Case{102400, -9, 0.0025}, Case{1, 7, 120}, Case{200, 0, 1}, Case{400, -1, 0.5},
                          // 30 years in 800 pixels: steps of 2048 days.
                          Case{800 / (30 * 365 * 86400.0), 27, 86400 * 2048.0}}) {
        EXPECT_EQ(TimeAxisIndex(c.scale), c.k) << c.scale;
        EXPECT_DOUBLE_EQ(TimeAxisStep(c.scale), c.step) << c.scale;
    }
}

TEST(TrackView, OverviewCentresTheViewAndTrackAtFindsRows)
{
    DISPLAY bed;
    constexpr double kStart = 1700000000.0;
    bed.SetTimeRange(kStart, kStart + 7200);
    bed.View().timeBarRect = RECT{100, 700, 1100, 757};
    // 10 minutes visible at 1 pixel per second: a data area 600 wide.
    const RECT area{0, 100, 800, 600};
    EXPECT_DOUBLE_EQ(ViewEndAtOverviewX(bed, area, 600, 1.0), kStart + 3600 + 300);
    bed.SetTimeRange(kStart, kStart);
    EXPECT_EQ(ViewEndAtOverviewX(bed, area, 600, 1.0), 0);

    auto* hr = new TRACK(&bed, nullptr, REC_NUM, "HR", "bpm", 0, 200, 0xFF00FF00, 0);
    auto* ecg = new TRACK(&bed, nullptr, REC_WAV, "ECG", "mV", -1, 1, 0xFF00FF00, 0);
    ecg->height = TRACK::kWaveHeight;
    bed.AddTrack(hr);
    bed.AddTrack(ecg);
    bed.SetTrackOrder({hr, ecg});
    EXPECT_EQ(TrackAt(bed, area, 50, 110), hr);
    EXPECT_EQ(TrackAt(bed, area, 50, 130), ecg);
    EXPECT_EQ(TrackAt(bed, area, 50, 180), nullptr) << "below the last row";
    EXPECT_EQ(TrackAt(bed, area, 900, 110), nullptr) << "outside the area";
    bed.View().trackScrollPos = 40;  // the first row starts 40 pixels above the area
    EXPECT_EQ(TrackAt(bed, area, 50, 110), ecg);
}
