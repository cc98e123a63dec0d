/*
 * Exercises the serial port and TCP socket wrappers on real descriptors: a pseudo-terminal with a
 * scripted peer at the other end, and loopback connections. The serial tests go from port string
 * to device path, then through open, write, wait, read and close. The socket tests listen on port
 * 0 and ask for the port the kernel chose; where a connection is needed, a second thread connects
 * while the test thread accepts.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/Net.h"
#include "platform/SerialPort.h"
#include "platform/Socket.h"
#include "support/DevicePeer.h"

using namespace medra::test;

// COM numbers count from one and ttyS numbers from zero, so COM7 becomes /dev/ttyS6 and COM0 has
// no counterpart. The prefix matches in either case, but one stray character after the digits, as
// in COM3a, rejects the whole string with an empty path.
TEST(SerialPort, DevicePathOfPortStrings)
{
    struct Case {
        const char* port;
        const char* path;
    } cases[] = {
        {"COM1", "/dev/ttyS0"},
        {"com7", "/dev/ttyS6"},
        {"Com12", "/dev/ttyS11"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/", ""},
        {"COM0", ""},
        {"COM", ""},
        {"COMx", ""},
        {"COM3a", ""},
        {"4202", ""},
        {"BED3", ""},
        {"", ""},
    };
    for (auto& c : cases)
        EXPECT_EQ(SerialDevicePath(c.port), c.path) << c.port;
}

TEST(SerialPort, OpenMissingPortFails)
{
    std::string error;
    int fd = OpenSerialPort("/dev/medra-no-such-port", {}, &error);
    EXPECT_EQ(fd, kNoSerialPort);
    EXPECT_NE(error.find("medra-no-such-port"), std::string::npos);
}

// A pseudo-terminal at 19200 7E1 opens (its refused parity is only a warning)
// and carries bytes both ways untranslated, even when it was left in cooked mode.
TEST(SerialPort, PtyCarriesBytesBothWays)
{
    PeerScript script;
    // The peer answers only after it has read the whole ping. Its reply holds the bytes a terminal
    // in cooked mode would alter or swallow, among them 0x11 and 0x13, which are also the XON and
    // XOFF characters passed in the line settings.
    script.Expect("ping\n").Send(Bytes({0x00, 0x11, 0x13, 0x0D, 0x0A, 0xFF}) + "pong");
    DevicePeer peer(PeerMode::Pty, script);
    {
        int cooked = ::open(peer.Endpoint().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(cooked, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(cooked, &t), 0);
        // With these flags left on, ICRNL would turn 0x0D into 0x0A, IXON would swallow 0x11 and
        // 0x13, ONLCR would send a CR before the newline of the ping, and ICANON would hold back
        // "pong", which has no line end.
        t.c_iflag |= ICRNL | IXON;
        t.c_oflag |= OPOST | ONLCR;
        t.c_lflag |= ICANON | ECHO | ISIG;
        ASSERT_EQ(tcsetattr(cooked, TCSANOW, &t), 0);
        ::close(cooked);
    }
    // The 2 is the parity code for even, which the warning shows as the E in 7E1.
    SerialLineSettings line{19200, 7, 2, 1, false, 0x11, 0x13};
    std::string error, warning;
    int fd = OpenSerialPort(peer.Endpoint(), line, &error, &warning);
    ASSERT_NE(fd, kNoSerialPort) << error;
    EXPECT_NE(warning.find("7E1"), std::string::npos) << warning;
    size_t written = 0;
    EXPECT_TRUE(WriteSerial(fd, reinterpret_cast<const uint8_t*>("ping\n"), 5, 500, &written));
    EXPECT_EQ(written, 5u);

    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Ten bytes are due, six control bytes and the four of "pong", and they may come in several
    // pieces. The deadline turns a lost byte into a failed comparison instead of an endless loop.
    while (got.size() < 10 && std::chrono::steady_clock::now() < deadline) {
        if (WaitSerialReadable(fd, 100) != 1)
            continue;
        uint8_t buf[64];
        long n = ReadSerial(fd, buf, sizeof buf);
        if (n > 0)
            got.append(reinterpret_cast<char*>(buf), size_t(n));
    }
    // Raw mode: no byte is translated or swallowed (CR, LF, XON, XOFF, 0xFF).
    EXPECT_EQ(got, Bytes({0x00, 0x11, 0x13, 0x0D, 0x0A, 0xFF}) + "pong");
    // The close takes the descriptor by reference and resets it, so the variable cannot be used
    // for a second close by mistake.
    CloseSerialPort(fd);
    EXPECT_EQ(fd, kNoSerialPort);
    auto r = peer.Finish();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.received, "ping\n");  // no CR added
}

TEST(Socket, ServerAcceptsOneClientAndCarriesBytes)
{
    int listener = TcpListen(0);
    ASSERT_NE(listener, kNoSocket);
    uint16_t port = SocketLocalPort(listener);
    ASSERT_NE(port, 0);

    int client = kNoSocket;
    std::thread t([&] { client = TcpConnect("127.0.0.1", port, 5000); });
    std::string peer;
    int server = TcpAcceptWithin(listener, 20000, nullptr, &peer);
    // Joining comes before the assertions: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the program. It also makes the write to client visible
    // here.
    t.join();
    ASSERT_NE(server, kNoSocket);
    ASSERT_NE(client, kNoSocket);
    // The client's own port is picked by the kernel, so only the address and the colon are
    // compared.
    EXPECT_EQ(peer.rfind("127.0.0.1:", 0), 0u) << peer;

    ASSERT_TRUE(SendAll(client, reinterpret_cast<const uint8_t*>("abc"), 3));
    ASSERT_EQ(WaitReadable(server, 5000), 1);
    uint8_t buf[16];
    EXPECT_EQ(ReceiveSome(server, buf, sizeof buf), 3);
    // Nothing waiting: no block, no bytes.
    EXPECT_EQ(ReceiveSome(server, buf, sizeof buf), -1);
    CloseSocket(client);
    ASSERT_EQ(WaitReadable(server, 5000), 1);
    EXPECT_EQ(ReceiveSome(server, buf, sizeof buf), 0);  // the peer closed
    // Writing to a closed connection fails instead of killing the program.
    bool ok = true;
    // The first send after the peer's close can still succeed, because the kernel merely queues
    // the bytes. The peer's reset then makes a later send fail, hence up to 50 tries.
    for (int i = 0; i < 50 && ok; ++i)
        ok = SendAll(server, buf, sizeof buf);
    EXPECT_FALSE(ok);
    CloseSocket(server);
    CloseSocket(listener);
    EXPECT_EQ(listener, kNoSocket);
}

// A peer that resets the connection (an RST, not a FIN) ends it as a close
// does: the reader does not take it for "nothing yet" and wait on.
TEST(Socket, AResetConnectionEndsAsAClose)
{
    int listener = TcpListen(0);
    ASSERT_NE(listener, kNoSocket);
    int client = kNoSocket;
    std::thread t([&] { client = TcpConnect("127.0.0.1", SocketLocalPort(listener), 5000); });
    int server = TcpAcceptWithin(listener, 20000, nullptr);
    t.join();
    ASSERT_NE(server, kNoSocket);
    ASSERT_NE(client, kNoSocket);
    // Lingering switched on with zero seconds makes close drop the connection with an RST instead
    // of the usual FIN.
    const linger reset{1, 0};
    ASSERT_EQ(setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
    CloseSocket(client);
    ASSERT_EQ(WaitReadable(server, 5000), 1);
    uint8_t buf[16];
    EXPECT_EQ(ReceiveSome(server, buf, sizeof buf), 0);
    CloseSocket(server);
    CloseSocket(listener);
}

TEST(Socket, AcceptEndsOnTimeoutAndOnCancel)
{
    int listener = TcpListen(0);
    ASSERT_NE(listener, kNoSocket);
    EXPECT_EQ(TcpAcceptWithin(listener, 150, nullptr), kNoSocket);
    int calls = 0;
    // The limit of 60 s is far off, so the callback ends this wait: it answers false on calls 1
    // and 2 and true on call 3.
    EXPECT_EQ(TcpAcceptWithin(listener, 60000, [&] { return ++calls > 2; }), kNoSocket);
    CloseSocket(listener);
}

TEST(Socket, BindingATakenPortFails)
{
    int a = TcpListen(0);
    ASSERT_NE(a, kNoSocket);
    std::string error;
    // The first listener still holds the port, so the second bind must fail, and the error text
    // has to name that step.
    int b = TcpListen(SocketLocalPort(a), &error);
    EXPECT_EQ(b, kNoSocket);
    EXPECT_NE(error.find("bind"), std::string::npos);
    CloseSocket(a);
}
