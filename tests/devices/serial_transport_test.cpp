// Serial over each transport against a real peer: a pseudo-terminal, TCP in
// both directions on loopback, and a fake wireless bridge reached by name.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "devices/Bridge.h"
#include "devices/PortRule.h"
#include "serial_test_driver.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/SilentListeners.h"

using namespace medra::test;

TEST(SerialPortString, ChoosesTheTransport)
{
    struct Case {
        const char* port;
        PortKind kind;
    } cases[] = {
        {"COM7", PortKind::Com},
        {"com7", PortKind::Com},  // any case here
        {"/dev/ttyUSB0", PortKind::Com},
        {"4202", PortKind::TcpServer},
        {"+12", PortKind::TcpServer},
        {"10.0.0.5:5000", PortKind::TcpClient},
        {"10.0.0.5", PortKind::TcpClient},
        {"a.b.c.d", PortKind::TcpClient},  // three dots always mean an address
        {"BED3", PortKind::Bridge},
        {"my.bridge", PortKind::Bridge},
        {"", PortKind::None},
    };
    for (auto& c : cases)
        EXPECT_EQ(ClassifyPort(c.port), c.kind) << c.port;

    // Only a port a device can reach counts; 0 stands for "refused".
    struct Number {
        const char* text;
        uint16_t port;
    } numbers[] = {
        {"4202", 4202}, {"1", 1},     {"65535", 65535}, {"+12", 12}, {"0", 0},
        {"65536", 0},   {"70000", 0}, {"-5", 0},        {"", 0},     {"+", 0},
        {"5000abc", 0}, {"1.5", 0},   {"1e3", 0},       {" 80", 0},  {"99999999999999999999", 0},
    };
    for (auto& n : numbers)
        EXPECT_EQ(PortNumberOf(n.text), n.port) << n.text;

    EXPECT_EQ(ComWriteTimeoutMs(100, 8, 9600), 833);
    EXPECT_EQ(ComWriteTimeoutMs(1, 8, 9600), 500);
    EXPECT_EQ(ComWriteTimeoutMs(10000, 8, 9600), 5000);
    EXPECT_EQ(ComWriteTimeoutMs(100, 8, 0), 5000);  // no division by a zero baud rate

    EXPECT_EQ(BridgeSettingsLine(9600, 8, 0, 1), "9600,8N1\n");
    EXPECT_EQ(BridgeSettingsLine(19200, 7, 1, 1), "19200,7O1\n");
    EXPECT_EQ(BridgeSettingsLine(19200, 8, 2, 1), "19200,8E1\n");
    EXPECT_EQ(BridgeSettingsLine(9600, 8, 7, 2), "9600,8N2\n");
}

// A device on a pseudo-terminal at 19200 7E1: bytes reach the parser, writes
// reach the peer, and the refused parity is logged, not fatal.
TEST(SerialTransport, PseudoTerminal)
{
    LogCapture log;
    PeerScript script;
    script.Expect("hello").Send("world\r\n" + Bytes({0x00, 0xFF, 0x11, 0x13}));
    DevicePeer peer(PeerMode::Pty, script);

    DeviceBed bed;
    auto* dev = new CollectingSerial;
    dev->model = "PtyDevice";
    dev->baudRate = 19200;
    dev->dataBits = 7;
    dev->parity = 2;
    dev->port = peer.Endpoint();
    bed.Add(dev);
    ASSERT_TRUE(bed.Connect(dev));
    EXPECT_EQ(dev->GetState(), DEVICE::STATE_OPEN);
    EXPECT_TRUE(log.Contains("PtyDevice: " + peer.Endpoint() + ": port"));  // parity refused, said once
    EXPECT_TRUE(dev->WriteString("hello"));
    std::string want = "world\r\n" + Bytes({0x00, 0xFF, 0x11, 0x13});
    EXPECT_TRUE(DeviceBed::WaitUntil([&] { return dev->Got() == want; })) << dev->Got();
    EXPECT_GT(dev->GetLastRecvTime(), 0);
    EXPECT_GT(dev->GetLastSendTime(), 0);
    ASSERT_TRUE(peer.WaitFor("DONE"));

    // Closed and opened again, as the watchdog does, the port still works.
    bed.Disconnect(dev);
    EXPECT_EQ(dev->GetLastRecvTime(), 0);
    EXPECT_FALSE(dev->WriteString("late"));  // no transport any more
    ASSERT_TRUE(bed.Connect(dev));
    EXPECT_TRUE(dev->WriteString("again"));
    bed.Disconnect(dev);

    auto r = peer.Finish();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.received, "helloagain");
}

