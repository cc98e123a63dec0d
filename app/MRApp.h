// The application object's plain part: mode, configuration, list of beds,
// background threads on one stop flag, start-up and shut-down in their order.
// The Qt application object (app/qt/CMRApp) drives it and adds the window,
// the 50 ms timer and the keypad hook.
#pragma once
#include "app/BedList.h"
#include "app/CommandLine.h"
#include "app/ConfigFile.h"
#include "app/InstanceLock.h"
#include "app/LanListener.h"
#include "app/RemoteCommands.h"
#include "app/Update.h"
#include "core/WaitFlag.h"
#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

class DISPLAY;
namespace Json {
class Value;
}

// What the application needs of a bed. Start-up installs the real bed
// operations; tests install fakes.
struct BedOps {
    std::function<DISPLAY*(const std::string& name, SectionMap sections)> create;
    std::function<DISPLAY*(const std::string& path)> openFile;
    std::function<void(DISPLAY*)> destroy;
    std::function<std::string(const DISPLAY*)> shownName;  // file stem or bed name
    std::function<SectionMap(const DISPLAY*)> sections;    // DISPLAY::GetConfig
    std::function<bool(const DISPLAY*)> isRecording;
    std::function<bool(const DISPLAY*)> isLive;
    std::function<bool(const DISPLAY*)> isFile;
    // A new recording file that keeps the patient id (hourly cut).
    std::function<void(DISPLAY*)> cutFile;
    // A restart's hand-over: devices and file closed, nothing opened until
    // resumed (DISPLAY::PauseForHandOver).
    std::function<void(DISPLAY*)> pauseForHandOver;
    std::function<void(DISPLAY*)> resumeAfterHandOver;
    // At shut-down, before any bed is deleted: asks the bed's threads and
    // devices to stop without waiting for them, so that every bed's devices
    // wind down at once. Set (the real beds): the beds are then deleted side
    // by side.
    std::function<void(DISPLAY*)> beginClose;
    // At shut-down, before the files are closed: the bed's devices closed,
    // side by side, what they deliver until they stop still written
    // (DISPLAY::CloseDevicesForEnd).
    std::function<void(DISPLAY*)> closeDevices;
    // At the end, before any bed is freed: the bed stops and its recording
    // file is closed whole at once (DISPLAY::CloseRecordingForEnd).
    std::function<void(DISPLAY*)> closeFile;
};

class MRApp {
public:
    // The project's version (CMakeLists.txt): major, minor, patch, 0.
    static constexpr uint8_t kVersion[4] = {MEDRA_VERSION_MAJOR, MEDRA_VERSION_MINOR, MEDRA_VERSION_PATCH, 0};
    static constexpr size_t kRecentFileCount = 10;

    MRApp();
    ~MRApp();
    MRApp(const MRApp&) = delete;
    MRApp& operator=(const MRApp&) = delete;

    // Bed operations and the hooks of the Qt side; set before InitInstance.
    void SetBedOps(BedOps ops) { bedOps_ = std::move(ops); }
    // Ends the message loop without asking anything, whatever dialog is open
    // (queued onto the user-interface thread by the Qt side); Quit and the
    // window's own close after its questions call it.
    std::function<void()> requestQuit;
    // Called in recorder mode after the application threads started (the
    // web-monitoring and upload services start here once they exist).
    std::function<void()> startServices;

    // Start-up up to the window: command line, configuration, beds, recording
    // folder, application threads, recent files. False ends the program
    // before the message loop with exitCode.
    bool InitInstance(const std::vector<std::string>& args, int& exitCode);
    // Shut-down: leaves recorder mode, stops and joins the threads, deletes
    // the beds, writes the recent files. Safe to call more than once.
    void ExitInstance();

    // Takes or gives up recorder mode.
    bool SetRecorderMode(bool on);
    bool IsRecorderMode() const { return recorder_.load(); }

