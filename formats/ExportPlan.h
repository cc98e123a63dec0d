// What an export covers and at which grid, decided in one place for every
// format: the tracks the file holds (and, said to the user, those it leaves
// out), their names and units as the format can state them, each wave's
// rate, the time range that reaches every track's last record, and the
// start dates the format cannot state.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/Track.h"

class DISPLAY;

// What a file format holds of a bed.
struct ExportFormat {
    std::string kind;  // "EDF", "CSV", ... as messages name it
    bool waves = true, numerics = true, texts = true, events = true;
    bool voltageOnly = false;  // waves in a unit of volts only
    bool statesDate = true;    // the file states the start's date (none before 1970)
    bool asciiNames = false;   // names go through their ASCII look-alikes
    bool asciiUnits = false;   // units likewise
    size_t nameBytes = 0;      // longest name the file holds; 0: any
    size_t unitBytes = 0;      // longest unit; 0: any
    // Names the format gives another meaning (compared without case).
    std::vector<std::string> reservedNames;
};

// The description of the format an exporter of that extension writes;
// nullptr for an extension without one.
const ExportFormat* ExportFormatOf(const std::string& extension);

struct PlannedTrack {
    TRACK* track = nullptr;
    // As the file states it: the name (renamed or made distinct where the
    // format needs it), the unit (cut to fit), and for a wave its export
    // rate, the highest among its blocks.
    TRACK_INFO info;
    std::string ownName;   // the track's own name
    bool renamed = false;  // the name written is more than its look-alikes
    // Where another device of the bed has a track of this name: the device
    // as the file names it (its shown name, numbered where devices share
    // one, without "/"), which the name written begins with ("Monitor/ECG"),
    // and that whole name uncut. Both empty for a name of its own.
    std::string device;
    std::string fullName;
    // That device as the bed names it (numbered likewise), before the
    // format's look-alikes: what a file that can keep it whole keeps.
    std::string ownDevice;
    // The name a text of the file (an annotation) tells the track by.
    const std::string& Told() const { return fullName.empty() ? ownName : fullName; }
    double lo = 1, hi = 0;  // its finite values; lo > hi: none
    bool HasValues() const { return lo <= hi; }
};

struct ExportPlan {
    std::string kind;
    double start = 0, end = 0;  // the bed's range
    // The latest record without duration (a numeric, a text, an event the
    // file holds): the range reaches it even where it stands at the end.
    double lastPoint = -std::numeric_limits<double>::infinity();
    std::vector<PlannedTrack> tracks;
    // What the user is told with the file: tracks left out, names changed,
    // units cut.
    std::vector<std::string> notes;

    // The export rates of the waves.
    std::vector<double> WaveRates() const;
    // Steps of `step` seconds from `from` that hold [from, to) and the
    // latest record without duration up to `to` (the step it stands in).
    int64_t Steps(double from, double to, double step) const;
};

// Plans the export of `tracks` of the bed. False with the reason when the
// format can hold none of them or cannot state the bed's start.
bool PlanExport(DISPLAY* bed, const std::vector<TRACK*>& tracks, const ExportFormat& format, ExportPlan& plan,
                std::string& error);

// "The track NAME ..." in every refusal: the name a user finds in the bed.
std::string TrackRefusal(const PlannedTrack& t, const std::string& why);

// Logs the plan's notes with the file's name and tells the user, once.
void SayExportNotes(DISPLAY* bed, const std::string& path, const ExportPlan& plan);