namespace {

// Keeps, for each pass that finds bytes, the bytes and how long the reader
// saw the line quiet before them.
class QuietProbe : public Serial {
public:
    void ProcessInput() override
    {
        const double quiet = ReceivedAt().quiet;
        std::string bytes(BytesWaiting(), '\0');
        Read(bytes.size(), bytes.data());
        std::lock_guard lock(mutex_);
        passes_.emplace_back(bytes, quiet);
    }
    std::vector<std::pair<std::string, double>> Passes() const
    {
        std::lock_guard lock(mutex_);
        return passes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, double>> passes_;
};

}  // namespace

// The reader says how long it saw the line quiet before the bytes it
// brings, on a pseudo-terminal and on TCP: the bytes after two seconds of
// silence come with a silence, and no quiet is ever more than the time
// between the bytes before and the bytes after it as the test saw them
// sent and arrive (bytes sent at once after others come with no silence),
// so that a stream placed by them can tell a silence of its device from
// reads a busy computer held up. The test makes the silence and says when
// each byte goes, so the bounds hold however late a busy machine runs.
TEST(SerialTransport, TheReaderSaysHowLongTheLineWasQuiet)
{
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    for (const PeerMode mode : {PeerMode::Pty, PeerMode::TcpServer}) {
        SCOPED_TRACE(mode == PeerMode::Pty ? "pseudo-terminal" : "TCP");
        PeerScript script;
        script.WaitLine("a").Send("a").WaitLine("b").Send("b").WaitLine("c").Send("c").WaitLine("end");
        DevicePeer peer(mode, script);
        DeviceBed bed;
        auto* dev = static_cast<QuietProbe*>(bed.Add(new QuietProbe));
        dev->port = mode == PeerMode::Pty ? peer.Endpoint() : "127.0.0.1:" + peer.Endpoint();
        ASSERT_TRUE(bed.Connect(dev));
        // Tells the peer to send a byte and waits until a pass brought it;
        // returns when it was told.
        const auto sendAndSee = [&](const std::string& byte) {
            const auto told = Clock::now();
            peer.SendLine(byte);
            EXPECT_TRUE(DeviceBed::WaitUntil([&] {
                const auto p = dev->Passes();
                return !p.empty() && p.back().first.find(byte) != std::string::npos;
            }));
            return told;
        };
        const auto toldA = sendAndSee("a");
        std::this_thread::sleep_for(std::chrono::seconds(2));  // the silence under test
        const auto toldB = sendAndSee("b");
        const double sinceA = seconds(Clock::now() - toldA);
        sendAndSee("c");
        const double sinceB = seconds(Clock::now() - toldB);
        bed.Disconnect(dev);
        peer.SendLine("end");
        peer.Finish();
        bool sawB = false, sawC = false;
        for (const auto& [bytes, quiet] : dev->Passes()) {
            SCOPED_TRACE(bytes);
            if (bytes == "b") {
                sawB = true;
                EXPECT_GE(quiet, StreamClock::kSilentLineSec);
                EXPECT_LE(quiet, sinceA);
            } else if (bytes == "c") {
                sawC = true;
                EXPECT_LE(quiet, sinceB);
            }
        }
        EXPECT_TRUE(sawB && sawC);
    }
}

// The one rule for a port, by kind: every form the transport opens passes;
// what it could never open says why, and the transport refuses it so.
TEST(SerialPortString, PortRuleTakesEveryFormTheTransportOpens)
{
    struct Case {
        std::string port;
        const char* why;  // empty: taken
    };
    const Case cases[] = {
        {"", ""},
        {"COM3", ""},
        {"com12", ""},
        {"/dev/ttyUSB0", ""},
        {"/dev/pts/3", ""},
        {"/dev/rfcomm0", ""},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4.2:1.0-port0", ""},
        {"/dev/serial/by-id/usb-Silicon_Labs_CP2102N_USB_to_UART_Bridge_Controller_3c2b7f0e1c6aec11b6a1e3c0e0a5b2c1-"
         "if00-port0",
         ""},
        {"4202", ""},
        {"10.0.0.5:5000", ""},
        {"MC-4F2A", ""},
        {"BED 3 [left]", ""},
        {"COM0", "COM must be followed by a port number from 1"},
        {"COMX", "COM must be followed by a port number from 1"},
        {"/dev/", "no device is named after /dev/"},
        {"/dev/null", "/dev/null is no serial port"},
        {"/dev/sda", "/dev/sda is no serial port"},
        {"/dev/serial/../sda", "no . or .. part"},
        {"/dev/tty/./x", "no . or .. part"},
        {"0", "the TCP port must be a whole number from 1 to 65535"},
        {"70000", "the TCP port must be a whole number from 1 to 65535"},
        {"10.0.0.5", "no TCP port from 1 to 65535 given"},
        {"10.0.0.5:0", "no TCP port from 1 to 65535 given"},
        {"BED\t3", "it holds a control character"},
        {"/dev/serial/by-id/" + std::string(300, 'a'), "it holds 318 bytes (at most 300)"},
    };
    for (const Case& c : cases) {
        const std::string why = PortProblem(c.port);
        if (std::string(c.why).empty()) {
            EXPECT_EQ(why, "") << c.port;
            continue;
        }
        EXPECT_NE(why.find(c.why), std::string::npos) << c.port << ": " << why;
        // The transport holds to it before it opens, listens or connects.
        LogCapture log;
        CollectingSerial dev;
        dev.model = "Refused";
        dev.port = c.port;
        EXPECT_FALSE(dev.Connect()) << c.port;
        EXPECT_TRUE(log.Contains("Refused: cannot open " + c.port + ": " + why)) << c.port;
    }
}

TEST(SerialTransport, MissingSerialPortFailsWithOneLogLine)
{
    LogCapture log;
    CollectingSerial dev;
    dev.model = "Gone";
    dev.port = "/dev/medra-no-such-port";
    EXPECT_FALSE(dev.Connect());
    EXPECT_EQ(dev.GetState(), DEVICE::STATE_CLOSED);
    EXPECT_FALSE(dev.Connect());  // the watchdog's next try
    EXPECT_EQ(log.Count("cannot open /dev/medra-no-such-port"), 1u);
    dev.port = "";
    EXPECT_FALSE(dev.Connect());
}

// Port "127.0.0.1:p": the device connects to the peer.
TEST(SerialTransport, TcpClient)
{
    PeerScript script;
    script.Send("abc").Expect("xyz").Send("def");
    DevicePeer peer(PeerMode::TcpServer, script);

    CollectingSerial dev;
    dev.port = "127.0.0.1:" + peer.Endpoint();
    ASSERT_TRUE(dev.Connect());
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return dev.Got() == "abc"; })) << dev.Got();
    EXPECT_TRUE(dev.WriteString("xyz"));
    EXPECT_TRUE(DeviceBed::WaitUntil([&] { return dev.Got() == "abcdef"; })) << dev.Got();
    dev.Disconnect();
    EXPECT_EQ(peer.Finish().received, "xyz");

    // No port after the address, or nobody listening: the open fails.
    dev.port = "127.0.0.1";
    EXPECT_FALSE(dev.Connect());
    LogCapture log;
    const std::string none = "127.0.0.1:" + std::to_string(FreeTcpPort());
    dev.port = none;
    EXPECT_FALSE(dev.Connect());
    EXPECT_TRUE(log.Contains("cannot open " + none + ": no connection to " + none + " (Connection refused)"));
    // A connection never made (the listener's queue is full) says the limit.
    medra::test::FullListener full;
    ASSERT_TRUE(full.Full());
    dev.port = full.Address();
    EXPECT_FALSE(dev.Connect());
    EXPECT_TRUE(log.Contains("cannot open " + full.Address() + ": no connection to " + full.Address() + " within 5 s"))
        << (log.Lines().empty() ? std::string() : log.Lines().back());
}

