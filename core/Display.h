// DISPLAY: one bed. The devices around one patient (or, in the viewer, one
// opened recording), the tracks they feed, the event track, the filters, the
// recording file being written, the undo stack, the main window's view of
// the bed's tab (BedView, GUI thread only) and the threads that serve the bed.
//
// Lock order within a bed: intake gate, then device lock, then track lock,
// then a track's own lock. The writer mutex is never taken while a track's
// own lock is held; while it is held the track lock may be taken shared.
// A device's operation lock (DeviceWatch::op: its open and close) is taken
// before all of them, one device's at a time.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/BedView.h"
#include "core/GZ.h"
#include "core/RecFile.h"
#include "core/Rect.h"
#include "core/UndoStack.h"
#include "platform/Fd.h"
#include "platform/Thread.h"

class TRACK;
class REC;
class DEVICE;
class CMD;
class FilterBase;

// Section name ("BED/", "DEV/" or "FILT/" + name) -> key/value map: the unit
// in which a bed's settings travel between the configuration file and the bed.
using SectionMap = std::map<std::string, std::map<std::string, std::string>>;

// A bed's allocator of recording-file ids. Ids are never given back, so
// within one bed every id is handed out once. The ids of [heldLo, heldHi]
// are handed out last, only once every other id is used up, and only to a
// taker that asks for them (the track ids a file's stretch checks are made
// of: a file whose tracks may take them carries no checks).
class ID_POOL {
public:
    explicit ID_POOL(uint32_t maxId, uint32_t heldLo = 0, uint32_t heldHi = 0)
        : maxId_(maxId), heldLo_(heldLo), heldHi_(heldHi), heldNext_(heldLo)
    {
    }
    // The smallest free id, else the next id, the held ones with heldToo
    // only. 0 when the id space (that much of it) is used up.
    uint32_t Take(bool heldToo = true);
    void Free(uint32_t id);
    // Whether ids outside the held range are left to hand out.
    bool OutsideLeft() const;
    // For tests: the ids before `next` count as handed out.
    void SkipTo(uint32_t next);

private:
    bool Held(uint32_t id) const { return heldLo_ != 0 && id >= heldLo_ && id <= heldHi_; }
    std::set<uint32_t> free_;
    uint32_t next_ = 1;
    uint32_t maxId_;
    uint32_t heldLo_, heldHi_, heldNext_;
};

// A name that may reach a file path, a configuration section or a file: no
// "^", ":", "/", "\", "[", "]" and no control character (newline, tab,
// carriage return, escape, DEL, ...), and not "." or "..".
bool IsValidName(const std::string& name);
// The name itself when valid, else with each forbidden character replaced by
// "_" ("." and ".." become "_").
std::string CleanBedName(const std::string& name);

// The path of a recording file: the file-name template `tmpl`
// (FILENAME_TEMPLATE; empty: the default) expanded for the bed named
// `bedName` (cleaned by CleanBedName) at the local time `local`, under
// `folder`, with ".medra".
std::string BuildRecordingPath(const std::string& folder, const std::string& tmpl, const std::string& bedName,
                               double local);
// Why a bed named `bedName` cannot make its recording files under `folder`
// with `tmpl`: a folder or file name of the path built from it is longer
// than the file system takes (the file name with room for the number that
// a name already taken gets), or the path is longer than a path may be.
// Empty when its files can be made, and when no bed name could make them
// (then the template or the folder is at fault, not the name).
std::string RecordingNameProblem(const std::string& folder, const std::string& tmpl, const std::string& bedName);
// The same under the recording folder and template in use now.
std::string RecordingNameProblem(const std::string& bedName);
// The name a bed's recording files are named after: `bedName` when its
// files can be made, else its longest start of whole UTF-8 characters whose
// files can.
std::string RecordingFileBedName(const std::string& folder, const std::string& tmpl, const std::string& bedName);

// A shared mutex whose exclusive takers are served before new shared takers:
// a stream of producers taking it shared can never starve a file switch.
class IntakeGate {
public:
    void lock()
    {
        turn_.lock();
        switching_.store(true);
        gate_.lock();
    }
    void unlock()
    {
        switching_.store(false);
        gate_.unlock();
        turn_.unlock();
    }
    void lock_shared()
    {
        if (switching_.load()) {
            // Wait behind the switch instead of slipping in before it.
            turn_.lock();
            turn_.unlock();
        }
        gate_.lock_shared();
    }
    void unlock_shared() { gate_.unlock_shared(); }

private:
    std::mutex turn_;
    std::atomic<bool> switching_{false};
    std::shared_mutex gate_;
};

// Two paths name the same file (the same inode when both exist, else the
// same normal absolute path).
bool SameFile(const std::string& a, const std::string& b);

// A recording file whose data read whole to its end but for the stream's
// checksum at the end (nothing cut, nothing dropped for damage): No when
// that is not all; StretchesChecked when every packet was vouched for by its
// stretch's own check (the damage lies in the checksum); Unchecked when
// some were not (damage may have changed values in them unnoticed).
enum class ChecksumOnly : uint8_t { No, StretchesChecked, Unchecked };

