// Tracks: one named signal of a bed (a waveform, a numeric parameter or a
// stream of texts and events). TRACK_INFO is the description that the
// recording file stores once per track; TRACK adds its two parts, both under
// one shared/exclusive lock: the record store (TrackRecords: the records in
// time order, changed only through it) and the view cache (TrackViewCache:
// min/max overview and spectral array, worked out from the records), and
// the display settings the drawing code needs (row height, selection).
#pragma once
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/TrackRecords.h"
#include "core/TrackViewCache.h"

class DISPLAY;
class DEVICE;
class GZWriter;

// Records an edit hands back (crop, erase); the undo command owns them.
using RecList = std::vector<std::unique_ptr<REC>>;

// What a cut (CropRange, EraseRange) of a track hands its command: the
// records it took out, a record cut at t1 or t2 among them as it was, the
// pieces of such records it left in their place, the overview as it was and
// the state the cut left. SwapCut takes the pieces out and puts the records
// back (an undo), and called again the other way round (a redo); records are
// found by identity, so each way gives exactly the records it had. The
// pieces stay the track's: the cut names them, it cannot change them.
struct TrackCut {
    RecList removed;
    std::vector<const REC*> pieces;
    KeptOverview kept;
    uint64_t left = 0;  // the state the last cut or swap left the track in
};

// File device id -> device, while a recording file is read.
using DeviceIdMap = std::map<uint32_t, DEVICE*>;

// Plain description of a track.
class TRACK_INFO {
public:
    uint8_t rectype = 0;         // REC_WAV, REC_NUM or REC_STR
    uint8_t recfmt = FMT_FLOAT;  // sample format in the recording file
    std::string name;            // upper snake case, e.g. "ECG_WAV"
    std::string unit;
    float mindisp = 0;  // display range
    float maxdisp = 0;
    uint32_t colour = 0xFFFFFFFF;  // 0xAARRGGBB
    float srate = 0;               // samples per second of a waveform track
    double gain = 1;               // stored raw value * gain + offset = physical value
    double offset = 0;
    uint8_t montype = 0;  // standard track-name id, 0 none

    TRACK_INFO() = default;
    TRACK_INFO(uint8_t kind, std::string name, std::string unit, float mindisp, float maxdisp, uint32_t colour,
               uint8_t montype);
};

class TRACK : public TRACK_INFO, protected TrackViewCache {
    // The records; read through `recs`, changed only by the members below.
    TrackRecords records_;
    // Tests that mark the cache's bins (to see an undo put them back rather
    // than code them again) reach it through this probe (tests/support); no
    // code outside tests/ may name it (tools/check-layers.py).
    friend struct TrackCacheProbe;

public:
    // Samples per spectral-array window and powers kept per window.
    static constexpr size_t kDsaWindow = 128;
    static constexpr size_t kDsaPowers = 64;
    // Row heights in pixels.
    static constexpr int32_t kWaveHeight = 50;
    static constexpr int32_t kOtherHeight = 24;
    static constexpr int32_t kDsaHeight = 100;

