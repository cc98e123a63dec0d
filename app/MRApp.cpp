#include "app/MRApp.h"

#include "core/ThreadGuard.h"
#include "devices/DeviceText.h"

#include "core/Random.h"

#include "app/AdmissionReport.h"
#include "app/AppPlatform.h"
#include "app/FileCut.h"
#include "app/Profile.h"
#include "app/ShellIntegration.h"
#include "core/AppState.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Encoding.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "core/UiHooks.h"
#include "devices/Bridge.h"
#include "devices/DeviceCatalogue.h"
#include "devices/DeviceText.h"
#include "platform/Folders.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How long a new instance whose hand-over channel closed may take to be
// seen ending.
constexpr int kSuccessorExitWaitMs = 1000;
// The longest line the hand-over channel takes (a reason why not).
constexpr size_t kMaxHandOverLine = 512;
// How long a failed new instance's lock may take to come back.
constexpr double kTakeBackWaitS = 10.0;

void JoinIfRunning(GuardedThread& t)
{
    if (!t.joinable())
        return;
    if (t.get_id() == std::this_thread::get_id())
        throw std::logic_error("application thread joined from itself");
    t.join();
}

}  // namespace

MRApp::MRApp()
    : beds_([this](const DISPLAY* b) { return bedOps_.shownName ? bedOps_.shownName(b) : std::string(); },
            [this](DISPLAY* b) {
                if (bedOps_.destroy)
                    bedOps_.destroy(b);
            })
{
    startTime_ = NowUtc();
    utcOffset_ = GetUtcOffset();
}

MRApp::~MRApp()
{
    // Normally ExitInstance has run already; otherwise it runs now, so that
    // no thread outlives the object and no saver points to it.
    ExitInstance();
}

std::string MRApp::GetVersionString()
{
    return std::to_string(kVersion[0]) + "." + std::to_string(kVersion[1]) + "." + std::to_string(kVersion[2]);
}

uint32_t MRApp::GetRandom()
{
    return ::GetRandom();  // the one process-wide generator
}

bool MRApp::SetRecorderMode(bool on)
{
    if (recorder_.load() == on)
        return true;
    if (on) {
        // An instance started by a restart waits for the ending one; the
        // mark is not handed on to programs this one starts.
        const char* from = std::getenv(kTakeOverEnv);
        const int previous = from ? std::atoi(from) : 0;
        if (from)
            unsetenv(kTakeOverEnv);
        // The lock lies beside the configuration this instance records with.
        const std::string configPath = configPath_.empty() ? GetConfigPath() : configPath_;
        if (!configPath.empty())
            instanceLock_.SetConfigFolder(std::filesystem::path(configPath).parent_path().string());
        if (handOver_.Valid() && !SayReadyToTakeOver(configPath)) {
            AddLog("viewer mode\n");
            lockOutcome_ = InstanceLock::Outcome::HeldElsewhere;
            return false;
        }
        lockOutcome_ = instanceLock_.TryAcquire();
        if (lockOutcome_ == InstanceLock::Outcome::HeldElsewhere && TakeOverFromPreviousInstance(previous))
            lockOutcome_ = InstanceLock::Outcome::Taken;
        if (lockOutcome_ != InstanceLock::Outcome::Taken) {
            if (lockOutcome_ == InstanceLock::Outcome::HeldElsewhere) {
                AddLog("another recorder holds the recorder lock " + instanceLock_.HeldPath() + "\n");
                TellPreviousItCannot("another recorder holds the recorder lock " + instanceLock_.HeldPath());
            } else {
                ReportLockProblems();
                TellPreviousItCannot("no recorder lock can be made");
            }
            AddLog("viewer mode\n");
            return false;
        }
        ReportLockProblems();
        recorder_ = true;
        GetAppState().recorderMode = true;
        AddLog("recorder mode\n");
        return true;
    }
    recorder_ = false;
    GetAppState().recorderMode = false;
    instanceLock_.Release();
    AddLog("non-recorder mode\n");
    return true;
}

void MRApp::ReportLockProblems()
{
    const auto& problems = instanceLock_.Problems();
    if (problems.empty())
        return;
    std::string why;
    for (const auto& p : problems)
        why += (why.empty() ? "" : "; ") + p.path + ": " + p.reason;
    if (lockOutcome_ == InstanceLock::Outcome::NoLock) {
        // Without any lock two recorders could write the same files and
        // open the same ports: nothing is recorded, and the window says why.
        StartNotice("Medra cannot record: no recorder lock can be made (" + why +
                    "). It shows files only until one of these folders can be used.");
        return;
    }
    const std::string folder = instanceLock_.ConfigFolder();
    std::string folderWhy;
    for (const auto& p : problems)
        if (p.path == folder || p.path == instanceLock_.LockPath())
            folderWhy = p.reason;
    std::string held;
    for (const std::string& path : instanceLock_.HeldPaths())
        held += (held.empty() ? "" : " and ") + path;
    if (folderWhy.empty()) {
        // Only the runtime folder's lock is missing: the configuration's
        // locks keep every other recorder of it away.
        AddLog("recorder lock: " + why + "; held: " + held + "\n");
        return;
    }
    StartNotice("The configuration folder " + folder + " cannot be written (" + folderWhy +
                "): settings changed in this run are not saved. The recorder lock is held on " + held + ".");
}

