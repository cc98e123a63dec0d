// Record intake: every record that enters a bed goes through AddRec.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <utility>

#include "core/AppState.h"
#include "core/BlockJoin.h"
#include "core/Clock.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/TimeText.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "devices/Device.h"
#include "platform/Allocator.h"

namespace {
std::atomic<bool> g_joinDeviceBlocks{false};
}  // namespace

void SetJoinDeviceBlocks(bool on)
{
    g_joinDeviceBlocks.store(on, std::memory_order_relaxed);
}

bool JoinDeviceBlocks()
{
    return g_joinDeviceBlocks.load(std::memory_order_relaxed);
}

void DISPLAY::WidenTimeRange(double t, double e)
{
    std::lock_guard lock(rangeMutex_);
    bool changed = false;
    if (t != 0 && (startTime_ == 0 || startTime_ > t)) {
        startTime_ = t;
        changed = true;
    }
    if (e != 0 && (endTime_ == 0 || e > endTime_)) {
        endTime_ = e;
        changed = true;
    }
    if (changed)
        timeTotal.store(endTime_ - startTime_);
}

bool DISPLAY::AddRec(DEVICE* device, TRACK* track, REC* recRaw, bool inOrder)
{
    if (!recRaw)
        return false;
    std::unique_ptr<REC> rec(recRaw);
    if (!track || rec->GetCount() == 0)
        return false;
    rec->track = track;
    if (device && !track->device)
        track->device = device;
    if (rec->GetType() != track->rectype)
        return false;
    // A track taken out of the bed lives on for those who still point to it,
    // but it takes no more records.
    if (IsDeletedTrack(track))
        return false;
    if (device) {
        const double now = ClockNow();
        if (rec->dt > now + kMaxAheadSec) {
            NoteRefusedTime(device, rec->dt, now);
            return false;
        }
    }

    // An event marker of the current bed opens the events pane, which then
    // reads the event track: it is told once the record is in the track (told
    // before, a pane that read the track in between never showed it).
    bool marker = false;
    if (track == eventTrack_.load() && (recording || IsWaitingForPatient())) {
        const AppState& app = GetAppState();
        marker = app.currentBed && app.currentBed() == this;
    }

    // Records fill the heap: what it grew by is backed by huge pages.
    AdviseHugeHeap();

    const double t = rec->dt;
    // The whole intake runs under the gate: the switch to a new case and
    // file (and from idle to recording) happens either before this record,
    // which then goes to the new file, or after it, when the record was
    // written to the old file or is left for the next one. Never in between.
    std::shared_lock gate(intakeGate_);
    WidenTimeRange(t, rec->GetEndTime());
    const bool isRecording = recording;
    // What a file brings while it loads is the file itself, not a change.
    if (!isRecording && !loading)
        modified.store(true);
    const bool toFile = isRecording && fileOpen_;

    // The value is serialised before the record is handed to its track: from
    // then on the track owns it, and a deletion may free it at any moment.
    // A wave with gaps in an integer sample format goes as several pieces.
    std::vector<FilePiece> pieces;
    {
        // The record keeps the scale it arrives in, and the value goes to
        // the file in it: a driver changes a track's rate or scale under the
        // track's lock.
        auto hold = track->LockShared();
        if (rec->scaleId == kTrackScaleId)
            rec->scaleId = track->StampScale();
        if (toFile) {
            const RecScale scale = track->ScaleOfRecord(*rec);
            rec->WritePieces([&](double time, const std::vector<uint8_t>& value) {
                pieces.push_back({time, value, scale});
                return true;
            });
        }
    }

    if (loading && OnLoadingThread()) {
        StageLoadedRec(track, std::move(rec));
    } else {
        // A device's consecutive wave blocks are kept as one record (a block
        // of a few samples would cost more than its samples); the file above
        // still gets each block as it came.
        track->AddRec(std::move(rec), inOrder && !isRecording, device != nullptr && JoinDeviceBlocks());
    }
    OnNewRec(track);
    if (marker)
        GetUiHooks().OnEventMarker(this);

    if (!isRecording)
        return true;
    std::lock_guard wl(writerMutex_);
    const bool write = toFile && fileOpen_ && writer_.IsOpen();
    NoteRecordLocked(track, t, write);
    if (!write)
        return true;  // kept by the track; the next file starts with it
    for (const FilePiece& piece : pieces)
        if (!WriteRecordLocked(track, piece)) {
            FileFailedLocked("cannot write", false);
            return false;
        }
    return true;
}

void DISPLAY::NoteRefusedTime(DEVICE* device, double time, double now)
{
    {
        std::lock_guard lock(refusedMutex_);
        ++refusedCount_;
        refusedLast_ = device->GetName() + ", " + FormatDuration(std::floor(time - now)) + " ahead";
    }
}

