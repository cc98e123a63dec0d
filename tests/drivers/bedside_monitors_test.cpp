// The Nihon Kohden and Infinity bedside monitor drivers in a bed against
// tests/peers/bedside_monitor_sim.py playing the monitor over a
// pseudo-terminal at its line's pace: the values of good answers, answers
// corrupted, cut and flooded, the requests the monitor receives, and a
// silence the watchdog ends.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/Display.h"
#include "devices/Device.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/LogCapture.h"

using namespace medra::test;

namespace {

struct BedsideSimCase {
    const char* protocol;  // of bedside_monitor_sim.py
    const char* label;
    std::string request;
    double periodSec;  // time between two requests
    // Every value of each track, one per answer.
    std::vector<std::pair<const char*, float>> values;
    // Tracks whose values the monitor sends without a number.
    std::vector<const char*> empty;
    // What the log says of a corrupted answer.
    const char* corruptLog;
};

const BedsideSimCase kBedsideCases[] = {
    {"nihonkohden",
     "Nihon Kohden : BSM",
     "?D;ALL,1,0,\r\n",
     0.9,
     {{"HR", 72},
      {"VPC", 1},
      {"RR", 14},
      {"ST", -0.5f},
      {"SPO2", 98},
      {"PR", 71},
      {"BT1", 36.8f},
      {"ART_SBP", 120},
      {"ART_DBP", 80},
      {"ART_MBP", 95},
      {"CVP_SBP", 12},
      {"CVP_DBP", 4},
      {"CVP_MBP", 8},
      {"PRESS_3_SBP", 30},
      {"PRESS_3_MBP", 25}},
     {"BT2", "PRESS_2_SBP"},
     "malformed lines dropped"},
    {"infinity",
     "Draeger : Infinity",
     std::string("\xA5\x02\x00\x77\x1E", 5),
     1.9,
     {{"HR", 72},
      {"PVC", 1},
      {"ST_V3", -0.2f},
      {"ST_AVF", 0.3f},
      {"ART_SBP", 120},
      {"ART_DBP", 80},
      {"ART_MBP", 93},
      {"IBP_MBP", 1.5f},
      {"PLETH_SPO2", 97},
      {"RR", 14},
      {"FIO2", 21},
      {"BT", 36.85f},
      {"CO", 5.2f},
      {"INSP_SEVO", 0.8f},
      {"ETCO2_MMHG", 38},
      {"PEEP", 5},
      {"SR", 12}},
     {"BIS", "PA_SBP", "ETO2"},
     "bytes outside replies dropped"},
};

// True when the bytes are the request repeated, nothing else.
bool OnlyRequests(const std::string& sent, const std::string& request)
{
    if (sent.empty() || sent.size() % request.size() != 0)
        return false;
    for (size_t i = 0; i < sent.size(); i += request.size())
        if (sent.compare(i, request.size(), request) != 0)
            return false;
    return true;
}

class BedsideMonitorSim : public testing::TestWithParam<std::tuple<size_t, std::string>> {};

}  // namespace

// Good answers and one corrupted, cut or flooded answer: the values of the
// good answers arrive once each, nothing of a spoiled one is misread, what
// was dropped reaches the log, and the monitor received whole requests only.
TEST_P(BedsideMonitorSim, RecordsWhatTheMonitorSent)
{
    const auto& [index, fault] = GetParam();
    const BedsideSimCase& c = kBedsideCases[index];
    LogCapture log;
    std::vector<std::string> args = {c.protocol, "--fault-at", "1"};
    if (fault != "none")
        args.insert(args.end(), {"--fault", fault});
    DevicePeer peer = DevicePeer::Simulator("bedside_monitor_sim.py", args);
    DeviceBed bed;
    DEVICE* d = bed.Create(c.label);
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    const double opened = ClockNow();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("CYCLE 3", 60000));
    // Four answers, one of them spoiled (a cut Nihon Kohden answer also
    // spoils the first line of the next).
    const char* last = c.values.back().first;
    const size_t whole = fault == "none" ? 4 : 3;
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers(last).size() >= whole; }));
    bed.Disconnect(d);

    for (const auto& [name, value] : c.values) {
        SCOPED_TRACE(name);
        const auto got = bed.Numbers(name);
        // A corrupted answer gives nothing; what comes whole of a cut or
        // flooded one counts.
        EXPECT_GE(got.size(), whole - 1);
        EXPECT_LE(got.size(), fault == "corrupt" ? 3u : 4u);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].value, value);
            EXPECT_GT(got[i].time, opened);
            // Each value from an answer of its own: answers are a period
            // apart, less what a busy machine delayed the earlier one by.
            if (i > 0)
                EXPECT_GE(got[i].time - got[i - 1].time, c.periodSec / 2);
        }
    }
    for (const char* name : c.empty)
        EXPECT_TRUE(bed.Numbers(name).empty()) << name;
    if (fault == "corrupt")
        EXPECT_TRUE(log.Contains(c.corruptLog));
    if (fault == "flood")
        EXPECT_TRUE(log.Contains("dropped"));
    EXPECT_TRUE(OnlyRequests(peer.Finish().received, c.request));
}

INSTANTIATE_TEST_SUITE_P(Faults, BedsideMonitorSim,
                         testing::Combine(testing::Range<size_t>(0, 2),
                                          testing::Values("none", "corrupt", "cut", "flood")),
                         [](const auto& info) {
                             return std::string(kBedsideCases[std::get<0>(info.param)].protocol) + "_" +
                                    std::get<1>(info.param);
                         });

// A monitor that falls silent is closed by the bed's watchdog (the driver's
// request thread ends before the port closes) and opened again; the values
// go on, and the monitor received whole requests only. The monitor answers
// again only once the watchdog has closed it.
TEST(BedsideMonitorSimSilence, WatchdogReopensASilentMonitor)
{
    for (const BedsideSimCase& c : kBedsideCases) {
        SCOPED_TRACE(c.protocol);
        DevicePeer peer = DevicePeer::Simulator(
            "bedside_monitor_sim.py", {c.protocol, "--fault", "silence", "--fault-at", "1", "--silence", "talk"});
        DeviceBed bed;
        DEVICE* d = bed.Create(c.label);
        ASSERT_NE(d, nullptr);
        d->port = peer.Endpoint();
        // Longer than the Infinity's 2 s between requests.
        d->noDataTimeout = 3;
        bool resumed = false, told = false;
        ASSERT_TRUE(bed.WatchdogReopens(d, [&] {
            if (!told && d->GetState() == DEVICE::STATE_CLOSED) {
                peer.SendLine("talk");
                told = true;
            }
            resumed = resumed || (told && peer.WaitFor("CYCLE 2", 10));
            return resumed && bed.Numbers("HR").size() >= 2;
        }));
        bed.Disconnect(d);
        EXPECT_TRUE(OnlyRequests(peer.Finish().received, c.request));
    }
}
