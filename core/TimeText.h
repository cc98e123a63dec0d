// The clock and the texts of times and durations. Times are 64-bit floats of
// seconds since 1970-01-01 00:00 UTC; every text here is in UTC (a bed shifts
// by its time-zone bias before calling).
#pragma once
#include <string>
#include <string_view>

// The current wall-clock time in seconds since 1970.
double GetTimeSec();

struct TimeFields {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    double seconds = 0;  // with the fraction
};

// Calendar fields in UTC. For a time the calendar cannot show (before 1970,
// after the year 3000, not finite) every integer field is 0 and seconds is
// only the fraction.
TimeFields SplitTime(double t);

// "YYYY<d>MM<d>DD<m>hh<s>mm<s>ss", then, when fractionDigits (0 to 9) is not
// 0, "." and the milliseconds zero-padded to at least that many digits.
// FormatTime(0.5, 3) gives "1970-01-01 00:00:00.500".
std::string FormatTime(double t, int fractionDigits = 0, std::string_view dateSep = "-", std::string_view timeSep = ":",
                       std::string_view dateTimeSep = " ");
// The same with single-character separators.
std::string FormatTime(double t, int fractionDigits, char dateSep, char timeSep, char dateTimeSep);

// "1 d 1 h 1 m 1 s", "24 h 0 m 0 s", "60 m 0 s", "1 m 1 s", "60 s",
// "59.500 s", "0 s": the largest unit strictly exceeded leads.
std::string FormatDuration(double seconds);
