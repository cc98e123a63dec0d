#include <gtest/gtest.h>

#include "formats/DateTime.h"

TEST(DateTime, CalendarArithmetic)
{
    EXPECT_EQ(CalendarToSeconds(1970, 1, 1, 0, 0, 0), 0);
    EXPECT_EQ(CalendarToSeconds(2100, 1, 1, 0, 0, 0), 4102444800);
    EXPECT_EQ(CalendarToSeconds(2024, 2, 29, 12, 0, 0), 1709208000);
    EXPECT_EQ(CalendarToSeconds(2024, 3, 5, 49, 0, 0), CalendarToSeconds(2024, 3, 7, 1, 0, 0));
    EXPECT_EQ(CalendarToSeconds(2024, 14, 1, 0, 0, 0), CalendarToSeconds(2025, 2, 1, 0, 0, 0));
}

TEST(DateTime, ParsesTypedTimesAsTheBedsLocalTime)
{
    const double bias = -3600;                                                   // local time one hour ahead of UTC
    const double ref = double(CalendarToSeconds(2024, 3, 5, 23, 30, 0)) + bias;  // 23:30 local
    const double day = double(CalendarToSeconds(2024, 3, 5, 0, 0, 0));
    struct Case {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"2024-03-05 14:07:09.250", day + 14 * 3600 + 7 * 60 + 9.25 + bias},
        {"2024/3/5 14:07", day + 14 * 3600 + 7 * 60 + bias},
        {"2024-3/05 14:07:09", day + 14 * 3600 + 7 * 60 + 9 + bias},
        {"14:07:09", day + 14 * 3600 + 7 * 60 + 9 + bias},
        {"7:5", day + 7 * 3600 + 5 * 60 + bias},
        {"49:00", day + 49 * 3600 + bias},
        {"14:07 lunch", day + 14 * 3600 + 7 * 60 + bias},
        {"50:00", 0},
        {"lunch 14:07", 0},
        {"2024-03-05T14:07:09", 0},
        {"1960-01-01 00:00", 0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        double t = ParseDateTimeBias(c.text, bias, ref);
        if (c.expected == 0)
            EXPECT_EQ(t, 0);
        else
            EXPECT_NEAR(t, c.expected, 1e-6);
    }
    // Every fraction digit is read, to the microsecond and beyond.
    EXPECT_NEAR(ParseDateTimeBias("2024-03-05 00:00:09.12345", 0, ref), day + 9.12345, 1e-7);
    EXPECT_NEAR(ParseDateTimeBias("2024-03-05 00:00:09.370001", 0, ref), day + 9.370001, 1e-7);
    EXPECT_EQ(FormatTimeMicro(day + 9.37), "2024-03-05 00:00:09.370000");
    EXPECT_EQ(FormatTimeMicro(day + 59.9999996), "2024-03-05 00:01:00.000000");
    EXPECT_EQ(ParseDateTimeBias("2024-03-05 01:02:03", 0, 0), day + 3723);
    // A fraction after a comma is a fraction too; what follows the time is
    // counted, for readers that refuse it.
    EXPECT_NEAR(ParseDateTimeBias("2024-03-05 00:00:09,25", 0, ref), day + 9.25, 1e-7);
    const std::pair<const char*, size_t> used[] = {
        {"14:07 lunch", 5}, {"2024-03-05 14:07:09.250 PM", 23}, {"7:5", 3}, {"14:07:09,5+01:00", 10}, {"x", 0}};
    for (const auto& [text, n] : used)
        EXPECT_EQ(ReadDateTimeBias(text, 0, ref).used, n) << text;
}

// Texts written with two digits to each field, as tables write every row,
// and their neighbours: each reads as far as the pattern of the typed forms
// reaches, whichever way it is read.
TEST(DateTime, TheWrittenFormReadsAsFarAsThePatternReaches)
{
    const double day = double(CalendarToSeconds(2024, 3, 5, 0, 0, 0));
    struct Case {
        const char* text;
        double expected;  // 0: no time
        size_t used;
        bool seconds, fraction;
    };
    const Case cases[] = {
        {"2024-03-05 14:07:09", day + 50829, 19, true, false},
        {"2024/03/05 14:07:09.250", day + 50829.25, 23, true, true},
        {"2024-03-05 14:07:09,250", day + 50829.25, 23, true, true},
        {"2024-03-05 14:07:09,123456789012", day + 50829.123456789, 32, true, true},
        {"2024-03-05 14:07:09.", day + 50829, 19, true, false},
        {"2024-03-05 14:07", day + 50820, 16, false, false},
        {"2024-03-05 14:07:", day + 50820, 16, false, false},
        {"2024-03-05 14:075", day + 50820, 16, false, false},
        {"2024-03-05 14:07:60", day + 50826, 18, true, false},
        {"2024-03-05 14:07:6", day + 50826, 18, true, false},
        {"2024-03-05 14:07:09 PM", day + 50829, 19, true, false},
        {"2024-03-05 49:07:09", day + 49 * 3600 + 429, 19, true, false},
        {"2024-03-31 00:00:00", double(CalendarToSeconds(2024, 3, 31, 0, 0, 0)), 19, true, false},
        {"2024-12-01 00:00:00", double(CalendarToSeconds(2024, 12, 1, 0, 0, 0)), 19, true, false},
        {"2024-03-05 54:07:09", 0, 0, false, false},
        {"2024-13-05 14:07:09", 0, 0, false, false},
        {"2024-03-00 14:07:09", 0, 0, false, false},
        {"2024-03-32 14:07:09", 0, 0, false, false},
        {"2024-03-05T14:07:09", 0, 0, false, false},
        {"2024-03-05 14:60:09", day + 50760, 15, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const DateTimeRead r = ReadDateTimeBias(c.text, 0, day);
        EXPECT_NEAR(r.time, c.expected, 1e-6);
        EXPECT_EQ(r.used, c.used);
        EXPECT_EQ(r.seconds, c.seconds);
        EXPECT_EQ(r.fraction, c.fraction);
    }
}