    // --- configuration ---
    // Loads mr.conf (recorder mode) and returns one new bed per bed section.
    std::vector<DISPLAY*> LoadConfig();
    // Writes `text`, or the text built from the current state when it is
    // empty (recorder mode only). Saves never interleave.
    void SaveConfigText(const std::string& text = std::string());
    // The number of configuration texts the network has brought (edit_conf).
    // A change of the beds that was queued before a newer one came saves
    // nothing: SaveBuiltConfigAt writes the text built from the beds only
    // while the number is still `generation`.
    uint64_t RemoteConfigGeneration() const { return remoteConfigGeneration_.load(); }
    bool SaveBuiltConfigAt(uint64_t generation);
    // Saves a configuration text from the network (counted first).
    void SaveRemoteConfigText(const std::string& text);
    // Stores preset n ("EVT_TEXT_n"); an empty or unchanged text is ignored.
    void SetEventText(int n, const std::string& text);
    std::string GetConfigText() const;
    bool ConfigSent() const { return confSent_.load(); }
    void SetConfigSent() { confSent_ = true; }
    bool IsOnline() const { return online_.load(); }
    std::string GetMrCode() const;
    // Where mr.conf lives; tests point it elsewhere.
    void SetConfigPath(std::string path) { configPath_ = std::move(path); }
    const std::string& ConfigPath() const { return configPath_; }

    // --- beds ---
    // Changes of the list happen on the user-interface thread (the 50 ms
    // timer reads the current bed there); other threads queue them onto it.
    BedList<DISPLAY>& Beds() { return beds_; }
    void SetDisplays(std::vector<DISPLAY*> list) { beds_.SetDisplays(std::move(list)); }
    // A bed added once the program is ending is stopped at once (it opens
    // no device).
    void AddDisplay(DISPLAY* bed);
    void RemoveDisplay(DISPLAY* bed) { beds_.RemoveDisplay(bed); }
    DISPLAY* CurrentBed() const { return beds_.Current(); }

