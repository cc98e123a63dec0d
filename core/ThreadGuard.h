// The guard of a piece of work (and of each pass of a long-running loop):
// what nothing below caught is logged in one line naming the work, and the
// caller goes on (or ends) by its own rule; nothing reaches std::terminate,
// and the beds record on. A thread starts through GuardedThread
// (platform/Thread.h), which runs its whole body under such a guard.
#pragma once
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "core/Clock.h"
#include "core/Log.h"
#include "platform/Thread.h"

// Runs body; false, with the escaped exception's text in *why, when
// something escaped it. Logs nothing: for a caller that decides how often
// a repeated failure is logged.
template <class Body>
bool RunCaught(Body&& body, std::string* why) noexcept
{
    try {
        body();
        return true;
    } catch (...) {
        try {
            if (why)
                *why = CurrentExceptionText();
        } catch (...) {
        }
        return false;
    }
}

// Runs body; false (after one log line "<what> failed unexpectedly: ...")
// when something escaped it.
template <class Body>
bool RunGuarded(const std::string& what, Body&& body) noexcept
{
    std::string why;
    if (RunCaught(body, &why))
        return true;
    try {
        AddLog(what + " failed unexpectedly: " + why);
    } catch (...) {
    }
    return false;
}

// The passes of a loop that goes on after a failed pass (a poll, a
// keep-alive, a worker taking one block at a time), each run under a guard.
// The first failure is logged with its reason, later ones counted and logged
// at most once a minute with the latest reason; what is still counted is
// logged when the loop ends. One thread's: not shared between threads.
class GuardedPasses {
public:
    static constexpr double kLogIntervalSec = 60.0;

    // what names the loop: "<device name>: the poll thread".
    explicit GuardedPasses(std::string what) : what_(std::move(what)) {}
    ~GuardedPasses()
    {
        if (pending_ != 0)
            LogPending();
    }
    GuardedPasses(const GuardedPasses&) = delete;
    GuardedPasses& operator=(const GuardedPasses&) = delete;

    // Runs one pass; false when something escaped it (logged as above).
    template <class Pass>
    bool Run(Pass&& pass) noexcept
    {
        std::string why;
        if (RunCaught(pass, &why))
            return true;
        Failed(why);
        return false;
    }
    uint64_t Failures() const { return failures_; }

private:
    void Failed(const std::string& why) noexcept
    {
        try {
            const double now = SteadyNow();
            if (failures_++ == 0) {
                lastLine_ = now;
                AddLog(what_ + " failed unexpectedly: " + why + "; it goes on with its next pass\n");
                return;
            }
            ++pending_;
            lastWhy_ = why;
            if (now - lastLine_ >= kLogIntervalSec) {
                lastLine_ = now;
                LogPending();
            }
        } catch (...) {
        }
    }
    void LogPending() noexcept
    {
        try {
            AddLog(what_ + ": " + std::to_string(pending_) + " more " + (pending_ == 1 ? "pass" : "passes") +
                   " failed unexpectedly (the last: " + lastWhy_ + ")\n");
            pending_ = 0;
        } catch (...) {
        }
    }

    std::string what_;
    uint64_t failures_ = 0;
    uint64_t pending_ = 0;
    double lastLine_ = 0;
    std::string lastWhy_;
};
