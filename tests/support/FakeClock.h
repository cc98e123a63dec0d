// A fake clock for code whose logic depends on time (time stamps, poll
// periods, time-outs, the watchdog): while it lives, ClockNow() and
// SteadyNow() (core/Clock.h) return its times, which move only when the test
// advances them.
//
//   FakeClock clock(1700000000.0);   // wall-clock start, seconds since 1970
//   clock.Advance(30);               // both clocks 30 s later
#pragma once
#include <atomic>

#include "core/Clock.h"

namespace medra::test {

class FakeClock {
public:
    explicit FakeClock(double wallStart = 1700000000.0, double steadyStart = 1000.0)
        : wall_(wallStart), steady_(steadyStart)
    {
        SetClockSource([this] { return wall_.load(); }, [this] { return steady_.load(); });
    }
    ~FakeClock() { SetClockSource(nullptr, nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void Advance(double seconds)
    {
        wall_.store(wall_.load() + seconds);
        steady_.store(steady_.load() + seconds);
    }
    // Moves the wall clock alone (a clock step); steady time is unaffected.
    void SetWall(double t) { wall_.store(t); }
    double Wall() const { return wall_.load(); }
    double Steady() const { return steady_.load(); }

private:
    std::atomic<double> wall_;
    std::atomic<double> steady_;
};

// A fake clock whose reader is held up after each reading of the steady
// clock, for `hold` seconds (both clocks move on meanwhile): a busy
// computer, where the thread that reads the two clocks one after the other
// is not run between the readings.
//
//   HeldClock clock(1700000000.0);
//   clock.hold = 0.15;          // each steady reading is followed by a hold
class HeldClock {
public:
    explicit HeldClock(double wallStart = 1700000000.0, double steadyStart = 1000.0)
        : wall_(wallStart), steady_(steadyStart)
    {
        SetClockSource([this] { return wall_; },
                       [this] {
                           const double s = steady_;
                           Advance(hold);
                           return s;
                       });
    }
    ~HeldClock() { SetClockSource(nullptr, nullptr); }
    HeldClock(const HeldClock&) = delete;
    HeldClock& operator=(const HeldClock&) = delete;

    void Advance(double seconds)
    {
        wall_ += seconds;
        steady_ += seconds;
    }
    // Moves the wall clock alone (a clock step).
    void Step(double seconds) { wall_ += seconds; }

    double hold = 0;

private:
    // The clock's readers run on the test's thread alone.
    double wall_;
    double steady_;
};

}  // namespace medra::test
