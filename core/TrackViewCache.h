// The view cache of a track: its min/max overview (a fine level and a coarse
// one), its spectral array, and where they lie (OverviewHead). All of it is
// worked out from the track's records and can be coded again from them at
// any time; an edit keeps what it overwrites in a journal (KeptOverview) so
// that its undo puts the cache back instead of coding a whole day again.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// What a vector lost to a series of changes (values dropped from or put in
// at its front, its end cut or grown, ranges written over, the whole of it
// replaced), kept so that Revert can put it back as it was. Keeping only
// what a change overwrites, not a copy of the whole, costs an edit of a
// day's overview little more than the bins it codes.
//
// Once the whole vector is kept (Replace), later changes record nothing:
// undoing them comes before putting the whole back, which undoes them anyway.
template <class T>
class VecJournal {
public:
    // Each records what it loses, then changes v.
    void DropFront(std::vector<T>& v, size_t k)
    {
        k = std::min(k, v.size());
        if (!whole_)
            steps_.push_back({kFront, k, 0, std::vector<T>(v.begin(), v.begin() + ptrdiff_t(k))});
        v.erase(v.begin(), v.begin() + ptrdiff_t(k));
    }
    void InsertFront(std::vector<T>& v, size_t k, T fill)
    {
        if (!whole_)
            steps_.push_back({kInserted, k, 0, {}});
        v.insert(v.begin(), k, fill);
    }
    void Resize(std::vector<T>& v, size_t n, T fill)
    {
        if (!whole_) {
            Step s{kResize, v.size(), n, {}};
            if (n < v.size())
                s.values.assign(v.begin() + ptrdiff_t(n), v.end());
            steps_.push_back(std::move(s));
        }
        v.resize(n, fill);
    }
    // Records v[from, to) before the caller writes over it.
    void Overwrite(const std::vector<T>& v, size_t from, size_t to)
    {
        to = std::min(to, v.size());
        if (from < to && !whole_)
            steps_.push_back({kWrite, 0, from, std::vector<T>(v.begin() + ptrdiff_t(from), v.begin() + ptrdiff_t(to))});
    }
    // Keeps the whole of v (moved, not copied) and leaves it empty for the
    // caller to fill anew.
    void Replace(std::vector<T>& v)
    {
        if (!whole_)
            steps_.push_back({kWhole, 0, 0, std::move(v)});
        whole_ = true;
        v = std::vector<T>();
    }
    // Undoes the recorded changes on v, last first, recording in `back`
    // what that undoing loses (so that back.Revert does it again).
    void Revert(std::vector<T>& v, VecJournal& back)
    {
        for (size_t i = steps_.size(); i-- > 0;) {
            Step& s = steps_[i];
            switch (s.kind) {
            case kFront:
                back.InsertFront(v, s.count, T());
                std::copy(s.values.begin(), s.values.end(), v.begin());
                break;
            case kInserted: back.DropFront(v, s.count); break;
            case kResize:
                back.Resize(v, s.count, T());
                std::copy(s.values.begin(), s.values.end(), v.begin() + ptrdiff_t(s.at));
                break;
            case kWrite:
                back.Overwrite(v, s.at, s.at + s.values.size());
                std::copy(s.values.begin(), s.values.end(), v.begin() + ptrdiff_t(s.at));
                break;
            case kWhole:
                back.Replace(v);
                v = std::move(s.values);
                break;
            }
        }
        steps_.clear();
        whole_ = false;
    }

private:
    enum Kind : uint8_t { kFront, kInserted, kResize, kWrite, kWhole };
    struct Step {
        Kind kind;
        size_t count;  // values dropped from / put in at the front; the size before a resize
        size_t at;     // the first value written over; the size after a resize
        std::vector<T> values;
    };
    std::vector<Step> steps_;
    bool whole_ = false;  // a kWhole step is kept
};

// A vector of the view cache that records in its journal, while it has one,
// what each change loses before it makes it: every writer goes through it,
// so none can forget to. Read through Values() or the const members.
template <class T>
class JournaledVec {
public:
    const std::vector<T>& Values() const { return v_; }
    size_t size() const { return v_.size(); }
    bool empty() const { return v_.empty(); }
    const T& operator[](size_t i) const { return v_[i]; }
    const T& front() const { return v_.front(); }
    const T& back() const { return v_.back(); }
    typename std::vector<T>::const_iterator begin() const { return v_.begin(); }
    typename std::vector<T>::const_iterator end() const { return v_.end(); }
    size_t capacity() const { return v_.capacity(); }

    void DropFront(size_t k)
    {
        if (journal_)
            journal_->DropFront(v_, k);
        else
            v_.erase(v_.begin(), v_.begin() + ptrdiff_t(std::min(k, v_.size())));
    }
    void InsertFront(size_t k)
    {
        if (journal_)
            journal_->InsertFront(v_, k, T(0));
        else
            v_.insert(v_.begin(), k, T(0));
    }
    // Cuts or grows the end (new values 0).
    void Resize(size_t n)
    {
        if (journal_)
            journal_->Resize(v_, n, T(0));
        else
            v_.resize(n, T(0));
    }
    // Room for n values; what it holds is unchanged.
    void Reserve(size_t n) { v_.reserve(n); }
    // Replaces the whole by n zeros (its memory freed when n is 0).
    void Renew(size_t n = 0)
    {
        if (journal_)
            journal_->Replace(v_);
        else
            std::vector<T>().swap(v_);
        v_.assign(n, T(0));
    }
    // Hands the whole to the caller and leaves it empty.
    std::vector<T> Take()
    {
        std::vector<T> out;
        if (journal_) {
            out = v_;
            journal_->Replace(v_);
        } else {
            out.swap(v_);
        }
        return out;
    }
    // Records [from, to) and gives the caller the values to write there
    // (the vector's first value: only [from, to) may be written).
    T* Write(size_t from, size_t to)
    {
        if (journal_)
            journal_->Overwrite(v_, from, to);
        return v_.data();
    }

