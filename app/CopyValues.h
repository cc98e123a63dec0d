// The text of the "Copy values to clipboard" command: the values of tracks
// resampled to a grid of epochs, as CSV, TSV or the source of an array in
// C/C++, Javascript, Python or Matlab.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "formats/ExportOptions.h"

class TRACK;

// The most cells (epochs times columns) one copy makes.
inline constexpr size_t kMaxCopyCells = 5'000'000;

// The epoch in seconds: the value read as a frequency when the unit contains
// "hz", as minutes when it contains "min", else as seconds.
double CopyEpochSeconds(double value, const std::string& unit);

// The text for the tracks (waveform and numeric tracks become columns, the
// others are left out) over options.from to options.to, by the options'
// epoch, reduction (numAggregation), blank fill and format. The caller holds
// the bed's track lock and the tracks' own locks shared. Values that are not
// finite and gap marks count as missing. A missing cell is the format's
// missing text (empty in CSV and TSV); numbers are the shortest text that
// reads back as the same 32-bit float. False with a reason in *error when the
// epoch or the range gives no grid or more than kMaxCopyCells cells.
bool BuildCopyValuesText(const std::vector<const TRACK*>& tracks, const ExportOptions& options, std::string& text,
                         std::string* error = nullptr);
