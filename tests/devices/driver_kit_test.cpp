// The driver test kit end to end: a line-protocol driver inside a bed, a
// peer that goes silent and comes back, the bed's watchdog on a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/Display.h"
#include "core/Rec.h"
#include "devices/Serial.h"
#include "devices/SerialFramed.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"

using namespace medra::test;

namespace {

// "72\n" -> HR 72; anything else records nothing.
class HeartRateLine : public SerialFramed {
public:
    HeartRateLine()
    {
        model = "HRLINE";
        endByte = '\n';
    }
    void InitTracks() override { AddTrack(REC_NUM, "HR", "/min", 0, 200, 0xFF00FF00, 0); }
    void OnFrame(const std::string& frame) override
    {
        float v = 0;
        auto [end, ec] = std::from_chars(frame.data(), frame.data() + frame.size(), v);
        if (ec == std::errc() && end == frame.data() + frame.size())
            PutNumNow("HR", v);
    }
};

}  // namespace

TEST(DriverKit, WatchdogReopensASilentDevice)
{
    FakeClock clock(1700000000.0);
    PeerScript script;
    // Silent on the line it keeps; once the watchdog closed it, the next
    // connection brings 73.
    script.Send("72\n").WaitLine("next").Hangup().Send("x\n73\n");
    DevicePeer peer(PeerMode::TcpServer, script);
    DeviceBed bed;
    DEVICE* d = bed.Add(new HeartRateLine);
    d->port = "127.0.0.1:" + peer.Endpoint();

    bed.Bed().WatchdogPass();  // opens it
    ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("HR").size() == 1; }));
    EXPECT_EQ(bed.Numbers("HR")[0].value, 72);
    EXPECT_EQ(bed.Numbers("HR")[0].time, 1700000000.0);

    clock.Advance(5);
    bed.Bed().WatchdogPass();  // within its 10 s: stays open
    EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    clock.Advance(6);
    bed.Bed().WatchdogPass();  // silent for 11 s: closed
    EXPECT_EQ(d->GetState(), DEVICE::STATE_CLOSED);
    peer.SendLine("next");
    bed.Bed().WatchdogPass();  // and opened again on the next pass
    EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("HR").size() == 2; }));
    EXPECT_EQ(bed.Numbers("HR")[1].value, 73);
    EXPECT_EQ(bed.Numbers("HR")[1].time, 1700000011.0);
    ASSERT_TRUE(peer.WaitFor("DONE"));
}

// A peer that closes the connection, with the device connecting to it and
// with the device listening for it: what it sent before is recorded (its
// last line came right before the close), and the bed's watchdog opens the
// device again at once (its pass is far longer than the test), so that what
// the peer sends on the next connection is recorded too. A peer that
// closes again right after the open is left for the watchdog's next pass.
TEST(DriverKit, APeerThatClosesIsOpenedAgainAtOnce)
{
    constexpr int kPassMs = 600000;
    for (const PeerMode mode : {PeerMode::TcpServer, PeerMode::TcpClient}) {
        SCOPED_TRACE(mode == PeerMode::TcpServer ? "the device connects" : "the device listens");
        FakeClock clock(1700000000.0);
        LogCapture log;
        PeerScript script;
        script.Send("72\n").WaitLine("close").Send("73\n").Hangup().Send("74\n").WaitLine("end");
        const uint16_t listen = mode == PeerMode::TcpClient ? FreeTcpPort() : 0;
        DevicePeer peer(mode, script, listen);
        DeviceBed bed;
        DEVICE* d = bed.Add(new HeartRateLine);
        d->port = mode == PeerMode::TcpServer ? "127.0.0.1:" + peer.Endpoint() : std::to_string(listen);
        bed.RunWatchdog(kPassMs);  // opens it at once
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("HR").size() == 1; }));
        // The first line may come before the open has ended: the clock moves
        // on once it ended, so that the open is stamped when it happened.
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return d->GetState() == DEVICE::STATE_OPEN; }));
        // The connection lasted longer than a watchdog pass.
        clock.Advance(kPassMs / 1000.0 + 1);
        peer.SendLine("close");
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("HR").size() == 3; })) << "opened again at once";
        EXPECT_EQ(bed.NumberValues("HR"), (std::vector<float>{72, 73, 74}));
        EXPECT_EQ(log.Count("HRLINE: the connection ended; opening it again"), 1u);
        // The peer ends right after: tried again at the watchdog's pace.
        peer.Finish();
        EXPECT_TRUE(log.Contains("HRLINE: the connection ended; opening it again at the watchdog's next visit", 20000));
        EXPECT_TRUE(DeviceBed::WaitUntil([&] { return d->GetState() == DEVICE::STATE_CLOSED; }));
    }
}

