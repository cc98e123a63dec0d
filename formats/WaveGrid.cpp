#include "formats/WaveGrid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackMath.h"

namespace {

// Holes between blocks closed from their neighbours, as TRACK::GetSamples does.
constexpr int64_t kGridClosedHole = 2;

const WAV* WaveOf(const REC* r)
{
    return r && r->GetType() == REC_WAV ? static_cast<const WAV*>(r) : nullptr;
}

double GridBlockRate(const TRACK& t, const WAV& w)
{
    return IsUsableRate(w.srate) ? double(w.srate) : double(t.srate);
}

bool SameGridRate(double a, double b)
{
    return std::fabs(a - b) <= 1e-6 * std::max(a, b);
}

// The longest hole (in slots at `rate`) closed beside a block of rate `r`:
// two slots, or two of the block's own samples and a half, but never more
// than kMaxGridHoleSec, so that a block of one sample a minute cannot make
// the grid hours long.
constexpr double kMaxGridHoleSec = 10;
// A slot this close to a block's first or last sample (in slots) is within
// the block.
constexpr double kSlotTolerance = 0.01;
int64_t HoleSlots(double rate, double r)
{
    return std::max<int64_t>(kGridClosedHole, int64_t(std::ceil(std::min(2.5 / r, kMaxGridHoleSec) * rate)));
}

bool IsSlotValue(float v)
{
    return std::isfinite(v) && v != kGapMarker;
}

}  // namespace

double WaveExportRate(const TRACK& t)
{
    double rate = IsUsableRate(t.srate) ? double(t.srate) : 0;
    for (const auto& rec : t.recs)
        if (const WAV* w = WaveOf(rec.get()); w && !w->samples.empty() && IsUsableRate(w->srate))
            rate = std::max(rate, double(w->srate));
    return rate;
}

std::vector<float> WaveSlots(const TRACK& t, double t1, double t2, double rate)
{
    if (t.recs.empty() || !(t1 < t2) || !IsUsableRate(float(rate)))
        return {};
    // Every block of the range at the track's own rate: the track's grid.
    // Otherwise the longest hole closed (in slots) sets how far beyond the
    // range blocks are placed, so that a hole at an edge of the range is
    // closed the same way whatever range is asked.
    const double near = double(kGridClosedHole) / rate;
    double slowest = rate;
    for (size_t p = t.LowerBound(t1 - near); p < t.recs.size(); ++p) {
        const WAV* w = WaveOf(t.recs[p].get());
        if (!w)
            continue;
        if (w->dt >= t2 + near)
            break;
        if (!w->samples.empty())
            slowest = std::min(slowest, GridBlockRate(t, *w));
    }
    if (SameGridRate(double(t.srate), rate) && SameGridRate(slowest, rate))
        return t.GetSamples(t1, t2);

    const size_t n = SpanCount(t1, t2, float(rate));
    if (n == 0)
        return {};
    const int64_t pad = HoleSlots(rate, slowest);
    const double base = t1 - double(pad) / rate;
    const int64_t count = int64_t(n) + 2 * pad;
    std::vector<float> slots(size_t(count), std::numeric_limits<float>::quiet_NaN());
    // [first, end) slots written by a block, and the longest hole beside it
    // that is closed (HoleSlots).
    struct Run {
        int64_t first, end, hole;
    };
    std::vector<Run> covered;
    for (size_t p = t.LowerBound(base); p < t.recs.size(); ++p) {
        const WAV* w = WaveOf(t.recs[p].get());
        if (!w || w->samples.empty())
            continue;
        const double at = (w->dt - base) * rate;  // the block's start in slots
        if (!(at < double(count)))
            break;
        const double r = GridBlockRate(t, *w);
        const int64_t size = int64_t(w->samples.size());
        if (!std::isfinite(at) || at + double(size) * rate / r < 0)
            continue;
        if (SameGridRate(r, rate)) {
            const int64_t first = int64_t(std::floor(at + 0.5));
            const int64_t from = std::max<int64_t>(0, -first), to = std::min<int64_t>(size, count - first);
            if (from >= to)
                continue;
            std::copy(w->samples.begin() + from, w->samples.begin() + to, slots.begin() + (first + from));
            covered.push_back({first + from, first + to, kGridClosedHole});
            continue;
        }
        // Slots from the block's first sample to its last (within the
        // rounding of times near 1.7e9 s); those beyond them, up to the next
        // block, are a hole closed below.
        const int64_t lo = std::max<int64_t>(0, int64_t(std::ceil(at - kSlotTolerance)));
        const int64_t hi =
            std::min<int64_t>(count, int64_t(std::floor(at + double(size - 1) * rate / r + kSlotTolerance)) + 1);
        if (lo >= hi)
            continue;
        for (int64_t i = lo; i < hi; ++i) {
            const double x = std::clamp((double(i) - at) * r / rate, 0.0, double(size - 1));
            const auto j = std::min(size_t(x), size_t(size - 1));
            const double f = x - double(j);
            const float a = w->samples[j];
            if (f < 1e-6 || j + 1 >= size_t(size)) {
                slots[size_t(i)] = a;
                continue;
            }
            const float b = w->samples[j + 1];
            if (f > 1 - 1e-6)
                slots[size_t(i)] = b;
            else if (IsSlotValue(a) && IsSlotValue(b))
                slots[size_t(i)] = float(double(a) + (double(b) - double(a)) * f);
            else
                slots[size_t(i)] = f < 0.5 ? a : b;
        }
        covered.push_back({lo, hi, HoleSlots(rate, r)});
    }
    // Holes between runs: a straight line between the samples on either side
    // (or the one finite neighbour).
    std::sort(covered.begin(), covered.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    int64_t reach = -1, reachHole = 0;
    for (const auto& [first, end, hole] : covered) {
        if (reach > 0 && first > reach && first - reach <= std::max(hole, reachHole)) {
            const float a = slots[size_t(reach - 1)], b = slots[size_t(first)];
            const int64_t gap = first - reach + 1;
            for (int64_t i = reach; i < first; ++i) {
                const float f = float(i - reach + 1) / float(gap);
                slots[size_t(i)] = std::isnan(a) ? b : std::isnan(b) ? a : a + (b - a) * f;
            }
        }
        if (end >= reach) {
            reach = end;
            reachHole = hole;
        }
    }
    slots.erase(slots.begin(), slots.begin() + pad);
    slots.resize(n);
    return slots;
}

std::vector<ResampledStretch> ResampledStretches(const TRACK& t, double t1, double t2, double rate)
{
    std::vector<ResampledStretch> out;
    for (const auto& rec : t.recs) {
        const WAV* w = WaveOf(rec.get());
        if (!w || w->samples.empty())
            continue;
        const double r = GridBlockRate(t, *w);
        if (SameGridRate(r, rate))
            continue;
        const double a = std::max(w->dt, t1), b = std::min(w->dt + double(w->samples.size()) / r, t2);
        if (!(b > a))
            continue;
        // Blocks of one rate that follow each other (within a few of their
        // samples) are one stretch.
        if (!out.empty() && SameGridRate(double(out.back().rate), r) && a - out.back().end <= 3 / r)
            out.back().end = std::max(out.back().end, b);
        else
            out.push_back({a, b, float(r)});
    }
    return out;
}
