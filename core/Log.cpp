/*
 * Turns texts into time-stamped lines, queues them and copies them to standard error. AddLog
 * removes credentials, then stamps and queues the line under one mutex; TakeLogLines empties the
 * queue under the same mutex. That mutex also guards the count of dropped lines, while the
 * standard error switch is atomic and needs no lock.
 */
#include "core/Log.h"

#include "core/Credentials.h"
#include "core/StrUtil.h"

#include "core/TimeText.h"
#include "platform/Thread.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <mutex>

namespace {
std::mutex logMutex;
std::deque<std::string> logLines;
size_t droppedLines = 0;
std::atomic<bool> logToStderr{true};

// "2024-03-05 07:08:09.012 " is 24 characters.
constexpr size_t kStampLength = 24;

double NowSeconds()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double ComputeUtcOffset()
{
    time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    // tm_gmtoff counts seconds east of UTC, so the sign is turned: one hour east gives -3600, and
    // UTC time minus -3600 is local time.
    return -static_cast<double>(local.tm_gmtoff);
}
// A guarded thread's failure goes into the log, as RunGuarded's do.
void LogThreadFailure(const std::string& what, const std::string& why)
{
    AddLog(what + " failed unexpectedly: " + why);
}
// The constant exists for its initialiser, which registers the report during static
// initialisation.
[[maybe_unused]] const bool threadFailuresLogged = (SetThreadFailureReport(&LogThreadFailure), true);
}  // namespace

double LogUtcOffset()
{
    // One offset serves the whole run, so a daylight saving change does not shift later stamps.
    static const double offset = ComputeUtcOffset();
    return offset;
}

std::string FormatLogLine(double localSeconds, std::string text)
{
    std::string body;
    body.reserve(text.size() + 8);
    for (char c : text) {
        // Dropping the carriage returns first makes "\n" and "\r\n" both come out as one "\r\n".
        if (c == '\r')
            continue;
        if (c == '\n')
            body += '\r';
        body += c;
    }
    return FormatTime(localSeconds, 3, "-", ":", " ") + " " + body;
}

std::string LogLineText(const std::string& line)
{
    return line.size() >= kStampLength ? line.substr(kStampLength) : std::string();
}

std::string LogLineForStderr(const std::string& line)
{
    std::string out;
    out.reserve(line.size() + 1);
    size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r'))
        --end;
    for (size_t i = 0; i < end; ++i) {
        if (line[i] == '\r')
            continue;
        if (line[i] == '\n')
            out += "\\n";
        else
            out += line[i];
    }
    out += '\n';
    return out;
}

void AddLog(std::string text)
{
    // A line that quotes a server or a request path never shows a credential.
    text = WithoutCredentials(text);
    const double offset = LogUtcOffset();
    std::string forStderr;
    {
        std::lock_guard lock(logMutex);
        // Stamped under the lock so that lines queue in the order of their time stamps.
        logLines.push_back(FormatLogLine(NowSeconds() - offset, std::move(text)));
        while (logLines.size() > kMaxQueuedLogLines) {
            logLines.pop_front();
            ++droppedLines;
        }
        // Copied while the lock is held, because another thread may take or drop the queued line
        // once it is released.
        if (logToStderr.load())
            forStderr = LogLineForStderr(logLines.back());
    }
    // One write per line, outside the lock: a slow reader of standard error
    // never holds up the threads that log.
    for (size_t done = 0; done < forStderr.size();) {
        // write may accept only part of the line, so the loop goes on from done. An interrupted
        // call is repeated; another failure gives up the rest, and the queued line is unaffected.
        ssize_t n = ::write(STDERR_FILENO, forStderr.data() + done, forStderr.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
}

std::vector<std::string> TakeLogLines()
{
    std::lock_guard lock(logMutex);
    std::vector<std::string> out;
    out.reserve(logLines.size() + 1);
    if (droppedLines != 0) {
        // Stamped with the time of this call, which can be later than the stamps of the lines
        // after it.
        out.push_back(FormatLogLine(NowSeconds() - LogUtcOffset(),
                                    std::to_string(droppedLines) + " older log lines were dropped"));
        droppedLines = 0;
    }
    for (std::string& line : logLines)
        out.push_back(std::move(line));
    logLines.clear();
    return out;
}

void SetLogToStderr(bool on)
{
    logToStderr = on;
}