namespace {

// Holds its parser back until the test lets it go, so that a burst surely
// fills the receive buffer before anything is parsed.
class GatedHeartRateLine : public HeartRateLine {
public:
    std::atomic<bool> gateOpen{false};
    void ProcessInput() override
    {
        while (!gateOpen.load() && !IsStopSet())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        HeartRateLine::ProcessInput();
    }
    using Serial::ReceiveDroppedBytes;
};

// A TCP-server device inside a bed (no bed threads), waiting for its peer
// in a watchdog pass run by the test.
struct WaitingServer {
    LogCapture log;
    uint16_t port = FreeTcpPort();
    std::unique_ptr<DISPLAY> bed = std::make_unique<DISPLAY>("B", SectionMap());
    DEVICE* device = nullptr;
    std::thread watchdog;

    WaitingServer()
    {
        device = new HeartRateLine;
        device->bed = bed.get();
        device->InitTracks();
        device->port = std::to_string(port);
        bed->AddDevice(device);
        watchdog = std::thread([this] { bed->WatchdogPass(); });
    }
    ~WaitingServer()
    {
        if (watchdog.joinable())
            watchdog.join();
    }
    bool Waits() { return log.Contains("HRLINE: waiting for a connection on TCP port " + std::to_string(port), 10000); }
};

// Well under the time an open as a TCP server waits for its peer.
constexpr auto kPromptly = std::chrono::milliseconds(Serial::kServerAcceptTimeoutMs / 2);

}  // namespace

// Removing a device whose open waits for its peer ends that wait: the
// removal (on the user-interface thread) does not wait for the time-out.
TEST(DriverKit, RemovingAWaitingTcpServerIsImmediate)
{
    WaitingServer s;
    ASSERT_TRUE(s.Waits());
    auto start = std::chrono::steady_clock::now();
    s.bed->RemoveDevice(s.device);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptly);
    s.watchdog.join();
    EXPECT_EQ(s.device->GetState(), DEVICE::STATE_CLOSED);
    s.bed->WatchdogPass();  // removed: never opened again
    EXPECT_EQ(s.device->GetState(), DEVICE::STATE_CLOSED);
    EXPECT_FALSE(s.log.Contains("HRLINE: connection on TCP port"));
}

// Closing the bed does the same.
TEST(DriverKit, ClosingABedWithAWaitingTcpServerIsImmediate)
{
    WaitingServer s;
    ASSERT_TRUE(s.Waits());
    auto start = std::chrono::steady_clock::now();
    s.bed.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kPromptly);
}

// A burst of more than the receive buffer holds (garbage without a line
// end) is dropped beyond the bound; the frame cut by the gap is thrown away
// and the lines after the burst are all recorded.
TEST(DriverKit, LinesAfterABurstAreRecorded)
{
    LogCapture log;
    const std::string garbage(Serial::kMaxReceiveBytes * 3 / 2, 'x');
    std::string lines = "5\n";  // the end of a line whose start was dropped
    for (int i = 1; i <= 134; ++i)
        lines += std::to_string(i) + "\n";
    PeerScript script;
    script.Send("60\n").Send(garbage).Send("7").Mark("burst").WaitLine("go").Send(lines);
    DevicePeer peer(PeerMode::TcpServer, script);
    DeviceBed bed;
    auto* d = static_cast<GatedHeartRateLine*>(bed.Add(new GatedHeartRateLine));
    d->port = "127.0.0.1:" + peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("MARK burst"));
    const size_t sent = 3 + garbage.size() + 1;
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return d->BytesWaiting() + d->ReceiveDroppedBytes() == sent; }));
    EXPECT_LE(d->BytesWaiting(), Serial::kMaxReceiveBytes + 65536);
    d->gateOpen.store(true);
    ASSERT_TRUE(log.Contains("bytes received while more than 1 MiB waited unparsed dropped", 10000));
    peer.SendLine("go");
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("HR").size() >= 135; }));
    ASSERT_TRUE(peer.WaitFor("DONE"));
    std::vector<float> got;
    for (const auto& n : bed.Numbers("HR"))
        got.push_back(n.value);
    std::vector<float> want{60};
    for (int i = 1; i <= 134; ++i)
        want.push_back(float(i));
    EXPECT_EQ(got, want);
    EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN);
}

namespace {

// "!\n" makes its decoder throw, as a driver's fault would.
class ThrowingHeartRateLine : public HeartRateLine {
public:
    void OnFrame(const std::string& frame) override
    {
        if (frame == "!")
            throw std::runtime_error("a fault in the decoder");
        HeartRateLine::OnFrame(frame);
    }
};

}  // namespace

