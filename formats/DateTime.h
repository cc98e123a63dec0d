// Reading typed or stored date-and-time texts, and the calendar arithmetic
// the foreign formats need. Calendar fields are always read as UTC: a bed's
// local time is its record time minus the bed's time-zone bias.
#pragma once
#include <cstdint>
#include <string>

class DISPLAY;

// Seconds since 1970 of a UTC calendar time; out-of-range fields roll over
// (hour 49 is the next day's 01:00), as the C library's calendar does.
int64_t CalendarToSeconds(int year, int month, int day, int hour, int minute, int64_t second);

// The text as local time of a bed with the given bias: "2024-03-05 14:07:09.250",
// "2024/3/5 14:07", "14:07:09" (date of the reference time; reference 0 = now).
// The fraction of the seconds follows a "." or a ","; digits beyond the
// nanosecond are read and ignored.
// 0 when the text does not match, or when it names a time before 1970.
double ParseDateTimeBias(const std::string& text, double bias, double reference);

// What ParseDateTimeBias read of a text: the time (0 as there) and how many
// characters of the text it took (0 when it took none). A reader of times
// that stand alone in a field (a table's time column) refuses what follows
// them; typed event lines carry their text after the time.
struct DateTimeRead {
    double time = 0;
    size_t used = 0;
    bool seconds = false;   // the time states its seconds
    bool fraction = false;  // and a fraction of them
};
DateTimeRead ReadDateTimeBias(const std::string& text, double bias, double reference);

// The same with the bed's own time-zone bias.
double ParseDateTime(DISPLAY* bed, const std::string& text, double reference);

// "YYYY-MM-DD hh:mm:ss.uuuuuu" (or with the separators given): a UTC
// calendar time rounded to the microsecond, for start times that must place
// every sample where it was.
std::string FormatTimeMicro(double t, const char* dateSep = "-", const char* timeSep = ":",
                            const char* dateTimeSep = " ");
