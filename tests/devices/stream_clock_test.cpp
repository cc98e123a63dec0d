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

// A read that runs past the clock: a burst of backlog loses what lies past
// the clock and keeps the rest back to back; a clock that stepped back a
// little is waited out, one that stepped far back starts the stream over. Blocks placed as they come are refused while they would
// run ahead.
TEST(StreamClock, BurstsDropWhatRunsAheadAndAStepBackStartsOver)
{
    StreamClock clock(kRate);
    StreamClock::Step s = clock.Arrive(250, kT0 + 1);
    clock.Advance(s.keep);
    // 3 s of samples after a 2-s pause: a second past the clock.
    s = clock.Arrive(750, kT0 + 3);
    EXPECT_FALSE(s.flush);
    EXPECT_EQ(s.keep, 500u);
    EXPECT_EQ(s.dropped, 250u);
    EXPECT_DOUBLE_EQ(clock.At(0), kT0 + 1);  // back to back with the read before
    clock.Advance(s.keep);
    EXPECT_DOUBLE_EQ(clock.Next(), kT0 + 3);
    // The clock steps back a second: the reads past it are dropped until it
    // catches up, and the stream goes on back to back.
    s = clock.Arrive(25, kT0 + 3.1 - 1);
    EXPECT_FALSE(s.flush);
    EXPECT_EQ(s.keep, 0u);
    s = clock.Arrive(25, kT0 + 3.1);
    EXPECT_EQ(s.keep, 25u);
    EXPECT_DOUBLE_EQ(clock.At(0), kT0 + 3);
    clock.Advance(s.keep);
    // The clock steps back an hour.
    s = clock.Arrive(25, kT0 + 3.2 - 3600);
    EXPECT_TRUE(s.flush);
    EXPECT_EQ(s.keep, 25u);
    EXPECT_DOUBLE_EQ(clock.At(0), kT0 + 3.1 - 3600);

    StreamClock placed(10);
    EXPECT_DOUBLE_EQ(placed.Place(1, kT0), kT0 - 0.1);
    for (int k = 0; k < 5; ++k)  // a burst: back to back until half a second ahead
        EXPECT_DOUBLE_EQ(placed.Place(1, kT0), kT0 + 0.1 * k);
    EXPECT_TRUE(std::isnan(placed.Place(1, kT0)));
    EXPECT_DOUBLE_EQ(placed.Place(1, kT0 + 0.5), kT0 + 0.5);
    EXPECT_DOUBLE_EQ(placed.Place(1, kT0 + 5), kT0 + 4.9);        // late: over at the arrival
    EXPECT_DOUBLE_EQ(placed.Place(1, kT0 - 3600), kT0 - 3600.1);  // the clock stepped back
}
