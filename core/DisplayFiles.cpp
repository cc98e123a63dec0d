// The viewer side of a bed: building a bed from files on the loading thread
// (recording files, merged when several, and the foreign formats of the
// importer table), preparing them for display, and saving all or part of a
// bed to a new recording file on the saving thread.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "core/AppState.h"
#include "core/Clock.h"
#include "core/Cmd.h"
#include "core/Display.h"
#include "core/FileFormats.h"
#include "core/GZ.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/StrUtil.h"
#include "core/ThreadGuard.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "devices/Device.h"
#include "platform/AtomicFile.h"

namespace fs = std::filesystem;

namespace {
std::atomic<size_t> overviewBudgetForTests{0};

constexpr int kStatusClearMs = 1000;
constexpr int kSavedMessageMs = 1000;
constexpr const char* kRecordingExtension = "medra";
// Records staged between two looks at the clock.
constexpr size_t kStagedPerClockLook = 64;

// The bed whose file this thread loads (set for the loading thread's run).
thread_local const DISPLAY* loadingBed = nullptr;

// The smallest and largest value of the records (wave samples or numbers);
// NaN and the gap mark of resampled blocks are no values. False when none.
template <class Recs>
bool ValueRange(const Recs& recs, float& lo, float& hi)
{
    lo = FLT_MAX;
    hi = -FLT_MAX;
    bool any = false;
    auto take = [&](float v) {
        if (!std::isfinite(v) || std::fabs(v) >= FLT_MAX)
            return;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        any = true;
    };
    for (const auto& r : recs) {
        if (r->GetType() == REC_NUM)
            take(static_cast<const NUM&>(*r).value);
        else if (r->GetType() == REC_WAV)
            for (float v : static_cast<const WAV&>(*r).samples)
                take(v);
    }
    return any;
}

}  // namespace

// ---- opening ----

void DISPLAY::SetOverviewBudgetForTests(size_t bytes)
{
    overviewBudgetForTests.store(bytes);
}

