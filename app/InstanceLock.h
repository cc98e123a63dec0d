// Recorder mode: only one recorder runs per user session. The process that
// holds an exclusive lock on the lock file in the runtime folder
// (RuntimeFolder(), platform/Folders.h) is the recorder.
#pragma once
#include <functional>
#include <string>

#include "platform/Fd.h"

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock() { Release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock without waiting; false when another process holds it or
    // the lock file cannot be opened.
    bool Acquire();
    // Tries again every few milliseconds until the lock is taken, `seconds`
    // have passed or `giveUp` says so.
    bool AcquireWaiting(double seconds, const std::function<bool()>& giveUp);
    void Release();
    bool Held() const { return fd_.Valid(); }

    // The lock file's path.
    static std::string LockPath();

private:
    UniqueFd fd_;
};
