// The recording life cycle: file naming, open/close/start/stop/flush, patient
// presence, the recording-control thread and the device watchdog.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/AppState.h"
#include "core/Clock.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/FilterBase.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/StrUtil.h"
#include "core/ThreadGuard.h"
#include "core/TimeText.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "devices/Device.h"
#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kDefaultTemplate = "%y%m%d/%r_%y%m%d_%h%i%s";
constexpr int kMaxNameSuffix = 10000;

std::string Two(int v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

// Whether path lies inside folder (both made absolute and normal).
bool IsInside(const fs::path& folder, const fs::path& path)
{
    fs::path f = fs::absolute(folder).lexically_normal();
    fs::path p = fs::absolute(path).lexically_normal();
    auto rel = p.lexically_relative(f);
    if (rel.empty())
        return false;
    auto first = *rel.begin();
    return first != ".." && first != ".";
}

// The recording folder's replacement for this run, and the files the beds
// of this process record into.
std::mutex g_foldersMutex;
std::string g_fallbackFor, g_fallback;
std::vector<std::string> g_recordingPaths;

// An existing file that some process holds locked for recording.
bool LockedForRecording(const std::string& path)
{
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return fd.Valid() && ::flock(fd.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

void RegisterRecordingPath(const std::string& path)
{
    std::lock_guard lock(g_foldersMutex);
    g_recordingPaths.push_back(path);
}

void UnregisterRecordingPath(const std::string& path)
{
    std::lock_guard lock(g_foldersMutex);
    auto it = std::find(g_recordingPaths.begin(), g_recordingPaths.end(), path);
    if (it != g_recordingPaths.end())
        g_recordingPaths.erase(it);
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    std::error_code ec;
    if (fs::equivalent(a, b, ec))
        return true;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec) && !ec;
}

std::string DISPLAY::RecordingFolder()
{
    std::string folder = ::GetConfig("SAVEDIR");
    {
        std::lock_guard lock(g_foldersMutex);
        if (!g_fallback.empty() && folder == g_fallbackFor)
            return g_fallback;
    }
    return folder.empty() ? DesktopFolder() : folder;
}

void DISPLAY::SetRecordingFolderFallback(const std::string& configured, const std::string& fallback)
{
    std::lock_guard lock(g_foldersMutex);
    g_fallbackFor = configured;
    g_fallback = fallback;
}

bool DISPLAY::IsRecordingTarget(const std::string& path)
{
    std::vector<std::string> paths;
    {
        std::lock_guard lock(g_foldersMutex);
        paths = g_recordingPaths;
    }
    for (const std::string& p : paths)
        if (SameFile(path, p))
            return true;
    return LockedForRecording(path);
}

std::string BuildRecordingPath(const std::string& folder, const std::string& givenTemplate, const std::string& bedName,
                               double local)
{
    std::string tmpl = givenTemplate.empty() ? std::string(kDefaultTemplate) : givenTemplate;
    std::replace(tmpl.begin(), tmpl.end(), '\\', '/');

    time_t secs = static_cast<time_t>(std::floor(local));
    struct tm tmv {};
    gmtime_r(&secs, &tmv);
    char year[16];
    std::snprintf(year, sizeof year, "%04d", tmv.tm_year + 1900);
    const std::string bed = CleanBedName(bedName);
    tmpl = ReplaceAll(tmpl, "%r", bed);
    tmpl = ReplaceAll(tmpl, "%Y", year);
    tmpl = ReplaceAll(tmpl, "%y", Two(tmv.tm_year % 100));
    tmpl = ReplaceAll(tmpl, "%m", Two(tmv.tm_mon + 1));
    tmpl = ReplaceAll(tmpl, "%d", Two(tmv.tm_mday));
    tmpl = ReplaceAll(tmpl, "%h", Two(tmv.tm_hour));
    tmpl = ReplaceAll(tmpl, "%i", Two(tmv.tm_min));
    tmpl = ReplaceAll(tmpl, "%s", Two(tmv.tm_sec));

    fs::path path = fs::path(folder) / (tmpl + ".medra");
    if (tmpl.empty() || tmpl.front() == '/' || !IsInside(folder, path)) {
        // A template that leads out of the recording folder: the file goes
        // directly into the folder under a cleaned name.
        std::string flat = tmpl;
        std::replace(flat.begin(), flat.end(), '/', '_');
        flat = ReplaceAll(flat, "..", "_");
        if (flat.empty() || flat == ".")
            flat = bed.empty() ? "recording" : bed;
        path = fs::path(folder) / (flat + ".medra");
    }
    return path.string();
}

namespace {

// What the writer adds to a file name that is taken, at the longest.
const std::string& LongestNameSuffix()
{
    static const std::string suffix = "_" + std::to_string(kMaxNameSuffix);
    return suffix;
}

// The longest folder or file name the file system of `folder` takes, asked
// of the nearest folder on the way to it that exists (the recording folder
// and its dated folders may not exist yet), in bytes: at most NAME_MAX, as
// FAT and exFAT count 255 UTF-16 units and say 1530 (six bytes each), which
// a name of 256 ASCII bytes already exceeds.
size_t NameMaxAt(const std::string& folder)
{
    std::error_code ec;
    fs::path at = fs::absolute(folder, ec);
    if (ec)
        at = folder;
    for (int up = 0; up < 4096; ++up) {
        const long max = ::pathconf(at.c_str(), _PC_NAME_MAX);
        if (max > 0)
            return std::min(size_t(max), size_t(NAME_MAX));
        const fs::path parent = at.parent_path();
        if (parent.empty() || parent == at)
            break;
        at = parent;
    }
    return NAME_MAX;
}

// Why the recording file at `path` under `folder` cannot be made, by the
// lengths of the names it holds below the folder (`nameMax` bytes each;
// the file name with room for the writer's suffix) and of the whole path.
std::string RecordingPathProblem(const std::string& folder, const std::string& path, size_t nameMax)
{
    const size_t suffix = LongestNameSuffix().size();
    if (path.size() + suffix >= size_t(PATH_MAX))
        return "its recording file paths would hold " + std::to_string(path.size()) + " bytes (at most " +
               std::to_string(PATH_MAX - 1 - suffix) + ")";
    fs::path below = fs::path(path).lexically_relative(folder);
    if (below.empty())
        below = fs::path(path).filename();
    std::vector<std::string> names;
    for (const fs::path& part : below)
        names.push_back(part.string());
    for (size_t i = 0; i < names.size(); ++i) {
        const bool file = i + 1 == names.size();
        const size_t bytes = names[i].size();
        if (file && bytes + suffix > nameMax)
            return "its recording file names would hold " + std::to_string(bytes) + " bytes (at most " +
                   std::to_string(nameMax > suffix ? nameMax - suffix : 0) + ": the file system takes " +
                   std::to_string(nameMax) + ", less " + std::to_string(suffix) +
                   " for the number added to a name already taken)";
        if (!file && bytes > nameMax)
            return "its recording folder names would hold " + std::to_string(bytes) +
                   " bytes (the file system takes at most " + std::to_string(nameMax) + ")";
    }
    return {};
}

}  // namespace

std::string RecordingNameProblem(const std::string& folder, const std::string& tmpl, const std::string& bedName)
{
    // The time's fields have the same length at any time: now stands for
    // the time a file opens.
    const double now = ClockNow();
    const size_t nameMax = NameMaxAt(folder);
    const std::string why = RecordingPathProblem(folder, BuildRecordingPath(folder, tmpl, bedName, now), nameMax);
    if (why.empty() || !RecordingPathProblem(folder, BuildRecordingPath(folder, tmpl, "", now), nameMax).empty())
        return {};
    return "the name holds " + std::to_string(bedName.size()) + " bytes and " + why;
}

std::string RecordingNameProblem(const std::string& bedName)
{
    return RecordingNameProblem(DISPLAY::RecordingFolder(), ::GetConfig("FILENAME_TEMPLATE"), bedName);
}

std::string RecordingFileBedName(const std::string& folder, const std::string& tmpl, const std::string& bedName)
{
    const double now = ClockNow();
    const size_t nameMax = NameMaxAt(folder);
    const auto fits = [&](const std::string& name) {
        return RecordingPathProblem(folder, BuildRecordingPath(folder, tmpl, name, now), nameMax).empty();
    };
    if (fits(bedName) || !fits(std::string()))
        return bedName;
    // Cut before a character's first byte, never inside a character.
    for (size_t keep = bedName.size(); keep-- > 0;)
        if ((static_cast<unsigned char>(bedName[keep]) & 0xC0) != 0x80 && fits(bedName.substr(0, keep)))
            return bedName.substr(0, keep);
    return {};
}

std::string DISPLAY::MakeRecordingPath(double now) const
{
    const std::string folder = RecordingFolder();
    const std::string tmpl = ::GetConfig("FILENAME_TEMPLATE");
    // A name too long for a file name (a hand-edited configuration, another
    // file-name template since) records under its longest start that fits:
    // the bed never goes without its file.
    return BuildRecordingPath(folder, tmpl, RecordingFileBedName(folder, tmpl, GetName()), now - utcOffset.load());
}

bool DISPLAY::OpenRecordingFile()
{
    bool opened;
    {
        std::unique_lock gate(intakeGate_);
        // The caller saw no open file without the gate: a cut (which closes
        // and opens under it) may have opened one since, and a stop may have
        // ended the recording. Neither wants another file.
        if (fileOpen_.load() || !recording.load())
            return true;
        opened = OpenRecordingFileLocked();
    }
    if (opened)
        AfterFileOpened();
    return opened;
}

bool DISPLAY::OpenRecordingFileLocked()
{
    if (handOverPaused_.load())
        return false;  // the new instance records now
    std::string path = MakeRecordingPath(ClockNow());
    std::error_code ec, folderError;
    fs::create_directories(fs::path(path).parent_path(), folderError);

    CloseRecordingFileLocked();

    std::lock_guard wl(writerMutex_);
    // A stopping bed opens no file: its last one is written. Looked at under
    // the writer's mutex, as the end sets the flag before it closes the file
    // under this mutex: an end either finds this file open and closes it, or
    // is seen here.
    if (stopFlag_.load())
        return false;
    noFileReason_.clear();
    // A new recording never replaces an existing file: "_1", "_2", ... are
    // added before the extension until a free name is found. Any entry at a
    // name, a dangling symbolic link too, makes it taken.
    const std::string stem = path.substr(0, path.size() - 6);
    std::string candidate = path;
    bool opened = false;
    for (int n = 1; n <= kMaxNameSuffix; ++n) {
        if (writer_.Open(candidate, true)) {
            opened = true;
            break;
        }
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            break;  // not a name clash: the folder is not writable
        candidate = stem + "_" + std::to_string(n) + ".medra";
    }
    if (!opened) {
        // The folder that could not be made says more than the open after it.
        noFileReason_ = folderError ? folderError.message() : writer_.FailureText();
        fileOpen_.store(false);
        return false;
    }
    writerSyncFd_.Reset(::open(candidate.c_str(), O_RDONLY | O_CLOEXEC));
    // Held while recording: another viewer process refuses to save over it.
    if (writerSyncFd_.Valid())
        ::flock(writerSyncFd_.Get(), LOCK_EX | LOCK_NB);
    described_ = {};
    // Checks for the whole file while its tracks can keep clear of the ids
    // a check is made of.
    described_.checks = trackIds_.OutsideLeft();
    for (auto& [track, p] : pending_)
        p.inFile = HUGE_VAL;
    // The header, then what the bed holds that may not be on the disk yet
    // (records of a period without a file, or of a file that failed), then a
    // flush: a crash in the first seconds leaves a readable file.
    std::vector<uint8_t> header = WriteHeader();
    if (!writer_.Write(header.data(), header.size()) || !WritePendingLocked() ||
        !SealStretch(writer_, described_, true) || !writer_.Flush()) {
        noFileReason_ = writer_.FailureText();
        writer_.Close();
        writerSyncFd_.Reset();
        fs::remove(candidate, ec);
        fileOpen_.store(false);
        return false;
    }
    CutGivenUpFileLocked();
    syncedBytes_ = 0;
    ++fileGeneration_;
    RegisterRecordingPath(candidate);
    fileFlag.store(false);
    SetFilePath(candidate);
    fileOpen_.store(true);
    fileOpenedSteady_.store(SteadyNow());
    return true;
}

namespace {
// The samples that live blocks starting at or after `from` added to a joined
// record beginning before it, as a record of their own; null when none did.
// Each block joined within a quarter sample of the record's sample grid, so
// the nearest slot to `from` is where the first of them went.
std::unique_ptr<WAV> JoinedSince(const REC& r, double from)
{
    if (r.GetType() != REC_WAV)
        return nullptr;
    const auto& w = static_cast<const WAV&>(r);
    if (!w.joined || !(w.srate > 0) || !std::isfinite(from) || !(from > w.dt))
        return nullptr;
    const double k = std::ceil((from - w.dt) * double(w.srate) - 0.5);
    if (!(k < double(w.samples.size())))
        return nullptr;
    const auto first = w.samples.begin() + ptrdiff_t(k);
    auto tail = std::make_unique<WAV>(w.dt + k / double(w.srate), std::vector<float>(first, w.samples.end()), w.srate);
    tail->track = w.track;
    tail->scaleId = w.scaleId;
    return tail;
}
}  // namespace

bool DISPLAY::WritePendingLocked()
{
    for (auto& [track, p] : pending_) {
        if (!std::isfinite(p.unsaved) || IsDeletedTrack(track))
            continue;
        std::vector<FilePiece> pieces;
        {
            // In the track's order: a recording bed appends as records arrive.
            auto hold = track->LockShared();
            for (const auto& r : track->recs) {
                const auto put = [&, scale = track->ScaleOfRecord(*r)](double time, const std::vector<uint8_t>& value) {
                    pieces.push_back({time, value, scale});
                    return true;
                };
                if (r->dt >= p.unsaved) {
                    r->WritePieces(put);
                } else if (const std::unique_ptr<WAV> tail = JoinedSince(*r, p.unsaved)) {
                    // Live blocks joined to a record that was already safe.
                    tail->WritePieces(put);
                }
            }
        }
        for (const FilePiece& piece : pieces) {
            if (!WriteRecordLocked(track, piece))
                return false;
            p.inFile = std::min(p.inFile, piece.time);
        }
    }
    return true;
}

void DISPLAY::CutGivenUpFileLocked()
{
    if (!pendingCut_)
        return;
    const FileCut cut = *pendingCut_;
    pendingCut_.reset();
    // Only the very file that was given up: its name may have been taken by
    // another since.
    UniqueFd fd(::open(cut.path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || st.st_dev != cut.dev || st.st_ino != cut.ino ||
        st.st_size <= cut.bytes)
        return;
    if (cut.bytes == 0) {
        // Nothing of it reached the disk for sure: all of it is in the new file.
        fd.Reset();
        std::error_code ec;
        fs::remove(cut.path, ec);
        return;
    }
    if (::ftruncate(fd.Get(), cut.bytes) != 0 || ::fsync(fd.Get()) != 0)
        AddLog("Recording file " + cut.path + ": cannot cut it back to what the next file does not repeat (" +
               std::strerror(errno) + ")");
}

void DISPLAY::AfterFileOpened()
{
    // The file's first bytes reach the disk at once.
    FlushRecording();
    std::string failure;
    {
        std::lock_guard wl(writerMutex_);
        failure.swap(fileFailure_);
    }
    if (!failure.empty()) {
        std::string text = failure + "; recording goes on in " + GetFilePath();
        AddLog(text);
        ShowMessage(text, 30000);
    }
    std::string fallback;
    {
        std::lock_guard lock(g_foldersMutex);
        if (!g_fallback.empty() && ::GetConfig("SAVEDIR") == g_fallbackFor)
            fallback = g_fallback;
    }
    if (!fallback.empty() && failure.empty()) {
        std::string configured = ::GetConfig("SAVEDIR");
        SetStatus(
            "Recording to " + fallback + " for now: " +
                (configured.empty() ? std::string("no recording folder is set") : configured + " cannot be written"),
            -1);
    }
}

void DISPLAY::FileFailedLocked(const std::string& why, bool fileLost)
{
    if (!fileOpen_.exchange(false))
        return;  // already given up
    if (fileLost) {
        // Nothing of this file survives: its records go into the next one.
        for (auto& [track, p] : pending_)
            p.unsaved = std::min(p.unsaved, p.inFile);
        syncedBytes_ = -1;
    }
    std::string text = "Recording file " + writer_.Path() + ": " + why;
    if (!fileLost && writer_.Handle()) {
        int err = Z_OK;
        const char* msg = gzerror(writer_.Handle(), &err);
        if (err != Z_OK && msg && *msg)
            text += " (" + std::string(msg) + ")";
    }
    fileFailure_ = text;
    AddLog(text);
    SetStatus(text, -1);
}

bool DISPLAY::RecordingFileGone()
{
    std::lock_guard wl(writerMutex_);
    if (!fileOpen_ || !writer_.IsOpen() || !writerSyncFd_.Valid())
        return false;
    struct stat open {
    }, named{};
    if (::fstat(writerSyncFd_.Get(), &open) != 0)
        return false;
    bool gone = open.st_nlink == 0;
    if (!gone) {
        if (::stat(writer_.Path().c_str(), &named) != 0)
            gone = errno == ENOENT || errno == ENOTDIR;  // not a passing error of a network share
        else
            gone = named.st_ino != open.st_ino || named.st_dev != open.st_dev;
    }
    if (gone)
        FileFailedLocked("removed while recording", true);
    return gone;
}

void DISPLAY::CloseRecordingFile()
{
    std::unique_lock gate(intakeGate_);
    CloseRecordingFileLocked();
}

void DISPLAY::CloseRecordingFileLocked()
{
    SetFilePath(std::string());
    modified.store(false);
    std::lock_guard wl(writerMutex_);
    if (!writer_.IsOpen())
        return;
    std::string path = writer_.Path();
    const bool healthy = fileOpen_.exchange(false);
    struct stat st {};
    const bool known = writerSyncFd_.Valid() && ::fstat(writerSyncFd_.Get(), &st) == 0;
    // The last stretch gets its check too (a file that failed gets none:
    // its tail is cut back to what was synced).
    bool ok = !healthy || SealStretch(writer_, described_, true);
    ok = writer_.Close() && ok;
    // What follows the synced bytes of a file that failed goes into the next
    // file (pending), which then cuts this one back to them.
    if ((!healthy || !ok) && known && syncedBytes_ >= 0)
        pendingCut_ = FileCut{path, st.st_dev, st.st_ino, syncedBytes_};
    if (writerSyncFd_.Valid()) {
        ok = ::fsync(writerSyncFd_.Get()) == 0 && ok;
        writerSyncFd_.Reset();  // ends the recording lock
    }
    UnregisterRecordingPath(path);
    if (!healthy)
        return;  // given up already and said so
    if (ok) {
        for (auto& [track, p] : pending_)
            p.unsaved = HUGE_VAL;
        // A file that got no record (the recording ended before its first
        // one came) is an empty recording: not left behind.
        std::error_code ec;
        if (ScanRecordingContent(path) == RecordingContent::NoRecord && fs::remove(path, ec))
            AddLog("Removed " + path + ": the recording ended before its first record");
    } else {
        std::string text = "Closing the recording file " + path + " failed";
        AddLog(text);
        SetStatus(text, -1);
    }
}

void DISPLAY::StartRecording()
{
    bool opened;
    {
        // The recording flag stays set across the switch, so that producers
        // keep serialising their records for the next file.
        std::unique_lock gate(intakeGate_);
        // A stopping bed records nothing more (a cut racing the end): its
        // last file is closed, and what it holds stays as it is.
        if (stopFlag_.load())
            return;
        CloseRecordingFileLocked();
        waitRef.store(0);
        // Records that never reached a disk (the file failed, or there was
        // none) stay in the bed, and the new file takes them first: a new
        // case would free them.
        if (HasRecordsOffDiskLocked())
            AddLog(GetName() + ": records not yet written are kept for the next recording file");
        else
            NewCaseLocked();
        opened = OpenRecordingFileLocked();
        if (!opened && stopFlag_.load()) {
            // The bed began to stop meanwhile: it records no more, and says
            // nothing of a missing file.
            recording.store(false);
            return;
        }
        recording.store(true);
        fileFlag.store(false);
        loading.store(false);
        playTime.store(ClockNow());
    }
    for (FilterBase* f : GetFilters())
        f->Start();
    playAnchorClock.store(ClockNow());
    playAnchorTime.store(playTime.load());
    playing.store(true);
    ShowMessage("New recording has started", 1000);
    if (opened)
        AfterFileOpened();
    else
        ReportNoFile();
    GetUiHooks().ClearEventsEditor(this);
    GetUiHooks().OnRecordingStarted(this);
}

bool DISPLAY::HasRecordsOffDiskLocked()
{
    std::lock_guard wl(writerMutex_);
    for (const auto& [track, p] : pending_)
        if (p.unsaved != HUGE_VAL)
            return true;
    return false;
}

void DISPLAY::ReportNoFile()
{
    std::string reason;
    {
        std::lock_guard wl(writerMutex_);
        reason = noFileReason_;
    }
    std::string text = "Recording without a file: cannot create " + MakeRecordingPath(ClockNow()) +
                       (reason.empty() ? std::string() : ": " + reason);
    SetStatus(text, -1);
    if (!openFailLogged_.exchange(true))
        AddLog(text);
}

void DISPLAY::StopRecording()
{
    {
        std::unique_lock gate(intakeGate_);
        StopRecordingLocked();
    }
    LogRefusedTimes(true);
    ShowMessage("Recording has stopped", 1000);
    GetUiHooks().ClearEventsEditor(this);
}

void DISPLAY::StopRecordingLocked()
{
    recording.store(false);
    waitRef.store(0);
    CloseRecordingFileLocked();
    std::lock_guard wl(writerMutex_);
    pending_.clear();
    pendingCut_.reset();  // no next file takes the tail: it stays where it is
    fileFailure_.clear();
}

void DISPLAY::CloseRecordingForEnd()
{
    // The flag first, so that no file opens from here on; the bed's threads
    // and devices are woken only once the file is closed, so that on a
    // loaded machine they do not compete with the close for the processor.
    {
        std::lock_guard lock(waitMutex_);
        stopFlag_.exchange(true);
    }
    // A bed that does not record has no file open (a file bed keeps its
    // path). The file is closed under the writer's mutex alone, not behind
    // the intake gate: the close would wait for every device's record under
    // way, whose threads wait for the processor on a loaded machine. A
    // record under way finds the file closed and stays in memory.
    if (recording.load() || waitRef.load() != 0) {
        recording.store(false);
        waitRef.store(0);
        CloseRecordingFileLocked();
        LogRefusedTimes(true);
    }
    BeginClose();
}

void DISPLAY::PlaceRestartPoint()
{
    std::lock_guard wl(writerMutex_);
    if (writer_.IsOpen() && fileOpen_ &&
        (!SealStretch(writer_, described_, true) || !writer_.Flush() || !RedescribeLocked(false)))
        FileFailedLocked("cannot write", false);
}

bool DISPLAY::RedescribeLocked(bool all)
{
    return Redescribe(writer_, described_, all);
}

bool DISPLAY::Redescribe(GZWriter& w, FileDescriptions& file, bool all)
{
    // In the order of their file ids, so that the file's bytes follow from
    // what was recorded; deleted tracks are not described again.
    std::vector<TRACK*> tracks;
    for (auto& [track, scale] : file.tracks) {
        auto young = file.young.find(track);
        const bool isYoung = young != file.young.end();
        if (isYoung && --young->second <= 0)
            file.young.erase(young);
        if ((all || isYoung) && track->tid != 0 && !IsDeletedTrack(track))
            tracks.push_back(track);
    }
    if (tracks.empty())
        return true;
    std::sort(tracks.begin(), tracks.end(), [](const TRACK* a, const TRACK* b) { return a->tid < b->tid; });
    std::set<DEVICE*> devices;
    for (TRACK* t : tracks) {
        DEVICE* d = t->device;
        if (d && d->fileId != 0 && file.devices.count(d) && devices.insert(d).second &&
            !WriteDevInfoPacket(w, d->fileId, *d))
            return false;
    }
    for (TRACK* t : tracks)
        if (!WriteTrackInfoPacket(w, *t, t->device ? t->device->fileId : 0, file.tracks[t]))
            return false;
    return WriteTrackOrder(w);
}

bool DISPLAY::SealStretch(GZWriter& w, const FileDescriptions& file, bool recording)
{
    // Nothing written since the last restart point: nothing to vouch for.
    if (w.SinceFlush() == 0)
        return true;
    // Decided for the whole file when it opened.
    if (!file.checks)
        return true;
    double first = file.first, last = file.last;
    if (recording) {
        const double now = ClockNow();
        first = std::min(first, now);
        last = std::max(last, now);
    }
    return WriteStretchCheckPacket(w, TrackOrderIds(), first, last);
}

bool DISPLAY::WriteDescribedRecord(GZWriter& w, FileDescriptions& file, TRACK* track, double time,
                                   std::span<const uint8_t> value, const RecScale& scale)
{
    if (time != 0) {
        file.first = std::min(file.first, time);
        file.last = std::max(file.last, time);
    }
    auto [described, first] = file.tracks.try_emplace(track, scale);
    if (first) {
        DEVICE* d = track->device;
        if (d && file.devices.insert(d).second && !WriteDevInfo(w, d))
            return false;
        if (!WriteTrackInfo(w, track, file.checks, &scale))
            return false;
        file.young[track] = kRepeatRestarts;
    } else if (!(described->second == scale)) {
        // The track's rate or scale changed: the records from here on read
        // back in the new one.
        if (!WriteTrackInfoPacket(w, *track, track->device ? track->device->fileId : 0, scale))
            return false;
        described->second = scale;
        file.young[track] = kRepeatRestarts;
    }
    return WriteRecPacket(w, time, track->tid, value);
}

void DISPLAY::FlushRecording()
{
    UniqueFd fd;
    uint64_t generation;
    std::vector<std::pair<TRACK*, double>> synced;
    int64_t previousSynced = 0;
    {
        std::lock_guard wl(writerMutex_);
        if (!writer_.IsOpen() || !fileOpen_)
            return;
        if (!SealStretch(writer_, described_, true) || !writer_.Flush() || !RedescribeLocked(true)) {
            FileFailedLocked("cannot write", false);
            return;
        }
        // What was written up to here is on the disk once the sync succeeds.
        // The synced bytes move with the records taken off the pending ones,
        // and both go back when the sync fails.
        struct stat st {};
        previousSynced = syncedBytes_;
        if (syncedBytes_ >= 0 && writerSyncFd_.Valid() && ::fstat(writerSyncFd_.Get(), &st) == 0)
            syncedBytes_ = st.st_size;
        for (auto& [track, p] : pending_) {
            if (std::isfinite(p.unsaved))
                synced.emplace_back(track, p.unsaved);
            p.unsaved = HUGE_VAL;
        }
        generation = fileGeneration_;
        if (writerSyncFd_.Valid())
            fd.Reset(::fcntl(writerSyncFd_.Get(), F_DUPFD_CLOEXEC, 0));
    }
    // The disk sync runs outside the writer mutex so records keep flowing.
    if (!fd.Valid())
        return;
    const bool ok = ::fsync(fd.Get()) == 0;
    fd.Reset();
    if (ok)
        return;
    std::lock_guard wl(writerMutex_);
    if (generation != fileGeneration_ || !fileOpen_)
        return;
    if (syncedBytes_ >= 0)
        syncedBytes_ = previousSynced;
    for (auto& [track, from] : synced) {
        auto it = pending_.find(track);
        if (it != pending_.end())
            it->second.unsaved = std::min(it->second.unsaved, from);
    }
    FileFailedLocked("cannot write to the disk", false);
}

int DISPLAY::PatientPresent() const
{
    double now = ClockNow();
    float w = 0;
    {
        double minutes = StrToDouble(::GetConfig("PT_WAITING_TIME"));
        if (std::isfinite(minutes))
            w = static_cast<float>(minutes * 60.0);
    }
    if (!(w > 0))
        w = static_cast<float>(kDefaultPresenceWindowSec);
    enum { HR, PLETH, BIS, STO2, PSI, CLASSES };
    int counters[CLASSES] = {};
    {
        std::shared_lock lock(trackLock_);
        for (TRACK* t : trackOrder_) {
            if (t->rectype != REC_NUM)
                continue;
            int cls;
            switch (t->montype) {
            case 2: cls = HR; break;
            case 9:
            case 10: cls = PLETH; break;
            case 22: cls = BIS; break;
            case 42:
            case 43: cls = STO2; break;
            case 70: cls = PSI; break;
            default: continue;
            }
            auto hold = t->LockShared();
            for (auto it = t->recs.rbegin(); it != t->recs.rend(); ++it) {
                if (counters[cls] > 4 || (*it)->dt < now - w)
                    break;
                if ((*it)->GetType() != REC_NUM)
                    continue;
                float v = static_cast<const NUM&>(**it).value;
                if (v != 0 && std::isfinite(v))
                    ++counters[cls];
            }
        }
    }
    if (counters[BIS] > 4 || counters[PSI] > 4 || counters[STO2] > 4)
        return 1;
    if (counters[HR] > 0 && counters[PLETH] > 0 && counters[HR] + counters[PLETH] > 4)
        return 1;
    double start = GetStartTime();
    if (start == 0 || now < start + w)
        return -1;
    return 0;
}

void DISPLAY::RecordingThread()
{
    flushRef_ = SteadyNow();
    pruneRef_ = SteadyNow();
    // A pass that fails is logged and the next one comes a pass later: the
    // bed records on.
    while (!WaitStop(kRecordingPassMs))
        RunGuarded("a recording pass of " + GetName(), [this] { RecordingPass(); });
    LogRefusedTimes(true);
}

void DISPLAY::RecordingPass()
{
    if (handOverPaused_.load())
        return;
    LogRefusedTimes();
    int r = PatientPresent();
    if (r != -1 && (r == 1) != patientPresent.load()) {
        patientPresent.store(r != 0);
        if (::GetConfig("CUT_FILE") == "1") {
            if (r == 1) {
                if (recording || IsWaitingForPatient())
                    StartRecording();
            } else if (recording) {
                StopRecording();
                NewCase();
                waitRef.store(ClockNow());
            }
        }
    }
    if (IsWaitingForPatient()) {
        double now = ClockNow();
        ShowMessage("Waiting for next patient... " + FormatDuration(std::floor(now - waitRef.load())), 1100);
        if (SteadyNow() - pruneRef_ > kWaitingPruneIntervalSec) {
            PruneWaiting(now - kWaitingKeepSec);
            pruneRef_ = SteadyNow();
        }
    }
    if (!recording)
        return;
    // A file whose folder was removed (or which was itself) holds nothing
    // any more: it is given up, and its records go into the next file.
    RecordingFileGone();
    if (!fileOpen_) {
        // A bed that records without a file (or whose file failed) tries a
        // new file at every pass.
        if (OpenRecordingFile()) {
            if (openFailLogged_.exchange(false)) {
                ShowMessage("Recording file opened: " + GetFilePath(), 3000);
                AddLog("Recording file opened: " + GetFilePath());
            }
        } else {
            ReportNoFile();
        }
    }
    if (SteadyNow() - flushRef_ > kRecordingFlushIntervalSec) {
        FlushRecording();
        flushRef_ = SteadyNow();
    } else {
        PlaceRestartPoint();
    }
    // The 48 hours count from the opening of the current file, so records
    // stamped far in the past cannot start a new file at every pass.
    if (fileOpen_ && SteadyNow() - fileOpenedSteady_.load() > kNewFileAfterSec)
        StartRecording();
}

void DISPLAY::PauseForHandOver()
{
    // Set first: a watchdog visit or a recording pass that starts now opens
    // nothing; one under way is waited for by the closes below.
    handOverPaused_.store(true);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    handOverSince_ = double(now.tv_sec) + now.tv_nsec * 1e-9 - 1;  // times of files may be coarse
    handOverFolders_.clear();
    for (const std::string& p : {GetFilePath(), MakeRecordingPath(ClockNow())})
        if (!p.empty())
            handOverFolders_.push_back(fs::path(p).parent_path().string());
    for (DEVICE* d : GetDevices())
        CloseDevice(d);
    CloseRecordingFile();
}

void DISPLAY::RemoveEmptyHandOverFiles()
{
    // The new instance is ended and waited for: a file of it still holding
    // no record is an empty recording nobody wants, which this instance's
    // new file replaces.
    handOverFolders_.push_back(fs::path(MakeRecordingPath(ClockNow())).parent_path().string());
    std::sort(handOverFolders_.begin(), handOverFolders_.end());
    handOverFolders_.erase(std::unique(handOverFolders_.begin(), handOverFolders_.end()), handOverFolders_.end());
    for (const std::string& folder : handOverFolders_) {
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string path = it->path().string();
            struct stat st {};
            if (it->path().extension() != ".medra" || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
                double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec * 1e-9 < handOverSince_ || IsRecordingTarget(path) ||
                ScanRecordingContent(path) != RecordingContent::NoRecord)
                continue;
            std::error_code rc;
            if (fs::remove(it->path(), rc))
                AddLog("Removed " + path + ": the new instance began it but was ended before its first record");
        }
    }
    handOverFolders_.clear();
}

void DISPLAY::ResumeAfterHandOver()
{
    if (!handOverPaused_.exchange(false))
        return;
    RemoveEmptyHandOverFiles();
    if (recording)
        OpenRecordingFile();
    // Each device opens again at once, on its own watcher when the bed runs
    // them, so that none waits for another's open.
    if (!watching_.load()) {
        WatchdogPass();
        return;
    }
    const std::vector<DeviceWatch*> all = AllWatches();
    {
        std::lock_guard lock(waitMutex_);
        for (DeviceWatch* w : all)
            w->visitNow = true;
    }
    waitCond_.notify_all();
}

void DISPLAY::PruneWaiting(double before)
{
    std::shared_lock lock(trackLock_);
    TRACK* ev = eventTrack_.load();
    for (TRACK* t : trackList_) {
        if (t == ev)
            continue;
        // Freed here, after the track's lock is let go.
        RecList old = t->TakeBefore(before);
    }
}

void DISPLAY::DevicesThread()
{
    // Every device has a watcher of its own: an open that waits (a TCP peer
    // that never answers, a server waiting for its device) holds up no
    // other device's open, first records or reopening after a hand-over.
    watching_.store(true);
    for (;;) {
        StartWatchers();
        std::unique_lock lock(waitMutex_);
        waitCond_.wait(lock, [this] { return stopFlag_.load() || devicesChanged_; });
        if (stopFlag_.load())
            break;
        devicesChanged_ = false;
    }
    JoinWatchers(false);
    watching_.store(false);
}

void DISPLAY::StartWatchers()
{
    std::vector<std::pair<DEVICE*, DeviceWatch*>> active;
    {
        std::shared_lock lock(deviceLock_);
        for (DEVICE* d : activeDevices_)
            if (auto it = watches_.find(d); it != watches_.end())
                active.emplace_back(d, it->second.get());
    }
    JoinWatchers(true);
    // A watcher that ends tells the watchdog thread, which joins it (and
    // starts another when its device was given to the bed again meanwhile).
    const auto ended = [this](DeviceWatch* w) {
        {
            std::lock_guard lock(waitMutex_);
            w->finished.store(true);
            devicesChanged_ = true;
        }
        waitCond_.notify_all();
    };
    // Named copies, not structured bindings: clang 14 (the fuzz build)
    // cannot capture a binding in a lambda.
    for (const auto& entry : active) {
        DEVICE* d = entry.first;
        DeviceWatch* w = entry.second;
        if (!w->thread.joinable())
            w->thread = GuardedThread(
                d->GetName() + ": the device's watcher",
                [this, d, w, ended] {
                    WatchLoop(d, *w);
                    ended(w);
                },
                [w, ended](const std::string&) { ended(w); });
    }
}

void DISPLAY::JoinWatchers(bool endedOnly)
{
    for (DeviceWatch* w : AllWatches())
        if (w->thread.joinable() && (!endedOnly || w->finished.load())) {
            w->thread.join();
            w->finished.store(false);
        }
}

std::vector<DISPLAY::DeviceWatch*> DISPLAY::AllWatches() const
{
    std::vector<DeviceWatch*> all;
    std::shared_lock lock(deviceLock_);
    for (const auto& [d, w] : watches_)
        all.push_back(w.get());
    return all;
}

void DISPLAY::WatchLoop(DEVICE* d, DeviceWatch& w)
{
    // The first visit comes at once: a (re)started program goes on
    // recording without a gap.
    do
        WatchDevice(d);
    while (!WatcherWait(d, w, watchdogPassMs.load()));
}

bool DISPLAY::WatcherWait(DEVICE* d, DeviceWatch& w, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    std::unique_lock lock(waitMutex_);
    // A device whose peer ended the connection is visited as soon as it
    // says so (DEVICE::LostConnection wakes the waiters).
    waitCond_.wait_until(lock, until, [&] {
        return stopFlag_.load() || w.removed || w.visitNow ||
               (d->IsConnectionLost() && d->GetState() == DEVICE::STATE_OPEN);
    });
    w.visitNow = false;
    return stopFlag_.load() || w.removed;
}

void DISPLAY::WakeWatchdog()
{
    // Taken and let go before the waiters are woken: a watcher that tests
    // its device between the loss and this call is then already waiting.
    {
        std::lock_guard lock(waitMutex_);
    }
    waitCond_.notify_all();
}

void DISPLAY::WatchdogPass()
{
    for (DEVICE* d : GetDevices())
        WatchDevice(d);
}

void DISPLAY::WatchDevice(DEVICE* d)
{
    // What escapes a device's open or close is logged; the device is closed,
    // and the next visit opens it again.
    if (!RunGuarded(d->GetName() + ": opening or closing", [&] { WatchDeviceOnce(d); }))
        RunGuarded(d->GetName() + ": closing after a failure", [&] {
            if (DeviceWatch* w = WatchOf(d)) {
                std::lock_guard op(w->op);
                d->Disconnect();
            }
        });
}

void DISPLAY::WatchDeviceOnce(DEVICE* d)
{
    // The device lock is not held here: opening and closing a device may
    // take long and join the driver's threads. The device's own operation
    // lock is: no other device's open or close waits for it.
    DeviceWatch* w = WatchOf(d);
    if (!w)
        return;  // never given to this bed
    std::lock_guard op(w->op);
    if (handOverPaused_.load())
        return;  // the new instance holds the ports now
    {
        std::shared_lock lock(deviceLock_);
        if (std::find(activeDevices_.begin(), activeDevices_.end(), d) == activeDevices_.end())
            return;  // removed meanwhile
    }
    uint8_t state = d->GetState();
    if (state == DEVICE::STATE_OPEN && d->IsConnectionLost()) {
        // The peer ended the connection: closed now, not after the no-data
        // time-out, and opened again at once, unless the connection it ended
        // lasted less than a watchdog pass: a peer that keeps closing is
        // tried again at the watchdog's pace.
        const bool again = SteadyNow() - d->GetStateSteady() >= watchdogPassMs.load() / 1000.0;
        AddLog(d->GetName() + ": the connection ended; " +
               (again ? "opening it again" : "opening it again at the watchdog's next visit") + "\n");
        d->Disconnect();
        if (!again)
            return;
        state = d->GetState();
    }
    if (state == DEVICE::STATE_CLOSED) {
        if (d->Connect() && !playing) {
            double now = ClockNow();
            playTime.store(now);
            timePos.store(now - GetStartTime() - timePage.load());
            playAnchorClock.store(now);
            playAnchorTime.store(now);
            playing.store(true);
        }
    } else if (state == DEVICE::STATE_OPEN) {
        // Silence counts from the last value, but never from before the
        // device was (re)opened: a reopened device gets its full time-out.
        double last = std::max(d->GetLastDataSteady(), d->GetStateSteady());
        if (last != 0 && SteadyNow() - last > d->noDataTimeout)
            d->Disconnect();
    }
}

// ---- packets of the recording file (their layout is core/RecFile's) ----

std::vector<uint8_t> DISPLAY::WriteHeader() const
{
    return MakeRecordingHeader(utcOffset.load(), GetAppState().programVersion);
}

bool DISPLAY::WriteDevInfo(GZWriter& w, DEVICE* device)
{
    // A failed write keeps the id: the device is described under it again.
    if (device->fileId == 0)
        device->fileId = deviceIds_.Take();
    if (device->fileId == 0)
        return false;
    return WriteDevInfoPacket(w, device->fileId, *device);
}

bool DISPLAY::WriteTrackInfo(GZWriter& w, TRACK* track, bool checks, const RecScale* scale)
{
    // A file with checks takes an id a check is made of only once no other
    // is left (its checks leave such tracks out of the order they travel in):
    // a track that comes after that still reaches the file.
    if (track->tid == 0)
        track->tid = static_cast<uint16_t>(trackIds_.Take(!checks));
    if (track->tid == 0 && checks)
        track->tid = static_cast<uint16_t>(trackIds_.Take(true));
    if (track->tid == 0)
        return false;
    if (!WriteTrackInfoPacket(w, *track, track->device ? track->device->fileId : 0,
                              scale ? *scale : TrackScale(*track)))
        return false;
    return WriteTrackOrder(w);
}

std::vector<uint16_t> DISPLAY::TrackOrderIds() const
{
    std::vector<uint16_t> ids;
    std::shared_lock lock(trackLock_);
    ids.reserve(std::min(trackOrder_.size(), kMaxTrackOrderIds));
    for (size_t i = 0; i < trackOrder_.size() && i < kMaxTrackOrderIds; ++i)
        ids.push_back(trackOrder_[i]->tid);
    return ids;
}

bool DISPLAY::WriteTrackOrder(GZWriter& w)
{
    if (!w.IsOpen())
        return false;
    return WriteTrackOrderPacket(w, TrackOrderIds());
}

bool DISPLAY::WriteResetEvents()
{
    TRACK* ev = eventTrack_.load();
    if (!ev || !fileOpen_)
        return false;
    std::lock_guard wl(writerMutex_);
    if (!writer_.IsOpen() || !fileOpen_)
        return false;
    described_.tracks.insert_or_assign(ev, TrackScale(*ev));
    described_.young[ev] = kRepeatRestarts;
    if (WriteResetEventsPacket(writer_) && WriteTrackInfo(writer_, ev, described_.checks) &&
        ev->WriteRecs(writer_, 0, 0))
        return true;
    FileFailedLocked("cannot write", false);
    return false;
}
