#include "core/Log.h"

#include "core/TimeText.h"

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
    return FormatTime(localSeconds, 3, "-", ":", " ") + " " + body;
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
