#include "core/FFT.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace {

constexpr double kPi = 3.14159265358979;

bool IsPowerOfTwo(size_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

}  // namespace

namespace {

// What a transform of one length needs besides the data: the twiddle factor
// of every butterfly in the order the passes use them, and the pairs the
// bit-reversal swaps. The spectral array transforms tens of thousands of
// windows of one length; working these out once is most of its time saved.
struct FftPlan {
    size_t n = 0;
    std::vector<std::complex<float>> twiddles;
    std::vector<std::pair<uint32_t, uint32_t>> swaps;
};

void MakeFftPlan(size_t n, FftPlan& plan)
{
    plan.n = n;
    plan.twiddles.clear();
    plan.swaps.clear();
    // The twiddle factors advance in double precision so that long transforms
    // do not drift; the data stay in single precision.
    const double theta = kPi / static_cast<double>(n);
    std::complex<double> step(std::cos(theta), -std::sin(theta));
    for (size_t k = n; k > 1; k >>= 1) {
        step *= step;
        std::complex<double> twiddle(1.0, 0.0);
        for (size_t l = 0; l < k / 2; ++l) {
            plan.twiddles.emplace_back(static_cast<float>(twiddle.real()), static_cast<float>(twiddle.imag()));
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
            plan.swaps.emplace_back(uint32_t(a), uint32_t(b));
    }
}

// Lengths up to this are planned once per thread and kept; longer ones are
// rare and planned for the call.
constexpr size_t kKeptPlanLength = 4096;

void RunFftPlan(const FftPlan& plan, std::span<std::complex<float>> x)
{
    const size_t n = plan.n;
    const std::complex<float>* t = plan.twiddles.data();
    for (size_t k = n; k > 1; k >>= 1) {
        const size_t half = k >> 1;
        for (size_t l = 0; l < half; ++l, ++t) {
            for (size_t a = l; a < n; a += k) {
                const size_t b = a + half;
                const std::complex<float> diff = x[a] - x[b];
                x[a] += x[b];
                x[b] = diff * *t;
            }
        }
    }
    for (const auto& [a, b] : plan.swaps)
        std::swap(x[a], x[b]);
}

}  // namespace

bool FFT::Transform(std::span<std::complex<float>> x)
{
    const size_t n = x.size();
    if (!IsPowerOfTwo(n) || n > (size_t{1} << 31))
        return false;
    if (n > kKeptPlanLength) {
        FftPlan plan;
        MakeFftPlan(n, plan);
        RunFftPlan(plan, x);
        return true;
    }
    thread_local FftPlan plan;
    if (plan.n != n)
        MakeFftPlan(n, plan);
    RunFftPlan(plan, x);
    return true;
}

std::vector<float> FFT::GetSpectrum(std::span<const float> samples)
{
    std::vector<float> power(IsPowerOfTwo(samples.size()) ? samples.size() / 2 : 0);
    if (!power.empty())
        GetSpectrum(samples, power);
    return power;
}

bool FFT::GetSpectrum(std::span<const float> samples, std::span<float> power)
{
    const size_t n = samples.size();
    if (!IsPowerOfTwo(n) || power.size() < n / 2)
        return false;
    // A thread keeps the work space of the short windows it transforms.
    thread_local std::vector<std::complex<float>> kept;
    std::vector<std::complex<float>> once;
    std::vector<std::complex<float>>& x = n <= kKeptPlanLength ? kept : once;
    x.assign(samples.begin(), samples.end());
    Transform(x);
    for (size_t k = 0; k < n / 2; ++k)
        power[k] = std::norm(x[k]);
    return true;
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
