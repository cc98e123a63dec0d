/*
 * Turns times into pixel columns and back for a view anchored at its right edge, so zooming and
 * recentring both come down to computing a new view end. The functions keep no state: scale, view
 * end and area are passed in, and whatever belongs to the bed is read from it on each call. Scroll
 * bars work on a copy: a getter fills an SCRBAR from the bed, and the matching store function
 * writes the changed fields back.
 */
#include "core/TrackView.h"

#include <algorithm>
#include <cmath>

#include "core/Display.h"
#include "core/Track.h"

namespace {

// Far enough outside any surface, near enough to add pixel offsets safely.
constexpr double kPixelLimit = 1e8;

// Major steps of the time axis for k = 0 .. 16.
constexpr double kMajorSteps[] = {1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 3600, 3600, 3600, 10800, 43200, 86400, 86400};
// Sub-second steps in millionths for k = -1 .. -15 (index -k).
constexpr double kFineSteps[] = {1000000, 500000, 200000, 100000, 50000, 25000, 20000, 10000,
                                 5000,    2500,   2000,   1000,   500,   250,   200,   100};

}  // namespace

int ViewTimeToX(int right, double viewEnd, double scale, double t)
{
    double d = std::trunc((viewEnd - t) * scale);
    // Only NaN differs from itself. It has to go before the clamp, which would let it through to
    // an integer cast that is undefined for it.
    if (!(d == d))
        d = kPixelLimit;
    d = std::clamp(d, -kPixelLimit, kPixelLimit);
    return right - static_cast<int>(d) - 1;
}

double ViewXToTime(int right, double viewEnd, double scale, int x)
{
    // With right 800, view end 10 and scale 100, column 749 gives 10 - 50 / 100 = 9.5, which
    // ViewTimeToX maps back to 749.
    return viewEnd - static_cast<double>(right - x - 1) / scale;
}

double VisibleSpan(const RECT& area, int nameColumnWidth, double scale)
{
    return static_cast<double>(area.Width() - nameColumnWidth) / scale;
}

double ZoomInScale(double scale)
{
    return std::min(scale * kZoomStep, kMaxPixelsPerSec);
}

double ZoomOutScale(double scale)
{
    return std::max(scale / kZoomStep, kMinPixelsPerSec);
}

double ViewEndAfterZoom(int right, int x, double viewEnd, double oldScale, double newScale)
{
    const double d = right - x;
    // The first two terms give the time d pixels left of the edge, the last puts the edge d pixels
    // after it at the new scale: d = 200, view end 100, scale 100 to 200 gives 100 - 2 + 1 = 99.
    return viewEnd - d / oldScale + d / newScale;
}

double ViewEndAtOverviewX(const DISPLAY& bed, const RECT& area, int x, double scale)
{
    const double start = bed.GetStartTime();
    const double span = bed.GetEndTime() - start;
    const RECT& b = bed.View().timeBarRect;
    // Written as a negation so that a NaN span is turned away too; a bar of no width would divide
    // by zero below.
    if (!(span > 0) || b.right == b.left)
        return 0;
    const double t = start + static_cast<double>(x - b.left) * span / static_cast<double>(b.right - b.left);
    // The view is placed by its end, so half the visible span is added to bring t to the middle.
    return t + VisibleSpan(area, bed.View().nameColumnWidth, scale) * 0.5;
}

TRACK* TrackAt(const DISPLAY& bed, const RECT& area, int x, int y)
{
    if (!area.Contains(x, y))
        return nullptr;
    for (const TRACK_ROW& r : bed.HitTestTracks(area.left, area.top, area.right))
        if (r.Contains(x, y))
            return r.track;
    return nullptr;
}

int TimeAxisIndex(double scale)
{
    // Scale 100 gives log2(0.25) + 3 = 1, a 2 s step or 200 pixels.
    return static_cast<int>(std::floor(std::log2(25.0 / scale))) + 3;
}

double TimeAxisStep(double scale)
{
    const int k = TimeAxisIndex(scale);
    constexpr int kLast = int(std::size(kMajorSteps)) - 1;
    // Beyond the table the step doubles with each halving of the scale, so
    // a view of decades (parts of a file years apart) shows a few labels,
    // not ten thousand a paint.
    if (k > kLast)
        return kMajorSteps[kLast] * std::exp2(std::min(k - kLast, 40));
    if (k >= 0)
        return kMajorSteps[k];
    // Entry 0 is never reached, as k = 0 returned above; indexes past the table stay at its finest
    // step, 0.0001 s.
    return kFineSteps[std::min<int>(-k, std::size(kFineSteps) - 1)] / 1000000.0;
}

SCRBAR GetTimeBar(const DISPLAY& bed)
{
    SCRBAR bar;
    bar.vertical = 0;
    bar.page = bed.TimePage();
    bar.total = bed.TimeTotal();
    bar.position = bed.TimePos();
    bar.dragging = bed.View().Dragging(DragMode::TimeBar) ? 1 : 0;
    bar.rect = bed.View().timeBarRect;
    return bar;
}

void StoreTimeBar(DISPLAY& bed, const SCRBAR& bar)
{
    bed.SetTimePage(bar.page);
    bed.SetTimePos(bar.position);
    bed.View().timeBarRect = bar.rect;
}

SCRBAR GetTrackBar(const DISPLAY& bed)
{
    SCRBAR bar;
    bar.vertical = 1;
    bar.page = bed.View().trackPage;
    bar.total = bed.View().trackTotal;
    bar.position = bed.View().trackScrollPos;
    bar.dragging = bed.View().Dragging(DragMode::TrackBar) ? 1 : 0;
    bar.rect = bed.View().trackBarRect;
    return bar;
}

void StoreTrackBar(DISPLAY& bed, const SCRBAR& bar)
{
    // Unlike the time bar, the total is written back here as well.
    bed.View().trackPage = bar.page;
    bed.View().trackTotal = bar.total;
    bed.View().trackScrollPos = bar.position;
    bed.View().trackBarRect = bar.rect;
}
