#include "core/Log.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex logMutex;
std::vector<std::string> logLines;
std::atomic<LogObserver> logObserver{nullptr};
}  // namespace

void AddLog(std::string text)
{
    std::lock_guard lock(logMutex);
    logLines.push_back(std::move(text));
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
