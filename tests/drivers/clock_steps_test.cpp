// The computer's clock steps a minute and an hour, back and ahead, between
// the units of every registry type whose driver stamps what it records by
// its arrival: the whole unit of each type's damaged-unit rows
// (damaged_units.h) goes in a second before the step, right after it and a
// second later, each through the driver's parser as a pass of its processing
// thread hands it (where a step of the clock is told to the driver). The
// step comes before a unit's bytes arrive, or between their arrival and
// their parse (so that what the parser reads of the clock and what the step
// was told by differ). Nothing is lost or doubled: every track holds three
// times what the first unit recorded, and what the units after the step
// recorded lies where the first unit's lies moved by the step or later (by
// the clock it came in by, or by its device's own clock re-based), none
// ahead of the clock. The time is a fake clock's.
//
// A type without such rows says in kStepsElsewhere which test holds its
// clock steps, or why it has none.
//
// Every type that asks its device (polls, requests, keep-alives) keeps
// asking across such steps, none later than twice its period after the last
// (PollsAcrossClockSteps, one case per type; kPollsElsewhere holds the
// types that ask nothing). The CAI monitor keeps its indices across five
// steps while it streams at its own pace.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "damaged_units.h"
#include "devices/Device.h"
#include "drivers/anaesthesia/Drager.h"
#include "drivers/anaesthesia/Servo.h"
#include "drivers/ge/GE.h"
#include "drivers/ge/S5.h"
#include "drivers/monitors/Infinity.h"
#include "drivers/monitors/Intellivue.h"
#include "drivers/monitors/LiDCO.h"
#include "drivers/monitors/NihonKohden.h"
#include "drivers/monitors/Qix.h"
#include "drivers/special/BIS.h"
#include "drivers/special/CAIS.h"
#include "drivers/special/TOFScan.h"
#include "drivers/therapy/BBraun.h"
#include "drivers/therapy/PCBM.h"
#include "machine_frames.h"
#include "monitor_messages.h"
#include "pump_frames.h"
#include "stream_frames.h"
#include "support/DeviceBed.h"
#include "support/FakeClock.h"
#include "support/PlayedDevice.h"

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

