/*
 * Sleeps on a condition variable while the flag reads false; the flag itself is atomic, so
 * checking or clearing it takes no lock.
 */
#include "core/WaitFlag.h"

#include <chrono>

bool WaitFlag::Wait(int ms)
{
    if (flag_.load() || ms <= 0)
        return flag_.load();
    std::unique_lock lock(mutex_);
    cond_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return flag_.load(); });
    return flag_.load();
}

void WaitFlag::Set()
{
    {
        std::lock_guard lock(mutex_);
        flag_.store(true);
    }
    cond_.notify_all();
}

void WaitFlag::Reset()
{
    flag_.store(false);
}
