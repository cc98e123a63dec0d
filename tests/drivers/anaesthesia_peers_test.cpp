// The anaesthesia-machine and ventilator drivers inside a bed, each against
// tests/peers/anaesthesia_sim.py playing its machine over a pseudo-terminal
// at the machine's pace: the start-up handshakes byte for byte, values,
// settings and curves with their units, and damaged, cut and flooded
// output; a silent machine is closed and opened again by the watchdog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <tuple>

#include "core/Clock.h"
#include "core/Display.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "drivers/anaesthesia/Drager.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/FakeClock.h"
#include "support/support.h"

using namespace medra::test;

namespace {

std::vector<float> SimValues(const DeviceBed& bed, const std::string& track)
{
    std::vector<float> out;
    for (const auto& v : bed.Numbers(track))
        out.push_back(v.value);
    return out;
}

std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string UnitOf(const DeviceBed& bed, const std::string& name)
{
    TRACK* t = bed.FindTrack(name);
    return t ? t->unit : "(no track)";
}

struct MachineCase {
    const char* label;
    const char* protocol;
    const char* cycleTrack;  // one value per cycle
    std::function<void(const DeviceBed&, const std::string& sent, const std::string& fault)> check;
};

// The values of the first cycles (those after may have come before the
// device closed), each cycle's once; the fault cycle's may be missing.
void ExpectCycles(std::vector<float> got, const std::function<float(int)>& value, int cycles, const std::string& fault)
{
    const auto last = std::find(got.begin(), got.end(), value(cycles - 1));
    if (last != got.end())
        got.erase(last + 1, got.end());
    std::vector<float> all, withoutFault;
    for (int k = 0; k < cycles; ++k) {
        all.push_back(value(k));
        if (k != 1)
            withoutFault.push_back(value(k));
    }
    if (fault == "none")
        EXPECT_EQ(got, all);
    else
        EXPECT_TRUE(got == all || got == withoutFault) << testing::PrintToString(got);
}

void CheckDatex(const DeviceBed& bed, const std::string& sent, const std::string& fault)
{
    // The start commands, byte for byte, then the answers to ESC "VTCS".
    EXPECT_EQ(sent.substr(0, 38), std::string("\x1BVTDw\r\x1BVTSh\r\x1BVTO12\x09\r\x1BVTXc\r\x1BVTwPFVC00") + "5\r");
    EXPECT_NE(sent.find(":VTYC\r"), std::string::npos);
    if (fault == "none" || fault == "flood")
        ExpectCycles(
            SimValues(bed, "TV_EXP"), [](int k) { return 500.0f + k; }, 3, fault);
    EXPECT_GE(SimValues(bed, "TV_EXP").back(), 502.0f);
    EXPECT_EQ(SimValues(bed, "PIP").back(), 25.0f);
    EXPECT_EQ(SimValues(bed, "ETCO2_MMHG").back(), 37.0f);
    EXPECT_TRUE(SimValues(bed, "PEEP_E").empty());
    EXPECT_EQ(bed.Texts("AGENT1_NAME").back().text, "Sevoflurane");
    EXPECT_TRUE(bed.Texts("AGENT2_NAME").empty());
    EXPECT_EQ(SimValues(bed, "SET_FIO2").back(), 50.0f);
    EXPECT_EQ(bed.Texts("SET_MODE").back().text, "Volume");
    EXPECT_EQ(UnitOf(bed, "ETCO2_MMHG"), "mmHg");
    EXPECT_EQ(UnitOf(bed, "AWP"), "cmH2O");
    // Waves in the order asked for: AWP 0x480 + i, CO2 0x2C0 (2.1875 %).
    const auto awp = bed.Waves("AWP");
    ASSERT_FALSE(awp.empty());
    EXPECT_EQ(awp[0].samples.size(), 30u);
    EXPECT_FLOAT_EQ(awp.back().samples[0], 25.0f);
    EXPECT_FLOAT_EQ(awp.back().samples[9], (0x480 + 9) * 5.0f / 128 - 20);
    EXPECT_FLOAT_EQ(bed.Waves("CO2").back().samples[0], 2.1875f);
    EXPECT_NEAR(bed.Waves("Volume").back().samples[0], 166.6667f, 1e-3);
    EXPECT_NEAR(bed.Waves("Flow").back().samples[0], 0.0f, 1e-4);
}

void CheckServo(const DeviceBed& bed, const std::string& sent, const std::string& fault, bool flowi)
{
    const std::string setup = "\x1B\x04HO\x04SV\x04RCTY1C\x04RSWV00\x04SPVE000515\x04";
    EXPECT_EQ(sent.substr(0, setup.size()), setup);
    EXPECT_NE(sent.find(flowi ? "SDADC0000010090125A\x04" : "SDADC100101"), std::string::npos);
    EXPECT_EQ(sent.substr(sent.size() - 7), "RADC14\x04");
    const auto pip = SimValues(bed, "PIP");
    if (flowi) {
        ExpectCycles(
            pip, [](int k) { return 30.0f + k; }, 3, fault == "cut" ? "none" : fault);
        EXPECT_EQ(SimValues(bed, "MV_INSP").back(), 6.5f);
        EXPECT_EQ(SimValues(bed, "ET_SEVO").back(), 2.0f);
        EXPECT_EQ(SimValues(bed, "ET_AGENT").back(), 2.0f);
        EXPECT_EQ(bed.Texts("AGENT_NAME").back().text, "Sevoflurane");
        EXPECT_TRUE(SimValues(bed, "FI_DES").empty());
        EXPECT_EQ(UnitOf(bed, "ET_CO2_MMHG"), "mmHg");
    } else {
        ExpectCycles(
            pip, [](int k) { return 25.0f + k; }, 3, fault == "cut" ? "none" : fault);
        EXPECT_GE(SimValues(bed, "TV_EXP").back(), 452.0f);
        EXPECT_TRUE(SimValues(bed, "FI_O2").empty());
        EXPECT_EQ(SimValues(bed, "SET_PC").back(), 15.0f);
        EXPECT_EQ(bed.Texts("VENT_MODE").back().text, "2");
    }
    EXPECT_EQ(UnitOf(bed, "PIP"), "cmH2O");
    // Curves: channel j from its start, FLOW rising and AWP falling by one
    // raw step a row; no sample lost or moved to another channel.
    const auto flow = bed.Samples("FLOW");
    const auto awp = bed.Samples("AWP");
    ASSERT_GE(flow.size(), 60u);
    const double flowGain = flowi ? 0.25 : 0.2713, flowOffset = flowi ? -4000 : -3333;
    const double awpGain = flowi ? 0.1 : 0.0651, awpOffset = flowi ? -200 : -133.3;
    for (size_t i = 0; i < 60; ++i) {
        EXPECT_NEAR(flow[i], (1000 + static_cast<double>(i)) * flowGain + flowOffset, 1e-2) << i;
        EXPECT_NEAR(awp[i], (2000 - static_cast<double>(i)) * awpGain + awpOffset, 1e-2) << i;
    }
    if (flowi) {
        EXPECT_NEAR(bed.Samples("CO2").at(10), (3000 + 20) * 0.1, 1e-2);
        EXPECT_NEAR(bed.Samples("VOLUME").at(10), 4000 * 0.2, 1e-2);
    }
}

void CheckMedibus(const DeviceBed& bed, const std::string& sent, const std::string& fault)
{
    // The set-up the machine leads: SOH 'Q', ESC 'R', ESC 'S', ESC 'T' with
    // the curve codes, ESC '$' and the realtime start.
    const std::string setup = "\x1BS6E\r\x1BT06010001F7\r\x1B$3F\r\xD0\xC1\xC3\xC0\xC0";
    EXPECT_NE(sent.find("\x01Q52\r\x1BR6D\r"), std::string::npos) << testing::PrintToString(sent.substr(0, 80));
    EXPECT_NE(sent.find(setup), std::string::npos) << testing::PrintToString(sent.substr(0, 80));
    EXPECT_NE(sent.find("\x1B)44\r"), std::string::npos);
    const auto pip = SimValues(bed, "PIP_MBAR");
    ASSERT_FALSE(pip.empty());
    EXPECT_NE(std::find(pip.begin(), pip.end(), 22.0f), pip.end());
    if (fault == "none")
        ExpectCycles(
            pip, [](int k) { return 20.0f + k; }, 3, fault);
    EXPECT_EQ(SimValues(bed, "ETCO2").back(), 4.5f);
    EXPECT_EQ(SimValues(bed, "ST_II").back(), -0.2f);
    EXPECT_EQ(bed.Texts("GAS2_AGENT").back().text, "SEVO");
    EXPECT_TRUE(SimValues(bed, "VENT_LEAK").empty());
    EXPECT_EQ(SimValues(bed, "SET_TV").back(), 500.0f);
    EXPECT_TRUE(SimValues(bed, "SET_TV_L").empty());
    EXPECT_EQ(UnitOf(bed, "PIP_MBAR"), "mbar");
    EXPECT_EQ(UnitOf(bed, "CO2"), "mmHg");
    // Realtime: AWP 2000 and AWF 3000 raw over the configured ranges; CO2
    // counts up one raw step a set, every set in order.
    const auto awp = bed.Samples("AWP");
    ASSERT_GE(awp.size(), 30u);
    EXPECT_NEAR(awp[0], 2000 * 100.0 / 4095 - 20, 1e-3);
    EXPECT_NEAR(bed.Samples("AWF").at(0), 3000 * 200.0 / 4095 - 100, 1e-3);
    const auto co2 = bed.Samples("CO2");
    for (size_t i = 1; i < co2.size(); ++i) {
        if (co2[i] > co2[i - 1] - 1) {  // the counter wraps at 1000
            ASSERT_NEAR(co2[i] - co2[i - 1], 100.0 / 4095, 1e-3) << i;
        }
    }
}

const MachineCase kMachines[] = {
    {"GE : Datex-Ohmeda", "datex", "TV_EXP", CheckDatex},
    {"Maquet : Servo-i", "servo", "PIP",
     [](const DeviceBed& b, const std::string& s, const std::string& f) { CheckServo(b, s, f, false); }},
    {"Maquet : Flow-i", "flowi", "PIP",
     [](const DeviceBed& b, const std::string& s, const std::string& f) { CheckServo(b, s, f, true); }},
    {"Draeger : Primus", "medibus", "PIP_MBAR", CheckMedibus},
};

void RunMachine(const MachineCase& c, const std::string& fault)
{
    std::vector<std::string> args = {c.protocol, "--fault-at", "1"};
    if (fault != "none")
        args.insert(args.end(), {"--fault", fault});
    DevicePeer peer = DevicePeer::Simulator("anaesthesia_sim.py", args);
    DeviceBed bed;
    DEVICE* d = bed.Create(c.label);
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("CYCLE 2", 90000));
    // The last cycle's values are parsed within a processing period or two.
    ASSERT_TRUE(DeviceBed::WaitUntil(
        [&] {
            const auto v = bed.Numbers(c.cycleTrack);
            return !v.empty() && (v.back().value == 502.0f || v.back().value == 27.0f || v.back().value == 32.0f ||
                                  v.back().value == 22.0f);
        },
        10000));
    bed.Disconnect(d);
    PeerResult r = peer.Finish();
    std::string sent;
    for (const auto& line : r.lines) {
        EXPECT_NE(line.rfind("BAD", 0), 0u) << line;
        EXPECT_NE(line.rfind("NO ANSWER", 0), 0u) << line;
        if (line.rfind("RECEIVED ", 0) == 0)
            sent = Unhex(line.substr(9));
    }
    c.check(bed, sent, fault);
}