void MRApp::NoticeCutRecordingName(const std::string& bedName)
{
    // A name written into the file by hand, or an MR code that names a bed,
    // may be too long for the files named after it. The bed keeps its name
    // (the configuration stays as written) and records under the longest
    // start of its name that fits: its records are not lost for a name.
    const std::string why = RecordingNameProblem(bedName);
    if (why.empty())
        return;
    const std::string cut = RecordingFileBedName(DISPLAY::RecordingFolder(), GetConfig("FILENAME_TEMPLATE"), bedName);
    StartNotice("The bed \"" + bedName + "\" cannot name its recording files: " + why +
                ". It records into files named after the first " + std::to_string(cut.size()) +
                " bytes of its name (\"" + cut + "\"); a shorter bed name names them whole.");
}

void MRApp::StartNotice(const std::string& text)
{
    AddLog(text);
    startNotices_.push_back(text);
}

void MRApp::TakeHandOverChannel()
{
    // Only a socket at the agreed number counts: a stale variable must not
    // make this program write to whatever descriptor it names.
    const char* named = std::getenv(kTakeOverFdEnv);
    if (!named)
        return;
    const int fd = std::atoi(named);
    unsetenv(kTakeOverFdEnv);
    struct stat st {};
    if (fd != kHandOverFd || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return;
    // Not handed on to anything this program starts.
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    handOver_.Reset(fd);
}

bool MRApp::SayReadyToTakeOver(const std::string& configPath)
{
    // The configuration this instance will record with must be readable
    // (a missing one is made fresh): otherwise the ending instance records on.
    bool ok = false;
    std::error_code ec;
    ReadFileToString(configPath, &ok);
    if (!ok && std::filesystem::exists(configPath, ec)) {
        AddLog("restart: the configuration " + configPath + " cannot be read: not taking over\n");
        handOver_.Reset();
        return false;
    }
    const std::string ready = kReadyMessage;
    const bool said = send(handOver_.Get(), ready.data(), ready.size(), MSG_NOSIGNAL) == ssize_t(ready.size());
    // The channel stays open: the previous instance ends only once this one
    // says it records (ConfirmTakeOver) and takes over again when it fails.
    if (!said)
        handOver_.Reset();
    AddLog(said ? "restart: ready to take over\n" : "restart: the previous instance no longer listens\n");
    return true;
}

void MRApp::TellPreviousItCannot(const std::string& why)
{
    if (!handOver_.Valid())
        return;
    std::string line = std::string(kCannotMessage) + why;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    line += '\n';
    send(handOver_.Get(), line.data(), line.size(), MSG_NOSIGNAL);
    handOver_.Reset();
}

void MRApp::ConfirmTakeOver()
{
    if (!handOver_.Valid())
        return;
    const std::string word = kRecordingMessage;
    const bool said = send(handOver_.Get(), word.data(), word.size(), MSG_NOSIGNAL) == ssize_t(word.size());
    handOver_.Reset();
    AddLog(said ? "restart: recording; the previous instance ends\n"
                : "restart: the previous instance no longer listens\n");
}

bool MRApp::InitInstance(const std::vector<std::string>& args, int& exitCode)
{
    exitCode = 0;
    TakeHandOverChannel();
    const CommandLine cl = ParseCommandLine(args, PathExists);
    if (cl.mode == StartMode::Version || cl.mode == StartMode::Help) {
        if (cl.mode == StartMode::Help)
            std::fputs(UsageText().c_str(), stdout);
        return false;
    }
    // The recording files open with this program (its result changes nothing).
    RegisterFileType("medra", "MedraRecorder", SelfExecutablePath());
    switch (cl.mode) {
    case StartMode::Version:
    case StartMode::Help: return false;
    case StartMode::Update:
        // The updater reads the servers and the key from the configuration
        // and ends the program whatever its outcome.
        LoadGlobalConfig();
        exitCode = RunUpdateAndQuit() ? 0 : 1;
        if (exitCode != 0)
            std::fprintf(stderr, "Medra: the update was not installed (see the log)\n");
        return false;
    case StartMode::Recorder:
        if (SetRecorderMode(true)) {
            // Every live bed reports its patient and file to the admission server.
            GetAppState().admissionThread = [](DISPLAY* bed) {
                RunGuarded("admission report", [bed] { AdmissionThread(bed); });
            };
        } else if (lockOutcome_ != InstanceLock::Outcome::NoLock) {
            return false;  // a second recorder ends with its log line only
        }
        break;
    case StartMode::Viewer: break;
    }
    if (configPath_.empty() && recorder_)
        configPath_ = GetConfigPath();
    BuildDeviceCatalogue();

    std::vector<DISPLAY*> list = LoadConfig();
    // Said through the hooks, which show it once the window is there.
    for (const auto& path : cl.missing) {
        const std::string text = "Cannot open " + path + ": No such file or directory";
        AddLog(text);
        GetUiHooks().MessageBox(nullptr, text);
    }
    for (const auto& path : cl.files)
        if (bedOps_.openFile)
            if (DISPLAY* bed = bedOps_.openFile(path))
                list.push_back(bed);
    if (list.empty() && bedOps_.create)
        if (DISPLAY* bed = bedOps_.create(std::string(), SectionMap())) {
            list.push_back(bed);
            // Named after the MR code or the host.
            if (recorder_ && bedOps_.shownName)
                NoticeCutRecordingName(bedOps_.shownName(bed));
        }
    SetDisplays(std::move(list));
    if (recorder_) {
        SetConfigSaver([this] { SaveConfigText(); });
        saverInstalled_ = true;
    }
    // A new MR code is saved only now, with the beds in the list, so that the
    // saved file keeps every bed section.
    if (mrCodeNeedsSave_) {
        mrCodeNeedsSave_ = false;
        SaveConfigText();
    }
    if (recorder_) {
        StartThreads();
        if (startServices)
            startServices();
    }
    // What keeps this instance from recording as configured, in one box
    // once the window is there.
    if (!startNotices_.empty()) {
        std::string text;
        for (const std::string& n : startNotices_)
            text += (text.empty() ? "" : "\n\n") + n;
        startNotices_.clear();
        GetUiHooks().MessageBox(nullptr, text);
    }
    ReadRecentFiles();
    if (DISPLAY* bed = CurrentBed()) {
        std::string flag = ReadProfile(ProfilePath())["Global"]["MONITOR_VIEW"];
        monitorView = !flag.empty() ? flag == "1" : (bedOps_.isLive && bedOps_.isLive(bed));
    }
    return true;
}

void MRApp::ExitInstance()
{
    if (exited_)
        return;
    exited_ = true;
    // Recorder mode ends at once (nothing is saved or cut from here on), but
    // the lock is released only when every device is closed and every file
    // written: an instance waiting to take over then opens the same ports.
    const bool wasRecorder = recorder_.exchange(false);
    if (wasRecorder)
        GetAppState().recorderMode = false;
    stopSignal_.Set();
    JoinThreads();
    if (saverInstalled_) {
        SetConfigSaver(nullptr);
        saverInstalled_ = false;
    }
    // The beds leave the list where the end's guard still finds them: it
    // closes their files at its deadline whatever stage this thread is at.
    std::vector<DISPLAY*> beds;
    {
        std::lock_guard lock(endMutex_);
        beds = beds_.TakeAll();
        closing_ = beds;
    }
    CloseBeds(std::move(beds));
    WriteRecentFiles();
    if (wasRecorder) {
        instanceLock_.Release();
        AddLog("non-recorder mode\n");
    }
}

void MRApp::CloseBeds(std::vector<DISPLAY*> beds)
{
    // Every bed and device is told to stop first; then each stage runs for
    // every bed side by side, so the end takes as long as the slowest bed,
    // not the sum of every device's close (a thousand devices took 10 to
    // 46 s one by one on a loaded machine). The devices close before the
    // files, so that what they deliver until they stop (markers that came,
    // results a gateway held) is written; every file is closed whole before
    // any bed is freed.
    if (bedOps_.beginClose)
        for (DISPLAY* bed : beds)
            RunGuarded("stopping a bed", [&] { bedOps_.beginClose(bed); });
    if (bedOps_.closeDevices)
        ForEachBedAtOnce(beds, "closing a bed's devices", bedOps_.closeDevices);
    CloseFiles(beds);
    StopEndGuard();
    if (bedOps_.beginClose)
        ForEachBedAtOnce(beds, "freeing a bed", [this](DISPLAY* bed) { beds_.DeleteAll({bed}); });
    else
        beds_.DeleteAll(std::move(beds));
}

void MRApp::CloseFiles(const std::vector<DISPLAY*>& beds)
{
    if (!bedOps_.closeFile)
        return;
    ForEachBedAtOnce(beds, "closing a recording file", bedOps_.closeFile);
}

void MRApp::ForEachBedAtOnce(const std::vector<DISPLAY*>& beds, const char* what,
                             const std::function<void(DISPLAY*)>& step)
{
    if (beds.size() < 2) {
        for (DISPLAY* bed : beds)
            RunGuarded(what, [&] { step(bed); });
        return;
    }
    std::vector<GuardedThread> workers;
    for (DISPLAY* bed : beds) {
        try {
            workers.emplace_back(what, [&step, bed] { step(bed); });
        } catch (const std::system_error&) {
            RunGuarded(what, [&] { step(bed); });  // no thread left: here
        }
    }
    for (GuardedThread& t : workers)
        t.join();
}

bool MRApp::TakeOverFromPreviousInstance(int previous)
{
    if (previous <= 0 || previous == static_cast<int>(getpid()))
        return false;
    const std::string who = "the previous instance (" + std::to_string(previous) + ")";
    AddLog("waiting for " + who + " to end\n");
    const auto signalled = [] { return LastTerminationSignal() != 0; };
    if (instanceLock_.AcquireWaiting(kTakeOverWaitS, signalled))
        return true;
    if (signalled())
        return false;
    // Only the program that restarted is asked to end, and in order: its
    // recordings close whole.
    if (!RunsThisProgram(previous) || kill(previous, SIGTERM) != 0) {
        AddLog(who + " still holds the recorder lock\n");
        return false;
    }
    AddLog(who + " did not end: asking it to end\n");
    if (instanceLock_.AcquireWaiting(kTakeOverEndWaitS, signalled))
        return true;
    if (signalled())
        return false;
    // Hung in its shut-down: without a recorder nothing is recorded at all,
    // so the hung one is stopped (its file loses what it had not written).
    if (RunsThisProgram(previous) && kill(previous, SIGKILL) == 0) {
        AddLog(who + " hangs: stopped\n");
        if (instanceLock_.AcquireWaiting(kTakeOverKillWaitS, signalled))
            return true;
    }
    AddLog(who + " still holds the recorder lock\n");
    return false;
}

void MRApp::LoadGlobalConfig()
{
    ConfigMap global = DefaultGlobalConfig();
    const std::string path = configPath_.empty() ? GetConfigPath() : configPath_;
    bool ok = false;
    const std::string text = path.empty() ? std::string() : Utf8ToAnsi(ReadFileToString(path, &ok));
    if (ok)
        global = ParseConfigText(text, std::move(global)).global;
    MigrateServerKeys(global);
    ReplaceConfigMap(global);
}

std::vector<DISPLAY*> MRApp::LoadConfig()
{
    ParsedConfig parsed;
    if (recorder_) {
        parsed.global = DefaultGlobalConfig();
        bool ok = false;
        std::string text = configPath_.empty() ? std::string() : Utf8ToAnsi(ReadFileToString(configPath_, &ok));
        if (ok) {
            {
                std::lock_guard lock(confMutex_);
                confText_ = text;
            }
            parsed = ParseConfigText(text, std::move(parsed.global));
            for (const std::string& section : parsed.unowned)
                AddLog("configuration: the section [" + section +
                       "] belongs to no bed (no named bed header follows it); not read\n");
            // A header that stands twice in one bed gives one section: two
            // devices written so are one device now, and the user is told.
            for (const ConfigBed& bed : parsed.beds) {
                std::map<std::string, int> times;
                for (const std::string& header : bed.headers)
                    if (++times[header] == 2)
                        AddLog("configuration: bed \"" + bed.name + "\": the section [" + header +
                               "] stands more than once; read as one section, a later key replacing an earlier "
                               "one\n");
            }
        }
    }
    online_ = MigrateServerKeys(parsed.global);
    ReplaceConfigMap(parsed.global);
    std::string code = GetConfig("MRCODE");
    if (code.empty()) {
        code = MakeRandomCode();
        SetConfig("MRCODE", code);
        mrCodeNeedsSave_ = recorder_.load();
    }
    {
        std::lock_guard lock(confMutex_);
        mrCode_ = code;
    }
    // Before the beds: one that records from the start opens its file in the
    // folder it will keep using.
    CheckRecordingFolder();
    std::vector<DISPLAY*> beds;
    for (auto& bed : parsed.beds) {
        if (!bedOps_.create)
            break;
        NoticeCutRecordingName(bed.name);
        if (DISPLAY* d = bedOps_.create(bed.name, std::move(bed.sections)))
            beds.push_back(d);
    }
    return beds;
}

bool MRApp::SaveBuiltConfigAt(uint64_t generation)
{
    if (!recorder_)
        return true;  // nothing is saved outside recorder mode
    // The check and the save under one lock: a configuration from the
    // network counts itself before it waits for this lock to save.
    std::lock_guard saveLock(saveMutex_);
    if (remoteConfigGeneration_.load() != generation)
        return false;
    SaveConfigTextLocked(std::string());
    return true;
}

void MRApp::SaveRemoteConfigText(const std::string& text)
{
    ++remoteConfigGeneration_;
    SaveConfigText(text);
}

void MRApp::SaveConfigText(const std::string& given)
{
    if (!recorder_)
        return;
    std::lock_guard saveLock(saveMutex_);
    SaveConfigTextLocked(given);
}

void MRApp::SaveConfigTextLocked(const std::string& given)
{
    std::string text = given;
    if (text.empty()) {
        std::vector<SectionMap> sections;
        {
            auto holder = beds_.LockDisplaysShared();
            for (DISPLAY* bed : holder.Beds())
                if (bedOps_.sections)
                    sections.push_back(bedOps_.sections(bed));
        }
        // The file's own order of sections and keys is kept.
        std::string previous;
        {
            std::lock_guard lock(confMutex_);
            previous = confText_;
        }
        text = BuildConfigText(GetConfigMap(), sections, previous);
    }
    {
        std::lock_guard lock(confMutex_);
        confText_ = text;
    }
    if (!WriteConfigFile(configPath_, AnsiToUtf8(text)))
        AddLog("configuration could not be written to " + configPath_);
    confSent_ = false;
}

void MRApp::SetEventText(int n, const std::string& text)
{
    // An emptied preset keeps its stored text.
    if (text.empty() || GetConfig("EVT_TEXT_" + std::to_string(n)) == text)
        return;
    SetConfig("EVT_TEXT_" + std::to_string(n), text);
}

std::string MRApp::GetConfigText() const
{
    std::lock_guard lock(confMutex_);
    return confText_;
}

std::string MRApp::GetMrCode() const
{
    std::lock_guard lock(confMutex_);
    return mrCode_;
}

void MRApp::CheckRecordingFolder()
{
    // The fallback holds for this run only: the configuration keeps its
    // folder, so a network share that is back at the next start is used again.
    const std::string configured = GetConfig("SAVEDIR");
    // A folder that does not exist yet is made, with its parents.
    std::error_code ec;
    std::string problem;
    if (!configured.empty() && std::filesystem::path(configured).is_absolute() &&
        !std::filesystem::exists(configured, ec)) {
        if (std::filesystem::create_directories(configured, ec))
            AddLog("made the recording folder " + configured + "\n");
        else if (ec)
            problem = ec.message();
    }
    if (problem.empty())
        problem = FolderWriteProblem(configured);
    if (problem.empty()) {
        DISPLAY::SetRecordingFolderFallback(std::string(), std::string());
        return;
    }
    const std::string desktop = DesktopFolder();
    DISPLAY::SetRecordingFolderFallback(configured, desktop);
    if (!recorder_)
        return;
    std::filesystem::create_directories(desktop, ec);
    const std::string desktopProblem = FolderWriteProblem(desktop);
    const std::string named = configured.empty() ? std::string("(none set)") : configured;
    if (!desktopProblem.empty())
        StartNotice("The recording folder " + named + " cannot be written (" + problem +
                    ") and neither can the desktop folder " + desktop + " (" + desktopProblem +
                    "): records are kept in memory until one of them can be written.");
    else if (!configured.empty())
        StartNotice("The recording folder " + configured + " cannot be written (" + problem + "): recording to " +
                    desktop + " for now.");
}

void MRApp::StartThreads()
{
    lanThread_ = GuardedThread("LAN listener", [this] { lan_.Run(stopSignal_, IsBridgeInUse, lanOptions); });
    FileCutHooks hooks;
    double startLocal = startTime_ - utcOffset_;
    hooks.nowLocal = [this] { return NowUtc() - utcOffset_; };
    if (FileCutTestClock clock; ParseFileCutTestClock(std::getenv(kFileCutTestClockEnv), clock)) {
        AddLog("file cut: test clock\n");
        const double realStart = startTime_;
        startLocal = clock.start;
        hooks.nowLocal = [clock, realStart] { return clock.start + (NowUtc() - realStart) * clock.speed; };
    }
    hooks.recorderMode = [this] { return IsRecorderMode(); };
    hooks.cutHourly = [] { return GetConfig("CUT_HOURLY") == "1"; };
    hooks.cutFiles = [this] { CutAllFiles(); };
    hooks.anyBedRecording = [this] { return AnyBedRecording(); };
    hooks.restart = [this] { return Restart(); };
    hooks.wait = [this](int ms) { return stopSignal_.Wait(ms); };
    fileCutThread_ = GuardedThread("file cut", [hooks, startLocal] { FileCutThread(startLocal, hooks); });
}

bool MRApp::StartServiceThread(ServiceThread which, std::function<void()> body)
{
    GuardedThread& slot = which == ServiceThread::Upload ? uploadThread_
                          : which == ServiceThread::Web  ? webThread_
                                                         : filterLogThread_;
    if (slot.joinable() || stopSignal_.IsSet())
        return false;
    const char* name = which == ServiceThread::Upload ? "cloud upload"
                       : which == ServiceThread::Web  ? "web monitoring"
                                                      : "filter server log";
    slot = GuardedThread(name, std::move(body));
    return true;
}

void MRApp::JoinThreads()
{
    JoinIfRunning(fileCutThread_);
    JoinIfRunning(uploadThread_);
    JoinIfRunning(lanThread_);
    JoinIfRunning(webThread_);
    JoinIfRunning(filterLogThread_);
}

void MRApp::CutAllFiles()
{
    if (!bedOps_.cutFile || !bedOps_.isRecording)
        return;
    auto holder = beds_.LockDisplaysShared();
    for (DISPLAY* bed : holder.Beds())
        if (bedOps_.isRecording(bed))
            bedOps_.cutFile(bed);
}

bool MRApp::AnyBedRecording() const
{
    if (!bedOps_.isRecording)
        return false;
    auto holder = beds_.LockDisplaysShared();
    for (DISPLAY* bed : holder.Beds())
        if (bedOps_.isRecording(bed))
            return true;
    return false;
}

void MRApp::Quit(const std::string& reason)
{
    Quit(reason, std::chrono::steady_clock::now());
}

void MRApp::Quit(const std::string& reason, std::chrono::steady_clock::time_point decided)
{
    {
        std::lock_guard lock(quitMutex_);
        if (quitReason_.empty())
            quitReason_ = reason;
    }
    AddLog(reason + ": closing\n");
    // The flag first: a bed added after the walk below sees it (AddDisplay).
    stopSignal_.Set();
    StopBeds();
    // The shut-down on the window's thread closes every device and then its
    // bed's file, so that what the devices and the services deliver until
    // they stop (markers that came, results a gateway held) is written. The
    // guard closes the files itself when that has not happened in time.
    StartEndGuard(decided + std::chrono::milliseconds(kEndFileGraceMs));
    if (requestQuit)
        requestQuit();
}

void MRApp::StartEndGuard(std::chrono::steady_clock::time_point deadline)
{
    std::lock_guard lock(endMutex_);
    if (endGuard_ || filesClosed_)
        return;
    endDeadline_ = deadline;
    try {
        endGuard_ = std::make_unique<GuardedThread>("end guard", [this, deadline] { GuardFiles(deadline); });
    } catch (const std::system_error&) {
        // No thread left: the shut-down closes the files as it always does.
    }
}

std::chrono::steady_clock::time_point MRApp::EndDeadline() const
{
    std::lock_guard lock(endMutex_);
    return endDeadline_;
}

void MRApp::GuardFiles(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock wait(endMutex_);
    if (endCond_.wait_until(wait, deadline, [this] { return filesClosed_; }))
        return;
    AddLog("the recording files are not closed within " + std::to_string(kEndFileGraceMs / 1000) +
           " s of the end: they are closed now; what the devices deliver from here is not written\n");
    // The beds the shut-down took out are freed only once this thread is
    // joined (StopEndGuard); those still in the list stay there while it is
    // held. Both are read under the end's lock, under which the shut-down
    // moves them from one to the other.
    std::vector<DISPLAY*> beds = closing_;
    auto holder = beds_.LockDisplaysShared();
    wait.unlock();
    beds.insert(beds.end(), holder.Beds().begin(), holder.Beds().end());
    CloseFiles(beds);
}

void MRApp::StopEndGuard()
{
    {
        std::lock_guard lock(endMutex_);
        filesClosed_ = true;
    }
    endCond_.notify_all();
    if (endGuard_) {
        endGuard_->join();
        endGuard_.reset();
    }
    std::lock_guard lock(endMutex_);
    closing_.clear();
}

void MRApp::StopBeds()
{
    if (!bedOps_.beginClose)
        return;
    auto holder = beds_.LockDisplaysShared();
    for (DISPLAY* bed : holder.Beds())
        RunGuarded("stopping a bed", [&] { bedOps_.beginClose(bed); });
}

void MRApp::AddDisplay(DISPLAY* bed)
{
    beds_.AddDisplay(bed);
    if (bed && stopSignal_.IsSet() && bedOps_.beginClose)
        RunGuarded("stopping a bed", [&] { bedOps_.beginClose(bed); });
}

std::string MRApp::QuitReason() const
{
    std::lock_guard lock(quitMutex_);
    return quitReason_.empty() ? std::string("exit") : quitReason_;
}

bool MRApp::Restart()
{
    // This instance keeps recorder mode until its devices are closed and its
    // files written (ExitInstance); the new one waits for that. A test clock
    // stays with this instance.
    const std::vector<std::string> args = argv.empty() ? std::vector<std::string>{"Medra"} : argv;
    const std::vector<std::string> env =
        EnvironmentWith({kTakeOverEnv, kTakeOverFdEnv, kFileCutTestClockEnv},
                        {std::string(kTakeOverEnv) + "=" + std::to_string(getpid()),
                         std::string(kTakeOverFdEnv) + "=" + std::to_string(kHandOverFd)});
    static_assert(kHandOverFd == kHandDownFd);
    // The new instance says on its end of this pair when it is ready.
    int pair[2] = {-1, -1};
    UniqueFd ours, theirs;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
        ours.Reset(pair[0]);
        theirs.Reset(pair[1]);
    }
    bool started = false;
    int pid = 0;
    if (spawnSelf) {
        started = spawnSelf(args);  // a test's stand-in: taken as ready
    } else if (!ours.Valid()) {
        started = false;
    } else if (const char* command = std::getenv(kRestartCommandEnv); command && *command) {
        std::vector<std::string> testArgs = args;
        testArgs[0] = command;
        started = SpawnDetached(testArgs, &pid, &env, theirs.Get());
    } else {
        started = SpawnSelf(args, &pid, &env, theirs.Get());
    }
    theirs.Reset();
    std::string why = "could not be started";
    std::string heard;
    if (started && pid > 0 && !SuccessorSays(pid, ours.Get(), kReadyMessage, heard, why)) {
        EndSuccessor(pid, why);
        started = false;
    }
    if (!started && stopSignal_.IsSet()) {
        AddLog("restart: the new instance " + why + "\n");  // this instance ends anyway
        return false;
    }
    if (!started) {
        // Without a successor nothing would record: this instance goes on,
        // in a new file as at an hourly cut.
        AddLog("restart: the new instance " + why + "; this instance records on in new files\n");
        CutAllFiles();
        return false;
    }
    if (pid > 0) {
        // Ready: the devices, files and the lock go to the new instance, and
        // this one ends only once that one records.
        PauseForHandOver();
        const auto paused = std::chrono::steady_clock::now();
        if (!SuccessorSays(pid, ours.Get(), kRecordingMessage, heard, why)) {
            why = "was ready but " + why;
            EndSuccessor(pid, why);
            ResumeAfterHandOver(why);
            return false;
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - paused);
        AddLog("restart: the new instance records, " + std::to_string(took.count()) +
               " ms after this one let go of the recording\n");
    }
    Quit("restart");
    return true;
}

