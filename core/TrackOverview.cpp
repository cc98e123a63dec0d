// The min/max overview of a waveform track (one 16-bit bin per 1/25 s) and
// the spectral array of EEG-like tracks read from files.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <tuple>

#include "core/Config.h"
#include "core/Display.h"
#include "core/FFT.h"
#include "core/Resample.h"
#include "core/Track.h"
#include "core/TrackMath.h"

namespace {

// Polls of 100 us a rebuild between slices waits at most for the threads
// waiting for the track to take it.
constexpr int kRebuildHandoffPolls = 200;
// Slots before a piece of the spectral array's samples whose records a
// piece still reads (more than the grid's padding and the holes it closes).
constexpr int64_t kPieceMarginSlots = 64;
// Slack added to time offsets before they become bin or sample indices.
constexpr double kTimeSlackSec = 0.000005;
// Most bins of an overview: 14 days at the full rate (60 MB). A lowered rate
// makes the same bins cover a longer span.
constexpr int64_t kMaxOverviewBins = int64_t(kMaxOverviewSpanSec * TRACK::kOverviewRate);
// Codes 1..255 cover the display range; 0 is "no value".
constexpr uint8_t kCodeNone = 0;
constexpr uint8_t kCodeBottom = 1;
constexpr uint8_t kCodeTop = 255;
// A flat display range (minimum = maximum) puts every value in the middle.
constexpr uint8_t kCodeMiddle = 128;

// Spectral-array colours from power 1e0 (dark blue) up to 1e19 (red).
constexpr uint32_t kDsaColours[20] = {0xFF000033, 0xFF000066, 0xFF000099, 0xFF0000CC, 0xFF0000FF,
                                      0xFF0099FF, 0xFF00FFFF, 0xFF00FF66, 0xFF00FF33, 0xFF33FF33,
                                      0xFF99FF99, 0xFFFFFFCC, 0xFFFFFF66, 0xFFFFFF00, 0xFFFFCC33,
                                      0xFFFFCCCC, 0xFFFF9989, 0xFFFF6666, 0xFFFF3333, 0xFFFF0000};
constexpr double kDsaTopDecade = 19;

const WAV* AsWav(const REC* r)
{
    return r && r->GetType() == REC_WAV ? static_cast<const WAV*>(r) : nullptr;
}

}  // namespace

namespace {

// The code of x in the display range [mindisp, maxdisp]; inline, as the
// overview codes two values a bin.
inline uint8_t CodeOf(float x, float mindisp, float maxdisp)
{
    if (std::isnan(x) || x == kFloatGap)
        return kCodeNone;
    if (x > maxdisp)
        return kCodeTop;
    if (x < mindisp)
        return kCodeBottom;
    if (maxdisp == mindisp)
        return kCodeMiddle;
    float c = (x - mindisp) * 254.0f / (maxdisp - mindisp) + 1.0f;
    if (!(c >= 1.0f))
        return kCodeBottom;  // a display range that is not a number
    if (c >= 255.0f)
        return kCodeTop;
    return uint8_t(c);
}

}  // namespace

uint8_t TRACK::ValueCode(float x, float mindisp, float maxdisp)
{
    return CodeOf(x, mindisp, maxdisp);
}

namespace {

// Recomputes the coarse bins that cover fine bins [first, end).
void UpdateCoarseBins(const std::vector<uint16_t>& fine, std::vector<uint16_t>& coarse, size_t first, size_t end)
{
    constexpr size_t k = TRACK::kOverviewCoarse;
    const size_t need = (fine.size() + k - 1) / k;
    if (coarse.size() < need)
        coarse.resize(need, 0);
    for (size_t c = first / k; c * k < end && c < coarse.size(); ++c) {
        unsigned lo = 0, hi = 0;
        for (size_t i = c * k; i < std::min(fine.size(), c * k + k); ++i) {
            const unsigned l = fine[i] & 0xFF, h = fine[i] >> 8;
            if (l != 0 && (lo == 0 || l < lo))
                lo = l;
            hi = std::max(hi, h);
        }
        coarse[c] = uint16_t(lo | (hi << 8));
    }
}

}  // namespace

namespace {

// Fine bins [first, end) that a wave record codes in an overview whose bin 0
// starts at `start`, at `rate` bins a second. A record shorter than a bin
// still codes the bin it starts in, so that it is drawn at any zoom (bins are
// long when the overview rate was lowered).
std::pair<int64_t, int64_t> RecordBins(const WAV& w, double start, double rate)
{
    const int64_t maxBins = kMaxOverviewBins;
    const int64_t first = TruncClamp((w.dt - start + kTimeSlackSec) * rate, 0, maxBins);
    const int64_t end =
        std::max(TruncClamp((w.GetEndTime() - start + kTimeSlackSec) * rate, 0, maxBins), std::min(first + 1, maxBins));
    return {first, end};
}

}  // namespace

