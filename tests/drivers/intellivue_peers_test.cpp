// The IntelliVue and VueLink drivers in a bed against tests/peers/intellivue_sim.py,
// which plays a monitor at its own pace over a pseudo-terminal or loopback
// TCP: association, MDS create, the poll cycle answered with numerics, waves,
// labels and the patient id; faults on the line are dropped and counted; a
// monitor that falls silent is closed by the bed's watchdog and associated
// again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/Display.h"
#include "core/Track.h"
#include "drivers/monitors/Intellivue.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/LogCapture.h"

using namespace medra::test;

namespace {

bool IvpAllEqual(const std::vector<float>& values, float expected)
{
    return !values.empty() &&
           std::all_of(values.begin(), values.end(), [&](float v) { return std::fabs(v - expected) < 1e-4f; });
}

// Consecutive samples of a wave whose raw counts rise by one from block to
// block's end differ by one count's gain, except where the pattern wraps.
void IvpExpectCounting(const std::vector<float>& samples, double gain, const char* what)
{
    ASSERT_GE(samples.size(), 2u) << what;
    size_t steps = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (std::fabs(samples[i] - samples[i - 1] - gain) < 1e-4)
            ++steps;
    EXPECT_GE(steps, samples.size() * 9 / 10) << what;
}

}  // namespace

// Over a pseudo-terminal: everything the monitor reports reaches the bed
// under the catalogue's names, units and scalings.
TEST(IntellivuePeer, RecordsNumericsWavesAndPatientIdOverSerial)
{
    DevicePeer sim = DevicePeer::Simulator("intellivue_sim.py", {});
    DeviceBed bed;
    DEVICE* d = bed.Create("Philips : Intellivue");
    ASSERT_NE(d, nullptr);
    d->port = sim.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(sim.WaitFor("ASSOCIATE 1"));
    ASSERT_TRUE(sim.WaitFor("MDS RESULT"));
    // TEMP is named only once the label poll answered; the patient id comes
    // with the demographics in the second cycle.
    ASSERT_TRUE(DeviceBed::WaitUntil(
        [&] { return !bed.Numbers("TEMP").empty() && bed.Bed().GetPatientId() == "PAT-0042"; }, 45000))
        << bed.Bed().GetPatientId();
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("ECG_HR").size() >= 3; }));

    for (float hr : bed.NumberValues("ECG_HR"))
        EXPECT_TRUE(hr >= 70 && hr <= 79) << hr;
    EXPECT_TRUE(IvpAllEqual(bed.NumberValues("PLETH_SAT_O2"), 97));
    EXPECT_TRUE(IvpAllEqual(bed.NumberValues("NIBP_SYS"), 120));
    EXPECT_TRUE(IvpAllEqual(bed.NumberValues("NIBP_DIA"), 80));
    EXPECT_TRUE(IvpAllEqual(bed.NumberValues("NIBP_MEAN"), 93));
    EXPECT_TRUE(IvpAllEqual(bed.NumberValues("ABP_SYS"), 118.5f));
    EXPECT_TRUE(IvpAllEqual(bed.NumberValues("ABP_MEAN"), 90));  // the -6 was dropped
    EXPECT_TRUE(IvpAllEqual(bed.NumberValues("ST_II"), -0.12f));
    EXPECT_TRUE(IvpAllEqual(bed.NumberValues("TEMP"), 36.6f));
    EXPECT_TRUE(bed.Numbers("PLETH_HR").empty());  // the no-value code
    EXPECT_EQ(bed.FindTrack("TEMP")->unit, "C");
    EXPECT_EQ(bed.FindTrack("NIBP_SYS")->unit, "mmHg");
    EXPECT_EQ(bed.FindTrack("ECG_HR")->unit, "/min");

    // Waves: ECG II at 250 Hz in mV (0.005 mV a count, count 8192 is 0 mV),
    // pleth at 125 Hz (100/4095 a count), RESP at 62.5 Hz.
    const auto ecg = bed.Waves("ECG_II_WAV");
    ASSERT_FALSE(ecg.empty());
    EXPECT_EQ(ecg[0].rate, 250);
    EXPECT_EQ(ecg[0].samples.size(), 64u);
    EXPECT_NEAR(ecg[0].samples[0], 0.0, 1e-3);
    IvpExpectCounting(bed.Samples("ECG_II_WAV"), 0.005, "ECG_II_WAV");
    IvpExpectCounting(bed.Samples("PLETH"), 100.0 / 4095, "PLETH");
    EXPECT_EQ(bed.Waves("PLETH")[0].rate, 125);
    ASSERT_FALSE(bed.Waves("RESP").empty());
    EXPECT_EQ(bed.Waves("RESP")[0].rate, 62.5f);
    // Blocks follow each other in time.
    for (size_t i = 1; i < ecg.size(); ++i)
        EXPECT_GT(ecg[i].time, ecg[i - 1].time);

    bed.Disconnect(d);
    const PeerResult r = sim.Finish();
    const auto has = [&](const std::string& prefix) {
        return std::any_of(r.lines.begin(), r.lines.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    };
    EXPECT_TRUE(has("POLL f13b 0009 0803"));
    EXPECT_TRUE(has("POLL f13b 0006 0803"));
    EXPECT_TRUE(has("POLL 0c16 0006 0810"));
    EXPECT_TRUE(has("POLL 0c16 002a 0807"));
    EXPECT_FALSE(has("BAD"));
    // The first frame on the line is the association request.
    const std::vector<uint8_t> assoc = Intellivue::Frame(Intellivue::AssociationRequest());
    EXPECT_EQ(r.received.substr(0, assoc.size()), std::string(assoc.begin(), assoc.end()));
}

