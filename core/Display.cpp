// The bed: construction, destruction, lists, queries and texts.
#include "core/Display.h"
#include "core/ThreadGuard.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/AppState.h"
#include "core/Clock.h"
#include "core/Cmd.h"
#include "core/Config.h"
#include "core/FilterBase.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/TimeText.h"
#include "core/Track.h"
#include "devices/Device.h"

uint32_t ID_POOL::Take(bool heldToo)
{
    for (auto it = free_.begin(); it != free_.end(); ++it)
        if (heldToo || !Held(*it)) {
            const uint32_t id = *it;
            free_.erase(it);
            return id;
        }
    if (next_ != 0 && next_ <= maxId_) {
        const uint32_t id = next_++;
        if (Held(next_))
            next_ = heldHi_ + 1;
        return id;
    }
    if (heldToo && heldLo_ != 0 && heldNext_ <= heldHi_ && heldNext_ <= maxId_)
        return heldNext_++;
    return 0;
}

void ID_POOL::Free(uint32_t id)
{
    if (id != 0 && (Held(id) ? id < heldNext_ : id < next_))
        free_.insert(id);
}

bool ID_POOL::OutsideLeft() const
{
    if (next_ != 0 && next_ <= maxId_)
        return true;
    for (uint32_t id : free_)
        if (!Held(id))
            return true;
    return false;
}

void ID_POOL::SkipTo(uint32_t next)
{
    next_ = Held(next) ? heldHi_ + 1 : next;
}

namespace {
// Characters a name may not hold: path and section separators and every
// control character (a name reaches file names, where an escape or a line
// break would do harm).
bool IsForbiddenNameChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F || std::string_view("^:/\\[]").find(c) != std::string_view::npos;
}
}  // namespace

bool IsValidName(const std::string& name)
{
    if (name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), IsForbiddenNameChar);
}

namespace {
// How often a removal sets a device's stop flag again while its watcher
// still holds the device's operation lock.
constexpr int kDeviceStopRetryMs = 50;

// A name made safe for a path or a section: the forbidden characters become
// "_", and "." or ".." become "_".
std::string CleanName(const std::string& name)
{
    if (IsValidName(name))
        return name;
    if (name == "." || name == "..")
        return "_";
    std::string out = name;
    for (char& c : out)
        if (IsForbiddenNameChar(c))
            c = '_';
    return out;
}

// A device the user left unnamed carries its model as its name.
bool IsUnnamed(const DEVICE* d)
{
    return d->name.empty() || d->name == d->model;
}

std::string HostName()
{
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return "BED";
    return buf;
}
}  // namespace

std::string CleanBedName(const std::string& name)
{
    return CleanName(name);
}

TRACK* DISPLAY::MakeEventTrack()
{
    auto* t = new TRACK(this, nullptr, REC_STR, kEventTrackName, "", 0, 0, 0xFFFFFFFF, 0);
    AddTrack(t);
    eventTrack_.store(t);
    return t;
}

DISPLAY::DISPLAY(std::string bedName, SectionMap settings)
{
    const AppState& app = GetAppState();
    utcOffset.store(app.utcOffset);
    MakeEventTrack();

    if (!bedName.empty()) {
        name_ = std::move(bedName);
    } else {
        std::vector<std::string> taken = app.bedNames ? app.bedNames() : std::vector<std::string>();
        std::string base = ::GetConfig("MRCODE");
        if (base.empty())
            base = HostName();
        std::string candidate = base;
        for (int n = 1; std::find(taken.begin(), taken.end(), candidate) != taken.end(); ++n)
            candidate = base + std::to_string(n);
        name_ = candidate;
    }

    bedNameRead_ = name_;
    for (auto& [section, keys] : settings) {
        if (section.compare(0, 3, "DEV") == 0) {
            std::string devName = section.size() > 4 ? section.substr(4) : std::string();
            if (DEVICE* d = DeviceFromSettings(this, devName, keys)) {
                deviceOrigins_[d] = DeviceOrigin{section, d->name, d->SaveSettings()};
                madeSections_.insert(section);
                AddDevice(d);
            }
        } else if (section.compare(0, 4, "FILT") == 0) {
            std::string modname = section.size() > 5 ? section.substr(5) : std::string();
            if (app.createFilter)
                if (FilterBase* f = app.createFilter(this, modname)) {
                    filterOrigins_[f] = section;
                    madeSections_.insert(section);
                    AddFilter(f);
                }
        }
    }
    configRead_ = std::move(settings);

    if (HasDevice() && ::GetConfig("RECORD_WHEN_START") == "1") {
        if (::GetConfig("CUT_FILE") == "1")
            StartWaitingForPatient();
        else
            StartRecording();
    }

    if (app.recorderMode) {
        watchdogThread_ = GuardedThread("the device watchdog of " + GetName(), [this] { DevicesThread(); });
        recordingThread_ = GuardedThread("the recording of " + GetName(), [this] { RecordingThread(); });
        if (app.admissionThread) {
            auto body = app.admissionThread;
            admissionThread_ = GuardedThread("admission report", [this, body] { body(this); });
        }
    }
}

