// Statistics of a track's values inside a time range, as the track view shows
// them for the selected range, and the grouped number texts they use.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TRACK;

// The median; an empty array raises std::domain_error "median of an empty vector".
float Median(std::vector<float> values);
// The same without a copy: the values are left reordered.
float MedianInPlace(std::vector<float>& values);

// Decimal text with ',' between groups of three digits: 1234567 -> "1,234,567".
std::string UIntToGroupedString(uint64_t value);
// DisplayNumber of the value with its integer part grouped:
// -12345.5 -> "-12,346", 3.0 -> "3", 78.929634 -> "78.93", 1e-7 -> "1e-07".
// A scale other than 0 is passed on to DisplayNumber.
std::string FloatToGroupedString(float value, float scale = 0);

// The values of the track from start to end (both included) walked with the
// track's cursor: NUM values, WAV samples, 0 per text record; values that are
// not finite and the gap marker 3.4028235e38 are left out. Takes the track's
// shared lock. When `abandon` is given it is asked once in 65,536 values and
// an empty array comes back as soon as it says true (a computation nobody
// waits for any more gives the lock back at once).
std::vector<float> CollectRangeValues(const TRACK& track, double start, double end,
                                      const std::function<bool()>& abandon = {});

// The range the statistics cover: the selection, or the bed's whole time
// range when either selection bound is 0 or both are equal.
std::pair<double, double> StatsRange(double selectionStart, double selectionEnd, double bedStart, double bedEnd);

// The statistics text of the track's values from start to end ("No
// values" for none; otherwise "Count: n\n", and for waveform and numeric
// tracks the lines Mean, Median, Minimum, Maximum and Range, the last
// without a line feed, all with the digits of the larger magnitude of
// Minimum and Maximum), as CollectRangeValues would collect them but
// computed without copying the values (they are walked twice under the track's shared lock); nullopt
// when `abandon` said to stop (asked as CollectRangeValues asks it). The
// caller passes the bed's selection, or the bed's whole time range when
// nothing is selected.
std::optional<std::string> RangeStatsText(const TRACK& track, double start, double end,
                                          const std::function<bool()>& abandon);
std::string TrackStatsText(const TRACK& track, double start, double end);