    // Records every change from here on in `j` (none: stops).
    void KeepIn(VecJournal<T>* j) { journal_ = j; }
    // Undoes what `kept` recorded, recording in `back` what that loses.
    void Revert(VecJournal<T>& kept, VecJournal<T>& back) { kept.Revert(v_, back); }

private:
    std::vector<T> v_;
    VecJournal<T>* journal_ = nullptr;
};

// What a view cache is coded for: the display range and rate of its track,
// its share of the bed's overview budget and whether it has a spectral
// array. A kept cache fits the track only while these are unchanged.
struct OverviewKey {
    float mindisp = 0, maxdisp = 0, srate = 0;
    double ovscale = 0;
    uint8_t showdsa = 0;
    bool operator==(const OverviewKey&) const = default;
};

// The scalar state of a view cache, one value copied whole when the cache
// is kept and put back.
struct OverviewHead {
    static constexpr double kOverviewRate = 25.0;  // overview bins per second
    double ovstart = 0;                            // time of overview bin 0; 0 = no overview yet
    double ovrate = kOverviewRate;
    // Time of the first spectral window, the rate and the sample slots the
    // spectral array was computed for (0 slots: none).
    double dsaStart = 0;
    float dsaRate = 0;
    size_t dsaSlots = 0;
    // True when the overview may not be what a rebuild gives (records added
    // without overview work, records reordered); the next edit rebuilds it.
    bool stale = false;
};

// What a track's view cache lost to the coding that followed a cut, with
// what it was coded for before it. Taking the cut back while the track is as
// the cut left it reverts the cache instead of coding the overview of the
// whole span again (and doing it again, the other way).
struct KeptOverview {
    // The record state (TrackRecords::State) the kept cache belongs to; 0: none kept.
    uint64_t state = 0;
    OverviewKey key;
    OverviewHead head;
    std::vector<uint16_t> coarse;  // the coarse level, small: kept whole
    VecJournal<uint16_t> overview;
    VecJournal<float> dsa;
};

// Its owner (TRACK) derives from it without handing it on: what others see
// of the cache is what the track's accessors give.
class TrackViewCache : public OverviewHead {
public:
    // Bin i: the codes of overview bins [64 i, 64 i + 64) together, for views
    // where one pixel stands for hundreds of bins. A numeric track has this
    // level alone, coded from its values.
    static constexpr size_t kOverviewCoarse = 64;

    // Bin: low byte min code, high byte max code.
    const std::vector<uint16_t>& Overview() const { return overview.Values(); }
    const std::vector<uint16_t>& OverviewCoarse() const { return overviewCoarse; }
    // Spectral array: 64 powers per 128-sample window.
    const std::vector<float>& Dsa() const { return dsa.Values(); }
    const OverviewHead& Head() const { return *this; }
    // Bytes the overview holds now (both levels).
    size_t OverviewBytes() const { return (overview.size() + overviewCoarse.size()) * sizeof(uint16_t); }

protected:
    // Forgets the whole cache; the vectors' memory goes to the caller's
    // (to be freed outside the track's lock).
    void DropCache(std::vector<uint16_t>& oldOverview, std::vector<float>& oldDsa)
    {
        oldOverview = overview.Take();
        oldDsa = dsa.Take();
        std::vector<uint16_t>().swap(overviewCoarse);
        ovstart = 0;
        dsaSlots = 0;
        stale = false;
    }

    JournaledVec<uint16_t> overview;
    // Kept whole when a journal starts: written without one.
    std::vector<uint16_t> overviewCoarse;
    JournaledVec<float> dsa;

    // Starts keeping in `kept` everything the cache changes from here on
    // (coded for `key`, for the record state `state`), until EndJournal.
    void StartJournal(KeptOverview& kept, uint64_t state, const OverviewKey& key)
    {
        kept = KeptOverview();
        kept.state = state;
        kept.key = key;
        kept.head = Head();
        kept.coarse = overviewCoarse;
        overview.KeepIn(&kept.overview);
        dsa.KeepIn(&kept.dsa);
    }
    void EndJournal()
    {
        overview.KeepIn(nullptr);
        dsa.KeepIn(nullptr);
    }
    // Puts the cache back as `kept` holds it; kept then holds the cache as it
    // was (coded for `key`), so that doing it again goes the other way.
    void SwapKept(KeptOverview& kept, const OverviewKey& key)
    {
        KeptOverview back;
        back.key = key;
        back.head = Head();
        back.coarse = std::move(overviewCoarse);
        overview.Revert(kept.overview, back.overview);
        dsa.Revert(kept.dsa, back.dsa);
        overviewCoarse = std::move(kept.coarse);
        static_cast<OverviewHead&>(*this) = kept.head;
        kept = std::move(back);
    }
};
