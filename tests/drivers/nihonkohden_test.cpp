// The Nihon Kohden bedside monitor driver: its line decoding with the
// monitor's own lines, and the driver in a bed against
// tests/peers/nihonkohden_sim.py playing the monitor over a pseudo-terminal:
// values of good answers, corrupted, cut and flooded answers, the requests
// the monitor receives, and a silence the watchdog ends.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "drivers/monitors/NihonKohden.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/DriverChecks.h"
#include "support/LogCapture.h"

using namespace medra::test;

namespace {

const std::string kNkRequest = "?D;ALL,1,0,\r\n";

// True when the bytes are the request repeated, nothing else.
bool OnlyRequests(const std::string& sent)
{
    if (sent.empty() || sent.size() % kNkRequest.size() != 0)
        return false;
    for (size_t i = 0; i < sent.size(); i += kNkRequest.size())
        if (sent.compare(i, kNkRequest.size(), kNkRequest) != 0)
            return false;
    return true;
}

}  // namespace

TEST(NihonKohden, RegisteredWithItsLineAndCatalogue)
{
    ExpectRegisteredType("Nihon Kohden : BSM");
    DeviceBed bed;
    DEVICE* d = bed.Create("Nihon Kohden : BSM");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->tracks.size(), 23u);
    struct Row {
        const char* name;
        const char* unit;
        uint8_t montype;
    } rows[] = {{"HR", "/min", 2},      {"SPO2", "", 10},           {"BT2", "C", 19},
                {"ART_DBP", "mmHg", 6}, {"PRESS_3_MBP", "mmHg", 7}, {"CVP_MBP", "mmHg", 21}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const TRACK* t = d->FindTrack(r.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->unit, r.unit);
        EXPECT_EQ(t->montype, r.montype);
        EXPECT_EQ(t->rectype, REC_NUM);
    }
}

