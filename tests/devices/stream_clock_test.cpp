// The stream clock of devices that stamp blocks when they come in: reads
// late at random by up to 100 ms tile back to back; lost samples, a device
// that starts over and a clock step start the stream over at the arrival.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "devices/StreamClock.h"

namespace {
constexpr double kT0 = 1700000000.0;
constexpr double kRate = 250;
}  // namespace

TEST(StreamClock, LateReadsTileAndOnlyADriftPastTheBoundStartsOver)
{
    struct Case {
        const char* what;
        double pauseAt;    // seconds into the stream a pause of the samples begins (0: none)
        double pauseSec;   // samples lost in it
        double clockStep;  // the clock steps by this much at the pause
        bool startsOver;
    } cases[] = {
        {"late reads", 0, 0, 0, false},
        {"a drift within the bound", 5, 0.3, 0, false},
        {"samples lost", 5, 2, 0, true},
        {"the clock stepped back", 5, 0, -3600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StreamClock clock(kRate);
        std::mt19937 random(41);
        std::uniform_real_distribution<double> late(0, 0.1);
        double now = kT0, shift = 0;
        size_t sent = 0;  // samples the device has sent
        double expectedNext = 0;
        int startedOver = 0;
        bool paused = false;
        while (now < kT0 + 10) {
            now += 0.02 + late(random);
            if (c.pauseAt != 0 && !paused && now > kT0 + c.pauseAt) {
                paused = true;
                shift += c.clockStep;
                sent += size_t(c.pauseSec * kRate);  // sent while nobody read: lost
            }
            // What the device sent by now, read in one go.
            const auto due = size_t((now - kT0) * kRate);
            if (due <= sent)
                continue;
            const size_t n = due - sent;
            sent = due;
            const double start = clock.Stamp(n, now + shift);
            if (expectedNext != 0 && std::fabs(start - expectedNext) > 1e-6)
                ++startedOver;
            expectedNext = start + double(n) / kRate;
            // A block ends within the bound of its arrival.
            EXPECT_NEAR(start + double(n) / kRate, now + shift, 0.5);
        }
        EXPECT_EQ(startedOver, c.startsOver ? 1 : 0);
    }
}