std::string MachineName(size_t index)
{
    std::string name;
    for (char ch : std::string(kMachines[index].label))
        if (std::isalnum(static_cast<unsigned char>(ch)))
            name.push_back(ch);
    return name;
}

class MachinePeer : public testing::TestWithParam<std::tuple<size_t, std::string>> {};

}  // namespace

TEST_P(MachinePeer, RecordsWhatTheMachineSent)
{
    const auto& [index, fault] = GetParam();
    RunMachine(kMachines[index], fault);
}

INSTANTIATE_TEST_SUITE_P(Faults, MachinePeer,
                         testing::Combine(testing::Range<size_t>(0, std::size(kMachines)),
                                          testing::Values("none", "corrupt", "cut", "flood")),
                         [](const auto& info) {
                             return MachineName(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });

// The MedibusX speaks the same protocol at 19200 baud.
TEST(MachinePeers, MedibusXAtItsOwnRate)
{
    DevicePeer peer = DevicePeer::Simulator("anaesthesia_sim.py", {"medibus", "--baud", "19200"});
    DeviceBed bed;
    DEVICE* d = bed.Create("Draeger : MedibusX");
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("CYCLE 0", 60000));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return !bed.Numbers("ETCO2").empty() && bed.Samples("CO2").size() >= 60; }));
    EXPECT_EQ(bed.Numbers("ETCO2")[0].value, 4.5f);
    bed.Disconnect(d);
    peer.Finish();
}