// What a load shows less of than its files held: the files that ended
// early or lost records, the records of its files refused for their time,
// per file the tracks whose description could not be read with what they
// cost (in words), and the records those tracks held; and the files that
// read whole but for their checksum at the end, with every stretch matching
// its own check or not.
struct LoadShortfall {
    std::vector<std::string> files;
    uint64_t refusedTimes = 0;
    std::vector<std::string> lostDescriptions;
    uint64_t unplacedRecords = 0;
    std::vector<std::string> checksumFiles = {};
    std::vector<std::string> uncheckedChecksumFiles = {};
    bool Any() const { return !files.empty() || !checksumFiles.empty() || !uncheckedChecksumFiles.empty(); }
};
// The status of such a load: `text` says it whole; `brief` puts its counts
// first, for a place too small for the text (empty when there is no count
// to say).
struct LoadEndTexts {
    std::string text, brief;
};
LoadEndTexts IncompleteLoadTexts(const LoadShortfall& load);

// One row of the track area's layout: a device header or a track row.
struct TRACK_ROW {
    int left = 0, top = 0, right = 0, bottom = 0;
    DEVICE* device = nullptr;  // header row
    TRACK* track = nullptr;    // track row
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

class DISPLAY {
public:
    static constexpr const char* kEventTrackName = "EVENT";
    static constexpr double kRecordingFlushIntervalSec = 10.0;
    static constexpr double kNewFileAfterSec = 172800.0;  // 48 hours of one file
    static constexpr double kWaitingKeepSec = 600.0;      // data a waiting bed keeps
    static constexpr double kWaitingPruneIntervalSec = 10.0;
    static constexpr double kDefaultPresenceWindowSec = 300.0;
    static constexpr int kRecordingPassMs = 1000;
    // A device record stamped further ahead of this computer's clock is
    // refused: its device's clock is wrong, and a bed stretched days ahead
    // costs memory and time for nothing. Refusals are logged at most once
    // per kRefusedLogIntervalSec.
    static constexpr double kMaxAheadSec = 86400.0;
    static constexpr double kRefusedLogIntervalSec = 60.0;
    static constexpr int kWatchdogPassMs = 3000;
    // Most memory the overviews of a bed loaded from files take together.
    static constexpr size_t kOverviewBudgetBytes = size_t(256) << 20;
    // Replaces that budget for beds loaded from now on (0 restores it).
    static void SetOverviewBudgetForTests(size_t bytes);

    // A live bed from its name and its configuration sections.
    DISPLAY(std::string bedName, SectionMap settings);
    // A bed without sections (viewer beds, tests).
    DISPLAY() : DISPLAY(std::string(), SectionMap()) {}
    // A viewer bed built from files: one file, or several recording files
    // merged in the order of their first record. Loads on the loading thread;
    // no name, devices, filters or other threads.
    explicit DISPLAY(const std::vector<std::string>& paths);
    // Stops and joins the threads, closes the file and the devices, deletes
    // filters, tracks, devices and commands.
    virtual ~DISPLAY();
    DISPLAY(const DISPLAY&) = delete;
    DISPLAY& operator=(const DISPLAY&) = delete;

    // Unique within the process, never reused: notices that may outlive the
    // bed (queued onto the user-interface thread) name it by this.
    uint64_t Id() const { return id; }

    // --- lists ---
    void AddTrack(TRACK* track);
    // Takes the track out of the lists. The object lives until the bed is
    // deleted: devices, commands and filters may still point to it.
    void DeleteTrack(TRACK* track);
    void SetTrackOrder(std::vector<TRACK*> order);
    void AddDevice(DEVICE* device);
    void RemoveDevice(DEVICE* device);
    void AddFilter(FilterBase* filter);
    // Makes the filters of the bed's configuration sections that could not
    // be made when the bed was (the filter list was not there yet), started
    // when the bed records; returns how many were made. User-interface thread.
    size_t MakeMissingFilters();
    // The filter sections of the configuration not made yet.
    std::vector<std::string> MissingFilterSections() const;
    // Takes every occurrence of the filter out of the list and hands it to
    // the caller (null when it was not there); its configuration section
    // goes with it.
    std::unique_ptr<FilterBase> RemoveFilter(FilterBase* filter);
    bool HasDevice(const std::string& model = std::string()) const;
    bool HasSelectedTrack() const;
    std::vector<TRACK*> GetSelectedTracks() const;
    void SelectTrack(TRACK* track);
    std::shared_lock<std::shared_mutex> LockTrackList() const { return std::shared_lock(trackLock_); }
    // The device lock shared, for a driver that walks its bed's devices (the
    // GE parameter blocks set a channel of the bed's analog-input device).
    std::shared_lock<std::shared_mutex> LockDeviceList() const { return std::shared_lock(deviceLock_); }
    // The shared track lock, then each track's own lock shared, in track-list order.
    struct TracksSharedHold {
        std::shared_lock<std::shared_mutex> list;
        std::vector<std::shared_lock<std::shared_mutex>> tracks;
    };
    TracksSharedHold LockTracksShared() const;
    // Copies of the lists; the objects live as long as the bed.
    std::vector<TRACK*> GetTracks() const;       // whole track list
    std::vector<TRACK*> GetTrackOrder() const;   // shown order
    std::vector<DEVICE*> GetDevices() const;     // active devices
    std::vector<DEVICE*> GetAllDevices() const;  // including removed ones
    std::vector<FilterBase*> GetFilters() const;
    TRACK* GetEventTrack() const { return eventTrack_.load(); }
    // The tracks' owning list, for readers that already hold LockTrackList().
    const std::vector<TRACK*>& TrackListLocked() const { return trackList_; }
    const std::vector<TRACK*>& TrackOrderLocked() const { return trackOrder_; }