// Port "p": the device waits for the peer to connect, and logs who did.
TEST(SerialTransport, TcpServerLogsItsPeer)
{
    LogCapture log;
    uint16_t port = FreeTcpPort();
    PeerScript script;
    script.Send("from device").Expect("to device");
    DevicePeer peer(PeerMode::TcpClient, script, port);

    CollectingSerial dev;
    dev.model = "Listener";
    dev.port = std::to_string(port);
    ASSERT_TRUE(dev.Connect());
    EXPECT_TRUE(log.Contains("connection on TCP port " + std::to_string(port) + " from 127.0.0.1:"));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return dev.Got() == "from device"; })) << dev.Got();
    EXPECT_TRUE(dev.WriteString("to device"));
    ASSERT_TRUE(peer.WaitFor("DONE"));
    dev.Disconnect();
    auto r = peer.Finish();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.received, "to device");
}

// A server port no device can reach is refused with its reason, once, and
// nothing listens: not even on a port the system would pick.
TEST(SerialTransport, TcpServerPortOutOfRangeIsRefused)
{
    for (const char* port : {"0", "65536", "-5", "1.5", "+0"}) {
        LogCapture log;
        CollectingSerial dev;
        dev.model = "Listener";
        dev.port = port;
        ASSERT_EQ(ClassifyPort(port), PortKind::TcpServer) << port;
        EXPECT_FALSE(dev.Connect()) << port;
        EXPECT_FALSE(dev.Connect()) << port;
        EXPECT_EQ(log.Count(std::string("Listener: cannot open ") + port + ": the TCP port must be a whole number"), 1u)
            << port;
        EXPECT_EQ(log.Count("waiting for a connection"), 0u) << port;
    }
    LogCapture log;
    CollectingSerial client;
    client.model = "Client";
    client.port = "127.0.0.1:65536";
    EXPECT_FALSE(client.Connect());
    EXPECT_TRUE(log.Contains("Client: cannot open 127.0.0.1:65536: no TCP port"));
}