// A machine that falls silent is closed by the bed's watchdog after its
// no-data time-out and opened again; the start commands go out anew. The
// machine stays silent until the test has seen the port open again, so the
// cycle after the silence goes to the new port whatever the machine's load.
TEST(MachinePeers, WatchdogReopensASilentMachine)
{
    FakeClock clock(1700000000.0);
    DevicePeer peer = DevicePeer::Simulator("anaesthesia_sim.py",
                                            {"datex", "--fault", "silence", "--fault-at", "1", "--silence", "talk"});
    DeviceBed bed;
    DEVICE* d = bed.Create("GE : Datex-Ohmeda");
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    bed.Bed().WatchdogPass();
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    ASSERT_TRUE(peer.WaitFor("CYCLE 0"));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("TV_EXP").size() == 1; }));
    ASSERT_TRUE(peer.WaitFor("SILENT"));
    // silent for longer than its time-out: closed
    EXPECT_TRUE(bed.WatchdogCloses(d, [&](double s) { clock.Advance(s); }));
    bed.Bed().WatchdogPass();  // and opened again
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    peer.SendLine("talk");
    ASSERT_TRUE(peer.WaitFor("CYCLE 1", 30000));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("TV_EXP").size() == 2; }));
    EXPECT_EQ(bed.Numbers("TV_EXP")[1].value, 501.0f);
    bed.Disconnect(d);
    const auto r = peer.Finish();
    std::string sent;
    for (const auto& line : r.lines)
        if (line.rfind("RECEIVED ", 0) == 0)
            sent = Unhex(line.substr(9));
    // The five start commands twice.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), '\x1B'), 10);
}

