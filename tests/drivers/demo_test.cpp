// The demonstration device inside a bed: its tracks, the generator's passes
// on a fake clock, events, the skip window, settings, and a real run.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

#include "core/Clock.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/Registry.h"
#include "drivers/demo/Demo.h"
#include "drivers/demo/DemoTemplates.h"
#include "support/DeviceBed.h"
#include "support/DriverChecks.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"

using medra::test::DeviceBed;
using medra::test::FakeClock;

namespace {

constexpr double kT0 = 1700000000.0;

std::vector<std::string> Events(DISPLAY& bed)
{
    std::vector<std::string> out;
    TRACK* t = bed.GetEventTrack();
    if (!t)
        return out;
    std::shared_lock lock(t->lock);
    for (const auto& r : t->recs)
        if (auto* s = dynamic_cast<const STR*>(r.get()))
            out.push_back(s->text);
    return out;
}

// Runs passes 125 ms of fake time apart (a step that binary floating point
// holds exactly, so every pass makes exactly 12 samples).
void RunPasses(Demo& d, FakeClock& clock, int count)
{
    for (int i = 0; i < count; ++i) {
        clock.Advance(0.125);
        d.Pass(clock.Wall());
    }
}

struct DemoBed {
    FakeClock clock{kT0};
    DeviceBed bed;
    Demo* demo = static_cast<Demo*>(bed.Add(new Demo));
    DemoBed() { demo->BeginRun(clock.Wall()); }
};

}  // namespace

