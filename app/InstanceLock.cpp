#include "app/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "app/ConfigFile.h"
#include "platform/Folders.h"

namespace {

// Close-on-exec: a restarted program must not inherit the lock.
UniqueFd LockFile(const std::string& path)
{
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid() || flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return UniqueFd();
    return fd;
}

}  // namespace

std::string InstanceLock::LockPath() const
{
    const std::string folder = configFolder_.empty() ? GetConfigFolder() : configFolder_;
    return folder.empty() ? std::string() : folder + "/mr.conf.lock";
}

std::string InstanceLock::SessionLockPath()
{
    // One lock per user: the temporary folder is shared by every user.
    return RuntimeFolder() + "/OXUH_MR_RUNNING." + std::to_string(getuid()) + ".lock";
}

bool InstanceLock::Acquire()
{
    if (Held())
        return true;
    const std::string path = LockPath();
    UniqueFd config;
    if (!path.empty()) {
        config = LockFile(path);
        if (!config.Valid())
            return false;
    }
    // The session's lock counts where it can be made; without a configuration
    // folder it is the only one.
    UniqueFd session(open(SessionLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (session.Valid() && flock(session.Get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    if (!session.Valid() && !config.Valid())
        return false;
    fd_ = std::move(config);
    sessionFd_ = std::move(session);
    return true;
}

bool InstanceLock::AcquireWaiting(double seconds, const std::function<bool()>& giveUp)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        if (Acquire())
            return true;
        if (Clock::now() >= end || (giveUp && giveUp()))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void InstanceLock::Release()
{
    for (UniqueFd* fd : {&sessionFd_, &fd_})
        if (fd->Valid()) {
            flock(fd->Get(), LOCK_UN);
            fd->Reset();
        }
}
