/*
 * Gives drivers wall time in seconds and steady time in milliseconds, either of which can be
 * replaced while running. Each reader takes a snapshot of the shared override and uses the real
 * clock when its function is not set.
 */
#include "devices/DriverClock.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace {

struct Override {
    std::function<double()> wall;
    std::function<int64_t()> steady;
};

std::mutex overrideMutex;
std::shared_ptr<const Override> current;

std::shared_ptr<const Override> Current()
{
    // The returned copy keeps the Override alive, so its function runs after the lock is released,
    // even if another thread replaces it meanwhile.
    std::lock_guard lock(overrideMutex);
    return current;
}

}  // namespace

double DriverTimeNow()
{
    if (auto o = Current(); o && o->wall)
        return o->wall();
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(now).count();
}

int64_t DriverSteadyMs()
{
    if (auto o = Current(); o && o->steady)
        return o->steady();
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

void SetDriverClockForTests(std::function<double()> wallSeconds, std::function<int64_t()> steadyMs)
{
    std::shared_ptr<const Override> o;
    if (wallSeconds || steadyMs)
        o = std::make_shared<const Override>(Override{std::move(wallSeconds), std::move(steadyMs)});
    std::lock_guard lock(overrideMutex);
    current = std::move(o);
}
