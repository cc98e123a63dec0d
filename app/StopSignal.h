// The application's stop flag: a manual-reset flag that every application
// thread sleeps on with a time-out, so that setting it wakes them at once.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class AppStopSignal {
public:
    // Returns the flag: at once when it is set (or for 0 ms), otherwise after
    // the flag was set or the time has passed (monotonic deadline).
    bool Wait(int milliseconds)
    {
        if (flag_.load() || milliseconds <= 0)
            return flag_.load();
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return flag_.load(); });
        return flag_.load();
    }
    // Sets the flag (one atomic exchange) and wakes every waiter.
    void Set()
    {
        {
            std::lock_guard lock(mutex_);
            flag_.exchange(true);
        }
        cv_.notify_all();
    }
    bool IsSet() const { return flag_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> flag_{false};
};
