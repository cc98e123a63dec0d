#include "core/StatsJob.h"

#include <chrono>

#include "core/Rec.h"
#include "core/ThreadGuard.h"
#include "core/Track.h"
#include "core/TrackStats.h"

std::optional<std::string> StatsJob::Request(const TRACK& track, double start, double end)
{
    const Key key{&track, start, end, dataVersion_.load()};
    std::lock_guard lock(mutex_);
    if (ready_ == key)
        return text_;
    if (stop_)
        return std::nullopt;
    if (!(wanted_ == key)) {
        wanted_ = key;
        pending_ = true;
        if (!thread_.joinable())
            thread_ = GuardedThread("the statistics of a selection", [this] { Run(); });
        wake_.notify_one();
    }
    return std::nullopt;
}

bool StatsJob::WaitReady(int ms)
{
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, std::chrono::milliseconds(ms),
                          [this] { return wanted_.track == nullptr || ready_ == wanted_; });
}

void StatsJob::Stop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        wanted_ = Key();
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool StatsJob::Stale(const Key& key)
{
    if (dataVersion_.load() != key.version)
        return true;
    std::lock_guard lock(mutex_);
    return stop_ || !(wanted_ == key);
}

void StatsJob::Run()
{
    for (;;) {
        Key key;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || pending_; });
            if (stop_)
                return;
            key = wanted_;
            pending_ = false;
        }
        const auto abandon = [this, &key] { return Stale(key); };
        std::optional<std::string> computed = RangeStatsText(*key.track, key.start, key.end, abandon);
        if (!computed || abandon())
            continue;
        std::string text = std::move(*computed);
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return;
            if (!(wanted_ == key) || dataVersion_.load() != key.version)
                continue;
            ready_ = key;
            text_ = std::move(text);
            ++made_;
        }
        done_.notify_all();
    }
}