    // --- threads and services ---
    WaitFlag& StopSignal() { return stopSignal_; }
    // The service threads started by later services (in recorder mode, from
    // startServices); each must end at the stop flag. ExitInstance joins the
    // application's threads in the order file cut, upload, LAN listener, web
    // monitoring, filter-server reader. A slot already running is left alone.
    enum class ServiceThread { Upload, Web, FilterLog };
    bool StartServiceThread(ServiceThread which, std::function<void()> body);
    // The one way the program ends by its own decision (day change, remote
    // command, installer, reboot, signal): nothing is asked, the shut-down
    // closes the devices, then the recording files, then frees the beds,
    // and changes of beds nobody saved stay unsaved (logged with the
    // reason). Any thread. Every bed stops at once: no device opens from
    // then on, and an open that waits (a connect, a peer's connection) is
    // cut short. Whatever the shut-down does meanwhile, every recording file
    // is closed by kEndFileGraceMs after `decided` (the steady time the end
    // was decided: a signal's arrival; now when not given).
    static constexpr int kEndFileGraceMs = 2000;
    void Quit(const std::string& reason);
    void Quit(const std::string& reason, std::chrono::steady_clock::time_point decided);
    // When the end's guard closes every recording file still open (the
    // first Quit's `decided` plus kEndFileGraceMs); the epoch before any.
    std::chrono::steady_clock::time_point EndDeadline() const;
    // Why the program ends ("signal 15", "restart", ...; "exit" when the
    // window closed it).
    std::string QuitReason() const;
    // Starts this program again and ends this one (day change, remote
    // command) once the new instance records. The two speak over a socket
    // handed down to the new one as descriptor kHandOverFd (named by
    // kTakeOverFdEnv): it says kReadyMessage once started with its
    // configuration read; this one then closes its devices and files and
    // lets go of the recorder lock but keeps running; the new one takes the
    // lock, makes its beds and, once its window is up, says
    // kRecordingMessage (or kCannotMessage and why). Only then does this one
    // end. A new instance that cannot be started, ends, closes the channel,
    // says it cannot, or is silent past the ready wait at either step is
    // ended by its process id (its process group); this one takes the lock
    // back, records on in new files, says why in the log and returns false.
    // So at no moment do two instances record, and a failed successor never
    // leaves nobody recording.
    bool Restart();
    static constexpr int kHandOverFd = 3;
    static constexpr const char* kTakeOverFdEnv = "MEDRA_TAKE_OVER_FD";
    static constexpr const char* kReadyMessage = "ready\n";
    static constexpr const char* kRecordingMessage = "recording\n";
    static constexpr const char* kCannotMessage = "cannot: ";  // then why, to the line's end
    static constexpr int kRestartReadyWaitMs = 60000;
    // The wait for "recording" after "ready": the new instance then only
    // takes the free lock, makes its beds and shows its window (well under
    // a second, also on a loaded machine), so one that hangs there costs
    // seconds of recording, not a minute.
    static constexpr int kRestartRecordingWaitMs = 5000;
    static constexpr int kSuccessorEndWaitMs = 5000;
    static constexpr int kRestartPollMs = 20;
    // Test-only: the ready wait in milliseconds (a hanging new instance is
    // then ended sooner; the wait for "recording" is never longer).
    static constexpr const char* kRestartReadyWaitEnv = "MEDRA_TEST_RESTART_READY_MS";
    // Set by Restart for the instance it starts: the pid of the instance
    // that is ending. Taking recorder mode then waits for the lock up to
    // kTakeOverWaitS, asks a previous instance that still holds it to end
    // (SIGTERM) and waits kTakeOverEndWaitS more, then stops one that hangs
    // (SIGKILL). Only a process running this same program file is signalled.
    static constexpr const char* kTakeOverEnv = "MEDRA_TAKE_OVER_FROM";
    static constexpr double kTakeOverWaitS = 30.0;
    static constexpr double kTakeOverEndWaitS = 15.0;
    static constexpr double kTakeOverKillWaitS = 5.0;
    // Downloads, verifies and starts the installer package ("/u", remote
    // "update"); when it started, ends this program like Restart. The hooks
    // show the progress dialog and the messages (set by the Qt side). An
    // update the server asked for waits for nobody: what refused it goes to
    // the log and the status of every bed, never into a box to dismiss.
    enum class UpdateAsker { Person, Server };
    static constexpr int kRemoteUpdateNoticeMs = 300000;
    bool RunUpdateAndQuit(UpdateAsker asker = UpdateAsker::Person);
    // Said by an instance started by a restart once it records and its
    // window is up: the previous instance may end now. Called by the Qt side
    // from its event loop; does nothing without a hand-over channel.
    void ConfirmTakeOver();
    UpdateHooks updateHooks;
    // Test-only: a program started by Restart instead of this program (it
    // gets the same arguments).
    static constexpr const char* kRestartCommandEnv = "MEDRA_TEST_RESTART_COMMAND";
    // How Restart starts the new instance (tests replace it).
    std::function<bool(const std::vector<std::string>& argv)> spawnSelf;
    // Test-only: called when the new instance's channel held nothing new,
    // after the read (a test lets it speak and end there).
    std::function<void(int pid)> onSuccessorQuiet;
    // Runs one command of the web-monitoring service (on its thread): update,
    // restart, reboot, a new configuration, new, removed or redefined beds,
    // an event marker. An invalid command is logged and ignored; over a
    // plain link the commands that change the recorder are refused unless
    // the configuration opts in (app/RemoteCommands.h).
    void OnRemoteCommand(const std::string& event, const Json::Value& arg, RemoteLink link);
    // The most beds whose changes from the network may wait for the window
    // at once (twice the beds there may be: as many removed as made); a
    // change of another bed is refused.
    static constexpr size_t kMaxQueuedBedChanges = 2 * kMaxRemoteBeds;
    // The program that reboots the computer ("reboot"); tests replace it so
    // that no test ever reboots the machine it runs on.
    std::vector<std::string> rebootCommand{"systemctl", "reboot"};
    // Called where the bed list changes after a bed definition from the
    // network made a bed (its filters follow once the list is there).
    std::function<void()> onRemoteBed;
    // Runs a change of the bed list where the list changes (the Qt side
    // queues it onto the user-interface thread); unset: at once.
    std::function<void(std::function<void()>)> runOnUiThread;
    double StartTime() const { return startTime_; }
    // For the status message: the configuration text once after each save.
    bool TakeConfigToSend(std::string& text);
    LanListener& Lan() { return lan_; }
    std::vector<std::string> GetLanNames() const { return lan_.GetLanNames(); }
    // Set by tests before InitInstance.
    LanListener::Options lanOptions = LanListener::DefaultOptions();