void MRApp::PauseForHandOver()
{
    handOverWasRecorder_ = recorder_.exchange(false);
    if (handOverWasRecorder_)
        GetAppState().recorderMode = false;
    if (bedOps_.pauseForHandOver) {
        auto holder = beds_.LockDisplaysShared();
        for (DISPLAY* bed : holder.Beds())
            bedOps_.pauseForHandOver(bed);
    }
    if (handOverWasRecorder_)
        instanceLock_.Release();
    AddLog("restart: the new instance is ready: devices and files closed, recorder lock released\n");
}

bool MRApp::ResumeAfterHandOver(const std::string& why)
{
    // The new instance is ended and waited for: its lock is free again
    // (another program may have taken it meanwhile, which is said).
    bool locked = !handOverWasRecorder_;
    if (handOverWasRecorder_) {
        const auto signalled = [] { return LastTerminationSignal() != 0; };
        locked = instanceLock_.AcquireWaiting(kTakeBackWaitS, signalled);
    }
    if (!locked) {
        const std::string text = "restart: the new instance " + why +
                                 "; this instance cannot record again: another recorder holds the recorder lock " +
                                 instanceLock_.HeldPath();
        AddLog(text + "\n");
        GetUiHooks().MessageBox(nullptr, text);
        return false;
    }
    if (handOverWasRecorder_) {
        recorder_ = true;
        GetAppState().recorderMode = true;
    }
    if (bedOps_.resumeAfterHandOver) {
        auto holder = beds_.LockDisplaysShared();
        for (DISPLAY* bed : holder.Beds())
            bedOps_.resumeAfterHandOver(bed);
    }
    AddLog("restart: the new instance " + why + "; this instance records on in new files\n");
    return true;
}

