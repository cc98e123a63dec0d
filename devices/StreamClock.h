// The time base of a device that streams samples at a fixed rate without
// time stamps of its own: each read is placed against the system clock.
// Samples keep their places by count: a line that falls behind the clock
// while it keeps bringing bytes is late, not lossy, and its samples are
// placed where the count says, back to back; a pause of a line already
// behind is late too. Samples were lost when a read after a silence of a
// line that was at the clock finds the stream behind (their slots become
// missing samples, or the stream starts over at the clock when far behind),
// or when the stream stays far behind for kLateLineSec. One far ahead of the
// clock is cut back to it. Read latency within the jitter bound is neither.
//
// Between anchors the stream follows the steady clock: each read carries
// both clocks, and a change of their difference is a step of the computer's
// clock, not a stall or a burst of the device. A step ahead leaves a hole of
// its length in the stream (nothing is lost); a small step back would lay
// the samples after it over those already handed on, so exactly the step's
// length of samples is dropped (logged as ahead of the clock) and the stream
// goes on at the clock. A step back farther than kStepBackSec re-bases the
// stream at the step: the samples after it follow at the clock, before
// those handed on (the one overlap a step makes), rather than minutes of
// samples being dropped. Neither leaves the stream off the clock.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

// When bytes or samples came in, by both clocks read together: the wall
// clock places them, the steady clock tells a step of the wall clock from a
// late or early device.
struct Arrival {
    double wall = 0;    // seconds since 1970
    double steady = 0;  // the steady clock at the same moment
    // How far apart the two wall readings around the steady one were: the
    // wall time of the steady reading is known within half of it. A thread
    // held up between the readings widens it; it is no step of the clock.
    double spread = 0;
    // How long the line was seen quiet before these bytes (the reader's
    // waits for bytes ran out meanwhile), the longest such stretch since
    // the bytes parsed before: a reader held up by a busy computer while
    // the line brought bytes saw none. Negative when no reader said (the
    // time between reads stands for it then).
    double quiet = -1;
};
// Both clocks now (core/Clock.h, so that tests' fake clocks reach it).
Arrival ArrivalNow();

// Tells a step of the computer's clock from one arrival to the next: a
// change of the wall clock against the steady clock. Whatever a driver
// remembers in wall-clock time (a track's last block end, the start expected
// for the next result) is re-based by the step, so that nothing is refused
// or placed ahead for times from before it.
class WallSteps {
public:
    // A change of the two clocks' difference by more than this between two
    // arrivals is a step; less (a slewing clock) is the arrivals' own jitter.
    static constexpr double kStepSec = 0.02;
    // Two readings of the wall clock this close around the steady one make
    // a pair read as one moment.
    static constexpr double kPairedSec = 0.002;

    // The wall clock's step since the previous arrival (negative: back); 0
    // at the first arrival after a reset and when it did not step. An
    // arrival without time (all zero) changes nothing. The two clocks'
    // differences are compared, never one reading against an expected one:
    // a change within what the two pairs' spreads leave open (a thread held
    // up between its readings) is no step.
    double Step(Arrival at);
    void Reset() { known_ = false; }

private:
    double offset_ = 0;  // wall minus steady clock at the previous arrival
    double spread_ = 0;  // that arrival's spread
    bool known_ = false;
};

// The log text of a step of the computer's clock: its direction and size.
std::string ClockStepText(double step);

class StreamClock {
public:
    static constexpr double kJitterSec = 0.05;
    // A clock that stepped back farther than this starts the stream over at
    // it (the blocks after the step lie before those handed on, rather than
    // minutes of samples being dropped). A smaller step costs exactly its
    // length of samples, so that no block lies over one already handed on.
    static constexpr double kStepBackSec = 5.0;
    static constexpr double kClockStepSec = WallSteps::kStepSec;
    // A line that keeps bringing bytes but falls behind the clock is late,
    // not lossy (a slow link, a busy computer): its samples keep their
    // places by count, for as long as it catches up. Only when it stays more
    // than the resync bound behind for this long without coming nearer the
    // clock were samples lost (or the device's clock runs slow), and the
    // stream starts over at the clock.
    static constexpr double kLateLineSec = 10.0;
    // A read after the line was silent this long (as its reader saw it,
    // Arrival::quiet, else the time since the last read) that finds the
    // stream, at the clock before, behind it: the samples of the silence
    // never came. A line already behind the clock is late: a pause of it is
    // none.
    static constexpr double kSilentLineSec = 0.5;

