// The LiDCO driver: its framing and message decoding with byte vectors, and
// the driver in a bed against tests/peers/lidco_sim.py playing the monitor
// over a pseudo-terminal: greeting, start command and keep-alives as the
// monitor receives them, values of good output, damaged, cut and flooded
// output, and a silence the watchdog ends.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "core/Checksum.h"
#include "core/Display.h"
#include "devices/Device.h"
#include "drivers/monitors/LiDCO.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/DriverChecks.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/support.h"

using namespace medra::test;

namespace {

constexpr unsigned kLiDCOBaud = 57600;

// The monitor's framing of a message, from the simulator (not the driver).
std::string SimFrame(const std::string& text)
{
    const auto r = RunProcess({MEDRA_PYTHON, std::string(MEDRA_TEST_DIR) + "/peers/lidco_sim.py", "frame", text});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string bytes;
    for (size_t i = 0; i + 1 < r.out.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(r.out.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string SimStream(int seconds, const std::string& fault)
{
    const auto r = RunProcess(
        {MEDRA_PYTHON, std::string(MEDRA_TEST_DIR) + "/peers/lidco_sim.py", "stream", std::to_string(seconds), fault});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

std::string OpenMessages()
{
    return SimFrame(LiDCO::kGreeting) + SimFrame(LiDCO::kStartCommand);
}

std::string KeepAlive(int sequence)
{
    char text[32];
    std::snprintf(text, sizeof text, "<KEEP-ALIVE seq=\"%04d\"/>", sequence);
    return SimFrame(text);
}

// A LiDCO in the bed on the peer's pseudo-terminal, not yet open.
DEVICE* AddLiDCO(DeviceBed& bed, const DevicePeer& peer)
{
    DEVICE* d = bed.Create("LiDCO : LiDCO");
    if (d)
        d->port = peer.Endpoint();
    return d;
}

// What a frame holds once cut: the bytes after its STX, ETX removed.
std::string Cut(const std::string& sent)
{
    std::string frame;
    for (char c : sent.substr(1))
        if (c != 0x03)
            frame.push_back(c);
    return frame;
}

}  // namespace

TEST(LiDCO, FramesAndChecksums)
{
    EXPECT_EQ(Crc16CcittFalse("123456789"), 0x29B1);
    EXPECT_EQ(LiDCOKeepAliveText(7), "<KEEP-ALIVE seq=\"0007\"/>");
    EXPECT_EQ(LiDCOFrame(LiDCOKeepAliveText(7)), "\x02<KEEP-ALIVE seq=\"0007\"/>\x04"
                                                 "bdcb\x03");
    EXPECT_EQ(LiDCOKeepAliveText(9999), "<KEEP-ALIVE seq=\"9999\"/>");
    EXPECT_EQ(LiDCOKeepAliveText(10000), "<KEEP-ALIVE seq=\"0000\"/>");
}

TEST(LiDCO, MessageDecoding)
{
    using Values = std::vector<std::pair<std::string, float>>;
    using S = LiDCOMessage::Status;
    const std::string beat = "<BEAT time=\"1\"><CO>5.2</CO><HR>72</HR></BEAT>";
    const std::string good = Cut(SimFrame(beat));
    std::string upper = good;  // the same CRC in upper-case digits
    for (size_t i = upper.size() - 4; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    struct Case {
        const char* what;
        std::string frame;
        S status;
        Values values;
    } cases[] = {
        {"a beat", good, S::Values, {{"CO", 5.2f}, {"HR", 72}}},
        {"an observation", Cut(SimFrame("<OBS time=\"1\"><SVR>1100</SVR></OBS>")), S::Values, {{"SVR", 1100}}},
        {"upper-case CRC digits", upper, S::Values, {{"CO", 5.2f}, {"HR", 72}}},
        {"bytes after the CRC", good + "\x11garbage", S::BadCrc, {}},
        {"a value with a damaged digit",
         Cut(SimFrame("<BEAT time=\"1\"><CO>5.2</CO><HR>7r</HR></BEAT>")),
         S::Values,
         {{"CO", 5.2f}}},
        {"an attribute or lower case names no track",
         Cut(SimFrame("<BEAT time=\"1\"><CO unit=\"l\">9</CO><hr>9</hr></BEAT>")),
         S::Values,
         {{"CO unit=\"l\"", 9}, {"hr", 9}}},
        {"a value without digits posts nothing",
         Cut(SimFrame("<BEAT time=\"1\"><CO>---</CO><HR>x1</HR><SV></SV></BEAT>")),
         S::Values,
         {}},
        {"another message type", Cut(SimFrame("<ALARM><CO>9</CO></ALARM>")), S::Ignored, {}},
        {"a wrong CRC", beat + "\x04" + "0000", S::BadCrc, {}},
        {"no EOT", beat, S::BadCrc, {}},
        {"a cut CRC", beat + "\x04" + "12", S::BadCrc, {}},
        {"the rest of a message begun before the open",
         "72</HR></BEAT>\x04"
         "abcd",
         S::Ignored,
         {}},
        {"too short", "<B\x04", S::Ignored, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto m = ParseLiDCOFrame(c.frame);
        EXPECT_EQ(m.status, c.status);
        EXPECT_EQ(m.values, c.values);
    }
}

// Good output and each fault of the simulator, three seconds of it at the
// monitor's pace: what reaches the bed, and what the monitor received.
class LiDCOPeer : public testing::TestWithParam<std::string> {};

TEST_P(LiDCOPeer, RecordsWhatTheMonitorSent)
{
    const std::string fault = GetParam();
    LogCapture log;
    PeerScript script;
    script.Expect(OpenMessages()).Expect(KeepAlive(0)).SendAtBaud(SimStream(3, fault), kLiDCOBaud).Mark("sent");
    DevicePeer peer(PeerMode::Pty, script);
    DeviceBed bed;
    DEVICE* d = AddLiDCO(bed, peer);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("MARK sent"));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("HRV").size() >= 3; }, 10000));
    bed.Disconnect(d);

    EXPECT_EQ(bed.NumberValues("CO"), std::vector<float>(3, 5.2f));
    EXPECT_EQ(bed.NumberValues("HR"), std::vector<float>(3, 72));
    EXPECT_EQ(bed.NumberValues("PPV"), std::vector<float>(3, 11.5f));
    EXPECT_EQ(bed.NumberValues("ART_SBP"), std::vector<float>(3, 120));
    EXPECT_EQ(bed.NumberValues("SVR"), std::vector<float>(1, 1100));
    EXPECT_EQ(bed.NumberValues("DO2I"), std::vector<float>(1, 450));
    if (fault == "corrupt")
        EXPECT_TRUE(log.Contains("messages with a bad CRC dropped"));
    // The first keep-alive went out half a second after the open, the next
    // is 30 s away.
    EXPECT_EQ(peer.Finish().received, OpenMessages() + KeepAlive(0));
}

INSTANTIATE_TEST_SUITE_P(Faults, LiDCOPeer, testing::Values("none", "corrupt", "cut", "flood", "garbage"));

// A message is taken at its own end: the last one before a pause is
// recorded while the monitor is still silent, not when it talks again.
TEST(LiDCO, AMessageIsRecordedWhenItsEndArrives)
{
    PeerScript script;
    script.Expect(OpenMessages())
        .Send(SimFrame("<BEAT time=\"1\"><CO>5.2</CO><HR>72</HR></BEAT>"))
        .Mark("sent")
        .WaitLine("end");
    DevicePeer peer(PeerMode::Pty, script);
    DeviceBed bed;
    DEVICE* d = AddLiDCO(bed, peer);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("MARK sent"));
    EXPECT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("HR").size() == 1; }));
    peer.SendLine("end");
    bed.Disconnect(d);
    EXPECT_EQ(bed.NumberValues("CO"), std::vector<float>(1, 5.2f));
}