size_t TRACK::UpdateOverview(const REC& rec)
{
    int64_t first = 0, end = 0;
    const size_t written = CodeFineBins(rec, first, end);
    if (first < end)
        UpdateCoarseBins(overview.Values(), overviewCoarse, size_t(first), size_t(end));
    return written;
}

size_t TRACK::CodeFineBins(const REC& rec, int64_t& first, int64_t& end)
{
    first = end = 0;
    const WAV* w = AsWav(&rec);
    if (!w || !IsOverviewRecord(*w) || ovstart == 0 || w->dt < ovstart)
        return 0;
    if (!std::isfinite(ovrate) || !(ovrate > 0))
        return 0;
    std::tie(first, end) = RecordBins(*w, ovstart, ovrate);
    if (first >= end) {
        first = end = 0;
        return 0;
    }
    if (overview.size() < size_t(end)) {
        // A live bed's overview grows a sixteenth at a time, not by doubling:
        // spare capacity is memory the bed holds for nothing.
        if (overview.capacity() < size_t(end))
            overview.Reserve(size_t(end) + size_t(end) / 16);
        overview.Resize(size_t(end));
    }
    return CodeBins(*w, first, end, overview.Write(size_t(first), size_t(end)));
}

void TRACK::CodeRecordsLocked(size_t from)
{
    // A coarse bin covers the fine bins of dozens of records: coded once from
    // all of them, not again for each.
    size_t lo = overview.size();
    for (size_t i = from; i < recs.size(); ++i) {
        int64_t first, end;
        CodeFineBins(*recs[i], first, end);
        if (first < end)
            lo = std::min(lo, size_t(first));
    }
    if (lo < overview.size())
        UpdateCoarseBins(overview.Values(), overviewCoarse, lo, overview.size());
}

size_t TRACK::CodeBins(const WAV& w, int64_t lo, int64_t hi, uint16_t* bins)
{
    const auto [first, end] = RecordBins(w, ovstart, ovrate);
    lo = std::max(lo, first);
    hi = std::min({hi, end, int64_t(overview.size())});
    const float* s = w.samples.data();
    const int64_t count = int64_t(w.samples.size());
    const double rate = double(w.srate);
    size_t written = 0;
    for (int64_t b = lo; b < hi; ++b) {
        const double n = double(b - first);
        const int64_t s0 = TruncClamp((n / ovrate + kTimeSlackSec) * rate, 0, count);
        // A bin also takes the first sample of the next bin, so the line joins up.
        const int64_t s1 = std::min(TruncClamp(((n + 1) / ovrate + kTimeSlackSec) * rate, -1, count) + 1, count);
        if (s0 >= s1)
            continue;  // a fractional rate can leave a bin without samples
        float vlo = std::numeric_limits<float>::infinity();
        float vhi = -std::numeric_limits<float>::infinity();
        bool any = false;
        for (int64_t i = s0; i < s1; ++i) {
            float v = s[i];
            if (std::isnan(v) || v == kFloatGap)
                continue;
            vlo = std::min(vlo, v);
            vhi = std::max(vhi, v);
            any = true;
        }
        uint16_t bin = 0;
        if (any)
            bin = uint16_t(CodeOf(vlo, mindisp, maxdisp) | (uint16_t(CodeOf(vhi, mindisp, maxdisp)) << 8));
        bins[b] = bin;
        ++written;
    }
    return written;
}

void TRACK::RebuildOverview()
{
    if (rectype != REC_WAV && rectype != REC_NUM)
        return;
    std::unique_lock l(lock);
    const OverviewPlan p = rectype == REC_WAV ? PlanOverview(ovscale) : OverviewPlan{};
    // A bed being loaded has no one else at its tracks: one pass.
    const bool loadingBed = bed && bed->IsLoading(std::memory_order_relaxed);
    if (loadingBed || recs.size() <= kRebuildSliceRecs || p.rate == 0 || !(p.end > p.start)) {
        RebuildOverviewLocked();
        return;
    }
    // A long wave track is coded a slice of records at a time and the lock
    // let go in between: a device's intake into this track, and the painter,
    // wait for one slice, never for the whole track. The same bins again (a
    // new display range) are coded over in place, so that the overview stays
    // drawn meanwhile.
    if (!(p.rate == ovrate && p.start == ovstart && overview.size() >= p.bins)) {
        ovrate = p.rate;
        overview.Renew(p.bins);
        overviewCoarse.assign(p.coarseBins, 0);
        ovstart = p.start;
    }
    stale = false;
    const double start = ovstart, rate = ovrate;
    const uint64_t reorders = records_.Reorders();
    for (size_t i = 0; i < recs.size();) {
        for (const size_t end = std::min(recs.size(), i + kRebuildSliceRecs); i < end; ++i)
            UpdateOverview(*recs[i]);
        l.unlock();
        // Those waiting for the track go first; one that does not come within
        // the bound is not waited for.
        for (int k = 0; k < kRebuildHandoffPolls && lockWaiters.load() > 0; ++k)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        l.lock();
        // An edit or a record far ahead planned the overview anew in between
        // and coded every record itself.
        if (ovstart != start || ovrate != rate)
            return;
        // An edit that kept the plan moved the records under the slice
        // index and kept bins this pass had not coded yet: one whole pass.
        if (records_.Reorders() != reorders) {
            RebuildOverviewLocked();
            return;
        }
    }
    UpdateDsaLocked(p, nullptr);
}

