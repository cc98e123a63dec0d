// The QIX research link inside a bed against tests/peers/qix_device.py
// playing the monitor: over a pseudo-terminal at 921600 baud with the EEG at
// a rate that fills most of the line (every sample arrives, in order), as
// the TCP server the monitor connects to on loopback, the Radical-7's slower
// line, the keep-alive and configuration requests, a configuration that
// changes a rate, damaged input and a silence the watchdog ends.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Display.h"
#include "core/Track.h"
#include "drivers/monitors/Qix.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/FakeClock.h"
#include "support/support.h"

using namespace medra::test;

namespace {

// The samples qix_device.py sends: sample i of each channel's leads.
float QixPlethValue(size_t i)
{
    return float(int16_t((i % 2000) - 1000) * QIX::kPlethGain);
}

double QixEeg1Raw(size_t lead, size_t i)
{
    return 1000.0 * double(lead + 1) + double(i % 1000);
}

// EEG group 1 at full scale 1000, gain factor 1, gain numerator 100.
constexpr double kQixSimGain = -0.1;
constexpr double kQixSimL1Offset = 87.5;

// The simulator's "SENT <channel> <n>" line.
size_t SentSamples(const PeerResult& r, const std::string& channel)
{
    for (const auto& line : r.lines)
        if (line.rfind("SENT " + channel + " ", 0) == 0)
            return std::stoul(line.substr(6 + channel.size()));
    return 0;
}

std::string QixHex(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::vector<float> QixValues(const DeviceBed& bed, const std::string& track)
{
    std::vector<float> out;
    for (const auto& v : bed.Numbers(track))
        out.push_back(v.value);
    return out;
}

// The parameter values of every good round; cycles: how many rounds went out.
void CheckQixValues(const DeviceBed& bed, size_t cycles, bool lossy)
{
    const auto spo2 = QixValues(bed, "SPO2");
    // A cut packet takes the packet after it along (SPO2, in the simulator).
    if (!lossy) {
        EXPECT_EQ(spo2.size(), cycles);
    }
    for (float v : spo2)
        EXPECT_FLOAT_EQ(v, 98.2f);
    const auto bpm = QixValues(bed, "BPM");
    EXPECT_FALSE(bpm.empty());
    for (size_t i = 0; i < bpm.size(); ++i) {
        EXPECT_GE(bpm[i], 71);
        EXPECT_LE(bpm[i], 70 + float(cycles));
        if (!lossy) {
            EXPECT_EQ(bpm[i], 71 + float(i));
        }
    }
    for (const auto& [track, value] : std::vector<std::pair<std::string, float>>{
             {"PI", 2.5f}, {"PVI", 14}, {"PSI", 45}, {"RRCO2", 14}, {"SO2_3", 70}, {"DELTA_SO2_2", 5}}) {
        const auto values = QixValues(bed, track);
        EXPECT_FALSE(values.empty()) << track;
        if (!lossy) {
            EXPECT_EQ(values.size(), cycles) << track;
        }
        for (float v : values)
            EXPECT_FLOAT_EQ(v, value) << track;
    }
    EXPECT_TRUE(bed.Numbers("SPCO").empty());
}

// Every pleth sample is the simulator's, in order from the first, with no
// sample lost, not even those still short of a block when the line closed;
// the blocks join without gaps or overlaps.
void CheckPlethComplete(const DeviceBed& bed, size_t sent)
{
    const auto samples = bed.Samples("PLETH");
    ASSERT_GT(samples.size(), 0u);
    EXPECT_EQ(samples.size(), sent);
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_FLOAT_EQ(samples[i], QixPlethValue(i)) << i;
}

void CheckEeg1Complete(const DeviceBed& bed, size_t sent, double rate)
{
    const std::vector<std::string> leads = {"EEG_L1", "EEG_L2", "EEG_R1", "EEG_R2"};
    const double offsets[] = {87.5, 37.5, 62.5, 12.5};
    for (size_t j = 0; j < leads.size(); ++j) {
        SCOPED_TRACE(leads[j]);
        const auto samples = bed.Samples(leads[j]);
        ASSERT_GT(samples.size(), 0u);
        EXPECT_EQ(samples.size(), sent);
        for (size_t i = 0; i < samples.size(); ++i)
            ASSERT_NEAR(samples[i], QixEeg1Raw(j, i) * kQixSimGain + offsets[j], 1e-2) << i;
    }
    const auto waves = bed.Waves("EEG_L1");
    for (size_t b = 1; b < waves.size(); ++b)
        ASSERT_NEAR(waves[b].time, waves[b - 1].time + waves[b - 1].samples.size() / rate, 1e-6) << b;
}

std::vector<std::string> QixSimArgs(std::vector<std::string> args, uint16_t tcpPort)
{
    if (tcpPort != 0)
        args.insert(args.begin(), {"--tcp", std::to_string(tcpPort)});
    return args;
}

// The simulator with its options and a bed for the driver.
struct QixRun {
    explicit QixRun(const std::vector<std::string>& args, bool tcp = false)
        : tcpPort(tcp ? FreeTcpPort() : 0), peer(DevicePeer::Simulator("qix_device.py", QixSimArgs(args, tcpPort)))
    {
    }

    // Opens a driver of the type on the simulator; keepAliveMs: its
    // keep-alive period (shortened by tests).
    void Open(const std::string& label, int keepAliveMs = QIX::kKeepAliveMs)
    {
        qix = static_cast<QIX*>(bed.Create(label));
        ASSERT_NE(qix, nullptr);
        qix->keepAliveMs = keepAliveMs;
        qix->port = tcpPort != 0 ? std::to_string(tcpPort) : peer.Endpoint();
        ASSERT_TRUE(bed.Connect(qix));
    }

    uint16_t tcpPort;
    DevicePeer peer;
    DeviceBed bed;
    QIX* qix = nullptr;
};

}  // namespace

// The fast line at its full pace: 921600 baud, six EEG leads at 6000 Hz and
// the pleth (about 80% of the line); nothing is lost. The last round's
// values follow its waves on the line: once they are in, so are the waves.
TEST(QixPeer, FullRateOnTheFastLineLosesNothing)
{
    QixRun run({"--eeg-rate", "6000", "--cycles", "3"});
    run.Open("X001");
    ASSERT_TRUE(run.peer.WaitFor("DONE", 60000));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return run.bed.Numbers("DELTA_SO2_2").size() >= 3; }, 10000));
    // The last wave packets are read within a processing period or two.
    run.bed.Disconnect(run.qix);
    const PeerResult r = run.peer.Finish();
    CheckQixValues(run.bed, 3, false);
    CheckPlethComplete(run.bed, SentSamples(r, "PLETH"));
    // Three rounds a second apart: at least two seconds of EEG went out.
    EXPECT_GE(SentSamples(r, "EEG1"), 12000u);
    CheckEeg1Complete(run.bed, SentSamples(r, "EEG1"), 6000);
    const auto eegL = run.bed.Samples("EEG_L");
    ASSERT_FALSE(eegL.empty());
    EXPECT_NEAR(eegL[3], (20000 + 3) * kQixSimGain + 75, 1e-2);
    EXPECT_EQ(run.qix->BadChecksums() + run.qix->BadLengths(), 0u);
    // The driver's start: its hello, then the 22 subscriptions in order.
    std::string expected = QixHex(QIX::Frame({0x22}));
    for (uint8_t id : QIX::SubscribedIds())
        expected += QixHex(QIX::Frame({0x21, id, 1}));
    EXPECT_EQ(r.received.substr(0, expected.size()), expected);
    // Its close stops both running wave groups.
    EXPECT_NE(r.received.find(QixHex(QIX::Frame({0x35, 0, 0, 0, 3, 0, 0}))), std::string::npos);
    EXPECT_NE(r.received.find(QixHex(QIX::Frame({0x35, 0, 0, 0, 4, 0, 0}))), std::string::npos);
}

