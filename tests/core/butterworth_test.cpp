/*
 * Checks a band-pass filter design, the filter that runs it, a product of complex polynomials and
 * a running sum, against written-out numbers and, for the design and the filter, against scipy run
 * in Python. Samples go to Python as one blank-separated argument and results come back as printed
 * text, which the two helpers convert. The numerator call takes the finished denominator, so the
 * denominator is designed first. The filter takes both, and a state vector the caller keeps from
 * block to block.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/Butterworth.h"
#include "support/support.h"

namespace {

// Reads up to the first word that is no number; blanks and line ends count alike, so two printed
// lines become one list. Empty output gives an empty vector, which the size checks at the callers
// catch.
std::vector<double> Numbers(const std::string& text)
{
    std::istringstream in(text);
    std::vector<double> v;
    for (double x; in >> x;)
        v.push_back(x);
    return v;
}

std::string Join(const std::vector<int16_t>& v)
{
    std::ostringstream out;
    for (int16_t x : v)
        out << x << ' ';
    return out.str();
}

}  // namespace

TEST(Butterworth, DesignMatchesPublishedCoefficientsAndScipy)
{
    // Band edges are fractions of half the sample rate, as scipy takes them. An order-5 band-pass
    // has 2 * 5 = 10 poles, hence 11 coefficients.
    const std::vector<double> den = ButterBandPassDen(0.25, 0.5);
    const std::vector<double> num = ButterBandPassNum(0.25, 0.5, den);
    const std::vector<double> wantDen = {1,
                                         -3.0960045505,
                                         6.3706081537,
                                         -8.9146465773,
                                         9.9321069650,
                                         -8.4984869759,
                                         5.9285854651,
                                         -3.1600619315,
                                         1.3344674012,
                                         -0.3752820606,
                                         0.0723156691};
    // This is 0.0032792163 * (1 - z^-2)^5, with factors 1, -5, 10, -10, 5, -1 on the even powers:
    // 5 * 0.0032792163 = 0.0163960815.
    const std::vector<double> wantNum = {0.0032792163,  0, -0.0163960815, 0, 0.0327921631, 0,
                                         -0.0327921631, 0, 0.0163960815,  0, -0.0032792163};
    ASSERT_EQ(den.size(), 11u);
    ASSERT_EQ(num.size(), 11u);
    for (size_t k = 0; k < 11; ++k) {
        EXPECT_NEAR(den[k], wantDen[k], 1e-10) << k;
        EXPECT_NEAR(num[k], wantNum[k], 1e-10) << k;
    }
    // An independent design of the same filter.
    const auto r = medra::test::RunPython("import scipy.signal as s\n"
                                          "b,a=s.butter(5,[0.25,0.5],'bandpass')\n"
                                          "print(' '.join(repr(float(v)) for v in a))\n"
                                          "print(' '.join(repr(float(v)) for v in b))\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<double> ref = Numbers(r.out);
    // Python prints a before b, so ref[11 + k] is the numerator's coefficient k; a short list must
    // stop the test before the loop indexes it.
    ASSERT_EQ(ref.size(), 22u);
    for (size_t k = 0; k < 11; ++k) {
        EXPECT_NEAR(den[k], ref[k], 1e-9) << k;
        EXPECT_NEAR(num[k], ref[11 + k], 1e-9) << k;
    }
}

TEST(Butterworth, FilterMatchesScipyAndKeepsStateAcrossBlocks)
{
    const std::vector<double> a = ButterBandPassDen(0.25, 0.5);
    const std::vector<double> b = ButterBandPassNum(0.25, 0.5, a);
    std::vector<int16_t> x(600);
    // 0.9 radians a sample is 0.9 / pi = 0.29 of half the rate, inside the band; the slow sine and
    // the constant 50 lie below it. The sum stays within 1150, so it fits int16_t.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = int16_t(std::lround(800 * std::sin(0.9 * double(i)) + 300 * std::sin(0.05 * double(i)) + 50));

    std::vector<double> whole;
    const std::vector<float> y = IirFilter(a, b, x, whole);
    ASSERT_EQ(y.size(), x.size());
    EXPECT_EQ(whole.size(), 11u);
    EXPECT_EQ(whole[10], 0.0);

    // The state left by the first 333 samples must carry the other 267 on without a seam. The
    // comparison is exact, so both runs have to round alike.
    std::vector<double> halves;
    std::vector<float> y1 = IirFilter(a, b, std::span(x).first(333), halves);
    const std::vector<float> y2 = IirFilter(a, b, std::span(x).subspan(333), halves);
    y1.insert(y1.end(), y2.begin(), y2.end());
    EXPECT_EQ(y1, y);

    const auto r = medra::test::RunPython("import scipy.signal as s,sys\n"
                                          "b,a=s.butter(5,[0.25,0.5],'bandpass')\n"
                                          "x=[float(v) for v in sys.argv[1].split()]\n"
                                          "print(' '.join(repr(float(v)) for v in s.lfilter(b,a,x)))\n",
                                          {Join(x)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<double> ref = Numbers(r.out);
    ASSERT_EQ(ref.size(), y.size());
    // The fixed part covers outputs near zero, the relative part float rounding of larger ones: at
    // 800 the limit is 0.001 + 0.008 = 0.009.
    for (size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], ref[i], 1e-3 + 1e-5 * std::fabs(ref[i])) << i;
}

TEST(Butterworth, ConstantInputSettlesToZero)
{
    const std::vector<double> a = ButterBandPassDen(0.25, 0.5);
    const std::vector<double> b = ButterBandPassNum(0.25, 0.5, a);
    std::vector<double> state;
    // The numerator's coefficients add up to zero, so a constant has no gain; the first 3000
    // outputs are left for the start-up swing to die away.
    const std::vector<float> y = IirFilter(a, b, std::vector<int16_t>(4000, 1000), state);
    for (size_t i = 3000; i < y.size(); ++i)
        ASSERT_NEAR(y[i], 0.0f, 1e-4) << i;
}

TEST(Butterworth, TrinomialProductOfTwoFactors)
{
    // (1 + 2z^-1 + 3z^-2)(1 + 1z^-1 + i z^-2) = 1 + 3z^-1 + (5 + i)z^-2 + (3 + 2i)z^-3 + 3i z^-4
    const std::vector<double> b = {2, 0, 1, 0};
    // Real and imaginary parts alternate: b is {2, 1}, c is {3, i}. The product leaves out the
    // leading 1, so its second pair, 5 + i, is 3 + 2 * 1 + i.
    const std::vector<double> c = {3, 0, 0, 1};
    const std::vector<double> m = TrinomialMultiply(2, b, c);
    EXPECT_EQ(m, (std::vector<double>{3, 0, 5, 1, 3, 2, 0, 3}));
    // Three factors need six numbers in each list, and only four are there.
    EXPECT_TRUE(TrinomialMultiply(3, b, c).empty());
}

TEST(RunningSum, KeepsTheLastValuesAndTheirSum)
{
    RunningSum<double> w;
    w.SetLength(3);
    for (double v : {1, 2, 3, 4})
        w.Push(v);
    // The fourth value pushes out the 1: 2 + 3 + 4 = 9.
    EXPECT_EQ(w.Count(), 3u);
    EXPECT_DOUBLE_EQ(w.Sum(), 9);
    EXPECT_DOUBLE_EQ(w.Mean(), 3);

    RunningSum<int16_t> partial;
    partial.SetLength(4000);
    partial.Push(-10);
    partial.Push(30);
    // A window not yet full divides by the values it holds, not by its length: (-10 + 30) / 2 =
    // 10.
    EXPECT_DOUBLE_EQ(partial.Mean(), 10);
    partial.Clear();
    EXPECT_EQ(partial.Count(), 0u);
    EXPECT_DOUBLE_EQ(partial.Mean(), 0);

    // Shortening keeps the newest value, and the sum must drop the 2 and the 3 with their slots.
    w.SetLength(1);
    EXPECT_EQ(w.Count(), 1u);
    EXPECT_DOUBLE_EQ(w.Sum(), 4);
}
