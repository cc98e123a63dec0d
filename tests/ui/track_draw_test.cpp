/*
 * Draws tracks into off-screen canvases and checks the pixels against positions worked out from
 * time and value. A moment lies to the left of the plot's right edge by its age times the pixels
 * per second, and a value stands above the row's bottom in proportion to its place in the track's
 * range. Flat fills and curve points are compared exactly. Text and blended areas are judged by
 * counts or by relative colour, since their exact pixels vary.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackPoints.h"
#include "ui/Canvas.h"
#include "ui/TrackDraw.h"
#include "ui_support.h"

namespace {

constexpr double kT0 = 1700000000.0;
const RECT kRow{10, 10, 410, 60};  // plot from x 110 (label column 100), height 50
constexpr int kLabel = 100;

// The kit's fill: every channel times 255 >> 8.
uint32_t Filled(uint32_t colour)
{
    // Any channel above zero comes out one lower: 255 * 255 >> 8 is 254, and 80 becomes 79.
    // Expected fills must go through this function, while borders and curve points are compared
    // with their unchanged colours.
    uint32_t out = 0xFF000000;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= ((((colour >> shift) & 0xFF) * 255) >> 8) << shift;
    return out;
}

// Pixels nearer to the colour than to the background (text is antialiased).
int CountNear(const Canvas& c, uint32_t colour, uint32_t background, int x1, int y1, int x2, int y2)
{
    // The distance is the sum of the three channel differences, with alpha left out. A pixel
    // equally far from both colours is not counted.
    auto distance = [](uint32_t a, uint32_t b) {
        int d = 0;
        for (int shift = 0; shift <= 16; shift += 8)
            d += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
        return d;
    };
    int n = 0;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            n += distance(c.GetPixel(x, y), colour) < distance(c.GetPixel(x, y), background);
    return n;
}

// Counts exact matches, alpha included. As in CountNear, the right and bottom limits are excluded.
int CountColour(const Canvas& c, uint32_t colour, int x1, int y1, int x2, int y2)
{
    int n = 0;
    for (int y = y1; y < y2; ++y)
        for (int x = x1; x < x2; ++x)
            n += c.GetPixel(x, y) == colour;
    return n;
}

}  // namespace

TEST(TrackDraw, EmptyTrackDrawsBackgroundBorderAndLabels)
{
    ASSERT_TRUE(medra::test::HasFontFamily("Liberation Sans"));
    // The range of 0 to 200 is drawn as text even though the track holds no data, which the checks
    // on the range labels rely on.
    TRACK t(nullptr, nullptr, REC_NUM, "HR", "bpm", 0, 200, 0xFF00FF00, 0);
    Canvas c;
    ASSERT_TRUE(c.Create(420, 80));
    DrawTrack(t, c, kRow, kLabel, 10, kT0, false, false, 0xFF0000FF);
    medra::test::SaveCanvasPng(c, "track_empty");
    EXPECT_EQ(c.GetPixel(300, 40), Filled(kTrackRowNormal));
    EXPECT_EQ(c.GetPixel(200, 10), 0xFF505050u) << "border on the top line";
    EXPECT_EQ(c.GetPixel(100, 55), Filled(kTrackLabelNormal)) << "label column";
    // The bar covers x 10 to 19, so 12 lies inside it and 21 is already label column. The same
    // pixel without a device colour shows the label fill instead.
    EXPECT_EQ(c.GetPixel(12, 30), Filled(0xFF0000FF)) << "device bar";
    EXPECT_EQ(c.GetPixel(21, 30), Filled(kTrackLabelNormal)) << "device bar is 10 wide";
    // the name in the track colour, from left + 15
    EXPECT_GT(CountNear(c, 0xFF00FF00, Filled(kTrackLabelNormal), 25, 13, 70, 30), 5);
    // no rate text for a numeric track; range texts in the small grey
    const uint32_t grey = 0xFFB4B4B4;
    const uint32_t row = Filled(kTrackRowNormal);
    EXPECT_EQ(CountNear(c, grey, row, 300, 12, 405, 30), 0);
    EXPECT_GT(CountNear(c, grey, row, 115, 12, 160, 25), 3) << "maximum at the top left";
    EXPECT_GT(CountNear(c, grey, row, 115, 45, 160, 58), 3) << "minimum at the bottom left";

    Canvas selected;
    ASSERT_TRUE(selected.Create(420, 80));
    DrawTrack(t, selected, kRow, kLabel, 10, kT0, true, true, std::nullopt);
    EXPECT_EQ(selected.GetPixel(300, 40), Filled(kTrackRowSelected));
    EXPECT_EQ(selected.GetPixel(12, 30), Filled(kTrackLabelSelected)) << "no device: no bar";
}

TEST(TrackDraw, NumericAndTextPointsStandOnTheBottom)
{
    TRACK t(nullptr, nullptr, REC_NUM, "HR", "bpm", 0, 100, 0xFF00FF00, 0);
    t.AddRec(std::make_unique<NUM>(kT0 - 20, 50), true);
    Canvas c;
    ASSERT_TRUE(c.Create(420, 80));
    DrawTrack(t, c, kRow, kLabel, 10, kT0, false, false, std::nullopt);
    // x = 410 - 200 - 1 = 209; y = 60 - (50 * 50 / 100 + 0.5) = 35; a segment down to the bottom
    EXPECT_EQ(c.GetPixel(209, 35), 0xFF00FF00u);
    // The row's bottom, 60, is exclusive, so 59 is the last line the segment can fill. The pixels
    // just above and to the right of it must stay clear.
    EXPECT_EQ(c.GetPixel(209, 59), 0xFF00FF00u);
    EXPECT_NE(c.GetPixel(209, 34), 0xFF00FF00u);
    EXPECT_NE(c.GetPixel(210, 45), 0xFF00FF00u);

    TRACK events(nullptr, nullptr, REC_STR, "EVENT", "", 0, 0, 0xFFFFFF00, 0);
    // Ten seconds at 10 pixels each put the event at x = 410 - 100 - 1 = 309. It has no value to
    // scale, so its line runs the full height of the row.
    events.AddRec(std::make_unique<STR>(kT0 - 10, "Intubation"), true);
    DrawTrack(events, c, kRow, kLabel, 10, kT0, false, false, std::nullopt);
    EXPECT_EQ(c.GetPixel(309, 11), 0xFFFFFF00u) << "one pixel below the top line";
    EXPECT_EQ(c.GetPixel(309, 59), 0xFFFFFF00u);
}

TEST(TrackDraw, SampleCrossesOnlyWhenSamplesAreApart)
{
    TRACK t(nullptr, nullptr, REC_WAV, "ECG", "mV", -1, 1, 0xFFFF0000, 0);
    t.srate = 100;
    std::vector<float> s(400);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float(std::sin(i * 0.1));
    t.AddRec(std::make_unique<WAV>(kT0, s, 100.0f), true);
    // 400 samples at 100 Hz last 4 seconds, so the newest sample sits at the right edge of the
    // plot.
    const double tright = kT0 + 4;

    // Neighbouring samples are 30 / 100 = 0.3 pixels apart in the first pass and 250 / 100 = 2.5
    // in the second, which puts the two passes on either side of the limit for drawing crosses.
    for (double pps : {30.0, 250.0}) {
        Canvas c;
        ASSERT_TRUE(c.Create(420, 80));
        DrawTrack(t, c, kRow, kLabel, pps, tright, false, false, std::nullopt);
        std::vector<POINT> points;
        std::vector<int> counts;
        // The expected points come from the same plot rectangle, speed and right edge as the
        // drawing, with the label column cut off; any difference would shift them away from the
        // drawn curve.
        TrackOverviewPoints(t, RECT{kRow.left + kLabel, kRow.top, kRow.right, kRow.bottom}, pps, tright, points,
                            counts);
        ASSERT_GE(points.size(), 3u);
        const POINT last = points.back();
        EXPECT_EQ(c.GetPixel(last.x, last.y), 0xFFFFFFFFu) << "dot on the newest point";
        // white pixels well left of the newest point are crosses only
        const int whites = CountColour(c, 0xFFFFFFFF, kRow.left + kLabel, kRow.top + 1, last.x - 5, kRow.bottom);
        if (pps == 30.0) {
            EXPECT_EQ(whites, 0) << "30 px/s on 100 Hz: no crosses";
            EXPECT_GT(CountColour(c, 0xFFFF0000, 110, 11, 410, 60), 50) << "the curve";
        } else {
            EXPECT_GT(whites, 100) << "250 px/s: every sample gets a cross";
            const POINT p = points[points.size() / 2];
            // The diagonal neighbour belongs to the cross and not just to the curve, so a white
            // pixel here shows the shape is centred on the sample.
            EXPECT_EQ(c.GetPixel(p.x - 1, p.y - 1), 0xFFFFFFFFu);
        }
        medra::test::SaveCanvasPng(c, pps == 30.0 ? "track_wave_30" : "track_wave_250");
    }
}

TEST(TrackDraw, SpectralStripAndReferenceLines)
{
    ASSERT_TRUE(medra::test::HasFontFamily("Liberation Sans"));
    TRACK t(nullptr, nullptr, REC_WAV, "EEG", "uV", -100, 100, 0xFF00FFFF, 44);
    t.srate = 128;
    t.showdsa = 1;
    std::vector<float> s(128 * 8);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = float(50 * std::sin(2 * 3.14159265 * 10 * i / 128.0));
    t.AddRec(std::make_unique<WAV>(kT0, s, 128.0f), true);
    Canvas c;
    const RECT row{10, 10, 410, 110};  // wave area 10..60, spectral area 60..110
    ASSERT_TRUE(c.Create(420, 130));
    // The 300-pixel plot shows 6 seconds at this speed, so the 8 seconds of data fill its whole
    // width.
    DrawTrack(t, c, row, kLabel, 50, kT0 + 8, false, false, std::nullopt);
    medra::test::SaveCanvasPng(c, "track_dsa");
    // Spectra coloured the area between the left of the data and the right edge.
    int coloured = 0;
    for (int x = 250; x < 400; x += 10)
        coloured += c.GetPixel(x, 100) != Filled(kTrackRowNormal);
    EXPECT_GT(coloured, 10);
    // The 60 Hz line lies below mid: bottom - 50 * 120 / 128 = 110 - 46 = 64; it is a blend
    // of red over what was there, so its red channel exceeds green.
    const uint32_t p = c.GetPixel(300, 64);
    EXPECT_GT((p >> 16) & 0xFF, (p >> 8) & 0xFF);
    // "64 Hz" at the top left of the spectral area
    EXPECT_GT(CountNear(c, 0xFFB4B4B4, 0xFF000033, 115, 62, 160, 75), 3);
}

// The drawing's spectral colours stay within one step of each channel of the
// exact ones, over the whole scale and at its ends.
TEST(TrackDraw, SpectralColoursFollowTheExactOnes)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Hand-picked inputs where a quick calculation could go astray: zero, negative, not a number,
    // infinite, huge and extremely small power.
    std::vector<std::pair<float, float>> cases = {{0, 500}, {-5, 1},    {std::nanf(""), 1}, {0.5f, 1},  {1, 1},
                                                  {inf, 1}, {1e19f, 1}, {1e30f, 500},       {3e-39f, 1}};
    // Equal steps in the exponent test small and large powers equally densely, each value about
    // 0.17 percent above the last. The coarser loop below repeats this with a scale of 500.
    for (double l = -2; l < 21; l += 0.000731)
        cases.emplace_back(float(std::pow(10.0, l)), 1.0f);
    for (double l = -2; l < 18; l += 0.0137)
        cases.emplace_back(float(std::pow(10.0, l)), 500.0f);
    for (const auto& [p, scale] : cases) {
        const uint32_t exact = TRACK::DsaColour(p, scale), fast = SpectralColour(p, scale);
        // The shift runs up to 24, so alpha is held to the same tolerance as the colours.
        for (int shift = 0; shift <= 24; shift += 8)
            ASSERT_LE(std::abs(int((exact >> shift) & 0xFF) - int((fast >> shift) & 0xFF)), 1)
                << p << " x " << scale << ": " << std::hex << exact << " " << fast;
    }
}
