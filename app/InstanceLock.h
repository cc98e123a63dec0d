// Recorder mode: only one recorder runs per user and configuration. The
// process that holds an exclusive lock on the lock file beside the
// configuration is the recorder, whatever session or environment it was
// started from (a desktop, ssh, cron, a service). It also holds the lock of
// the user's runtime folder (RuntimeFolder(), platform/Folders.h), which an
// earlier version of the program took alone, so that neither records beside
// the other during an update.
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

    // The folder of the configuration the lock guards (default: the user's
    // configuration folder); set before Acquire.
    void SetConfigFolder(std::string folder) { configFolder_ = std::move(folder); }

    // Takes the lock without waiting; false when another process holds it or
    // the lock file cannot be opened.
    bool Acquire();
    // Tries again every few milliseconds until the lock is taken, `seconds`
    // have passed or `giveUp` says so.
    bool AcquireWaiting(double seconds, const std::function<bool()>& giveUp);
    void Release();
    bool Held() const { return fd_.Valid() || sessionFd_.Valid(); }

    // The lock file beside the configuration (empty without a configuration
    // folder), and the one of the runtime folder.
    std::string LockPath() const;
    static std::string SessionLockPath();

private:
    UniqueFd fd_;
    UniqueFd sessionFd_;
    std::string configFolder_;
};
