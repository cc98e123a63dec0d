/*
 * Designs a fifth-order Butterworth band-pass and runs it over 16-bit samples. Band edges are
 * fractions of the Nyquist frequency. ButterBandPassDen multiplies five complex quadratic factors
 * into the feedback coefficients, ButterBandPassNum needs those to scale the feed-forward ones to
 * unit gain at the centre, and IirFilter takes both sets. The filter's memory lives in the
 * caller's vector, so passing the same one again continues the stream across blocks.
 */
#include "core/Butterworth.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

// The design keeps the value of pi its published coefficients were computed
// with, so that recorded activity matches that of other recorders.
constexpr double kDesignPi = 3.14159265358979;
constexpr int kOrder = 5;
constexpr size_t kTaps = 2 * kOrder + 1;

using Complex = std::complex<double>;

Complex At(const std::vector<double>& m, size_t j)
{
    return {m[2 * j], m[2 * j + 1]};
}

void Put(std::vector<double>& m, size_t j, Complex v)
{
    m[2 * j] = v.real();
    m[2 * j + 1] = v.imag();
}

}  // namespace

// Multiplies n factors x^2 + bx + c; all arrays hold real and imaginary parts in turn. The leading
// 1 is left out: (x^2 + x + 2)(x^2 + 3x + 4) gives the real parts 4, 9, 10, 8. An n of 0 or short
// input gives an empty vector.
std::vector<double> TrinomialMultiply(size_t n, std::span<const double> b, std::span<const double> c)
{
    if (n == 0 || b.size() < 2 * n || c.size() < 2 * n)
        return {};
    std::vector<double> m(4 * n, 0.0);
    m[2] = c[0];
    m[3] = c[1];
    m[0] = b[0];
    m[1] = b[1];
    for (size_t i = 1; i < n; ++i) {
        const Complex B{b[2 * i], b[2 * i + 1]};
        const Complex C{c[2 * i], c[2 * i + 1]};
        Put(m, 2 * i + 1, At(m, 2 * i + 1) + C * At(m, 2 * i - 1));
        // Downwards, because each coefficient needs the two below it as they were before this
        // factor.
        for (size_t j = 2 * i; j >= 2; --j)
            Put(m, j, At(m, j) + B * At(m, j - 1) + C * At(m, j - 2));
        Put(m, 1, At(m, 1) + B * At(m, 0) + C);
        Put(m, 0, At(m, 0) + B);
    }
    return m;
}

std::vector<double> ButterBandPassDen(double f1, double f2)
{
    const double cp = std::cos(kDesignPi * (f2 + f1) / 2);
    const double theta = kDesignPi * (f2 - f1) / 2;
    const double st = std::sin(theta), ct = std::cos(theta);
    const double s2t = 2 * st * ct;
    const double c2t = 2 * ct * ct - 1;
    std::vector<double> r(2 * kOrder), t(2 * kOrder);
    for (int k = 0; k < kOrder; ++k) {
        const double phi = kDesignPi * (2 * k + 1) / (2 * kOrder);
        const double s = std::sin(phi), c = std::cos(phi);
        const double d = 1 + s2t * s;
        r[2 * k] = c2t / d;
        r[2 * k + 1] = s2t * c / d;
        t[2 * k] = -2 * cp * (ct + st * s) / d;
        t[2 * k + 1] = -2 * cp * st * c / d;
    }
    const std::vector<double> m = TrinomialMultiply(kOrder, t, r);
    std::vector<double> a(kTaps);
    // Factors k and 4 - k are conjugates, so the product is real and the imaginary parts dropped
    // here are only rounding.
    a[0] = 1;
    a[1] = m[0];
    a[2] = m[2];
    for (size_t k = 3; k < kTaps; ++k)
        a[k] = m[2 * k - 2];
    return a;
}

std::vector<double> ButterBandPassNum(double f1, double f2, std::span<const double> den)
{
    // The coefficients of (1 - x^2)^5, which is zero at both 0 Hz and Nyquist.
    std::vector<double> b = {1, 0, -5, 0, 10, 0, -10, 0, 5, 0, -1};
    // Edges 0.25 and 0.75 have tangents whose product is 1, hence wn = pi / 2.
    const double wn = 2 * std::atan2(std::sqrt(4 * std::tan(kDesignPi * f1 / 2) * 4 * std::tan(kDesignPi * f2 / 2)), 4);
    double re = 0, je = 0;
    for (size_t k = 0; k < kTaps; ++k) {
        if (k < den.size())
            re += den[k] * std::cos(double(k) * wn);
        je += b[k] * std::cos(double(k) * wn);
    }
    // Both sums are real parts of the polynomials at the centre frequency; a
    // zero numerator sum would mean a band edge at 0 or Nyquist, where the
    // band-pass is undefined: the shape is then left unscaled.
    if (je != 0 && std::isfinite(re / je))
        for (double& v : b)
            v *= re / je;
    return b;
}

std::vector<float> IirFilter(std::span<const double> a, std::span<const double> b, std::span<const int16_t> x,
                             std::vector<double>& state)
{
    const size_t taps = std::min(a.size(), b.size());
    std::vector<float> y;
    if (taps == 0)
        return std::vector<float>(x.size(), 0.0f);
    if (state.size() < taps)
        state.resize(taps, 0.0);
    y.reserve(x.size());
    for (int16_t v : x) {
        const double in = v;
        const double out = b[0] * in + state[0];
        // Upwards, so that state[j] is read before the next step replaces it; a[0] is not read but
        // taken as 1.
        for (size_t j = 1; j < taps; ++j)
            state[j - 1] = b[j] * in + state[j] - a[j] * out;
        y.push_back(float(out));
    }
    return y;
}