void TRACK::UpdateNumericCoarse(const REC& r)
{
    if (r.GetType() != REC_NUM || ovstart == 0 || r.dt < ovstart)
        return;
    const double coarseRate = ovrate / double(kOverviewCoarse);
    if (!std::isfinite(coarseRate) || !(coarseRate > 0))
        return;
    const int64_t maxBins = kMaxOverviewBins / int64_t(kOverviewCoarse);
    const int64_t c = TruncClamp((r.dt - ovstart + kTimeSlackSec) * coarseRate, 0, maxBins);
    if (c >= maxBins)
        return;
    const unsigned code = ValueCode(static_cast<const NUM&>(r).value);
    if (code == kCodeNone)
        return;
    if (overviewCoarse.size() <= size_t(c))
        overviewCoarse.resize(size_t(c) + 1, 0);
    uint16_t& bin = overviewCoarse[size_t(c)];
    const unsigned lo = bin & 0xFF, hi = bin >> 8;
    bin = uint16_t((lo == 0 ? code : std::min(lo, code)) | (std::max(hi, code) << 8));
}

TRACK::OverviewPlan TRACK::PlanOverview(double scale) const
{
    OverviewPlan p;
    if (rectype != REC_WAV && rectype != REC_NUM)
        return p;
    // The span covers records that can be placed in time: one with time 0, a
    // time or rate that is not a number, or no samples would otherwise stretch
    // the overview back to 1970 or to infinity.
    double start = std::numeric_limits<double>::infinity();
    double end = -std::numeric_limits<double>::infinity();
    double covered = 0;  // seconds the wave records cover
    size_t count = 0;
    for (const auto& r : recs) {
        if (rectype == REC_WAV) {
            const WAV* w = AsWav(r.get());
            if (!w || !IsOverviewRecord(*w))
                continue;
            const double e = w->GetEndTime();
            start = std::min(start, w->dt);
            end = std::max(end, e);
            covered += e - w->dt;
            p.samples += w->samples.size();
        } else {
            if (r->GetType() != REC_NUM || !(r->dt > 0) || !std::isfinite(r->dt))
                continue;
            start = std::min(start, r->dt);
            end = std::max(end, r->dt);
        }
        ++count;
    }
    if (!std::isfinite(start))
        return p;
    p.start = start;
    p.end = end;
    double rate = kOverviewRate;
    // Bins the records can fill: the time they cover (a wave) or one coarse
    // bin each (a number), a bin more at each record's ends, and a floor. A
    // span much longer than that (records far apart, more than twice what
    // they fill) gets longer bins rather than bins that stay empty. Up to
    // twice, the full rate stays: an edit that erases part of a day then
    // keeps the rate, and with it every bin it did not touch.
    const double fillable = (rectype == REC_WAV ? covered * rate : 0) +
                            double(count) * (rectype == REC_WAV ? 2.0 : 2.0 * kOverviewCoarse) +
                            double(kOverviewFloorBins);
    const double dense = (end - start) * rate;
    if (dense > 2 * fillable)
        rate *= fillable / dense;
    // The bed's share comes on top: all its overviews within its budget.
    rate *= std::clamp(scale, 1e-9, 1.0);
    p.rate = rate;
    const int64_t n = TruncClamp((end - start + kTimeSlackSec) * rate, 0, kMaxOverviewBins);
    if (rectype == REC_WAV) {
        p.bins = size_t(n);
        p.coarseBins = (p.bins + kOverviewCoarse - 1) / kOverviewCoarse;
    } else {
        p.coarseBins = size_t(n) / kOverviewCoarse + 1;
    }
    return p;
}

size_t TRACK::PlannedOverviewBytes() const
{
    OverviewPlan p = PlanOverview(1.0);
    return (p.bins + p.coarseBins) * sizeof(uint16_t);
}

