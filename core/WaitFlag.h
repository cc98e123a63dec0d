// WaitFlag, the wait flag of worker threads: they sleep for a fixed period
// and wake at once when told to stop. A manual-reset flag: once set it stays
// set until its owner clears it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

class WaitFlag {
public:
    WaitFlag() = default;
    WaitFlag(const WaitFlag&) = delete;
    WaitFlag& operator=(const WaitFlag&) = delete;

    // Returns the flag: at once when it is set or when ms is 0 (or negative);
    // otherwise after it is set or the time has passed (measured on the
    // steady clock; spurious wake-ups do not end the wait early).
    bool Wait(int ms);

    // Sets the flag and wakes every waiter. The flag is stored under the
    // mutex, so a waiter about to sleep cannot miss the wake-up.
    void Set();
    void Reset();
    bool IsSet() const { return flag_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::atomic<bool> flag_{false};
};
