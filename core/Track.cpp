#include "core/Track.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <unordered_set>
#include <utility>

#include "core/Display.h"
#include "core/Resample.h"
#include "core/TrackMath.h"
#include "core/TrackNames.h"

namespace {

// Longest run of missing slots between two wave records that GetSamples
// fills from its neighbours: blocks off the slot grid by a fraction of a
// sample, or a clock a little slow, leave one or two; anything longer is a
// real gap and stays missing.
constexpr int64_t kMaxClosedHole = 2;

WAV* AsWav(REC* r)
{
    return r && r->GetType() == REC_WAV ? static_cast<WAV*>(r) : nullptr;
}
const WAV* AsWav(const REC* r)
{
    return r && r->GetType() == REC_WAV ? static_cast<const WAV*>(r) : nullptr;
}

// A wave record can be cut only when its own rate places its samples in time.
WAV* SplittableWav(REC* r)
{
    WAV* w = AsWav(r);
    if (!w || w->samples.empty() || !IsUsableRate(w->srate) || !std::isfinite(w->dt))
        return nullptr;
    return w;
}

// Index of the sample at `span` seconds into a record of `rate`, clamped to
// the record's last sample (a cut that falls on the record's end reads
// nothing past it).
size_t SampleAt(double span, float rate, size_t count)
{
    return size_t(TruncClamp(span * double(rate), 0, int64_t(count) - 1));
}

// The first sample of `w` at or after t (a sample lying exactly at t is in);
// the record's count when none is.
size_t FirstSampleFrom(const WAV& w, double t)
{
    const size_t count = w.samples.size();
    if (count == 0 || !(t > w.dt))
        return 0;
    const size_t k = SampleAt(t - w.dt, w.srate, count);
    // A billionth of a second covers the rounding of a time computed from the sample's index.
    constexpr double kSameTimeSec = 1e-9;
    return w.dt + double(k) / double(w.srate) >= t - kSameTimeSec ? k : k + 1;
}

// A new piece of `w` holding samples [from, to) and starting at sample `from`.
std::unique_ptr<REC> Piece(const WAV& w, size_t from, size_t to)
{
    std::vector<float> s(w.samples.begin() + ptrdiff_t(from), w.samples.begin() + ptrdiff_t(to));
    auto p = std::make_unique<WAV>(w.dt + double(from) / double(w.srate), std::move(s), w.srate);
    p->track = w.track;
    p->scaleId = w.scaleId;
    return p;
}

// Drops `k` samples from the front of `w` and moves its time to the first kept one.
void DropFront(WAV& w, size_t k)
{
    k = std::min(k, w.samples.size());
    w.samples.erase(w.samples.begin(), w.samples.begin() + ptrdiff_t(k));
    w.dt += double(k) / double(w.srate);
}

void KeepFront(WAV& w, size_t k)
{
    if (k < w.samples.size()) {
        w.samples.resize(k);
        w.samples.shrink_to_fit();
    }
}

// Order by time; a record whose time is not a number sorts last, so a
// damaged file cannot break the sort.
bool EarlierRec(const std::unique_ptr<REC>& a, const std::unique_ptr<REC>& b)
{
    if (std::isnan(b->dt))
        return !std::isnan(a->dt);
    return a->dt < b->dt;
}

}  // namespace

TRACK_INFO::TRACK_INFO(uint8_t kind, std::string n, std::string u, float mind, float maxd, uint32_t col, uint8_t mon)
    : rectype(kind), name(std::move(n)), unit(std::move(u)), mindisp(mind), maxdisp(maxd), colour(col), montype(mon)
{
}

TRACK::TRACK(DISPLAY* b, DEVICE* dev, uint8_t kind, std::string n, std::string u, float mind, float maxd, uint32_t col,
             uint8_t mon)
    : TRACK_INFO(kind, std::move(n), std::move(u), mind, maxd, col, mon), bed(b), device(dev)
{
    height = rectype == REC_WAV ? kWaveHeight : kOtherHeight;
}

TRACK::~TRACK()
{
    Clear();
}

void TRACK::Clear()
{
    // Cleared so that the bed places the track again with its next record.
    // Atomic: record intake reads the flag without the lock.
    std::atomic_ref<uint8_t>(shown).store(0);
    TrackRecords::Deque old;
    std::vector<uint16_t> oldOverview;
    std::vector<float> oldDsa;
    {
        std::unique_lock l(lock);
        auto& rs = records_.Reorder();
        if (rs.empty())
            return;
        old.swap(rs);
        DropCache(oldOverview, oldDsa);
    }
    // The records die here, after the lock is released, so painting is not blocked.
}

