// The clocks of the recording core. Record times are wall-clock seconds since
// 1970 (UTC); intervals, time-outs and the watchdog use the steady clock.
// Tests install a fake source so that file naming and time-outs can be
// checked without waiting.
#pragma once
#include <functional>

// Wall-clock seconds since 1970-01-01 UTC, with sub-second precision.
double ClockNow();
// Steady seconds since an arbitrary origin; never goes back.
double SteadyNow();

// Replaces the two sources (nullptr functions restore the system clocks).
void SetClockSource(std::function<double()> wall, std::function<double()> steady);
