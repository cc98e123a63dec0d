// Recorder mode: only one recorder runs per user and configuration. The
// process that holds the lock is the recorder, whatever session or
// environment it was started from (a desktop, ssh, cron, a service).
//
// The lock is three exclusive file locks, each taken where it can be made:
// - the configuration folder itself: every instance that reads this
//   configuration can open its folder, even where it cannot write there (a
//   read-only mount, a folder owned by another user), so all of them meet
//   at this one;
// - the lock file beside the configuration (mr.conf.lock), which earlier
//   versions of the program took;
// - the lock file of the user's runtime folder (RuntimeFolder(),
//   platform/Folders.h), which a still earlier version took alone, and the
//   only one left when the configuration folder cannot even be made.
// One of them held by another process means another recorder runs. A lock
// that cannot be made is left out and named with its reason (Problems), so
// that the program can say where it stands.
#pragma once
#include <functional>
#include <string>
#include <vector>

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

    enum class Outcome {
        Taken,          // this process is the recorder
        HeldElsewhere,  // another process holds one of the locks
        NoLock,         // not one of the locks could be made
    };
    // Takes the locks without waiting; nothing is kept unless all that can
    // be made are taken.
    Outcome TryAcquire();
    bool Acquire() { return TryAcquire() == Outcome::Taken; }
    // Tries again every few milliseconds until the lock is taken, `seconds`
    // have passed or `giveUp` says so.
    bool AcquireWaiting(double seconds, const std::function<bool()>& giveUp);
    void Release();
    bool Held() const { return folderFd_.Valid() || fd_.Valid() || sessionFd_.Valid(); }

    // A lock that the last attempt could not make, and why ("Read-only file
    // system", ...).
    struct Problem {
        std::string path;
        std::string reason;
    };
    const std::vector<Problem>& Problems() const { return problems_; }
    // The lock another process held at the last attempt (empty when none).
    const std::string& HeldPath() const { return heldPath_; }
    // The locks held now, in the order above.
    std::vector<std::string> HeldPaths() const;

    // The configuration folder, the lock file beside the configuration
    // (empty without a configuration folder), and the one of the runtime
    // folder.
    std::string ConfigFolder() const;
    std::string LockPath() const;
    static std::string SessionLockPath();

private:
    UniqueFd folderFd_;
    UniqueFd fd_;
    UniqueFd sessionFd_;
    std::string configFolder_;
    std::vector<Problem> problems_;
    std::string heldPath_;
};