void TRACK::RebuildNumericCoarseLocked(const OverviewPlan* planned)
{
    stale = false;
    std::vector<uint16_t>().swap(overviewCoarse);
    const OverviewPlan p = planned ? *planned : PlanOverview(ovscale);
    if (p.rate == 0) {
        ovstart = 0;
        return;
    }
    ovrate = p.rate;
    ovstart = p.start;
    for (const auto& r : recs)
        UpdateNumericCoarse(*r);
}

void TRACK::ReplanOverviewLocked(const WAV& added)
{
    const OverviewPlan p = PlanOverview(ovscale);
    if (showdsa || ovstart == 0 || overview.empty() || p.rate == 0 || !(p.end > p.start) || p.rate > ovrate ||
        p.bins == 0) {
        RebuildOverviewLocked();
        return;
    }
    // Bins merged from coarser ones may differ at their edges from what a
    // rebuild codes: an edit rebuilds rather than keeps them.
    stale = true;
    const std::vector<uint16_t> old = overview.Take();
    const double oldStart = ovstart, oldRate = ovrate;
    overview.Renew(p.bins);
    uint16_t* out = overview.Write(0, p.bins);
    const auto bins = int64_t(p.bins);
    for (size_t i = 0; i < old.size(); ++i) {
        if (old[i] == 0)
            continue;
        // The new bins the old one's span falls in take its lowest and
        // highest codes (an old bin holds the first sample after it too, so
        // the lines still join up).
        const double from = (oldStart + double(i) / oldRate - p.start) * p.rate;
        const double to = (oldStart + double(i + 1) / oldRate - p.start) * p.rate;
        constexpr double kBinSlack = 1e-6;
        const int64_t first = TruncClamp(from + kBinSlack, 0, bins - 1);
        const int64_t end = std::max(first + 1, TruncClamp(std::ceil(to - kBinSlack), 0, bins));
        const unsigned lo = old[i] & 0xFF, hi = old[i] >> 8;
        for (int64_t j = first; j < end; ++j) {
            uint16_t& bin = out[j];
            const unsigned l = bin & 0xFF, h = bin >> 8;
            bin = uint16_t((l == 0 || (lo != 0 && lo < l) ? lo : l) | std::max(h, hi) << 8);
        }
    }
    ovstart = p.start;
    ovrate = p.rate;
    overviewCoarse.assign(p.coarseBins, 0);
    UpdateCoarseBins(overview.Values(), overviewCoarse, 0, overview.size());
    UpdateOverview(added);
}

void TRACK::RebuildOverviewLocked(const OverviewPlan* planned)
{
    if (rectype == REC_NUM) {
        RebuildNumericCoarseLocked(planned);
        return;
    }
    if (rectype != REC_WAV)
        return;
    stale = false;
    const OverviewPlan p = planned ? *planned : PlanOverview(ovscale);
    if (p.rate == 0) {
        // Nothing left to show: an overview of removed data must not stay drawn.
        overview.Renew();
        std::vector<uint16_t>().swap(overviewCoarse);
        ovstart = 0;
        return;
    }
    if (!(p.end > p.start))
        return;
    ovrate = p.rate;
    overview.Renew(p.bins);
    overviewCoarse.assign(p.coarseBins, 0);
    ovstart = p.start;
    CodeRecordsLocked(0);
    UpdateDsaLocked(p, nullptr);
}

namespace {

// Index ranges [first, end) sorted and with overlapping or touching ones joined.
using IndexRanges = std::vector<std::pair<int64_t, int64_t>>;
void JoinRanges(IndexRanges& r)
{
    std::sort(r.begin(), r.end());
    size_t out = 0;
    for (size_t i = 0; i < r.size(); ++i) {
        if (r[i].first >= r[i].second)
            continue;
        if (out > 0 && r[i].first <= r[out - 1].second)
            r[out - 1].second = std::max(r[out - 1].second, r[i].second);
        else
            r[out++] = r[i];
    }
    r.resize(out);
}

// Index of time t in a grid from `start` at `rate` per second, clamped to
// [0, count] and widened by `margin` (down for the low end, up for the high).
int64_t GridIndex(double t, double start, double rate, int64_t margin, int64_t count)
{
    const int64_t i = TruncClamp((t - start + kTimeSlackSec) * rate, -1, count);
    return std::clamp(i + margin, int64_t(0), count);
}

// Bins and slots of a changed span coded again on either side: a bin also
// takes the first sample of the next one, a record shorter than a bin codes
// the bin it starts in, and the sample grid closes holes of two slots from
// their neighbours.
constexpr int64_t kBinMargin = 2;
constexpr int64_t kSlotMargin = 4;

}  // namespace

