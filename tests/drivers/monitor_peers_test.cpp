// The haemodynamic and oximetry monitor drivers inside a bed, each against
// tests/peers/monitor_sim.py playing its monitor over a pseudo-terminal at
// the monitor's pace: good output, damaged messages, cut messages, floods,
// garbage between messages and a silence the watchdog ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/Display.h"
#include "devices/Device.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/FakeClock.h"
#include "support/MonitorSimScript.h"
#include "support/support.h"

using namespace medra::test;

namespace {

std::vector<float> ValuesOf(const DeviceBed& bed, const std::string& track)
{
    std::vector<float> out;
    for (const auto& v : bed.Numbers(track))
        out.push_back(v.value);
    return out;
}

std::vector<float> Repeated(float value, size_t n)
{
    return std::vector<float>(n, value);
}

std::vector<float> Counting(float first, size_t n)
{
    std::vector<float> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(first + static_cast<float>(i));
    return out;
}

struct MonitorCase {
    const char* label;
    std::vector<std::string> simArgs;  // protocol and options
    const char* lastTrack;             // filled by the last message of a cycle
    // Checks what a run of n cycles left in the bed.
    std::function<void(const DeviceBed&, size_t n)> check;
};

void CheckVigilance(const DeviceBed& bed, size_t n)
{
    EXPECT_EQ(ValuesOf(bed, "CO"), Repeated(5.2f, n));
    EXPECT_EQ(ValuesOf(bed, "CI"), Repeated(2.6f, n));
    EXPECT_EQ(ValuesOf(bed, "SVV"), Repeated(12, n));
    EXPECT_EQ(ValuesOf(bed, "SAO2"), Repeated(98, n));
    EXPECT_EQ(ValuesOf(bed, "SVO2"), Repeated(75, n));
    EXPECT_EQ(ValuesOf(bed, "CVP"), Repeated(8, n));
    EXPECT_TRUE(ValuesOf(bed, "CO_STAT").empty());
    EXPECT_EQ(ValuesOf(bed, "ICO"), Repeated(4.5f, n));
    EXPECT_EQ(ValuesOf(bed, "ART_SBP"), Repeated(80, n));
    EXPECT_EQ(ValuesOf(bed, "PVPI_INT"), Repeated(55, n));
    EXPECT_EQ(ValuesOf(bed, "HR"), Counting(61, n));
}

void CheckMasimo(const DeviceBed& bed, size_t n)
{
    EXPECT_EQ(ValuesOf(bed, "SPO2"), Repeated(97, n));
    EXPECT_EQ(ValuesOf(bed, "BPM"), Counting(71, n));
    EXPECT_EQ(ValuesOf(bed, "PI"), Repeated(2.5f, n));
    EXPECT_EQ(ValuesOf(bed, "PVI"), Repeated(14, n));
    EXPECT_EQ(ValuesOf(bed, "PSI"), Repeated(45, n));
    EXPECT_EQ(ValuesOf(bed, "RRCO2"), Repeated(14, n));
    EXPECT_TRUE(ValuesOf(bed, "SPHB").empty());
    EXPECT_TRUE(ValuesOf(bed, "SPCO").empty());
    const auto dates = bed.Texts("DEVICE_DATE");
    ASSERT_EQ(dates.size(), n);
    EXPECT_EQ(dates[0].text, "03/15/24");
    EXPECT_EQ(bed.Texts("DEVICE_TIME").size(), n);
}

void CheckCardioQ(const DeviceBed& bed, size_t n)
{
    EXPECT_EQ(ValuesOf(bed, "CO"), Repeated(4.5f, n));
    EXPECT_EQ(ValuesOf(bed, "HR"), Counting(61, n));
    EXPECT_EQ(ValuesOf(bed, "CI"), Repeated(2.7f, n));
    EXPECT_EQ(ValuesOf(bed, "SVI"), Repeated(35, n));
    // Every sample arrives, in order, and the blocks join without gaps.
    const auto flow = bed.Waves("FLOW");
    const auto abp = bed.Samples("ABP");
    ASSERT_FALSE(flow.empty());
    size_t i = 0;
    for (size_t b = 0; b < flow.size(); ++b) {
        if (b > 0)
            EXPECT_NEAR(flow[b].time, flow[b - 1].time + flow[b - 1].samples.size() / 180.0, 1e-6);
        for (float s : flow[b].samples) {
            EXPECT_EQ(s, static_cast<float>(i % 180));
            ASSERT_LT(i, abp.size());
            EXPECT_EQ(abp[i], static_cast<float>(100 + (i % 180) % 50));
            ++i;
        }
    }
    EXPECT_EQ(abp.size(), i);
}

void CheckSentec(const DeviceBed& bed, size_t n)
{
    // Each cycle a line without a PCO2 reading, then one with all.
    std::vector<float> pr;
    for (size_t k = 1; k <= n; ++k)
        pr.insert(pr.end(), {50.0f + float(k), 60.0f + float(k)});
    EXPECT_EQ(ValuesOf(bed, "SpO2"), Repeated(96, 2 * n));
    EXPECT_EQ(ValuesOf(bed, "PR"), pr);
    EXPECT_EQ(ValuesOf(bed, "PCO2"), Repeated(38.5f, n));
    EXPECT_EQ(ValuesOf(bed, "PO2"), Repeated(80, 2 * n));
    EXPECT_EQ(ValuesOf(bed, "PI"), Repeated(1.5f, 2 * n));
}

const MonitorCase kMonitorCases[] = {
    {"Edwards Lifesciences : Vigilance", {"vigilance"}, "HR", CheckVigilance},
    {"Masimo : Root", {"masimo"}, "BPM", CheckMasimo},
    {"Deltex : CardioQ", {"cardioq"}, "CO", CheckCardioQ},
    {"Sentec : SDM", {"sentec"}, "PCO2", CheckSentec},
    // Models that share a protocol above, at their own line settings.
    {"Edwards Lifesciences : Vigileo", {"vigilance"}, "HR", CheckVigilance},
    {"Masimo : Radical7", {"masimo", "--baud", "9600"}, "BPM", CheckMasimo},
};
constexpr size_t kProtocolCount = 4;

// Runs the simulator with the fault for the cycles and checks the bed.
void RunMonitor(const MonitorCase& c, const std::string& fault, size_t cycles, double period)
{
    std::vector<std::string> args = c.simArgs;
    args.insert(args.end(), {"--fault", fault, "--cycles", std::to_string(cycles), "--period", std::to_string(period)});
    DevicePeer peer(PeerMode::Pty, MonitorSimScript(args));
    DeviceBed bed;
    DEVICE* d = bed.Create(c.label);
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    peer.SendLine("go");
    ASSERT_TRUE(peer.WaitFor("MARK cycle " + std::to_string(cycles), 60000));
    // The last cycle's message is parsed within a processing period or two.
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers(c.lastTrack).size() >= cycles; }, 10000))
        << bed.Numbers(c.lastTrack).size();
    bed.Disconnect(d);
    c.check(bed, cycles);
    peer.Finish();
}

