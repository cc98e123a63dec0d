/*
 * Parses the numbers in device text, tells an absent reading from a damaged one, and cleans or
 * classifies other text. ReadDeviceNumber does the parsing with std::from_chars; ReadWholeField
 * builds on it to judge a complete field, and ReadUnsignedField narrows that by refusing signs.
 * TextForm reduces a text to its shape, which IsTimeForm can then recognise. The functions share
 * no mutable state, so threads may call them at once.
 */
#include "devices/DeviceText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

bool IsDigitChar(char c)
{
    // A plain range test is independent of the locale and, unlike std::isdigit, defined for
    // negative char values.
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<float> ReadDeviceNumber(std::string_view text, NumberForm form)
{
    const size_t first = text.find_first_not_of(kFieldBlanks);
    if (first == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(first);
    // from_chars takes no '+'; a '-' after it would be a second sign.
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    // Only plain decimal forms: from_chars would also take "inf" and "nan".
    const size_t lead = (!text.empty() && text.front() == '-') ? 1 : 0;
    if (text.size() <= lead)
        return std::nullopt;
    // ".5" may start a decimal but not an integer; a lone "." or ".x" starts neither.
    const char c = text[lead];
    const bool pointDigit =
        c == '.' && form != NumberForm::LeadingInteger && text.size() > lead + 1 && IsDigitChar(text[lead + 1]);
    if (!IsDigitChar(c) && !pointDigit)
        return std::nullopt;

    const char* begin = text.data();
    const char* end = text.data() + text.size();
    double value = 0;
    std::from_chars_result r{};
    if (form == NumberForm::LeadingInteger) {
        long long whole = 0;
        r = std::from_chars(begin, end, whole);
        value = static_cast<double>(whole);
    } else {
        // The fixed format leaves an exponent unread: "1e5" gives 1 and stops at "e5", which
        // WholeDecimal then refuses as trailing text.
        const auto format =
            form == NumberForm::LeadingScientific ? std::chars_format::general : std::chars_format::fixed;
        r = std::from_chars(begin, end, value, format);
    }
    if (r.ec != std::errc() || r.ptr == begin)
        return std::nullopt;
    if (form == NumberForm::WholeDecimal &&
        std::string_view(r.ptr, static_cast<size_t>(end - r.ptr)).find_first_not_of(kFieldBlanks) !=
            std::string_view::npos)
        return std::nullopt;
    // Checked before the cast, because converting a double beyond float's range is undefined. In
    // scientific form "1e39" fits a double but is refused here.
    if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float>(value);
}

DeviceField ReadWholeField(std::string_view text)
{
    const size_t first = text.find_first_not_of(kFieldBlanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(kFieldBlanks);
    const std::string_view core = text.substr(first, last - first + 1);
    // Dashes, with or without a point ("---", "--.-"), a letter or a word
    // without a digit ("A", "OFF"): no reading. A digit changed on the line
    // or a value cut and run into the next leaves a digit beside what is
    // no number ("4x", "7w5", "42LEFT").
    if (core.find_first_of("0123456789") == std::string_view::npos)
        return {};
    DeviceField field;
    field.value = ReadDeviceNumber(core, NumberForm::WholeDecimal);
    // The field has a digit by now, so a failed parse means damage; that includes a number too
    // large for a float.
    field.damaged = !field.value;
    return field;
}

DeviceField ReadUnsignedField(std::string_view text)
{
    DeviceField field = ReadWholeField(text);
    // A field that parsed can hold a sign only in front of its number, so searching the whole text
    // is enough.
    if (field.value && text.find_first_of("+-") != std::string_view::npos)
        return {std::nullopt, true};
    return field;
}

std::string TextForm(std::string_view text)
{
    auto kind = [](char c) {
        if (IsDigitChar(c))
            return '9';
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? 'a' : c;
    };
    std::string form;
    for (size_t i = 0; i < text.size(); ++i) {
        const char k = kind(text[i]);
        // Only digit and letter runs collapse: "12--ab" becomes "9--a", with both dashes kept.
        if (i == 0 || (k != '9' && k != 'a') || k != kind(text[i - 1]))
            form += k;
    }
    return form;
}

bool IsTimeForm(std::string_view form)
{
    // Only the shape counts, not the values: "99:99" has the form "9:9" too.
    return form == "9:9:9" || form == "9:9";
}

std::string CleanDeviceText(std::string_view text, size_t maxChars)
{
    std::string out;
    for (char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
        // removed as control bytes.
        const auto b = static_cast<unsigned char>(c);
        // The limit counts bytes kept, not bytes read, so removed control bytes use up none of it.
        if (b == 0 || out.size() >= maxChars)
            break;
        if (b >= 0x20 && b != 0x7F)
            out.push_back(c);
    }
    const size_t last = out.find_last_not_of(" \t");
    out.resize(last == std::string::npos ? 0 : last + 1);
    return out;
}
