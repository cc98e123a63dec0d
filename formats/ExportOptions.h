// The options of the tabular exports (CSV/TSV, MAT) and of the copy-values
// command, with the plain logic of their dialogs: presetting the period from
// a bed, validating the typed fields and turning them into times. The Qt
// dialogs (formats/qt) only map these onto widgets.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "formats/DateTime.h"

class DISPLAY;
class TRACK;

// One end of the export period as typed, in the bed's local time.
struct PeriodFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0;
};

struct ExportOptions {
    PeriodFields start, end;
    double from = 0, to = 0;  // seconds since 1970, computed on OK
    double epochValue = 100.0;
    std::string epochUnit = "hz";           // "hz", "second", "minute"
    std::string numAggregation = "first";   // first last mean median minimum maximum
    std::string textAggregation = "first";  // first last
    std::string blankFill = "blank";        // blank last interpolated
    bool exportTime = true;
    bool includeDevice = false;
    std::string timeFormat = "Relative time";  // "Unix Timestamp", "Relative time", "Absolute time"
    std::string format = "TSV";                // copy options: CSV TSV C/C++ Javascript Python Matlab
};

enum class OptionsDialog {
    Csv,   // dialog 144 "Save Options"
    Mat,   // dialog 293 "Export Mat file options"
    Copy,  // dialog 294 "Copy options"
};

inline constexpr const char* kTimeFormats[] = {"Unix Timestamp", "Relative time", "Absolute time"};
inline constexpr const char* kEpochUnits[] = {"hz", "second", "minute"};
inline constexpr const char* kNumAggregations[] = {"first", "last", "mean", "median", "minimum", "maximum"};
inline constexpr const char* kTextAggregations[] = {"first", "last"};
inline constexpr const char* kBlankFills[] = {"blank", "last", "interpolated"};
inline constexpr const char* kCopyFormats[] = {"CSV", "TSV", "C/C++", "Javascript", "Python", "Matlab"};

// The defaults each dialog opens with (the period still empty).
ExportOptions DefaultOptions(OptionsDialog kind);
// The period shown for a bed: its selection when one is made (start and end
// not 0 and different), else its recorded range; in the bed's local time.
void PresetPeriod(DISPLAY* bed, bool useSelection, ExportOptions& options);
void PresetPeriodFromTimes(double first, double last, double bias, ExportOptions& options);
// The description shown beside the time format, chosen by its first letters.
std::string TimeFormatDescription(const std::string& timeFormat);
// Checks the typed fields (year 1970..2200, month 1..12, day 1..31, hour
// 0..23, minute 0..59, second 0..59.9999, epoch 0.0001..99999); on success
// computes from/to with the bed's bias and returns the empty text, else the
// message that keeps the dialog open.
// Without a bed (withPeriod false) the period is neither checked nor computed.
std::string AcceptOptions(ExportOptions& options, double bias, bool withPeriod = true);
double PeriodToTime(const PeriodFields& fields, double bias);

// Shows the options dialog; true on OK with the options updated. The Qt side
// installs the dialogs; without one (headless use) the presets are taken as
// they are.
using OptionsPrompt = std::function<bool(OptionsDialog kind, DISPLAY* bed, ExportOptions& options)>;
void SetOptionsPrompt(OptionsPrompt prompt);
bool PromptOptions(OptionsDialog kind, DISPLAY* bed, ExportOptions& options);

// The exports with their options given (what runs after the dialog). The
// file is written beside the target and replaces it only when complete;
// false with the reason (file name, system text) in `error`, the target
// then untouched. The rows reach the last record of every track (one at
// the very end of the period included); the notes of the export's plan
// (tracks left out) go to `notes`.
bool WriteCsv(DISPLAY* bed, const std::string& path, char separator, const std::vector<TRACK*>& tracks,
              const ExportOptions& options, std::string& error, std::vector<std::string>* notes = nullptr);
bool WriteMat(DISPLAY* bed, const std::string& path, const std::vector<TRACK*>& tracks, const ExportOptions& options,
              std::string& error, std::vector<std::string>* notes = nullptr);
// The grid the CSV/TSV export opens its dialog with (and one a MAT export
// may be given): with wave tracks among `tracks`, a row rate that each
// wave's highest rate among its blocks divides (their fastest when none
// small enough does); otherwise the dialog's default.
void PresetTableGrid(DISPLAY* bed, const std::vector<TRACK*>& tracks, ExportOptions& options);