// A monitor that stops answering gets no further keep-alive until it sends
// again; the sequence goes on from there.
TEST(LiDCO, KeepAliveWaitsForTheMonitorToAnswer)
{
    FakeClock clock;
    PeerScript script;
    script.Expect(OpenMessages())
        .Expect(KeepAlive(0))
        .Mark("first")
        .WaitLine("talk")
        .Sleep(1.5)  // several keep-alive ticks while silent
        .Send(SimStream(1, "none"))
        .Expect(KeepAlive(1))
        .Mark("second");
    DevicePeer peer(PeerMode::Pty, script);
    DeviceBed bed;
    DEVICE* d = AddLiDCO(bed, peer);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("MARK first"));
    clock.Advance(31);  // the period has passed, but the monitor said nothing
    peer.SendLine("talk");
    ASSERT_TRUE(peer.WaitFor("MARK second"));
    // The keep-alive may leave on the first bytes, before the rest is read.
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return !bed.Numbers("CO").empty(); }, 10000));
    bed.Disconnect(d);
    EXPECT_EQ(peer.Finish().received, OpenMessages() + KeepAlive(0) + KeepAlive(1));
    EXPECT_EQ(bed.NumberValues("CO"), std::vector<float>(1, 5.2f));
}

// Silent for longer than its 30 s, the monitor is closed by the watchdog
// (the keep-alive ends before the port closes) and opened again: greeting,
// start command and the keep-alive sequence from 0 again.
TEST(LiDCO, WatchdogReopensASilentMonitor)
{
    FakeClock clock;
    PeerScript script;
    script.Expect(OpenMessages())
        .Expect(KeepAlive(0))
        .Send(SimStream(1, "none"))
        .Mark("first")
        .Expect(OpenMessages())
        .Expect(KeepAlive(0))
        .Send(SimStream(1, "none"))
        .Mark("again");
    DevicePeer peer(PeerMode::Pty, script);
    DeviceBed bed;
    DEVICE* d = AddLiDCO(bed, peer);
    ASSERT_NE(d, nullptr);
    bed.Bed().WatchdogPass();
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    ASSERT_TRUE(peer.WaitFor("MARK first"));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("CO").size() == 1; }));
    auto advance = [&](double s) { clock.Advance(s); };
    bed.WatchdogAfterSilence(d, advance, 29);  // 29 s of silence: still open
    EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    EXPECT_TRUE(bed.WatchdogCloses(d, advance));  // more than 30 s: closed
    bed.Bed().WatchdogPass();                     // and opened again
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    ASSERT_TRUE(peer.WaitFor("MARK again"));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("CO").size() == 2; }));
    bed.Disconnect(d);
    EXPECT_EQ(peer.Finish().received, OpenMessages() + KeepAlive(0) + OpenMessages() + KeepAlive(0));
}