void TRACK::RefreshOverviewLocked(const ChangedSpans& changed)
{
    if (rectype != REC_WAV && rectype != REC_NUM)
        return;
    if (stale || ovstart == 0) {
        RebuildOverviewLocked();
        return;
    }
    const OverviewPlan p = PlanOverview(ovscale);
    // A new rate gives every bin another span: nothing can be kept.
    if (p.rate == 0 || p.rate != ovrate || !(p.end > p.start)) {
        RebuildOverviewLocked(&p);
        return;
    }
    if (rectype == REC_NUM) {
        if (!RefreshNumericCoarse(p, changed))
            RebuildNumericCoarseLocked(&p);
        return;
    }
    if (!RefreshWaveBins(p, changed)) {
        RebuildOverviewLocked(&p);
        return;
    }
    UpdateDsaLocked(p, &changed);
}

bool TRACK::RefreshWaveBins(const OverviewPlan& p, const ChangedSpans& changed)
{
    // Bins around the changed spans are coded again, on the new grid.
    IndexRanges dirty;
    for (const auto& [lo, hi] : changed)
        dirty.emplace_back(GridIndex(lo, p.start, p.rate, -kBinMargin, kMaxOverviewBins),
                           GridIndex(hi, p.start, p.rate, kBinMargin + 1, kMaxOverviewBins));
    JoinRanges(dirty);
    auto recoded = [&dirty](int64_t first, int64_t end) {
        auto it = std::upper_bound(dirty.begin(), dirty.end(), first,
                                   [](int64_t b, const std::pair<int64_t, int64_t>& r) { return b < r.first; });
        return it != dirty.begin() && first >= std::prev(it)->first && end <= std::prev(it)->second;
    };
    // When the start moved (an edit at the beginning, a crop), the kept bins
    // move with it. What a bin holds depends only on the record that codes it
    // and the bin's place within that record, so the old bins are what a
    // rebuild gives, moved, for the records of the old span that start and
    // end the same number of bins further on: then a move by a fraction of a
    // bin keeps them too. The move is that of a record halfway through the
    // queue; the few records off the bin grid by another fraction (the rest
    // of a block an earlier edit cut) have their old and new bins coded
    // again, and where there are more every bin is.
    const bool moved = p.start != ovstart;
    auto keptShift = [&](const REC& r, int64_t& shift) {
        const WAV* w = AsWav(&r);
        if (!w || !IsOverviewRecord(*w) || !(w->dt >= ovstart))
            return false;
        const auto [first, end] = RecordBins(*w, p.start, p.rate);
        if (recoded(first, end))
            return false;
        shift = RecordBins(*w, ovstart, p.rate).first - first;
        return true;
    };
    int64_t shift = 0;
    if (moved) {
        bool known = false;
        for (size_t i = recs.size() / 2; i < recs.size() && !known; ++i)
            known = keptShift(*recs[i], shift);
        for (size_t i = recs.size() / 2; i-- > 0 && !known;)
            known = keptShift(*recs[i], shift);
        if (!known || !(std::llabs(shift) < int64_t(overview.size())))
            return false;
    }
    constexpr size_t kMaxOffGridRecords = 16;
    IndexRanges offGrid;
    // The rebuild's size: the plan's, or more where a record's bins reach further.
    int64_t size = int64_t(p.bins);
    for (const auto& r : recs) {
        const WAV* w = AsWav(r.get());
        if (!w || !IsOverviewRecord(*w))
            continue;
        const auto [first, end] = RecordBins(*w, p.start, p.rate);
        if (moved && w->dt >= ovstart && !recoded(first, end)) {
            const auto [oldFirst, oldEnd] = RecordBins(*w, ovstart, p.rate);
            if (oldFirst - shift != first || oldEnd - shift != end) {
                if (offGrid.size() >= 2 * kMaxOffGridRecords)
                    return false;
                offGrid.emplace_back(first, end);
                offGrid.emplace_back(oldFirst - shift, oldEnd - shift);
            }
        }
        if (first < end)
            size = std::max(size, end);
    }
    dirty.insert(dirty.end(), offGrid.begin(), offGrid.end());
    for (auto& [b0, b1] : dirty) {
        b0 = std::clamp(b0, int64_t(0), size);
        b1 = std::clamp(b1, int64_t(0), size);
    }
    JoinRanges(dirty);

    const size_t oldSize = overview.size();
    if (shift > 0)
        overview.DropFront(size_t(shift));
    else if (shift < 0)
        overview.InsertFront(size_t(-shift));
    if (overview.size() != size_t(size))
        overview.Resize(size_t(size));
    ovstart = p.start;
    // The dirty bins, recorded once each: the records code them below.
    uint16_t* bins = overview.Write(0, 0);
    for (const auto& [b0, b1] : dirty) {
        bins = overview.Write(size_t(b0), size_t(b1));
        std::fill(bins + b0, bins + b1, uint16_t(0));
    }
    // Records code the dirty bins in queue order, as in a rebuild (a later
    // record that shares a bin with an earlier one writes it last).
    for (const auto& r : recs) {
        const WAV* w = AsWav(r.get());
        if (!w || !IsOverviewRecord(*w))
            continue;
        const auto [first, end] = RecordBins(*w, ovstart, ovrate);
        for (const auto& [b0, b1] : dirty)
            if (first < b1 && b0 < end)
                CodeBins(*w, b0, b1, bins);
    }
    if (shift != 0 || oldSize != size_t(size)) {
        overviewCoarse.assign((overview.size() + kOverviewCoarse - 1) / kOverviewCoarse, 0);
        UpdateCoarseBins(overview.Values(), overviewCoarse, 0, overview.size());
    } else {
        for (const auto& [b0, b1] : dirty)
            UpdateCoarseBins(overview.Values(), overviewCoarse, size_t(b0), size_t(b1));
    }
    return true;
}

