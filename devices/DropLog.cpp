/*
 * Gathers a device's drop counts and writes them as one rate-limited log line. Each DropLog joins
 * its owner's group when constructed and leaves it when destroyed, so the group must outlive it.
 * Add, Tick and Flush all go through WriteLocked, under the one mutex that guards the group and
 * its counters.
 */
#include "devices/DropLog.h"

#include <algorithm>

#include "core/Clock.h"
#include "core/Log.h"
#include "devices/Device.h"

void DropLogGroup::Tick()
{
    std::lock_guard lock(mutex_);
    WriteLocked(false);
}

void DropLogGroup::Flush()
{
    std::lock_guard lock(mutex_);
    WriteLocked(true);
}

// The caller must hold mutex_.
void DropLogGroup::WriteLocked(bool force)
{
    std::string counts;
    for (DropLog* log : logs_)
        if (log->pending_ != 0)
            counts += (counts.empty() ? "" : ", ") + std::to_string(log->pending_) + " " + log->what_ + " dropped";
    if (counts.empty())
        return;
    const double now = SteadyNow();
    // After a line at 100 s, drops at 130 s stay pending; a call from 160 s on writes them. A
    // negative lastLine_ means no line yet.
    if (!force && lastLine_ >= 0 && now - lastLine_ < kIntervalSec)
        return;
    lastLine_ = now;
    for (DropLog* log : logs_)
        log->pending_ = 0;
    AddLog(device_ + ": " + counts + "\n");
}

DropLog::DropLog(DEVICE& owner, std::string what) : group_(owner.DropLogs()), what_(std::move(what))
{
    std::lock_guard lock(group_.mutex_);
    group_.logs_.push_back(this);
}

DropLog::~DropLog()
{
    std::lock_guard lock(group_.mutex_);
    group_.logs_.erase(std::remove(group_.logs_.begin(), group_.logs_.end(), this), group_.logs_.end());
}

void DropLog::Add(const std::string& device, uint64_t n)
{
    if (n == 0)
        return;
    std::lock_guard lock(group_.mutex_);
    pending_ += n;
    total_ += n;
    group_.device_ = device;
    group_.WriteLocked(false);
}

uint64_t DropLog::Total() const
{
    std::lock_guard lock(group_.mutex_);
    return total_;
}

void DropLog::Reset()
{
    std::lock_guard lock(group_.mutex_);
    total_ = 0;
}