void DISPLAY::JoinThread(GuardedThread& t)
{
    if (!t.joinable())
        return;
    if (t.get_id() == std::this_thread::get_id())
        throw std::logic_error("internal error: a bed thread joins itself");
    t.join();
}

void DISPLAY::BeginClose()
{
    {
        std::lock_guard lock(waitMutex_);
        stopFlag_.exchange(true);
    }
    waitCond_.notify_all();
    cancel.store(true);
    for (DEVICE* d : GetDevices())
        d->RequestStop();
}

DISPLAY::~DISPLAY()
{
    {
        std::lock_guard lock(waitMutex_);
        stopFlag_.exchange(true);
    }
    waitCond_.notify_all();
    cancel.store(true);
    view.statsJob.Stop();  // it reads the tracks deleted below
    JoinThread(editThread);
    JoinThread(watchdogThread_);
    JoinThread(recordingThread_);
    JoinThread(admissionThread_);
    JoinThread(loadThread);
    JoinThread(saveThread);

    // Devices first: what they deliver until they stop still reaches the file.
    CloseEveryDevice();

    CloseRecordingFile();

    {
        std::unique_lock lock(trackLock_);
        trackOrder_.clear();
    }
    {
        std::unique_lock lock(deviceLock_);
        activeDevices_.clear();
    }
    std::vector<FilterBase*> filters;
    {
        std::unique_lock lock(filterLock_);
        filters.swap(filters_);
    }
    for (FilterBase* f : filters)
        delete f;
    std::vector<TRACK*> tracks;
    {
        std::unique_lock lock(trackLock_);
        tracks.swap(trackList_);
        tracks.insert(tracks.end(), deletedTracks_.begin(), deletedTracks_.end());
        deletedTracks_.clear();
        eventTrack_.store(nullptr);
    }
    for (TRACK* t : tracks)
        delete t;
    std::vector<DEVICE*> devices;
    {
        std::unique_lock lock(deviceLock_);
        devices.swap(allDevices_);
    }
    for (DEVICE* d : devices)
        delete d;
    undo_.Clear();
}

// ---- lists ----

void DISPLAY::AddTrack(TRACK* track)
{
    if (!track)
        return;
    std::unique_lock lock(trackLock_);
    track->bed = this;
    trackList_.push_back(track);
}

void DISPLAY::DeleteTrack(TRACK* track)
{
    if (!track)
        return;
    bool orderEmpty;
    {
        std::unique_lock lock(trackLock_);
        auto inList = std::find(trackList_.begin(), trackList_.end(), track) != trackList_.end();
        std::erase(trackOrder_, track);
        std::erase(trackList_, track);
        if (inList) {
            deletedTracks_.push_back(track);
            deletedCount_.fetch_add(1);
        }
        orderEmpty = trackOrder_.empty();
    }
    if (!recording)
        return;
    if (orderEmpty) {
        StopRecording();
        return;
    }
    std::lock_guard wl(writerMutex_);
    if (writer_.IsOpen())
        WriteTrackOrder(writer_);
}

bool DISPLAY::WriteTrackOrderToFile()
{
    std::lock_guard wl(writerMutex_);
    return writer_.IsOpen() && WriteTrackOrder(writer_);
}