size_t TRACK::JoinCap(float rate)
{
    constexpr size_t kMaxJoinSamples = 4096;
    constexpr double kMaxJoinSec = 60;
    if (!IsUsableRate(rate))
        return 0;
    return size_t(std::min(double(kMaxJoinSamples), std::floor(double(rate) * kMaxJoinSec)));
}

bool TRACK::JoinLocked(const REC& block)
{
    WAV* tail = AsWav(records_.JoinTail());
    const WAV* w = AsWav(&block);
    if (!tail || recs.empty() || recs.back().get() != tail || !w)
        return false;
    const size_t cap = JoinCap(tail->srate);
    const double rate = double(tail->srate);
    const bool continues = w->srate == tail->srate && w->scaleId == tail->scaleId && cap > 0 &&
                           std::isfinite(tail->dt) && std::isfinite(w->dt) &&
                           std::fabs(w->dt - (tail->dt + double(tail->samples.size()) / rate)) <= 0.25 / rate &&
                           !w->samples.empty() && tail->samples.size() + w->samples.size() <= cap;
    if (!continues)
        return false;
    if (tail->samples.capacity() < tail->samples.size() + w->samples.size())
        tail->samples.reserve(cap);
    tail->samples.insert(tail->samples.end(), w->samples.begin(), w->samples.end());
    tail->joined = true;
    return true;
}

void TRACK::AddRec(std::unique_ptr<REC> rec, bool sort, bool join)
{
    if (!rec)
        return;
    REC* r = rec.get();
    r->track = this;
    std::unique_ptr<REC> spent;  // a joined block, freed after the lock
    lockWaiters.fetch_add(1);
    std::unique_lock l(lock);
    lockWaiters.fetch_sub(1);
    auto& rs = records_.Grow();
    // A record coded out of queue order may leave a shared bin unlike a
    // rebuild would; an edit then rebuilds instead of keeping bins.
    bool last = true;
    if (join && JoinLocked(*r)) {
        spent = std::move(rec);
    } else if (!sort || rs.empty() || !(r->dt < rs.back()->dt)) {
        rs.push_back(std::move(rec));
        // A gap, a rate change or a full record: the record that took the
        // stream so far is done and gives back what was reserved for it.
        if (WAV* done = AsWav(records_.JoinTail()); done && done->samples.capacity() > done->samples.size())
            done->samples.shrink_to_fit();
        records_.SetJoinTail(join ? r : nullptr);
    } else if (r->dt < rs.front()->dt) {
        rs.push_front(std::move(rec));
        last = false;
    } else {
        last = false;
        // Right after the last record that starts before r: before records of the same time.
        size_t p = LowerBound(r->dt);
        rs.insert(rs.begin() + ptrdiff_t(std::min(p + 1, rs.size())), std::move(rec));
    }
    // A recording bed appends without sorting; its overview still follows the
    // new records so that a long live bed draws from the overview at full
    // zoom-out. Only a record earlier than the overview's start makes a full
    // rebuild, and that is left to the next sorted insertion or edit when the
    // track is not being sorted (a device sending old times must not make every
    // record walk the whole track).
    // A bed being loaded from files builds every overview once when all is
    // read (it knows then the span and its budget).
    if (bed && bed->IsLoading(std::memory_order_relaxed)) {
        stale = true;
        return;
    }
    const bool before = ovstart == 0 || ovstart > r->dt;
    if (before && !sort && ovstart != 0) {
        stale = true;
        return;
    }
    if (rectype == REC_NUM) {
        if (before)
            RebuildNumericCoarseLocked();
        else
            UpdateNumericCoarse(*r);
        return;
    }
    const WAV* w = AsWav(r);
    if (!w || !IsOverviewRecord(*w))
        return;
    // The record is still under this same hold of the lock, so it cannot have
    // been cleared or cut by another thread between insertion and coding.
    // A record that would stretch the overview by more bins than it holds
    // already (a device clock that jumped ahead) has the overview planned
    // again by what the records hold, instead of empty bins for the whole gap.
    const double grow = (w->GetEndTime() - ovstart) * ovrate - double(overview.size());
    if (before || grow > double(std::max(overview.size(), kOverviewFloorBins))) {
        ReplanOverviewLocked(*w);
    } else {
        UpdateOverview(*w);
        stale = stale || !last;
    }
}

