#include "devices/QuietPoll.h"

#include "core/Clock.h"
#include "core/ThreadGuard.h"
#include "devices/Device.h"

void RunQuietPoll(DEVICE& device, const QuietPollTiming& timing, const std::function<bool()>& send)
{
    // WaitStop is true at once on a closing or closed device.
    auto stop = [&device](int ms) { return device.GetState() < DEVICE::STATE_OPENING || device.WaitStop(ms); };
    double last = 0;  // when the last request went out
    GuardedPasses passes(device.GetName() + ": the poll");
    while (device.GetState() >= DEVICE::STATE_OPENING) {
        if (stop(timing.waitMs))
            return;
        // No request is repeated for lack of an answer.
        if (last != 0 && device.GetLastRecvSteady() < last) {
            if (stop(timing.waitMs))
                return;
            continue;
        }
        const double since = SteadyNow() - last;
        if (since < timing.periodSec && stop(int((timing.periodSec - since) * 1000)))
            return;
        double now = SteadyNow();
        while (now - device.GetLastRecvSteady() <= timing.quietSec) {
            if (stop(timing.quietTickMs))
                return;
            now = SteadyNow();
        }
        // A request that failed unexpectedly is logged and awaits no answer:
        // the next goes out a period after the one before it.
        const double before = last;
        last = now;
        bool sent = true;
        if (!passes.Run([&] { sent = send(); }))
            last = before;
        else if (!sent)
            return;
    }
}