    // resyncSec: how far behind or ahead of the clock the device may run
    // before the time base is re-anchored.
    explicit StreamClock(double rate, double resyncSec = 0.5) : rate_(rate), resync_(resyncSec) {}

    // What a read of n samples at the time now asks of the driver, in order:
    struct Step {
        // Hand over every pending block first; they end at pendingEnd.
        bool flush = false;
        double pendingEnd = 0;
        // Then append this many missing samples to every block.
        size_t missing = 0;
        // The last samples of the read that run ahead of the clock (a burst
        // of backlog, or the slots a step back of the computer's clock laid
        // over samples handed on) and are dropped (all of them when keep is
        // 0); the kept ones still follow the previous read back to back.
        size_t dropped = 0;
        size_t keep = 0;
    };

    // `lost`: samples the driver knows were lost since the last read (the
    // units of damaged bytes it dropped): their slots become missing samples
    // as far as the stream is behind the clock, never beyond it.
    Step Arrive(size_t n, Arrival at, size_t lost = 0);

    // For a stream whose blocks are stamped when they come in: the start of a
    // block of n samples whose last sample came in at `arrival`. The block
    // follows the previous one back to back, so that a late read makes
    // neither an overlap nor a hole, unless its start by the arrival is more
    // than the resync bound away (samples lost, a restarted device, a clock
    // step): then the stream starts over at the arrival. Moves past the block.
    double Stamp(size_t n, double arrival);
    // Like Stamp, for a stream that must never lay a block over an earlier
    // one: a block whose back-to-back start runs more than the resync bound
    // ahead of its arrival (a burst of backlog) is refused, NaN, and so is
    // every block after it until the stream is back at the clock (within the
    // jitter bound); the time base stays meanwhile. A step back of the
    // computer's clock refuses the step's length of blocks the same way; a
    // step ahead leaves a hole of its length.
    double Place(size_t n, Arrival at);
    // How far the last Arrive or Place moved the stream's times for a step of
    // the computer's clock (a step ahead, or back farther than kStepBackSec):
    // a driver that keeps times of its own in step with the stream (a
    // track's last block end) moves them by as much. 0 when it did not.
    double Shift() const { return shift_; }
    // The time of the next sample; 0 before the first block.
    double Next() const { return base_; }

    // The time of the sample k places after the next one to decode.
    double At(double k) const { return base_ + k / rate_; }
    // Moves past k decoded sample slots (skipped ones included).
    void Advance(size_t k) { base_ += double(k) / rate_; }
    void Reset()
    {
        base_ = 0;
        owed_ = 0;
        catchingUp_ = false;
        shift_ = 0;
        lateSince_ = -1;
        lastRead_ = 0;
        lastLag_ = 0;
        steps_.Reset();
    }
    double Rate() const { return rate_; }
    void SetRate(double rate) { rate_ = rate; }

private:
    double rate_;
    double resync_;
    double base_ = 0;  // time of the next sample to decode; 0 before the first read
    WallSteps steps_;
    double shift_ = 0;
    double lateSince_ = -1;  // steady time since which the stream stays past the resync bound behind
    double lateLag_ = 0;     // how far behind it was at most since then
    double lastRead_ = 0;    // steady time of the last read
    double lastLag_ = 0;     // how far behind the clock the last read left the stream
    // Samples still to drop because the clock stepped back over them: the
    // stream's own position is base_ - owed_ / rate_.
    size_t owed_ = 0;
    bool catchingUp_ = false;  // Place: refusing blocks until back at the clock
};

// Places one read's samples (`fresh`, one vector per channel) against the
// clock behind the samples held (`held`): the held block is handed over
// first when the clock says so, the slots the line lost become `missing`,
// what runs ahead of the clock is dropped, and `fresh` is emptied.
// `heldStart` becomes the time of the first held sample when none was held.
// Returns how many samples were dropped as ahead of the clock.
template <typename T, size_t N, typename HandOver>
size_t PlaceRead(StreamClock& clock, std::vector<T> (&fresh)[N], std::vector<T> (&held)[N], double& heldStart,
                 T missing, Arrival now, HandOver&& handOver, size_t lost = 0)
{
    const StreamClock::Step step = clock.Arrive(fresh[0].size(), now, lost);
    if (step.flush)
        handOver();
    if (held[0].empty())
        heldStart = clock.At(-double(step.missing));
    for (size_t i = 0; i < N; ++i) {
        held[i].insert(held[i].end(), step.missing, missing);
        held[i].insert(held[i].end(), fresh[i].begin(), fresh[i].begin() + std::ptrdiff_t(step.keep));
        fresh[i].clear();
    }
    clock.Advance(step.keep);
    return step.dropped;
}
