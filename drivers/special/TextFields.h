// Reading the numbers of text protocols. A field that holds no number gives
// no value (never 0), so a monitor's "---" or blank leaves its track empty.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace medra::drivers {

// Blanks trimmed by the text protocols: space, CR, LF, VT, tab and NUL.
inline constexpr std::string_view kFieldBlanks{" \r\n\v\t\0", 6};

// The decimal number at the start of the text after leading blanks (the
// longest valid prefix, "C" locale); none when no digit begins it or the
// value is not finite.
std::optional<float> LeadingNumber(std::string_view text);
// The decimal integer at the start of the text after leading blanks (an
// optional sign and the digits that follow); none without a digit.
std::optional<float> LeadingInteger(std::string_view text);

}  // namespace medra::drivers