// A server that no device connects to says that it waits: at the first
// wait, then no more than once a minute, and again after a connection.
TEST(SerialTransport, TcpServerWithoutPeerSaysItWaits)
{
    FakeClock clock;
    LogCapture log;
    uint16_t port = FreeTcpPort();
    const std::string waiting = "Listener: waiting for a connection on TCP port " + std::to_string(port);
    CollectingSerial dev;
    dev.model = "Listener";
    dev.port = std::to_string(port);
    dev.acceptTimeoutMs = 50;
    for (int pass = 0; pass < 5; ++pass) {
        EXPECT_FALSE(dev.Connect());
        clock.Advance(20);
    }
    EXPECT_EQ(log.Count(waiting), 2u) << "at 0 s and 60 s, not at 20, 40 or 80 s";
}

// A bridge found by its name gets the line settings first, then carries the
// device's bytes both ways.
TEST(SerialTransport, BridgeByName)
{
    PeerScript script;
    script.Expect("19200,7O1\n").Send("data").Expect("cmd");
    DevicePeer bridge(PeerMode::TcpServer, script);
    SetBridgeTcpPortForTests(uint16_t(std::stoi(bridge.Endpoint())));
    SetBridgeLookup([](const std::string& name) { return name == "BED3" ? "127.0.0.1" : ""; });

    CollectingSerial dev;
    dev.baudRate = 19200;
    dev.dataBits = 7;
    dev.parity = 1;
    dev.LoadSettings({{"port", "BED3"}});
    EXPECT_TRUE(IsBridgeInUse());
    ASSERT_TRUE(dev.Connect());
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return dev.Got() == "data"; })) << dev.Got();
    EXPECT_TRUE(dev.WriteString("cmd"));
    ASSERT_TRUE(bridge.WaitFor("DONE"));
    dev.Disconnect();
    EXPECT_EQ(bridge.Finish().received, "19200,7O1\ncmd");

    CollectingSerial unknown;
    unknown.port = "BED4";  // not heard on the network
    EXPECT_FALSE(unknown.Connect());
    SetBridgeLookup(nullptr);
    SetBridgeTcpPortForTests(0);
}

