// The passes of a loop that goes on after a failure: how often its failures
// reach the log, on a steady clock the test moves.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/ThreadGuard.h"
#include "platform/Thread.h"
#include "support/LogCapture.h"

namespace {
struct FakeSteady {
    double now = 1000;
    FakeSteady()
    {
        SetClockSource(nullptr, [this] { return now; });
    }
    ~FakeSteady() { SetClockSource(nullptr, nullptr); }
};

std::vector<std::string> Lines(medra::test::LogCapture& log, const std::string& what)
{
    std::vector<std::string> out;
    for (const auto& l : log.Lines())
        if (l.find(what) != std::string::npos)
            out.push_back(l.substr(l.find(what), l.find_last_not_of("\r\n") + 1 - l.find(what)));
    return out;
}
}  // namespace

// Each step: at a time, a pass that fails (with its reason) or succeeds;
// then the loop ends. What each case logs, in order.
TEST(GuardedPasses, FailuresReachTheLogOnceAMinuteAtMost)
{
    struct Pass {
        double at;
        const char* fails;  // null: the pass succeeds
    };
    struct Case {
        const char* what;
        std::vector<Pass> passes;
        std::vector<std::string> logged;
    };
    const std::string first = "the poll failed unexpectedly: ";
    const std::string goesOn = "; it goes on with its next pass";
    const Case cases[] = {
        {"no failure", {{0, nullptr}, {1, nullptr}}, {}},
        {"one failure", {{0, "a"}, {1, nullptr}}, {first + "a" + goesOn}},
        // Failures within the minute are counted, and logged when the loop ends.
        {"a burst",
         {{0, "a"}, {1, "b"}, {2, "c"}, {3, nullptr}},
         {first + "a" + goesOn, "the poll: 2 more passes failed unexpectedly (the last: c)"}},
        // A failure a minute after the last line logs what was counted.
        {"every second for two minutes",
         [] {
             std::vector<Pass> v;
             for (int i = 0; i <= 120; ++i)
                 v.push_back({double(i), i == 120 ? "last" : "x"});
             return v;
         }(),
         {first + "x" + goesOn, "the poll: 60 more passes failed unexpectedly (the last: x)",
          "the poll: 60 more passes failed unexpectedly (the last: last)"}},
        // A failure long after the first is logged at once.
        {"an hour apart",
         {{0, "a"}, {3600, "b"}},
         {first + "a" + goesOn, "the poll: 1 more pass failed unexpectedly (the last: b)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeSteady clock;
        medra::test::LogCapture log;
        {
            GuardedPasses passes("the poll");
            for (const Pass& p : c.passes) {
                clock.now = 1000 + p.at;
                const bool ok = passes.Run([&] {
                    if (p.fails)
                        throw std::runtime_error(p.fails);
                });
                EXPECT_EQ(ok, p.fails == nullptr);
            }
        }
        EXPECT_EQ(Lines(log, "the poll"), c.logged);
    }
}

// A loop started again (a device closed and opened anew) counts afresh: its
// first failure is logged with its reason.
TEST(GuardedPasses, ALoopStartedAgainCountsAfresh)
{
    FakeSteady clock;
    medra::test::LogCapture log;
    for (int run = 0; run < 2; ++run) {
        GuardedPasses passes("the poll");
        passes.Run([] { throw std::runtime_error("gone"); });
        EXPECT_EQ(passes.Failures(), 1u);
    }
    EXPECT_EQ(log.Count("the poll failed unexpectedly: gone"), 2u);
}

// A started thread runs its whole body under the guard: what escapes it is
// logged in one line, then the clean-up runs with the reason (its own
// failure logged too); a body that ends well runs no clean-up.
TEST(GuardedThread, AFailureIsLoggedAndItsCleanUpRuns)
{
    medra::test::LogCapture log;
    std::string cleanedUp;
    GuardedThread ok(
        "the fine work", [] {}, [&](const std::string& why) { cleanedUp = "after " + why; });
    ok.join();
    EXPECT_EQ(cleanedUp, "");
    GuardedThread failing(
        "the failing work", [] { throw std::runtime_error("no room"); },
        [&](const std::string& why) {
            cleanedUp = why;
            throw std::logic_error("clean-up broke");
        });
    failing.join();
    EXPECT_EQ(cleanedUp, "no room");
    EXPECT_EQ(log.Count("the failing work failed unexpectedly: no room"), 1u);
    EXPECT_EQ(log.Count("the failing work failed unexpectedly: clean-up broke"), 1u);
    GuardedThread plain("the plain work", [] { throw 42; });
    EXPECT_TRUE(plain.joinable());
    plain.join();
    EXPECT_FALSE(plain.joinable());
    EXPECT_EQ(log.Count("the plain work failed unexpectedly: an unknown failure"), 1u);
    EXPECT_EQ(log.Count("the fine work"), 0u);
}
