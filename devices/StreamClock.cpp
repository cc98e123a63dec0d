#include "devices/StreamClock.h"

#include <cmath>

StreamClock::Step StreamClock::Arrive(size_t n, double now)
{
    Step step;
    step.keep = n;
    const double span = double(n) / rate_;
    if (base_ == 0)
        base_ = now - span;
    const double lag = now - (base_ + span);
    if (lag > resync_) {
        step.flush = true;
        step.pendingEnd = base_;
        base_ = now - span;
    } else if (lag > kJitterSec) {
        step.missing = size_t(lag * rate_);
        base_ += double(step.missing) / rate_;
    } else if (lag < -resync_) {
        // More samples came than the time allows (a burst of backlog): the
        // ones past the clock are dropped and the kept ones follow the last
        // block, ending at the clock. Moving the base back to the clock
        // instead would lay the next blocks over samples already handed on.
        const auto surplus = size_t(-lag * rate_);
        if (surplus >= n && base_ > now + kStepBackSec) {
            // The whole read lies far past the clock: the clock stepped
            // back. The stream starts over at it.
            step.flush = true;
            step.pendingEnd = base_;
            base_ = now - span;
        } else {
            step.dropped = surplus < n ? surplus : n;
            step.keep = n - step.dropped;
        }
    }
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

double StreamClock::Place(size_t n, double arrival)
{
    const double span = double(n) / rate_;
    const double byArrival = arrival - span;
    // Late past the bound (samples lost, a device that started over), or a
    // clock that stepped far back: the stream starts over at the arrival.
    if (base_ == 0 || byArrival - base_ > resync_ || base_ > arrival + kStepBackSec)
        base_ = byArrival;
    else if (base_ - byArrival > resync_)
        return std::nan("");
    const double start = base_;
    base_ += span;
    return start;
}