bool TRACK::RefreshNumericCoarse(const OverviewPlan& p, const ChangedSpans& changed)
{
    if (p.start != ovstart)
        return false;  // a moved start: the rebuild walks a few values per bin
    const double coarseRate = p.rate / double(kOverviewCoarse);
    if (!std::isfinite(coarseRate) || !(coarseRate > 0))
        return false;
    const int64_t maxBins = kMaxOverviewBins / int64_t(kOverviewCoarse);
    auto binOf = [&](const REC& r) -> int64_t {
        if (r.GetType() != REC_NUM || r.dt < ovstart || ValueCode(static_cast<const NUM&>(r).value) == kCodeNone)
            return -1;
        const int64_t c = TruncClamp((r.dt - ovstart + kTimeSlackSec) * coarseRate, 0, maxBins);
        return c < maxBins ? c : -1;
    };
    // A rebuild sizes the coarse level to the last bin a value codes.
    int64_t size = 0;
    for (const auto& r : recs)
        size = std::max(size, binOf(*r) + 1);
    IndexRanges dirty;
    for (const auto& [lo, hi] : changed)
        dirty.emplace_back(GridIndex(lo, p.start, coarseRate, -1, size), GridIndex(hi, p.start, coarseRate, 2, size));
    JoinRanges(dirty);
    overviewCoarse.resize(size_t(size), 0);
    if (size == 0)
        std::vector<uint16_t>().swap(overviewCoarse);
    for (const auto& [c0, c1] : dirty)
        std::fill(overviewCoarse.begin() + ptrdiff_t(c0), overviewCoarse.begin() + ptrdiff_t(c1), uint16_t(0));
    for (const auto& r : recs) {
        const int64_t c = binOf(*r);
        for (const auto& [c0, c1] : dirty)
            if (c >= c0 && c < c1)
                UpdateNumericCoarse(*r);
    }
    return true;
}

