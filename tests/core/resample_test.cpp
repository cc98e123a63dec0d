// Block resampling of 16-bit and float sample blocks, with gap markers.
#include <gtest/gtest.h>

#include <vector>

#include "core/Resample.h"

namespace {

constexpr int16_t G = kInt16Gap;
constexpr float F = kFloatGap;

std::vector<int16_t> I16(const std::vector<int16_t>& src, size_t m)
{
    std::vector<int16_t> out(m, -1);
    ResampleInt16(src.data(), src.size(), out.data(), m);
    return out;
}

std::vector<float> Flt(const std::vector<float>& src, size_t m)
{
    std::vector<float> out(m, -1);
    ResampleFloat(src.data(), src.size(), out.data(), m);
    return out;
}

TEST(Resample, Int16)
{
    struct Case {
        std::vector<int16_t> src;
        size_t m;
        std::vector<int16_t> out;
    } cases[] = {
        {{0, 100}, 3, {0, 50, 100}},
        {{G, 100}, 3, {G, 100, 100}},  // from a gap: the next value
        {{100, G}, 3, {100, 100, G}},  // into a gap: the value before
        {{G, G}, 3, {G, G, G}},
        {{1, 2, 3}, 3, {1, 2, 3}},                  // same length: a copy
        {{7}, 4, {7, 7, 7, 7}},                     // one sample fills the block
        {{1, 2, 4, G}, 1, {2}},                     // mean of the non-gap samples, rounded: (7+1)/3
        {{1, 2}, 1, {2}},                           // (3+1)/2
        {{G, G, G}, 1, {G}},                        // only gaps: a gap
        {{-3, -4}, 1, {-3}},                        // (-7+1)/2, truncated toward zero
        {{0, 10, 20, 30, 40, 50}, 3, {0, 20, 40}},  // downsampling picks, no averaging
        {{0, 10, 20, 30, 40}, 2, {0, 20}},
        {{0, 10}, 4, {0, 3, 6, 10}},  // interpolation truncated toward zero
        {{0, -10}, 4, {0, -3, -6, -10}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(I16(c.src, c.m), c.out) << c.src.size() << "->" << c.m;
}

TEST(Resample, Float)
{
    struct Case {
        std::vector<float> src;
        size_t m;
        std::vector<float> out;
    } cases[] = {
        {{F, 1}, 3, {F, F, 1}},  // from a gap: a gap
        {{1, F}, 3, {1, 1, F}},  // into a gap: the value before
        {{0, 1}, 5, {0, 0.25f, 0.5f, 0.75f, 1}},
        {{1, 2, 6}, 1, {3}},  // plain mean
        {{F, F}, 1, {F}},     // the mean of gaps stays finite
        {{5}, 3, {5, 5, 5}},
        {{0, 1, 2, 3, 4, 5, 6}, 3, {0, 2, 4}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Flt(c.src, c.m), c.out) << c.src.size() << "->" << c.m;
}

TEST(Resample, EmptyBlocksTouchNothing)
{
    std::vector<int16_t> out(2, 9);
    ResampleInt16(nullptr, 0, out.data(), 2);
    EXPECT_EQ(out, (std::vector<int16_t>{9, 9}));
    int16_t one = 1;
    ResampleInt16(&one, 1, out.data(), 0);
    EXPECT_EQ(out, (std::vector<int16_t>{9, 9}));
    std::vector<float> f(2, 9);
    ResampleFloat(nullptr, 0, f.data(), 2);
    EXPECT_EQ(f, (std::vector<float>{9, 9}));
}

// Large stretches land exactly on the last source sample and never read past it.
TEST(Resample, LongBlocksStayInside)
{
    for (size_t n : {size_t(2), size_t(3), size_t(499), size_t(500)}) {
        for (size_t m : {n + 1, 2 * n + 7, size_t(1000), size_t(4096)}) {
            if (m <= n)
                continue;
            std::vector<float> src(n);
            for (size_t i = 0; i < n; ++i)
                src[i] = float(i);
            auto out = Flt(src, m);
            EXPECT_EQ(out.front(), 0.0f);
            EXPECT_EQ(out.back(), float(n - 1)) << n << "->" << m;
            for (size_t i = 1; i < m; ++i)
                ASSERT_GE(out[i], out[i - 1]) << n << "->" << m;
        }
    }
}

}  // namespace