    // --- queries and texts ---
    bool IsFile() const { return loading || fileFlag; }
    bool IsLive() const;
    bool IsWaitingForPatient() const { return waitRef.load() != 0; }
    bool IsRecording() const { return recording; }
    void SetPatientId(const std::string& id);
    std::string GetPatientId() const;
    void SetStatus(const std::string& text, int percent);
    // A lasting status whose text may be too long to show whole: `brief`
    // says its counts first, for a place that has no room for the text.
    void SetStatus(const std::string& text, int percent, const std::string& brief);
    void ShowMessage(const std::string& text, int ms);
    struct Status {
        std::string text;
        int percent = -1;
        double expiry = 0;
        // The text's counts first and its detail left to the text (empty:
        // the text is all there is to show).
        std::string brief;
    };
    Status GetStatus() const;
    // FormatTime of the time in the bed's local time.
    std::string FormatLocalTime(double t, int fractionDigits, const std::string& dateSep = "-",
                                const std::string& timeSep = ":", const std::string& dateTimeSep = " ") const;
    // The bed's configuration sections. A bed made from sections writes back
    // every section it was made from as it was read (its own "BED/" section,
    // devices and filters it could not create, unknown keys) until the user
    // changes or removes what the section describes; a bed made without
    // sections yields sections only while it has an active device.
    SectionMap GetConfig() const;
    // The rows of the shown tracks from `top` down. None while a file loads,
    // so that no click reaches a track before the load has ended, except for
    // the painter once the view is placed (`whileLoading`), which draws what
    // is loaded so far.
    std::vector<TRACK_ROW> HitTestTracks(int left, int top, int right, bool whileLoading = false) const;
    double GetStartTime() const;
    double GetEndTime() const;
    void SetTimeRange(double start, double end);
    std::string GetFilePath() const;
    void SetFilePath(const std::string& path);
    bool IsRecordingFileOpen() const { return fileOpen_.load(); }
    std::string GetName() const;
    // Renames the bed (the name of its tab, its configuration section and its files).
    void SetName(const std::string& name);

    // --- record intake (any thread) ---
    // Takes ownership of rec. False when it was rejected (and deleted) or when
    // writing it to the recording file failed (it stays in its track).
    bool AddRec(DEVICE* device, TRACK* track, REC* rec, bool inOrder);
    // Places a track in the shown order with its first record.
    void OnNewRec(TRACK* track);
    bool AddEvent(const std::string& text);
    // The records the bed holds: its tracks' (the event track's too) and,
    // called on its loading thread, those read but not yet in their tracks.
    size_t HeldRecords() const;
    // The values among them (wave samples and numbers) that are infinite,
    // and the name of the first track holding one.
    size_t HeldInfiniteValues(std::string* firstTrack = nullptr) const;
    std::string NextEventName() const;
    void NewCase();

    // --- recording file ---
    // The packets are laid out in core/RecFile. The bed gives its devices and
    // tracks their file ids from its pools (once; a saved file shares them
    // with the recording file) and calls the packet writers.
    std::vector<uint8_t> WriteHeader() const;
    // Callers of these three hold the writer mutex.
    // The device's description, under a file id taken now when it has none.
    bool WriteDevInfo(GZWriter& writer, DEVICE* device);
    // The track's description (in the given scale, or its own), under a file
    // id taken now when it has none, then the track order. A file with
    // stretch checks (`checks`) takes an id a check is made of only once
    // no other is left.
    bool WriteTrackInfo(GZWriter& writer, TRACK* track, bool checks, const RecScale* scale = nullptr);
    bool WriteTrackOrder(GZWriter& writer);
    // The shown order into the open recording file (under the writer mutex);
    // false when no file is open or the write failed.
    bool WriteTrackOrderToFile();
    // Into the open recording file: the command that clears the event track,
    // then the event track's description and all its records again.
    bool WriteResetEvents();
    // Reads a recording file into the bed (loading thread).
    bool ReadRecordingFile(const std::string& path, bool merge);
    void ReadCommand(const uint8_t* body, uint32_t len, const std::map<uint16_t, TRACK*>& trackMap);
    // The writer's mutex, for savers that write whole files.
    std::mutex& WriterMutex() { return writerMutex_; }

    // --- recording life cycle ---
    // Opens a file for a recording bed that has none; true when it has one
    // afterwards or no longer records.
    bool OpenRecordingFile();
    void CloseRecordingFile();
    void StartRecording();
    void StopRecording();
    void FlushRecording();
    // A full flush of the recording file (no disk sync), at every recording
    // pass: a damaged byte in the file costs the reader at most the records
    // written since the restart point before it.
    void PlaceRestartPoint();
    // A restart hands the devices and the recording over to a new instance
    // of the program. Paused, the bed opens no device and no recording file:
    // its devices are closed and its file is closed whole, so the new
    // instance can open the same ports and never records beside this one.
    // Resumed (the new instance failed), it opens its devices at once and,
    // when it records, a new file.
    void PauseForHandOver();
    void ResumeAfterHandOver();
    bool IsPausedForHandOver() const { return handOverPaused_.load(); }
    int PatientPresent() const;  // 1 present, 0 absent, -1 undecided
    // The path a file opened now would get (expanded template in the folder).
    std::string MakeRecordingPath(double now) const;
    // The folder recording files go to: SAVEDIR, or the desktop folder when
    // it is empty, or the fallback set for this run while SAVEDIR is the
    // folder it replaces.
    static std::string RecordingFolder();
    // For this run, files meant for `configured` go to `fallback` (start-up
    // found the configured folder unwritable). The configuration keeps its
    // folder. An empty fallback ends the replacement.
    static void SetRecordingFolderFallback(const std::string& configured, const std::string& fallback);
    // Whether path names a file that a bed records into now: one of this
    // process's recording files, or an existing file another process holds
    // locked for recording. Such a file must never be replaced.
    static bool IsRecordingTarget(const std::string& path);

