/*
 * Turns counts, sizes, times and percents into display text, with DoubleToText doing the rounding.
 * It looks for a '.', so it relies on the "C" numeric locale that main sets: with a decimal comma
 * the trailing zeros would stay.
 */
#include "sync/core/SyncText.h"

#include "core/StrUtil.h"

#include <cmath>
#include <cstdio>

std::string FormatThousands(uint32_t value)
{
    const std::string digits = std::to_string(value);
    // Length of the short first group: 1234567 has 7 digits, so head is 1 and the groups are 1,
    // 234 and 567.
    const size_t head = digits.size() % 3;
    std::string out = SubstrOrEmpty(digits, 0, head);
    for (size_t pos = head; pos < digits.size(); pos += 3) {
        // Still empty when head is 0, which keeps 123 from becoming ",123".
        if (!out.empty())
            out += ',';
        out += SubstrOrEmpty(digits, pos, 3);
    }
    return out;
}

std::string DoubleToText(double value, uint32_t decimals)
{
    // More decimals than a double holds only add zeros that are cut again.
    const int places = int(decimals > 340 ? 340 : decimals);
    const int length = std::snprintf(nullptr, 0, "%.*f", places, value);
    if (length <= 0)
        return {};
    std::string text(size_t(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%.*f", places, value);
    text.resize(size_t(length));
    // Without a point the zeros are real digits: "100" would shrink to "1".
    if (!text.empty() && text.find('.') != std::string::npos)
        text = TrimRightChar(text, '0');
    return TrimRightChar(text, '.');
}

std::string FormatByteSize(uint64_t bytes)
{
    if (bytes > 1073741824ull)
        return DoubleToText(double(bytes) * (1.0 / 1073741824.0), 1) + " GB";
    if (bytes > 1048576ull)
        return DoubleToText(double(bytes) * (1.0 / 1048576.0), 1) + " MB";
    // The shift drops the remainder, so 2047 bytes show as "1 KB".
    if (bytes > 1024ull)
        return DoubleToText(double(bytes >> 10), 1) + " KB";
    return std::to_string(bytes) + " Byte";
}

std::string FormatRemainingTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds <= 0)
        return {};
    if (seconds < 60)
        return DoubleToText(seconds, 0) + "s";
    // Beyond a century the figure means nothing; it stays an integer that fits.
    const double capped = seconds > 3.0e9 ? 3.0e9 : seconds;
    // Cuts the fraction instead of rounding: 119.9 gives "1m 59s".
    const uint64_t whole = uint64_t(capped);
    return std::to_string(whole / 60) + "m " + std::to_string(whole % 60) + "s";
}

std::string PercentText(double percent)
{
    return DoubleToText(percent, 0) + "%";
}