// A read-only device (a Y cable) never transmits: not even the bridge's line.
TEST(SerialTransport, ReadOnlyDeviceSendsNothing)
{
    PeerScript script;
    script.Send("seen").WaitLine("end");
    DevicePeer bridge(PeerMode::TcpServer, script);
    SetBridgeTcpPortForTests(uint16_t(std::stoi(bridge.Endpoint())));
    SetBridgeLookup([](const std::string&) { return std::string("127.0.0.1"); });

    CollectingSerial dev;
    dev.readonly = 1;
    dev.port = "Cable";
    ASSERT_TRUE(dev.Connect());
    EXPECT_TRUE(dev.WriteString("must not go out"));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return dev.Got() == "seen"; }));
    EXPECT_EQ(dev.GetLastSendTime(), 0);
    dev.Disconnect();
    bridge.SendLine("end");
    EXPECT_EQ(bridge.Finish().received, "");
    SetBridgeLookup(nullptr);
    SetBridgeTcpPortForTests(0);
}

// Frames written from several threads at once arrive whole, one after another.
TEST(SerialTransport, ConcurrentWritesDoNotInterleave)
{
    constexpr int kThreads = 4, kFrames = 50, kFrameBytes = 300;
    PeerScript script;
    script.WaitLine("end");
    DevicePeer peer(PeerMode::TcpServer, script);
    CollectingSerial dev;
    dev.port = "127.0.0.1:" + peer.Endpoint();
    ASSERT_TRUE(dev.Connect());
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            std::string frame(kFrameBytes, char('A' + t));
            for (int i = 0; i < kFrames; ++i)
                EXPECT_TRUE(dev.WriteString(frame));
        });
    for (auto& w : writers)
        w.join();
    dev.Disconnect();
    peer.SendLine("end");
    std::string got = peer.Finish().received;
    ASSERT_EQ(got.size(), size_t(kThreads * kFrames * kFrameBytes));
    for (size_t i = 0; i < got.size(); i += kFrameBytes)
        EXPECT_EQ(got.substr(i, kFrameBytes), std::string(kFrameBytes, got[i])) << "frame at " << i;
}

