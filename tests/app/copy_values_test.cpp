// The text of the copy-values command for each format, reduction and blank
// fill, against worked examples.
#include "app/CopyValues.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

namespace {

// Test fixture: one bed built from an empty section map, plus the tracks a test hangs on it. Each
// track is constructed with the address of this bed, so the CopyBed has to outlive any use of the
// pointers that Add returns.
struct CopyBed {
    DISPLAY bed{"Bed1", SectionMap()};
    TRACK* Add(uint8_t kind, const char* name, std::vector<std::pair<double, float>> values)
    {
        auto* t = new TRACK(&bed, nullptr, kind, name, "", 0, 100, 0xFFFFFFFF, 0);
        for (auto [time, v] : values)
            t->AddRec(std::make_unique<NUM>(time, v), true);
        bed.AddTrack(t);
        return t;
    }
};

// Range limits are in seconds, while the epoch is a number whose meaning depends on its unit. The
// defaults let a test name only the reduction or fill it varies.
ExportOptions Options(const std::string& format, double from, double to, double epoch, const std::string& unit,
                      const std::string& reduction = "first", const std::string& fill = "blank")
{
    ExportOptions o;
    o.format = format;
    o.from = from;
    o.to = to;
    o.epochValue = epoch;
    o.epochUnit = unit;
    o.numAggregation = reduction;
    o.blankFill = fill;
    return o;
}

// Uses EXPECT rather than ASSERT because a fatal gtest assertion cannot be used in a function that
// returns a value. After a failure the caller still compares whatever text was left.
std::string Copy(const std::vector<const TRACK*>& tracks, const ExportOptions& o)
{
    std::string text, error;
    EXPECT_TRUE(BuildCopyValuesText(tracks, o, text, &error)) << error;
    return text;
}

}  // namespace

TEST(CopyValues, EveryFormatOfTheTwoTrackExample)
{
    CopyBed b;
    // With one-second epochs from 0, A fills both cells (1.5, 2) and B only the second (7). TSV
    // and CSV put epochs in rows under a header line; the bracketed formats put one track in each
    // row. The unknown format drops header, separators and blanks, leaving 1.5, 2 and 7 run
    // together.
    const TRACK* a = b.Add(REC_NUM, "A", {{0.2, 1.5f}, {1.1, 2.0f}});
    const TRACK* bt = b.Add(REC_NUM, "B", {{1.9, 7.0f}});
    const std::pair<const char*, const char*> cases[] = {
        {"TSV", "A\tB\t\n1.5\t\n2\t7\n"},
        {"CSV", "A,B,\n1.5,\n2,7\n"},
        {"Python", "[[1.5,2],\n[None,7]]"},
        {"Matlab", "[1.5,2;NaN,7]"},
        {"C/C++", "{{1.5,2},\n{NAN,7}};"},
        {"Javascript", "{{1.5,2},\n{null,7}};"},
        {"other", "1.527"},  // no pieces at all
    };
    for (auto [format, expected] : cases)
        EXPECT_EQ(Copy({a, bt}, Options(format, 0, 2, 1, "second")), expected) << format;
}

TEST(CopyValues, EpochsAndTheirEdges)
{
    // For hz the value is a rate, so the length is its inverse: 1/100 = 0.01 s.
    EXPECT_DOUBLE_EQ(CopyEpochSeconds(100, "hz"), 0.01);
    EXPECT_DOUBLE_EQ(CopyEpochSeconds(2, "minute"), 120);
    EXPECT_DOUBLE_EQ(CopyEpochSeconds(3, "second"), 3);

    CopyBed b;
    // A value exactly at F + e belongs to the next epoch, one exactly at F to this one.
    const TRACK* t = b.Add(REC_NUM, "X", {{0, 1}, {1, 2}, {2, 3}});
    EXPECT_EQ(Copy({t}, Options("Matlab", 0, 2.5, 1, "second")), "[1,2,3]") << "2.5 epochs give 3";
    // Only the first cell holds a value, "1"; the other 99 are ",NaN", four characters each. The
    // value at 1 s lies on the end of the range and gets no cell.
    EXPECT_EQ(Copy({t}, Options("Matlab", 0, 1, 100, "hz")).size(), std::string("[1]").size() + 99 * 4)
        << "100 hz over 1 s: 100 cells";
}

