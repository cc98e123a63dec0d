#include "devices/StreamClock.h"

#include <cmath>

#include "core/Clock.h"

Arrival ArrivalNow()
{
    // The two clocks are read one after the other: a thread held up between
    // the reads would look like a step of the wall clock. The pair is taken
    // again when the wall clock moved more than a little around the steady
    // reading.
    constexpr double kPairedSec = 0.002;
    Arrival at;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const double before = ClockNow();
        at.steady = SteadyNow();
        const double after = ClockNow();
        at.wall = before + (after - before) / 2;
        if (after - before <= kPairedSec)
            break;
    }
    return at;
}

double StreamClock::ClockStep(Arrival at)
{
    const double offset = at.wall - at.steady;
    const double step = offset - offset_;
    offset_ = offset;
    return std::fabs(step) > kClockStepSec ? step : 0;
}

StreamClock::Step StreamClock::Arrive(size_t n, Arrival at)
{
    Step step;
    step.keep = n;
    const double span = double(n) / rate_;
    const double now = at.wall;
    if (base_ == 0) {
        base_ = now - span;
        offset_ = at.wall - at.steady;
        owed_ = 0;
        return step;
    }
    const double clockStep = ClockStep(at);
    if (clockStep > 0) {
        // Stepped ahead: a hole of the step's length, less what a step back
        // before it still owed.
        const double owedSec = double(owed_) / rate_;
        if (clockStep <= owedSec) {
            owed_ -= size_t(std::lround(clockStep * rate_));
        } else {
            owed_ = 0;
            step.flush = true;
            step.pendingEnd = base_;
            base_ += clockStep - owedSec;
        }
    } else if (clockStep < 0) {
        if (-clockStep > kStepBackSec) {
            // Stepped far back: the stream starts over at the clock.
            step.flush = true;
            step.pendingEnd = base_;
            base_ = now - span;
            owed_ = 0;
            return step;
        }
        // The step's length of samples would lie over those handed on.
        owed_ += size_t(std::lround(-clockStep * rate_));
    }
    // Where the stream stands by the device's own count: behind the time
    // base by what a step back still owes.
    const double position = base_ - double(owed_) / rate_;
    const double lag = now - (position + span);
    if (lag > resync_) {
        // Late past the bound: samples were lost, or the device started over.
        // The stream starts over at the clock, never before what was handed on.
        const double start = now - span;
        if (start >= base_) {
            step.flush = true;
            step.pendingEnd = base_;
            base_ = start;
            owed_ = 0;
        } else {
            owed_ = size_t(std::lround((base_ - start) * rate_));
        }
    } else if (lag > kJitterSec) {
        // Samples lost on the line: their slots become missing samples, but
        // slots a step back still owes are no loss.
        auto missing = size_t(lag * rate_);
        const size_t paid = missing < owed_ ? missing : owed_;
        owed_ -= paid;
        missing -= paid;
        step.missing = missing;
        base_ += double(missing) / rate_;
    } else if (lag < -resync_) {
        // More samples came than the time allows (a burst of backlog): the
        // ones past the clock are dropped and the kept ones follow the last
        // block, ending at the clock. Moving the base back to the clock
        // instead would lay the next blocks over samples already handed on.
        const auto surplus = size_t(-lag * rate_);
        step.dropped = surplus < n ? surplus : n;
        step.keep = n - step.dropped;
    }
    // What a step back owes is paid from this read.
    const size_t paid = owed_ < step.keep ? owed_ : step.keep;
    owed_ -= paid;
    step.dropped += paid;
    step.keep -= paid;
    return step;
}

double StreamClock::Stamp(size_t n, double arrival)
{
    const double span = double(n) / rate_;
    const double byArrival = arrival - span;
    if (base_ == 0 || !(std::fabs(byArrival - base_) <= resync_))
        base_ = byArrival;
    const double start = base_;
    base_ += span;
    return start;
}

double StreamClock::Place(size_t n, Arrival at)
{
    const double span = double(n) / rate_;
    const double byArrival = at.wall - span;
    if (base_ == 0) {
        offset_ = at.wall - at.steady;
        base_ = byArrival;
    } else {
        const double clockStep = ClockStep(at);
        if (clockStep < 0 && clockStep >= -kStepBackSec)
            catchingUp_ = true;  // stepped back: the step's length of blocks is refused below
        else if (clockStep > 0 && !catchingUp_)
            base_ += clockStep;  // stepped ahead: a hole of its length
    }
    // Late past the bound (samples lost, a device that started over), or a
    // clock that stepped far back: the stream starts over at the arrival.
    if (byArrival - base_ > resync_ || base_ > at.wall + kStepBackSec) {
        base_ = byArrival;
        catchingUp_ = false;
    } else if (base_ - byArrival > resync_) {
        catchingUp_ = true;
    }
    if (catchingUp_) {
        if (base_ - byArrival > kJitterSec)
            return std::nan("");
        catchingUp_ = false;
    }
    const double start = base_;
    base_ += span;
    return start;
}