    // The records (read-only), sorted by dt except while the bed records
    // (appended as they come) and while a loader or an undo adds unsorted
    // before SortRecs.
    const ConstRecs recs = records_.View();
    // Changes that removed, reordered or moved records so far (records only
    // added keep it): a reader that walked the records before knows whether
    // those it saw still stand first. The caller holds the lock.
    uint64_t Reorders() const { return records_.Reorders(); }
    // Guards the records and the view cache. Not re-entrant.
    mutable std::shared_mutex lock;
    float dsascale = 1.0f;     // colour scale of the spectral array
    uint8_t showdsa = 0;       // 1 when the track shows a spectral array
    DISPLAY* bed = nullptr;    // the bed that owns the track
    DEVICE* device = nullptr;  // the device that feeds it, or none
    uint16_t tid = 0;          // track id in the current recording file, 0 none yet
    int32_t height = kOtherHeight;
    uint8_t selected = 0;
    uint8_t shown = 0;  // 1 once the track stands in the bed's shown order
    // The view cache, read-only; the caller holds the lock. Overview(): the
    // fine bins (low byte min code, high byte max code) from Head().ovstart
    // at Head().ovrate bins a second; OverviewCoarse(): kOverviewCoarse fine
    // bins each; Dsa(): kDsaPowers powers per spectral window.
    using TrackViewCache::Dsa;
    using TrackViewCache::Head;
    using TrackViewCache::kOverviewCoarse;
    using TrackViewCache::kOverviewRate;
    using TrackViewCache::Overview;
    using TrackViewCache::OverviewBytes;
    using TrackViewCache::OverviewCoarse;
    // Time of the first spectral window (window k starts kDsaWindow x k
    // samples on): at or less than a window before ovstart. The caller
    // holds the lock.
    double DsaStart() const { return dsaStart; }
    // Share of the full overview rate a rebuild may use (0 < ovscale <= 1):
    // the bed lowers it so that the overviews of all its tracks keep within
    // its budget.
    double ovscale = 1;

    // Live, imported and filter tracks.
    TRACK(DISPLAY* bed, DEVICE* device, uint8_t kind, std::string name, std::string unit, float mindisp, float maxdisp,
          uint32_t colour, uint8_t montype);
    // From a track-description packet of the recording file; defined with the
    // recording-file reader (it calls ParseInfo, then ApplyFileViewDefaults).
    TRACK(DISPLAY* bed, const uint8_t* body, size_t len, uint32_t version, const DeviceIdMap& devices);
    TRACK(const TRACK&) = delete;
    TRACK& operator=(const TRACK&) = delete;
    virtual ~TRACK();

    // ---- record store (each takes the exclusive lock itself) ----
    // Empties the track and clears `shown`.
    void Clear();
    // Takes ownership. `sort` is the bed's in-order flag already combined with
    // "the bed is not recording": true inserts at the time position and keeps
    // the overview up to date; false appends without any overview work.
    // `join` (a device's live stream): a wave block that continues the last
    // block this way added (same rate, starting at its end within a quarter
    // sample) has its samples appended to that record, up to JoinCap samples,
    // instead of being kept as a record of its own; its overview bins are
    // coded from the block as it came.
    void AddRec(std::unique_ptr<REC> rec, bool sort, bool join = false);
    // Most samples a joined record holds at `rate`: 4096, or a minute of
    // samples when that is fewer. Its storage is reserved at the first join.
    static size_t JoinCap(float rate);
    void SortRecs();
    // The same, under the exclusive lock the caller holds.
    void SortLocked();
    // Moves every record, the overview and the spectral array by d seconds
    // (a time shift of the bed); the caller holds the exclusive lock.
    void ShiftTimesLocked(double d);
    // Gives the text record at `address` with time `time` the text `text`
    // (an event edited); false when it is no longer there.
    bool SetText(const void* address, double time, std::string text);
    // Calls `change` on every record, in order, under the exclusive lock
    // the caller holds: an edit of what the records hold (samples rescaled,
    // their scale). A record whose time the change moved is put back in its
    // place (the records sorted again, as after any reorder), so the track
    // stays in time order whatever the change does. The caller rebuilds the
    // overview when the samples or times changed.
    template <class F>
    void ChangeEachLocked(F change)
    {
        bool moved = false;
        for (auto& r : records_.Change()) {
            const double was = r->dt;
            change(*r);
            moved = moved || !(r->dt == was);
        }
        if (moved)
            SortLocked();
    }
    // Gives record `r` the time t and puts it in its place (an event dragged).
    // False when r is not among the records.
    bool MoveRecord(const REC* r, double t);
    // Takes the record at `address` with time `time` out of the track; null
    // when it is no longer there.
    std::unique_ptr<REC> TakeRecord(const void* address, double time);
    // Takes every record that starts before `before` out of the track (a bed
    // that waits for its recording to start keeps only the last seconds).
    RecList TakeBefore(double before);
    // Takes cut.pieces out and puts cut.removed back among the others in time
    // order, in one hold of the lock; cut then holds the other way round.
    // When the track is as the cut (or the last swap) left it, the kept
    // overview is put back and the one it had is kept; otherwise the bins
    // and windows the records cover are coded again.
    void SwapCut(TrackCut& cut);
    // Takes a chunk of records a file load read (in file order) and puts it
    // among the track's records in time order; the track ends as if every
    // record had been appended and the whole track stably sorted once. With
    // `overview`, a provisional overview (no spectral array) follows what is
    // in, so that a view of the loaded part draws from bins while the rest is
    // read; the load rebuilds it whole at the end. Returns the overview's bytes.
    size_t AddLoaded(RecList chunk, bool overview);
    // Drops a record that repeats an earlier one of the same time: same kind
    // and value, bit for bit (the records are sorted by time).
    void RemoveDuplicates();
    // Keeps what lies between t1 and t2; everything else goes to cut.removed
    // (a wave record that crosses t1 or t2 whole, its kept piece in its place).
    void CropRange(double t1, double t2, TrackCut& cut);
    // Removes what lies between t1 and t2 into cut.removed, the same way.
    void EraseRange(double t1, double t2, TrackCut& cut);