    // --- opening and saving files ---
    static constexpr double kMaxMergeSpanSec = 172800.0;  // merged files within 48 hours
    void LoadThread();
    // Saves the tracks (and the event track) with their records in [t1, t2]
    // (0 = open on that side) on the saving thread. False when refused at
    // once (the path of the file this bed records into).
    bool Save(const std::string& path, const std::vector<TRACK*>& tracks, double t1, double t2);
    void SaveThread(std::string path, std::vector<TRACK*> tracks, double t1, double t2);
    // Saves the shown tracks and the events within [t1, t2].
    bool SaveRange(const std::string& path, double t1, double t2);
    void FitTimeRange(int width);
    // Moves every record so that the data starts at x. Always true.
    bool SetStartTime(double x);
    // Calls hook on the loading thread each time a chunk of what it read has
    // been handed to the tracks (the bed still loading); null removes it.
    // For the layout dump and benches that watch a load's first paint.
    static void SetLoadChunkHook(std::function<void(DISPLAY&)> hook) { loadChunkForTests = std::move(hook); }
    // A load hands what it read to the tracks the first time after this long,
    // then at this interval: the window draws the loaded part meanwhile.
    static constexpr double kFirstLoadChunkSec = 0.1;
    static constexpr double kLoadChunkSec = 0.25;
    // Joins the loading and saving threads (tests and the harness wait here).
    void WaitFileThreads();
    // The state of the loading, saving and edit threads, as panes, dialogs
    // and the harness read it.
    bool IsLoading(std::memory_order order = std::memory_order_seq_cst) const { return loading.load(order); }
    bool IsSaving() const { return saving.load(); }
    // An undo, redo or command runs on the edit thread (StartEdit, StartCommand).
    bool IsEditing() const { return editing.load(); }
    // Once a load has handed its first records to the tracks: from then on
    // the window draws the loaded part. Cleared when a load starts.
    bool LoadShown() const { return loadShown.load(); }
    // The last recording file read ended early (cut off, corrupt) or was
    // shown without some of its records.
    bool ReadIncomplete() const { return readIncomplete.load(); }
    // Records of the last recording file read that were refused for their
    // time (not a number, beyond the times taken, or moved by damage).
    uint64_t ReadRefusedTimes() const { return readRefusedTimes.load(); }
    // For tests: the track ids before `next` count as handed out (a bed
    // that has described that many tracks).
    void SkipTrackIds(uint32_t next)
    {
        std::lock_guard wl(writerMutex_);
        trackIds_.SkipTo(next);
    }
    // The file shown lost the descriptions of some of its tracks, whose
    // records could therefore not be placed: what the bed shows of it lacks
    // those tracks (a wave may stand without the numerics that went with it).
    bool LostTrackDescriptions() const { return lostTrackDescriptions.load(); }
    // The last save did not reach its file.
    bool SaveFailed() const { return saveFailed.load(); }
    // The bed shows a file that was opened (a complete load; cleared by a
    // new case and whenever a recording file opens). IsFile() also holds
    // while a load runs.
    bool ShowsFile() const { return fileFlag.load(); }
    // What a complete load sets, for a bed filled in memory instead (a
    // bench's day of data): the bed shows a file from now on.
    void MarkShowsFile() { fileFlag.store(true); }
    // Asks the running load or save to stop (it ends at its next check; a
    // save then fails). Cleared when the next load or save starts.
    void CancelFileWork() { cancel.store(true); }
    bool IsCancelled() const { return cancel.load(); }
    // Whether the bed holds edits not saved to a file. The edits through the
    // bed mark it themselves; the window marks the edits it makes to a
    // track or the event track in place, and clears it once saved.
    bool IsModified() const { return modified.load(); }
    void MarkModified() { modified.store(true); }
    void ClearModified() { modified.store(false); }

    // --- undo stack ---
    // The bed's one undo stack (core/UndoStack.h): the window, the harness
    // and the tests all edit through these.
    // Runs cmd and keeps it for undo; false (cmd deleted) when null or failed.
    bool DoCommand(std::unique_ptr<CMD> cmd);
    // Walk the undo stack; false when there is nothing to undo or redo, or
    // when the command failed: a command that cannot be undone (redone) is
    // deleted with every command after it, and what was done before it
    // stays done.
    bool Undo();
    bool Redo();
    // Whether an Undo / Redo would find a command and could start now: false
    // while an edit runs (the stack is then the edit thread's).
    bool CanUndo() const;
    bool CanRedo() const;
    // The stack's size and position, read only (tests); not while editing.
    const UndoStack& UndoHistory() const { return undo_; }
    // Runs Undo or Redo on the edit thread; false (nothing started) while
    // an edit runs.
    bool StartEdit(bool (DISPLAY::*step)());
    // Runs DoCommand(cmd) on the edit thread (an erase or a crop of a long
    // range moves a day of samples); false (cmd deleted, nothing started)
    // while an edit runs.
    bool StartCommand(std::unique_ptr<CMD> cmd);

