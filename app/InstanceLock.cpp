#include "app/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "platform/Folders.h"

std::string InstanceLock::LockPath()
{
    // One lock per user: the temporary folder is shared by every user.
    return RuntimeFolder() + "/OXUH_MR_RUNNING." + std::to_string(getuid()) + ".lock";
}

bool InstanceLock::Acquire()
{
    if (fd_.Valid())
        return true;
    // Close-on-exec: a restarted program must not inherit the lock.
    UniqueFd fd(open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid() || flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    fd_ = std::move(fd);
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
    if (!fd_.Valid())
        return;
    flock(fd_.Get(), LOCK_UN);
    fd_.Reset();
}
