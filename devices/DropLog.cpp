#include "devices/DropLog.h"

#include "core/Clock.h"
#include "core/Log.h"

void DropLog::Add(const std::string& device, uint64_t n)
{
    if (n == 0)
        return;
    pending_ += n;
    total_ += n;
    double now = SteadyNow();
    if (lastLog_ >= 0 && now - lastLog_ < kIntervalSec)
        return;
    lastLog_ = now;
    AddLog(device + ": " + std::to_string(pending_) + " " + what_ + " dropped\n");
    pending_ = 0;
}

void DropLog::Reset()
{
    pending_ = 0;
    total_ = 0;
    lastLog_ = -1;
}