    // ---- lookups (the caller holds the lock, shared or exclusive) ----
    // The record covering t: the first when t is at or before its dt, the last
    // when t is at or after the last end time, otherwise the last record that
    // starts before t. recs.size() for an empty track.
    size_t LowerBound(double t) const;
    REC_ITERATOR Seek(double t) const;
    REC_ITERATOR RecEnd() const;
    // Samples of [t1, t2) at the track's rate, slot i standing for the time
    // t1 + i / srate. Each record's samples go to consecutive slots from the
    // slot nearest its start (a later record overwrites an earlier one); holes
    // of one or two slots between records are filled from the samples on
    // either side; longer gaps are NaN. Empty for an empty track, an empty
    // range, or a span the track's rate cannot give (rate 0 or not finite,
    // times not finite, too long).
    std::vector<float> GetSamples(double t1, double t2) const;
    // Slots [from, to) of what GetSamples(t1, t2) gives (to clamped to its
    // size), the same values without working out the others. Records before
    // index `fromRec` are not read: the caller knows that they end before
    // slot `from` (a walk through a long span in pieces).
    std::vector<float> GetGridSamples(double t1, double t2, size_t from, size_t to, size_t fromRec = 0) const;
    // The same at `rate`, resampled with ResampleFloat when it differs.
    std::vector<float> GetResampled(double t1, double t2, float rate) const;

    // The id of the track's current scale in its history of scales, added
    // when new; records take it when they arrive, so that every record is
    // written in the scale it was recorded in, whatever the track's scale is
    // later. The caller holds the track's lock (shared will do).
    uint16_t StampScale();
    // The scale a record is written in: the one it was recorded in (the
    // track's current one when it has none), a wave block with its own rate.
    RecScale ScaleOfRecord(const REC& rec) const;

    std::shared_lock<std::shared_mutex> LockShared() const
    {
        lockWaiters.fetch_add(1);
        std::shared_lock<std::shared_mutex> held(lock);
        lockWaiters.fetch_sub(1);
        return held;
    }
    // Threads waiting for the lock in LockShared or AddRec: a rebuild of a
    // long track lets them go first between its slices.
    mutable std::atomic<int> lockWaiters{0};

private:
    // The scales records were recorded in, in the order they first came;
    // at most kTrackScaleId entries (later ones take the track's scale).
    // Guarded by scaleLock_, a lock taken last and alone.
    mutable std::mutex scaleLock_;
    std::vector<RecScale> scales_;
    uint16_t lastScaleId_ = kTrackScaleId;

public:
    // The track's object in the web-monitoring status document with its data
    // of [start, end]; the caller holds the track's lock.
    std::string ToJson(double start, double end) const;