void TRACK::SortRecs()
{
    std::unique_lock l(lock);
    SortLocked();
}

void TRACK::SortLocked()
{
    auto& rs = records_.Reorder();
    // A file's records mostly come in order: one look then, not a merge sort.
    if (rs.empty() || std::is_sorted(rs.begin(), rs.end(), EarlierRec))
        return;
    std::stable_sort(rs.begin(), rs.end(), EarlierRec);
    stale = true;
}

void TRACK::SwapCut(TrackCut& cut)
{
    if (cut.removed.empty() && cut.pieces.empty())
        return;
    std::unique_lock l(lock);
    const uint64_t before = records_.State();
    const bool asLeft = before == cut.left && cut.kept.state != 0 && cut.kept.key == KeyLocked();
    auto& rs = records_.Reorder();
    ChangedSpans changed;
    RecList taken;
    if (!cut.pieces.empty()) {
        const std::unordered_set<const REC*> wanted(cut.pieces.begin(), cut.pieces.end());
        TrackRecords::Deque rest;
        for (auto& r : rs)
            (wanted.count(r.get()) ? taken.emplace_back(std::move(r)) : rest.emplace_back(std::move(r)));
        rs.swap(rest);
    }
    RecList back = std::move(cut.removed);
    // Records out of order would be reordered by the sort: then every bin is coded again.
    const bool sorted = std::is_sorted(rs.begin(), rs.end(), EarlierRec);
    stale = stale || !sorted;
    changed.reserve(back.size() + taken.size());
    for (const auto& r : taken)
        changed.emplace_back(r->dt, r->GetEndTime());
    cut.pieces.clear();
    cut.pieces.reserve(back.size());
    for (auto& r : back) {
        r->track = this;
        changed.emplace_back(r->dt, r->GetEndTime());
        cut.pieces.push_back(r.get());
    }
    if (!sorted) {
        for (auto& r : back)
            rs.push_back(std::move(r));
        std::stable_sort(rs.begin(), rs.end(), EarlierRec);
    } else {
        // The queue is in order: merging the sorted records in gives what a
        // stable sort of both gives (the queue's first at equal times), in
        // one pass instead of a sort of the whole day.
        std::stable_sort(back.begin(), back.end(), EarlierRec);
        TrackRecords::Deque merged;
        std::merge(std::make_move_iterator(rs.begin()), std::make_move_iterator(rs.end()),
                   std::make_move_iterator(back.begin()), std::make_move_iterator(back.end()),
                   std::back_inserter(merged), EarlierRec);
        rs.swap(merged);
    }
    cut.removed = std::move(taken);
    if (asLeft && sorted) {
        // The records are those the kept overview was coded from: it comes
        // back, with its state, and what that changes is kept instead.
        const uint64_t back = cut.kept.state;
        SwapKept(cut.kept, KeyLocked());
        cut.kept.state = before;
        records_.Restore(back);
    } else {
        RefreshKeepingLocked(changed, cut.kept, before);
    }
    cut.left = records_.State();
}

void TRACK::RefreshKeepingLocked(const ChangedSpans& changed, KeptOverview& kept, uint64_t state)
{
    StartJournal(kept, state, KeyLocked());
    try {
        RefreshOverviewLocked(changed);
    } catch (...) {
        EndJournal();
        kept.state = 0;  // a half-recorded change cannot be reverted
        throw;
    }
    EndJournal();
}

void TRACK::EndCutLocked(TrackCut& cut, const ChangedSpans& changed, uint64_t before)
{
    if (!cut.removed.empty() || !cut.pieces.empty())
        RefreshKeepingLocked(changed, cut.kept, before);
    else
        RefreshOverviewLocked(changed);
    records_.NewState();
    cut.left = records_.State();
}

