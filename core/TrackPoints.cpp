#include "core/TrackPoints.h"

#include "core/TrackView.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <tuple>
#include <utility>

#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackMath.h"

namespace {

// Coordinates are kept far inside the int range so that sums cannot overflow.
constexpr int64_t kPixelLimit = 1 << 28;
// Overview codes 1..255 span the display range.
constexpr double kCodeSpan = 254.0;

// Room for `more` elements, growing as appending would (never to the exact
// size again and again when a caller appends several tracks).
template <typename T>
void ReserveMore(std::vector<T>& v, size_t more)
{
    if (v.capacity() - v.size() < more)
        v.reserve(std::max(v.size() + more, 2 * v.capacity()));
}

// The lowest nonzero minimum code and the highest maximum code of the bins
// [first, end) (0 where there is none). Zoomed out, every bin of a day goes
// through here each frame: no branch per bin, and blocks of a fixed length
// that the compiler turns into vector code.
std::pair<unsigned, unsigned> FoldBins(const uint16_t* first, const uint16_t* end)
{
    // An empty bin's minimum code 0 counts as 255 (above every real code 1..255).
    constexpr size_t kBlock = 16;
    uint8_t lowest = 0xFF, highest = 0;
    for (; end - first >= std::ptrdiff_t(kBlock); first += kBlock) {
        std::array<uint8_t, kBlock> lows, highs;
        for (size_t k = 0; k < kBlock; ++k) {
            lows[k] = uint8_t((first[k] & 0xFF) - 1);
            highs[k] = uint8_t(first[k] >> 8);
        }
        uint8_t blockLow = 0xFF, blockHigh = 0;
        for (size_t k = 0; k < kBlock; ++k) {
            blockLow = std::min(blockLow, lows[k]);
            blockHigh = std::max(blockHigh, highs[k]);
        }
        lowest = std::min(lowest, blockLow);
        highest = std::max(highest, blockHigh);
    }
    for (; first < end; ++first) {
        lowest = std::min(lowest, uint8_t((*first & 0xFF) - 1));
        highest = std::max(highest, uint8_t(*first >> 8));
    }
    return {lowest == 0xFF ? 0u : lowest + 1u, highest};
}

// How the overview bins [start, n) fold into the columns of a plot: bin i
// falls in column base + trunc(i pps / ovrate), up to the column right.
struct ColumnKey {
    int base, right;
    double pps, ovrate;
    int64_t start, n;
    bool operator==(const ColumnKey&) const = default;
};
struct ColumnPlan {
    ColumnKey key{};
    std::vector<int> xs;          // each column's x
    std::vector<int64_t> firsts;  // column c holds bins [firsts[c], firsts[c + 1])
};

// The columns of a key. The rows of a view share them (the tracks of a bed
// mostly have the same overview start and rate): the last few plans are
// kept, so that a frame works them out once rather than once a row.
const ColumnPlan& PlanColumns(const ColumnKey& key)
{
    constexpr size_t kKept = 4;
    thread_local std::array<ColumnPlan, kKept> plans;
    thread_local size_t nextPlan = 0;
    for (const ColumnPlan& p : plans)
        if (!p.firsts.empty() && p.key == key)
            return p;
    ColumnPlan& plan = plans[nextPlan];
    nextPlan = (nextPlan + 1) % kKept;
    plan.key = key;
    plan.xs.clear();
    plan.firsts.clear();
    // Named copies rather than structured bindings: the lambda below captures
    // them, which not every compiler accepts for bindings.
    const int base = key.base;
    const int right = key.right;
    const double pps = key.pps;
    const double ovrate = key.ovrate;
    const int64_t start = key.start;
    const int64_t n = key.n;
    auto columnOf = [&](int64_t i) { return PixelOf(base + std::trunc(i * pps / ovrate)); };
    const double binsPerPixel = ovrate / pps;
    int x = columnOf(start);
    int64_t i = start;
    while (i < n && x <= right) {
        // The first bin of the next column: estimated, then put right by the
        // same rule, so that the bins fold into columns as one by one.
        int64_t j = std::clamp<int64_t>(static_cast<int64_t>(std::ceil((x + 1 - base) * binsPerPixel)), i + 1, n);
        while (j > i + 1 && columnOf(j - 1) != x)
            --j;
        int next = j < n ? columnOf(j) : x;
        while (j < n && next == x)
            next = ++j < n ? columnOf(j) : x;
        plan.xs.push_back(x);
        plan.firsts.push_back(i);
        i = j;
        x = next;
    }
    plan.firsts.push_back(i);
    return plan;
}

void OverviewPolylines(const TRACK& track, const std::vector<uint16_t>& bins, double ovrate, const RECT& r, double pps,
                       double tright, std::vector<POINT>& points, std::vector<int>& counts)
{
    const int64_t n = static_cast<int64_t>(bins.size());
    const int64_t g = TruncClamp((tright - (r.right - r.left) / pps - track.Head().ovstart) * ovrate, -1, n + 1);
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
    const int base = ViewTimeToX(r.right, tright, pps, track.Head().ovstart);
    const ColumnPlan& plan = PlanColumns(ColumnKey{base, r.right, pps, ovrate, start, n});
    const int h = r.bottom - r.top;
    // The rows of the codes 1..255 as the lower and the upper end of a
    // column (the same for every column: worked out once, not per column).
    std::array<int, 256> lowRow, highRow;
    for (unsigned code = 1; code < 256; ++code) {
        lowRow[code] = r.bottom - static_cast<int>(std::floor(h * (code - 1.0) / kCodeSpan));
        highRow[code] = r.bottom - static_cast<int>(std::ceil(h * (code - 1.0) / kCodeSpan));
    }
    ReserveMore(points, 2 * plan.xs.size());
    ReserveMore(counts, plan.xs.size());
    for (size_t c = 0; c < plan.xs.size(); ++c) {
        const int x = plan.xs[c];
        if (x < 0)
            continue;
        const auto [lo, hi] = FoldBins(bins.data() + plan.firsts[c], bins.data() + plan.firsts[c + 1]);
        if (lo == 0 || hi == 0)
            continue;
        points.push_back({x, lowRow[lo]});
        points.push_back({x, highRow[hi]});
        counts.push_back(2);
    }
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
    const double ovrate = track.Head().ovrate;
    const double coarseRate = ovrate / double(TRACK::kOverviewCoarse);
    if (!track.OverviewCoarse().empty() && pps * kCoarseBinsPerPixel <= coarseRate)
        OverviewPolylines(track, track.OverviewCoarse(), coarseRate, plot, pps, tright, points, counts);
    else if (!track.Overview().empty() && pps <= ovrate)
        OverviewPolylines(track, track.Overview(), ovrate, plot, pps, tright, points, counts);
    else
        SamplePolylines(track, plot, pps, tright, points, counts);
}
