/*
 * Turns the start of a text field into an optional float. Both readers strip leading blanks and
 * one plus sign through the shared helper, then hand the rest to std::from_chars, which stops at
 * the first character that does not fit.
 */
#include "drivers/special/TextFields.h"

#include <charconv>
#include <cmath>

namespace medra::drivers {

namespace {

std::string_view SkipBlanksAndPlus(std::string_view text)
{
    size_t i = text.find_first_not_of(kFieldBlanks);
    if (i == std::string_view::npos)
        return {};
    text.remove_prefix(i);
    // from_chars refuses a leading plus, so it is taken off here.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    return text;
}

}  // namespace

std::optional<float> LeadingNumber(std::string_view text)
{
    text = SkipBlanksAndPlus(text);
    // Only plain decimal forms: from_chars would also take "inf" and "nan".
    size_t lead = (!text.empty() && text.front() == '-') ? 1 : 0;
    if (text.size() <= lead)
        return std::nullopt;
    char c = text[lead];
    bool digitFirst = c >= '0' && c <= '9';
    bool pointDigit = c == '.' && text.size() > lead + 1 && text[lead + 1] >= '0' && text[lead + 1] <= '9';
    if (!digitFirst && !pointDigit)
        return std::nullopt;
    double value = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The size is checked before the cast because a double holds values a float cannot: 1e39
    // parses, yet gives no value.
    if (r.ec != std::errc() || !std::isfinite(value) || std::fabs(value) > 3.4e38)
        return std::nullopt;
    return static_cast<float>(value);
}

std::optional<float> LeadingInteger(std::string_view text)
{
    text = SkipBlanksAndPlus(text);
    long long value = 0;
    // Parsing stops at a decimal point, so "12.7" gives 12; text without digits or beyond long
    // long gives none.
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc())
        return std::nullopt;
    return static_cast<float>(value);
}

}  // namespace medra::drivers
