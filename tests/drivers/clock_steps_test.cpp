// The computer's clock steps a minute and an hour, back and ahead, between
// the units of every registry type whose driver stamps what it records by
// its arrival: the whole unit of each type's damaged-unit rows
// (damaged_units.h) goes in a second before the step, right after it and a
// second later, each through the driver's parser as a pass of its processing
// thread hands it (where a step of the clock is told to the driver). Nothing
// is lost or doubled: every track holds three times what the first unit
// recorded, and what the units after the step recorded lies where the first
// unit's lies moved by the step or later (by the clock it came in by, or by
// its device's own clock re-based), none ahead of the clock. The time is a
// fake clock's.
//
// A type without such rows says in kStepsElsewhere which test holds its
// clock steps, or why it has none.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "damaged_units.h"
#include "devices/Device.h"
#include "support/DeviceBed.h"
#include "support/FakeClock.h"

using namespace medra::test;

namespace {

std::vector<DamagedUnitRows> StepUnitRows()
{
    std::vector<DamagedUnitRows> all;
    for (auto family : {SerialDamagedUnits, MachineDamagedUnits, NetworkDamagedUnits, StreamDamagedUnits})
        for (auto& rows : family())
            all.push_back(std::move(rows));
    return all;
}

// Where the clock steps of a type without rows above are held, or why it
// has none.
const std::map<std::string, const char*> kStepsElsewhere = {
    {"DataQ : DI-149", "a stream only after its set-up: StreamTiming.FarClockStepsKeepEveryBlockAtItsTime"},
    {"DataQ : DI-155", "a stream only after its set-up: StreamTiming.FarClockStepsKeepEveryBlockAtItsTime"},
    {"DataQ : DI-1100", "a stream only after its set-up: StreamTiming.FarClockStepsKeepEveryBlockAtItsTime"},
    {"DataQ : DI-1120", "a stream only after its set-up: StreamTiming.FarClockStepsKeepEveryBlockAtItsTime"},
    // A result the gateway sends again is recorded once, so the same unit
    // three times is no case here.
    {"Nihon Kohden : HL7GW", "results 30 s apart: NihonKohdenHl7Gateway.ClockStepsReBaseTheChainOfResults"},
    // The same unit again is not what the device sends later.
    {"GE : Dash2500", "50 numbered frames a second: the same unit again is a jump of the sequence, not later frames; "
                      "its frame clock moves with a step (MPS::OnClockStep)"},
    {"OXUH : OXUBTN", "a press is a change of its state byte (the same unit again is none), stamped at its arrival"},
    {"OXUH : SKNA", "its ASKNA numbers are running sums over its waves; the waves' steps: "
                    "StreamTiming.FarClockStepsKeepEveryBlockAtItsTime"},
    {"Demo : Demo", "no line: it generates its waves by the steady clock and starts over at a step back"},
    {"Demo", "no line: it generates its waves by the steady clock and starts over at a step back"},
    {"LineIn", "no line: sound-card reads placed by StreamClock::Arrive: "
               "StreamClock.BurstsDropWhatRunsAheadAndClockStepsCostTheirLength"},
    {"NI : USB-6008", "no line: the vendor library's reads placed by StreamClock::Arrive: "
                      "StreamClock.BurstsDropWhatRunsAheadAndClockStepsCostTheirLength"},
    {"Test", "no values: every line is recorded as text at its arrival"},
};

// What a bed holds of a track: its numbers, texts and wave samples (missing
// ones left out), each with its time.
struct StepHeld {
    std::vector<std::pair<double, float>> numbers;
    std::vector<double> texts;
    std::vector<double> samples;  // the time of each sample that is not missing
};

std::map<std::string, StepHeld> StepHolding(const DeviceBed& bed)
{
    std::map<std::string, StepHeld> out;
    for (const std::string& name : bed.TrackNames()) {
        StepHeld& h = out[name];
        for (const NumValue& n : bed.Numbers(name))
            h.numbers.emplace_back(n.time, n.value);
        for (const TextValue& t : bed.Texts(name))
            h.texts.push_back(t.time);
        for (const WaveBlock& b : bed.Waves(name))
            for (size_t i = 0; i < b.samples.size(); ++i)
                if (!std::isnan(b.samples[i]))
                    h.samples.push_back(b.time + double(i) / b.rate);
    }
    return out;
}

// The times in `after` that `before` does not hold (each counted once).
template <class T, class Key>
std::vector<double> StepAdded(std::vector<T> before, std::vector<T> after, Key time)
{
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    std::vector<T> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    std::vector<double> times;
    for (const T& a : added)
        times.push_back(time(a));
    return times;
}

// Every time a track holds.
std::vector<double> StepTimes(const StepHeld& h)
{
    std::vector<double> times = h.texts;
    times.insert(times.end(), h.samples.begin(), h.samples.end());
    for (const auto& n : h.numbers)
        times.push_back(n.first);
    return times;
}

// Hands a unit to the driver again. Its damaged part is logged once a
// minute at most, so the feed's own check that it was logged does not
// hold for a unit a second after the last; every other failure stands.
void StepFeedAgain(DeviceBed& bed, DEVICE& d, const std::string& unit,
                   const std::function<void(DeviceBed&, DEVICE&, const std::string&)>& feed)
{
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        FeedUnit(bed, d, unit, feed);
    }
    for (int i = 0; i < failures.size(); ++i) {
        const ::testing::TestPartResult& f = failures.GetTestPartResult(i);
        if (std::string(f.message()).find("log.Contains(\" dropped\")") == std::string::npos)
            ADD_FAILURE_AT(f.file_name() ? f.file_name() : "", f.line_number()) << f.message();
    }
}

}  // namespace