bool MRApp::SuccessorSays(int pid, int channel, const std::string& word, std::string& heard, std::string& why)
{
    // Only the new instance's word counts; no time alone makes this one let
    // go. The wait ends at its message, at the end of the new instance or
    // of its channel, at this instance's own end, or after the ready wait.
    const bool ready = word == kReadyMessage;
    int waitMs = kRestartReadyWaitMs;
    if (const char* ms = std::getenv(kRestartReadyWaitEnv); ms && std::atoi(ms) > 0)
        waitMs = std::atoi(ms);
    if (!ready)
        waitMs = std::min(waitMs, kRestartRecordingWaitMs);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // How the new instance ended, when it did (waited for up to `ms`). It is
    // looked at, not collected: a later look (the next word's wait) sees the
    // same end, and EndSuccessor collects it.
    const auto ended = [pid, &why, ready](int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            siginfo_t info{};
            if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
                why = std::string(ready ? "ended before it was ready" : "ended before it recorded") + " (" +
                      (info.si_code == CLD_EXITED ? "exit code " + std::to_string(info.si_status)
                                                  : "signal " + std::to_string(info.si_status)) +
                      ")";
                return true;
            }
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kRestartPollMs));
        }
    };
    // What the new instance said counts before how it ended: a word it wrote
    // just before its end is still read.
    const auto said = [&]() -> int {
        if (const size_t at = heard.find(word); at == 0) {
            heard.erase(0, word.size());
            return 1;
        }
        if (heard.compare(0, std::strlen(kCannotMessage), kCannotMessage) == 0) {
            const size_t eol = heard.find('\n');
            if (eol == std::string::npos && heard.size() <= kMaxHandOverLine)
                return 0;  // the rest of the reason is on its way
            std::string reason = heard.substr(std::strlen(kCannotMessage),
                                              std::min(eol, kMaxHandOverLine) - std::strlen(kCannotMessage));
            why = "could not take over (" + CleanDeviceText(reason, kMaxHandOverLine) + ")";
            return -1;
        }
        if (heard.size() >= word.size() || heard.compare(0, heard.size(), word, 0, heard.size()) != 0) {
            if (heard.find('\n') != std::string::npos || heard.size() > kMaxHandOverLine) {
                why = ready ? "said something else than that it was ready" : "said something else than that it records";
                return -1;
            }
        }
        return 0;
    };
    for (;;) {
        if (const int r = said(); r != 0)
            return r > 0;
        // Its end is looked at before the read: all it wrote before it ended
        // is in the channel by then, so its last words are never missed.
        const bool gone = ended(0);
        char buf[256];
        const ssize_t n = recv(channel, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            heard.append(buf, size_t(n));
            continue;
        }
        if (n == 0) {
            // Closed without a word: most often the program's end (its exit
            // closes the channel a moment before it can be waited for); else
            // a program that does not know the hand-over, or one that gave
            // up, ended below.
            if (!ended(kSuccessorExitWaitMs))
                why = ready ? "closed its hand-over channel without being ready"
                            : "closed its hand-over channel before it recorded";
            return false;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            why = std::string("could not be heard (") + std::strerror(errno) + ")";
            return false;
        }
        if (onSuccessorQuiet)
            onSuccessorQuiet(pid);
        if (gone)
            return false;
        if (stopSignal_.IsSet()) {
            why = ready ? "was not ready when this instance had to end"
                        : "did not record before this instance had to end";
            return false;
        }
        if (std::chrono::steady_clock::now() >= end) {
            why = std::string(ready ? "was not ready within " : "did not record within ") +
                  (waitMs % 1000 ? std::to_string(waitMs) + " ms" : std::to_string(waitMs / 1000) + " s");
            return false;
        }
        pollfd p{channel, POLLIN, 0};
        poll(&p, 1, kRestartPollMs * 5);
    }
}

