#include "core/TrackPoints.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackMath.h"

namespace {

constexpr float kGapMarker = std::numeric_limits<float>::max();  // 3.4028235e38
// Coordinates are kept far inside the int range so that sums cannot overflow.
constexpr int64_t kPixelLimit = 1 << 28;
// Overview codes 1..255 span the display range.
constexpr double kCodeSpan = 254.0;

void OverviewPolylines(const TRACK& track, const RECT& r, double pps, double tright, std::vector<POINT>& points,
                       std::vector<int>& counts)
{
    const auto& bins = track.overview;
    const int64_t n = static_cast<int64_t>(bins.size());
    const int64_t g = TruncClamp((tright - (r.right - r.left) / pps - track.ovstart) * track.ovrate, -1, n + 1);
    int64_t start = 0;
    if (g > 0) {
        // Start at the nearest bin with data left of the view, so that the
        // curve enters the view from the left.
        start = g;
        for (int64_t i = std::min(g, n) - 1; i >= 0; --i) {
            if (bins[static_cast<size_t>(i)] != 0) {
                start = i;
                break;
            }
        }
    }
    if (start >= n)
        return;
    const int base = PixelOf(r.right + std::trunc((track.ovstart - tright) * pps));
    const int h = r.bottom - r.top;
    bool haveColumn = false;
    int columnX = 0;
    unsigned columnMin = 0, columnMax = 0;
    auto finishColumn = [&] {
        if (!haveColumn || columnX < 0 || columnMin == 0 || columnMax == 0)
            return;
        points.push_back({columnX, r.bottom - static_cast<int>(std::floor(h * (columnMin - 1.0) / kCodeSpan))});
        points.push_back({columnX, r.bottom - static_cast<int>(std::ceil(h * (columnMax - 1.0) / kCodeSpan))});
        counts.push_back(2);
    };
    for (int64_t i = start; i < n; ++i) {
        const int x = PixelOf(base + std::trunc(i * pps / track.ovrate));
        if (!haveColumn || x != columnX) {
            finishColumn();
            if (x > r.right)
                return;
            haveColumn = true;
            columnX = x;
            columnMin = 0;
            columnMax = 0;
        }
        const unsigned lo = bins[static_cast<size_t>(i)] & 0xFF;
        const unsigned hi = bins[static_cast<size_t>(i)] >> 8;
        if (lo != 0 && (columnMin == 0 || lo < columnMin))
            columnMin = lo;
        columnMax = std::max(columnMax, hi);
    }
}

void SamplePolylines(const TRACK& track, const RECT& r, double pps, double tright, std::vector<POINT>& points,
                     std::vector<int>& counts)
{
    const bool text = track.rectype == REC_STR;
    const bool flat = track.maxdisp == track.mindisp;
    const double span = static_cast<double>(track.maxdisp) - track.mindisp;
    size_t lineStart = points.size();
    auto endLine = [&] {
        // A lone point stays in the list (count 1): it is no line, but a
        // single value in view must still show as a point.
        const size_t count = points.size() - lineStart;
        if (count >= 1)
            counts.push_back(static_cast<int>(count));
        lineStart = points.size();
    };
    for (REC_ITERATOR it = track.Seek(tright - (r.right - r.left) / pps); it.IsValid(); it.Next()) {
        const int x = PixelOf(r.right + std::trunc((it.GetTime() - tright) * pps));
        if (x > r.right)
            break;
        // Overlapping records run back in time: the line ends there.
        if (points.size() > lineStart && x < points.back().x)
            endLine();
        int y;
        if (text) {
            y = r.top;
        } else if (flat) {
            y = (r.bottom + r.top) / 2;
        } else {
            const float v = it.GetValue();
            if (!std::isfinite(v) || v == kGapMarker)
                continue;  // the line bridges missing values
            y = PixelOf(r.bottom - std::trunc((r.bottom - r.top) * (v - track.mindisp) / span + 0.5));
        }
        y = std::max(r.top + 1, std::min(y, r.bottom - 1));
        const POINT p{x, y};
        if (points.size() > lineStart && points.back() == p)
            continue;
        points.push_back(p);
    }
    endLine();
}

}  // namespace

int PixelOf(double x)
{
    return static_cast<int>(TruncClamp(x, -kPixelLimit, kPixelLimit));
}

void TrackOverviewPoints(const TRACK& track, const RECT& plot, double pps, double tright, std::vector<POINT>& points,
                         std::vector<int>& counts)
{
    if (!(pps > 0) || !std::isfinite(pps) || !std::isfinite(tright))
        return;
    if (!track.overview.empty() && pps <= track.ovrate)
        OverviewPolylines(track, plot, pps, tright, points, counts);
    else
        SamplePolylines(track, plot, pps, tright, points, counts);
}
