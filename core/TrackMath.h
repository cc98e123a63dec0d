// Index arithmetic shared by the track store and its overview. Times and
// rates come from devices and files: none of them may turn into an index or
// an allocation unchecked.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "core/Rec.h"

// Longest sample block GetSamples and GetResampled hand out (1 GiB of floats).
inline constexpr double kMaxSpanSamples = double(1u << 28);
// Longest overview: 14 days of bins at the full overview rate (60 MB per
// track); a track whose records fill little of a longer span gets longer
// bins. Data beyond that many bins is not coded.
inline constexpr double kMaxOverviewSpanSec = 14.0 * 24 * 3600;

// A rate that places samples in time: finite and above 0.
inline bool IsUsableRate(float rate)
{
    return std::isfinite(rate) && rate > 0;
}

// Whole part of x (toward zero), clamped to [lo, hi]; NaN gives lo.
inline int64_t TruncClamp(double x, int64_t lo, int64_t hi)
{
    if (std::isnan(x) || x <= double(lo))
        return lo;
    if (x >= double(hi))
        return hi;
    return int64_t(x);
}

// Number of samples of [t1, t2) at `rate`, as the track functions count
// them; 0 when the span or the rate cannot give a sane block.
inline size_t SpanCount(double t1, double t2, float rate)
{
    if (!std::isfinite(t1) || !std::isfinite(t2) || !IsUsableRate(rate))
        return 0;
    double n = (t2 - t1 - 0.000005) * double(rate) + 0.999995;
    if (!(n >= 1) || n > kMaxSpanSamples)
        return 0;
    return size_t(n);
}

// Slowest wave the overview codes (one sample a second, so that a record never
// fills more than 25 bins per sample). Each sample of a slower record fills
// more bins than it has bytes: a few kB of a file could make the overview walk
// its whole 14-day span again and again. Such tracks have few samples and are
// drawn from them instead.
inline constexpr float kMinOverviewRate = 1.0f;

// A wave record the overview can place: samples, a real time (not 0) and a
// usable rate of at least kMinOverviewRate.
inline bool IsOverviewRecord(const WAV& w)
{
    return !w.samples.empty() && std::isfinite(w.dt) && w.dt != 0 && IsUsableRate(w.srate) &&
           w.srate >= kMinOverviewRate && std::isfinite(w.GetEndTime());
}
