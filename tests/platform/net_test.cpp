#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <sstream>
#include <thread>

#include "platform/Net.h"
#include "support/Tools.h"
#include "support/support.h"

namespace {

// A loopback socket on a free port; listening when backlog >= 0.
struct LoopbackSocket {
    int fd = -1;
    int port = 0;
    explicit LoopbackSocket(int backlog)
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        if (backlog >= 0)
            listen(fd, backlog);
    }
    ~LoopbackSocket() { close(fd); }
};

}  // namespace

TEST(TcpConnect, ConnectsWithTimeouts)
{
    LoopbackSocket server(4);
    std::thread peer([&] {
        const int c = accept(server.fd, nullptr, nullptr);
        send(c, "hello", 5, MSG_NOSIGNAL);
        char buf[8];
        recv(c, buf, sizeof buf, 0);  // until the client closes
        close(c);
    });
    const int fd = TcpConnect("127.0.0.1", server.port);
    ASSERT_GE(fd, 0);
    char buf[8] = {};
    ASSERT_EQ(recv(fd, buf, 5, MSG_WAITALL), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        timeval tv{};
        socklen_t len = sizeof tv;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, option, &tv, &len), 0);
        EXPECT_EQ(tv.tv_sec * 1000 + tv.tv_usec / 1000, 2000);
    }
    close(fd);
    peer.join();
}

TEST(TcpConnect, RefusedAndBadInputGiveMinusOne)
{
    LoopbackSocket bound(-1);  // bound but not listening: the peer refuses
    EXPECT_EQ(TcpConnect("127.0.0.1", bound.port), -1);
    for (const char* address : {"", "localhost", "127.0.0", "256.1.1.1", "::1", "127.0.0.1 "})
        EXPECT_EQ(TcpConnect(address, bound.port), -1) << address;
    EXPECT_EQ(TcpConnect("127.0.0.1", 0), -1);
    EXPECT_EQ(TcpConnect("127.0.0.1", 65536), -1);
}

// A listener whose accept queue is full drops new connection requests
// without an answer: the connect gives up after its time-out.
TEST(TcpConnect, SilentPeerTimesOut)
{
    LoopbackSocket server(0);
    const int filler = TcpConnect("127.0.0.1", server.port);
    ASSERT_GE(filler, 0);
    EXPECT_EQ(TcpConnect("127.0.0.1", server.port, 300), -1);
    EXPECT_EQ(TcpConnect("127.0.0.1", server.port), -1);
    // Cancelled: the connect asks between slices of its wait and gives up
    // at the first yes, however long its own limit.
    int asked = 0;
    errno = 0;
    EXPECT_EQ(TcpConnect("127.0.0.1", server.port, 3600000, [&asked] { return ++asked == 3; }), -1);
    EXPECT_EQ(errno, ECANCELED);
    EXPECT_EQ(asked, 3);
    close(filler);
}

// A peer that accepts and then says nothing: the receive returns with the
// time-out instead of blocking the device thread for ever.
TEST(TcpConnect, SilentAfterAcceptReceiveTimesOut)
{
    LoopbackSocket server(4);
    const int fd = TcpConnect("127.0.0.1", server.port);
    ASSERT_GE(fd, 0);
    char c;
    errno = 0;
    EXPECT_EQ(recv(fd, &c, 1, 0), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    close(fd);
}

TEST(LocalIps, MatchTheInterfacesThatAreUp)
{
    const auto ips = GetLocalIps();
    for (const auto& ip : ips) {
        in_addr a{};
        EXPECT_EQ(inet_pton(AF_INET, ip.c_str(), &a), 1) << ip;
        EXPECT_NE(ip, "127.0.0.1");
    }
    // The same list as iproute2 gives for running interfaces other than loopback.
    auto r = medra::test::RunPython(
        "import json,subprocess\n"
        "for i in json.loads(subprocess.run(['ip','-j','-4','addr'],capture_output=True,text=True).stdout):\n"
        "  f=i.get('flags',[])\n"
        "  if 'UP' in f and 'LOWER_UP' in f and 'LOOPBACK' not in f:\n"
        "    for a in i.get('addr_info',[]): print(a['local'])\n");
    MEDRA_NEED_TOOLS(r.exitCode == 0, "iproute2 not available: " + r.err);
    std::set<std::string> expected;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            expected.insert(line);
    EXPECT_EQ(std::set<std::string>(ips.begin(), ips.end()), expected);
}
