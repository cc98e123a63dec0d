/*
 * Checks the arithmetic behind exported tables on small inputs whose results can be worked out by
 * hand: reducing the values of one epoch to a single number, printing it, and measuring and
 * counting epochs. A cursor over an in-memory vector stands in for a track, so that collecting
 * epochs and filling blanks runs without a bed. The last test pins the bytes of a matrix header.
 */
#include <gtest/gtest.h>

#include <limits>

#include <cmath>

#include "formats/Epochs.h"

namespace {
// A cursor over (time, value, text) triples, as REC_ITERATOR walks a track.
struct VecCursor {
    // Not owned: the vector must outlive the cursor and each column built from it.
    const std::vector<std::tuple<double, float, std::string>>* v;
    size_t i = 0;
    bool AtEnd() const { return i >= v->size(); }
    double GetTime() const { return std::get<0>((*v)[i]); }
    float GetValue() const { return std::get<1>((*v)[i]); }
    std::string GetText() const { return std::get<2>((*v)[i]); }
    size_t BlockId() const { return i; }
    double Period() const { return 0; }
    void Next() { ++i; }
};
const float kNaN = std::nanf("");
}  // namespace

TEST(Epochs, AggregatesFiniteValues)
{
    using A = Aggregation;
    struct Case {
        std::vector<float> v;
        A how;
        float expected;
    };
    // NaN is skipped, not counted: {NaN, 2, 4} has mean 6 / 2 = 3. An even count takes the middle
    // of the two central values, so 1, 2, 3, 10 gives 2.5.
    const Case cases[] = {
        {{0, 3, 5}, A::Minimum, 0},    {{4, 0, 3}, A::Minimum, 0},       {{0, -2}, A::Maximum, 0},
        {{4, 0, 3}, A::Maximum, 4},    {{1, 2, 3, 10}, A::Median, 2.5f}, {{5, 1, 3}, A::Median, 3},
        {{1, 2, 3, 4, 5}, A::Mean, 3}, {{kNaN, 2, 4}, A::First, 2},      {{2, 4, kNaN}, A::Last, 4},
        {{kNaN, 2, 4}, A::Mean, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Aggregate(c.v, c.how), c.expected);
    EXPECT_TRUE(std::isnan(Aggregate({kNaN}, A::Mean)));
    EXPECT_EQ(DoubleToText(5.0), "5");
    EXPECT_EQ(DoubleToText(5.25), "5.25");
    EXPECT_EQ(DoubleToText(-0.0000001), "0");
    EXPECT_EQ(DoubleToText(kNaN), "");
    // Cells of float tracks: the shortest text of the float itself.
    EXPECT_EQ(FloatToText(32.37f), "32.37");
    EXPECT_EQ(FloatToText(-0.0f), "0");
    EXPECT_EQ(FloatToText(1e-7f), "1e-07");
    EXPECT_EQ(FloatToText(std::numeric_limits<float>::infinity()), "");
    EXPECT_EQ(EpochLengthSec(10, "hz"), 0.1);
    EXPECT_EQ(EpochLengthSec(1, "minute"), 60);
    EXPECT_EQ(EpochLengthSec(2, "second"), 2);
    EXPECT_EQ(EpochCount(100, 110, 1), 10);
    // A part epoch at the end counts as a whole one: 10.5 s gives 11.
    EXPECT_EQ(EpochCount(100, 110.5, 1), 11);
    EXPECT_EQ(EpochCount(110, 100, 1), 0);
    EXPECT_EQ(EpochCount(0, 1, 0.1), 10);
}

TEST(Epochs, CollectsAndFillsBlanks)
{
    // Values 2 at the start of epoch 0, 4 at the start of epoch 2.
    std::vector<std::tuple<double, float, std::string>> v = {{100, 2, ""}, {102, 4, ""}};
    std::vector<float> vals;
    std::vector<std::string> texts;
    // Each run builds a fresh column, because collecting moves its cursor on; epochs are asked for
    // in rising order.
    auto run = [&](BlankFill fill, double from, int n) {
        EpochColumn<VecCursor> col(VecCursor{&v}, false, EpochGrid(from, 1));
        std::vector<float> out;
        for (int k = 0; k < n; ++k) {
            col.Collect(k, vals, texts);
            out.push_back(vals.empty() ? col.Fill(fill) : Aggregate(vals, Aggregation::First));
        }
        return out;
    };
    // From 99 the values fall in epochs 1 and 3. Epoch 2 lies midway, (2 + 4) / 2 = 3, and the
    // outer blanks take the nearest value.
    auto interp = run(BlankFill::Interpolated, 99, 5);  // 99 before, 103 after
    EXPECT_EQ(interp[0], 2);
    EXPECT_EQ(interp[1], 2);
    EXPECT_EQ(interp[2], 3);
    EXPECT_EQ(interp[3], 4);
    EXPECT_EQ(interp[4], 4);
    auto last = run(BlankFill::Last, 99, 5);
    // No value precedes epoch 0, so there is nothing to repeat.
    EXPECT_TRUE(std::isnan(last[0]));
    EXPECT_EQ(last[2], 2);
    EXPECT_EQ(last[4], 4);
    EXPECT_TRUE(std::isnan(run(BlankFill::Blank, 99, 3)[2]));

    std::vector<std::tuple<double, float, std::string>> t = {{100.2, 0, "a"}, {100.7, 0, "b,c"}};
    EpochColumn<VecCursor> col(VecCursor{&t}, true, EpochGrid(100, 1));
    col.Collect(0, vals, texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b,c"}));
}

TEST(Epochs, Mat4Header)
{
    std::string h = Mat4Header("data", 3, 2);
    // Five 4-byte integers and "data" with its closing zero: 20 + 5 = 25.
    ASSERT_EQ(h.size(), 25u);
    EXPECT_EQ(h.substr(0, 4), std::string("\x0a\0\0\0", 4));
    EXPECT_EQ(h.substr(4, 4), std::string("\x03\0\0\0", 4));
    EXPECT_EQ(h.substr(16, 9), std::string("\x05\0\0\0data\0", 9));
}
