// The records of a saved recording file: every listed track's records merged
// in time order, long wave records in pieces of at most a second, with
// restart points and repeated descriptions as a recording has them, so that
// damage to a saved copy costs as little as damage to the recording.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "core/Display.h"
#include "core/GZ.h"
#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/Track.h"

namespace {
// Pieces and value bytes one look into a track queues at most: the track's
// lock is held only that long, and the queues of all tracks stay small.
constexpr size_t kCursorPieces = 64;
constexpr size_t kCursorBytes = size_t(256) << 10;

// Samples of a saved wave piece: a second of them, one at rates below 1 Hz.
size_t SamplesPerPiece(float srate)
{
    const double perSecond = std::floor(double(srate));
    return perSecond >= 1 ? size_t(std::min(perSecond, 1e9)) : 1;
}

std::string NumberText(double v, int digits)
{
    char b[48];
    std::snprintf(b, sizeof b, "%.*g", digits, v);
    return b;
}

struct SavedPiece {
    double time;
    std::vector<uint8_t> value;
    RecScale scale;
};

// One track's records within [t1, t2] as the pieces the file takes, a few at
// a time under the track's lock. Between looks the track may change (a live
// bed appends, an edit moves records): the cursor finds its place again by
// the record it stood at, or else goes on after the time it had reached.
class SaveCursor {
public:
    SaveCursor(TRACK* track, double t1, double t2) : track_(track), t1_(t1), t2_(t2) {}

    TRACK* Track() const { return track_; }
    bool Empty() const { return queue_.empty(); }
    double FrontTime() const { return queue_.front().time; }
    SavedPiece Take()
    {
        SavedPiece p = std::move(queue_.front());
        queue_.pop_front();
        return p;
    }
    // Records passed so far (for the progress shown).
    size_t Passed() const { return passed_; }

    // Queues the next pieces; false, with why, at a record a recording file
    // cannot hold (the reader would refuse it).
    bool Fill(std::string& why)
    {
        auto hold = track_->LockShared();
        const auto& recs = track_->recs;
        FindPlace(recs);
        size_t bytes = 0;
        while (queue_.size() < kCursorPieces && bytes < kCursorBytes && index_ < recs.size()) {
            const REC& r = *recs[index_];
            if (at_ != &r) {
                at_ = &r;
                part_ = PartOfRecordInRange(r, t1_, t2_);
                next_ = part_.from;
            }
            bool done = true;
            if (part_.in) {
                const RecScale scale = track_->ScaleOfRecord(r);
                if (track_->rectype == REC_WAV && !WaveRateFits(scale.srate)) {
                    why = track_->name + " has a rate of " + NumberText(scale.srate, 9) +
                          " Hz, which a recording file cannot hold";
                    return false;
                }
                if (r.GetType() == REC_WAV && GetFormatSize(scale.recfmt) == 0) {
                    why = track_->name + " has a sample format (" + std::to_string(scale.recfmt) +
                          ") that a recording file cannot hold";
                    return false;
                }
                double badTime = 0;
                auto put = [&](double time, const std::vector<uint8_t>& value) {
                    // A wave piece's end is bound as its start: the reader checks both.
                    double end = time;
                    if (r.GetType() == REC_WAV && value.size() >= sizeof(uint32_t)) {
                        uint32_t count;
                        std::memcpy(&count, value.data(), sizeof count);
                        end = time + double(float(count) / scale.srate);
                    }
                    if (!RecordTimeFits(time) || !RecordTimeFits(end)) {
                        badTime = time;
                        return false;
                    }
                    bytes += value.size();
                    queue_.push_back({time, value, scale});
                    return true;
                };
                bool written;
                if (part_.wave) {
                    const auto& w = static_cast<const WAV&>(r);
                    const size_t end = std::min(part_.to, next_ + SamplesPerPiece(w.srate));
                    written = w.WritePieces(put, next_, end, end - next_);
                    next_ = end;
                    done = next_ >= part_.to;
                } else {
                    written = r.WritePieces(put);
                }
                if (!written) {
                    why = track_->name + " has a record at " + NumberText(badTime, 17) +
                          " s, a time a recording file cannot hold";
                    return false;
                }
            }
            if (done) {
                last_ = &r;
                lastTime_ = r.dt;
                at_ = nullptr;
                ++index_;
                ++passed_;
            }
        }
        return true;
    }

private:
    // Puts index_ back on the record the cursor stood at (or after the last
    // one it passed) when the records moved since the last look.
    void FindPlace(const ConstRecs& recs)
    {
        const REC* mark = at_ ? at_ : last_;
        if (!mark)
            return;
        const size_t markIndex = at_ ? index_ : index_ - 1;
        if (markIndex < recs.size() && recs[markIndex].get() == mark)
            return;
        const double t = at_ ? at_->dt : lastTime_;
        auto it =
            std::lower_bound(recs.begin(), recs.end(), t, [](const ConstRecs::Ptr& r, double v) { return r->dt < v; });
        for (auto j = it; j != recs.end() && !((*j)->dt > t); ++j)
            if (j->get() == mark) {
                index_ = size_t(j - recs.begin()) + (at_ ? 0 : 1);
                return;
            }
        // Gone (cut or removed): on after the time reached.
        at_ = nullptr;
        index_ = size_t(
            std::upper_bound(recs.begin(), recs.end(), t, [](double v, const ConstRecs::Ptr& r) { return v < r->dt; }) -
            recs.begin());
    }

