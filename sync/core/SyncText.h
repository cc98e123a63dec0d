// The texts MedraSync shows: numbers, byte sizes, remaining times, the totals
// line and the progress fields of a running download. Plain functions
// without state: the dialog thread and the workers may call them at once.
#pragma once
#include <cstdint>
#include <string>

// The value in decimal digits with a "," between groups of three:
// 0 -> "0", 1000 -> "1,000", 4294967295 -> "4,294,967,295".
std::string FormatThousands(uint32_t value);

// The value in fixed-point form with at most `decimals` decimals, trailing
// zeros and a trailing point removed: (2.46, 1) -> "2.5", (10.0, 1) -> "10",
// (100.0, 0) -> "100", (-0.04, 1) -> "-0". The point is always ".".
std::string DoubleToText(double value, uint32_t decimals);

// A byte count with its unit (KB = 1024 bytes; each threshold takes the
// smaller unit): 1024 -> "1024 Byte", 1025 -> "1 KB" (KB are whole),
// 1572864 -> "1.5 MB", 1610612736 -> "1.5 GB"; there is no unit above GB.
std::string FormatByteSize(uint64_t bytes);

// A remaining time of `seconds`: 60 and more -> "1m 40s" (no hour unit);
// below 60 and not 0 -> rounded whole seconds ("0s" for 0.3, "60s" for 59.7);
// exactly 0, negative, infinite or not a number -> the empty text.
std::string FormatRemainingTime(double seconds);

// A percent as shown beside a progress bar: rounded, then "%" ("100%" for 99.6).
std::string PercentText(double percent);