TEST(Demo, DeclaresItsTracks)
{
    DeviceBed bed;
    Demo* d = static_cast<Demo*>(bed.Add(new Demo));
    struct Row {
        const char* name;
        uint8_t kind;
        const char* unit;
        float srate;
    };
    const Row rows[] = {
        {"ECG", 1, "mV", 100},    {"PLETH", 1, "", 100},     {"ART", 1, "mmHg", 100}, {"CVP", 1, "cmH2O", 100},
        {"EEG", 1, "uV", 100},    {"CO2", 1, "mmHg", 100},   {"HR", 2, "/min", 1},    {"CVP_CVP", 2, "mmHg", 1},
        {"GAS1_AGENT", 5, "", 1}, {"TOTAL_VOL", 2, "mL", 1}, {"SPHB", 2, "g/dL", 1},  {"ALARM_MSG", 5, "", 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TRACK* t = d->FindTrack(r.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->rectype, r.kind);
        EXPECT_EQ(t->unit, r.unit);
        EXPECT_FLOAT_EQ(t->srate, r.srate);
    }
    EXPECT_EQ(d->tracks.size(), 39u);
    std::vector<int> pages;
    d->GetSettingPages(pages);
    EXPECT_EQ(pages, std::vector<int>{kDemoSettingPage});
}

TEST(Demo, FirstPassTakesTheReferenceThenBlocksFollowTheElapsedTime)
{
    DemoBed b;
    b.demo->Pass(b.clock.Wall());
    EXPECT_TRUE(b.bed.Waves("ECG").empty());
    EXPECT_TRUE(b.bed.Numbers("HR").empty());

    b.clock.Advance(0.375);
    b.demo->Pass(b.clock.Wall());
    for (const char* name : {"ECG", "PLETH", "ART", "CVP", "EEG", "CO2"}) {
        SCOPED_TRACE(name);
        auto waves = b.bed.Waves(name);
        ASSERT_EQ(waves.size(), 1u);
        ASSERT_EQ(waves[0].samples.size(), 37u);
        // The block ends when it came: it began 0.37 s before.
        EXPECT_NEAR(waves[0].time, kT0 + 0.005, 1e-9);
    }
    // The 1000 Hz templates are replayed at 100 Hz: sample i is template value 4452*i/445.
    const auto& ecg = GetDemoTemplates().ecg;
    auto samples = b.bed.Samples("ECG");
    EXPECT_FLOAT_EQ(samples[1], ecg[10]);
    EXPECT_FLOAT_EQ(samples[36], ecg[4452 * 36 / 445]);
    auto cvp = b.bed.Samples("CVP");
    EXPECT_FLOAT_EQ(cvp[5], GetDemoTemplates().cvp[5]);

    // A clock that went back produces nothing and keeps the reference.
    b.clock.SetWall(kT0 + 0.25);
    b.demo->Pass(b.clock.Wall());
    EXPECT_EQ(b.bed.Waves("ECG").size(), 1u);
}

namespace {
// Every waveform's blocks follow each other back to back, without an overlap
// or a hole, and hold every sample the elapsed time asks for.
void ExpectDemoWavesTiled(const DeviceBed& bed, double now)
{
    for (const char* name : {"ECG", "PLETH", "ART", "CVP", "EEG", "CO2"}) {
        SCOPED_TRACE(name);
        auto waves = bed.Waves(name);
        ASSERT_GT(waves.size(), 10u);
        size_t samples = waves[0].samples.size();
        for (size_t i = 1; i < waves.size(); ++i) {
            const double end = waves[i - 1].time + double(waves[i - 1].samples.size()) / Demo::kWaveRate;
            ASSERT_NEAR(waves[i].time, end, 1e-6) << "block " << i;
            samples += waves[i].samples.size();
        }
        EXPECT_NEAR(double(samples), (now - waves[0].time) * Demo::kWaveRate, 1.0);
    }
}
}  // namespace

// Passes late by up to 100 ms at random (a loaded machine), on the fake
// clock and on a real thread: the waveforms tile. A stall longer than the
// catch-up bound starts the stream over at the clock.
TEST(Demo, LatePassesTileTheWaveforms)
{
    std::mt19937 random(41);
    std::uniform_real_distribution<double> late(0, 0.1);
    {
        DemoBed b;
        b.demo->skipFlag = 0;
        b.demo->Pass(b.clock.Wall());
        for (int i = 0; i < 600; ++i) {
            b.clock.Advance(0.1 + late(random));
            b.demo->Pass(b.clock.Wall());
        }
        ExpectDemoWavesTiled(b.bed, b.clock.Wall());
        const size_t before = b.bed.Waves("ECG").size();
        b.clock.Advance(60);
        b.demo->Pass(b.clock.Wall());
        auto waves = b.bed.Waves("ECG");
        ASSERT_EQ(waves.size(), before + 1);
        EXPECT_NEAR(waves.back().time + double(waves.back().samples.size()) / Demo::kWaveRate, b.clock.Wall(), 0.01);
    }
    DeviceBed bed;
    auto* demo = static_cast<Demo*>(bed.Add(new Demo));
    demo->skipFlag = 0;
    double last = 0;
    std::thread device([&] {
        demo->BeginRun(ClockNow());
        for (int i = 0; i < 16; ++i) {
            std::this_thread::sleep_for(std::chrono::duration<double>(0.1 + late(random)));
            last = ClockNow();
            demo->Pass(last);
        }
    });
    device.join();
    ExpectDemoWavesTiled(bed, last);
}

TEST(Demo, WaveformsLoopWithTheirTemplateLengths)
{
    DemoBed b;
    b.demo->Pass(b.clock.Wall());
    // 640 passes of 12 samples, more than a loop of ECG, EEG and CO2.
    RunPasses(*b.demo, b.clock, 640);
    struct Loop {
        const char* name;
        size_t length;
    };
    for (Loop l : {Loop{"ECG", 445}, Loop{"PLETH", 445}, Loop{"ART", 445}, Loop{"EEG", 937}, Loop{"CO2", 627}}) {
        SCOPED_TRACE(l.name);
        auto s = b.bed.Samples(l.name);
        ASSERT_GE(s.size(), l.length + 100);
        for (size_t i = 0; i < 100; ++i)
            ASSERT_FLOAT_EQ(s[i], s[i + l.length]);
    }
    auto eeg = b.bed.Samples("EEG");
    for (float v : eeg)
        EXPECT_LT(v, 0.0f);  // the whole EEG trace lies below zero
}

TEST(Demo, NumericsEveryTwoSecondsWithinTheirRanges)
{
    DemoBed b;
    b.demo->Pass(b.clock.Wall());  // pass 0: reference only
    int32_t totalBefore = DemoInfusionTotal();
    RunPasses(*b.demo, b.clock, 40);  // passes 1..40: numerics at 20 and 40
    struct Range {
        const char* name;
        float lo, hi;
    };
    const Range ranges[] = {
        {"HR", 50, 70},          {"PVC", 0, 5},       {"NIBP_SBP", 110, 150}, {"NIBP_DBP", 50, 70},
        {"PLETH_SPO2", 80, 100}, {"ETCO2", 32, 35},   {"CVP_CVP", 5, 10},     {"BT", 36, 38},
        {"GAS1_EXPIRED", 4, 8},  {"CO", 3, 7},        {"TV", 350, 400},       {"PEEP", 4, 6},
        {"PIP", 12, 20},         {"FLOW_RATE", 4, 6}, {"PSI", 20, 70},        {"SPHB", 10, 15},
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.name);
        auto v = b.bed.Numbers(r.name);
        ASSERT_EQ(v.size(), 2u);
        for (auto& n : v) {
            EXPECT_GE(n.value, r.lo);
            EXPECT_LE(n.value, r.hi);
        }
    }
    auto agent = b.bed.Texts("GAS1_AGENT");
    ASSERT_EQ(agent.size(), 2u);
    EXPECT_EQ(agent[0].text, "Desflurane");
    // The infusion total grows by each pass's rate.
    auto total = b.bed.Numbers("TOTAL_VOL");
    auto rate = b.bed.Numbers("FLOW_RATE");
    EXPECT_FLOAT_EQ(total[1].value - total[0].value, rate[1].value);
    EXPECT_EQ(DemoInfusionTotal() - totalBefore, int32_t(rate[0].value + rate[1].value));
}