// A parser that cannot keep up: beyond 1 MiB what arrives is dropped, so
// memory stays bounded, and what the parser left is discarded at the gap;
// the input goes on (the device is not left for the watchdog to reopen).
TEST(SerialTransport, ReceiveBufferStaysBounded)
{
    LogCapture log;
    std::string junk(256 * 1024, 'x');
    PeerScript script;
    script.Repeat(6, PeerScript().Send(junk)).Mark("sent").WaitLine("more").Send(junk).WaitLine("end");
    DevicePeer peer(PeerMode::TcpServer, script);
    StuckSerial dev;
    dev.model = "Flood";
    dev.port = "127.0.0.1:" + peer.Endpoint();
    ASSERT_TRUE(dev.Connect());
    ASSERT_TRUE(peer.WaitFor("MARK sent"));
    EXPECT_TRUE(log.Contains("bytes received while more than 1 MiB waited unparsed dropped", 10000));
    EXPECT_TRUE(dev.ReceiveOverflowed());
    EXPECT_LE(dev.BytesWaiting(), Serial::kMaxReceiveBytes + 65536);
    ASSERT_TRUE(
        DeviceBed::WaitUntil([&] { return dev.BytesWaiting() + dev.ReceiveDroppedBytes() == 6 * junk.size(); }));
    // The gap ends at the next pass; later bytes are received again (at most
    // half a MiB of the burst can still wait, so they fit).
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return dev.BytesWaiting() <= 6 * junk.size() - Serial::kMaxReceiveBytes; }));
    const uint64_t dropped = dev.ReceiveDroppedBytes();
    peer.SendLine("more");
    ASSERT_TRUE(
        DeviceBed::WaitUntil([&] { return dev.BytesWaiting() + dev.ReceiveDroppedBytes() == 7 * junk.size(); }));
    EXPECT_EQ(dev.ReceiveDroppedBytes(), dropped);
    EXPECT_EQ(log.Count("more than 1 MiB"), 1u);  // not at every gap
    dev.Disconnect();
    EXPECT_EQ(dev.BytesWaiting(), 0u);
    peer.SendLine("end");
}

// The kit's fake bridge announces itself as a real one does ("medra" + name
// over UDP); a listener that keeps the names heard lets the device reach it.
TEST(SerialTransport, AnnouncedBridge)
{
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len), 0);

    PeerScript script;
    script.Expect("9600,8N1\n").Send("hi");
    DevicePeer bridge = DevicePeer::Bridge("ICU-7", ntohs(a.sin_port), script);
    char datagram[4096];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    timeval tv{20, 0};
    setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = recvfrom(udp, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    close(udp);
    ASSERT_GT(n, 5);
    ASSERT_EQ(std::string(datagram, 5), "medra");
    std::string heardName(datagram + 5, size_t(n - 5));
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    std::string heardAddress = ip;

    SetBridgeTcpPortForTests(uint16_t(std::stoi(bridge.Endpoint())));
    SetBridgeLookup([&](const std::string& name) { return name == heardName ? heardAddress : ""; });
    CollectingSerial dev;
    dev.port = "ICU-7";
    ASSERT_TRUE(dev.Connect());
    EXPECT_TRUE(DeviceBed::WaitUntil([&] { return dev.Got() == "hi"; }));
    dev.Disconnect();
    SetBridgeLookup(nullptr);
    SetBridgeTcpPortForTests(0);
}

namespace {

// A parser far slower than its line: each byte costs it 200 us.
class SlowSerial : public Serial {
public:
    void ProcessInput() override
    {
        uint8_t b;
        while (Read(1, &b)) {
            taken.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    std::atomic<uint64_t> taken{0};
};

}  // namespace

// Under a flood the parser's pass ends as soon as the device is closed,
// whatever still waits, so the close is prompt (the watchdog's and the
// program's end do not wait for the backlog).
TEST(SerialTransport, CloseEndsAParserBehindAFlood)
{
    std::string junk(256 * 1024, 'x');
    PeerScript script;
    script.Repeat(4, PeerScript().Send(junk)).Mark("sent").WaitLine("end");
    DevicePeer peer(PeerMode::TcpServer, script);
    SlowSerial dev;
    dev.model = "Slow";
    dev.port = "127.0.0.1:" + peer.Endpoint();
    ASSERT_TRUE(dev.Connect());
    ASSERT_TRUE(peer.WaitFor("MARK sent"));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return dev.taken.load() > 0; }));
    const auto start = std::chrono::steady_clock::now();
    dev.Disconnect();
    // Well below the time the whole backlog takes, even on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_LT(dev.taken.load(), 4 * junk.size());
    peer.SendLine("end");
}