std::string CaseName(size_t index)
{
    std::string name;
    for (char ch : std::string(kMonitorCases[index].label))
        if (std::isalnum(static_cast<unsigned char>(ch)))
            name.push_back(ch);
    return name;
}

class MonitorPeer : public testing::TestWithParam<std::tuple<size_t, std::string>> {};

}  // namespace

// Each protocol with each fault of its simulator; good output at the
// monitor's own rhythm (a cycle a second), the faults in shorter cycles.
TEST_P(MonitorPeer, RecordsWhatTheMonitorSent)
{
    const auto& [index, fault] = GetParam();
    if (fault == "none")
        RunMonitor(kMonitorCases[index], fault, 2, 1.0);
    else
        RunMonitor(kMonitorCases[index], fault, 2, 0.3);
}

INSTANTIATE_TEST_SUITE_P(Faults, MonitorPeer,
                         testing::Combine(testing::Range<size_t>(0, kProtocolCount),
                                          testing::Values("none", "corrupt", "cut", "flood", "garbage")),
                         [](const auto& info) {
                             return CaseName(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(Models, MonitorPeer,
                         testing::Combine(testing::Range<size_t>(kProtocolCount, std::size(kMonitorCases)),
                                          testing::Values("none")),
                         [](const auto& info) { return CaseName(std::get<0>(info.param)); });

TEST(MonitorPeers, WatchdogReopensASilentMonitor)
{
    FakeClock clock(1700000000.0);
    DevicePeer peer(PeerMode::Pty,
                    MonitorSimScript({"sentec", "--fault", "silent", "--cycles", "2", "--period", "0.3"}));
    DeviceBed bed;
    DEVICE* d = bed.Create("Sentec : SDM");
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    bed.Bed().WatchdogPass();
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    peer.SendLine("go");
    ASSERT_TRUE(peer.WaitFor("MARK silent"));
    // Each cycle two lines: one without a PCO2 reading, one with it.
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("PCO2").size() == 1; }));
    ASSERT_EQ(bed.Numbers("PR").size(), 2u);
    // silent for longer than its 10 s: closed
    EXPECT_TRUE(bed.WatchdogCloses(d, [&](double s) { clock.Advance(s); }));
    EXPECT_GE(clock.Wall(), 1700000011.0);
    bed.Bed().WatchdogPass();  // and opened again
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    const double reopened = clock.Wall();
    peer.SendLine("talk");
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("PCO2").size() == 2; }));
    ASSERT_EQ(bed.Numbers("PR").size(), 4u);
    EXPECT_EQ(bed.Numbers("PR")[3].value, 62);
    EXPECT_EQ(bed.Numbers("PR")[3].time, reopened);
    peer.Finish();
}

