#include "core/Resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Position of destination sample i in the source when n source samples are
// stretched over m > n destination samples (single precision, as the
// devices' blocks have always been stretched).
struct Between {
    size_t lo, hi;
    float frac;
};

Between Locate(size_t i, size_t n, size_t m)
{
    float a = float(i) / float(m - 1) * float(n - 1);
    float fl = std::floor(a);
    size_t lo = std::min(size_t(fl), n - 1);
    size_t hi = std::min(size_t(std::ceil(a)), n - 1);
    return {lo, hi, a - fl};
}

}  // namespace

void ResampleInt16(const int16_t* src, size_t n, int16_t* dst, size_t m)
{
    if (n == 0 || m == 0 || !src || !dst)
        return;
    if (n == m) {
        std::copy_n(src, n, dst);
        return;
    }
    if (m == 1) {
        int64_t sum = 0, k = 0;
        for (size_t i = 0; i < n; ++i) {
            if (src[i] == kInt16Gap)
                continue;
            sum += src[i];
            ++k;
        }
        // Only gaps: the block stays a gap.
        dst[0] = k == 0 ? kInt16Gap : int16_t((sum + k / 2) / k);
        return;
    }
    if (n == 1) {
        std::fill_n(dst, m, src[0]);
        return;
    }
    if (n < m) {
        for (size_t i = 0; i < m; ++i) {
            Between b = Locate(i, n, m);
            int16_t c = src[b.lo], d = src[b.hi];
            if (c == kInt16Gap)
                dst[i] = d;
            else if (d == kInt16Gap)
                dst[i] = c;
            else
                dst[i] = int16_t((1 - b.frac) * float(c) + b.frac * float(d));
        }
        return;
    }
    for (size_t i = 0; i < m; ++i)
        dst[i] = src[n * i / m];
}

void ResampleFloat(const float* src, size_t n, float* dst, size_t m)
{
    if (n == 0 || m == 0 || !src || !dst)
        return;
    if (n == m) {
        std::copy_n(src, n, dst);
        return;
    }
    if (m == 1) {
        double sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += src[i];
        dst[0] = float(sum / double(n));
        return;
    }
    if (n == 1) {
        std::fill_n(dst, m, src[0]);
        return;
    }
    if (n < m) {
        for (size_t i = 0; i < m; ++i) {
            Between b = Locate(i, n, m);
            float c = src[b.lo], d = src[b.hi];
            if (c == kFloatGap)
                dst[i] = kFloatGap;
            else if (d == kFloatGap)
                dst[i] = c;
            else
                dst[i] = (1 - b.frac) * c + b.frac * d;
        }
        return;
    }
    for (size_t i = 0; i < m; ++i)
        dst[i] = src[n * i / m];
}