TEST(NihonKohden, LineDecoding)
{
    using Values = std::vector<std::pair<std::string, float>>;
    using S = NihonKohdenLine::Status;
    struct Case {
        const char* line;
        S status;
        Values values;
    } cases[] = {
        {"#D;HR,72\r", S::Values, {{"HR", 72}}},
        {"#D;SaO2,98", S::Values, {{"SPO2", 98}}},
        {"#D;TEMP 2,36.8", S::Values, {{"BT2", 36.8f}}},
        {"#D;TEMP 1, 36.5 C", S::Values, {{"BT1", 36.5f}}},
        {"#D;ST,-0.5", S::Values, {{"ST", -0.5f}}},
        {"#D;VPC,1", S::Values, {{"VPC", 1}}},
        {"#D;PR,71", S::Values, {{"PR", 71}}},
        {"#D;RR,14,extra", S::Values, {{"RR", 14}}},
        // No reading shows as no value, never as 0.
        {"#D;HR,---", S::Values, {}},
        {"#D;HR,\r", S::Values, {}},
        {"#D;hr,72", S::Ignored, {}},
        {"#D;NIBP,120", S::Ignored, {}},
        {"#D;P 1,120,80,95,0,ART", S::Values, {{"ART_SBP", 120}, {"ART_DBP", 80}, {"ART_MBP", 95}}},
        {"#D;P 1,120,80,95,0,\"ART\"\r", S::Values, {{"ART_SBP", 120}, {"ART_DBP", 80}, {"ART_MBP", 95}}},
        {"#D;P 2,12,4,8,0,CVP   ,", S::Values, {{"CVP_SBP", 12}, {"CVP_DBP", 4}, {"CVP_MBP", 8}}},
        {"#D;P 3,30,,25,0,PRESS_3", S::Values, {{"PRESS_3_SBP", 30}, {"PRESS_3_MBP", 25}}},
        {"#D;P 2,30,20,25", S::Malformed, {}},
        {"#D;P 2,30,20,25,", S::Malformed, {}},
        {"#D;HR", S::Ignored, {}},
        {"#D;,5", S::Ignored, {}},
        {"#D;HR;72", S::Malformed, {}},
        {"D;HR,72", S::Ignored, {}},
        {"?D;ALL,1,0,\r", S::Ignored, {}},
        // The rest of a cut line with the next line run on.
        {"#D;P 2,3#D;HR,72\r", S::Malformed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto line = ParseNihonKohdenLine(c.line);
        EXPECT_EQ(line.status, c.status);
        EXPECT_EQ(line.values, c.values);
    }
}

// Good answers and each fault of the simulator at the monitor's pace: the
// values of every answer arrive once, nothing of a spoiled answer is
// misread, what was dropped reaches the log, and the monitor received
// nothing but whole requests.
class NihonKohdenSim : public testing::TestWithParam<std::string> {};

TEST_P(NihonKohdenSim, RecordsWhatTheMonitorSent)
{
    const std::string fault = GetParam();
    LogCapture log;
    std::vector<std::string> args = {"--fault-at", "1"};
    if (fault != "none")
        args.insert(args.end(), {"--fault", fault});
    DevicePeer peer = DevicePeer::Simulator("nihonkohden_sim.py", args);
    DeviceBed bed;
    DEVICE* d = bed.Create("Nihon Kohden : BSM");
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    const double opened = ClockNow();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("CYCLE 3", 60000));
    // Answers 0, 2 (but for its first line after a cut) and 3 are whole.
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("PR").size() >= (fault == "none" ? 4u : 3u); }));
    bed.Disconnect(d);

    const std::vector<std::pair<const char*, float>> expected = {
        {"HR", 72},      {"VPC", 1},     {"RR", 14},       {"ST", -0.5f},       {"SPO2", 98},
        {"PR", 71},      {"BT1", 36.8f}, {"ART_SBP", 120}, {"ART_DBP", 80},     {"ART_MBP", 95},
        {"CVP_SBP", 12}, {"CVP_DBP", 4}, {"CVP_MBP", 8},   {"PRESS_3_SBP", 30}, {"PRESS_3_MBP", 25},
    };
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(name);
        const auto values = bed.Numbers(name);
        ASSERT_GE(values.size(), 2u);
        for (size_t i = 0; i < values.size(); ++i) {
            EXPECT_FLOAT_EQ(values[i].value, value);
            EXPECT_GT(values[i].time, opened);
            if (i > 0)
                EXPECT_GT(values[i].time, values[i - 1].time);
        }
    }
    // No probe: nothing; the lower-case label and the short pressure line:
    // nothing.
    EXPECT_TRUE(bed.Numbers("BT2").empty());
    EXPECT_TRUE(bed.Numbers("PRESS_2_SBP").empty());
    if (fault == "corrupt" || fault == "cut")
        EXPECT_TRUE(log.Contains("malformed lines dropped"));
    if (fault == "flood")
        EXPECT_TRUE(log.Contains("bytes dropped"));
    const std::string sent = peer.Finish().received;
    EXPECT_TRUE(OnlyRequests(sent)) << sent;
}

INSTANTIATE_TEST_SUITE_P(Faults, NihonKohdenSim, testing::Values("none", "corrupt", "cut", "flood"));

// The requests go on once a second while the monitor is silent; the
// watchdog closes the silent monitor (the poll loop ends before the port
// closes) and opens it again, and the values go on.
TEST(NihonKohden, WatchdogReopensASilentMonitor)
{
    DevicePeer peer =
        DevicePeer::Simulator("nihonkohden_sim.py", {"--fault", "silence", "--fault-at", "1", "--silence", "4"});
    DeviceBed bed;
    DEVICE* d = bed.Create("Nihon Kohden : BSM");
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    d->noDataTimeout = 2;
    bool closed = false;
    bool resumed = false;
    ASSERT_TRUE(DeviceBed::WaitUntil(
        [&] {
            bed.Bed().WatchdogPass();
            closed = closed || d->GetState() == DEVICE::STATE_CLOSED;
            resumed = resumed || peer.WaitFor("CYCLE 2", 10);
            return closed && resumed && bed.Numbers("HR").size() >= 2;
        },
        40000));
    bed.Disconnect(d);
    const std::string sent = peer.Finish().received;
    EXPECT_TRUE(OnlyRequests(sent)) << sent;
    // The silent time (4 s) saw requests of its own.
    EXPECT_GE(sent.size() / kNkRequest.size(), 5u);
}