void MRApp::EndSuccessor(int pid, std::string& why)
{
    // The process is this one's own child and not yet waited for, so its id
    // is still its own; the signals go to its process group (it leads a
    // session of its own), which ends a wrapper script with its program.
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != 0)
        return;  // ended already (and now reaped), or not a child
    kill(-pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSuccessorEndWaitMs);
    while (std::chrono::steady_clock::now() < end) {
        if (waitpid(pid, &status, WNOHANG) != 0) {
            why += ": ended it";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kRestartPollMs));
    }
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    why += ": stopped it";
}

bool MRApp::RunUpdateAndQuit(UpdateAsker asker)
{
    UpdateHooks hooks = updateHooks;
    if (asker == UpdateAsker::Server)
        hooks.message = [this](const std::string& text) {
            // Shown where the window shows a bed's state, for as long as a
            // notice of the recording; nothing to answer.
            auto holder = beds_.LockDisplaysShared();
            for (DISPLAY* bed : holder.Beds())
                bed->ShowMessage("Remote update: " + text, kRemoteUpdateNoticeMs);
        };
    if (!hooks.stopping)
        hooks.stopping = [this] { return stopSignal_.IsSet(); };  // shut-down ends the download
    if (!RunUpdate(hooks))
        return false;
    // The installer replaces this program: recorder mode is given up at the
    // normal shut-down.
    Quit("update");
    return true;
}