// The SenTec monitor ends each line with CR LF and the framing starts a
// line at the LF, so the first line after an open comes without one: a
// header sent first (the monitor switched on, or set up again, while the
// port is open), a new header after a reopen and a data line first are all
// taken, as are lines padded with the blanks the monitor's fields are
// trimmed of. Three opens on one pseudo-terminal.
TEST(MonitorPeers, SentecTakesTheFirstLineAfterEachOpen)
{
    const std::string header = "D\tTime\tSpO2[%]\tPR[bpm]\tPCO2[mmHg]\tPO2[mmHg]\tPI\r\n";
    const std::string line = "12:00:01\t1\t94\t64\t34.5\t80\t1.5\r\n";
    // Values padded with space, VT and NUL ('@'; TAB separates, CR and LF
    // frame).
    std::string padded = "12:00:02\t1\t 94\v\t\v64@\t@34.5 \t80\t1.5\r\n";
    std::replace(padded.begin(), padded.end(), '@', '\0');
    // The same values in another order, and a header that names it.
    const std::string newHeader = "D\tTime\tPR[bpm]\tSpO2[%]\tPO2[mmHg]\tPCO2[mmHg]\tPI\r\n";
    const std::string newLine = "12:00:03\t1\t64\t94\t80\t34.5\t1.5\r\n";
    PeerScript script;
    script.WaitLine("go")
        .SendAtBaud(header + line + padded, 115200)
        .WaitLine("again")
        .SendAtBaud(newHeader + newLine, 115200)
        .WaitLine("third")
        .SendAtBaud(newLine, 115200);
    DevicePeer peer(PeerMode::Pty, script);
    DeviceBed bed;
    DEVICE* d = bed.Create("Sentec : SDM");
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    const auto each = [&](size_t n) {
        return std::map<std::string, std::vector<float>>{{"SpO2", Repeated(94, n)},
                                                         {"PR", Repeated(64, n)},
                                                         {"PCO2", Repeated(34.5f, n)},
                                                         {"PO2", Repeated(80, n)},
                                                         {"PI", Repeated(1.5f, n)}};
    };
    const auto all = [&] {
        std::map<std::string, std::vector<float>> out;
        for (const char* track : {"SpO2", "PR", "PCO2", "PO2", "PI"})
            out[track] = ValuesOf(bed, track);
        return out;
    };
    size_t n = 0;
    for (const char* go : {"go", "again", "third"}) {
        SCOPED_TRACE(go);
        ASSERT_TRUE(bed.Connect(d));
        peer.SendLine(go);
        n += n == 0 ? 2 : 1;
        EXPECT_TRUE(DeviceBed::WaitUntil([&] { return all() == each(n); })) << ValuesOf(bed, "SpO2").size();
        bed.Disconnect(d);
    }
    EXPECT_EQ(all(), each(4));
    peer.Finish();
}
