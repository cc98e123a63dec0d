#include "core/Log.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace {
std::mutex logMutex;
std::vector<std::string> logLines;
std::atomic<LogObserver> logObserver{nullptr};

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
    return -static_cast<double>(local.tm_gmtoff);
}
}  // namespace

double LogUtcOffset()
{
    static const double offset = ComputeUtcOffset();
    return offset;
}

std::string FormatLogLine(double localSeconds, std::string text)
{
    std::string body;
    body.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\r')
            continue;
        if (c == '\n')
            body += '\r';
        body += c;
    }
    double whole = std::floor(localSeconds);
    // Milliseconds are truncated, never rounded up into the next second.
    int millis = static_cast<int>((localSeconds - whole) * 1000.0);
    if (millis > 999)
        millis = 999;
    time_t t = static_cast<time_t>(whole);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return stamp + body;
}

std::string LogLineText(const std::string& line)
{
    return line.size() >= kStampLength ? line.substr(kStampLength) : std::string();
}

void AddLog(std::string text)
{
    const double offset = LogUtcOffset();
    std::lock_guard lock(logMutex);
    // Stamped under the lock so that lines queue in the order of their time stamps.
    logLines.push_back(FormatLogLine(NowSeconds() - offset, std::move(text)));
    if (auto obs = logObserver.load())
        obs(logLines.back());
}

std::vector<std::string> TakeLogLines()
{
    std::lock_guard lock(logMutex);
    std::vector<std::string> out;
    out.swap(logLines);
    return out;
}

void SetLogObserver(LogObserver observer) { logObserver = observer; }
