// The stream clock: blocks stamped when they come in tile back to back when
// read late at random by up to 100 ms, and lost samples, a device that starts
// over and a clock step start the stream over at the arrival; reads placed
// against both clocks drop what a burst or a step back of the computer's
// clock lays past the clock, and a step ahead leaves a hole.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "devices/StreamClock.h"
#include "support/FakeClock.h"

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
// the clock and keeps the rest back to back. A step of the computer's clock
// (the wall clock moving against the steady one) is no burst and no stall: a
// step back costs exactly its length of samples, a step ahead leaves a hole
// of its length, and either way the stream ends at the clock; a step far
// back starts the stream over. Blocks placed as they come are refused while
// they would run ahead, and until they are back at the clock.
TEST(StreamClock, BurstsDropWhatRunsAheadAndClockStepsCostTheirLength)
{
    constexpr double kS0 = 1000;
    double shift = 0;  // wall minus steady, less kT0 - kS0
    auto at = [&](double t) { return Arrival{kT0 + t + shift, kS0 + t}; };
    StreamClock clock(kRate);
    StreamClock::Step s = clock.Arrive(250, at(1));
    clock.Advance(s.keep);
    // 3 s of samples after a 2-s pause: a second past the clock.
    s = clock.Arrive(750, at(3));
    EXPECT_FALSE(s.flush);
    EXPECT_EQ(s.keep, 500u);
    EXPECT_EQ(s.dropped, 250u);
    EXPECT_DOUBLE_EQ(clock.At(0), kT0 + 1);  // back to back with the read before
    clock.Advance(s.keep);
    EXPECT_DOUBLE_EQ(clock.Next(), kT0 + 3);

    struct Case {
        const char* what;
        double step;
        size_t lost;  // samples dropped for the step
        bool flush;   // the held samples are handed over first
    } cases[] = {
        {"a step back of a second", -1, 250, false},
        {"a step back of 0.3 s", -0.3, 75, false},
        {"a step ahead of a second", 1, 0, true},
        {"a step back of an hour starts over", -3600, 0, true},
    };
    double t = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shift += c.step;
        size_t lost = 0;
        bool flushed = false;
        // Reads of 25 samples, on time by the steady clock, for 3 s.
        for (int k = 0; k < 30; ++k) {
            t += 0.1;
            s = clock.Arrive(25, at(t));
            flushed = flushed || s.flush;
            EXPECT_EQ(s.missing, 0u);
            lost += s.dropped;
            clock.Advance(s.keep);
        }
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(flushed, c.flush);
        EXPECT_NEAR(clock.Next(), kT0 + t + shift, 1e-4) << "the stream ends at the clock";
    }

    StreamClock placed(10);
    shift = 0;
    EXPECT_DOUBLE_EQ(placed.Place(1, at(0)), kT0 - 0.1);
    for (int k = 0; k < 5; ++k)  // a burst: back to back until half a second ahead
        EXPECT_DOUBLE_EQ(placed.Place(1, at(0)), kT0 + 0.1 * k);
    EXPECT_TRUE(std::isnan(placed.Place(1, at(0))));
    EXPECT_TRUE(std::isnan(placed.Place(1, at(0.5))));  // refused until back at the clock
    EXPECT_DOUBLE_EQ(placed.Place(1, at(0.6)), kT0 + 0.5);
    EXPECT_DOUBLE_EQ(placed.Place(1, at(5)), kT0 + 4.9);  // late: over at the arrival
    shift = -0.3;                                         // a step back costs 0.3 s of blocks
    for (double t2 : {5.1, 5.2, 5.3})
        EXPECT_TRUE(std::isnan(placed.Place(1, at(t2))));
    EXPECT_DOUBLE_EQ(placed.Place(1, at(5.4)), kT0 + 5);
    shift += 1;  // a step ahead leaves a hole of a second
    EXPECT_NEAR(placed.Place(1, at(5.5)), kT0 + 6.1, 1e-4);
    shift -= 3600;  // a step far back starts over
    EXPECT_NEAR(placed.Place(1, at(5.6)), kT0 + 6.2 - 3600, 1e-4);
}