size_t TRACK::AddLoaded(RecList chunk, bool overview)
{
    if (chunk.empty()) {
        auto own = LockShared();
        return OverviewBytes();
    }
    // Sorted before the lock is taken: painting waits only for the splice.
    // A file's records mostly come in order: one look then.
    if (!std::is_sorted(chunk.begin(), chunk.end(), EarlierRec))
        std::stable_sort(chunk.begin(), chunk.end(), EarlierRec);
    std::unique_lock l(lock);
    auto& rs = records_.Grow();
    size_t from = rs.size();
    const bool after = from == 0 || !EarlierRec(chunk.front(), rs.back());
    for (auto& r : chunk) {
        r->track = this;
        rs.push_back(std::move(r));
    }
    if (!after) {
        // A stable merge of two sorted runs (the earlier run first at equal
        // times) is the stable sort of both: only the overlap moves.
        const auto mid = rs.begin() + ptrdiff_t(from);
        const auto first = std::upper_bound(rs.begin(), mid, *mid, EarlierRec);
        std::inplace_merge(first, mid, rs.end(), EarlierRec);
        from = size_t(first - rs.begin());
    }
    // The provisional overview is coded as chunks come; the rebuild at the
    // end of the load is the one an edit may keep bins of.
    stale = true;
    if (overview)
        ExtendLoadedOverviewLocked(from);
    return OverviewBytes();
}

void TRACK::ExtendLoadedOverviewLocked(size_t from)
{
    if (rectype != REC_WAV && rectype != REC_NUM)
        return;
    if (rectype == REC_NUM) {
        if (ovstart == 0) {
            RebuildNumericCoarseLocked();
            return;
        }
        for (size_t i = from; i < recs.size(); ++i)
            UpdateNumericCoarse(*recs[i]);
        return;
    }
    // Bins the new records would add beyond the overview's end.
    double last = -std::numeric_limits<double>::infinity();
    for (size_t i = from; i < recs.size(); ++i)
        if (const WAV* w = AsWav(recs[i].get()); w && IsOverviewRecord(*w))
            last = std::max(last, w->GetEndTime());
    const double grow = (last - ovstart) * ovrate - double(overview.size());
    if (ovstart == 0 || grow > double(std::max(overview.size(), kOverviewFloorBins))) {
        const OverviewPlan p = PlanOverview(ovscale);
        if (p.rate == 0 || !(p.end > p.start))
            return;
        ovrate = p.rate;
        overview.Renew(p.bins);
        overviewCoarse.assign(p.coarseBins, 0);
        ovstart = p.start;
        from = 0;
    }
    // Records before the overview's start (a file out of order) wait for
    // the rebuild at the end of the load.
    CodeRecordsLocked(from);
}

namespace {
// Records of the same kind, time and value, bit for bit.
bool SameRecord(const REC& a, const REC& b)
{
    if (std::bit_cast<uint64_t>(a.dt) != std::bit_cast<uint64_t>(b.dt) || a.GetType() != b.GetType())
        return false;
    auto sameFloats = [](const float* x, const float* y, size_t n) {
        return std::memcmp(x, y, n * sizeof(float)) == 0;
    };
    switch (a.GetType()) {
    case REC_NUM: return sameFloats(&static_cast<const NUM&>(a).value, &static_cast<const NUM&>(b).value, 1);
    case REC_WAV: {
        const auto& x = static_cast<const WAV&>(a);
        const auto& y = static_cast<const WAV&>(b);
        return sameFloats(&x.srate, &y.srate, 1) && x.samples.size() == y.samples.size() &&
               sameFloats(x.samples.data(), y.samples.data(), x.samples.size());
    }
    case REC_STR: return static_cast<const STR&>(a).text == static_cast<const STR&>(b).text;
    default: return false;
    }
}

// Earlier records of the same time a record is compared with: enough for
// every record a device or a repeated file gives one time, and no quadratic
// work for a file that puts all its records at one time.
constexpr size_t kRepeatLookBack = 64;
}  // namespace

void TRACK::RemoveDuplicates()
{
    std::vector<std::unique_ptr<REC>> dropped;
    {
        std::unique_lock l(lock);
        auto& rs = records_.Reorder();
        if (rs.size() < 2)
            return;
        size_t kept = 0;  // rs[0, kept] are kept
        size_t runStart = 0;
        for (size_t i = 1; i < rs.size(); ++i) {
            if (rs[i]->dt != rs[kept]->dt)
                runStart = kept + 1;
            bool repeat = false;
            const size_t from = std::max(runStart, kept + 1 > kRepeatLookBack ? kept + 1 - kRepeatLookBack : 0);
            for (size_t j = from; j <= kept && !repeat; ++j)
                repeat = SameRecord(*rs[j], *rs[i]);
            if (repeat) {
                dropped.push_back(std::move(rs[i]));
            } else {
                ++kept;
                if (kept != i)
                    rs[kept] = std::move(rs[i]);
            }
        }
        if (!dropped.empty())
            stale = true;
        rs.resize(kept + 1);
    }
}