TEST(QixPeer, TcpServerTakesTheMonitorFromLoopback)
{
    QixRun run({"--cycles", "2"}, true);
    run.Open("X003");
    ASSERT_TRUE(run.peer.WaitFor("CONNECTED", 10000));
    ASSERT_TRUE(run.peer.WaitFor("DONE", 60000));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return run.bed.Numbers("DELTA_SO2_2").size() >= 2; }, 10000));
    run.bed.Disconnect(run.qix);
    const PeerResult r = run.peer.Finish();
    CheckQixValues(run.bed, 2, false);
    CheckPlethComplete(run.bed, SentSamples(r, "PLETH"));
    CheckEeg1Complete(run.bed, SentSamples(r, "EEG1"), 128);
}

TEST(QixPeer, RadicalSevenOnItsSlowerLine)
{
    QixRun run({"--baud", "57600", "--cycles", "2"});
    run.Open("X002");
    ASSERT_TRUE(run.peer.WaitFor("DONE", 60000));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return run.bed.Numbers("DELTA_SO2_2").size() >= 2; }, 10000));
    run.bed.Disconnect(run.qix);
    const PeerResult r = run.peer.Finish();
    CheckQixValues(run.bed, 2, false);
    CheckEeg1Complete(run.bed, SentSamples(r, "EEG1"), 128);
}