bool DISPLAY::IsDeletedTrack(TRACK* track) const
{
    if (deletedCount_.load() == 0)
        return false;
    std::shared_lock lock(trackLock_);
    return std::find(deletedTracks_.begin(), deletedTracks_.end(), track) != deletedTracks_.end();
}

void DISPLAY::SetTrackOrder(std::vector<TRACK*> order)
{
    std::unique_lock lock(trackLock_);
    for (TRACK* t : order)
        std::atomic_ref<uint8_t>(t->shown).store(1);
    trackOrder_ = std::move(order);
}

void DISPLAY::SortActiveDevicesLocked()
{
    std::stable_sort(activeDevices_.begin(), activeDevices_.end(), [](DEVICE* a, DEVICE* b) {
        auto ia = static_cast<uint32_t>(DeviceTypeIndex(a));
        auto ib = static_cast<uint32_t>(DeviceTypeIndex(b));
        if (ia != ib)
            return ia < ib;
        return a->GetName() < b->GetName();
    });
}

void DISPLAY::AddDevice(DEVICE* device)
{
    if (!device)
        return;
    DeviceWatch* watch = nullptr;
    {
        std::unique_lock lock(deviceLock_);
        if (std::find(allDevices_.begin(), allDevices_.end(), device) == allDevices_.end())
            allDevices_.push_back(device);
        if (std::find(activeDevices_.begin(), activeDevices_.end(), device) == activeDevices_.end())
            activeDevices_.push_back(device);
        SortActiveDevicesLocked();
        auto& entry = watches_[device];
        if (!entry)
            entry = std::make_unique<DeviceWatch>();
        watch = entry.get();
    }
    // The watchdog thread starts the device's watcher at once.
    TellWatchdog(*watch, false);
}

void DISPLAY::TellWatchdog(DeviceWatch& watch, bool removed)
{
    {
        std::lock_guard lock(waitMutex_);
        watch.removed = removed;
        devicesChanged_ = true;
    }
    waitCond_.notify_all();
}

void DISPLAY::RemoveDevice(DEVICE* device)
{
    if (!device)
        return;
    {
        std::unique_lock lock(deviceLock_);
        std::erase(activeDevices_, device);
    }
    // Its watcher ends, and the watchdog thread joins it.
    if (DeviceWatch* watch = WatchOf(device))
        TellWatchdog(*watch, true);
    // Closed outside the device lock: closing joins the driver's threads,
    // which may be waiting for that lock in record intake.
    CloseDevice(device);
}

DISPLAY::DeviceWatch* DISPLAY::WatchOf(const DEVICE* device) const
{
    std::shared_lock lock(deviceLock_);
    auto it = watches_.find(device);
    return it == watches_.end() ? nullptr : it->second.get();
}

void DISPLAY::CloseDevicesForEnd()
{
    // No device opens from here (Connect asks whether the bed stops). The
    // closes do not wait for the watchers to end first: a close takes its
    // device from its watcher (CloseDevice); the destructor joins them.
    BeginClose();
    CloseEveryDevice();
}

void DISPLAY::CloseEveryDevice()
{
    // Every device was asked to stop (BeginClose) and winds down at once;
    // each close then joins only its own driver's threads.
    const std::vector<DEVICE*> devices = GetDevices();
    const auto close = [this](DEVICE* d) { RunGuarded(d->GetName() + ": closing", [&] { CloseDevice(d); }); };
    if (devices.size() < 2) {
        for (DEVICE* d : devices)
            close(d);
        return;
    }
    std::vector<GuardedThread> closers;
    closers.reserve(devices.size());
    for (DEVICE* d : devices) {
        try {
            closers.emplace_back(d->GetName() + ": closing", [close, d] { close(d); });
        } catch (const std::system_error&) {
            close(d);  // no thread left: here
        }
    }
    for (GuardedThread& t : closers)
        t.join();
}

