// The time base of a device that streams samples at a fixed rate without
// time stamps of its own: each read is placed against the system clock.
// A device that falls behind the clock lost samples on the line (their slots
// become missing samples); one far behind or far ahead is re-anchored to the
// clock. Read latency within the jitter bound is neither: filling it would
// push the time base ahead of the device a little with every late read until
// good samples had to be dropped.
#pragma once
#include <cstddef>
#include <vector>

class StreamClock {
public:
    static constexpr double kJitterSec = 0.05;
    // A clock that stepped back farther than this starts the stream over at
    // it. A smaller step is waited out as a burst is: the reads past the
    // clock are dropped until it catches up, so that no block lies over one
    // already handed on.
    static constexpr double kStepBackSec = 5.0;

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
        // The last samples of the read that run ahead of the clock and are
        // dropped (all of them when keep is 0); the kept ones still follow
        // the previous read back to back.
        size_t dropped = 0;
        size_t keep = 0;
    };

    Step Arrive(size_t n, double now);

    // For a stream whose blocks are stamped when they come in: the start of a
    // block of n samples whose last sample came in at `arrival`. The block
    // follows the previous one back to back, so that a late read makes
    // neither an overlap nor a hole, unless its start by the arrival is more
    // than the resync bound away (samples lost, a restarted device, a clock
    // step): then the stream starts over at the arrival. Moves past the block.
    double Stamp(size_t n, double arrival);
    // Like Stamp, for a stream that must never lay a block over an earlier
    // one: a block whose back-to-back start runs more than the resync bound
    // ahead of its arrival (a burst of backlog, a small step back of the
    // clock) is refused, NaN, and the time base stays, so that the stream
    // comes back to the clock.
    double Place(size_t n, double arrival);
    // The time of the next sample; 0 before the first block.
    double Next() const { return base_; }

    // The time of the sample k places after the next one to decode.
    double At(double k) const { return base_ + k / rate_; }
    // Moves past k decoded sample slots (skipped ones included).
    void Advance(size_t k) { base_ += double(k) / rate_; }
    void Reset() { base_ = 0; }
    double Rate() const { return rate_; }
    void SetRate(double rate) { rate_ = rate; }

private:
    double rate_;
    double resync_;
    double base_ = 0;  // time of the next sample to decode; 0 before the first read
};

// Places one read's samples (`fresh`, one vector per channel) against the
// clock behind the samples held (`held`): the held block is handed over
// first when the clock says so, the slots the line lost become `missing`,
// what runs ahead of the clock is dropped, and `fresh` is emptied.
// `heldStart` becomes the time of the first held sample when none was held.
// Returns how many samples were dropped as ahead of the clock.
template <typename T, size_t N, typename HandOver>
size_t PlaceRead(StreamClock& clock, std::vector<T> (&fresh)[N], std::vector<T> (&held)[N], double& heldStart,
                 T missing, double now, HandOver&& handOver)
{
    const StreamClock::Step step = clock.Arrive(fresh[0].size(), now);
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
