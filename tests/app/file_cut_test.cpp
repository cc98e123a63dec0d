#include "app/FileCut.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Local seconds of a given day (days since 1970) and time of day.
double At(int day, int h, int m, int s)
{
    return day * 86400.0 + h * 3600.0 + m * 60.0 + s;
}

constexpr int kDay = 20000;

struct FakeRun {
    double now = 0;
    bool hourly = true;
    bool recorder = true;
    bool recording = false;
    double stepS = 1.0;
    double stopAt = 0;  // the stop flag is set once now reaches it
    std::vector<double> cuts;
    std::vector<double> restarts;
    bool restartEnds = true;  // false: the new instance fails, this one goes on

    void Run(double start)
    {
        now = start;
        FileCutHooks h;
        h.nowLocal = [this] { return now; };
        h.recorderMode = [this] { return recorder; };
        h.cutHourly = [this] { return hourly; };
        h.cutFiles = [this] { cuts.push_back(now); };
        h.anyBedRecording = [this] { return recording; };
        h.restart = [this] {
            restarts.push_back(now);
            return restartEnds;
        };
        h.wait = [this](int ms) {
            now += ms / 1000.0 * stepS;
            return now >= stopAt;
        };
        FileCutThread(start, h);
    }
};

TEST(FileCut, HourlyCutOneMinuteAfterTheHourChangeWhenStartedJustBefore)
{
    FakeRun r;
    r.stopAt = At(kDay, 13, 0, 1);
    r.Run(At(kDay, 10, 59, 30));
    // Quiet for the first 60 s, then a cut at each new hour.
    ASSERT_EQ(r.cuts.size(), 3u);
    EXPECT_EQ(r.cuts[0], At(kDay, 11, 0, 30));
    EXPECT_EQ(r.cuts[1], At(kDay, 12, 0, 0));
    EXPECT_EQ(r.cuts[2], At(kDay, 13, 0, 0));
    EXPECT_TRUE(r.restarts.empty());
}

TEST(FileCut, RestartAtTheFirstSecondOfANewLocalDay)
{
    FakeRun r;
    r.stopAt = At(kDay + 2, 0, 0, 0);
    r.Run(At(kDay, 23, 10, 0));
    ASSERT_EQ(r.restarts.size(), 1u);
    EXPECT_EQ(r.restarts[0], At(kDay + 1, 0, 0, 0));
}

// A day change whose restart failed: the thread goes on, cutting each hour
// and trying again at the next day change only.
TEST(FileCut, FailedRestartGoesOnWithHourlyCuts)
{
    FakeRun r;
    r.restartEnds = false;
    r.stopAt = At(kDay + 2, 2, 0, 1);
    r.Run(At(kDay, 23, 10, 0));
    ASSERT_EQ(r.restarts.size(), 2u);
    EXPECT_EQ(r.restarts[0], At(kDay + 1, 0, 0, 0));
    EXPECT_EQ(r.restarts[1], At(kDay + 2, 0, 0, 0));
    ASSERT_FALSE(r.cuts.empty());
    EXPECT_EQ(r.cuts[0], At(kDay + 1, 1, 0, 0));
    EXPECT_EQ(r.cuts.back(), At(kDay + 2, 2, 0, 0));
}

TEST(FileCut, NewDayWithinTheFirstMinuteWaitsForIt)
{
    FakeRun r;
    r.stopAt = At(kDay + 1, 1, 0, 0);
    r.Run(At(kDay, 23, 59, 50));
    ASSERT_EQ(r.restarts.size(), 1u);
    EXPECT_EQ(r.restarts[0], At(kDay + 1, 0, 0, 50));
    EXPECT_TRUE(r.cuts.empty());
}

TEST(FileCut, IdleRestartAfterADayOnlyWhenNoBedRecords)
{
    FakeRun r;
    r.hourly = false;
    r.recording = true;
    r.stopAt = At(kDay + 3, 0, 0, 0);
    r.stepS = 60;  // one test per simulated minute keeps the run short
    const double start = At(kDay, 8, 0, 0);
    // Recording all the time: never restarts, never cuts.
    r.Run(start);
    EXPECT_TRUE(r.restarts.empty());
    EXPECT_TRUE(r.cuts.empty());

    FakeRun idle;
    idle.hourly = false;
    idle.stepS = 60;
    idle.stopAt = At(kDay + 3, 0, 0, 0);
    idle.Run(start);
    ASSERT_EQ(idle.restarts.size(), 1u);
    EXPECT_GT(idle.restarts[0] - start, 86400.0);
    EXPECT_LE(idle.restarts[0] - start, 86400.0 + 60);
}

TEST(FileCut, DoesNothingOutsideRecorderMode)
{
    FakeRun r;
    r.recorder = false;
    r.stepS = 60;
    r.stopAt = At(kDay + 2, 0, 0, 0);
    r.Run(At(kDay, 10, 0, 0));
    EXPECT_TRUE(r.cuts.empty());
    EXPECT_TRUE(r.restarts.empty());
}

TEST(FileCut, DecisionTable)
{
    struct Row {
        double start, last, now;
        bool hourly;
        FileCutAction action;
    };
    const Row rows[] = {
        {At(kDay, 10, 0, 0), At(kDay, 10, 0, 0), At(kDay, 10, 0, 59), true, FileCutAction::None},
        {At(kDay, 10, 0, 0), At(kDay, 10, 0, 0), At(kDay, 10, 30, 0), true, FileCutAction::None},
        {At(kDay, 10, 0, 0), At(kDay, 10, 0, 0), At(kDay, 11, 0, 0), true, FileCutAction::CutFiles},
        {At(kDay, 10, 0, 0), At(kDay, 23, 0, 0), At(kDay + 1, 0, 0, 0), true, FileCutAction::Restart},
        {At(kDay, 10, 0, 0), At(kDay, 10, 0, 0), At(kDay + 1, 10, 0, 0), false, FileCutAction::None},
        {At(kDay, 10, 0, 0), At(kDay, 10, 0, 0), At(kDay + 1, 10, 0, 1), false, FileCutAction::RestartWhenIdle},
    };
    for (const auto& row : rows) {
        FileCutState st{row.start, row.last};
        EXPECT_EQ(DecideFileCut(st, row.now, row.hourly), row.action) << row.now;
        if (row.action == FileCutAction::CutFiles)
            EXPECT_EQ(st.lastCut, row.now);
        else
            EXPECT_EQ(st.lastCut, row.last);
    }
}

}  // namespace
