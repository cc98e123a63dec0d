// A fake clock for code whose logic depends on time (time stamps, poll
// periods, time-outs, the watchdog): while it lives, ClockNow() and
// SteadyNow() (core/Clock.h) return its times, which move only when the test
// advances them.
//
//   FakeClock clock(1700000000.0);   // wall-clock start, seconds since 1970
//   clock.Advance(30);               // both clocks 30 s later
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>

#include "core/Clock.h"

namespace medra::test {

class FakeClock {
public:
    explicit FakeClock(double wallStart = 1700000000.0, double steadyStart = 1000.0)
        : wall_(wallStart), steady_(steadyStart)
    {
        SetClockSource([this] { return ReadWall(); }, [this] { return ReadSteady(); });
    }
    ~FakeClock() { SetClockSource(nullptr, nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void Advance(double seconds)
    {
        std::lock_guard lock(mutex_);
        wall_ += seconds;
        steady_ += seconds;
    }
    // Moves the wall clock alone (a clock step); steady time is unaffected.
    void SetWall(double t)
    {
        std::lock_guard lock(mutex_);
        wall_ = t;
    }
    // Steps the wall clock right after the next reading of both clocks
    // together (an arrival, ArrivalNow in devices/StreamClock.h: wall,
    // steady, wall): bytes that come in then are stamped before the step,
    // and what reads the clock after them (their parse) reads it after.
    void StepAfterNextArrival(double seconds)
    {
        std::lock_guard lock(mutex_);
        pending_ = seconds;
        stepping_ = true;
        armed_ = false;
    }
    // Makes the step of StepAfterNextArrival now if no arrival made it yet.
    void FinishStep()
    {
        std::lock_guard lock(mutex_);
        if (stepping_)
            wall_ += pending_;
        stepping_ = armed_ = false;
    }
    double Wall() const
    {
        std::lock_guard lock(mutex_);
        return wall_;
    }
    double Steady() const
    {
        std::lock_guard lock(mutex_);
        return steady_;
    }

private:
    double ReadWall()
    {
        std::lock_guard lock(mutex_);
        const double wall = wall_;
        if (armed_) {
            wall_ += pending_;
            stepping_ = armed_ = false;
        }
        return wall;
    }
    double ReadSteady()
    {
        std::lock_guard lock(mutex_);
        armed_ = stepping_;
        return steady_;
    }

    mutable std::mutex mutex_;
    double wall_;
    double steady_;
    double pending_ = 0;
    bool stepping_ = false;  // a step waits for the next arrival
    bool armed_ = false;     // the arrival's steady reading came: the next wall reading is its last before the step
};

// The computer's own clocks, the wall clock moved by the steps a test makes:
// drivers run on their threads at the real pace while it steps.
//
//   SteppedClock clock;
//   clock.Step(-3600);   // the computer's clock an hour back
class SteppedClock {
public:
    SteppedClock()
    {
        // ClockNow() is not called from here: the source runs under the
        // clocks' own lock.
        SetClockSource(
            [this] {
                using namespace std::chrono;
                return duration<double>(system_clock::now().time_since_epoch()).count() + offset_.load();
            },
            nullptr);
    }
    ~SteppedClock() { SetClockSource(nullptr, nullptr); }
    SteppedClock(const SteppedClock&) = delete;
    SteppedClock& operator=(const SteppedClock&) = delete;

    void Step(double seconds) { offset_.store(offset_.load() + seconds); }

private:
    std::atomic<double> offset_{0};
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