void TRACK::ShiftTimesLocked(double d)
{
    for (auto& r : records_.Reorder())
        r->dt += d;
    if (ovstart != 0)
        ovstart += d;
    if (dsaSlots != 0)
        dsaStart += d;
}

bool TRACK::MoveRecord(const REC* moved, double t)
{
    {
        std::unique_lock l(lock);
        const auto it = std::find_if(recs.begin(), recs.end(), [&](const auto& r) { return r.get() == moved; });
        if (it == recs.end())
            return false;
        records_.Reorder()[size_t(it - recs.begin())]->dt = t;
    }
    SortRecs();
    return true;
}

bool TRACK::SetText(const void* address, double time, std::string text)
{
    std::unique_lock l(lock);
    const auto it =
        std::find_if(recs.begin(), recs.end(), [&](const auto& r) { return r.get() == address && r->dt == time; });
    if (it == recs.end() || (*it)->GetType() != REC_STR)
        return false;
    static_cast<STR&>(*records_.Change()[size_t(it - recs.begin())]).text = std::move(text);
    return true;
}

std::unique_ptr<REC> TRACK::TakeRecord(const void* address, double time)
{
    std::unique_lock l(lock);
    const auto it =
        std::find_if(recs.begin(), recs.end(), [&](const auto& r) { return r.get() == address && r->dt == time; });
    if (it == recs.end())
        return nullptr;
    auto& rs = records_.Reorder();
    const auto at = rs.begin() + (it - recs.begin());
    std::unique_ptr<REC> removed = std::move(*at);
    rs.erase(at);
    return removed;
}

RecList TRACK::TakeBefore(double before)
{
    RecList old;
    std::unique_lock l(lock);
    auto& rs = records_.Reorder();
    while (!rs.empty() && rs.front()->dt < before) {
        old.push_back(std::move(rs.front()));
        rs.pop_front();
    }
    return old;
}

// Takes records [from, to) out of the queue and appends them to `out`.
static void MoveOut(TrackRecords::Deque& recs, size_t from, size_t to, RecList& out)
{
    if (from >= to)
        return;
    for (size_t i = from; i < to; ++i)
        out.push_back(std::move(recs[i]));
    recs.erase(recs.begin() + ptrdiff_t(from), recs.begin() + ptrdiff_t(to));
}

// Wave records without samples hold nothing; a cut takes them out with the rest.
static void TakeEmptyWaves(TrackRecords::Deque& recs, RecList& out)
{
    auto empty = [](const std::unique_ptr<REC>& r) { return r->GetType() == REC_WAV && r->GetCount() == 0; };
    if (std::none_of(recs.begin(), recs.end(), empty))
        return;
    TrackRecords::Deque kept;
    for (auto& r : recs)
        (empty(r) ? out.emplace_back(std::move(r)) : kept.emplace_back(std::move(r)));
    recs.swap(kept);
}

// Leaves samples [from, to) of wave record i of `recs` in its place: a record
// the cut did not make goes whole to cut.removed and a new piece of it takes
// its place (listed in cut.pieces); a piece the cut made is cut itself.
// With nothing left the record leaves the queue. Returns the records now at
// i (0 or 1).
static size_t KeepPart(TrackRecords::Deque& recs, size_t i, size_t from, size_t to, TrackCut& cut)
{
    auto& w = static_cast<WAV&>(*recs[i]);
    const auto own = std::find(cut.pieces.begin(), cut.pieces.end(), &w);
    if (from >= to) {
        if (own != cut.pieces.end())
            cut.pieces.erase(own);
        else
            cut.removed.push_back(std::move(recs[i]));
        recs.erase(recs.begin() + ptrdiff_t(i));
        return 0;
    }
    if (own != cut.pieces.end()) {
        KeepFront(w, to);
        DropFront(w, from);
        return 1;
    }
    std::unique_ptr<REC> piece = Piece(w, from, to);
    cut.pieces.push_back(piece.get());
    cut.removed.push_back(std::exchange(recs[i], std::move(piece)));
    return 1;
}

