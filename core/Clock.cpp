#include "core/Clock.h"

#include <chrono>
#include <mutex>

namespace {
std::mutex g_clockMutex;
std::function<double()> g_wall;
std::function<double()> g_steady;
}  // namespace

double ClockNow()
{
    {
        std::lock_guard lock(g_clockMutex);
        if (g_wall)
            return g_wall();
    }
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SteadyNow()
{
    {
        std::lock_guard lock(g_clockMutex);
        if (g_steady)
            return g_steady();
    }
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SetClockSource(std::function<double()> wall, std::function<double()> steady)
{
    std::lock_guard lock(g_clockMutex);
    g_wall = std::move(wall);
    g_steady = std::move(steady);
}
