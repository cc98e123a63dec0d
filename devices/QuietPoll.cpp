#include "devices/QuietPoll.h"

#include "core/Clock.h"
#include "devices/Device.h"

void RunQuietPoll(DEVICE& device, const QuietPollTiming& timing, const std::function<bool()>& send)
{
    // WaitStop is true at once on a closing or closed device.
    auto stop = [&device](int ms) { return device.GetState() < DEVICE::STATE_OPENING || device.WaitStop(ms); };
    double last = 0;  // when the last request went out
    while (device.GetState() >= DEVICE::STATE_OPENING) {
        if (stop(timing.waitMs))
            return;
        // No request is repeated for lack of an answer.
        if (last != 0 && device.GetLastRecvTime() < last) {
            if (stop(timing.waitMs))
                return;
            continue;
        }
        const double since = ClockNow() - last;
        if (since < timing.periodSec && stop(int((timing.periodSec - since) * 1000)))
            return;
        double now = ClockNow();
        while (now - device.GetLastRecvTime() <= timing.quietSec) {
            if (stop(timing.quietTickMs))
                return;
            now = ClockNow();
        }
        last = now;
        if (!send())
            return;
    }
}