void TRACK::CropRange(double t1, double t2, TrackCut& cut)
{
    if (!(t1 < t2) || !std::isfinite(t1) || !std::isfinite(t2))
        return;
    std::unique_lock l(lock);
    const uint64_t before = records_.State();
    auto& rs = records_.Reorder();
    if (rs.empty())
        return;
    // What lies outside [t1, t2] goes; records cut at t1 or t2 change over their whole span.
    constexpr double kInf = std::numeric_limits<double>::infinity();
    ChangedSpans changed{{-kInf, t1}, {t2, kInf}};
    // Records that end at or before t1 go.
    size_t first = 0;
    while (first < rs.size() && !(rs[first]->GetEndTime() > t1))
        ++first;
    MoveOut(rs, 0, first, cut.removed);
    // A wave record that straddles t1 is cut there.
    if (!rs.empty()) {
        WAV* w = SplittableWav(rs.front().get());
        if (w && w->dt < t1) {
            changed.emplace_back(w->dt, w->GetEndTime());
            const size_t count = w->samples.size();
            KeepPart(rs, 0, FirstSampleFrom(*w, t1), count, cut);
        }
    }
    for (size_t i = 0; i < rs.size(); ++i) {
        REC* r = rs[i].get();
        if (r->dt > t2) {
            MoveOut(rs, i, rs.size(), cut.removed);
            break;
        }
        WAV* w = SplittableWav(r);
        if (w && w->GetEndTime() > t2) {
            changed.emplace_back(w->dt, w->GetEndTime());
            const size_t h = SampleAt(t2 - w->dt, w->srate, w->samples.size());
            if (h + 1 < w->samples.size())
                KeepPart(rs, i, 0, h + 1, cut);
        }
    }
    TakeEmptyWaves(rs, cut.removed);
    EndCutLocked(cut, changed, before);
}

RangePart PartOfRecordInRange(const REC& r, double t1, double t2)
{
    RangePart part;
    if (r.dt == 0) {
        part.in = true;
        return part;
    }
    // Records that start after t2 lie outside, and so do those before t1: a
    // block of samples that ends at or before it, a single value before it
    // (a value at t1 itself is in the range).
    const double end = r.GetEndTime();
    const bool beforeStart = end > r.dt ? !(end > t1) : end < t1;
    if ((t1 != 0 && beforeStart) || (t2 != 0 && r.dt > t2))
        return part;
    part.in = true;
    const WAV* w = SplittableWav(const_cast<REC*>(&r));
    if (!w)
        return part;
    const size_t count = w->samples.size();
    part.wave = true;
    part.to = count;
    if (t1 != 0 && w->dt < t1)
        part.from = FirstSampleFrom(*w, t1);
    if (t2 != 0 && w->GetEndTime() > t2)
        part.to = std::min(part.to, SampleAt(t2 - w->dt, w->srate, count) + 1);
    part.in = part.from < part.to;
    return part;
}

std::unique_ptr<REC> PartInRange(const REC& r, double t1, double t2, bool& whole)
{
    const RangePart part = PartOfRecordInRange(r, t1, t2);
    whole = part.in && (!part.wave || (part.from == 0 && part.to == r.GetCount()));
    if (!part.in || whole)
        return nullptr;
    return Piece(static_cast<const WAV&>(r), part.from, part.to);
}

