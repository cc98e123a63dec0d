// Helpers of the text-protocol monitor drivers (Vigilance, Masimo, CardioQ,
// SenTec): strict reading of the numbers a device sends, its texts made safe,
// and a counter of dropped frames that logs at most once a minute.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The whole text as a finite decimal number (blanks around it allowed, a
// leading '+' or '-'); none for an empty field, dashes, a lone letter, a
// number followed by anything else, or an out-of-range value. A field that
// holds no number must record nothing, never 0.
std::optional<float> ReadMonitorNumber(std::string_view text);

// A device's text for tracks and the log: control bytes removed, at most 64
// bytes kept.
std::string CleanMonitorText(std::string_view text);
