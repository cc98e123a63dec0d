// A brain, neuromuscular or PPG monitor that falls silent: the bed's
// watchdog closes it once its no-data time-out has passed (not before), opens
// it again, and the monitor's values flow again, stamped with the time they
// came. The monitors are played by tests/peers/neuro_monitor_sim.py over a
// pseudo-terminal; the clocks are the test's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "core/Display.h"
#include "devices/Device.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/FakeClock.h"
#include "support/support.h"

using namespace medra::test;

namespace {

struct NeuroSilenceCase {
    const char* protocol;  // of neuro_monitor_sim.py
    const char* label;
    unsigned baud;
    // A number or wave track the stream fills. (CAI: its indices; its waves
    // are placed against the clock, which stands still here while the peer
    // streams, and those more than half a second ahead of it are dropped.)
    const char* track;
    double timeoutSec;  // the type's no-data time-out
};

void PrintTo(const NeuroSilenceCase& c, std::ostream* os)
{
    *os << c.protocol;
}

class NeuroMonitorSilence : public testing::TestWithParam<NeuroSilenceCase> {};

}  // namespace

TEST_P(NeuroMonitorSilence, WatchdogReopensTheSilentMonitor)
{
    const NeuroSilenceCase& c = GetParam();
    FakeClock clock;
    auto sim = RunProcess({MEDRA_PYTHON, std::string(MEDRA_TEST_DIR) + "/peers/neuro_monitor_sim.py", c.protocol, "1"});
    ASSERT_EQ(sim.exitCode, 0) << sim.err;
    PeerScript script;
    script.WaitLine("go").SendAtBaud(sim.out, c.baud).Mark("first").WaitLine("talk").SendAtBaud(sim.out, c.baud);
    DevicePeer peer(PeerMode::Pty, script);
    DeviceBed bed;
    DEVICE* d = bed.Create(c.label);
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    bed.Bed().WatchdogPass();
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    // The time of the track's newest value or wave block (0 for none).
    auto newest = [&] {
        const auto numbers = bed.Numbers(c.track);
        const auto waves = bed.Waves(c.track);
        return std::max(numbers.empty() ? 0.0 : numbers.back().time, waves.empty() ? 0.0 : waves.back().time);
    };
    peer.SendLine("go");
    ASSERT_TRUE(peer.WaitFor("MARK first"));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return newest() > 0; }));
    // Values still arriving after the clock moved count as new data; the
    // silence is measured from the newest one.
    auto advance = [&](double s) { clock.Advance(s); };
    bed.WatchdogAfterSilence(d, advance, c.timeoutSec - 1);
    EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN) << "closed before its time-out";
    EXPECT_TRUE(bed.WatchdogCloses(d, advance));
    bed.Bed().WatchdogPass();
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);

    const double reopened = clock.Wall();
    peer.SendLine("talk");
    // Values of the first open are stamped at the start, values after the
    // reopen near its time (a wave block at its first sample, just before).
    EXPECT_TRUE(DeviceBed::WaitUntil([&] { return newest() > reopened - 1; })) << newest() - reopened;
    peer.Finish();
}

INSTANTIATE_TEST_SUITE_P(Neuro, NeuroMonitorSilence,
                         testing::Values(NeuroSilenceCase{"ani", "MDMS : ANIMonitor", 9600, "ANI_I", 10},
                                         NeuroSilenceCase{"invos", "Covidien : Invos", 9600, "SCO2_L", 10},
                                         NeuroSilenceCase{"tofscan", "IDMed : TOFScan", 19200, "TOF_RATIO", 360},
                                         NeuroSilenceCase{"twitchview", "BlinkDC : TwitchView", 19200, "T2_RATIO", 360},
                                         NeuroSilenceCase{"inbody", "Inbody : PLEM100", 230400, "EMG", 10},
                                         NeuroSilenceCase{"cai", "BrainU : CAI", 19200, "CAI", 10},
                                         NeuroSilenceCase{"laxtha", "Laxtha : LXD", 256000, "PPG_IR_AC", 10},
                                         NeuroSilenceCase{"nirsiton", "OBELAB : NirsitON", 115200, "CH2_RSO2", 10},
                                         NeuroSilenceCase{"bis", "Covidien : BIS", 57600, "EEG1_WAV", 10}),
                         [](const testing::TestParamInfo<NeuroSilenceCase>& i) {
                             return std::string(i.param.protocol);
                         });