    // Sets montype to the id of a standard track name; other names change nothing.
    void SetMonType(const std::string& stdname);

    // ---- overview and spectral array ----
    // Most bins an overview gets whatever its records hold (128 KB): a track
    // whose records cover less of its span than this gets its full rate.
    static constexpr size_t kOverviewFloorBins = 65536;
    // Records a rebuild codes in one hold of the lock (RebuildOverview lets
    // the lock go between such slices of a long wave track).
    static constexpr size_t kRebuildSliceRecs = 250;
    // Recomputes the overview (and the spectral array when showdsa) from all
    // records. Takes the exclusive lock itself. The overview spans the records
    // at kOverviewRate x ovscale bins a second, lowered further when the span
    // holds much more time than the records cover (two samples 14 days apart
    // get no 14 days of bins), so its memory follows what the data holds.
    void RebuildOverview();
    // The bytes a rebuild at ovscale 1 would give the overview; the caller
    // holds the lock (shared is enough).
    size_t PlannedOverviewBytes() const;
    // Codes the bins that one WAV record covers. The caller holds the exclusive
    // lock. Returns the number of bins written.
    size_t UpdateOverview(const REC& r);
    // Overview code of a sample for this track's display range (0 = no value).
    uint8_t ValueCode(float x) const { return ValueCode(x, mindisp, maxdisp); }
    static uint8_t ValueCode(float x, float mindisp, float maxdisp);
    // Colour 0xAARRGGBB of a spectral power p for the drawing code.
    static uint32_t DsaColour(float p, float dsascale);
    // The shared periodic Hann window of the spectral array.
    static const std::array<float, kDsaWindow>& HannWindow();

    // ---- recording file ----
    // Parses a track description into this track (fields that do not fit keep
    // their values); defined with the recording-file reader.
    void ParseInfo(const uint8_t* body, size_t len, uint32_t version, const DeviceIdMap& devices);
    // View defaults of a track read from a recording file: the spectral array
    // of CH1, CH2, EEG* and ECG* tracks when "SHOW_DSA" is "1", and the height.
    void ApplyFileViewDefaults();
    // Writes a record packet for each record of [t1, t2] (0: open on that
    // side; records with time 0 always); its description is the bed's to write
    // (DISPLAY::WriteTrackInfo). Defined with the recording-file writer.
    bool WriteRecs(GZWriter& w, double t1, double t2) const;

private:
    // Appends the samples of `block` to the store's join tail (the last
    // record AddRec joined or appended with `join`) when it continues it.
    // Under the exclusive lock.
    bool JoinLocked(const REC& block);

