#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/FFT.h"
#include "support/support.h"

TEST(FFT, SpectrumMatchesNumpy)
{
    for (size_t n : {size_t{2}, size_t{8}, size_t{128}, size_t{1024}}) {
        std::vector<float> samples(n);
        std::ostringstream text;
        for (size_t i = 0; i < n; ++i) {
            samples[i] = static_cast<float>(std::sin(0.3 * i) + 0.5 * std::cos(1.7 * i) + 0.01 * (i % 7));
            text << samples[i] << ' ';
        }
        auto r = medra::test::RunPython("import numpy as np,sys\n"
                                        "x=np.array([float(v) for v in sys.argv[1].split()],dtype=np.float64)\n"
                                        "p=np.abs(np.fft.fft(x)[:len(x)//2])**2\n"
                                        "print(' '.join(repr(float(v)) for v in p))",
                                        {text.str()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::istringstream in(r.out);
        std::vector<double> expected;
        for (double v; in >> v;)
            expected.push_back(v);
        const auto power = FFT::GetSpectrum(samples);
        ASSERT_EQ(power.size(), n / 2);
        ASSERT_EQ(expected.size(), n / 2);
        double peak = 0;
        for (double v : expected)
            peak = std::max(peak, v);
        for (size_t k = 0; k < n / 2; ++k)
            EXPECT_NEAR(power[k], expected[k], 1e-4 * peak + 1e-4) << "n " << n << " k " << k;
    }
}

TEST(FFT, EdgeCases)
{
    const std::vector<float> ones(128, 1.f);
    const auto p = FFT::GetSpectrum(ones);
    ASSERT_EQ(p.size(), 64u);
    EXPECT_NEAR(p[0], 16384.f, 0.1f);
    for (size_t k = 1; k < p.size(); ++k)
        EXPECT_NEAR(p[k], 0.f, 1e-3f) << k;
    EXPECT_TRUE(FFT::GetSpectrum(std::vector<float>(100, 1.f)).empty());
    EXPECT_TRUE(FFT::GetSpectrum(std::vector<float>()).empty());
    EXPECT_TRUE(FFT::GetSpectrum(std::vector<float>(1, 1.f)).empty());

    // The complex transform of an impulse is flat; a length that is not a
    // power of two is left alone.
    std::vector<std::complex<float>> x(16);
    x[0] = 1;
    ASSERT_TRUE(FFT::Transform(x));
    for (const auto& v : x)
        EXPECT_NEAR(std::abs(v - std::complex<float>(1, 0)), 0.f, 1e-6f);
    std::vector<std::complex<float>> odd(6, 1);
    EXPECT_FALSE(FFT::Transform(odd));
    EXPECT_EQ(odd[0], std::complex<float>(1, 0));
}

TEST(FFT, FillNanGaps)
{
    const float nan = std::nanf("");
    std::vector<float> a{nan, 2, nan, nan, 5};
    EXPECT_TRUE(FillNanGaps(a));
    EXPECT_EQ(a, (std::vector<float>{2, 2, 2, 2, 5}));
    std::vector<float> b{nan, nan};
    EXPECT_FALSE(FillNanGaps(b));
    EXPECT_TRUE(std::isnan(b[0]) && std::isnan(b[1]));
    std::vector<float> c{1, nan};
    EXPECT_TRUE(FillNanGaps(c));
    EXPECT_EQ(c[1], 1.f);
    std::vector<float> empty;
    EXPECT_FALSE(FillNanGaps(empty));
}