    // --- bed threads ---
    // Sleeps up to ms on the bed's wait condition; true when the bed stops.
    bool WaitStop(int ms);
    bool IsStopping() const { return stopFlag_.load(); }
    // A device whose peer ended its connection asks its watcher to visit it
    // now (DEVICE::IsConnectionLost) rather than at its next pass.
    void WakeWatchdog();
    // The first step of closing the bed, without waiting: its threads and
    // every device are asked to stop (the destructor then joins them).
    // Beds closed together wind down side by side.
    void BeginClose();
    // The program's end, first stage: the bed stops (BeginClose) and every
    // device is closed, each on a thread of its own, so that the bed's
    // devices take as long as the slowest close, not the sum, and no close
    // waits for another device's open. What they deliver until they stop is
    // still written; the file stays open.
    void CloseDevicesForEnd();
    // The program's end, before anything of the bed is freed: its recording
    // file is closed whole now (flushed, its gzip trailer written, synced),
    // without waiting for the devices to close or for the window, then the
    // bed stops (BeginClose). A stopping bed opens no recording file, so
    // what its devices still deliver stays in memory.
    void CloseRecordingForEnd();
    // Runs one pass of the recording-control thread / the watchdog over every
    // device (tests drive them directly with a fake clock).
    void RecordingPass();
    void WatchdogPass();

    // --- data shared with the user interface and the services ---
    // The end time of the data each track already put into a status document.
    using StatusSentTable = std::unordered_map<const TRACK*, double>;
    // The bed's status document for the web-monitoring service: name, times,
    // devices, the data of the reported tracks since the entry of each in
    // `sent` (at most the last 60 s before now, plus 15 s of lead), the three
    // newest events and the filters. `online`: numeric tracks are reported
    // too. Always valid JSON. Updates `sent` and the sequence number.
    std::string StatusJson(double since, double now, StatusSentTable& sent, bool online, double appStart);
    // UTC minus local time, seconds: set by what reads a file (its bias) and
    // by the application for a live bed.
    double UtcOffset() const { return utcOffset.load(); }
    void SetUtcOffset(double seconds) { utcOffset.store(seconds); }
    // What the bed knows of its patient beyond the id (0 or empty: unknown).
    struct PatientDetails {
        int age = 0;
        std::string sex;
        int weight = 0;
        int height = 0;
    };
    PatientDetails GetPatientDetails() const;
    // The patient detection's last decision (the recording thread).
    bool IsPatientPresent() const { return patientPresent.load(); }
    // The bed waits for its next patient from now on (IsWaitingForPatient):
    // its recording starts when one is detected.
    void StartWaitingForPatient();

    // --- play head and time scroll (GUI thread, the application's timer,
    // the record intake and the recording thread) ---
    // The view follows time (live data or playback).
    bool IsPlaying() const { return playing.load(); }
    double PlayTime() const { return playTime.load(); }
    void SetPlayTime(double t) { playTime.store(t); }
    // Playback moves the play head by the clock from an anchor: the clock
    // time when playing last started and the play-head time at that moment.
    struct PlayAnchor {
        double clock = 0;
        double time = 0;
    };
    PlayAnchor GetPlayAnchor() const { return {playAnchorClock.load(), playAnchorTime.load()}; }
    // Plays from `head` as of the clock time `clock`.
    void StartPlaying(double clock, double head);
    // Moves the anchor of a running playback (a pan, a jump).
    void AnchorPlay(double clock, double head);
    // Stops playback and forgets its anchor.
    void StopPlaying();
    // Time scroll state (seconds): total = end - start, page = visible
    // seconds, position = seconds from the start time to the view's left
    // edge. Kept here, not in the view: the record intake and the recording
    // thread move it.
    double TimeTotal() const { return timeTotal.load(); }
    double TimePage() const { return timePage.load(); }
    double TimePos() const { return timePos.load(); }
    void SetTimePage(double seconds) { timePage.store(seconds); }
    void SetTimePos(double seconds) { timePos.store(seconds); }
    // Counts the edits of the bed's data (commands, undo, redo, time shift,
    // a new case): what was computed from the data at another count is stale.
    uint64_t DataVersion() const { return dataVersion.load(); }
    // Counts the new cases: an event taken from the event track of an
    // earlier case is gone (ActiveEvent).
    uint64_t CaseCount() const { return caseCount.load(); }
    // The main window's view of this bed (GUI thread only; core/BedView.h).
    BedView& View() { return view; }
    const BedView& View() const { return view; }

    // Body of the two bed threads. The device watchdog keeps a watcher
    // thread for every active device (started as the device comes, ended
    // as it goes, all joined before it returns): each opens, closes and
    // opens again its own device, so that an open that waits (a TCP peer
    // that never answers) holds up no other device.
    void RecordingThread();
    void DevicesThread();

private:
    inline static std::atomic<uint64_t> nextId_{1};
    const uint64_t id = nextId_.fetch_add(1);