    // Where a rebuild puts the overview: its start, end, rate and size.
    struct OverviewPlan {
        double start = 0, end = 0;
        double rate = 0;
        size_t bins = 0;        // fine bins (wave tracks)
        size_t coarseBins = 0;  // coarse bins
        size_t samples = 0;     // wave samples the records hold
    };
    OverviewPlan PlanOverview(double scale) const;
    // Bodies of the operations above for callers that already hold the lock.
    // `planned`: the plan the caller has just made of the same records.
    void RebuildOverviewLocked(const OverviewPlan* planned = nullptr);
    // The provisional overview of a load: codes records [from, end) of recs,
    // planned again (without a spectral array) when it has none yet or when
    // they would stretch it by more bins than it holds.
    void ExtendLoadedOverviewLocked(size_t from);
    // After `added` stretched the span (a record far ahead, or one before the
    // start): plans the overview again and fills it from the bins it had, at
    // the lower rate, and from `added` alone, instead of from every sample
    // of the track; a plan the old bins cannot give is a full rebuild.
    void ReplanOverviewLocked(const WAV& added);
    void ComputeDsaLocked(double start, double end);
    // Times [lo, hi] over which an edit added, removed or cut records.
    using ChangedSpans = std::vector<std::pair<double, double>>;
    // After an edit whose changes all lie within `changed`: codes again only
    // the overview bins, coarse bins and spectral windows over those spans
    // (the rest is kept, moved when the overview's start moved), giving what
    // RebuildOverviewLocked would. Falls back to it when the overview's rate
    // changed, its start moved so that the kept records would not all code
    // bins moved by one whole number, or the overview may not follow the
    // records. The spectral windows are kept only when the start moved by
    // whole windows.
    void RefreshOverviewLocked(const ChangedSpans& changed);
    bool RefreshWaveBins(const OverviewPlan& p, const ChangedSpans& changed);
    bool RefreshNumericCoarse(const OverviewPlan& p, const ChangedSpans& changed);
    // The spectral array over the plan's span: every window, or with
    // `changed` only the windows whose samples those spans can reach.
    void UpdateDsaLocked(const OverviewPlan& p, const ChangedSpans* changed);
    // The spectral array's windows keep one grid while the array lives: an
    // edit that moves the overview's start by part of a window (an erase at
    // the start) leaves them where they were rather than computing each
    // again, and a full computation uses the same grid. The start of the
    // array for an overview starting at `start`: the last grid point at or
    // before it, `moved` windows from the array's start (start itself, 0,
    // for a track without an array).
    double DsaGridStart(double start, int64_t& moved) const;
    // Moves the spectral array `moved` whole windows on, to `start`, when
    // that keeps its windows; false when it cannot.
    bool ShiftDsa(double start, int64_t moved);
    // Writes the fine bins [lo, hi) that record w codes into `bins` (the
    // overview's bin 0, sized, from overview.Write over at least [lo, hi)).
    size_t CodeBins(const WAV& w, int64_t lo, int64_t hi, uint16_t* bins);
    // UpdateOverview without the coarse level: the fine bins [first, end)
    // the record covers are sized and coded (0, 0 for none).
    size_t CodeFineBins(const REC& r, int64_t& first, int64_t& end);
    // UpdateOverview of records [from, end) of recs, the coarse bins over
    // what they reach coded once at the end rather than for each record.
    void CodeRecordsLocked(size_t from);
    // RefreshOverviewLocked recording in `kept` what it changes (with the
    // cache's state before).
    void RefreshKeepingLocked(const ChangedSpans& changed, KeptOverview& kept, uint64_t state);
    // What the view cache is coded for now.
    OverviewKey KeyLocked() const { return {mindisp, maxdisp, srate, ovscale, showdsa}; }
    // After a cut changed the records over `changed`: keeps the overview as
    // it was in cut.kept (when the cut changed anything), codes what changed
    // and gives the track a new state.
    void EndCutLocked(TrackCut& cut, const ChangedSpans& changed, uint64_t before);
    // Numeric tracks keep the coarse level only (bin c: the codes of the
    // values from ovstart + c x 64 / ovrate on), for whole-day views.
    void RebuildNumericCoarseLocked(const OverviewPlan* planned = nullptr);
    void UpdateNumericCoarse(const REC& r);
};

// What of a record lies in [t1, t2] (0: open on that side), as a crop to that
// range keeps it: nothing (in false), the record whole (in true, wave false:
// records with time 0 and records that cannot be cut), or the samples
// [from, to) of a wave record (wave true).
struct RangePart {
    bool in = false;
    bool wave = false;
    size_t from = 0, to = 0;
};
RangePart PartOfRecordInRange(const REC& r, double t1, double t2);

// What a save of [t1, t2] (0: open on that side) writes of a record, as a
// crop to that range keeps it: nothing (null, whole false), the record as it
// is (null, whole true: records with time 0, records wholly inside, records
// that cannot be cut), or the cut piece of a wave record that crosses t1 or t2.
std::unique_ptr<REC> PartInRange(const REC& r, double t1, double t2, bool& whole);