void DISPLAY::LogRefusedTimes(bool now)
{
    uint64_t count;
    std::string last;
    {
        std::lock_guard lock(refusedMutex_);
        const double steady = SteadyNow();
        if (refusedCount_ == 0 ||
            (!now && refusedLogSteady_ != 0 && steady - refusedLogSteady_ < kRefusedLogIntervalSec))
            return;
        refusedLogSteady_ = steady;
        count = std::exchange(refusedCount_, 0);
        last = refusedLast_;
    }
    AddLog(GetName() + ": " + std::to_string(count) + (count == 1 ? " record" : " records") +
           " refused for a time more than " + std::to_string(int(kMaxAheadSec / 3600)) +
           " hours ahead of this computer's clock; the last from " + last);
}

bool DISPLAY::WriteRecordLocked(TRACK* track, const FilePiece& piece)
{
    return WriteDescribedRecord(writer_, described_, track, piece.time, piece.value, piece.scale);
}

void DISPLAY::NoteRecordLocked(TRACK* track, double time, bool written)
{
    auto [it, added] = pending_.try_emplace(track, PendingRecords{time, written ? time : HUGE_VAL});
    if (added)
        return;
    it->second.unsaved = std::min(it->second.unsaved, time);
    if (written)
        it->second.inFile = std::min(it->second.inFile, time);
}

void DISPLAY::OnNewRec(TRACK* track)
{
    if (!track || std::atomic_ref<uint8_t>(track->shown).load() != 0)
        return;
    if (track == eventTrack_.load()) {
        std::atomic_ref<uint8_t>(track->shown).store(1);
        return;
    }
    std::shared_lock dl(deviceLock_);
    std::unique_lock tl(trackLock_);
    if (std::find(trackOrder_.begin(), trackOrder_.end(), track) != trackOrder_.end() ||
        std::find(trackList_.begin(), trackList_.end(), track) == trackList_.end()) {
        std::atomic_ref<uint8_t>(track->shown).store(1);
        return;
    }
    std::atomic_ref<uint8_t>(track->shown).store(1);
    DEVICE* dev = track->device;
    if (!dev) {
        trackOrder_.push_back(track);
        return;
    }
    auto key = [](DEVICE* d) { return std::make_pair(static_cast<uint32_t>(DeviceTypeIndex(d)), d->GetName()); };
    auto mine = key(dev);
    auto pos = std::find_if(trackOrder_.begin(), trackOrder_.end(),
                            [&](TRACK* other) { return other->device && mine < key(other->device); });
    trackOrder_.insert(pos, track);
}

bool DISPLAY::AddEvent(const std::string& text)
{
    return AddRec(nullptr, eventTrack_.load(), new STR(ClockNow(), text), true);
}

std::string DISPLAY::NextEventName() const
{
    long long n = 1;
    TRACK* ev = eventTrack_.load();
    if (ev) {
        auto hold = ev->LockShared();
        for (const auto& r : ev->recs) {
            if (r->GetType() != REC_STR)
                continue;
            const std::string& text = static_cast<const STR&>(*r).text;
            if (text.size() <= 5 || text.compare(0, 5, "EVT #") != 0)
                continue;
            // A number too big for the next one to be counted (it would
            // overflow) is no numbered event: the count starts over.
            errno = 0;
            long long m = std::strtoll(text.c_str() + 5, nullptr, 10);
            if (errno == ERANGE || m >= INT_MAX)
                continue;
            if (m >= n)
                n = m + 1;
        }
    }
    return "EVT #" + std::to_string(n);
}

void DISPLAY::NewCase()
{
    bool wasRecording;
    {
        std::unique_lock gate(intakeGate_);
        wasRecording = recording;
        if (wasRecording)
            StopRecordingLocked();
        NewCaseLocked();
    }
    if (wasRecording) {
        ShowMessage("Recording has stopped", 1000);
        GetUiHooks().ClearEventsEditor(this);
    }
}

void DISPLAY::NewCaseLocked()
{
    modified.store(false);
    SetPatientId("UNSET");
    SetFilePath(std::string());
    waitRef.store(0);
    playTime.store(ClockNow());
    SetTimeRange(0, 0);
    ++dataVersion;
    ++caseCount;  // the window lets go of an event of the old case
    fileFlag.store(false);
    lostTrackDescriptions.store(false);
    undo_.Clear();
    std::vector<TRACK*> tracks;
    {
        std::unique_lock lock(trackLock_);
        trackOrder_.clear();
        tracks = trackList_;
    }
    // Cleared outside the track lock: a track's own lock comes after it, and
    // freeing records must not block the painter.
    for (TRACK* t : tracks)
        t->Clear();
    {
        std::lock_guard wl(writerMutex_);
        pending_.clear();
    }
    // The event track is kept (cleared with the others): an event on its way
    // while the case changes lands in the one event track of the bed, never
    // in a second one with a description of its own.
    TRACK* ev = eventTrack_.load();
    if (!ev || IsDeletedTrack(ev))
        MakeEventTrack();
}