void TRACK::EraseRange(double t1, double t2, TrackCut& cut)
{
    if (!(t1 < t2) || !std::isfinite(t1) || !std::isfinite(t2))
        return;
    std::unique_lock l(lock);
    if (recs.empty() || recs.front()->dt > t2 || recs.back()->GetEndTime() < t1)
        return;
    const uint64_t before = records_.State();
    auto& rs = records_.Reorder();
    // Records inside [t1, t2] go; records cut at t1 or t2 change over their whole span.
    ChangedSpans changed{{t1, t2}};
    bool hole = false;  // one wave record holds the whole range
    for (size_t i = 0; i < rs.size() && !hole; ++i) {
        WAV* w = SplittableWav(rs[i].get());
        if (!w)
            continue;
        const size_t count = w->samples.size();
        const double end = w->GetEndTime();
        if (w->dt < t2 && end > t1)
            changed.emplace_back(w->dt, end);
        if (w->dt < t1 && end >= t2) {
            hole = true;
            const size_t v = SampleAt(t1 - w->dt, w->srate, count);
            const size_t c = std::max(v, SampleAt(t2 - w->dt, w->srate, count));
            if (v + 1 > c)
                continue;  // no sample lies in the range
            std::unique_ptr<REC> tail = c + 1 < count ? Piece(*w, c + 1, count) : nullptr;
            KeepPart(rs, i, 0, v + 1, cut);
            if (tail) {
                cut.pieces.push_back(tail.get());
                rs.insert(rs.begin() + ptrdiff_t(i + 1), std::move(tail));
            }
        } else if (w->dt < t1 && end > t1) {
            const size_t v = SampleAt(t1 - w->dt, w->srate, count);
            if (v + 1 < count)
                KeepPart(rs, i, 0, v + 1, cut);
        } else if (w->dt < t2 && end >= t2) {
            const size_t c = SampleAt(t2 - w->dt, w->srate, count);
            if (KeepPart(rs, i, c + 1, count, cut) == 0)
                --i;
        }
    }
    if (!hole) {
        // Every record that starts after t1 and ends before t2 goes, in order;
        // a wave record that starts exactly at t1 lies inside the range too
        // (a number or text exactly at t1 stays).
        TrackRecords::Deque kept;
        for (auto& r : rs) {
            const bool fromT1 = r->dt > t1 || (r->dt == t1 && r->GetType() == REC_WAV);
            if (fromT1 && r->GetEndTime() < t2)
                cut.removed.push_back(std::move(r));
            else
                kept.push_back(std::move(r));
        }
        rs.swap(kept);
    }
    TakeEmptyWaves(rs, cut.removed);
    EndCutLocked(cut, changed, before);
}

size_t TRACK::LowerBound(double t) const
{
    size_t n = recs.size();
    if (n == 0)
        return n;
    if (std::isnan(t) || t <= recs.front()->dt)
        return 0;
    if (t >= recs.back()->GetEndTime())
        return n - 1;
    auto it = std::partition_point(recs.begin(), recs.end(), [t](const ConstRecs::Ptr& r) { return r->dt < t; });
    size_t p = size_t(it - recs.begin());
    return p == 0 ? 0 : p - 1;
}

REC_ITERATOR TRACK::Seek(double t) const
{
    REC_ITERATOR it;
    it.track = this;
    it.rectype = rectype;
    it.pos = LowerBound(t);
    it.sample = 0;
    if (it.pos >= recs.size())
        return it;
    const REC* r = recs[it.pos].get();
    size_t count = r->GetCount();
    if (t >= r->GetEndTime()) {
        it.sample = count > 0 ? count - 1 : 0;
    } else if (t > r->dt && rectype == REC_WAV) {
        if (const WAV* w = AsWav(r); w && count > 0)
            it.sample = uint64_t(TruncClamp((t - w->dt) * double(w->srate), 0, int64_t(count) - 1));
    }
    return it;
}

REC_ITERATOR TRACK::RecEnd() const
{
    REC_ITERATOR it;
    it.track = this;
    it.rectype = rectype;
    it.pos = recs.size();
    return it;
}

std::vector<float> TRACK::GetSamples(double t1, double t2) const
{
    return GetGridSamples(t1, t2, 0, std::numeric_limits<size_t>::max());
}

