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
#include <iterator>
#include <memory>

#include "core/Rec.h"

// The records as their readers see them (lookups, drawing, saving): in
// time order, each handed out as a pointer to a const record, so that no
// reader can change one in place. The caller holds the track's lock.
class ConstRecs {
public:
    using Deque = std::deque<std::unique_ptr<REC>>;

    // A record as a reader holds it.
    class Ptr {
    public:
        explicit Ptr(const REC* r = nullptr) : r_(r) {}
        const REC* get() const { return r_; }
        const REC* operator->() const { return r_; }
        const REC& operator*() const { return *r_; }
        explicit operator bool() const { return r_ != nullptr; }

    private:
        const REC* r_;
    };

    class Iterator {
    public:
        using iterator_concept = std::random_access_iterator_tag;
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Ptr;
        using difference_type = std::ptrdiff_t;
        using reference = Ptr;
        // it->get() on a reverse iterator goes through this.
        struct Arrow {
            Ptr p;
            const Ptr* operator->() const { return &p; }
        };
        using pointer = Arrow;

        Iterator() = default;
        explicit Iterator(Deque::const_iterator it) : it_(it) {}
        Ptr operator*() const { return Ptr(it_->get()); }
        Arrow operator->() const { return {Ptr(it_->get())}; }
        Ptr operator[](difference_type n) const { return Ptr(it_[n].get()); }
        Iterator& operator++() { return ++it_, *this; }
        Iterator operator++(int) { return Iterator(it_++); }
        Iterator& operator--() { return --it_, *this; }
        Iterator operator--(int) { return Iterator(it_--); }
        Iterator& operator+=(difference_type n) { return it_ += n, *this; }
        Iterator& operator-=(difference_type n) { return it_ -= n, *this; }
        friend Iterator operator+(Iterator a, difference_type n) { return a += n; }
        friend Iterator operator+(difference_type n, Iterator a) { return a += n; }
        friend Iterator operator-(Iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(const Iterator& a, const Iterator& b) { return a.it_ - b.it_; }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.it_ == b.it_; }
        friend bool operator<(const Iterator& a, const Iterator& b) { return a.it_ < b.it_; }
        friend bool operator>(const Iterator& a, const Iterator& b) { return a.it_ > b.it_; }
        friend bool operator<=(const Iterator& a, const Iterator& b) { return a.it_ <= b.it_; }
        friend bool operator>=(const Iterator& a, const Iterator& b) { return a.it_ >= b.it_; }

    private:
        Deque::const_iterator it_;
    };
    using ReverseIterator = std::reverse_iterator<Iterator>;

    explicit ConstRecs(const Deque& d) : d_(&d) {}
    size_t size() const { return d_->size(); }
    bool empty() const { return d_->empty(); }
    Ptr operator[](size_t i) const { return Ptr((*d_)[i].get()); }
    Ptr front() const { return Ptr(d_->front().get()); }
    Ptr back() const { return Ptr(d_->back().get()); }
    Iterator begin() const { return Iterator(d_->begin()); }
    Iterator end() const { return Iterator(d_->end()); }
    ReverseIterator rbegin() const { return ReverseIterator(end()); }
    ReverseIterator rend() const { return ReverseIterator(begin()); }

private:
    const Deque* d_;
};

class TrackRecords {
public:
    using Deque = ConstRecs::Deque;

    // Read access for lookups, drawing, saving; the caller holds the track's lock.
    ConstRecs View() const { return ConstRecs(recs_); }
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
    // The records for a change of what records hold (a text, samples, a
    // scale), their times and order kept: the state moves.
    Deque& Change()
    {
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