// A line that keeps bringing bytes but falls behind (60 % of the stream for
// 8 s, then twice its pace until it caught up) is late, not lossy: no slot
// becomes a missing sample, none is dropped, and the samples keep their
// places by count. A read after a silence that finds the stream behind: the
// samples of the silence never came, and the stream starts over at the
// clock. A line that stays far behind
// without catching up starts over once it stayed so for kLateLineSec; one
// that catches up, however slowly, never does. Samples
// the driver knows lost become missing samples only as far as the stream is
// behind.
TEST(StreamClock, ASlowLineIsLateAndOnlyASilenceOrALastingLagIsLoss)
{
    constexpr double kS0 = 1000;
    auto at = [](double t) { return Arrival{kT0 + t, kS0 + t}; };
    StreamClock clock(kRate);
    double t = 0;
    size_t sent = 0, due = 0, missing = 0, dropped = 0;
    int flushes = 0;
    auto read = [&](size_t n, size_t lost = 0) {
        const StreamClock::Step s = clock.Arrive(n, at(t), lost);
        missing += s.missing;
        dropped += s.dropped;
        flushes += s.flush ? 1 : 0;
        clock.Advance(s.keep);
        sent += n;
    };
    for (; t < 1 - 1e-9; due += 25)
        t += 0.1, read(25);
    for (int k = 0; k < 80; ++k, due += 25)
        t += 0.1, read(15);
    while (sent < due)
        t += 0.1, due += 25, read(std::min<size_t>(50, due - sent));
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(dropped, 0u);
    EXPECT_EQ(flushes, 0);
    EXPECT_NEAR(clock.Next(), kT0 + double(sent) / kRate, 1e-4) << "placed by count from the first read";
    EXPECT_NEAR(clock.Next(), kT0 + t, 1e-4) << "caught up";

    // A 2-s silence: its samples never came; the stream starts over at the
    // clock.
    t += 2.1;
    read(25);
    EXPECT_EQ(flushes, 1);
    EXPECT_NEAR(clock.Next(), kT0 + t, 1e-4);
    // Damaged bytes held 40 samples: their slots, as far as the stream is
    // behind (0.06 s: 15 slots), become missing samples.
    t += 0.1;
    read(10, 40);
    EXPECT_EQ(missing, 15u);
    // 90 % of the stream with no silence: past the resync bound after 5 s,
    // a start over once it stayed there for kLateLineSec.
    const int before = flushes;
    double overAt = 0;
    for (int k = 0; k < 200 && overAt == 0; ++k) {
        t += 0.1;
        read(22);
        if (flushes != before)
            overAt = t;
    }
    EXPECT_EQ(missing, 15u);
    EXPECT_GT(overAt, 0);
}

// A read 0.8 s after the one before that brings 0.4 s of samples, on a line
// at the clock: when the line's reader saw it quiet that long, the samples
// of the silence never came and their slots become missing samples; when it
// saw it bring bytes all along (the reads were held up by a busy computer,
// and the line held its bytes back meanwhile), the read is late: no slot is
// missing, and the rest that follows at once is no burst.
TEST(StreamClock, AReadHeldUpIsNoSilenceOfTheLine)
{
    constexpr double kS0 = 1000;
    for (const double quiet : {0.0, 0.8}) {
        SCOPED_TRACE(quiet);
        StreamClock clock(kRate);
        double t = 0;
        size_t missing = 0, dropped = 0;
        int flushes = 0;
        auto read = [&](size_t n, double quietSec) {
            Arrival a{kT0 + t, kS0 + t};
            a.quiet = quietSec;
            const StreamClock::Step s = clock.Arrive(n, a);
            missing += s.missing;
            dropped += s.dropped;
            flushes += s.flush ? 1 : 0;
            clock.Advance(s.keep);
        };
        for (int k = 0; k < 10; ++k)
            t += 0.1, read(25, 0);
        t += 0.8;
        read(100, quiet);
        t += 0.1;
        read(125, 0);
        EXPECT_EQ(dropped, 0u);
        EXPECT_EQ(flushes, 0);
        EXPECT_EQ(missing, quiet > 0 ? 100u : 0u);
        if (quiet == 0)
            EXPECT_NEAR(clock.Next(), kT0 + t, 1e-6) << "every sample at its place by count";
    }
}

// A step of the computer's clock says how far it moved the stream: a step
// ahead and a step back farther than kStepBackSec move it (and a driver's own
// times with it), a small step back does not.
TEST(StreamClock, ShiftTellsHowFarAStepMovedTheStream)
{
    constexpr double kS0 = 1000;
    double shift = 0;
    auto at = [&](double t) { return Arrival{kT0 + t + shift, kS0 + t}; };
    StreamClock placed(10);
    StreamClock read(kRate);
    double t = 0;
    for (double step : {0.0, -60.0, 2.0, -3600.0, -1.0}) {
        SCOPED_TRACE(step);
        shift += step;
        t += 0.1;
        placed.Place(1, at(t));
        const StreamClock::Step s = read.Arrive(25, at(t));
        read.Advance(s.keep);
        const double moved = step < 0 && step >= -StreamClock::kStepBackSec ? 0 : step;
        EXPECT_NEAR(placed.Shift(), moved, 1e-6);
        EXPECT_NEAR(read.Shift(), moved, 1e-6);
    }
}

// A thread held up between its readings of the two clocks is no step of the
// computer's clock: the pair's spread says how far its wall time may be off,
// and only a change of the clocks' difference beyond that (and the slew
// bound) is a step. A real step is still one, however it is read.
TEST(StreamClock, AThreadHeldUpBetweenItsClockReadingsIsNoStep)
{
    medra::test::HeldClock clock(kT0);
    WallSteps steps;
    EXPECT_EQ(steps.Step(ArrivalNow()), 0);
    for (double hold : {0.0, 0.09, 0.15, 0.4, 0.0}) {
        SCOPED_TRACE(hold);
        clock.Advance(0.1);
        clock.hold = hold;
        const Arrival at = ArrivalNow();
        clock.hold = 0;
        EXPECT_NEAR(at.spread, hold, 1e-6);
        EXPECT_EQ(steps.Step(at), 0) << "a held thread read as a step";
    }
    // A step of 0.15 s, read clean and read by a held thread.
    for (double hold : {0.0, 0.15}) {
        SCOPED_TRACE(hold);
        clock.Advance(0.1);
        clock.Step(0.15);
        clock.hold = hold;
        const Arrival at = ArrivalNow();
        clock.hold = 0;
        clock.Advance(0.1);
        const double step = steps.Step(at) + steps.Step(ArrivalNow());
        // Its size is known within what the held reading leaves open.
        EXPECT_NEAR(step, 0.15, hold / 2 + 1e-6);
    }
}