// What escapes a driver's decoder on the processing thread is logged once
// (further ones are counted at the close), the frame it failed on is
// dropped, and the device records on with what follows: the program goes on.
TEST(DriverKit, ADecoderThatThrowsRecordsOn)
{
    PeerScript script;
    // After the fault the parser drops the rest of its frame up to the next
    // line end, as after a receive gap.
    script.Send("72\n!\n").Expect("go").Send("\n73\n");
    DevicePeer peer(PeerMode::TcpServer, script);
    DeviceBed bed;
    LogCapture log;
    DEVICE* d = bed.Add(new ThrowingHeartRateLine);
    d->port = "127.0.0.1:" + peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(log.Contains("the decoder failed unexpectedly (a fault in the decoder)", 20000));
    ASSERT_TRUE(static_cast<Serial*>(d)->WriteString("go"));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.NumberValues("HR").size() >= 2; }));
    EXPECT_EQ(bed.NumberValues("HR"), (std::vector<float>{72, 73}));
    EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    bed.Disconnect(d);
    EXPECT_EQ(log.Count("the decoder failed"), 1u);
    peer.Finish();
}

namespace {

// Parses "72\n" lines, looking at a line's first byte before it takes any:
// a '!' there makes it throw with the byte still waiting, as a parser that
// fails on what it peeks does.
class PeekingHeartRateLine : public Serial {
public:
    PeekingHeartRateLine() { model = "HRPEEK"; }
    void InitTracks() override { AddTrack(REC_NUM, "HR", "/min", 0, 200, 0xFF00FF00, 0); }
    void ProcessInput() override
    {
        for (;;) {
            char first = 0;
            if (!Peek(1, &first))
                return;
            if (first == '!')
                throw std::runtime_error("a fault before any byte was taken");
            const int64_t end = FindByte('\n');
            if (end < 0)
                return;
            std::string line(size_t(end) + 1, '\0');
            Read(line.size(), line.data());
            float v = 0;
            if (std::from_chars(line.data(), line.data() + end, v).ec == std::errc())
                PutNumNow("HR", v);
        }
    }
};

}  // namespace

// A parser that fails before it took any byte of a pass would fail on the
// same bytes for ever: the bytes of that pass are dropped, and the device
// records what comes after them.
TEST(DriverKit, ADecoderThatThrowsOnItsFirstByteRecordsOn)
{
    PeerScript script;
    script.Send("72\n!").Expect("go").Send("73\n");
    DevicePeer peer(PeerMode::TcpServer, script);
    DeviceBed bed;
    LogCapture log;
    DEVICE* d = bed.Add(new PeekingHeartRateLine);
    d->port = "127.0.0.1:" + peer.Endpoint();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(log.Contains("the decoder failed unexpectedly (a fault before any byte was taken)", 20000));
    // The bytes it failed on are dropped (and what follows, sent only then,
    // comes in a later pass).
    auto* serial = static_cast<Serial*>(d);
    EXPECT_TRUE(DeviceBed::WaitUntil([&] { return serial->BytesWaiting() == 0; }));
    ASSERT_TRUE(serial->WriteString("go"));
    EXPECT_TRUE(DeviceBed::WaitUntil([&] { return bed.NumberValues("HR").size() >= 2; }));
    EXPECT_EQ(bed.NumberValues("HR"), (std::vector<float>{72, 73}));
    bed.Disconnect(d);
    peer.Finish();
}

namespace {

// Its first open throws, as a driver's fault would; later ones open.
class ThrowingOpen : public HeartRateLine {
public:
    int opens = 0;
    bool Open() override
    {
        if (++opens == 1) {
            DEVICE::Open();  // opening, as a driver is when it fails midway
            throw std::runtime_error("a fault in the open");
        }
        return HeartRateLine::Open();
    }
};

}  // namespace

// What escapes a device's open on the watchdog is logged once; the device
// is closed and the next pass opens it again.
TEST(DriverKit, AnOpenThatThrowsIsClosedAndOpenedAgain)
{
    PeerScript script;
    script.Send("72\n");
    DevicePeer peer(PeerMode::TcpServer, script);
    DeviceBed bed;
    LogCapture log;
    auto* d = static_cast<ThrowingOpen*>(bed.Add(new ThrowingOpen));
    d->port = "127.0.0.1:" + peer.Endpoint();
    bed.Bed().WatchdogPass();
    EXPECT_TRUE(log.Contains("opening or closing failed unexpectedly: a fault in the open"));
    EXPECT_EQ(d->GetState(), DEVICE::STATE_CLOSED);
    bed.Bed().WatchdogPass();
    EXPECT_EQ(d->GetState(), DEVICE::STATE_OPEN);
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.NumberValues("HR").size() == 1; }));
    EXPECT_EQ(log.Count("failed unexpectedly"), 1u);
    bed.Disconnect(d);
    peer.Finish();
}