// A monitor that announces nothing: the driver keeps the link alive and, with
// every fifth keep-alive, asks for the channels it misses; the answers
// configure them and their waves arrive.
TEST(QixPeer, KeepAliveAsksForMissingChannels)
{
    QixRun run({"--no-config", "--cycles", "4"});
    run.Open("X001", 40);
    ASSERT_TRUE(run.peer.WaitFor("REQUEST 35000000030001", 20000));
    ASSERT_TRUE(run.peer.WaitFor("DONE", 60000));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return !run.bed.Waves("EEG_L1").empty(); }, 10000));
    run.bed.Disconnect(run.qix);
    const PeerResult r = run.peer.Finish();
    const std::string keepAlive = QixHex(QIX::Frame({0x11}));
    size_t alive = 0;
    for (size_t at = r.received.find(keepAlive); at != std::string::npos; at = r.received.find(keepAlive, at + 1))
        ++alive;
    EXPECT_GE(alive, 5u);
    // The requests in the order the link gives them.
    const std::string requests =
        QixHex(QIX::Frame({0x35, 0, 0, 0, 3, 0, 0})) + QixHex(QIX::Frame({0x35, 0, 0, 0, 3, 0, 1})) +
        QixHex(QIX::Frame({0x35, 0, 0, 0, 4, 0, 0})) + QixHex(QIX::Frame({0x35, 0, 0, 0, 4, 0, 1})) +
        QixHex(QIX::Frame({0x35, 0, 0, 0, 4, 0, 2}));
    EXPECT_NE(r.received.find(requests), std::string::npos);
    EXPECT_FALSE(run.bed.Samples("PLETH").empty());
    EXPECT_FALSE(run.bed.Samples("EEG_L").empty());
    for (const auto& line : r.lines)
        EXPECT_EQ(line.rfind("BAD CHECKSUM", 0), std::string::npos) << line;
}

// The monitor configures EEG group 1 again at twice its rate: the tracks
// stay, with what they recorded, and take the new rate.
TEST(QixPeer, RateChangeKeepsTheTracks)
{
    QixRun run({"--rate-change", "--cycles", "3"});
    run.Open("X001");
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return run.bed.FindTrack("EEG_L1") != nullptr; }, 10000));
    TRACK* l1 = run.bed.FindTrack("EEG_L1");
    ASSERT_TRUE(run.peer.WaitFor("DONE", 60000));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return run.bed.Numbers("DELTA_SO2_2").size() >= 3; }, 10000));
    run.bed.Disconnect(run.qix);
    run.peer.Finish();
    EXPECT_EQ(run.bed.FindTrack("EEG_L1"), l1);
    EXPECT_EQ(l1->srate, 256.0f);
    const auto waves = run.bed.Waves("EEG_L1");
    ASSERT_GE(waves.size(), 2u);
    EXPECT_EQ(waves.front().rate, 128.0f);
    EXPECT_EQ(waves.back().rate, 256.0f);
    // Every sample in order, across the change.
    size_t i = 0;
    for (const auto& w : waves)
        for (float s : w.samples)
            ASSERT_NEAR(s, QixEeg1Raw(0, i++) * kQixSimGain + kQixSimL1Offset, 1e-2) << i;
}

class QixFault : public testing::TestWithParam<std::string> {};

// Damaged, cut, flooded and garbled input: what is recorded is what the
// monitor meant, and the link goes on.
TEST_P(QixFault, RecordsOnlyGoodValues)
{
    QixRun run({"--fault", GetParam(), "--cycles", "3", "--period", "0.5"});
    run.Open("X001");
    ASSERT_TRUE(run.peer.WaitFor("DONE", 60000));
    // The last packet of each round is never damaged: all three rounds are in.
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return run.bed.Numbers("DELTA_SO2_2").size() >= 3; }, 10000));
    run.bed.Disconnect(run.qix);
    run.peer.Finish();
    CheckQixValues(run.bed, 3, true);
    for (float s : run.bed.Samples("PLETH"))
        ASSERT_TRUE(s >= -0.9995f && s <= 1.0f) << s;
    if (GetParam() == "corrupt") {
        EXPECT_GE(run.qix->BadChecksums(), 3u);
    }
    if (GetParam() == "cut") {
        EXPECT_GE(run.qix->BadLengths(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, QixFault, testing::Values("corrupt", "cut", "flood", "garbage"));

TEST(QixPeer, WatchdogReopensASilentMonitor)
{
    FakeClock clock(1700000000.0);
    QixRun run({"--fault", "silent", "--cycles", "2", "--period", "0.3"});
    DEVICE* d = run.bed.Create("X001");
    ASSERT_NE(d, nullptr);
    d->port = run.peer.Endpoint();
    run.bed.Bed().WatchdogPass();
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    ASSERT_TRUE(run.peer.WaitFor("CYCLE 1"));
    // The round's last packet is in: the rest of the first round arrived.
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return run.bed.Numbers("DELTA_SO2_2").size() == 1; }));
    ASSERT_EQ(run.bed.Numbers("BPM").size(), 1u);
    // silent for longer than its 10 s: closed. A byte of the first round
    // still on its way on a busy machine may make the watchdog wait one more
    // period, so the reopened link's time is read off the clock.
    EXPECT_TRUE(run.bed.WatchdogCloses(d, [&](double s) { clock.Advance(s); }));
    EXPECT_GE(clock.Wall(), 1700000011.0);
    run.bed.Bed().WatchdogPass();  // and opened again
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    const double reopened = clock.Wall();
    run.peer.SendLine("talk");
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return run.bed.Numbers("BPM").size() == 2; }));
    EXPECT_EQ(run.bed.Numbers("BPM")[1].value, 72);
    // stamped at the reopened link's time, not the silent one's
    EXPECT_EQ(run.bed.Numbers("BPM")[1].time, reopened);
    run.bed.Disconnect(d);
    run.peer.Finish();
}