TEST(CopyValues, ReductionsTakeEveryFiniteValueZerosIncluded)
{
    CopyBed b;
    const TRACK* zeroFirst = b.Add(REC_NUM, "Z", {{0.1, 0}, {0.2, 5}, {0.3, 3}});
    const TRACK* zeroMiddle = b.Add(REC_NUM, "M", {{0.1, 5}, {0.2, 0}, {0.3, 3}});
    // NaN and FLT_MAX are skipped before reducing, which leaves 4 and 2: first 4, last 2, and both
    // mean and median 3.
    const TRACK* withGaps = b.Add(REC_NUM, "G", {{0.1, NAN}, {0.2, 4}, {0.3, FLT_MAX}, {0.4, 2}});
    const std::pair<const char*, const char*> cases[] = {
        {"first", "[0,5,4]"},  {"last", "[3,3,2]"},    {"mean", "[2.6666667,2.6666667,3]"},
        {"median", "[3,3,3]"}, {"minimum", "[0,0,2]"}, {"maximum", "[5,5,4]"},
    };
    for (auto [how, expected] : cases) {
        const std::string text = Copy({zeroFirst, zeroMiddle, withGaps}, Options("Matlab", 0, 1, 1, "second", how));
        // Matlab rows are tracks: one cell per track here, rows joined by ';'.
        std::string joined = expected;
        for (char& c : joined)
            if (c == ',')
                c = ';';
        EXPECT_EQ(text, joined) << how;
    }
}

TEST(CopyValues, BlankFillsAndMissingValues)
{
    CopyBed b;
    // Interpolation fills epoch 2 with 15, halfway between 10 and 20, but leaves epochs 0 and 4
    // missing because they lack a neighbour on one side. The "last" fill carries values forward
    // only, so epoch 0 stays missing. Blank CSV cells keep their line, so the line position still
    // gives the epoch.
    const TRACK* t = b.Add(REC_NUM, "X", {{1, 10}, {3, 20}});
    // Epochs start at 0, 1, 2, 3, 4.
    EXPECT_EQ(Copy({t}, Options("Python", 0, 5, 1, "second", "first", "interpolated")), "[[None,10,15,20,None]]");
    EXPECT_EQ(Copy({t}, Options("Python", 0, 5, 1, "second", "first", "last")), "[[None,10,10,20,20]]");
    EXPECT_EQ(Copy({t}, Options("CSV", 0, 5, 1, "second", "first", "blank")), "X,\n\n10\n\n20\n\n");

    // Only gap marks and NaN in an epoch: a missing cell, never "nan" or a 39-digit number.
    const TRACK* gaps = b.Add(REC_NUM, "G", {{0.5, FLT_MAX}, {1.5, NAN}, {2.5, INFINITY}});
    EXPECT_EQ(Copy({gaps}, Options("TSV", 0, 3, 1, "second")), "G\t\n\n\n\n");
    // Maximum is the telling reduction here: FLT_MAX or infinity would win if they were not
    // dropped first.
    EXPECT_EQ(Copy({gaps}, Options("Javascript", 0, 3, 1, "second", "maximum")), "{{null,null,null}};");
}

TEST(CopyValues, WaveSamplesAndTracksThatAreNoColumns)
{
    CopyBed b;
    auto* wave = new TRACK(&b.bed, nullptr, REC_WAV, "W", "", 0, 1, 0xFFFFFFFF, 0);
    // Four samples at 4 Hz from 0.01 s: 0.01, 0.26, 0.51, 0.76.
    wave->AddRec(std::make_unique<WAV>(0.01, std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}, 4.0f), true);
    b.bed.AddTrack(wave);
    auto* events = new TRACK(&b.bed, nullptr, REC_STR, "EVT", "", 0, 1, 0xFFFFFFFF, 0);
    b.bed.AddTrack(events);
    // At 2 hz each epoch is 0.5 s and takes two samples: (0.25 + 0.5) / 2 = 0.375 and (0.75 + 1) /
    // 2 = 0.875. The string track adds no row.
    EXPECT_EQ(Copy({wave, events}, Options("C/C++", 0, 1, 2, "hz", "mean")), "{{0.375,0.875}};");
    EXPECT_EQ(Copy({events}, Options("C/C++", 0, 1, 1, "second")), "{{}};");
    // With no columns the header and both epoch rows are still written, as three empty lines.
    EXPECT_EQ(Copy({events}, Options("TSV", 0, 2, 1, "second")), "\n\n\n");
}

TEST(CopyValues, RefusesGridsItCannotMake)
{
    CopyBed b;
    const TRACK* t = b.Add(REC_NUM, "X", {{1, 10}});
    std::string text, error;
    EXPECT_FALSE(BuildCopyValuesText({t}, Options("CSV", 0, 1, 0, "second"), text, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(BuildCopyValuesText({t}, Options("CSV", 5, 1, 1, "second"), text, &error));
    // A year at 1000 hz would be about 31.5 billion cells, so the size is refused with its own
    // message.
    EXPECT_FALSE(BuildCopyValuesText({t}, Options("CSV", 0, 86400 * 365.0, 1000, "hz"), text, &error));
    EXPECT_NE(error.find("too many"), std::string::npos);
}