// The registry's types with neither a row of the table nor a reason (a
// type with both is neither: its reason would hide its rows).
template <class Row>
std::vector<std::string> WithoutRowOrReason(const std::vector<Row>& rows,
                                            const std::map<std::string, const char*>& reasons)
{
    const auto covered = [&](const std::string& label) {
        return std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.type == label; }) &&
               reasons.count(label) == 0;
    };
    return UncoveredTypes(covered, reasons);
}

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
    EXPECT_EQ(WithoutRowOrReason(StepUnitRows(), kStepsElsewhere), std::vector<std::string>{})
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
        // The step comes before the unit's bytes, or between their arrival
        // and their parse (what the parse then reads of the clock is after
        // the step, what the arrival told is before it).
        for (const bool late : {false, true})
            for (const double step : {-60.0, 60.0, -3600.0, 3600.0}) {
                SCOPED_TRACE(std::string(rows.type) + ", a step of " + std::to_string(int(step)) + " s" +
                             (late ? " between a unit's arrival and its parse" : ""));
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
                    if (k == 1 && late)
                        clock.StepAfterNextArrival(step);
                    else if (k == 1)
                        clock.SetWall(clock.Wall() + step);
                    StepFeedAgain(bed, *d, unit, rows.feed);
                    clock.FinishStep();
                    // The unit the step came in may lie by either clock: that of
                    // its arrival or that of its parse.
                    const double moved = k == 1 && late ? std::min(step, 0.0) : step;
                    const auto after = StepHolding(bed);
                    for (const auto& [name, held] : after) {
                        SCOPED_TRACE(name + ", unit " + std::to_string(k + 1));
                        std::vector<double> added =
                            StepAdded(before[name].numbers, held.numbers,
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
                        EXPECT_LE(*latest, clock.Wall() + (k == 1 && late ? std::max(-step, 0.0) : 0.0) + kAfterSec)
                            << "placed ahead of the clock";
                        EXPECT_GE(*earliest, *std::min_element(once.begin(), once.end()) + moved - kAfterSec)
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

// --- Polls across steps ------------------------------------------------------
//
// Every type that asks its device (polls, requests, keep-alives, set-up
// commands answered one by one) runs on a pseudo-terminal played here, with
// its own threads, under a fake clock that the test moves on. The computer's
// clock steps a minute and an hour, back and ahead; after each step the
// requests go on, none later than twice the type's period after the one
// before. The fake clock holds there until the driver's threads have got to
// it, so a busy machine only makes the test slower, never wrong.

namespace {

struct PollRow {
    const char* type;
    // The most time between two of its requests while it runs.
    double periodSec;
    // How many requests the bytes the driver wrote so far hold.
    std::function<size_t(const std::string& sent)> requests;
    // What the device says once the driver is open (none: nothing).
    std::string greeting = {};
    // What the device answers to the bytes the driver wrote from `taken` on
    // (it moves `taken` past what it answered); none: it answers nothing.
    std::function<std::string(const std::string& sent, size_t& taken)> answer = {};
    // A driver whose thread wakes on its own (every `wakeMs`, real time) and
    // runs one step of its cycle when `stepSec` passed, some steps sending
    // nothing: the clock moves a step at a time and is held until that
    // thread woke, so that a step it runs late never hides the one after it.
    double stepSec = 0;
    int wakeMs = 0;
};

size_t CountOf(const std::string& sent, const std::string& unit)
{
    size_t n = 0;
    for (size_t at = sent.find(unit); at != std::string::npos; at = sent.find(unit, at + unit.size()))
        ++n;
    return n;
}

std::string Text(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::function<size_t(const std::string&)> Counting(const std::string& unit)
{
    return [unit](const std::string& sent) { return CountOf(sent, unit); };
}

// Answers every `unit` the driver sent with `reply`.
std::function<std::string(const std::string&, size_t&)> AnswerEach(const std::string& unit, const std::string& reply)
{
    return [unit, reply](const std::string& sent, size_t& taken) {
        std::string out;
        for (size_t at = sent.find(unit, taken); at != std::string::npos; at = sent.find(unit, taken)) {
            out += reply;
            taken = at + unit.size();
        }
        return out;
    };
}

// The anaesthesia machine's side of Medibus: every command of the driver
// (ESC, code, checksum, CR) is answered with its response (SOH, the code,
// no data), which leads the driver through its set-up to its polls.
std::string AnswerMedibus(const std::string& sent, size_t& taken)
{
    std::string out;
    for (;;) {
        const size_t esc = sent.find(char(Drager::kEsc), taken);
        const size_t cr = esc == std::string::npos ? esc : sent.find(char(Drager::kCr), esc);
        if (cr == std::string::npos || cr < esc + 2)
            return out;
        out += MedibusFrame(Drager::kSoh, uint8_t(sent[esc + 1]), "");
        taken = cr + 1;
    }
}

// A row as its type, in the names and messages of the parameterised cases.
void PrintTo(const PollRow& row, std::ostream* os)
{
    *os << row.type;
}

std::vector<PollRow> PollRows()
{
    const std::string geRequest = Text(GE::Request());
    const std::string geAnswer = Text(SolarReply(0, 0, {}));
    const std::string infRequest = Text(Infinity::Request());
    const std::string infAnswer = Text(machine::InfReply({}));
    const auto medibusPolls = [](const std::string& sent) {
        return CountOf(sent, MedibusFrame(Drager::kEsc, '$', "")) + CountOf(sent, MedibusFrame(Drager::kEsc, ')', ""));
    };
    const auto frames = [](char end) { return [end](const std::string& sent) { return CountOf(sent, {end}); }; };
    // The monitor's MDS create event report: it arms the driver's poll cycle.
    const std::string mdsCreate =
        Text(Intellivue::Frame(IvHex("E1 00 00 02 00 01 00 18 00 01 00 01 00 12 00 21 00 00 00 00 00 00 10 00 0D 06 "
                                     "00 04 00 00 00 00")));
    const PollRow intellivue = {"Philips : Intellivue",
                                2 * Intellivue::kStepPeriodSec,
                                frames(char(0xC1)),
                                {},
                                AnswerEach(Text(Intellivue::Frame(Intellivue::AssociationRequest())), mdsCreate),
                                Intellivue::kStepPeriodSec,
                                Intellivue::kWakeMs};
    PollRow vueLink = intellivue;
    vueLink.type = "Philips : VueLink";
    const std::string qixKeepAlive = Text(QIX::Frame({0x11}));
    const auto bisPackets = [](const std::string& sent) { return CountOf(sent, "\xBA\xAB"); };
    const std::string servoEot(1, char(Servo::kEot));
    return {
        {"BBraun : SpaceCom",
         BBraun::kPollIntervalSec,
         Counting("MEM:GET"),
         {},
         AnswerEach("ADMIN:ALIVE", SpaceComReply({"1/1/1>5,1/1/2,INRT,12.5"}))},
        {"GE : Solar8000", GE::kPollPeriodSec, Counting(geRequest), {}, AnswerEach(geRequest, geAnswer)},
        {"GE : Dashx000", GE::kPollPeriodSec, Counting(geRequest), {}, AnswerEach(geRequest, geAnswer)},
        {"Draeger : Infinity", Infinity::kPollPeriodSec, Counting(infRequest), {}, AnswerEach(infRequest, infAnswer)},
        {"Draeger : Primus", Drager::kPollIntervalSec, medibusPolls, MedibusFrame(Drager::kEsc, 'Q', ""),
         AnswerMedibus},
        {"Draeger : MedibusX", Drager::kPollIntervalSec, medibusPolls, MedibusFrame(Drager::kEsc, 'Q', ""),
         AnswerMedibus},
        {"GE : Bx50", S5::kRequestPeriodSec, [](const std::string& sent) { return CountOf(sent, "\x7E") / 2; }},
        intellivue,
        vueLink,
        // Each set-up command goes out once the one before is answered.
        {"Maquet : Servo-i", Servo::kCommandGapMs / 1000.0, Counting(servoEot), {}, AnswerEach(servoEot, servoEot)},
        {"Maquet : Flow-i", Servo::kCommandGapMs / 1000.0, Counting(servoEot), {}, AnswerEach(servoEot, servoEot)},
        // The monitor stays silent: the driver asks again and again.
        {"Covidien : BIS", BIS::kSilenceSec, bisPackets},
        {"Covidien : A2000", BIS::kSilenceSec, bisPackets},
        {"Fresenius Kabi : PCBM", PCBM::kAnswerWaitSec, Counting(PcbmMessage("0DC"))},
        // A keep-alive once the monitor said something after the last one.
        {"LiDCO : LiDCO",
         LiDCO::kKeepAliveIntervalSec,
         Counting("<KEEP-ALIVE"),
         {},
         AnswerEach("<KEEP-ALIVE", LiDCOFrame("<ANSWER/>"))},
        {"Nihon Kohden : BSM", NIHONKOHDEN::kPollPeriodMs / 1000.0, Counting(NIHONKOHDEN::kRequest)},
        {"X001", QIX::kKeepAliveMs / 1000.0, Counting(qixKeepAlive)},
        {"X002", QIX::kKeepAliveMs / 1000.0, Counting(qixKeepAlive)},
        {"X003", QIX::kKeepAliveMs / 1000.0, Counting(qixKeepAlive)},
        {"IDMed : TOFScan", TOFScan::kKeepAlivePeriodMs / 1000.0, Counting(std::string(1, '\0'))},
        {"BlinkDC : TwitchView", TOFScan::kKeepAlivePeriodMs / 1000.0, Counting(std::string(1, '\0'))},
        {"Test", 1.0, frames('\n')},
    };
}

// Types that ask their device nothing after the opening, and why.
const std::map<std::string, const char*> kPollsElsewhere = {
    {"OXUH : OXUADC", "its start command at the opening only"},
    {"OXUH : OXUADCM", "its start command at the opening only"},
    {"OXUH : OXUBTN", "sends nothing"},
    {"DataQ : DI-149", "its set-up at the opening, its stop at the close"},
    {"DataQ : DI-155", "its set-up at the opening, its stop at the close"},
    {"DataQ : DI-1100", "its set-up at the opening, its stop at the close"},
    {"DataQ : DI-1120", "its set-up at the opening, its stop at the close"},
    {"NI : USB-6008", "no line: the vendor library's reads"},
    {"LineIn", "no line: the sound card's reads"},
    {"GE : Dash2500", "its commands at the opening and the close only"},
    {"Nihon Kohden : HL7GW", "answers each result; its patient query goes once a connection"},
    {"MEKICS : MEKICS", "answers what the gateway sends (acknowledgements, echoes, a wave request on its message)"},
    {"Masimo : Radical7", "sends nothing"},
    {"Masimo : Root", "sends nothing"},
    {"Sentec : SDM", "sends nothing"},
    {"GE : Datex-Ohmeda", "its commands at the opening only"},
    {"Fresenius Kabi : Link+", "its start command at the opening only"},
    {"Fresenius Kabi : Orchestra", "sends nothing"},
    {"Fresenius Kabi : Agilia", "its start command at the opening only"},
    {"Bionet : Pion", "sends nothing"},
    {"MDMS : ANIMonitor", "sends nothing"},
    {"MDMS : ANIMonitor2", "sends nothing"},
    {"Covidien : Invos", "sends nothing"},
    {"OBELAB : NirsitON", "read-only"},
    {"Inbody : PLEM100", "sends nothing"},
    {"BrainU : CAI", "sends nothing; its indices' pace: ClockSteps.CaiKeepsItsIndicesAcrossFiveSteps"},
    {"Belmont : FMS", "its wake-up and start at the opening only"},
    {"Edwards Lifesciences : Hemosphere", "sends nothing"},
    {"Edwards Lifesciences : Vigilance", "sends nothing"},
    {"Edwards Lifesciences : EV1000", "sends nothing"},
    {"Edwards Lifesciences : ClearSight", "sends nothing"},
    {"Edwards Lifesciences : Vigileo", "sends nothing"},
    {"Deltex : CardioQ", "sends nothing"},
    {"Demo", "no line"},
    {"Laxtha : LXD", "sends nothing"},
    {"OXUH : SKNA", "sends nothing"},
    {"ZAPRI : OXUPATCH", "sends nothing"},
    {"ZAPRI : OXUEEG", "sends nothing"},
};

// The device of a poll row on a pseudo-terminal: what the driver writes is
// collected, its requests noted with the fake clock's steady time as they
// are seen, and answered as the row says.
class PolledDevice {
public:
    PolledDevice(const PollRow& row, FakeClock& clock) : row_(row), clock_(clock)
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            return;
        path_ = ptsname(master_);
        // Held open so that the master never reads a hang-up between the
        // driver's opens; raw, as the driver sets it.
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (slave_ >= 0 && tcgetattr(slave_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slave_, TCSANOW, &t);
        }
        reader_ = std::thread([this] { Read(); });
    }
    ~PolledDevice()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        if (slave_ >= 0)
            close(slave_);
        if (master_ >= 0)
            close(master_);
    }
    PolledDevice(const PolledDevice&) = delete;
    PolledDevice& operator=(const PolledDevice&) = delete;

    const std::string& Path() const { return path_; }
    void Greet() { Send(row_.greeting); }
    size_t Requests() const
    {
        std::lock_guard lock(mutex_);
        return seenAt_.size();
    }
    // Steady time the request was seen (its index from 0).
    double SeenAt(size_t request) const
    {
        std::lock_guard lock(mutex_);
        return seenAt_.at(request);
    }
    // Steady time of the last answer sent (0: none yet).
    double AnsweredAt() const
    {
        std::lock_guard lock(mutex_);
        return answeredAt_;
    }
    // Waits up to ms (real time) until there are n requests.
    bool WaitRequests(size_t n, int ms)
    {
        std::unique_lock lock(mutex_);
        return more_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return seenAt_.size() >= n; });
    }

private:
    void Send(const std::string& bytes)
    {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = write(master_, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                return;
            at += size_t(n);
        }
    }
    void Read()
    {
        char chunk[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN))
                continue;
            const ssize_t n = read(master_, chunk, sizeof chunk);
            if (n <= 0)
                continue;
            sent_.append(chunk, size_t(n));
            const std::string answer = row_.answer ? row_.answer(sent_, taken_) : std::string();
            Send(answer);
            const size_t requests = row_.requests(sent_);
            std::lock_guard lock(mutex_);
            if (!answer.empty())
                answeredAt_ = clock_.Steady();
            while (seenAt_.size() < requests)
                seenAt_.push_back(clock_.Steady());
            more_.notify_all();
        }
    }

    const PollRow& row_;
    FakeClock& clock_;
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    std::string sent_;  // the reader thread's
    size_t taken_ = 0;  // the reader thread's
    mutable std::mutex mutex_;
    std::condition_variable more_;
    std::vector<double> seenAt_;
    double answeredAt_ = 0;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