    // --- small services ---
    uint32_t GetRandom();
    static std::string GetVersionString();
    double UtcOffset() const { return utcOffset_; }
    const std::vector<std::string>& RecentFiles() const { return recentFiles_; }
    std::vector<std::string>& RecentFiles() { return recentFiles_; }
    bool monitorView = false;
    // Command line as started (argv[0] first), for Restart.
    std::vector<std::string> argv;

private:
    void StartThreads();
    bool TakeOverFromPreviousInstance(int previous);
    // Waits until the new instance says `word` on the channel (true), or
    // ends, closes it, says it cannot, says something else, or the ready
    // wait passes (false, with why). `heard` keeps what came after a word.
    bool SuccessorSays(int pid, int channel, const std::string& word, std::string& heard, std::string& why);
    // Gives the devices, files and the recorder lock to the new instance,
    // and takes them back when it failed.
    void PauseForHandOver();
    bool ResumeAfterHandOver(const std::string& why);
    // Tells the instance that restarted this one why it cannot take over.
    void TellPreviousItCannot(const std::string& why);
    void EndSuccessor(int pid, std::string& why);
    void TakeHandOverChannel();
    bool SayReadyToTakeOver(const std::string& configPath);
    void ReportLockProblems();
    // Ends the beds taken out at shut-down, each stage for every bed side
    // by side: every bed and device told to stop, the devices closed (what
    // they deliver until they stop is written), the recording files closed
    // whole, and only then, once the end's guard is done with them, the
    // beds freed.
    void CloseBeds(std::vector<DISPLAY*> beds);
    // Tells every bed of the list to stop (its devices and their opens).
    void StopBeds();
    // Closes the recording file of every bed whole, side by side, before
    // any bed is freed.
    void CloseFiles(const std::vector<DISPLAY*>& beds);
    // Runs `step` on every bed, each on a thread of its own when there are
    // several (here when no thread can be started), and waits for all.
    static void ForEachBedAtOnce(const std::vector<DISPLAY*>& beds, const char* what,
                                 const std::function<void(DISPLAY*)>& step);
    // A notice of start-up shown in one box once the window is there (and
    // logged at once).
    void StartNotice(const std::string& text);
    // Says, at start, that a bed's name is too long for its recording files
    // and under which start of it the bed records.
    void NoticeCutRecordingName(const std::string& bedName);
    void LoadGlobalConfig();
    void RemoteBedDefinition(const Json::Value& arg);
    // Why a bed of this name with so many devices and filters would pass
    // the recorder's bounds (the number of beds, the devices and filters of
    // every bed together, the bed of that name counted as replaced); empty
    // when it fits. Asked when the command comes and again when the change
    // is made, so that commands queued behind each other cannot pass the
    // bounds together.
    std::string RemoteBedRoom(const std::string& name, size_t devices, size_t filters);
    void Reboot();
    // Logs a refused or ignored remote command once per key (a server that
    // repeats it does not fill the log).
    void RemoteNotice(const std::string& key, const std::string& line);
    void JoinThreads();
    void CheckRecordingFolder();
    std::string ProfilePath() const;
    void ReadRecentFiles();
    void WriteRecentFiles();
    void CutAllFiles();
    bool AnyBedRecording() const;