    // Tests reach the hooks and flags below through this probe
    // (tests/support/DisplayProbe.h); nothing else may name it.
    friend struct DisplayProbe;
    // Time between two watchdog visits (milliseconds). Tests lengthen it to
    // show which visits do not wait for it.
    static inline std::atomic<int> watchdogPassMs{kWatchdogPassMs};
    // Tests hold a load here: called on the loading thread once the files are
    // read, before they are prepared for display (the bed is still loading).
    static inline std::function<void(DISPLAY&)> loadHoldForTests;
    // SetLoadChunkHook's hook.
    static inline std::function<void(DISPLAY&)> loadChunkForTests;
    // Hands the records over every this many instead of by time (0: by time).
    static inline std::atomic<size_t> loadChunkRecordsForTests{0};

    // The state behind the accessors above. Atomics: the bed's threads, the
    // window and the services read them without a lock.
    std::atomic<bool> loadShown{false};
    std::atomic<bool> readIncomplete{false};
    std::atomic<uint64_t> readRefusedTimes{0};
    std::atomic<bool> lostTrackDescriptions{false};
    // What the last recording file read lost, in words: the seconds of each
    // track at damaged places, and the tracks whose description could not
    // be read with their records left out (empty: none; loading thread only).
    std::string readLostDescriptions;
    // The records those tracks held (loading thread only).
    uint64_t readUnplacedRecords = 0;
    // Whether only its stream's checksum failed (loading thread only).
    ChecksumOnly readChecksumOnly = ChecksumOnly::No;
    std::atomic<bool> saveFailed{false};
    // An undo or redo running on the bed's edit thread (the window's, so
    // that putting back a day of samples never holds up the window). While
    // set only that thread touches the undo stack, and no other edit or
    // save starts. Joined by WaitFileThreads and by the destructor.
    std::atomic<bool> editing{false};
    GuardedThread editThread;
    // "seqid" of the web-monitoring status document (built with that service).
    std::atomic<int> statusSeq{1};
    std::atomic<double> utcOffset{0};
    // GetPatientDetails (under patientMutex_); nothing fills them yet, the
    // filters' request carries them when known.
    int patientAge = 0;
    std::string patientSex;
    int patientWeight = 0;
    int patientHeight = 0;
    std::atomic<bool> loading{false};
    std::atomic<bool> saving{false};
    std::atomic<bool> cancel{false};
    std::atomic<bool> playing{false};
    std::atomic<bool> modified{false};
    std::atomic<bool> recording{false};
    std::atomic<bool> fileFlag{false};
    std::atomic<bool> patientPresent{false};
    std::atomic<double> waitRef{0};
    std::atomic<double> playTime{0};
    std::atomic<double> playAnchorClock{0};
    std::atomic<double> playAnchorTime{0};
    // The later files of a merge (DISPLAY(paths)), read by the loading thread.
    std::vector<std::string> filesToMerge;
    std::atomic<double> timeTotal{0};
    std::atomic<double> timePage{0};
    std::atomic<double> timePos{0};
    std::atomic<uint64_t> dataVersion{0};
    std::atomic<uint64_t> caseCount{0};
    BedView view{dataVersion};
    // Loading and saving threads (run by the file functions); joined here.
    GuardedThread loadThread;
    GuardedThread saveThread;