std::string MRApp::ProfilePath() const
{
    const std::string folder =
        configPath_.empty() ? GetConfigFolder() : std::filesystem::path(configPath_).parent_path().string();
    return folder.empty() ? std::string() : folder + "/profile.ini";
}

void MRApp::ReadRecentFiles()
{
    ProfileMap profile = ReadProfile(ProfilePath());
    recentLoaded_ = true;
    auto& global = profile["Global"];
    for (size_t n = 0; n < kRecentFileCount; ++n) {
        const std::string& v = global["RECENT_FILE" + std::to_string(n)];
        if (!v.empty() && std::find(recentFiles_.begin(), recentFiles_.end(), v) == recentFiles_.end())
            recentFiles_.push_back(v);
    }
}

void MRApp::WriteRecentFiles()
{
    // A process that ended before reading the list (a second recorder, the
    // version switch) must not wipe the list of the running one.
    const std::string path = ProfilePath();
    if (path.empty() || !recentLoaded_)
        return;
    ProfileMap profile = ReadProfile(path);
    auto& global = profile["Global"];
    for (size_t n = 0; n < kRecentFileCount; ++n)
        global.erase("RECENT_FILE" + std::to_string(n));
    for (size_t n = 0; n < recentFiles_.size() && n < kRecentFileCount; ++n)
        global["RECENT_FILE" + std::to_string(n)] = recentFiles_[n];
    WriteProfile(path, profile);
}

MRApp& App()
{
    static MRApp app;
    return app;
}

std::string FindBridgeAddress(const std::string& name)
{
    return App().Lan().FindAddress(name);
}