    BedOps bedOps_;
    BedList<DISPLAY> beds_;
    InstanceLock instanceLock_;
    InstanceLock::Outcome lockOutcome_ = InstanceLock::Outcome::Taken;
    // The socket on which this instance, started by a restart, tells the
    // ending one that it is ready to take over.
    UniqueFd handOver_;
    // Whether this instance held recorder mode when a restart paused it.
    bool handOverWasRecorder_ = false;
    std::vector<std::string> startNotices_;
    std::atomic<bool> recorder_{false};
    WaitFlag stopSignal_;
    LanListener lan_;
    GuardedThread fileCutThread_, uploadThread_, lanThread_, webThread_, filterLogThread_;

    std::string configPath_;
    mutable std::mutex confMutex_;  // confText_, mrCode_, and whole saves
    std::mutex saveMutex_;
    std::string confText_;
    std::string mrCode_;
    std::atomic<bool> confSent_{false};
    std::atomic<uint64_t> remoteConfigGeneration_{0};
    // A change of the beds a remote command asked for, made where the list
    // changes (the window's thread). Changes queue there at most one per
    // bed: each leaves the bed as a whole (made empty, replaced by a
    // definition, removed), so a newer one takes the queued one's place, and
    // a burst of commands costs the window one change per bed. The window
    // makes one change a turn of its event loop; once the program is ending
    // the queued ones are dropped (each logged). What a change throws is
    // logged.
    struct BedChange {
        enum class Kind { Make, Replace, Remove };
        Kind kind = Kind::Make;
        std::string name;
        SectionMap sections;  // Replace: the new bed's devices and filters
        size_t devices = 0, filters = 0;
        uint64_t generation = 0;  // RemoteConfigGeneration when it came
        std::string what;         // "remote edit_bed NAME", for the log
        int joined = 0;           // earlier queued changes it stands in for
    };
    void QueueBedChange(BedChange change);
    void MakeQueuedBedChange();
    void MakeBedChange(const BedChange& change);
    std::atomic<bool> updateUnderWay_{false};  // a remote update is queued or runs
    std::mutex bedChangesMutex_;
    std::vector<BedChange> bedChanges_;  // in the order their beds' first changes came
    bool bedChangeQueued_ = false;       // a call to make them is queued
    void SaveConfigTextLocked(const std::string& given);
    std::atomic<bool> online_{false};
    bool mrCodeNeedsSave_ = false;

    static constexpr size_t kMaxRemoteNotices = 256;
    std::mutex remoteNoticeMutex_;
    std::set<std::string> remoteNotices_;

    double startTime_ = 0;
    double utcOffset_ = 0;
    std::vector<std::string> recentFiles_;
    bool exited_ = false;
    bool recentLoaded_ = false;
    bool saverInstalled_ = false;
    mutable std::mutex quitMutex_;
    std::string quitReason_;
    // The end's guard (Quit): when the shut-down has not closed every
    // recording file within kEndFileGraceMs of the decision (the window's
    // thread held in a paint or on a slow X server, or starved, or the
    // devices slow to close), it closes every file still open itself: those
    // of the beds still in the list and of those the shut-down took out
    // (closing_), which are freed only once the guard is done.
    void StartEndGuard(std::chrono::steady_clock::time_point deadline);
    void GuardFiles(std::chrono::steady_clock::time_point deadline);
    // The shut-down's files are closed: the guard ends (joined, so that it
    // holds no bed any longer).
    void StopEndGuard();
    mutable std::mutex endMutex_;
    std::condition_variable endCond_;
    std::chrono::steady_clock::time_point endDeadline_{};
    bool filesClosed_ = false;
    std::vector<DISPLAY*> closing_;
    std::unique_ptr<GuardedThread> endGuard_;
};

// The one application object.
MRApp& App();

// The address of a wireless bridge heard on the local network ("" when its
// name was never heard); the byte-stream transport reaches a bridge with it.
std::string FindBridgeAddress(const std::string& name);
