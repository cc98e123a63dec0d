// The one way a thread starts in the layers below the window (platform,
// core, devices, drivers, formats and the services of app):
//     worker_ = GuardedThread(GetName() + ": the poll thread", [this] { PollThread(); });
// The whole body runs inside the guard, by construction: what escapes it is
// reported in one line ("<what> failed unexpectedly: <why>", into the log
// once core is linked) and the thread ends; nothing reaches std::terminate.
// tools/check-layers.py refuses every other way to start a thread there.
#pragma once
#include <exception>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

// The text of the exception being handled (inside a catch block only).
inline std::string CurrentExceptionText()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown failure";
    }
}

// Where a guarded thread's failure goes: the log sets itself here when the
// program starts (core/Log.cpp); until then, standard error.
using ThreadFailureReport = void (*)(const std::string& what, const std::string& why);
void SetThreadFailureReport(ThreadFailureReport report) noexcept;
// Reports "<what> failed unexpectedly: <why>"; never throws.
void ReportThreadFailure(const std::string& what, const std::string& why) noexcept;

class GuardedThread {
public:
    GuardedThread() noexcept = default;
    // Starts a thread that runs body() whole under the guard.
    template <class Body>
    GuardedThread(std::string what, Body&& body)
        : thread_([what = std::move(what), body = std::decay_t<Body>(std::forward<Body>(body))]() mutable noexcept {
              RunWhole(what, body);
          })
    {
    }
    // The same; after a failure is reported, onFailure(why) runs on the
    // thread (its own failure reported too), to end what the body left
    // half done.
    template <class Body, class OnFailure>
    GuardedThread(std::string what, Body&& body, OnFailure&& onFailure)
        : thread_([what = std::move(what), body = std::decay_t<Body>(std::forward<Body>(body)),
                   onFailure = std::decay_t<OnFailure>(std::forward<OnFailure>(onFailure))]() mutable noexcept {
              std::string why;
              if (!RunWhole(what, body, &why))
                  RunWhole(what, [&] { onFailure(why); });
          })
    {
    }
    GuardedThread(GuardedThread&&) noexcept = default;
    // As std::thread's: assigning over a thread that was not joined ends the program.
    GuardedThread& operator=(GuardedThread&&) noexcept = default;
    GuardedThread(const GuardedThread&) = delete;
    GuardedThread& operator=(const GuardedThread&) = delete;

    bool joinable() const noexcept { return thread_.joinable(); }
    void join() { thread_.join(); }
    void detach() { thread_.detach(); }
    std::thread::id get_id() const noexcept { return thread_.get_id(); }

private:
    template <class Body>
    static bool RunWhole(const std::string& what, Body&& body, std::string* whyOut = nullptr) noexcept
    {
        try {
            body();
            return true;
        } catch (...) {
            std::string why;
            try {
                why = CurrentExceptionText();
                if (whyOut)
                    *whyOut = why;
            } catch (...) {
            }
            ReportThreadFailure(what, why);
            return false;
        }
    }

    std::thread thread_;
};