TEST(Demo, NumberedEventsContinueAcrossRuns)
{
    DemoBed b;
    b.demo->Pass(b.clock.Wall());
    RunPasses(*b.demo, b.clock, 100);
    EXPECT_EQ(Events(b.bed.Bed()), std::vector<std::string>{"EVT #1"});
    RunPasses(*b.demo, b.clock, 600);
    EXPECT_EQ(Events(b.bed.Bed()), (std::vector<std::string>{"EVT #1", "EVT #2"}));
    // A new run (close and open) starts its pass counter anew, not the numbers.
    b.demo->BeginRun(b.clock.Wall());
    b.demo->Pass(b.clock.Wall());
    RunPasses(*b.demo, b.clock, 100);
    EXPECT_EQ(Events(b.bed.Bed()).back(), "EVT #3");
}

TEST(Demo, OptionsOffMeanNoEventsAndNoPause)
{
    DemoBed b;
    b.demo->LoadSettings({{"type", "Demo"}, {"event", "0"}, {"skip", "0"}});
    b.demo->Pass(b.clock.Wall());
    // Jump into minute 26 of the run: without the skip option waves keep coming.
    b.clock.Advance(26 * 60);
    b.demo->Pass(b.clock.Wall());
    RunPasses(*b.demo, b.clock, 150);
    EXPECT_TRUE(Events(b.bed.Bed()).empty());
    EXPECT_FALSE(b.bed.Waves("ECG").empty());
}

TEST(Demo, SkipWindowHoldsBackAllButTemperature)
{
    DemoBed b;
    b.demo->Pass(b.clock.Wall());
    b.clock.Advance(25 * 60 + 1);  // minute 25 of the run
    b.demo->Pass(b.clock.Wall());
    RunPasses(*b.demo, b.clock, 200);
    EXPECT_TRUE(b.bed.Waves("ECG").empty());
    EXPECT_TRUE(b.bed.Numbers("HR").empty());
    EXPECT_TRUE(Events(b.bed.Bed()).empty());
    EXPECT_EQ(b.bed.Numbers("BT").size(), 10u);  // every 20 passes
    // Minute 30 starts a new cycle: the waveforms return.
    b.clock.Advance(5 * 60);
    RunPasses(*b.demo, b.clock, 2);
    EXPECT_FALSE(b.bed.Waves("ECG").empty());
}

