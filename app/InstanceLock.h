// Recorder mode: only one recorder runs per user session. The process that
// holds an exclusive lock on the lock file in $XDG_RUNTIME_DIR (else the
// temporary folder) is the recorder.
#pragma once
#include <string>

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock() { Release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock without waiting; false when another process holds it or
    // the lock file cannot be opened.
    bool Acquire();
    void Release();
    bool Held() const { return fd_ >= 0; }

    // The lock file's path.
    static std::string LockPath();

private:
    int fd_ = -1;
};
