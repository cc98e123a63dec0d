// Operating-system services of the application object: the write test of
// the recording folder (the user's folders are in platform/Folders.h), the UTC offset, restarting the
// program and ending it in order on SIGTERM, SIGINT and SIGHUP.
#pragma once
#include "platform/Thread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// Whether the current user may create files in the folder (access test plus
// a real probe file); an empty or missing folder fails.
bool CanWriteFolder(const std::string& folder);
// Why it may not ("Read-only file system", "Not a directory", ...); empty
// when it may.
std::string FolderWriteProblem(const std::string& folder);

// UTC minus local time in seconds at the moment of the call (daylight saving
// included); east of Greenwich it is negative.
int GetUtcOffset();

// Seconds since 1970 UTC from the system clock.
double NowUtc();

// Starts this program's executable again with the given arguments (argv[0]
// included), without a shell, by its resolved path so that the new process
// carries the program's own name. False when it could not be started. The
// new process's id goes to *pid when given.
bool SpawnSelf(const std::vector<std::string>& argv, int* pid = nullptr, const std::vector<std::string>* env = nullptr,
               int handDown = -1);
// Starts the program file at path with the arguments (argv[0] included) in a
// session of its own, without a shell. False when it could not be started.
// It gets `env` ("NAME=value" entries) when given, else this process's
// environment, and the descriptor `handDown` (when not -1) as its
// descriptor kHandDownFd; no other descriptor of this process that is
// marked close-on-exec.
constexpr int kHandDownFd = 3;
bool SpawnInSession(const std::string& path, const std::vector<std::string>& argv, int* pid = nullptr,
                    const std::vector<std::string>* env = nullptr, int handDown = -1);
// This process's environment without the variables named, plus `extra`
// ("NAME=value" entries).
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& without,
                                         const std::vector<std::string>& extra);
// Whether the process runs the same executable file as this one.
bool RunsThisProgram(int pid);

// The path of this program's executable as the system resolves
// /proc/self/exe; "/proc/self/exe" itself when it cannot be resolved.
std::string SelfExecutablePath();

// Installs SIGTERM, SIGINT and SIGHUP handlers that write one byte to a pipe; returns
// the pipe's read end (non-blocking), or -1. The program's event loop
// watches it and ends in order when it becomes readable.
int InstallTerminationPipe();
// The signal number that arrived last (0 when none).
int LastTerminationSignal();
// When the first termination signal arrived, on the steady clock, read in
// the handler itself (a thread that takes it up later may wait for the
// processor on a loaded machine); the epoch when none did.
std::chrono::steady_clock::time_point FirstTerminationSteady();

// Takes the termination signals apart from the window's event loop: a
// thread of its own waits on the termination pipe and calls onSignal (on
// that thread) with each signal's number as it comes, so that the end
// begins at once whatever the window's thread is doing. Stop, or the
// destructor, ends the thread.
class TerminationWatcher {
public:
    TerminationWatcher() = default;
    TerminationWatcher(const TerminationWatcher&) = delete;
    TerminationWatcher& operator=(const TerminationWatcher&) = delete;
    ~TerminationWatcher() { Stop(); }
    // False when the pipe could not be installed (no signal is then taken).
    bool Start(std::function<void(int sig)> onSignal);
    void Stop();
    bool Running() const { return thread_.joinable(); }

private:
    GuardedThread thread_;
    std::atomic<bool> stop_{false};
};
