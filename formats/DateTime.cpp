#include "formats/DateTime.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string_view>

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
int DecimalField(std::string_view s)
{
    int v = 0;
    for (char c : s)
        v = v * 10 + (c - '0');
    return v;
}

// The fields the date-and-time pattern takes from the start of a text.
struct DateTimeFields {
    bool date = false;  // year, month and day given
    std::string_view year, month, day, hour, minute;
    std::string_view seconds;  // with their fraction; empty when absent
    bool fraction = false;
    size_t length = 0;  // of what the pattern matched
};

// The form tables and loggers write (two digits to each field, four to the
// year: "2024-03-05 14:07:09.250"), read without the pattern: a table's
// every row passes here. Any other text is left to the pattern (false).
bool ReadWrittenForm(const std::string& t, DateTimeFields& f)
{
    auto digit = [&](size_t i, char lo = '0', char hi = '9') { return i < t.size() && t[i] >= lo && t[i] <= hi; };
    auto dateMark = [&](size_t i) { return t[i] == '-' || t[i] == '/'; };
    if (t.size() < 16 || !digit(0) || !digit(1) || !digit(2) || !digit(3) || !dateMark(4) || !dateMark(7) ||
        t[10] != ' ' || t[13] != ':')
        return false;
    // Month 01 to 12, day 01 to 31, hour 00 to 49, minute 00 to 59.
    const bool month = (t[5] == '0' && digit(6, '1')) || (t[5] == '1' && digit(6, '0', '2'));
    const bool day = (t[8] == '0' && digit(9, '1')) || ((t[8] == '1' || t[8] == '2') && digit(9)) ||
                     (t[8] == '3' && digit(9, '0', '1'));
    if (!month || !day || !digit(11, '0', '4') || !digit(12) || !digit(14, '0', '5') || !digit(15))
        return false;
    const std::string_view v(t);
    f.date = true;
    f.year = v.substr(0, 4);
    f.month = v.substr(5, 2);
    f.day = v.substr(8, 2);
    f.hour = v.substr(11, 2);
    f.minute = v.substr(14, 2);
    f.length = 16;
    if (t.size() > 16 && t[16] == ':') {
        if (!digit(17, '0', '5') || !digit(18))
            return false;  // the pattern's own reading of what follows
        size_t end = 19;
        if (end + 1 < t.size() && (t[end] == '.' || t[end] == ',') && digit(end + 1)) {
            f.fraction = true;
            ++end;
            while (end < t.size() && end < 29 && digit(end))
                ++end;
        }
        f.seconds = v.substr(17, end - 17);
        f.length = end;
    }
    return true;
}

bool MatchDateTime(const std::string& text, DateTimeFields& f)
{
    if (ReadWrittenForm(text, f))
        return true;
    static const std::regex kPattern(
        "^(([0-9]{4})[/-]((1[0-2])|([0]?[1-9]))[/-]((3[0-1])|([1-2][0-9])|([0]?[1-9]))[ ])?"
        "(([0-4]?[0-9])):([0-5]?[0-9])(:(([0-5]?[0-9])([.,][0-9]{1,9})?))?",
        std::regex::ECMAScript);
    std::smatch m;
    if (!std::regex_search(text, m, kPattern, std::regex_constants::match_continuous))
        return false;
    auto field = [&](int i) {
        return m[i].matched ? std::string_view(text).substr(size_t(m.position(i)), size_t(m.length(i)))
                            : std::string_view();
    };
    f = {};
    f.date = m[2].matched;
    f.year = field(2);
    f.month = field(3);
    f.day = field(6);
    f.hour = field(10);
    f.minute = field(12);
    f.seconds = field(14);
    f.fraction = m[16].matched;
    f.length = size_t(m.length(0));
    return true;
}
}  // namespace

DateTimeRead ReadDateTimeBias(const std::string& text, double bias, double reference)
{
    DateTimeFields f;
    if (!MatchDateTime(text, f))
        return {};
    if (reference == 0)
        reference = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    TimeFields def = SplitTime(reference - bias);
    int year = f.date ? DecimalField(f.year) : def.year;
    int month = f.date ? DecimalField(f.month) : def.month;
    int day = f.date ? DecimalField(f.day) : def.day;
    int hour = DecimalField(f.hour);
    int minute = DecimalField(f.minute);
    double seconds = 0;
    if (!f.seconds.empty()) {
        std::string s(f.seconds);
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
    size_t used = f.length;
    if (f.fraction)
        while (used < text.size() && text[used] >= '0' && text[used] <= '9')
            ++used;
    return {result, used, !f.seconds.empty(), f.fraction};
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
