/*
 * Takes up to three flock locks as one set. TryAcquire collects them in local descriptors and
 * moves them into the members only when no other holder was met, so a failed attempt leaves the
 * members empty. AcquireWaiting repeats that attempt until a deadline, and Release gives the set
 * back. The locks last only as long as their descriptors stay open.
 */
#include "app/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "app/ConfigFile.h"
#include "platform/Folders.h"

namespace {

// Held ends the whole attempt, because another recorder runs; Failed only leaves that one lock
// out.
enum class Take { Taken, Held, Failed };

// Close-on-exec: a restarted program must not inherit the lock. A folder is
// opened for reading only (every reader of the configuration may), a lock
// file for writing, made when missing.
Take TakeLock(const std::string& path, bool folder, UniqueFd& out, std::string& reason)
{
    // O_NOFOLLOW makes the open fail when the lock file's name is a symbolic link. A newly made
    // lock file is open to its owner only.
    const int flags = folder ? O_RDONLY | O_DIRECTORY | O_CLOEXEC : O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    UniqueFd fd(open(path.c_str(), flags, 0600));
    if (!fd.Valid()) {
        reason = std::strerror(errno);
        return Take::Failed;
    }
    // The lock belongs to this opening of the file, so a second InstanceLock in the same process
    // is turned away as well.
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Take::Held;
        reason = std::strerror(errno);
        return Take::Failed;
    }
    out = std::move(fd);
    return Take::Taken;
}

}  // namespace

std::string InstanceLock::ConfigFolder() const
{
    return configFolder_.empty() ? GetConfigFolder() : configFolder_;
}

std::string InstanceLock::LockPath() const
{
    const std::string folder = ConfigFolder();
    return folder.empty() ? std::string() : folder + "/mr.conf.lock";
}

std::string InstanceLock::SessionLockPath()
{
    // One lock per user: the temporary folder is shared by every user.
    return RuntimeFolder() + "/OXUH_MR_RUNNING." + std::to_string(getuid()) + ".lock";
}

std::vector<std::string> InstanceLock::HeldPaths() const
{
    std::vector<std::string> paths;
    if (folderFd_.Valid())
        paths.push_back(ConfigFolder());
    if (fd_.Valid())
        paths.push_back(LockPath());
    if (sessionFd_.Valid())
        paths.push_back(SessionLockPath());
    return paths;
}

InstanceLock::Outcome InstanceLock::TryAcquire()
{
    if (Held())
        return Outcome::Taken;
    problems_.clear();
    heldPath_.clear();
    const std::string folder = ConfigFolder();
    const struct {
        std::string path;
        bool folder;
        UniqueFd* slot;
    } locks[] = {
        {folder, true, &folderFd_},
        {LockPath(), false, &fd_},
        {SessionLockPath(), false, &sessionFd_},
    };
    // Closing these on an early return drops the locks already taken.
    UniqueFd taken[3];
    bool any = false;
    for (size_t n = 0; n < 3; ++n) {
        if (locks[n].path.empty())
            continue;
        std::string reason;
        switch (TakeLock(locks[n].path, locks[n].folder, taken[n], reason)) {
        case Take::Taken: any = true; break;
        case Take::Held: heldPath_ = locks[n].path; return Outcome::HeldElsewhere;  // what was taken is let go
        case Take::Failed: problems_.push_back({locks[n].path, reason}); break;
        }
    }
    if (!any)
        return Outcome::NoLock;
    for (size_t n = 0; n < 3; ++n)
        *locks[n].slot = std::move(taken[n]);
    return Outcome::Taken;
}

bool InstanceLock::AcquireWaiting(double seconds, const std::function<bool()>& giveUp)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        // Tried before the time is checked, so zero seconds still means one attempt. NoLock is
        // retried just like HeldElsewhere.
        if (Acquire())
            return true;
        if (Clock::now() >= end || (giveUp && giveUp()))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void InstanceLock::Release()
{
    // The folder, which TryAcquire asks for first, is freed last: whoever gets it finds the other
    // two already released.
    for (UniqueFd* fd : {&sessionFd_, &fd_, &folderFd_})
        if (fd->Valid()) {
            // An explicit unlock frees the lock even if a forked child still has a copy of the
            // descriptor.
            flock(fd->Get(), LOCK_UN);
            fd->Reset();
        }
}
