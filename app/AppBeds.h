// The application's side of the beds: the bed operations on DISPLAY, the
// fields of the core's application state, and the playback step of the
// 50 ms timer.
#pragma once
#include "app/MRApp.h"

// The bed operations of the real program.
BedOps MakeDisplayBedOps();

// Fills the core's application state (mode, UTC offset, version, bed names,
// current bed) and the bridge look-up from the application object; call
// before the first bed is made and again when the mode changes.
void InstallAppState(MRApp& app);

// One step of the 50 ms timer on a bed: while it plays and following is not
// paused, the play head follows the clock and the time view ends at it.
void AdvancePlayback(DISPLAY& bed, double now);

// The shown name of a bed: the file's stem for a file bed, else its name.
std::string BedShownName(const DISPLAY& bed);