// Moves the fake clock on from `from` until the device's next request, at
// most to `limit` past it, and holds it there while the driver's threads
// get to it. False when none came by then.
bool NextRequestWithin(FakeClock& clock, PolledDevice& device, double from, double limit, const PollRow& row)
{
    const size_t seen = device.Requests();
    const double tick = row.stepSec > 0 ? row.stepSec : limit / 40;
    // A little real time for the threads to see it; a driver that wakes on
    // its own, two of its wakes.
    const int holdMs = row.wakeMs > 0 ? 2 * row.wakeMs : 5;
    while (clock.Steady() + tick <= from + limit) {
        clock.Advance(tick);
        if (device.WaitRequests(seen + 1, holdMs))
            return true;
    }
    clock.Advance(std::max(0.0, from + limit - clock.Steady()));
    return device.WaitRequests(seen + 1, 20000);
}

std::string TestName(const std::string& type)
{
    std::string out;
    for (char c : type)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += c;
    return out;
}

class PollsAcrossClockSteps : public testing::TestWithParam<PollRow> {};

}  // namespace

TEST(ClockSteps, EveryTypeThatAsksItsDeviceHasAPollRowOrAReason)
{
    EXPECT_EQ(WithoutRowOrReason(PollRows(), kPollsElsewhere), std::vector<std::string>{})
        << "types without a poll row and without a reason";
}