// A Medibus machine that falls silent, then opens the conversation again:
// the curve samples held at the silence end where they came, and the
// curves after it start at their own time instead of continuing the old
// stream early. A stream the driver read late runs ahead of the clock by up
// to 5 s, so the machine stays silent until the curves handed over end 8 s
// before the clock: long enough for a gap to show whatever the load.
TEST(MachinePeers, MedibusCurvesKeepTheirTimeOverASilence)
{
    DevicePeer peer = DevicePeer::Simulator("anaesthesia_sim.py",
                                            {"medibus", "--fault", "silence", "--fault-at", "1", "--silence", "talk"});
    DeviceBed bed;
    DEVICE* d = bed.Create("Draeger : Primus");
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("SILENT", 60000));
    ASSERT_TRUE(DeviceBed::WaitUntil(
        [&] {
            const auto blocks = bed.Waves("CO2");
            return !blocks.empty() &&
                   ClockNow() > blocks.back().time + double(blocks.back().samples.size()) / Drager::kCurveRate + 8;
        },
        60000));
    peer.SendLine("talk");
    ASSERT_TRUE(peer.WaitFor("CYCLE 1", 60000));
    const size_t before = bed.Samples("CO2").size();
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Samples("CO2").size() >= before + 60; }, 30000));
    bed.Disconnect(d);
    peer.Finish();
    const auto blocks = bed.Waves("CO2");
    double widest = 0;
    for (size_t i = 1; i < blocks.size(); ++i) {
        const double end = blocks[i - 1].time + double(blocks[i - 1].samples.size()) / Drager::kCurveRate;
        EXPECT_LE(end, blocks[i].time + 1e-6) << "blocks " << i - 1 << " and " << i << " overlap";
        widest = std::max(widest, blocks[i].time - end);
    }
    EXPECT_GT(widest, 2.0) << "no gap where the machine was silent";
}

// A bed that holds an IntelliVue monitor makes the driver ask for the waves
// in the order CO2, flow, volume, pressure, and map them back.
TEST(MachinePeers, IntelliVueInTheBedChangesTheWaveOrder)
{
    DevicePeer peer = DevicePeer::Simulator("anaesthesia_sim.py", {"datex"});
    DeviceBed bed;
    auto* monitor = new DEVICE;
    monitor->model = "Intellivue";
    bed.Add(monitor);
    DEVICE* d = bed.Create("GE : Datex-Ohmeda");
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("CYCLE 0"));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return !bed.Waves("AWP").empty(); }));
    EXPECT_FLOAT_EQ(bed.Waves("AWP")[0].samples[0], 25.0f);
    EXPECT_FLOAT_EQ(bed.Waves("CO2")[0].samples[0], 2.1875f);
    bed.Disconnect(d);
    const auto r = peer.Finish();
    bool asked = false;
    for (const auto& line : r.lines)
        asked =
            asked || (line.rfind("RECEIVED ", 0) == 0 && Unhex(line.substr(9)).find("VTwCFVP00") != std::string::npos);
    EXPECT_TRUE(asked);
}
