#include "app/AppPlatform.h"

#include "platform/Fd.h"
#include "platform/FileAccess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string_view>

extern char** environ;

namespace {

std::atomic<int> terminationWriteFd{-1};
// The watcher's wait also ends this often, so that Stop never depends on
// its wake-up byte alone.
constexpr int kWatcherWakeMs = 1000;
std::atomic<int> lastSignal{0};
// Nanoseconds of the steady clock (CLOCK_MONOTONIC, which the handler may
// read) when the first signal came; 0 before.
std::atomic<int64_t> firstSignalSteadyNs{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "the signal handler stores it");

void OnTerminationSignal(int sig)
{
    lastSignal = sig;
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) == 0) {
        int64_t none = 0;
        firstSignalSteadyNs.compare_exchange_strong(none, int64_t(now.tv_sec) * 1000000000 + now.tv_nsec);
    }
    int fd = terminationWriteFd.load();
    if (fd >= 0) {
        int saved = errno;
        char b = static_cast<char>(sig);
        [[maybe_unused]] ssize_t n = write(fd, &b, 1);
        errno = saved;
    }
}

}  // namespace

bool CanWriteFolder(const std::string& folder)
{
    return FolderWriteProblem(folder).empty();
}

std::string FolderWriteProblem(const std::string& folder)
{
    if (folder.empty())
        return "no folder is named";
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return std::strerror(ENOTDIR);
    return WriteAccessProblem(folder);
}

int GetUtcOffset()
{
    time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return static_cast<int>(-local.tm_gmtoff);
}

double NowUtc()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string SelfExecutablePath()
{
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size())
        return "/proc/self/exe";
    buf.resize(static_cast<size_t>(n));
    // An executable replaced since it started (an update) reads
    // "path (deleted)": the file now at the path is the one to start.
    constexpr std::string_view kDeleted = " (deleted)";
    if (buf.size() > kDeleted.size() && buf.compare(buf.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0 &&
        access(buf.c_str(), X_OK) != 0) {
        std::string stripped = buf.substr(0, buf.size() - kDeleted.size());
        if (access(stripped.c_str(), X_OK) == 0)
            return stripped;
        return "/proc/self/exe";
    }
    return buf;
}

bool SpawnSelf(const std::vector<std::string>& argv, int* pidOut, const std::vector<std::string>* env, int handDown)
{
    // Started by its resolved path: started as /proc/self/exe the new
    // process would be named "exe" in every process list.
    return SpawnInSession(SelfExecutablePath(), argv, pidOut, env, handDown);
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& without, const std::vector<std::string>& extra)
{
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool dropped = false;
        for (const std::string& w : without)
            dropped = dropped || name == w;
        if (!dropped)
            out.emplace_back(entry);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

bool RunsThisProgram(int pid)
{
    if (pid <= 0)
        return false;
    struct stat self {};
    struct stat other {};
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    return stat("/proc/self/exe", &self) == 0 && stat(exe.c_str(), &other) == 0 && self.st_dev == other.st_dev &&
           self.st_ino == other.st_ino;
}

bool SpawnInSession(const std::string& path, const std::vector<std::string>& argv, int* pidOut,
                    const std::vector<std::string>* env, int handDown)
{
    if (argv.empty())
        return false;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A new session: the started program must outlive this one's terminal
    // and process group.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    std::vector<char*> envp;
    if (env) {
        for (const auto& e : *env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    // The descriptor handed down becomes kHandDownFd of the new program
    // (dup2 clears its close-on-exec flag; one already at that number is
    // moved first, as dup2 onto itself would keep the flag).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    UniqueFd moved;
    bool ready = true;
    if (handDown == kHandDownFd) {
        moved.Reset(fcntl(handDown, F_DUPFD_CLOEXEC, kHandDownFd + 1));
        ready = moved.Valid();
        handDown = moved.Get();
    }
    if (ready && handDown >= 0)
        posix_spawn_file_actions_adddup2(&actions, handDown, kHandDownFd);
    const int rc =
        ready ? posix_spawn(&pid, path.c_str(), &actions, &attr, args.data(), env ? envp.data() : environ) : EBADF;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc == 0 && pidOut)
        *pidOut = pid;
    return rc == 0;
}

int InstallTerminationPipe()
{
    static int readFd = -1;
    if (readFd >= 0)
        return readFd;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    readFd = fds[0];
    terminationWriteFd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A closed terminal or a dropped session: the recording ends whole too.
    sigaction(SIGHUP, &sa, nullptr);
    return readFd;
}

int LastTerminationSignal()
{
    return lastSignal.load();
}

std::chrono::steady_clock::time_point FirstTerminationSteady()
{
    // libstdc++'s steady clock is CLOCK_MONOTONIC.
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(firstSignalSteadyNs.load()));
}

bool TerminationWatcher::Start(std::function<void(int sig)> onSignal)
{
    if (thread_.joinable())
        return true;
    const int fd = InstallTerminationPipe();
    if (fd < 0)
        return false;
    stop_ = false;
    thread_ = GuardedThread("the termination signal watcher", [this, fd, onSignal = std::move(onSignal)] {
        // A signal's byte is its number; Stop writes a 0 to wake the wait.
        while (!stop_.load()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, kWatcherWakeMs) < 0 && errno != EINTR)
                return;
            char bytes[16];
            ssize_t n = 0;
            while ((n = read(fd, bytes, sizeof bytes)) > 0)
                for (ssize_t i = 0; i < n && !stop_.load(); ++i)
                    if (bytes[i] != 0)
                        onSignal(static_cast<unsigned char>(bytes[i]));
        }
    });
    return true;
}

void TerminationWatcher::Stop()
{
    if (!thread_.joinable())
        return;
    stop_ = true;
    if (const int fd = terminationWriteFd.load(); fd >= 0) {
        const char wake = 0;
        [[maybe_unused]] ssize_t n = write(fd, &wake, 1);
    }
    thread_.join();
}