    // Steps of the loading thread.
    bool ReadFileByType(const std::string& path, std::string& error);
    // Records the loading thread reads wait in staged_ (its own) and go to
    // their tracks a chunk at a time, each track's under its lock for the
    // splice only; a track without a display range gets one from its first
    // chunk, provisional (found again from all values when the load ends).
    struct StagedRecs {
        TRACK* track = nullptr;
        std::vector<std::unique_ptr<REC>> recs;
        size_t overviewBytes = 0;
    };
    bool OnLoadingThread() const;
    void StageLoadedRec(TRACK* track, std::unique_ptr<REC> rec);
    void PublishLoaded();
    std::vector<StagedRecs> staged_;
    std::unordered_map<TRACK*, size_t> stagedIndex_;
    size_t stagedCount_ = 0;
    double lastPublish_ = 0;
    std::set<TRACK*> provisionalRange_;
    // While a later file of a merge is read: the rows the earlier files gave
    // (they stay shown) and the order the file itself names, which the merge
    // appends its new tracks from once the file is read.
    const std::vector<TRACK*>* mergeShownOrder_ = nullptr;
    std::vector<TRACK*> mergeFileOrder_;
    // The track order a file being read names (its order packet).
    void TakeFileOrder(std::vector<TRACK*> order);
    bool MergeFiles();
    // What the recording file just read left out goes into what the load
    // says at its end (loading thread).
    void NoteFileRead(const std::string& path);
    void PrepareLoaded();
    TRACK* MakeEventTrack();
    // Clears the bed for a new case; the caller holds the intake gate
    // exclusively and has stopped or switched the recording.
    void NewCaseLocked();
    bool OpenRecordingFileLocked();
    void CloseRecordingFileLocked();
    void StopRecordingLocked();
    void SortActiveDevicesLocked();
    void WidenTimeRange(double t, double e);
    void CloseDevice(DEVICE* device);
    // Closes every device of the bed side by side and waits for all.
    void CloseEveryDevice();
    void WatchDevice(DEVICE* device);
    void WatchDeviceOnce(DEVICE* device);
    // What the bed keeps for each device it was given: the lock of its open
    // and close, and its watcher.
    struct DeviceWatch {
        // Serialises the device's opening and closing: its watcher, a
        // watchdog pass, the removal, the hand-over and the bed's end.
        std::mutex op;
        // The watcher; started and joined by the watchdog thread only.
        GuardedThread thread;
        std::atomic<bool> finished{false};  // the watcher's body has returned
        bool removed = false;               // under waitMutex_: the watcher ends
        bool visitNow = false;              // under waitMutex_: the watcher visits at once
    };
    // The device's entry (made by AddDevice), or none.
    DeviceWatch* WatchOf(const DEVICE* device) const;
    std::vector<DeviceWatch*> AllWatches() const;
    // Marks the device's watcher to end (removed) or to go on, and wakes the
    // watchdog thread to join and start watchers.
    void TellWatchdog(DeviceWatch& watch, bool removed);
    // The watchdog thread's part: joins the watchers that ended and starts
    // one for every active device without one; joins them (all, or those
    // whose body returned).
    void StartWatchers();
    void JoinWatchers(bool endedOnly);
    // A watcher's body: visits its device at once, then every watchdog
    // pass, and as soon as the device lost its connection or is asked to.
    void WatchLoop(DEVICE* device, DeviceWatch& watch);
    // The watcher's wait of up to ms; true when it is to end (the bed stops
    // or the device was removed).
    bool WatcherWait(DEVICE* device, DeviceWatch& watch, int ms);
    bool IsDeletedTrack(TRACK* track) const;
    // Counts a device record refused for its time. The recording pass logs
    // the count (a burst between two passes in one line), then at most once
    // per kRefusedLogIntervalSec; `now` logs what waits at once (recording
    // stops, the recording thread ends).
    void NoteRefusedTime(DEVICE* device, double time, double now);
    void LogRefusedTimes(bool now = false);
    std::mutex refusedMutex_;
    double refusedLogSteady_ = 0;
    uint64_t refusedCount_ = 0;
    std::string refusedLast_;  // the device and distance of the last refused record
    void ReportNoFile();
    void PruneWaiting(double before);
    void JoinThread(GuardedThread& t);
    // Sets `editing` when no edit runs (the last edit thread joined).
    bool ClaimEditThread();

    mutable std::mutex nameMutex_;
    std::string name_;
    mutable std::mutex patientMutex_;
    std::string patientId_ = "UNSET";

    // The bed's edits (DoCommand, Undo, Redo), walked by one thread at a
    // time: the edit thread while `editing` is set.
    UndoStack undo_;
    // Runs one walk of the undo stack (DoCommand, Undo, Redo) between two
    // steps of dataVersion; what step gives.
    bool ChangeData(const std::function<bool()>& step);

    mutable std::mutex waitMutex_;
    std::condition_variable waitCond_;
    std::atomic<bool> stopFlag_{false};
    bool devicesChanged_ = false;        // under waitMutex_: the watchdog thread starts and joins watchers
    std::atomic<bool> watching_{false};  // the watchdog thread runs the devices' watchers

    mutable std::mutex rangeMutex_;
    double startTime_ = 0;
    double endTime_ = 0;

    mutable std::shared_mutex statusLock_;
    Status status_;

    // Intake gate: record writes take it shared, the switch to a new case
    // and file takes it exclusively, so that a record is written either to
    // the file of its case or to the next one, never lost and never twice.
    IntakeGate intakeGate_;

