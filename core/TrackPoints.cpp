#include "core/TrackPoints.h"

#include "core/TrackView.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackMath.h"

namespace {

// Coordinates are kept far inside the int range so that sums cannot overflow.
constexpr int64_t kPixelLimit = 1 << 28;
// Overview codes 1..255 span the display range.
constexpr double kCodeSpan = 254.0;

void OverviewPolylines(const TRACK& track, const std::vector<uint16_t>& bins, double ovrate, const RECT& r, double pps,
                       double tright, std::vector<POINT>& points, std::vector<int>& counts)
{
    const int64_t n = static_cast<int64_t>(bins.size());
    const int64_t g = TruncClamp((tright - (r.right - r.left) / pps - track.ovstart) * ovrate, -1, n + 1);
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
    const int base = ViewTimeToX(r.right, tright, pps, track.ovstart);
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
    auto columnOf = [&](int64_t i) { return PixelOf(base + std::trunc(i * pps / ovrate)); };
    const double binsPerPixel = ovrate / pps;
    for (int64_t i = start; i < n;) {
        const int x = columnOf(i);
        finishColumn();
        if (x > r.right)
            return;
        haveColumn = true;
        columnX = x;
        columnMin = 0;
        columnMax = 0;
        // The first bin of the next column: estimated, then put right by the
        // same rule, so that the bins fold into columns as one by one.
        int64_t j = std::clamp<int64_t>(static_cast<int64_t>(std::ceil((x + 1 - base) * binsPerPixel)), i + 1, n);
        while (j > i + 1 && columnOf(j - 1) != x)
            --j;
        while (j < n && columnOf(j) == x)
            ++j;
        for (; i < j; ++i) {
            const unsigned lo = bins[static_cast<size_t>(i)] & 0xFF;
            const unsigned hi = bins[static_cast<size_t>(i)] >> 8;
            if (lo != 0 && (columnMin == 0 || lo < columnMin))
                columnMin = lo;
            columnMax = std::max(columnMax, hi);
        }
    }
    finishColumn();
}

// A numeric track with many records to a pixel (a day of 1 Hz values at the
// smallest scales): one point per column, the largest of at most
// kDenseSamplesPerColumn values spread evenly over the column's records.
constexpr double kDenseRecordsPerPixel = 8;
constexpr size_t kDenseSamplesPerColumn = 16;

bool DenseNumericPolylines(const TRACK& track, const RECT& r, double pps, double tright, std::vector<POINT>& points,
                           std::vector<int>& counts)
{
    if (track.rectype != REC_NUM || track.maxdisp == track.mindisp || r.right <= r.left)
        return false;
    const auto& recs = track.recs;
    auto indexAt = [&recs](double t) {
        return size_t(
            std::lower_bound(recs.begin(), recs.end(), t, [](const auto& rec, double v) { return rec->dt < v; }) -
            recs.begin());
    };
    const double tleft = tright - (r.right - r.left) / pps;
    const size_t first = indexAt(tleft), last = indexAt(tright + 1.0 / pps);
    if (last <= first || double(last - first) < kDenseRecordsPerPixel * (r.right - r.left))
        return false;
    const double span = static_cast<double>(track.maxdisp) - track.mindisp;
    const size_t lineStart = points.size();
    size_t a = first;
    for (int x = r.left; x <= r.right && a < recs.size(); ++x) {
        // The column's end by galloping from its start: columns are short.
        const double tEnd = tright + (x + 1 - r.right) / pps;
        size_t lo = a, step = 1;
        while (lo + step < recs.size() && recs[lo + step]->dt < tEnd) {
            lo += step;
            step *= 2;
        }
        const size_t hiBound = std::min(recs.size(), lo + step + 1);
        const size_t b =
            size_t(std::lower_bound(recs.begin() + std::ptrdiff_t(lo), recs.begin() + std::ptrdiff_t(hiBound), tEnd,
                                    [](const auto& rec, double v) { return rec->dt < v; }) -
                   recs.begin());
        if (b <= a)
            continue;
        const size_t stride = std::max<size_t>(1, (b - a) / kDenseSamplesPerColumn);
        float best = -std::numeric_limits<float>::infinity();
        for (size_t i = a; i < b; i += stride) {
            const REC* rec = recs[i].get();
            if (rec->GetType() != REC_NUM)
                continue;
            const float v = static_cast<const NUM*>(rec)->value;
            if (std::isfinite(v) && v != kGapMarker)
                best = std::max(best, v);
        }
        a = b;
        if (!std::isfinite(best))
            continue;
        int y = PixelOf(r.bottom - std::trunc((r.bottom - r.top) * (best - track.mindisp) / span + 0.5));
        y = std::max(r.top + 1, std::min(y, r.bottom - 1));
        points.push_back({x, y});
    }
    if (points.size() > lineStart)
        counts.push_back(static_cast<int>(points.size() - lineStart));
    return true;
}

void SamplePolylines(const TRACK& track, const RECT& r, double pps, double tright, std::vector<POINT>& points,
                     std::vector<int>& counts)
{
    if (DenseNumericPolylines(track, r, pps, tright, points, counts))
        return;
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
        const int x = ViewTimeToX(r.right, tright, pps, it.GetTime());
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
    // Where a pixel stands for many coarse bins, the coarse level gives the
    // same columns (to within a coarse bin at their edges) for 1/64 of the work.
    constexpr double kCoarseBinsPerPixel = 4;
    const double coarseRate = track.ovrate / double(TRACK::kOverviewCoarse);
    if (!track.overviewCoarse.empty() && pps * kCoarseBinsPerPixel <= coarseRate)
        OverviewPolylines(track, track.overviewCoarse, coarseRate, plot, pps, tright, points, counts);
    else if (!track.overview.empty() && pps <= track.ovrate)
        OverviewPolylines(track, track.overview, track.ovrate, plot, pps, tright, points, counts);
    else
        SamplePolylines(track, plot, pps, tright, points, counts);
}
