// Properties of the demonstration device's sample signals: lengths, ranges,
// first values, landmark positions and value grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <thread>

#include "drivers/demo/DemoTemplates.h"

namespace {

// Samples are floats compared with double literals. Near 139 a float is off by less than 0.00001,
// so this bound absorbs the rounding yet stays far below the value steps checked further down.
constexpr double kTol = 1e-4;

// The getter is a function pointer, so building the table touches no template data; length counts
// samples.
struct TemplateCase {
    const char* name;
    const std::vector<float>& (*get)();
    size_t length;
    double min, max, first;
};

// These getters hand out references into the shared set without copying, and their common
// signature lets them fill TemplateCase::get.
const std::vector<float>& Ecg()
{
    return GetDemoTemplates().ecg;
}
const std::vector<float>& Pleth()
{
    return GetDemoTemplates().pleth;
}
const std::vector<float>& Art()
{
    return GetDemoTemplates().art;
}
const std::vector<float>& Cvp()
{
    return GetDemoTemplates().cvp;
}
const std::vector<float>& Eeg()
{
    return GetDemoTemplates().eeg;
}
const std::vector<float>& Co2()
{
    return GetDemoTemplates().co2;
}

// Index of the largest value within +-radius of around (first one on ties).
size_t PeakNear(const std::vector<float>& v, size_t around, size_t radius)
{
    // The indices are unsigned: around 80 with radius 300 would wrap to a huge number, so the
    // window starts at 0 instead.
    size_t lo = around > radius ? around - radius : 0;
    size_t hi = std::min(v.size(), around + radius + 1);
    return size_t(std::max_element(v.begin() + long(lo), v.begin() + long(hi)) - v.begin());
}

}  // namespace