    // Guarded by the writer mutex.
    std::mutex writerMutex_;
    GZWriter writer_;
    UniqueFd writerSyncFd_;  // the same file, for fsync after a flush
    // What a recording file (the recording, or a saved copy) has described.
    struct FileDescriptions {
        std::set<DEVICE*> devices;
        // The tracks described in the file, each with the scale of its last description.
        std::map<TRACK*, RecScale> tracks;
        // Tracks described (first or in a new scale) within the last
        // kRepeatRestarts restart points: each is described again after
        // every restart point until the count runs out, so that damage where
        // it was described costs only the damaged stretch.
        std::map<TRACK*, int> young;
        // Whether the file ends every stretch with a check: decided when it
        // opens, while no track may take an id a check is made of.
        bool checks = true;
        // The times of the records written, first and last (none: first > last).
        double first = std::numeric_limits<double>::infinity();
        double last = -std::numeric_limits<double>::infinity();
    };
    FileDescriptions described_;  // of the recording file
    static constexpr int kRepeatRestarts = 10;
    // After a restart point: the descriptions again (every track's when all
    // is set, else the young ones'), with the devices and the track order.
    // The writer mutex is held (file ids come from the bed's pools).
    bool Redescribe(GZWriter& w, FileDescriptions& file, bool all);
    // The check that ends the stretch written since the last restart point,
    // right before a Flush or Close: with the times the file's records lie
    // within, widened to the clock's time for a file being recorded (records
    // that come after a quiet spell lie there).
    bool SealStretch(GZWriter& w, const FileDescriptions& file, bool recording);
    // The file ids of the shown tracks, in display order (at most kMaxTrackOrderIds).
    std::vector<uint16_t> TrackOrderIds() const;
    bool RedescribeLocked(bool all);
    // A record packet, its device and track described first when the file
    // has not described the track in this scale. The writer mutex is held.
    bool WriteDescribedRecord(GZWriter& w, FileDescriptions& file, TRACK* track, double time,
                              std::span<const uint8_t> value, const RecScale& scale);
    // The records of a saved file (SaveThread): every listed track's records
    // of [t1, t2] merged in time order, wave records in pieces of at most a
    // second, a restart point every kSavedRestartSec of records or
    // kSavedRestartBytes with the descriptions after it as the recording has
    // them. False, with why, when a write fails or a record cannot be held
    // by a recording file; true after a cancel (the caller checks the flag).
    bool WriteSavedRecords(GZWriter& w, const std::vector<TRACK*>& tracks, double t1, double t2, std::string& why);
    ID_POOL trackIds_{0xFFFF, kStretchCheckFirstId, kStretchCheckLastId};
    ID_POOL deviceIds_{0xFFFFFFFF};
    // True while records go into the open file; false when there is no file
    // or writing it failed (the failed file stays open until the next pass
    // closes it).
    std::atomic<bool> fileOpen_{false};
    std::atomic<bool> openFailLogged_{false};
    // Why the last recording file could not be created (under the writer mutex).
    std::string noFileReason_;
    std::atomic<bool> handOverPaused_{false};
    // Since when the bed is paused for a hand-over (seconds of the file
    // system's clock) and the folders the new instance may have begun its
    // files in; set and used only by the pause and the resume.
    double handOverSince_ = 0;
    std::vector<std::string> handOverFolders_;
    // Removes the files the failed new instance began in those folders that
    // hold no record (it was ended before its first one came).
    void RemoveEmptyHandOverFiles();
    // Per track, the earliest record time that may be missing from the disk:
    // `unsaved` since the last successful sync of the file (or of every
    // record since the current file failed or while there was none), `inFile`
    // of the records written into the current file. A new file starts with
    // every track's records from `unsaved` on.
    struct PendingRecords {
        double unsaved;
        double inFile;
    };
    std::unordered_map<TRACK*, PendingRecords> pending_;
    uint64_t fileGeneration_ = 0;  // counts opened files
    // Bytes of the current file known to be on the disk (written, flushed and
    // synced); every record after them is still pending. Negative when the
    // file was lost, so that nothing of it is to be kept.
    int64_t syncedBytes_ = 0;
    // A given-up file whose tail after its synced bytes goes into the next
    // file: cut back to them once the next file holds that tail, so that
    // no record is in both files.
    struct FileCut {
        std::string path;
        dev_t dev = 0;
        ino_t ino = 0;
        int64_t bytes = 0;
    };
    std::optional<FileCut> pendingCut_;
    void CutGivenUpFileLocked();
    std::string fileFailure_;  // why the last file was given up; shown when the next opens
    // One record's value as the file takes it, with the scale it was written in.
    struct FilePiece {
        double time;
        std::vector<uint8_t> value;
        RecScale scale;
    };
    // Describes the track first when the file has not described it in this scale.
    bool WriteRecordLocked(TRACK* track, const FilePiece& piece);
    bool WritePendingLocked();
    // True when a record of the bed may be missing from every file (the
    // intake gate is held).
    bool HasRecordsOffDiskLocked();
    void NoteRecordLocked(TRACK* track, double time, bool written);
    void FileFailedLocked(const std::string& why, bool fileLost);
    bool RecordingFileGone();
    void AfterFileOpened();

    // The reader of a recording file maps the file's tracks to the bed's.
    friend class RecordingFileReader;

    mutable std::mutex pathMutex_;
    std::string filePath_;

    std::atomic<TRACK*> eventTrack_{nullptr};

    mutable std::shared_mutex trackLock_;
    std::vector<TRACK*> trackList_;
    std::vector<TRACK*> trackOrder_;
    std::vector<TRACK*> deletedTracks_;  // out of the lists, alive until the bed dies
    std::atomic<int> deletedCount_{0};

    mutable std::shared_mutex deviceLock_;
    std::vector<DEVICE*> allDevices_;
    std::vector<DEVICE*> activeDevices_;
    // One entry per device of allDevices_, kept until the bed is deleted.
    std::map<const DEVICE*, std::unique_ptr<DeviceWatch>> watches_;

    mutable std::shared_mutex filterLock_;
    std::vector<FilterBase*> filters_;

    GuardedThread watchdogThread_;
    GuardedThread recordingThread_;
    GuardedThread admissionThread_;
    // What the current load shows less of than its files held (loading
    // thread only).
    LoadShortfall shortfall_;

    // Recording-control thread references (steady clock).
    double flushRef_ = 0;
    double pruneRef_ = 0;
    std::atomic<double> fileOpenedSteady_{0};  // when the current file was opened (48-hour rule)

    // The sections the bed was made from, as read, and what each became.
    // Set by the constructor and read-only afterwards.
    struct DeviceOrigin {
        std::string section;                        // its section name as read
        std::string name;                           // the device's name when made
        std::map<std::string, std::string> loaded;  // SaveSettings() when made
    };
    SectionMap configRead_;
    std::string bedNameRead_;             // the name the bed was made with
    std::set<std::string> madeSections_;  // sections that made a device or filter
    std::map<const DEVICE*, DeviceOrigin> deviceOrigins_;
    std::map<const FilterBase*, std::string> filterOrigins_;
};
