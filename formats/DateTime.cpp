#include "formats/DateTime.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>

#include "core/TimeText.h"

int64_t CalendarToSeconds(int year, int month, int day, int hour, int minute, int64_t second)
{
    // Months beyond 1..12 carry into the year first, then days are counted
    // from 1970-01-01 (proleptic Gregorian calendar).
    int64_t y = year + (month - 1) / 12;
    int64_t m = (month - 1) % 12;
    if (m < 0) {
        m += 12;
        --y;
    }
    ++m;
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
}

namespace {
int DecimalField(const std::string& s)
{
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}
}  // namespace

DateTimeRead ReadDateTimeBias(const std::string& text, double bias, double reference)
{
    static const std::regex kPattern(
        "^(([0-9]{4})[/-]((1[0-2])|([0]?[1-9]))[/-]((3[0-1])|([1-2][0-9])|([0]?[1-9]))[ ])?"
        "(([0-4]?[0-9])):([0-5]?[0-9])(:(([0-5]?[0-9])([.,][0-9]{1,9})?))?",
        std::regex::ECMAScript);
    std::smatch m;
    if (!std::regex_search(text, m, kPattern, std::regex_constants::match_continuous))
        return {};
    if (reference == 0)
        reference = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    TimeFields def = SplitTime(reference - bias);
    int year = m[2].matched ? DecimalField(m[2]) : def.year;
    int month = m[3].matched ? DecimalField(m[3]) : def.month;
    int day = m[6].matched ? DecimalField(m[6]) : def.day;
    int hour = DecimalField(m[10]);
    int minute = DecimalField(m[12]);
    double seconds = 0;
    if (m[14].matched) {
        std::string s = m[14];
        std::replace(s.begin(), s.end(), ',', '.');
        std::from_chars(s.data(), s.data() + s.size(), seconds);
    }
    double wholeSeconds = std::floor(double(seconds));
    int64_t t = CalendarToSeconds(year, month, day, hour, minute, int64_t(wholeSeconds));
    double result = double(t) + bias + (double(seconds) - wholeSeconds);
    if (t < 0 || result <= 0)
        return {};
    // The pattern takes a fraction to the nanosecond; the digits after it
    // are part of the time too, read and ignored.
    size_t used = size_t(m.length(0));
    if (m[16].matched)
        while (used < text.size() && text[used] >= '0' && text[used] <= '9')
            ++used;
    return {result, used, m[14].matched, m[16].matched};
}

double ParseDateTimeBias(const std::string& text, double bias, double reference)
{
    return ReadDateTimeBias(text, bias, reference).time;
}

std::string FormatTimeMicro(double t, const char* dateSep, const char* timeSep, const char* dateTimeSep)
{
    double whole = std::floor(t);
    auto us = static_cast<long long>(std::llround((t - whole) * 1e6));
    if (us >= 1000000) {
        whole += 1;
        us -= 1000000;
    }
    char frac[24];  // room for any long long, though us is below 1000000
    std::snprintf(frac, sizeof frac, ".%06lld", us < 0 ? 0 : us);
    return FormatTime(whole, 0, dateSep, timeSep, dateTimeSep) + frac;
}