void DISPLAY::CloseDevice(DEVICE* device)
{
    // The device's watcher may hold its operation lock while it opens the
    // device, and an open may wait long (a TCP server waits seconds for its
    // peer). The stop flag ends that wait first; Open clears the flag as it
    // starts, so it is set again until the lock is ours.
    // (A plain mutex polled with try_lock: the timed wait of std::timed_mutex
    // is invisible to ThreadSanitizer, which then reports the unlock.)
    DeviceWatch* watch = WatchOf(device);
    if (!watch) {
        device->Disconnect();  // never given to this bed: nothing opens it here
        return;
    }
    std::unique_lock op(watch->op, std::defer_lock);
    for (;;) {
        device->RequestStop();
        if (op.try_lock())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kDeviceStopRetryMs));
    }
    device->Disconnect();
}

void DISPLAY::AddFilter(FilterBase* filter)
{
    if (!filter)
        return;
    std::unique_lock lock(filterLock_);
    if (std::find(filters_.begin(), filters_.end(), filter) == filters_.end())
        filters_.push_back(filter);
}

std::vector<std::string> DISPLAY::MissingFilterSections() const
{
    std::vector<std::string> missing;
    std::shared_lock lock(filterLock_);
    for (const auto& [section, keys] : configRead_)
        if (section.compare(0, 4, "FILT") == 0 && !madeSections_.count(section))
            missing.push_back(section);
    return missing;
}

size_t DISPLAY::MakeMissingFilters()
{
    const AppState& app = GetAppState();
    if (!app.createFilter)
        return 0;
    size_t made = 0;
    for (const std::string& section : MissingFilterSections()) {
        const std::string modname = section.size() > 5 ? section.substr(5) : std::string();
        FilterBase* f = app.createFilter(this, modname);
        if (!f)
            continue;
        {
            std::unique_lock lock(filterLock_);
            filterOrigins_[f] = section;
            madeSections_.insert(section);
        }
        AddFilter(f);
        // A recording started without it: it starts now, as it would have then.
        if (IsRecording())
            f->Start();
        ++made;
    }
    return made;
}

std::unique_ptr<FilterBase> DISPLAY::RemoveFilter(FilterBase* filter)
{
    std::unique_lock lock(filterLock_);
    const auto end = std::remove(filters_.begin(), filters_.end(), filter);
    if (!filter || end == filters_.end())
        return nullptr;
    filters_.erase(end, filters_.end());
    filterOrigins_.erase(filter);
    return std::unique_ptr<FilterBase>(filter);
}

bool DISPLAY::HasDevice(const std::string& model) const
{
    std::shared_lock lock(deviceLock_);
    if (model.empty())
        return !activeDevices_.empty();
    return std::any_of(activeDevices_.begin(), activeDevices_.end(), [&](DEVICE* d) { return d->model == model; });
}

bool DISPLAY::HasSelectedTrack() const
{
    std::shared_lock lock(trackLock_);
    return std::any_of(trackOrder_.begin(), trackOrder_.end(), [](TRACK* t) { return t->selected != 0; });
}

std::vector<TRACK*> DISPLAY::GetSelectedTracks() const
{
    std::shared_lock lock(trackLock_);
    std::vector<TRACK*> out;
    for (TRACK* t : trackOrder_)
        if (t->selected)
            out.push_back(t);
    return out;
}

void DISPLAY::SelectTrack(TRACK* track)
{
    std::shared_lock lock(trackLock_);
    for (TRACK* t : trackOrder_)
        t->selected = t == track ? 1 : 0;
}

DISPLAY::TracksSharedHold DISPLAY::LockTracksShared() const
{
    TracksSharedHold hold;
    hold.list = std::shared_lock(trackLock_);
    for (TRACK* t : trackList_)
        hold.tracks.emplace_back(t->lock);
    return hold;
}

std::vector<TRACK*> DISPLAY::GetTracks() const
{
    std::shared_lock lock(trackLock_);
    return trackList_;
}

std::vector<TRACK*> DISPLAY::GetTrackOrder() const
{
    std::shared_lock lock(trackLock_);
    return trackOrder_;
}

std::vector<DEVICE*> DISPLAY::GetDevices() const
{
    std::shared_lock lock(deviceLock_);
    return activeDevices_;
}

std::vector<DEVICE*> DISPLAY::GetAllDevices() const
{
    std::shared_lock lock(deviceLock_);
    return allDevices_;
}

std::vector<FilterBase*> DISPLAY::GetFilters() const
{
    std::shared_lock lock(filterLock_);
    return filters_;
}