DISPLAY::DISPLAY(const std::vector<std::string>& paths)
{
    utcOffset.store(GetAppState().utcOffset);
    MakeEventTrack();
    if (paths.empty())
        return;

    std::string fileToLoad = paths.front();
    if (paths.size() > 1) {
        for (const std::string& p : paths) {
            if (FileExtension(p) != kRecordingExtension) {
                GetUiHooks().MessageBox(this, "Merging files are supported on medra files only");
                return;
            }
        }
        // Files with the same first record time are all read: the sort is
        // stable, so they keep the order they were given in.
        std::vector<std::pair<double, std::string>> byTime;
        std::string emptyFiles;
        for (const std::string& p : paths) {
            // The same file named twice is read once: its records would
            // otherwise all be there twice.
            if (std::any_of(byTime.begin(), byTime.end(), [&](const auto& e) { return SameFile(e.second, p); }))
                continue;
            double t = FirstRecordTime(p);
            if (t == 0 && ScanRecordingContent(p) == RecordingContent::NoRecord) {
                // An empty recording (a header and no record) adds nothing:
                // it is left out, and the others open.
                emptyFiles += (emptyFiles.empty() ? "" : ", ") + p;
                continue;
            }
            if (t == 0) {
                GetUiHooks().MessageBox(this, "Error : Cannot parse " + p + " file");
                return;
            }
            byTime.emplace_back(t, p);
        }
        if (!emptyFiles.empty()) {
            const std::string text = "Left out of the merge, holding no records: " + emptyFiles;
            AddLog(text);
            GetUiHooks().MessageBox(this, text);
        }
        if (byTime.empty())
            return;
        std::stable_sort(byTime.begin(), byTime.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (byTime.back().first - byTime.front().first > kMaxMergeSpanSec) {
            GetUiHooks().MessageBox(this, "Error : Merged file has length > 48 hrs");
            return;
        }
        fileToLoad = byTime.front().second;
        for (size_t i = 1; i < byTime.size(); ++i)
            filesToMerge.push_back(byTime[i].second);
    }

    loading.store(true);
    recording.store(false);
    fileFlag.store(false);
    modified.store(false);
    SetFilePath(fileToLoad);
    SetStatus("Loading", -1);
    cancel.store(false);
    // What escapes the load ends it as a failed one: never a bed left loading.
    loadThread = GuardedThread(
        "loading " + GetFilePath(), [this] { LoadThread(); },
        [this](const std::string&) {
            loadingBed = nullptr;
            loading.store(false);
            fileFlag.store(false);
            SetStatus("Loading failed", -1);
        });
}

bool DISPLAY::ReadFileByType(const std::string& path, std::string& error)
{
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
    } else {
        error = "Cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (FileExtension(path) == kRecordingExtension)
        return ReadRecordingFile(path, false);
    return ImportFile(this, path, error);
}

void DISPLAY::TakeFileOrder(std::vector<TRACK*> order)
{
    const std::vector<TRACK*>* shown = mergeShownOrder_;
    if (!shown) {
        SetTrackOrder(std::move(order));
        return;
    }
    // A later file of a merge: the earlier files' rows stay while it loads,
    // its new tracks after them.
    std::vector<TRACK*> rows = *shown;
    std::unordered_set<TRACK*> inRows(rows.begin(), rows.end());
    for (TRACK* t : order)
        if (inRows.insert(t).second)
            rows.push_back(t);
    mergeFileOrder_ = std::move(order);
    SetTrackOrder(std::move(rows));
}

bool DISPLAY::MergeFiles()
{
    TRACK* ev = eventTrack_.load();
    std::vector<TRACK*> order = GetTrackOrder();
    // Tracks already in `order`: a set, as files may hold tens of thousands.
    std::unordered_set<TRACK*> ordered(order.begin(), order.end());
    // The rows shown so far stay while each later file loads (TakeFileOrder).
    struct ShownOrder {
        DISPLAY& bed;
        ~ShownOrder() { bed.mergeShownOrder_ = nullptr; }
    } shownOrder{*this};
    for (const std::string& path : filesToMerge) {
        if (cancel || IsStopping())
            return false;
        mergeFileOrder_.clear();
        mergeShownOrder_ = &order;
        const bool read = ReadRecordingFile(path, true);
        mergeShownOrder_ = nullptr;
        if (!read) {
            AddLog("Merging " + path + " failed");
            return false;
        }
        NoteFileRead(path);
        for (TRACK* t : mergeFileOrder_)
            if (ordered.insert(t).second)
                order.push_back(t);
        mergeFileOrder_.clear();
        SetTrackOrder(order);
    }

    std::vector<TRACK*> tracks = GetTracks();
    std::erase(tracks, ev);
    if (order.size() != tracks.size()) {
        // Grouped by device in the order of the active devices; each group
        // keeps the track-list order; tracks without a device come last.
        order.clear();
        for (DEVICE* d : GetDevices())
            for (TRACK* t : tracks)
                if (t->device == d)
                    order.push_back(t);
        for (TRACK* t : tracks)
            if (std::find(order.begin(), order.end(), t) == order.end())
                order.push_back(t);
    }
    SetTrackOrder(std::move(order));
    return true;
}

void DISPLAY::PrepareLoaded()
{
    auto hold = LockTrackList();
    playing.store(false);
    playAnchorClock.store(0);
    playAnchorTime.store(0);

    const std::vector<TRACK*>& tracks = trackList_;
    // Files of one recording may hold the same records: a file that failed
    // is followed by one that starts with what may not have reached the
    // disk. Merged, each record is kept once.
    const bool merged = !filesToMerge.empty();
    for (size_t i = 0; i < tracks.size(); ++i) {
        tracks[i]->SortRecs();
        if (merged)
            tracks[i]->RemoveDuplicates();
        SetStatus("Sorting", static_cast<int>(100 * (i + 1) / tracks.size()));
    }
    if (TRACK* ev = eventTrack_.load())
        ev->RemoveDuplicates();

    // A range the loading chunks gave is found again from all the values.
    for (TRACK* t : tracks) {
        const bool provisional = provisionalRange_.count(t) != 0;
        if (t->rectype == REC_STR || ((t->mindisp != 0 || t->maxdisp != 0) && !provisional))
            continue;
        float lo, hi;
        bool any;
        {
            auto own = t->LockShared();
            any = ValueRange(t->recs, lo, hi);
        }
        // A track without any value keeps its range of 0 to 0.
        if (any || provisional) {
            std::unique_lock own(t->lock);
            t->mindisp = any ? lo : 0;
            t->maxdisp = any ? hi : 0;
        }
    }
    provisionalRange_.clear();

    // The overviews are built here from all the records, each sized by the
    // span its records fill and all within the bed's budget; each replaces
    // the provisional one the reading chunks kept, in one hold of its lock.
    SetStatus("Preview", 0);
    std::vector<TRACK*> withOverview;
    double planned = 0;
    for (TRACK* t : tracks) {
        if (t->rectype != REC_WAV && t->rectype != REC_NUM)
            continue;
        withOverview.push_back(t);
        auto own = t->LockShared();
        planned += double(t->PlannedOverviewBytes());
    }
    const size_t testBudget = overviewBudgetForTests.load();
    const double budget = double(testBudget ? testBudget : kOverviewBudgetBytes);
    const double scale = planned > budget ? budget / planned : 1.0;
    if (scale < 1)
        AddLog("Overviews of " + GetBaseName(GetFilePath()) + " drawn coarser: they would take " +
               std::to_string(static_cast<uint64_t>(planned) >> 20) + " MB");
    for (size_t k = 0; k < withOverview.size() && !cancel; ++k) {
        SetStatus("Preview", static_cast<int>(100 * k / withOverview.size()));
        TRACK* t = withOverview[k];
        {
            std::unique_lock own(t->lock);
            t->ovscale = scale;
        }
        t->RebuildOverview();
    }
}

bool DISPLAY::OnLoadingThread() const
{
    return loadingBed == this;
}

size_t DISPLAY::HeldRecords() const
{
    size_t n = 0;
    if (OnLoadingThread())
        for (const StagedRecs& s : staged_)
            n += s.recs.size();
    auto hold = LockTrackList();
    for (TRACK* t : trackList_) {
        auto own = t->LockShared();
        n += t->recs.size();
    }
    return n;
}

size_t DISPLAY::HeldInfiniteValues(std::string* firstTrack) const
{
    size_t n = 0;
    auto take = [&n, firstTrack](const TRACK* t, const REC& rec) {
        size_t here = 0;
        if (rec.GetType() == REC_WAV) {
            for (float v : static_cast<const WAV&>(rec).samples)
                here += std::isinf(v) ? 1 : 0;
        } else if (rec.GetType() == REC_NUM) {
            here = std::isinf(static_cast<const NUM&>(rec).value) ? 1 : 0;
        }
        if (here && n == 0 && firstTrack && t)
            *firstTrack = t->name;
        n += here;
    };
    if (OnLoadingThread())
        for (const StagedRecs& s : staged_)
            for (const auto& rec : s.recs)
                take(s.track, *rec);
    auto hold = LockTrackList();
    for (TRACK* t : trackList_) {
        auto own = t->LockShared();
        for (const auto& rec : t->recs)
            take(t, *rec);
    }
    return n;
}

void DISPLAY::StageLoadedRec(TRACK* track, std::unique_ptr<REC> rec)
{
    const auto [at, fresh] = stagedIndex_.try_emplace(track, staged_.size());
    if (fresh)
        staged_.push_back(StagedRecs{track, {}, 0});
    staged_[at->second].recs.push_back(std::move(rec));
    ++stagedCount_;
    if (const size_t every = loadChunkRecordsForTests.load()) {
        if (stagedCount_ >= every)
            PublishLoaded();
        return;
    }
    if (stagedCount_ % kStagedPerClockLook != 0)
        return;
    if (SteadyNow() - lastPublish_ >= (loadShown ? kLoadChunkSec : kFirstLoadChunkSec))
        PublishLoaded();
}

void DISPLAY::PublishLoaded()
{
    const size_t testBudget = overviewBudgetForTests.load();
    const size_t budget = testBudget ? testBudget : kOverviewBudgetBytes;
    size_t overviewBytes = 0;
    for (const StagedRecs& s : staged_)
        overviewBytes += s.overviewBytes;
    bool any = false;
    for (StagedRecs& s : staged_) {
        if (s.recs.empty())
            continue;
        any = true;
        TRACK* t = s.track;
        if ((t->rectype == REC_WAV || t->rectype == REC_NUM) && !provisionalRange_.count(t)) {
            bool none;
            {
                auto own = t->LockShared();
                none = t->mindisp == 0 && t->maxdisp == 0;
            }
            float lo, hi;
            if (none && ValueRange(s.recs, lo, hi)) {
                std::unique_lock own(t->lock);
                t->mindisp = lo;
                t->maxdisp = hi;
                provisionalRange_.insert(t);
            }
        }
        // Provisional overviews, like the final ones, keep within the budget:
        // past it, the rest of the file is drawn from the samples until the end.
        const size_t before = s.overviewBytes;
        s.overviewBytes = t->AddLoaded(std::move(s.recs), overviewBytes < budget);
        overviewBytes = overviewBytes - before + s.overviewBytes;
        s.recs.clear();
    }
    stagedCount_ = 0;
    lastPublish_ = SteadyNow();
    if (!any)
        return;
    if (!loadShown.exchange(true))
        GetUiHooks().OnLoadShown(this);
    if (loadChunkForTests)
        loadChunkForTests(*this);
}

LoadEndTexts IncompleteLoadTexts(const LoadShortfall& load)
{
    const uint64_t refusedTimes = load.refusedTimes, unplacedRecords = load.unplacedRecords;
    // What each kind of file shows, without its leading "The ": the files
    // that ended early or lost records, those whose checksum at the end
    // alone failed. `one` and `several` go after the names ("was", "were").
    std::string said;
    const auto add = [&said](const std::vector<std::string>& files, const char* one, const char* several,
                             const std::string& rest) {
        if (files.empty())
            return;
        std::string names;
        for (const std::string& p : files)
            names += (names.empty() ? "" : ", ") + GetBaseName(p);
        said += (said.empty() ? "" : "; the ") +
                (files.size() > 1 ? "files " + names + " " + several : "file " + names + " " + one) + rest;
    };
    add(load.files, "was", "were", " incomplete; showing what could be read");
    const bool several = load.checksumFiles.size() > 1;
    add(load.checksumFiles, "ends", "end",
        std::string(" with a checksum that does not match ") + (several ? "their" : "its") +
            " data, but every part of " + (several ? "them" : "it") + " matched its own check and was read");
    const bool severalUnchecked = load.uncheckedChecksumFiles.size() > 1;
    add(load.uncheckedChecksumFiles, "ends", "end",
        std::string(" with a checksum that does not match ") + (severalUnchecked ? "their" : "its") +
            " data: damage may have changed values in " + (severalUnchecked ? "them" : "it"));
    const std::string refused =
        std::to_string(refusedTimes) +
        (refusedTimes == 1 ? " record was refused for its time" : " records were refused for their time");
    LoadEndTexts out;
    out.text = "The " + said;
    if (refusedTimes != 0)
        out.text += " (" + refused + ")";
    for (const std::string& lost : load.lostDescriptions)
        out.text += "; " + lost;
    // The counts lead the brief, so that what is cut for room is the names.
    std::string counts;
    if (unplacedRecords != 0)
        counts = std::to_string(unplacedRecords) +
                 (unplacedRecords == 1 ? " record could not be placed" : " records could not be placed");
    if (refusedTimes != 0)
        counts += (counts.empty() ? "" : ", ") + refused;
    if (!counts.empty())
        out.brief = counts + ": the " + said + " (the whole message is in the log)";
    return out;
}

void DISPLAY::NoteFileRead(const std::string& path)
{
    if (readIncomplete)
        (readChecksumOnly == ChecksumOnly::StretchesChecked ? shortfall_.checksumFiles
         : readChecksumOnly == ChecksumOnly::Unchecked      ? shortfall_.uncheckedChecksumFiles
                                                            : shortfall_.files)
            .push_back(path);
    shortfall_.refusedTimes += readRefusedTimes;
    shortfall_.unplacedRecords += readUnplacedRecords;
    if (!readLostDescriptions.empty())
        shortfall_.lostDescriptions.push_back(
            (shortfall_.files.size() + shortfall_.checksumFiles.size() + shortfall_.uncheckedChecksumFiles.size() > 1 ||
                     !filesToMerge.empty()
                 ? GetBaseName(path) + ": "
                 : std::string()) +
            readLostDescriptions);
}

void DISPLAY::LoadThread()
{
    const std::string path = GetFilePath();
    shortfall_ = LoadShortfall{};
    std::string error;
    bool ok = false;
    loadingBed = this;
    loadShown.store(false);
    provisionalRange_.clear();
    lastPublish_ = SteadyNow();
    // Nothing a reader meets may end the program: what escapes a reader
    // (memory exhausted, above all) fails this load with its reason.
    try {
        ok = ReadFileByType(path, error);
        if (ok && FileExtension(path) == kRecordingExtension) {
            NoteFileRead(path);
            ok = MergeFiles();
        }
        // The last chunk: everything read is in the tracks from here on.
        if (ok && !cancel && !IsStopping())
            PublishLoaded();
    } catch (const std::bad_alloc&) {
        ok = false;
        error = "Cannot open " + path + ": not enough memory for the file";
    } catch (const std::exception& e) {
        ok = false;
        error = "Cannot open " + path + ": " + e.what();
    }
    // What a failed or cancelled load left staged goes with it.
    loadingBed = nullptr;
    staged_.clear();
    stagedIndex_.clear();
    stagedCount_ = 0;
    if (!ok && !error.empty()) {
        AddLog(error);
        GetUiHooks().MessageBox(this, error);
    }

    if (loadHoldForTests)
        loadHoldForTests(*this);
    if (!IsStopping() && ok && !cancel) {
        try {
            PrepareLoaded();
        } catch (const std::bad_alloc&) {
            ok = false;
            error = "Cannot open " + path + ": not enough memory to show the file";
            AddLog(error);
            GetUiHooks().MessageBox(this, error);
        }
        ShowMessage(std::string(), kStatusClearMs);
    }
    if (IsStopping()) {
        // The bed is being closed: nothing to show and nothing to forget.
        loading.store(false);
        return;
    }
    if (cancel || !ok) {
        // A load cancelled while the overviews are built ends like one
        // cancelled while reading: an empty bed, never one left loading.
        NewCase();
        filesToMerge.clear();
        GetUiHooks().RemoveRecentFile(path);
        modified.store(false);
        loading.store(false);
        fileFlag.store(false);
        cancel.store(false);
        ShowMessage(std::string(), kStatusClearMs);
        return;
    }
    filesToMerge.clear();
    modified.store(false);
    lostTrackDescriptions.store(shortfall_.unplacedRecords != 0);
    fileFlag.store(true);
    loading.store(false);
    if (shortfall_.Any()) {
        // What could be read is shown; the status stays until replaced.
        const auto [text, brief] = IncompleteLoadTexts(shortfall_);
        AddLog(text);
        SetStatus(text, -1, brief);
    }
    GetUiHooks().OnFileLoaded(this);
}

void DISPLAY::WaitFileThreads()
{
    JoinThread(loadThread);
    JoinThread(saveThread);
    JoinThread(editThread);
}

// ---- saving ----

bool DISPLAY::Save(const std::string& path, const std::vector<TRACK*>& tracks, double t1, double t2)
{
    // Half a file is not the file: a save waits until the load has ended
    // (the loading thread also owns the bed's records until then).
    if (loading) {
        std::string text = "Cannot save " + GetBaseName(path) + " while the file is loading";
        AddLog(text);
        SetStatus(text, -1);
        saveFailed.store(true);
        return false;
    }
    // Replacing a file that a bed (of this process or another) records into
    // would leave its writer going on into an unlinked file.
    if (IsRecordingTarget(path)) {
        std::string text = "Cannot save over the file being recorded: " + path;
        AddLog(text);
        SetStatus(text, -1);
        GetUiHooks().MessageBox(this, text);
        saveFailed.store(true);
        return false;
    }
    JoinThread(saveThread);
    saving.store(true);
    cancel.store(false);
    saveFailed.store(false);
    saveThread = GuardedThread(
        "saving " + path, [this, path, tracks, t1, t2] { SaveThread(path, tracks, t1, t2); },
        [this](const std::string&) {
            saveFailed.store(true);
            SetStatus("Saving failed", -1);
            saving.store(false);
        });
    return true;
}

void DISPLAY::SaveThread(std::string path, std::vector<TRACK*> tracks, double t1, double t2)
{
    // Written beside the target, which it replaces only when complete.
    // A save killed before it ended (kill -9, a power cut) left its
    // temporary file beside the target: gone now.
    if (const int stale = AtomicFile::RemoveStaleTemporaries(path); stale != 0)
        AddLog("Removed " + std::to_string(stale) + " temporary " + (stale == 1 ? "file" : "files") +
               " of an earlier save that did not end, in the folder of " + path);
    AtomicFile file(path);
    GZWriter w;
    auto fail = [&](std::string why) {
        // What the system said (a full disk) is the reason.
        if (const std::string cause = w.FailureText(); !cause.empty() && why.find(cause) == std::string::npos)
            why += ": " + cause;
        std::string text = "Saving failed: " + why;
        AddLog(text + " (" + path + ")");
        w.Close();
        file.Discard();
        saveFailed.store(true);
        SetStatus(text, -1);
        saving.store(false);
    };

    std::string reason;
    if (!file.Open(reason) || !w.Open(file.TempPath())) {
        fail("cannot create a file in the folder of " + path);
        return;
    }
    std::vector<uint8_t> header = WriteHeader();
    if (!w.Write(header.data(), header.size())) {
        fail("cannot write the header");
        return;
    }

    // The track list and order are copied, not held: writing a track's
    // description also writes the bed's track order, which takes the track
    // lock itself. Tracks taken out of the bed live as long as the bed.
    if (TRACK* ev = eventTrack_.load())
        if (std::find(tracks.begin(), tracks.end(), ev) == tracks.end())
            tracks.push_back(ev);
    std::string why;
    if (!WriteSavedRecords(w, tracks, t1, t2, why)) {
        fail(why);
        return;
    }
    if (cancel || IsStopping()) {
        fail("cancelled; " + path + " was not changed");
        return;
    }
    if (!w.Close()) {
        fail("cannot finish the file");
        return;
    }
    if (!file.Sync(reason)) {
        const std::string cause = GZWriter::ErrorText(errno);
        fail("cannot write the file to the disk" + (cause.empty() ? std::string() : ": " + cause));
        return;
    }
    // A recording may have started on that name meanwhile.
    if (IsRecordingTarget(path)) {
        fail("cannot save over the file being recorded: " + path);
        return;
    }
    if (!file.Commit(reason)) {
        // "cannot replace <path>: <the system's reason>"
        fail(ToLower(reason.substr(0, 1)) + reason.substr(1));
        return;
    }
    if (SameFile(path, GetFilePath()))
        modified.store(false);
    ShowMessage("Saving completed", kSavedMessageMs);
    saving.store(false);
}

bool DISPLAY::SaveRange(const std::string& path, double t1, double t2)
{
    return Save(path, GetTrackOrder(), t1, t2);
}

void DISPLAY::FitTimeRange(int width)
{
    double start = GetStartTime(), end = GetEndTime();
    if (!(start < end))
        return;
    playTime.store(end);
    timePos.store(std::max(0.0, end - start - timePage.load()));
    view.hscale = (width - view.nameColumnWidth) / (end - start);
}

// ---- time shift ----

bool DISPLAY::SetStartTime(double x)
{
    double s = GetStartTime();
    if (x == s)
        return true;
    const double d = x - s;
    ++dataVersion;
    {
        auto hold = LockTrackList();
        for (TRACK* t : trackList_) {
            std::unique_lock own(t->lock);
            t->ShiftTimesLocked(d);
        }
    }
    SetTimeRange(x, GetEndTime() + d);
    GetUiHooks().OnEventsMoved(this);
    return true;
}

// ---- undo stack walk ----

bool DISPLAY::Undo()
{
    if (!undo_.CanUndo())
        return false;
    return ChangeData([this] { return undo_.Undo(); });
}

bool DISPLAY::Redo()
{
    if (!undo_.CanRedo())
        return false;
    return ChangeData([this] { return undo_.Redo(); });
}

bool DISPLAY::CanUndo() const
{
    return !editing.load() && undo_.CanUndo();
}

bool DISPLAY::CanRedo() const
{
    return !editing.load() && undo_.CanRedo();
}

bool DISPLAY::ClaimEditThread()
{
    if (editing.load())
        return false;
    JoinThread(editThread);  // the last one has ended
    editing.store(true);
    return true;
}

bool DISPLAY::StartEdit(bool (DISPLAY::*step)())
{
    if (!ClaimEditThread())
        return false;
    editThread = GuardedThread(
        "an edit of " + GetName(),
        [this, step] {
            (this->*step)();
            editing.store(false);
        },
        [this](const std::string&) { editing.store(false); });
    return true;
}

bool DISPLAY::StartCommand(std::unique_ptr<CMD> cmd)
{
    if (!cmd || !ClaimEditThread())
        return false;
    editThread = GuardedThread(
        "an edit of " + GetName(),
        [this, cmd = std::move(cmd)]() mutable {
            DoCommand(std::move(cmd));
            editing.store(false);
        },
        [this](const std::string&) { editing.store(false); });
    return true;
}
