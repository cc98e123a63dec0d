#include "core/FFT.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979;

bool IsPowerOfTwo(size_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

}  // namespace

bool FFT::Transform(std::span<std::complex<float>> x)
{
    const size_t n = x.size();
    if (!IsPowerOfTwo(n))
        return false;
    // The twiddle factors advance in double precision so that long transforms
    // do not drift; the data stay in single precision.
    const double theta = kPi / static_cast<double>(n);
    std::complex<double> step(std::cos(theta), -std::sin(theta));
    for (size_t k = n; k > 1; k >>= 1) {
        const size_t half = k >> 1;
        step *= step;
        std::complex<double> twiddle(1.0, 0.0);
        for (size_t l = 0; l < half; ++l) {
            const std::complex<float> t(static_cast<float>(twiddle.real()), static_cast<float>(twiddle.imag()));
            for (size_t a = l; a < n; a += k) {
                const size_t b = a + half;
                const std::complex<float> diff = x[a] - x[b];
                x[a] += x[b];
                x[b] = diff * t;
            }
            twiddle *= step;
        }
    }
    size_t bits = 0;
    while ((size_t{1} << bits) < n)
        ++bits;
    for (size_t a = 0; a < n; ++a) {
        size_t b = 0;
        for (size_t i = 0; i < bits; ++i)
            b |= ((a >> i) & 1) << (bits - 1 - i);
        if (b > a)
            std::swap(x[a], x[b]);
    }
    return true;
}

std::vector<float> FFT::GetSpectrum(std::span<const float> samples)
{
    const size_t n = samples.size();
    if (!IsPowerOfTwo(n))
        return {};
    std::vector<std::complex<float>> x(samples.begin(), samples.end());
    Transform(x);
    std::vector<float> power(n / 2);
    for (size_t k = 0; k < n / 2; ++k)
        power[k] = std::norm(x[k]);
    return power;
}

bool FillNanGaps(std::span<float> values)
{
    const float* first = nullptr;
    for (const float& v : values)
        if (!std::isnan(v)) {
            first = &v;
            break;
        }
    if (!first)
        return false;
    float last = *first;
    for (float& v : values) {
        if (std::isnan(v))
            v = last;
        else
            last = v;
    }
    return true;
}
