// Fast Fourier transform behind the spectral array, and the gap filling that
// prepares its input.
#pragma once
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

class FFT {
public:
    // The unnormalised forward transform X[k] = sum x[n] e^(-2 pi i k n / N),
    // in place (radix 2, decimation in frequency, then bit-reversal order).
    // False, leaving x alone, when N is not a power of two.
    static bool Transform(std::span<std::complex<float>> x);

    // The N / 2 powers re^2 + im^2 of X[0] .. X[N/2 - 1] (squared magnitudes,
    // not scaled by N). Empty when N is 0 or not a power of two.
    static std::vector<float> GetSpectrum(std::span<const float> samples);
    // The same into `power` (at least N / 2 floats), with no allocation once
    // a thread has transformed a window of this length. False, leaving
    // `power` alone, when N is 0 or not a power of two or `power` is short.
    static bool GetSpectrum(std::span<const float> samples, std::span<float> power);
};

// Replaces every NaN by the value before it (leading NaNs by the first value
// that is not NaN). False, leaving the values alone, when all are NaN.
bool FillNanGaps(std::span<float> values);
inline bool FillNanGaps(std::vector<float>& values)
{
    return FillNanGaps(std::span<float>(values));
}
