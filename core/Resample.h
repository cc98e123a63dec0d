// Block resampling of sample blocks whose length differs from what a track
// expects (device value functions, filters, GetResampled).
#pragma once
#include <cstddef>
#include <cstdint>

// Gap markers of resampled blocks: a missing 16-bit sample and a missing
// float sample (the largest finite float, 3.4028235e38).
inline constexpr int16_t kInt16Gap = 0x7FFF;
inline constexpr float kFloatGap = 3.4028235e38f;

// Fills m destination samples from n source samples: copy when n = m; the
// mean of the non-gap samples when m = 1 (the gap marker when all are gaps);
// the one value when n = 1; linear interpolation across gaps when upsampling;
// sample picking (src[n * i / m]) when downsampling.
void ResampleInt16(const int16_t* src, size_t n, int16_t* dst, size_t m);

// As ResampleInt16 for floats: the plain mean of all n samples when m = 1;
// upsampling from a gap gives a gap.
void ResampleFloat(const float* src, size_t n, float* dst, size_t m);