// VueLink through loopback TCP with chosen waves: the priority list leads
// with them, and its RESP wave has its own scale.
TEST(IntellivuePeer, VueLinkOverTcpSendsTheChosenWavesFirst)
{
    DevicePeer sim = DevicePeer::Simulator("intellivue_sim.py", {"--tcp"});
    DeviceBed bed;
    auto* d = dynamic_cast<Intellivue*>(bed.Create("Philips : VueLink"));
    ASSERT_NE(d, nullptr);
    d->LoadSettings({{"port", "127.0.0.1:" + sim.Endpoint()}, {"wavs", "131330,150452"}});
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(sim.WaitFor("PRIORITY 00020102 00024bb4"));
    ASSERT_TRUE(
        DeviceBed::WaitUntil([&] { return bed.Samples("RESP").size() >= 32 && !bed.Numbers("ECG_HR").empty(); }));
    EXPECT_NEAR(bed.FindTrack("RESP")->gain, 1.1 / 4095, 1e-9);
    // RESP counts 1000 + i: -0.3 mV + 1000 counts.
    EXPECT_NEAR(bed.Samples("RESP")[0], -0.3 + 1000 * 1.1 / 4095, 0.05);
    bed.Disconnect(d);
    sim.Finish();
}

struct IvpFaultCase {
    const char* fault;
    bool counted;  // the driver counts a dropped frame
};

void PrintTo(const IvpFaultCase& c, std::ostream* os)
{
    *os << c.fault;
}

class IntellivueFaults : public testing::TestWithParam<IvpFaultCase> {};

// A frame with a wrong check sequence, one cut short, a flood without frames
// and garbage between frames: nothing of them is recorded, the values that
// follow are.
TEST_P(IntellivueFaults, BadInputIsDroppedAndTheValuesGoOn)
{
    const IvpFaultCase& c = GetParam();
    LogCapture log;
    DevicePeer sim = DevicePeer::Simulator("intellivue_sim.py", {"--fault", c.fault, "--fault-at", "2"});
    DeviceBed bed;
    auto* d = dynamic_cast<Intellivue*>(bed.Create("Philips : Intellivue"));
    ASSERT_NE(d, nullptr);
    d->port = sim.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(sim.WaitFor("FAULT " + std::string(c.fault)));
    ASSERT_TRUE(sim.WaitFor("CYCLE 4"));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("ECG_HR").size() >= 4; }));
    for (float hr : bed.NumberValues("ECG_HR"))
        EXPECT_NE(hr, 250);
    if (c.counted) {
        EXPECT_GE(d->BadFrames(), 1u);
        EXPECT_TRUE(log.Contains("dropped", 20000));
    }
    bed.Disconnect(d);
    sim.Finish();
}

INSTANTIATE_TEST_SUITE_P(Faults, IntellivueFaults,
                         testing::Values(IvpFaultCase{"corrupt", true}, IvpFaultCase{"cut", true},
                                         IvpFaultCase{"flood", true}, IvpFaultCase{"garbage", false}),
                         [](const auto& info) { return std::string(info.param.fault); });

// The monitor falls silent until the watchdog has closed the device after
// its no-data time-out; the watchdog opens it again, the driver associates
// anew and the values flow again.
TEST(IntellivuePeer, WatchdogReopensASilentMonitor)
{
    DevicePeer sim = DevicePeer::Simulator("intellivue_sim.py", {"--fault", "silence", "--silence", "talk"});
    DeviceBed bed;
    DEVICE* d = bed.Create("Philips : Intellivue");
    ASSERT_NE(d, nullptr);
    d->port = sim.Endpoint();
    d->noDataTimeout = 5;
    bed.Bed().WatchdogPass();
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    ASSERT_TRUE(sim.WaitFor("FAULT silence", 40000));
    ASSERT_FALSE(bed.Numbers("ECG_HR").empty());
    const double silent = bed.Numbers("ECG_HR").back().time;
    ASSERT_TRUE(DeviceBed::WaitUntil(
        [&] {
            bed.Bed().WatchdogPass();
            return d->GetState() == DEVICE::STATE_CLOSED;
        },
        60000));
    sim.SendLine("talk");
    ASSERT_TRUE(DeviceBed::WaitUntil(
        [&] {
            bed.Bed().WatchdogPass();
            const auto hr = bed.Numbers("ECG_HR");
            return hr.back().time > silent + 5;
        },
        60000));
    bed.Disconnect(d);
    const PeerResult r = sim.Finish();
    EXPECT_GE(std::count_if(r.lines.begin(), r.lines.end(),
                            [](const std::string& l) { return l.rfind("ASSOCIATE", 0) == 0; }),
              2);
}

// An abort from the monitor is answered by a new association on the open link.
TEST(IntellivuePeer, AnAbortAssociatesAgain)
{
    DeviceBed bed;
    DEVICE* d = bed.Create("Philips : Intellivue");
    ASSERT_NE(d, nullptr);
    DevicePeer aborting = DevicePeer::Simulator("intellivue_sim.py", {"--fault", "abort"});
    d->port = aborting.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    EXPECT_TRUE(aborting.WaitFor("FAULT abort", 40000));
    EXPECT_TRUE(aborting.WaitFor("ASSOCIATE 2", 10000));
    bed.Disconnect(d);
    aborting.Finish();
}
