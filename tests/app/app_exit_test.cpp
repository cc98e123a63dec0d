// The end on a signal: which beds' changes are reported as left unsaved,
// and the order in which the beds end.
#include "app/AppBeds.h"
#include "app/AppExit.h"
#include "app/AppPlatform.h"
#include "app/MRApp.h"
#include "core/Display.h"
#include "support/LogCapture.h"
#include "support/bed_support.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

TEST(EndOnSignal, ChangesOfFileBedsAreLoggedAsUnsaved)
{
    MRApp app;
    app.SetBedOps(MakeDisplayBedOps());
    auto* edited = new DISPLAY(std::string("A"), SectionMap());
    edited->SetFilePath("/data/night.medra");
    edited->MarkShowsFile();
    edited->MarkModified();
    auto* untouched = new DISPLAY(std::string("B"), SectionMap());
    untouched->SetFilePath("/data/day.medra");
    untouched->MarkShowsFile();
    // A live bed's data is in its recording file: nothing to report.
    auto* live = new DISPLAY(std::string("C"), SectionMap());
    live->AddDevice(new medra::test::FakeDevice);
    live->MarkModified();
    // A bed without devices whose tracks were edited has no file at all.
    auto* orphan = new DISPLAY(std::string("D"), SectionMap());
    orphan->MarkModified();
    app.SetDisplays({edited, untouched, live, orphan});

    medra::test::LogCapture log;
    auto names = LogUnsavedBeds(app, "signal 1");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"/data/night.medra", orphan->GetName()}));
    EXPECT_TRUE(log.Contains("signal 1: the changes to /data/night.medra were not saved"));
    EXPECT_FALSE(log.Contains("day.medra"));
    app.SetDisplays({});
}

namespace {

// The steps of the end as the bed operations see them ("devices A", "close
// A", "free A", ...), noted from any thread.
struct EndSteps {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> steps;
    void Note(const std::string& step)
    {
        {
            std::lock_guard lock(mutex);
            steps.push_back(step);
        }
        changed.notify_all();
    }
    std::vector<std::string> Taken()
    {
        std::lock_guard lock(mutex);
        return steps;
    }
    size_t Count(const std::string& prefix)
    {
        std::lock_guard lock(mutex);
        return CountLocked(prefix);
    }
    size_t CountLocked(const std::string& prefix) const
    {
        return size_t(
            std::count_if(steps.begin(), steps.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }
    // Waits until `n` steps begin with the prefix (false when the fail-safe
    // runs out first).
    bool WaitFor(const std::string& prefix, size_t n)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return CountLocked(prefix) >= n; });
    }
    // Where the step first comes; the end when it never does.
    size_t First(const std::string& step)
    {
        std::lock_guard lock(mutex);
        return size_t(std::find(steps.begin(), steps.end(), step) - steps.begin());
    }
    size_t Last(const std::string& prefix)
    {
        std::lock_guard lock(mutex);
        for (size_t i = steps.size(); i-- > 0;)
            if (steps[i].rfind(prefix, 0) == 0)
                return i;
        return steps.size();
    }
};

const std::vector<std::string> kBedNames{"A", "B", "C"};

// Three beds A, B and C whose ends note their steps; their devices close
// as `closeDevices` says (noted alone when not given).
void SetThreeBeds(MRApp& app, EndSteps& end, std::function<void(DISPLAY*)> closeDevices = nullptr)
{
    BedOps ops = MakeDisplayBedOps();
    ops.closeDevices =
        closeDevices ? std::move(closeDevices) : [&](DISPLAY* bed) { end.Note("devices " + bed->GetName()); };
    ops.closeFile = [&](DISPLAY* bed) { end.Note("close " + bed->GetName()); };
    ops.destroy = [&](DISPLAY* bed) {
        end.Note("free " + bed->GetName());
        delete bed;
    };
    app.SetBedOps(ops);
    std::vector<DISPLAY*> beds;
    for (const std::string& name : kBedNames)
        beds.push_back(new DISPLAY(name, SectionMap()));
    app.SetDisplays(beds);
}

}  // namespace

