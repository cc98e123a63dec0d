#include "devices/StreamClock.h"

#include <cmath>
#include <cstdio>

#include "core/Clock.h"

Arrival ArrivalNow()
{
    // The two clocks are read one after the other: a thread held up between
    // the reads would look like a step of the wall clock. The pair is taken
    // again when the wall clock moved more than a little around the steady
    // reading. The closest pair of the attempts is kept, with its spread,
    // so that a pair the thread was held up in is never read as a step.
    Arrival at;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const double before = ClockNow();
        const double steady = SteadyNow();
        const double after = ClockNow();
        const double spread = std::fabs(after - before);
        if (attempt == 0 || spread < at.spread)
            at = {before + (after - before) / 2, steady, spread};
        if (spread <= WallSteps::kPairedSec)
            break;
    }
    return at;
}

double WallSteps::Step(Arrival at)
{
    if (at.wall == 0 && at.steady == 0)
        return 0;
    const double offset = at.wall - at.steady;
    const double change = known_ ? offset - offset_ : 0;
    // Each pair's difference is off by at most half its spread.
    const double unsure = known_ ? (spread_ + at.spread) / 2 : 0;
    const bool stepped = std::fabs(change) > kStepSec + unsure;
    // The difference to compare the next arrival with: this one's when the
    // clock stepped or it is read at least as closely as the one kept (a
    // closer reading of the same clock), else the one kept, so that a step
    // that a held-up reading hid shows at the next close one.
    if (!known_ || stepped || at.spread <= spread_ + kPairedSec) {
        offset_ = offset;
        spread_ = at.spread;
    }
    known_ = true;
    return stepped ? change : 0;
}

std::string ClockStepText(double step)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "the computer's clock stepped %s %.3f s; times from before the step are re-based at it",
                  step < 0 ? "back" : "ahead", std::fabs(step));
    return text;
}

StreamClock::Step StreamClock::Arrive(size_t n, Arrival at, size_t lost)
{
    Step step;
    step.keep = n;
    shift_ = 0;
    const double span = double(n) / rate_;
    const double now = at.wall;
    // How long the line was silent: the time since the last read, but no
    // longer than its reader saw it quiet when the reader says (reads a busy
    // computer held up while the line brought bytes are no silence of it).
    double silent = lastRead_ != 0 ? at.steady - lastRead_ : 0;
    if (at.quiet >= 0 && at.quiet < silent)
        silent = at.quiet;
    lastRead_ = at.steady;
    if (base_ == 0) {
        base_ = now - span;
        steps_.Reset();
        steps_.Step(at);
        owed_ = 0;
        lateSince_ = -1;
        lastLag_ = 0;
        return step;
    }
    const double clockStep = steps_.Step(at);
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
            shift_ = clockStep - owedSec;
        }
    } else if (clockStep < 0) {
        if (-clockStep > kStepBackSec) {
            // Stepped far back: the stream is re-based at the step and goes
            // on at the clock.
            step.flush = true;
            step.pendingEnd = base_;
            shift_ = clockStep - double(owed_) / rate_;
            base_ += shift_;
            owed_ = 0;
            lateSince_ = -1;
        } else {
            // The step's length of samples would lie over those handed on.
            owed_ += size_t(std::lround(-clockStep * rate_));
        }
    }
    // Where the stream stands by the device's own count: behind the time
    // base by what a step back still owes.
    const double position = base_ - double(owed_) / rate_;
    const double lag = now - (position + span);
    // A line at the clock that is behind it right after a silence: the
    // samples of the silence never came. A line already behind (a slow link)
    // that pauses is late, not lossy: its pause is no silence of the device
    // (a busy computer holds up the reads, or the link's bytes come in
    // spurts), and starting the stream over at the clock there would drop
    // the samples the line still brings as ahead of it. Behind past the
    // bound for kLateLineSec on a line that kept bringing bytes: lost as
    // well. Behind otherwise: late.
    bool gone = lag > kJitterSec && silent >= kSilentLineSec && lastLag_ <= kJitterSec;
    lastLag_ = lag;
    if (lag > resync_) {
        // The wait starts again whenever the line came nearer the clock
        // than it had been.
        if (lateSince_ < 0 || lag < lateLag_ - kJitterSec) {
            lateSince_ = at.steady;
            lateLag_ = lag;
        } else if (lag > lateLag_) {
            lateLag_ = lag;
        }
        gone = gone || at.steady - lateSince_ >= kLateLineSec;
    } else {
        lateSince_ = -1;
    }
    if (gone && lag > resync_) {
        // Far behind: the stream starts over at the clock, never before what
        // was handed on.
        lateSince_ = -1;
        const double start = now - span;
        if (start >= base_) {
            step.flush = true;
            step.pendingEnd = base_;
            base_ = start;
            owed_ = 0;
        } else {
            owed_ = size_t(std::lround((base_ - start) * rate_));
        }
        lastLag_ = 0;
    } else if (gone || (lost != 0 && lag > kJitterSec)) {
        // The samples of a short silence, or those the driver knows lost:
        // their slots become missing samples, but slots a step back still
        // owes are no loss.
        auto missing = size_t(lag * rate_);
        if (!gone && lost < missing)
            missing = lost;
        const size_t paid = missing < owed_ ? missing : owed_;
        owed_ -= paid;
        missing -= paid;
        step.missing = missing;
        base_ += double(missing) / rate_;
        lastLag_ = lag - double(missing) / rate_;
    } else if (lag < -resync_) {
        // More samples came than the time allows (a burst of backlog): the
        // ones past the clock are dropped and the kept ones follow the last
        // block, ending at the clock. Moving the base back to the clock
        // instead would lay the next blocks over samples already handed on.
        const auto surplus = size_t(-lag * rate_);
        step.dropped = surplus < n ? surplus : n;
        step.keep = n - step.dropped;
        lastLag_ = 0;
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
    shift_ = 0;
    if (base_ == 0) {
        steps_.Reset();
        steps_.Step(at);
        base_ = byArrival;
    } else {
        const double clockStep = steps_.Step(at);
        if (clockStep < -kStepBackSec) {
            // Stepped far back: re-based at the step, the blocks go on at
            // the clock.
            base_ += clockStep;
            shift_ = clockStep;
            catchingUp_ = false;
        } else if (clockStep < 0) {
            catchingUp_ = true;  // stepped back: the step's length of blocks is refused below
        } else if (clockStep > 0 && !catchingUp_) {
            base_ += clockStep;  // stepped ahead: a hole of its length
            shift_ = clockStep;
        }
    }
    // Late past the bound (samples lost, a device that started over), or a
    // stream far ahead of the clock: it starts over at the arrival.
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
