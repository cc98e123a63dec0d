// The request loop of monitors that answer one request with one reply and
// must not be asked while they talk: a request goes out at most every
// period, only once the line has been quiet for a while, and only after the
// monitor answered the one before. A monitor that stops answering gets no
// further request; the bed's watchdog closes and reopens it.
#pragma once
#include <functional>

class DEVICE;

struct QuietPollTiming {
    double periodSec = 2.0;  // least time between two requests
    double quietSec = 0.5;   // silence of the line before a request
    int waitMs = 500;        // pause of each round
    int quietTickMs = 100;   // how often the quiet line is looked at
};

// Runs on the driver's worker until the device leaves the open state, its
// stop flag is set or `send` (which writes one request) fails. A `send`
// that throws is logged (GuardedPasses) and the loop goes on. Every time is
// the steady clock's (SteadyNow, the device's GetLastRecvSteady): a step of
// the computer's clock neither holds the requests back nor hurries them.
void RunQuietPoll(DEVICE& device, const QuietPollTiming& timing, const std::function<bool()>& send);