// ---- queries and texts ----

std::string DISPLAY::GetName() const
{
    std::lock_guard lock(nameMutex_);
    return name_;
}

void DISPLAY::SetName(const std::string& name)
{
    std::lock_guard lock(nameMutex_);
    name_ = name;
}

bool DISPLAY::IsLive() const
{
    return !loading && !fileFlag && HasDevice();
}

void DISPLAY::SetPatientId(const std::string& id)
{
    std::lock_guard lock(patientMutex_);
    if (patientId_ != id)
        patientId_ = id;
}

std::string DISPLAY::GetPatientId() const
{
    std::lock_guard lock(patientMutex_);
    return patientId_;
}

DISPLAY::PatientDetails DISPLAY::GetPatientDetails() const
{
    std::lock_guard lock(patientMutex_);
    return {patientAge, patientSex, patientWeight, patientHeight};
}

void DISPLAY::StartWaitingForPatient()
{
    waitRef.store(ClockNow());
}

void DISPLAY::StartPlaying(double clock, double head)
{
    AnchorPlay(clock, head);
    playing.store(true);
}

void DISPLAY::AnchorPlay(double clock, double head)
{
    playAnchorClock.store(clock);
    playAnchorTime.store(head);
}

void DISPLAY::StopPlaying()
{
    playing.store(false);
    AnchorPlay(0, 0);
}

void DISPLAY::SetStatus(const std::string& text, int percent)
{
    SetStatus(text, percent, std::string());
}

void DISPLAY::SetStatus(const std::string& text, int percent, const std::string& brief)
{
    std::unique_lock lock(statusLock_);
    status_.text = text;
    status_.brief = brief;
    status_.percent = percent;
    status_.expiry = 0;
}

void DISPLAY::ShowMessage(const std::string& text, int ms)
{
    std::unique_lock lock(statusLock_);
    status_.text = text;
    status_.brief.clear();
    status_.percent = -1;
    status_.expiry = text.empty() ? 0 : ClockNow() + ms / 1000.0;
}

DISPLAY::Status DISPLAY::GetStatus() const
{
    std::shared_lock lock(statusLock_);
    return status_;
}

std::string DISPLAY::FormatLocalTime(double t, int fractionDigits, const std::string& dateSep,
                                     const std::string& timeSep, const std::string& dateTimeSep) const
{
    return FormatTime(t - utcOffset.load(), fractionDigits, dateSep, timeSep, dateTimeSep);
}

SectionMap DISPLAY::GetConfig() const
{
    SectionMap out;
    const bool fromSections = !configRead_.empty();
    if (loading || fileFlag || (!fromSections && !HasDevice()))
        return out;

    // The bed's own section: under the name it was read with while that name
    // stands, with the keys it was read with.
    const std::string name = GetName();
    const std::string bedSection = "BED/" + (name == bedNameRead_ && fromSections ? name : CleanName(name));
    out[bedSection];
    std::shared_lock madeLock(filterLock_);  // madeSections_ grows when a filter is made later
    for (const auto& [section, keys] : configRead_) {
        if (section.compare(0, 4, "BED/") == 0) {
            if (section == "BED/" + bedNameRead_)
                out[bedSection] = keys;
            continue;  // another bed's header would split this bed in two
        }
        // What the program could not make (a device without a driver, a
        // filter it does not know, a section it does not use) stays as read.
        if (!madeSections_.count(section))
            out[section] = keys;
    }
    madeLock.unlock();

    {
        std::shared_lock lock(deviceLock_);
        // Devices made from a section and unchanged since keep that section
        // as read; the others get a section named after the device.
        std::vector<std::pair<DEVICE*, std::map<std::string, std::string>>> named, unnamed;
        for (DEVICE* d : activeDevices_) {
            std::map<std::string, std::string> settings = d->SaveSettings();
            auto origin = deviceOrigins_.find(d);
            if (origin != deviceOrigins_.end()) {
                const DeviceOrigin& o = origin->second;
                if (settings == o.loaded && d->name == o.name) {
                    auto read = configRead_.find(o.section);
                    out[o.section] = read != configRead_.end() ? read->second : settings;
                    continue;
                }
                // Changed: keys the device does not write itself stay, except
                // those whose old value would undo the change on reading
                // ("name" over the section's name, "sport" under "port").
                if (auto read = configRead_.find(o.section); read != configRead_.end())
                    for (const auto& [key, value] : read->second)
                        if (!o.loaded.count(key) && key != "name" && !(key == "sport" && settings.count("port")))
                            settings.emplace(key, value);
            }
            (IsUnnamed(d) ? unnamed : named).emplace_back(d, std::move(settings));
        }
        // A name the user gave keeps its section; two devices of one shown
        // name never share a section, the unnamed ones taking the suffixes.
        for (auto* group : {&named, &unnamed}) {
            for (auto& [d, settings] : *group) {
                const std::string base = "DEV/" + CleanName(d->GetName());
                std::string section = base;
                for (int n = 1; out.count(section); ++n)
                    section = base + std::to_string(n);
                for (auto it = settings.begin(); it != settings.end();)
                    it = it->second.empty() ? settings.erase(it) : std::next(it);
                out[section] = std::move(settings);
            }
        }
    }
    {
        std::shared_lock lock(filterLock_);
        for (FilterBase* f : filters_) {
            auto origin = filterOrigins_.find(f);
            if (origin == filterOrigins_.end()) {
                out.try_emplace("FILT/" + f->ModuleName());
                continue;
            }
            auto read = configRead_.find(origin->second);
            out[origin->second] = read != configRead_.end() ? read->second : std::map<std::string, std::string>();
        }
    }
    return out;
}