    TRACK* track_;
    double t1_, t2_;
    std::deque<SavedPiece> queue_;
    size_t index_ = 0;           // the record the cursor stands at
    const REC* at_ = nullptr;    // that record once begun (compared, never read after the lock is let go)
    RangePart part_;             // what of it lies in the range
    size_t next_ = 0;            // its next sample
    const REC* last_ = nullptr;  // the last record passed, and its time
    double lastTime_ = 0;
    size_t passed_ = 0;
};
}  // namespace

bool DISPLAY::WriteSavedRecords(GZWriter& w, const std::vector<TRACK*>& tracks, double t1, double t2, std::string& why)
{
    // Whether the file ends every stretch with a check: while no track may
    // take an id a check is made of.
    bool checks = true;
    {
        // Every listed track has its file id before the first track order
        // is written, so that a save gives the same bytes whether or not the
        // bed wrote a file before.
        std::lock_guard wl(writerMutex_);
        checks = trackIds_.OutsideLeft();
        for (TRACK* t : tracks)
            if (t->tid == 0) {
                t->tid = static_cast<uint16_t>(trackIds_.Take(!checks));
                if (t->tid == 0)
                    t->tid = static_cast<uint16_t>(trackIds_.Take(true));
            }
    }
    std::vector<SaveCursor> cursors;
    cursors.reserve(tracks.size());
    size_t total = 0;
    for (TRACK* t : tracks) {
        cursors.emplace_back(t, t1, t2);
        auto own = t->LockShared();
        total += t->recs.size();
    }
    // The earliest piece first; of equal times, the track listed first.
    using Head = std::pair<double, size_t>;
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    for (size_t i = 0; i < cursors.size(); ++i) {
        if (!cursors[i].Fill(why))
            return false;
        if (!cursors[i].Empty())
            heads.push({cursors[i].FrontTime(), i});
    }
    // The file's records lie within what the saved tracks hold of the
    // range: each stretch's check says so from the first, so that a file
    // cut while saving reads its last records after a gap too.
    FileDescriptions file;
    file.checks = checks;
    for (TRACK* t : tracks) {
        auto own = t->LockShared();
        // Records at time 0 (kept as they came) say nothing of the span.
        size_t i = 0;
        while (i < t->recs.size() && t->recs[i]->dt == 0)
            ++i;
        if (i == t->recs.size())
            continue;
        double lo = t->recs[i]->dt, hi = t->recs.back()->dt;
        if (t1 != 0)
            lo = std::max(lo, t1);
        if (t2 != 0)
            hi = std::min(hi, t2);
        if (lo <= hi) {
            file.first = std::min(file.first, lo);
            file.last = std::max(file.last, hi);
        }
    }
    double stretchStart = 0;
    bool any = false;
    int restarts = 0;
    int shown = -1;
    for (size_t n = 0; !heads.empty(); ++n) {
        if (n % 4096 == 0) {
            if (cancel || IsStopping())
                return true;  // the caller says so
            size_t passed = 0;
            for (const SaveCursor& c : cursors)
                passed += c.Passed();
            const int percent = total ? int(100 * std::min(passed, total) / total) : 0;
            if (percent != shown)
                SetStatus("Saving", shown = percent);
        }
        const size_t i = heads.top().second;
        heads.pop();
        SaveCursor& c = cursors[i];
        const SavedPiece piece = c.Take();
        {
            // File ids come from the bed's pools, shared with its recording file.
            std::lock_guard wl(writerMutex_);
            // A restart point every second of records or every
            // kSavedRestartBytes, followed by the descriptions the stretch
            // after it needs, as a recording has them.
            if (any &&
                (w.SinceFlush() >= kSavedRestartBytes || !(std::fabs(piece.time - stretchStart) < kSavedRestartSec))) {
                if (!SealStretch(w, file, false) || !w.Flush() ||
                    !Redescribe(w, file, ++restarts % kRepeatRestarts == 0)) {
                    why = "cannot write a restart point";
                    return false;
                }
                stretchStart = piece.time;
            }
            if (!any) {
                stretchStart = piece.time;
                any = true;
            }
            if (!WriteDescribedRecord(w, file, c.Track(), piece.time, piece.value, piece.scale)) {
                why = "cannot write the records of " + c.Track()->name;
                return false;
            }
        }
        if (c.Empty() && !c.Fill(why))
            return false;
        if (!c.Empty())
            heads.push({c.FrontTime(), i});
    }
    // The last stretch is checked like the others.
    if (!SealStretch(w, file, false)) {
        why = "cannot finish the file";
        return false;
    }
    return true;
}