TEST(ClockSteps, EveryRegistryTypeHasRowsOrAReason)
{
    const auto table = StepUnitRows();
    const auto covered = [&](const std::string& label) {
        return std::any_of(table.begin(), table.end(), [&](const auto& r) { return r.type == label; }) &&
               kStepsElsewhere.count(label) == 0;
    };
    EXPECT_EQ(UncoveredTypes(covered, kStepsElsewhere), std::vector<std::string>{})
        << "types without units for the clock-step table and without a reason";
}

TEST(ClockSteps, AStepEitherWayLosesAndDoublesNothing)
{
    // Units a second and a half apart: past a once-a-second pace (the CAI
    // monitor's indices), within a minute of the last drop line.
    constexpr double kT0 = 1700000000.0, kApartSec = 1.5;
    // How far past its arrival a unit may place what it brings (the jitter
    // of a stream's clock).
    constexpr double kAfterSec = 0.5;
    for (const DamagedUnitRows& rows : StepUnitRows()) {
        if (kStepsElsewhere.count(rows.type) != 0 || rows.cases.empty())
            continue;
        for (double step : {-60.0, 60.0, -3600.0, 3600.0}) {
            SCOPED_TRACE(std::string(rows.type) + ", a step of " + std::to_string(int(step)) + " s");
            FakeClock clock(kT0);
            DeviceBed bed;
            DEVICE* d = bed.Create(rows.type);
            ASSERT_NE(d, nullptr);
            const std::string& unit = rows.cases.front().bytes;
            FeedUnit(bed, *d, unit, rows.feed);
            const auto first = StepHolding(bed);
            ASSERT_FALSE(first.empty());
            auto before = first;
            for (int k = 1; k <= 2; ++k) {
                clock.Advance(kApartSec);
                if (k == 1)
                    clock.SetWall(clock.Wall() + step);
                StepFeedAgain(bed, *d, unit, rows.feed);
                const auto after = StepHolding(bed);
                for (const auto& [name, held] : after) {
                    SCOPED_TRACE(name + ", unit " + std::to_string(k + 1));
                    std::vector<double> added = StepAdded(before[name].numbers, held.numbers,
                                                          [](const std::pair<double, float>& n) { return n.first; });
                    const std::vector<double> texts =
                        StepAdded(before[name].texts, held.texts, [](double t) { return t; });
                    const std::vector<double> samples =
                        StepAdded(before[name].samples, held.samples, [](double t) { return t; });
                    added.insert(added.end(), texts.begin(), texts.end());
                    added.insert(added.end(), samples.begin(), samples.end());
                    std::vector<double> once = StepTimes(first.count(name) ? first.at(name) : StepHeld());
                    if (added.empty() || once.empty())
                        continue;
                    // Where the first unit's records lie, moved by the step:
                    // a unit after it lies no earlier (a device's own clock
                    // re-based) and never ahead of the clock.
                    const auto [earliest, latest] = std::minmax_element(added.begin(), added.end());
                    EXPECT_LE(*latest, clock.Wall() + kAfterSec) << "placed ahead of the clock";
                    EXPECT_GE(*earliest, *std::min_element(once.begin(), once.end()) + step - kAfterSec)
                        << "placed by the clock from before the step";
                }
                before = after;
            }
            for (const auto& [name, held] : first) {
                SCOPED_TRACE(name);
                const StepHeld& all = before[name];
                std::vector<float> once, thrice;
                for (const auto& n : held.numbers)
                    once.push_back(n.second);
                for (const auto& n : all.numbers)
                    thrice.push_back(n.second);
                std::vector<float> expected;
                for (int k = 0; k < 3; ++k)
                    expected.insert(expected.end(), once.begin(), once.end());
                std::sort(expected.begin(), expected.end());
                std::sort(thrice.begin(), thrice.end());
                EXPECT_EQ(thrice, expected) << "numbers lost or doubled";
                EXPECT_EQ(all.texts.size(), 3 * held.texts.size()) << "texts lost or doubled";
                EXPECT_EQ(all.samples.size(), 3 * held.samples.size()) << "samples lost or doubled";
            }
        }
    }
}