TEST(DemoTemplates, LengthRangeAndFirstValue)
{
    const TemplateCase cases[] = {
        {"ECG", Ecg, 4452, -0.1365, 0.5021, -0.039}, {"PLETH", Pleth, 4452, 32.37, 58.11, 32.37},
        {"ART", Art, 4452, 52.377, 139.11, 57.0},    {"CVP", Cvp, 15604, 4.0273, 10.9395, 7.9771},
        {"EEG", Eeg, 937, -83.8, -14.6, -59.2},      {"CO2", Co2, 627, 0.5, 44.4, 15.8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& v = c.get();
        // Asserted first because the lines below dereference the extremes and v[0], which an empty
        // vector does not have.
        ASSERT_EQ(v.size(), c.length);
        auto [mn, mx] = std::minmax_element(v.begin(), v.end());
        EXPECT_NEAR(*mn, c.min, kTol);
        EXPECT_NEAR(*mx, c.max, kTol);
        EXPECT_NEAR(v[0], c.first, kTol);
        for (float x : v)
            ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(DemoTemplates, EcgBeatsAndGrid)
{
    const auto& v = Ecg();
    const size_t peaks[] = {309, 1205, 2104, 3001, 3892};
    // Beats lie about 900 samples apart, so a radius of 400 keeps the neighbouring peaks out of
    // the window.
    for (size_t p : peaks) {
        EXPECT_EQ(PeakNear(v, p, 400), p);
        EXPECT_GE(v[p], 0.4631 - kTol);
        EXPECT_LE(v[p], 0.5021 + kTol);
        // A Q dip about 30 samples before the R peak, deepest in the last beat.
        float q = *std::min_element(v.begin() + long(p) - 45, v.begin() + long(p) - 15);
        EXPECT_NEAR(q, p == 3892 ? -0.1365 : -0.117, kTol);
    }
    std::set<float> distinct(v.begin(), v.end());
    EXPECT_EQ(distinct.size(), 33u);
    // Below the R levels the values lie on a 0.0195 mV grid.
    for (float x : distinct) {
        // The cut at 0.45 separates the R levels, 0.4631 and up, from the grid. For the first
        // sample, -0.039, k is 0.0975 / 0.0195 = 5.
        if (x < 0.45f) {
            double k = (x + 0.1365) / 0.0195;
            EXPECT_NEAR(k, std::round(k), 1e-3) << x;
        }
    }
}

TEST(DemoTemplates, PlethPulsesAndGrid)
{
    const auto& v = Pleth();
    const size_t peaks[] = {159, 1087, 1990, 2896, 3796};
    float last = 0;
    for (size_t p : peaks) {
        EXPECT_EQ(PeakNear(v, p, 400), p);
        EXPECT_GT(v[p], last);  // heights rise pulse by pulse
        last = v[p];
    }
    EXPECT_NEAR(v[peaks[0]], 50.115, kTol);
    EXPECT_NEAR(v[peaks[4]], 58.11, kTol);
    std::set<float> distinct(v.begin(), v.end());
    EXPECT_EQ(distinct.size(), 33u);
    // The set iterates in ascending order, so each step is the gap between neighbouring levels.
    // The 32 gaps span 58.11 - 32.37 = 25.74, which 28 steps of 0.78 and 4 of 0.975 make up.
    float prev = *distinct.begin();
    for (auto it = std::next(distinct.begin()); it != distinct.end(); ++it) {
        double step = *it - prev;
        EXPECT_TRUE(std::fabs(step - 0.78) < 1e-3 || std::fabs(step - 0.975) < 1e-3) << step;
        prev = *it;
    }
}

TEST(DemoTemplates, ArterialPulses)
{
    const auto& v = Art();
    const size_t peaks[] = {80, 1035, 1979, 2768, 3660};
    for (size_t p : peaks) {
        size_t at = PeakNear(v, p, 300);
        // Larger minus smaller, since an unsigned at - p would wrap when the peak comes before the
        // listed position.
        EXPECT_LE(std::max(at, p) - std::min(at, p), 5u);
        EXPECT_GE(v[at], 120.16 - kTol);
        EXPECT_LE(v[at], 139.11 + kTol);
    }
    for (float x : v) {
        // Scaling by 1000 also scales the float rounding, to nearly 0.008 at 139.11, hence the
        // wider tolerance of 0.02.
        double milli = double(x) * 1000.0;
        EXPECT_NEAR(milli, std::round(milli), 0.02) << x;  // three decimals
    }
}

TEST(DemoTemplates, CvpEightLevels)
{
    const auto& v = Cvp();
    std::set<float> distinct(v.begin(), v.end());
    ASSERT_EQ(distinct.size(), 8u);
    // Ascending order makes k the rank of the level: the last, k = 7, gives 4.0273 + 6.91215 =
    // 10.93945, the maximum within kTol.
    int k = 0;
    for (float x : distinct)
        EXPECT_NEAR(x, 4.0273 + k++ * 0.98745, kTol);
}

TEST(DemoTemplates, EegBelowZeroOnGrid)
{
    const auto& v = Eeg();
    // The start value 0.0 makes the sum a double; an integer 0 would truncate at every addition.
    double mean = std::accumulate(v.begin(), v.end(), 0.0) / double(v.size());
    EXPECT_NEAR(mean, -46.6, 0.5);
    for (float x : v) {
        EXPECT_LT(x, 0.0f);
        double k = x / 0.05;
        EXPECT_NEAR(k, std::round(k), 1e-3) << x;
    }
}

TEST(DemoTemplates, CapnogramBreaths)
{
    const auto& v = Co2();
    // Both lambdas read v[i - 1], so i must be at least 1.
    auto crossesUp = [&](size_t i) { return v[i - 1] <= 20.0f && v[i] > 20.0f; };
    auto crossesDown = [&](size_t i) { return v[i - 1] >= 20.0f && v[i] < 20.0f; };
    EXPECT_TRUE(crossesUp(119));
    EXPECT_TRUE(crossesDown(309));
    EXPECT_TRUE(crossesUp(430));
    EXPECT_TRUE(crossesDown(625));
    // The only crossings of 20 mmHg are those four.
    int crossings = 0;
    // Adds one for each neighbouring pair on different sides of 20, with exactly 20 counted as
    // low. The step from the last sample back to the first is not looked at.
    for (size_t i = 1; i < v.size(); ++i)
        crossings += (v[i - 1] <= 20.0f) != (v[i] <= 20.0f);
    EXPECT_EQ(crossings, 4);
    // The end is exclusive, so the range stops at 118, just before the upward crossing.
    EXPECT_NEAR(*std::min_element(v.begin() + 40, v.begin() + 119), 0.5, kTol);  // baseline
    for (size_t i = 160; i < 290; ++i)
        EXPECT_GE(v[i], 39.0f) << i;  // plateau
    for (float x : v) {
        double tenths = double(x) * 10.0;
        EXPECT_NEAR(tenths, std::round(tenths), 1e-3) << x;
    }
}

TEST(DemoTemplates, SharedSetBuiltOnceUnderConcurrentStarts)
{
    const DemoTemplateSet* seen[8] = {};
    std::vector<std::thread> threads;
    // Each thread writes only its own array slot, so no lock is needed; the captured reference
    // names the slot itself and stays valid after the loop iteration.
    for (auto& s : seen)
        threads.emplace_back([&s] { s = &GetDemoTemplates(); });
    // Joining makes the writes visible here before the slots are read.
    for (auto& t : threads)
        t.join();
    for (auto* s : seen) {
        EXPECT_EQ(s, seen[0]);
        EXPECT_EQ(s->ecg.size(), 4452u);
    }
}
