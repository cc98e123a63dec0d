/*
 * Turns seconds since 1970 into UTC calendar fields and text, and durations into unit text. Both
 * FormatTime overloads end in the string_view one, which takes its fields from SplitTime and pads
 * each number, while FormatDuration works from the number alone. Values outside the supported
 * ranges are not errors: they give zero fields or a plain number of seconds. The functions share
 * no mutable state.
 */
#include "core/TimeText.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

// The calendar shows times up to the end of the year 3000.
constexpr double kLastCalendarSec = 32535215999.0;

// Just under the limit of long long (about 9.22e18), so the cast in FormatDuration cannot
// overflow.
constexpr double kMaxDurationSec = 9.0e18;

// "%.<decimals>f" in the "C" locale whatever the process locale is.
std::string FixedText(double x, int decimals)
{
    // The largest double has 309 integer digits; sign, point and the three decimals used here
    // still fit.
    char num[400];
    auto res = std::to_chars(num, num + sizeof num, x, std::chars_format::fixed, decimals);
    return res.ec == std::errc() ? std::string(num, res.ptr) : std::string();
}

// The width is a minimum: longer numbers are not cut.
std::string Padded(long long value, int width)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, value);
    return buf;
}

}  // namespace

double GetTimeSec()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec / 100) * 1e-7;
}

TimeFields SplitTime(double t)
{
    TimeFields f;
    if (!std::isfinite(t))
        return f;
    // Set before the range check, so a time outside the calendar keeps its fraction: -0.25 gives
    // 0.75.
    f.seconds = t - std::floor(t);
    if (t < 0 || t > kLastCalendarSec)
        return f;
    const time_t whole = static_cast<time_t>(t);
    tm parts{};
    if (!gmtime_r(&whole, &parts))
        return f;
    f.year = parts.tm_year + 1900;
    f.month = parts.tm_mon + 1;
    f.day = parts.tm_mday;
    f.hour = parts.tm_hour;
    f.minute = parts.tm_min;
    f.seconds += parts.tm_sec;
    return f;
}

std::string FormatTime(double t, int fractionDigits, std::string_view dateSep, std::string_view timeSep,
                       std::string_view dateTimeSep)
{
    // A time outside the calendar prints as "0000-00-00 00:00:00".
    const TimeFields f = SplitTime(t);
    const double whole = std::floor(f.seconds);
    std::string s = Padded(f.year, 4);
    s.append(dateSep).append(Padded(f.month, 2)).append(dateSep).append(Padded(f.day, 2));
    s.append(dateTimeSep).append(Padded(f.hour, 2));
    s.append(timeSep).append(Padded(f.minute, 2)).append(timeSep).append(Padded(static_cast<long long>(whole), 2));
    if (fractionDigits > 0) {
        // The number printed is always the millisecond count; the digits only
        // set the padding (callers pass 0 or 3).
        int ms = static_cast<int>((f.seconds - whole) * 1000.0);
        // Milliseconds are truncated, not rounded, so 59.9996 s prints 59.999 and never has to
        // carry into the minute.
        ms = ms < 0 ? 0 : ms > 999 ? 999 : ms;
        s += '.';
        s += Padded(ms, fractionDigits > 9 ? 9 : fractionDigits);
    }
    return s;
}

std::string FormatTime(double t, int fractionDigits, char dateSep, char timeSep, char dateTimeSep)
{
    return FormatTime(t, fractionDigits, std::string_view(&dateSep, 1), std::string_view(&timeSep, 1),
                      std::string_view(&dateTimeSep, 1));
}

std::string FormatDuration(double x)
{
    // Beyond what the whole-second count holds (and for NaN or infinity) only
    // the plain number is shown.
    if (!std::isfinite(x) || std::fabs(x) >= kMaxDurationSec)
        return FixedText(x, 3) + " s";
    char buf[96];
    const long long s = static_cast<long long>(x);  // truncated
    if (x > 86400) {
        const long long days = s / 86400;
        // For 90061: 1 day, 25 - 24 = 1 h, 1501 - 1500 = 1 m, 1 s.
        std::snprintf(buf, sizeof buf, "%lld d %lld h %lld m %lld s", days, s / 3600 - 24 * days,
                      s / 60 - 60 * (s / 3600), s % 60);
    } else if (x > 3600) {
        const long long hours = s / 3600;
        std::snprintf(buf, sizeof buf, "%lld h %lld m %lld s", hours, s / 60 - 60 * hours, s % 60);
    } else if (x > 60) {
        // From here up the fraction is dropped: 60.5 gives "1 m 0 s".
        std::snprintf(buf, sizeof buf, "%lld m %lld s", s / 60, s % 60);
    } else if (x != static_cast<double>(s)) {
        // Negative durations also end here or below, never split into units.
        return FixedText(x, 3) + " s";
    } else {
        std::snprintf(buf, sizeof buf, "%lld s", s);
    }
    return buf;
}
