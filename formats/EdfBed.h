// EDF import and export between beds and the EDF/BDF file library.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Track.h"

class ImportTarget;

// Fills the target from an EDF/EDF+/BDF/BDF+ file: one wave track per data
// signal (label and unit without their padding), one event per annotation
// (a duration the file states is kept in the text as " [1.5 s]", which the
// export writes back as the annotation's duration); consecutive data
// records that continue each other are merged into wave records of at least
// 1024 samples (EDF+D records stand at their own onsets). False with the reason in `error` when the file is refused or holds
// more than the load limit allows.
bool ImportEdfTo(ImportTarget& target, const std::string& path, std::string& error);

struct EdfSignalPlan {
    std::string label, dimension;
    double physMin = 0, physMax = 0;
    int samplesPerRecord = 0;
    uint8_t kind = REC_WAV;
    // Each value is written multiplied by this power of ten, with the unit
    // (`dimension`) changed to match: V as uV, a unitless 3e9 as 3e6 of "1e3".
    double factor = 1;
};

struct EdfExportPlan {
    int recordSeconds = 1;
    std::vector<EdfSignalPlan> signals;
};

// The lowest and highest finite value a track will write; lo > hi when it
// has none. Of them, the track's own values (ownLo to ownHi; a numeric's
// empty bins write 0 besides) must stay apart in the file.
struct EdfValueRange {
    double lo = 1, hi = 0;
    double ownLo = 1, ownHi = 0;
};

// The signals of an export and the shortest whole-second record duration
// at which every wave track has a whole number of samples. The physical
// limits are the display range widened to the values each track writes
// (`ranges`, one per track, or none), so no value is clipped; a display
// range that dwarfs the values gives way to them. When the 8-character limit
// fields cannot state the values in the track's unit with their resolution
// (microvolts in volts, tens of millions), the values are written in a unit
// of another power of ten (`factor`). False with the reason (the track and
// its range) when no form holds them, or the tracks cannot be written as EDF+. A track that writes
// one value only gets limits around it that map it to a digital value
// exactly (24-bit digital values for `bdf`).
bool PlanEdfExport(const std::vector<TRACK_INFO>& tracks, EdfExportPlan& plan, std::string& error,
                   const std::vector<EdfValueRange>& ranges = {}, bool bdf = false);
