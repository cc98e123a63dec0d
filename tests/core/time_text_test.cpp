/*
 * Checks the texts made from seconds since 1970 and the clock that gives such seconds. Calendar
 * texts and the clock are held against the system's date command, run as a process; fractions,
 * split fields and durations against fixed values. The tests share no state, but need a date that
 * takes "-d @seconds".
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "core/TimeText.h"
#include "support/support.h"

TEST(TimeText, FormatTimeMatchesDate)
{
    // Seconds picked across leap years, month ends and far dates.
    for (long long t : {0LL, 86399LL, 951782400LL, 1709164799LL, 1700000000LL, 4102444800LL, 32503680000LL}) {
        auto r = medra::test::RunProcess({"date", "-u", "-d", "@" + std::to_string(t), "+%Y-%m-%d %H:%M:%S"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // date ends its output with a newline, so one is added before comparing.
        EXPECT_EQ(FormatTime(static_cast<double>(t)) + "\n", r.out) << t;
        auto compact = medra::test::RunProcess({"date", "-u", "-d", "@" + std::to_string(t), "+%Y%m%d_%H%M%S"});
        EXPECT_EQ(FormatTime(static_cast<double>(t), 0, "", "", "_") + "\n", compact.out) << t;
    }
}

TEST(TimeText, FormatTimeFractions)
{
    // Second 3.0456 of its minute: three digits give 03.045, as further digits are cut, not
    // rounded. So 59.9999 below stays 59.999 and never carries into the minute.
    const double t = 86400 + 3600 + 120 + 3.0456;
    EXPECT_EQ(FormatTime(t, 3), "1970-01-02 01:02:03.045");
    EXPECT_EQ(FormatTime(t, 0), "1970-01-02 01:02:03");
    EXPECT_EQ(FormatTime(0.5, 3), "1970-01-01 00:00:00.500");
    EXPECT_EQ(FormatTime(0.5, 3, '-', ':', ' '), "1970-01-01 00:00:00.500");
    EXPECT_EQ(FormatTime(0.5, 1), "1970-01-01 00:00:00.500");  // always milliseconds
    EXPECT_EQ(FormatTime(0.05, 6), "1970-01-01 00:00:00.000050");
    EXPECT_EQ(FormatTime(59.9999, 3, "/", ".", "T"), "1970/01/01T00.00.59.999");
    // Times the calendar cannot show have zero fields.
    EXPECT_EQ(FormatTime(-1.25, 3), "0000-00-00 00:00:00.750");
    EXPECT_EQ(FormatTime(NAN, 0), "0000-00-00 00:00:00");
}

TEST(TimeText, SplitTime)
{
    const TimeFields f = SplitTime(951825845.25);  // 2000-02-29 12:04:05.25
    EXPECT_EQ(f.year, 2000);
    EXPECT_EQ(f.month, 2);
    EXPECT_EQ(f.day, 29);
    EXPECT_EQ(f.hour, 12);
    EXPECT_EQ(f.minute, 4);
    EXPECT_DOUBLE_EQ(f.seconds, 5.25);
    // Before 1970 the seconds count up from the whole second below: -0.5 is 0.5 above -1.
    const TimeFields g = SplitTime(-0.5);
    EXPECT_EQ(g.year, 0);
    EXPECT_DOUBLE_EQ(g.seconds, 0.5);
}

TEST(TimeText, FormatDuration)
{
    // A larger unit starts only above its length: 3600 is still "60 m 0 s", 3661.9 has hours.
    // Fractions show only when seconds stand alone, so 86400.5 ends in "0 s".
    const std::pair<double, const char*> cases[] = {
        {90061, "1 d 1 h 1 m 1 s"},
        {86400, "24 h 0 m 0 s"},
        {3600, "60 m 0 s"},
        {61, "1 m 1 s"},
        {60, "60 s"},
        {59.5, "59.500 s"},
        {0, "0 s"},
        {86400.5, "1 d 0 h 0 m 0 s"},
        {3661.9, "1 h 1 m 1 s"},
        {0.0004, "0.000 s"},
        {-2, "-2 s"},
        {1e9, "11574 d 1 h 46 m 40 s"},
    };
    for (const auto& [x, text] : cases)
        EXPECT_EQ(FormatDuration(x), text) << x;
    EXPECT_EQ(FormatDuration(INFINITY), "inf s");
}

TEST(TimeText, GetTimeSecIsTheWallClock)
{
    const double sys = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(GetTimeSec(), sys, 5.0);
    auto r = medra::test::RunProcess({"date", "-u", "+%s"});
    // The margin covers the start of the process and the fraction that %s drops.
    EXPECT_NEAR(GetTimeSec(), std::stod(r.out), 5.0);
}
