// The clock drivers read: wall-clock seconds since 1970 for time stamps and
// a steady millisecond count for poll periods and time-outs. Tests replace it
// with a fake clock (tests/support/FakeClock.h) to drive time-dependent logic.
#pragma once
#include <cstdint>
#include <functional>

double DriverTimeNow();
int64_t DriverSteadyMs();

// Installs a replacement (either function may be empty: the real clock
// stays for it); both empty restores the real clock. Tests only.
void SetDriverClockForTests(std::function<double()> wallSeconds, std::function<int64_t()> steadyMs);
