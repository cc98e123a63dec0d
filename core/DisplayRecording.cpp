// The recording life cycle: file naming, open/close/start/stop/flush, patient
// presence, the recording-control thread and the device watchdog.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "core/Clock.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/FilterBase.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/StrUtil.h"
#include "core/TimeText.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "devices/Device.h"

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

std::string DesktopFolder()
{
    if (const char* d = std::getenv("XDG_DESKTOP_DIR"); d && *d)
        return d;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/Desktop";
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

}  // namespace

std::string DISPLAY::MakeRecordingPath(double now) const
{
    std::string folder = ::GetConfig("SAVEDIR");
    if (folder.empty())
        folder = DesktopFolder();
    std::string tmpl = ::GetConfig("FILENAME_TEMPLATE");
    if (tmpl.empty())
        tmpl = kDefaultTemplate;
    std::replace(tmpl.begin(), tmpl.end(), '\\', '/');

    double local = now - utcOffset.load();
    time_t secs = static_cast<time_t>(std::floor(local));
    struct tm tmv {};
    gmtime_r(&secs, &tmv);
    char year[16];
    std::snprintf(year, sizeof year, "%04d", tmv.tm_year + 1900);
    const std::string bed = CleanBedName(GetName());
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

bool DISPLAY::OpenRecordingFile()
{
    std::unique_lock gate(intakeGate_);
    return OpenRecordingFileLocked();
}

bool DISPLAY::OpenRecordingFileLocked()
{
    std::string path = MakeRecordingPath(ClockNow());
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);

    CloseRecordingFileLocked();

    std::lock_guard wl(writerMutex_);
    // A new recording never replaces an existing file: "_1", "_2", ... are
    // added before the extension until a free name is found.
    const std::string stem = path.substr(0, path.size() - 6);
    std::string candidate = path;
    bool opened = false;
    for (int n = 1; n <= kMaxNameSuffix; ++n) {
        if (writer_.Open(candidate, true)) {
            opened = true;
            break;
        }
        if (!fs::exists(candidate, ec))
            break;  // not a name clash: the folder is not writable
        candidate = stem + "_" + std::to_string(n) + ".medra";
    }
    if (!opened) {
        fileOpen_.store(false);
        return false;
    }
    std::vector<uint8_t> header = WriteHeader();
    if (!writer_.Write(header.data(), header.size())) {
        writer_.Close();
        fs::remove(candidate, ec);
        fileOpen_.store(false);
        return false;
    }
    writerSyncFd_ = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
    devicesInFile_.clear();
    tracksInFile_.clear();
    fileFlag.store(false);
    SetFilePath(candidate);
    fileOpen_.store(true);
    fileOpenedSteady_ = SteadyNow();
    return true;
}

void DISPLAY::CloseRecordingFile()
{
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
    fileOpen_.store(false);
    if (!writer_.Close())
        AddLog("Closing the recording file " + path + " failed");
    if (writerSyncFd_ >= 0) {
        ::fsync(writerSyncFd_);
        ::close(writerSyncFd_);
        writerSyncFd_ = -1;
    }
}

void DISPLAY::StartRecording()
{
    bool opened;
    {
        // The recording flag stays set across the switch, so that producers
        // keep serialising their records for the next file.
        std::unique_lock gate(intakeGate_);
        CloseRecordingFileLocked();
        waitRef.store(0);
        NewCaseLocked();
        opened = OpenRecordingFileLocked();
        recording.store(true);
        fileFlag.store(false);
        loading.store(false);
        playTime.store(ClockNow());
    }
    for (FILTER_BASE* f : GetFilters())
        f->Start();
    playAnchorClock.store(ClockNow());
    playAnchorTime.store(playTime.load());
    playing.store(true);
    ShowMessage("New recording has started", 1000);
    if (!opened)
        ReportNoFile();
    GetUiHooks().ClearEventsEditor(this);
    GetUiHooks().OnRecordingStarted(this);
}

void DISPLAY::ReportNoFile()
{
    std::string text = "Recording without a file: cannot create " + MakeRecordingPath(ClockNow());
    SetStatus(text, -1);
    if (!openFailLogged_.exchange(true))
        AddLog(text);
}

void DISPLAY::StopRecording()
{
    StopRecordingLocked();
    ShowMessage("Recording has stopped", 1000);
    GetUiHooks().ClearEventsEditor(this);
}

void DISPLAY::StopRecordingLocked()
{
    recording.store(false);
    waitRef.store(0);
    CloseRecordingFileLocked();
}

void DISPLAY::FlushRecording()
{
    int fd = -1;
    {
        std::lock_guard wl(writerMutex_);
        if (!writer_.IsOpen())
            return;
        writer_.Flush();
        if (writerSyncFd_ >= 0)
            fd = ::dup(writerSyncFd_);
    }
    // The disk sync runs outside the writer mutex so records keep flowing.
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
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
    while (!WaitStop(kRecordingPassMs))
        RecordingPass();
}

void DISPLAY::RecordingPass()
{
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
    if (!fileOpen_) {
        // A bed that records without a file tries again at every pass.
        if (OpenRecordingFile()) {
            openFailLogged_.store(false);
            ShowMessage("Recording file opened: " + GetFilePath(), 3000);
            AddLog("Recording file opened: " + GetFilePath());
        } else {
            ReportNoFile();
        }
    }
    if (SteadyNow() - flushRef_ > kRecordingFlushIntervalSec) {
        FlushRecording();
        flushRef_ = SteadyNow();
    }
    // The 48 hours count from the opening of the current file, so records
    // stamped far in the past cannot start a new file at every pass.
    if (fileOpen_ && SteadyNow() - fileOpenedSteady_ > kNewFileAfterSec)
        StartRecording();
}

void DISPLAY::PruneWaiting(double before)
{
    std::shared_lock lock(trackLock_);
    TRACK* ev = eventTrack_.load();
    for (TRACK* t : trackList_) {
        if (t == ev)
            continue;
        std::vector<std::unique_ptr<REC>> old;
        {
            std::unique_lock tl(t->lock);
            while (!t->recs.empty() && t->recs.front()->dt < before) {
                old.push_back(std::move(t->recs.front()));
                t->recs.pop_front();
            }
        }
    }
}

void DISPLAY::DevicesThread()
{
    while (!WaitStop(kWatchdogPassMs)) {
        for (DEVICE* d : GetDevices()) {
            if (WaitStop(kWatchdogPassMs))
                return;
            WatchDevice(d);
        }
    }
}

void DISPLAY::WatchdogPass()
{
    for (DEVICE* d : GetDevices())
        WatchDevice(d);
}

void DISPLAY::WatchDevice(DEVICE* d)
{
    // The device lock is not held here: opening and closing a device may
    // take long and join the driver's threads.
    std::lock_guard op(deviceOpMutex_);
    {
        std::shared_lock lock(deviceLock_);
        if (std::find(activeDevices_.begin(), activeDevices_.end(), d) == activeDevices_.end())
            return;  // removed meanwhile
    }
    uint8_t state = d->GetState();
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