void TRACK::UpdateDsaLocked(const OverviewPlan& p, const ChangedSpans* changed)
{
    if (!showdsa)
        return;
    // The spectral array holds half a float per sample of the span: only for
    // spans the records fill (records far apart would make it huge).
    int64_t moved = 0;
    const double start = DsaGridStart(p.start, moved);
    const size_t n = SpanCount(start, p.end, srate);
    if (!(double(n) <= 2.0 * double(p.samples) + double(kOverviewFloorBins))) {
        dsa.Renew();
        dsaSlots = 0;
        return;
    }
    if (!changed || dsaSlots == 0 || dsaRate != srate || !ShiftDsa(start, moved)) {
        ComputeDsaLocked(start, p.end);
        return;
    }
    const int64_t count = int64_t(n);
    const double rate = double(srate);
    const int64_t win = int64_t(kDsaWindow);
    IndexRanges dirty;
    for (const auto& [lo, hi] : *changed)
        dirty.emplace_back(GridIndex(lo, start, rate, -kSlotMargin, count),
                           GridIndex(hi, start, rate, kSlotMargin + 1, count));
    // A new length moves the last window that is computed.
    if (n != dsaSlots)
        dirty.emplace_back(std::max<int64_t>(0, int64_t(std::min(n, dsaSlots)) - 2 * win), count);
    JoinRanges(dirty);

    // The samples of the span are worked out in pieces: the windows an edit
    // reaches, and what fills the missing samples at their ends. A missing
    // sample takes the value before it (the first value for those at the
    // start), so a change reaches on through the missing samples after it.
    constexpr int64_t kPiece = 1 << 14;
    auto valueBefore = [&](int64_t s, float& value) {
        for (int64_t end = s; end > 0;) {
            const int64_t begin = std::max<int64_t>(0, end - kPiece);
            const std::vector<float> piece = GetGridSamples(start, p.end, size_t(begin), size_t(end));
            for (size_t i = piece.size(); i-- > 0;)
                if (!std::isnan(piece[i])) {
                    value = piece[i];
                    return true;
                }
            end = begin;
        }
        return false;
    };
    // The first slot from s on that holds a value, or count.
    auto nextValue = [&](int64_t s, float* value) {
        for (; s < count; s += kPiece) {
            const std::vector<float> piece = GetGridSamples(start, p.end, size_t(s), size_t(s + kPiece));
            for (size_t i = 0; i < piece.size(); ++i)
                if (!std::isnan(piece[i])) {
                    if (value)
                        *value = piece[i];
                    return s + int64_t(i);
                }
        }
        return count;
    };
    for (auto& [s0, s1] : dirty) {
        s1 = nextValue(s1, nullptr);
        float unused;
        if (!valueBefore(s0, unused))
            s0 = 0;
    }
    JoinRanges(dirty);
    if (dsa.size() != n / 2 + 1)
        dsa.Resize(n / 2 + 1);
    dsaSlots = n;
    const auto& w = HannWindow();
    std::array<float, kDsaWindow> x, previous;
    std::array<float, kDsaWindow / 2> powers;
    bool havePowers = false;
    for (const auto& [s0, s1] : dirty) {
        const int64_t a0 = s0 / win * win;
        const int64_t a1 = std::min(count, (s1 + win - 1) / win * win);
        std::vector<float> v = GetGridSamples(start, p.end, size_t(a0), size_t(a1));
        float fill = std::numeric_limits<float>::quiet_NaN();
        if (valueBefore(a0, fill)) {
            for (size_t i = 0; i < v.size() && std::isnan(v[i]); ++i)
                v[i] = fill;
        } else if (!FillNanGaps(v) && nextValue(a1, &fill) < count) {
            std::fill(v.begin(), v.end(), fill);
        }
        if (!FillNanGaps(v)) {
            // No value anywhere: as a full computation, no spectral array.
            dsa.Renew();
            dsaSlots = 0;
            return;
        }
        // A range that reaches the end also clears the powers after the last window.
        const int64_t kEnd = s1 == count ? std::numeric_limits<int64_t>::max() : (a1 + win - 1) / win;
        const size_t windows = dsa.size() / kDsaPowers + 1;
        float* out =
            dsa.Write(size_t(a0 / win) * kDsaPowers,
                      std::min<size_t>(size_t(std::min<int64_t>(kEnd, int64_t(windows))), windows) * kDsaPowers);
        for (int64_t k = a0 / win; k < kEnd; ++k) {
            const size_t at = size_t(k) * kDsaPowers;
            if (at >= dsa.size())
                break;
            std::fill(out + at, out + std::min(dsa.size(), at + kDsaPowers), 0.0f);
            const size_t i = size_t(k) * kDsaWindow;
            if (i + kDsaWindow >= n)
                continue;  // as in a full computation: no window ends at the last sample
            for (size_t j = 0; j < kDsaWindow; ++j)
                x[j] = v[i - size_t(a0) + j] * w[j];
            // The windows of an erased span all hold the one value that fills
            // it: the same input gives the same powers.
            if (!havePowers || std::memcmp(x.data(), previous.data(), sizeof x) != 0) {
                FFT::GetSpectrum(x, powers);
                previous = x;
                havePowers = true;
            }
            std::copy_n(powers.begin(), std::min(dsa.size() - at, kDsaPowers), out + at);
        }
    }
}

double TRACK::DsaGridStart(double start, int64_t& moved) const
{
    moved = 0;
    if (dsaSlots == 0 || dsaRate != srate || !(srate > 0))
        return start;
    // The grid point at or before start (a point a hair after it, within
    // the rounding of the times, counts as at it).
    const double width = double(kDsaWindow) / double(srate);
    const double m = std::floor((start - dsaStart) / width + 1e-6);
    if (!std::isfinite(m) || !(std::fabs(m) < 1e12))
        return start;
    moved = int64_t(m);
    return dsaStart + m * width;
}

bool TRACK::ShiftDsa(double start, int64_t moved)
{
    if (moved == 0)
        return start == dsaStart;
    // The kept windows move by whole windows when each record of the old
    // span falls on the same slots, moved, as it did.
    const double rate = double(srate);
    if (!(std::llabs(moved) < int64_t(dsaSlots / kDsaWindow)))
        return false;
    const int64_t shift = moved * int64_t(kDsaWindow);
    // As GetGridSamples places a block: the slot nearest its start.
    const double pad = 2;
    auto slotOf = [&](double dt, double from) { return std::floor((dt - (from - pad / rate)) * rate + 0.5); };
    for (const auto& r : recs) {
        const WAV* w = AsWav(r.get());
        if (!w || w->samples.empty() || !(w->dt >= dsaStart) || !std::isfinite(w->dt))
            continue;
        if (slotOf(w->dt, dsaStart) - double(shift) != slotOf(w->dt, start))
            return false;
    }
    const size_t powers = size_t(std::llabs(shift)) / 2;
    if (shift > 0)
        dsa.DropFront(powers);
    else
        dsa.InsertFront(powers);
    dsaSlots = size_t(int64_t(dsaSlots) - shift);
    dsaStart = start;
    return true;
}

