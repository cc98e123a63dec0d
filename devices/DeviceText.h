// Reading the numbers and texts that devices send. A field that holds no
// number gives no value (never 0), so a monitor's "---" or a blank field
// leaves its track empty; a device's text is made safe before it reaches a
// track, a file name or the log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Blanks around the fields of text protocols: space, CR, LF, VT, tab and NUL.
inline constexpr std::string_view kFieldBlanks{" \r\n\v\t\0", 6};

// How a device writes a number. Every form skips leading blanks, takes one
// '+' or '-' sign, reads the same in every locale and needs a digit (or a
// point and a digit) to begin: "inf", "nan", "+-1" and "---" are no number.
enum class NumberForm : uint8_t {
    LeadingDecimal,     // "12.5 mL" -> 12.5: the decimal a field starts with, no exponent ("1e3" -> 1)
    LeadingInteger,     // "12.5" -> 12: the whole number a field starts with
    LeadingScientific,  // "1.5e3x" -> 1500: as LeadingDecimal, with an exponent
    WholeDecimal,       // " 38.5 " -> 38.5: a decimal and blanks only ("12a", "1e5" -> none)
};

// The number of a device's text field; none when the field holds none of
// the form or the value is out of the range of a float.
std::optional<float> ReadDeviceNumber(std::string_view text, NumberForm form = NumberForm::LeadingDecimal);

// A value field of a text protocol read whole: its number; no value when
// it holds no digit (blanks, dashes with or without a point, a letter or a
// word: "---", "--.-", "A", "OFF": the device shows no reading), which costs
// its own track only; damaged when it holds digits and anything else that
// is no number ("4x", "7w5", "S1 75", "1e5"): a digit changed on the line
// or a line cut and run into the next, so that the whole line it came in
// must not be recorded.
struct DeviceField {
    std::optional<float> value;
    bool damaged = false;
};
DeviceField ReadWholeField(std::string_view text);
// A value field that only an unsigned number fills (a count, a ratio): read
// as ReadWholeField, and a sign before its digits is damage too ("-0", "+5":
// a separator lost between a no-reading dash and the next field's digits).
DeviceField ReadUnsignedField(std::string_view text);

// The form of a text: each run of digits as '9', each run of letters as
// 'a', every other byte as it is ("12:00:01" -> "9:9:9", "0.52" -> "9.9",
// "OK" -> "a").
std::string TextForm(std::string_view text);
// Whether a text of that form is a time of day: hours, minutes and maybe
// seconds ("9:9:9", "9:9").
bool IsTimeForm(std::string_view form);

// A device's text field made safe: cut at the first NUL, control bytes
// removed, at most maxChars bytes kept, trailing blanks removed.
std::string CleanDeviceText(std::string_view text, size_t maxChars = 64);
inline std::string CleanDeviceText(const uint8_t* bytes, size_t size, size_t maxChars = 64)
{
    return CleanDeviceText(std::string_view(reinterpret_cast<const char*>(bytes), size), maxChars);
}
