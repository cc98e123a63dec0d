// The record store of a track: its records in time order and the state id
// that names what they hold. The records are private; every change goes
// through a member here, and each change moves the state id, so the undo
// journal of the track's view (which keeps overview bins for one state) can
// rely on it without every editor remembering to.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "core/Rec.h"

class TrackRecords {
public:
    using Deque = std::deque<std::unique_ptr<REC>>;

    // Read access for lookups, drawing, saving; the caller holds the track's lock.
    const Deque& All() const { return recs_; }
    size_t size() const { return recs_.size(); }
    bool empty() const { return recs_.empty(); }

    // The state of the records (and of the overview coded from them): a new
    // one after every change, never one used before; a swap that puts records
    // and overview back as they were takes their state back (Restore).
    uint64_t State() const { return state_; }
    // Changes that removed, reordered or moved records so far: a rebuild that
    // lets go of the lock between slices of records notices an edit by it.
    uint64_t Reorders() const { return reorders_; }

    // The record that live blocks may still be appended to; none after any
    // change other than Grow.
    REC* JoinTail() const { return joinTail_; }
    void SetJoinTail(REC* r) { joinTail_ = r; }

    // The records for a change that only adds records or samples (the join
    // is kept): the state moves. Under the exclusive lock.
    Deque& Grow()
    {
        NewState();
        return recs_;
    }
    // The records for a change that removes, reorders or moves them in time:
    // the join ends, the change is counted and the state moves.
    Deque& Reorder()
    {
        joinTail_ = nullptr;
        ++reorders_;
        NewState();
        return recs_;
    }
    // The records as they were when `state` named them (a swap back).
    void Restore(uint64_t state) { state_ = state; }
    void NewState() { state_ = nextState_.fetch_add(1, std::memory_order_relaxed); }

private:
    Deque recs_;
    uint64_t reorders_ = 0;
    REC* joinTail_ = nullptr;
    uint64_t state_ = nextState_.fetch_add(1, std::memory_order_relaxed);
    static inline std::atomic<uint64_t> nextState_{1};
};