void TRACK::ComputeDsaLocked(double start, double end)
{
    dsaSlots = 0;
    dsa.Renew();
    // The span's samples are worked out a piece at a time (a day at 500 Hz
    // would be a vector of 160 MB): pieces of whole windows, each missing
    // sample taking the value before it, those before the first value the
    // first value. Each piece reads the records from the first one that
    // reaches it (none before it reaches further).
    constexpr size_t kPiece = size_t(1) << 16;
    static_assert(kPiece % kDsaWindow == 0);
    const size_t n = recs.empty() || !(start < end) ? 0 : SpanCount(start, end, srate);
    std::vector<float> piece;
    float last = 0;
    bool any = false;
    for (size_t at = 0; at < n && !any; at += kPiece) {
        piece = GetGridSamples(start, end, at, at + kPiece);
        for (float v : piece)
            if (!std::isnan(v)) {
                last = v;
                any = true;
                break;
            }
    }
    if (!any)
        return;
    dsa.Renew(n / 2 + 1);
    float* out = dsa.Write(0, dsa.size());
    dsaStart = start;
    dsaRate = srate;
    dsaSlots = n;
    const auto& w = HannWindow();
    std::array<float, kDsaWindow> x, previous;
    std::array<float, kDsaWindow / 2> powers;
    bool havePowers = false;
    const double rate = double(srate);
    size_t reaching = 0;
    double reach = -std::numeric_limits<double>::infinity();  // the latest end of the records before it
    for (size_t at = 0; at < n; at += kPiece) {
        // A margin of slots before the piece: the grid closes holes from
        // the samples on either side.
        const double pieceStart = start + (double(at) - double(kPieceMarginSlots)) / rate;
        for (; reaching < recs.size(); ++reaching) {
            const double e = std::max(reach, recs[reaching]->GetEndTime());
            if (e > pieceStart)
                break;
            reach = e;
        }
        piece = GetGridSamples(start, end, at, at + kPiece, reaching);
        for (float& v : piece)
            v = std::isnan(v) ? last : (last = v);
        // A window that would end exactly at the last sample is not computed.
        for (size_t i = 0; i + kDsaWindow <= piece.size() && at + i + kDsaWindow < n; i += kDsaWindow) {
            for (size_t j = 0; j < kDsaWindow; ++j)
                x[j] = piece[i + j] * w[j];
            // The windows of a gap all hold the value that fills it: the
            // same input gives the same powers.
            if (!havePowers || std::memcmp(x.data(), previous.data(), sizeof x) != 0) {
                FFT::GetSpectrum(x, powers);
                previous = x;
                havePowers = true;
            }
            std::copy_n(powers.begin(), kDsaPowers, out + (at + i) / 2);
        }
    }
}

const std::array<float, TRACK::kDsaWindow>& TRACK::HannWindow()
{
    static const std::array<float, kDsaWindow> w = [] {
        std::array<float, kDsaWindow> a;
        for (size_t i = 0; i < kDsaWindow; ++i)
            a[i] = float((1 - std::cos(double(i) * 6.283185307 / double(kDsaWindow))) / 2);
        return a;
    }();
    return w;
}

uint32_t TRACK::DsaColour(float p, float scale)
{
    double x = double(scale) * double(p);
    double L = x > 0 ? std::log10(x) : -std::numeric_limits<double>::infinity();
    if (L >= kDsaTopDecade)
        return kDsaColours[19];
    L = std::max(L, 0.0);
    int i = int(L);
    double f = L - i;
    uint32_t a = kDsaColours[i], b = kDsaColours[i + 1];
    uint32_t out = 0xFF000000;
    for (int shift = 0; shift <= 16; shift += 8) {
        double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        out |= uint32_t((1 - f) * ca + f * cb) << shift;
    }
    return out;
}

void TRACK::ApplyFileViewDefaults()
{
    HannWindow();
    // Spectral arrays belong to waveforms; a numeric ECG or EEG track has none.
    if (rectype == REC_WAV && GetConfig("SHOW_DSA") == "1" &&
        (name == "CH1" || name == "CH2" || name.starts_with("EEG") || name.starts_with("ECG"))) {
        showdsa = 1;
        dsascale = name.starts_with("EEG") ? 0.1f : 500.0f;
    }
    height = showdsa ? kDsaHeight : rectype == REC_WAV ? kWaveHeight : kOtherHeight;
}