std::vector<float> TRACK::GetGridSamples(double t1, double t2, size_t from, size_t to, size_t fromRec) const
{
    if (recs.empty() || !(t1 < t2))
        return {};
    const size_t n = SpanCount(t1, t2, srate);
    to = std::min(to, n);
    if (n == 0 || from >= to)
        return {};
    // Device blocks do not tile time exactly: each block's start lies a
    // fraction of a sample off the grid of slots t1 + i / srate, and clocks
    // drift. A block goes to the slot nearest its start (never to the slot a
    // truncation happens to give), and holes of up to kMaxClosedHole slots
    // between blocks are closed from their neighbours. The slots are worked
    // out over the range widened by that many slots on each side, so a hole at
    // an edge of the range is closed the same way whatever range is asked.
    const int64_t pad = kMaxClosedHole;
    const double rate = double(srate);
    const double base = t1 - double(pad) / rate;
    const int64_t total = int64_t(n) + 2 * pad;
    // Slots [from, to) of the whole grid are worked out over the slots
    // [lo, hi) of the widened grid: blocks that reach no further than that
    // cannot close a hole among the slots asked for.
    const int64_t lo = std::max<int64_t>(0, int64_t(from) + pad - 4 * kMaxClosedHole);
    const int64_t hi = std::min<int64_t>(total, int64_t(to) + pad + 4 * kMaxClosedHole);
    std::vector<float> slots(size_t(hi - lo), std::numeric_limits<float>::quiet_NaN());
    std::vector<std::pair<int64_t, int64_t>> covered;  // [first, end) slots written by a block
    const double limit = double(total) + 1;
    for (size_t p = std::max(LowerBound(base), fromRec); p < recs.size(); ++p) {
        const WAV* w = AsWav(recs[p].get());
        if (!w) {
            if (recs[p]->dt >= t2 + double(pad) / rate)
                break;
            continue;
        }
        const int64_t count = int64_t(w->samples.size());
        const double at = (w->dt - base) * rate;
        if (!(at < limit))
            break;  // this block and every later one start past the range
        if (count == 0 || !(at + double(count) > -1))
            continue;
        // Nearest slot; clamped so that far-off times cannot overflow.
        const int64_t first = int64_t(std::floor(std::max(at, -double(count) - 1) + 0.5));
        if (first >= hi)
            break;  // this block and every later one start past the slots asked for
        const int64_t from = std::max<int64_t>(0, lo - first);
        const int64_t to = std::min<int64_t>(count, hi - first);
        if (from >= to)
            continue;
        std::copy(w->samples.begin() + from, w->samples.begin() + to, slots.begin() + (first + from - lo));
        covered.emplace_back(first + from, first + to);
    }
    // Close short holes between covered runs: a straight line between the
    // samples on either side (or the one finite neighbour).
    std::sort(covered.begin(), covered.end());
    int64_t reach = -1;  // end of the covered slots so far; -1 none yet
    for (const auto& [first, end] : covered) {
        if (reach > 0 && first > reach && first - reach <= kMaxClosedHole) {
            const float a = slots[size_t(reach - 1 - lo)], b = slots[size_t(first - lo)];
            const int64_t gap = first - reach + 1;
            for (int64_t i = reach; i < first; ++i) {
                const float f = float(i - reach + 1) / float(gap);
                slots[size_t(i - lo)] = std::isnan(a) ? b : std::isnan(b) ? a : a + (b - a) * f;
            }
        }
        reach = std::max(reach, end);
    }
    const int64_t skip = int64_t(from) + pad - lo;
    slots.erase(slots.begin(), slots.begin() + skip);
    slots.resize(to - from);
    return slots;
}

std::vector<float> TRACK::GetResampled(double t1, double t2, float rate) const
{
    std::vector<float> v = GetSamples(t1, t2);
    if (v.empty() || rate == srate)
        return v;
    size_t m = SpanCount(t1, t2, rate);
    if (m == 0)
        return {};
    std::vector<float> out(m, 0.0f);
    ResampleFloat(v.data(), v.size(), out.data(), m);
    return out;
}

void TRACK::SetMonType(const std::string& stdname)
{
    if (uint8_t id = FindMonType(stdname))
        montype = id;
}

uint16_t TRACK::StampScale()
{
    const RecScale now = TrackScale(*this);
    std::lock_guard l(scaleLock_);
    if (lastScaleId_ < scales_.size() && scales_[lastScaleId_] == now)
        return lastScaleId_;
    // A scale the track had before (a driver switching back and forth)
    // takes its old id; the history stays short.
    for (size_t i = scales_.size(); i-- > 0;)
        if (scales_[i] == now)
            return lastScaleId_ = uint16_t(i);
    if (scales_.size() >= kTrackScaleId)
        return kTrackScaleId;
    scales_.push_back(now);
    return lastScaleId_ = uint16_t(scales_.size() - 1);
}

RecScale TRACK::ScaleOfRecord(const REC& rec) const
{
    RecScale s = TrackScale(*this);
    if (rec.scaleId != kTrackScaleId) {
        std::lock_guard l(scaleLock_);
        if (rec.scaleId < scales_.size())
            s = scales_[rec.scaleId];
    }
    if (rec.GetType() == REC_WAV)
        s.srate = static_cast<const WAV&>(rec).srate;
    return s;
}