TEST_P(PollsAcrossClockSteps, GoOnWithinTwiceTheirPeriod)
{
    const PollRow& row = GetParam();
    FakeClock clock(1700000000.0);
    PolledDevice device(row, clock);
    ASSERT_FALSE(device.Path().empty());
    DeviceBed bed;
    DEVICE* d = bed.Create(row.type);
    ASSERT_NE(d, nullptr);
    d->port = device.Path();
    ASSERT_TRUE(bed.Connect(d));
    device.Greet();
    const double limit = 2 * row.periodSec;
    ASSERT_TRUE(NextRequestWithin(clock, device, clock.Steady(), limit, row)) << "no first request";
    for (double step : {-60.0, 60.0, -3600.0, 3600.0}) {
        SCOPED_TRACE("a step of " + std::to_string(int(step)) + " s");
        // The step comes after the driver took the device's last answer, so
        // that a quiet line measured on the wall clock would be moved by it.
        const double answered = device.AnsweredAt();
        if (answered > 0)
            ASSERT_TRUE(DeviceBed::WaitUntil([&] { return d->GetLastRecvSteady() >= answered; }))
                << "the driver never read the device's answer";
        clock.SetWall(clock.Wall() + step);
        for (int k = 0; k < 2; ++k) {
            const double last = device.SeenAt(device.Requests() - 1);
            EXPECT_TRUE(NextRequestWithin(clock, device, last, limit, row))
                << "no request within " << limit << " s of the one before";
        }
    }
    bed.Disconnect(d);
}