// The shut-down ends the beds in stages, each for every bed side by side:
// the devices of every bed close (what they deliver until they stop is
// written), then every recording file closes whole, and only then is any
// bed freed. When the shut-down has not closed the files by the end's
// deadline (here already past: the window's thread held in a paint, on a
// slow X server), the end's guard closes every recording file itself,
// several beds side by side, and nothing is freed yet.
TEST(EndOnSignal, TheDevicesCloseThenTheFilesThenTheBedsAreFreed)
{
    for (const bool windowHeld : {true, false}) {
        SCOPED_TRACE(windowHeld ? "the window's thread held past the deadline" : "the shut-down in time");
        MRApp app;
        EndSteps end;
        SetThreeBeds(app, end);
        const auto now = std::chrono::steady_clock::now();
        const auto grace = std::chrono::milliseconds(MRApp::kEndFileGraceMs);
        const auto decided = windowHeld ? now - grace : now + std::chrono::hours(1);
        app.Quit("signal 15", decided);
        EXPECT_EQ(app.EndDeadline(), decided + grace) << "the deadline counts from the end's decision";
        app.Quit("signal 2", now);
        EXPECT_EQ(app.EndDeadline(), decided + grace) << "the first decision counts";
        if (windowHeld) {
            ASSERT_TRUE(end.WaitFor("close ", 3));
            std::vector<std::string> closed = end.Taken();
            std::sort(closed.begin(), closed.end());
            EXPECT_EQ(closed, (std::vector<std::string>{"close A", "close B", "close C"}));
        }
        const size_t before = end.Taken().size();
        app.ExitInstance();
        const std::vector<std::string> steps = end.Taken();
        ASSERT_EQ(steps.size(), before + 9) << testing::PrintToString(steps);
        // Stage by stage: three of each, in this order.
        for (size_t n = 0; n < 9; ++n) {
            const char* stage = n < 3 ? "devices " : n < 6 ? "close " : "free ";
            EXPECT_EQ(steps[before + n].rfind(stage, 0), 0u) << testing::PrintToString(steps);
        }
    }
}

// The end's deadline holds whatever stage the shut-down is at: the beds it
// took out of the list stay within the guard's reach until their files are
// closed, so a shut-down held while the devices close (a driver waiting
// for its peer, the window's thread starved) has every file closed at the
// deadline, before the devices are done and before any bed is freed. The
// signal may come before the shut-down begins or while it runs.
TEST(EndOnSignal, TheGuardClosesTheFilesOfBedsTheShutDownTookOut)
{
    for (const bool signalFirst : {true, false}) {
        SCOPED_TRACE(signalFirst ? "the signal, then the shut-down" : "the signal during the shut-down");
        MRApp app;
        EndSteps end;
        SetThreeBeds(app, end, [&](DISPLAY* bed) {
            end.Note("devices " + bed->GetName());
            end.WaitFor("close ", kBedNames.size());
            end.Note("devices done " + bed->GetName());
        });
        medra::test::LogCapture log;
        if (signalFirst)
            app.Quit("signal 15");
        std::thread shutDown([&] { app.ExitInstance(); });
        if (!signalFirst) {
            // The shut-down has taken every bed out of the list.
            ASSERT_TRUE(end.WaitFor("devices ", kBedNames.size()));
            EXPECT_TRUE(app.Beds().Snapshot().empty());
            app.Quit("signal 15", std::chrono::steady_clock::now() - std::chrono::milliseconds(MRApp::kEndFileGraceMs));
        }
        shutDown.join();
        EXPECT_TRUE(log.Contains("the recording files are not closed within"));
        for (const std::string& name : kBedNames) {
            SCOPED_TRACE(name);
            EXPECT_LT(end.First("close " + name), end.First("devices done " + name)) << "closed at the deadline";
            EXPECT_LT(end.Last("close "), end.First("free " + name)) << "every file closed before a bed is freed";
        }
    }
}

// The end's deadline counts from the signal's arrival: the handler reads
// the steady clock itself, and only the first signal counts. In a child
// process, whose handlers the test may install.
TEST(EndOnSignal, TheFirstSignalsArrivalIsReadInItsHandler)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (InstallTerminationPipe() < 0 || FirstTerminationSteady().time_since_epoch().count() != 0)
            _exit(2);
        const auto before = std::chrono::steady_clock::now();
        raise(SIGTERM);
        const auto after = std::chrono::steady_clock::now();
        const auto first = FirstTerminationSteady();
        if (first < before || first > after)
            _exit(3);
        raise(SIGINT);
        _exit(FirstTerminationSteady() == first && LastTerminationSignal() == SIGINT ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no pipe or a time before any signal; 3: not read at the signal; "
                                         "4: a later signal moved it";
}