std::vector<TRACK_ROW> DISPLAY::HitTestTracks(int left, int top, int right, bool whileLoading) const
{
    constexpr int kDeviceHeaderHeight = 24;
    std::vector<TRACK_ROW> rows;
    std::shared_lock dl(deviceLock_);
    std::shared_lock tl(trackLock_);
    int y = top - static_cast<int>(view.trackScrollPos);
    std::set<DEVICE*> seen;
    for (TRACK* t : trackOrder_) {
        if (loading && !(whileLoading && loadShown))
            break;
        if (t->device && seen.insert(t->device).second) {
            rows.push_back({left, y, right, y + kDeviceHeaderHeight, t->device, nullptr});
            y += kDeviceHeaderHeight;
        }
        if ((!t->device || !t->device->hidden) && t->height != 0) {
            rows.push_back({left, y, right, y + t->height, nullptr, t});
            y += t->height;
        }
    }
    return rows;
}

double DISPLAY::GetStartTime() const
{
    std::lock_guard lock(rangeMutex_);
    return startTime_;
}

double DISPLAY::GetEndTime() const
{
    std::lock_guard lock(rangeMutex_);
    return endTime_;
}

void DISPLAY::SetTimeRange(double start, double end)
{
    std::lock_guard lock(rangeMutex_);
    startTime_ = start;
    endTime_ = end;
    timeTotal.store(end - start);
}

std::string DISPLAY::GetFilePath() const
{
    std::lock_guard lock(pathMutex_);
    return filePath_;
}

void DISPLAY::SetFilePath(const std::string& path)
{
    std::lock_guard lock(pathMutex_);
    filePath_ = path;
}

bool DISPLAY::ChangeData(const std::function<bool()>& step)
{
    // What is computed while the step runs (statistics, a frame) carries the
    // count in between and is stale after it, however the step ends. A step
    // that throws may have changed some tracks and not others: the bed no
    // longer matches its file.
    ++dataVersion;
    bool done = false;
    try {
        done = step();
    } catch (...) {
        ++dataVersion;
        modified.store(true);
        throw;
    }
    ++dataVersion;
    if (done)
        modified.store(true);
    return done;
}

bool DISPLAY::DoCommand(std::unique_ptr<CMD> cmd)
{
    if (!cmd)
        return false;
    return ChangeData([&] { return undo_.Do(std::move(cmd)); });
}

bool DISPLAY::WaitStop(int ms)
{
    std::unique_lock lock(waitMutex_);
    return waitCond_.wait_for(lock, std::chrono::milliseconds(std::max(ms, 0)), [this] { return stopFlag_.load(); });
}