INSTANTIATE_TEST_SUITE_P(EveryPolledType, PollsAcrossClockSteps, testing::ValuesIn(PollRows()),
                         [](const testing::TestParamInfo<PollRow>& info) { return TestName(info.param.type); });

// The CAI monitor streams on its own at 137 frames a second over a
// pseudo-terminal; the computer's clock steps five times, a minute and an
// hour either way. Its indices, posted once a second, keep coming after every
// step, each at the clock its bytes came in by.
TEST(ClockSteps, CaiKeepsItsIndicesAcrossFiveSteps)
{
    SteppedClock clock;
    std::vector<uint8_t> stream;
    for (int k = 0; k < 137 * 60; ++k) {
        const auto f = frames::CaiFrame(uint16_t(500 + k % 100), 500, 500, uint8_t(k % 100));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    PlayedDevice played("BrainU : CAI", PeerScript().SendAtRate(Text(stream), 137.0 * CAIS::kFrameBytes));
    ASSERT_TRUE(played.Start());
    const auto indices = [&] { return played.bed.Numbers("CAI"); };
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return indices().size() >= 2; }));
    for (double step : {60.0, -3600.0, 3600.0, -60.0, 60.0}) {
        SCOPED_TRACE("a step of " + std::to_string(int(step)) + " s");
        clock.Step(step);
        const double stepped = ClockNow();
        std::vector<double> before;
        for (const NumValue& n : indices())
            before.push_back(n.time);
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return indices().size() >= before.size() + 4; }))
            << "the indices stopped after the step";
        // An index whose bytes came in before the step lies by the clock
        // then; the last of four came in after it and lies at the clock.
        std::vector<double> after;
        for (const NumValue& n : indices())
            after.push_back(n.time);
        const std::vector<double> added = StepAdded(before, after, [](double t) { return t; });
        const double now = ClockNow();
        EXPECT_TRUE(std::any_of(added.begin(), added.end(), [&](double t) { return t >= stepped - 0.5 && t <= now; }))
            << "no index at the clock after the step";
    }
}