TEST(Demo, SettingsRoundTrip)
{
    struct Case {
        DeviceSettings in;
        uint8_t skip, event;
    };
    const Case cases[] = {
        {{{"skip", "1"}, {"event", "1"}}, 1, 1},
        {{{"skip", "0"}, {"event", "1"}}, 0, 1},
        {{{"skip", "1 "}, {"event", "true"}}, 0, 0},  // exactly "1" or off
        {{}, 0, 0},                                   // missing keys read as off
    };
    for (const auto& c : cases) {
        Demo d;
        d.LoadSettings(c.in);
        EXPECT_EQ(d.skipFlag, c.skip);
        EXPECT_EQ(d.eventFlag, c.event);
        Demo e;
        e.LoadSettings(d.SaveSettings());
        EXPECT_EQ(e.skipFlag, c.skip);
        EXPECT_EQ(e.eventFlag, c.event);
    }
    Demo fresh;
    auto s = fresh.SaveSettings();
    EXPECT_EQ(s["skip"], "1");
    EXPECT_EQ(s["event"], "1");
    EXPECT_EQ(s["type"], "Demo");
}

TEST(Demo, GeneratorThreadFeedsTheBedUntilClosed)
{
    DeviceBed bed;
    DEVICE* d = bed.Create("Demo");
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(bed.Connect(d));
    EXPECT_TRUE(bed.WaitUntil([&] { return bed.Samples("ECG").size() >= 100; }));
    EXPECT_TRUE(bed.WaitUntil([&] { return !bed.Numbers("HR").empty(); }));
    EXPECT_GT(d->GetLastRecvTime(), 0);
    bed.Disconnect(d);
    EXPECT_EQ(d->GetState(), DEVICE::STATE_CLOSED);
    size_t n = bed.Samples("ECG").size();
    // Reopening continues the waveforms where they stopped.
    ASSERT_TRUE(bed.Connect(d));
    EXPECT_TRUE(bed.WaitUntil([&] { return bed.Samples("ECG").size() > n + 20; }));
    bed.Disconnect(d);
    auto s = bed.Samples("ECG");
    const auto& ecg = GetDemoTemplates().ecg;
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_FLOAT_EQ(s[i], ecg[4452 * (i % 445) / 445]) << i;
}

// Passes of the generator thread that fail are logged (the first with its
// reason, the rest counted when the thread ends) and the thread goes on: the
// bed records on with the passes that follow, and nothing ends the program.
TEST(Demo, FailedGeneratorPassesAreLoggedAndTheBedRecordsOn)
{
    medra::test::LogCapture log;
    std::atomic<int> passes{0};
    Demo::passForTests = [&](Demo&) {
        const int n = ++passes;
        if (n >= 3 && n < 8)
            throw std::runtime_error("no memory for the block");
    };
    DeviceBed bed;
    DEVICE* d = bed.Create("Demo");
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(bed.Connect(d));
    EXPECT_TRUE(bed.WaitUntil([&] { return passes.load() >= 8; }));
    const size_t n = bed.Samples("ECG").size();
    EXPECT_TRUE(bed.WaitUntil([&] { return bed.Samples("ECG").size() > n + 20; }));
    EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    bed.Disconnect(d);
    Demo::passForTests = nullptr;
    const std::string what = d->GetName() + ": the generator thread";
    EXPECT_EQ(log.Count(what + " failed unexpectedly: no memory for the block; it goes on with its next pass"), 1u);
    EXPECT_EQ(log.Count(what + ": 4 more passes failed unexpectedly (the last: no memory for the block)"), 1u);
    // The failed passes cost no samples: the next pass takes up the waves.
    auto s = bed.Samples("ECG");
    const auto& ecg = GetDemoTemplates().ecg;
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_FLOAT_EQ(s[i], ecg[4452 * (i % 445) / 445]) << i;
}
