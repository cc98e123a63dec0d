// The websocket client against a scripted loopback server in the test.
#include "app/WebSocket.h"
#include "support/SilentListeners.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// Accepts one client on 127.0.0.1, answers the upgrade with `status` (and the
// right accept key unless told otherwise), then runs `script` on the socket.
class ScriptedWsServer {
public:
    using Script = std::function<void(int fd)>;
    // Listens before the thread starts, so a client can connect as soon as the constructor
    // returns. The script runs on that thread and often refers to variables of the test; these
    // must be declared before the server, whose destructor waits for the script.
    ScriptedWsServer(Script script, std::string status = "101 Switching Protocols", bool rightAccept = true)
    {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listen_, 1);
        // The port was left at 0, so the kernel picked a free one at bind; getsockname reads it
        // back for Address().
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, script, status, rightAccept] {
            // The limit of 10 s lets the thread end when no client comes, as Join would otherwise
            // wait forever.
            pollfd p{listen_, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0)
                return;
            fd_ = accept(listen_, nullptr, nullptr);
            std::string req;
            char buf[4096];
            // The request may come in several pieces, so it is gathered up to the blank line that
            // ends its headers. If the client hangs up before that, the thread ends without
            // running the script.
            while (req.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(fd_, buf, sizeof buf, 0);
                if (n <= 0)
                    return;
                req.append(buf, size_t(n));
            }
            // Stored before the reply goes out, so a test can look at it once Connect has
            // succeeded.
            request = req;
            const size_t k = req.find("Sec-WebSocket-Key: ");
            // 19 is the length of "Sec-WebSocket-Key: ", and 24 that of the key: 16 bytes in
            // base64.
            const std::string key = req.substr(k + 19, 24);
            const std::string reply = "HTTP/1.1 " + status + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
                                      "Sec-WebSocket-Accept: " + (rightAccept ? WebSocketAcceptFor(key) : "xx") +
                                      "\r\n\r\n";
            // MSG_NOSIGNAL turns a write to a client that has gone into an error; the SIGPIPE
            // would otherwise end the whole test program.
            send(fd_, reply.data(), reply.size(), MSG_NOSIGNAL);
            script(fd_);
        });
    }
    // Waits until the script has run.
    void Join()
    {
        // The check lets a test call Join itself before the destructor does so again.
        if (thread_.joinable())
            thread_.join();
    }
    ~ScriptedWsServer()
    {
        // The thread still uses both sockets, so they are closed after it has ended. The client's
        // connection therefore stays open past the end of the script, until the server object
        // goes.
        Join();
        if (fd_ >= 0)
            close(fd_);
        close(listen_);
    }
    std::string Address() const { return "ws://127.0.0.1:" + std::to_string(port_); }
    std::string request;

private:
    int listen_ = -1;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// The length is taken from the string, so zero bytes inside a frame are sent like others. Callers
// with such bytes have to build the string with an explicit length.
void SendBytes(int fd, const std::string& bytes)
{
    send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Reads one masked client frame: first byte, and the unmasked payload.
bool ReadClientFrame(int fd, uint8_t& first, std::string& payload, std::string* header = nullptr)
{
    // Takes one byte at a time and no more than `n`, so the next frame stays unread in the socket.
    // Each byte may take 5 s; for n = 0 it succeeds at once with an empty text.
    auto readN = [fd](size_t n, std::string& out) {
        out.clear();
        char c;
        while (out.size() < n) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0 || recv(fd, &c, 1, 0) != 1)
                return false;
            out += c;
        }
        return true;
    };
    std::string h;
    if (!readN(2, h))
        return false;
    first = uint8_t(h[0]);
    // The low seven bits are the length itself up to 125. 126 says that two more bytes hold it and
    // 127 that eight do, high byte first: 00 7E after 126 gives 126.
    uint64_t len = uint8_t(h[1]) & 0x7F;
    std::string ext;
    if (len == 126 && readN(2, ext))
        len = (uint64_t(uint8_t(ext[0])) << 8) | uint8_t(ext[1]);
    else if (len == 127 && readN(8, ext)) {
        len = 0;
        for (char c : ext)
            len = (len << 8) | uint8_t(c);
    }
    // Handed out without the mask, which the client chooses, so that tests can compare the header
    // with fixed bytes.
    if (header)
        *header = h + ext;
    std::string mask;
    // A frame without the mask bit is refused, since the protocol has clients mask what they send.
    if (!(uint8_t(h[1]) & 0x80) || !readN(4, mask) || !readN(size_t(len), payload))
        return false;
    // Each payload byte was XORed with one of the four mask bytes in turn; doing the same again
    // restores it.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = char(payload[i] ^ mask[i % 4]);
    return true;
}

// Reads frames until one arrives or the time is up.
std::string ReadMessage(WebSocket& ws, int timeoutMs = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string out;
    // ReadFrame may succeed without a message, for instance after a ping or a first fragment, so
    // the loop goes on while `out` is empty. An empty result thus means that the time ran out or
    // the connection ended, as opposed to the marker for a protocol error.
    while (out.empty() && std::chrono::steady_clock::now() < end && ws.IsConnected())
        if (!ws.ReadFrame(out))
            return "<protocol error>";
    return out;
}

// Every time limit of the connect names itself: no connection (the
// listener's queue is full), a TLS handshake that never comes and an
// upgrade reply that never comes (the listener says nothing).
TEST(WebSocket, HandshakeTimeOutsNameTheirLimit)
{
    medra::test::FullListener full;
    // If the queue still had room, the first case would connect and fail for another reason.
    ASSERT_TRUE(full.Full());
    medra::test::SilentListener silent;
    const std::pair<std::string, std::string> cases[] = {
        {"ws://" + full.Address(), "no connection to " + full.Address() + " within 2 s"},
        {"wss://" + silent.Address(), "the TLS handshake with " + silent.Address() + " did not end within 2 s"},
        {"ws://" + silent.Address(), "no whole upgrade reply within 2 s"},
    };
    for (const auto& [address, why] : cases) {
        SCOPED_TRACE(address);
        WebSocket ws(address, "/");
        EXPECT_FALSE(ws.Connect());
        EXPECT_EQ(ws.LastError(), why);
    }
}

// A bare host gets TLS and port 443, and port 80 without a scheme turns TLS off. With a scheme
// given, wss decides on TLS whatever the port. Nothing connects here.
TEST(WebSocket, AddressChoosesTlsAndPort)
{
    WebSocket a("example.org", "/");
    EXPECT_TRUE(a.Tls());
    EXPECT_EQ(a.Port(), 443);
    WebSocket b("example.org:80", "/");
    EXPECT_FALSE(b.Tls());
    EXPECT_EQ(b.Port(), 80);
    WebSocket c("wss://127.0.0.1:9443", "/");
    EXPECT_TRUE(c.Tls());
    EXPECT_EQ(c.Port(), 9443);
}

TEST(WebSocket, UpgradeNeeds101AndTheRightAcceptKey)
{
    {
        ScriptedWsServer server([](int) {});
        WebSocket ws(server.Address(), "/socket.io/?EIO=3&transport=websocket");
        EXPECT_TRUE(ws.Connect()) << ws.LastError();
        ws.Close();
        // rfind at position 0 checks that the request line comes first, with path and query as
        // given to the constructor.
        EXPECT_EQ(server.request.rfind("GET /socket.io/?EIO=3&transport=websocket HTTP/1.1\r\n", 0), 0u);
    }
    {
        ScriptedWsServer server([](int) {}, "200 OK");
        WebSocket ws(server.Address(), "/");
        EXPECT_FALSE(ws.Connect());
        EXPECT_FALSE(ws.IsConnected());
    }
    {
        // The status is right and the accept key is not, so the refusal can come from the key
        // alone.
        ScriptedWsServer server([](int) {}, "101 Switching Protocols", false);
        WebSocket ws(server.Address(), "/");
        EXPECT_FALSE(ws.Connect());
    }
}

// Three sizes bring out the three length forms: 2 fits in seven bits, 126 is the smallest that
// needs two bytes, and 70000 is past the 65535 that two bytes can hold.
TEST(WebSocket, FrameLengthsAndMasking)
{
    std::vector<std::pair<uint8_t, std::string>> got;
    std::vector<std::string> headers;
    ScriptedWsServer server([&](int fd) {
        for (int i = 0; i < 3; ++i) {
            uint8_t first;
            std::string payload, header;
            if (!ReadClientFrame(fd, first, payload, &header))
                return;
            got.emplace_back(first, payload);
            headers.push_back(header);
        }
    });
    WebSocket ws(server.Address(), "/");
    ASSERT_TRUE(ws.Connect());
    EXPECT_TRUE(ws.Send("hi"));
    EXPECT_TRUE(ws.Send(std::string(126, 'a')));
    std::string big(70000, '\0');
    // The bytes run through 0 to 255 again and again, so a byte that is lost, moved or wrongly
    // masked shows in the comparison, and zero bytes are covered as well.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = char(i);
    EXPECT_TRUE(ws.SendFrame(reinterpret_cast<const uint8_t*>(big.data()), big.size(), 0x82));
    ws.Close();
    // The script fills `got` and `headers` on the server's thread, so they are read after that
    // thread has ended.
    server.Join();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, 0x81);
    EXPECT_EQ(got[0].second, "hi");
    // 0xFE is the mask bit plus 126, followed by the length 0x007E, which is 126.
    EXPECT_EQ(headers[1], std::string("\x81\xFE\x00\x7E", 4));
    EXPECT_EQ(got[1].second, std::string(126, 'a'));
    // 0xFF is the mask bit plus 127, followed by eight length bytes: 0x11170 is 70000.
    EXPECT_EQ(headers[2], std::string("\x82\xFF\x00\x00\x00\x00\x00\x01\x11\x70", 10));
    EXPECT_EQ(got[2].second, big);
}

TEST(WebSocket, PingGetsItsPongAndFragmentsJoin)
{
    std::string pong, emptyPong;
    uint8_t pongFirst = 0, emptyFirst = 0;
    ScriptedWsServer server([&](int fd) {
        SendBytes(fd, std::string("\x89\x02"
                                  "ab",
                                  4));
        // The script waits for each pong before it sends more. The client reads within
        // ReadMessage, so its answers go out while the test waits there for "abcdef".
        ReadClientFrame(fd, pongFirst, pong);
        SendBytes(fd, std::string("\x89\x00", 2));
        ReadClientFrame(fd, emptyFirst, emptyPong);
        // A text cut into a non-final frame and a final continuation.
        SendBytes(fd, std::string("\x01\x03"
                                  "abc",
                                  5));
        // The pause makes it likely that the fragments arrive in separate reads, so the client has
        // to keep the first one between them.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SendBytes(fd, std::string("\x80\x03"
                                  "def",
                                  5));
        SendBytes(fd, std::string("\x81\x02"
                                  "ok",
                                  4));
    });
    WebSocket ws(server.Address(), "/");
    ASSERT_TRUE(ws.Connect());
    EXPECT_EQ(ReadMessage(ws), "abcdef");
    EXPECT_EQ(ReadMessage(ws), "ok");
    // Both pongs were stored before the server sent the first fragment, so they are complete once
    // the joined text has arrived. 0x8A is a final frame with the pong opcode, and its payload
    // must repeat that of the ping.
    EXPECT_EQ(pongFirst, 0x8A);
    EXPECT_EQ(pong, "ab");
    EXPECT_EQ(emptyFirst, 0x8A);
    EXPECT_EQ(emptyPong, "");
    ws.Close();
}

struct CloseCase {
    const char* name;
    std::string frame;
};

class WebSocketClose : public testing::TestWithParam<CloseCase> {};

TEST_P(WebSocketClose, CloseFrameIsAnsweredAndEndsTheConnection)
{
    uint8_t first = 0;
    std::string payload;
    ScriptedWsServer server([&](int fd) {
        SendBytes(fd, GetParam().frame);
        ReadClientFrame(fd, first, payload);
    });
    WebSocket ws(server.Address(), "/");
    ASSERT_TRUE(ws.Connect());
    // An orderly close yields the empty text and not the marker for a protocol error.
    EXPECT_EQ(ReadMessage(ws), "");
    EXPECT_FALSE(ws.IsConnected());
    server.Join();
    EXPECT_EQ(first, 0x88);
    // substr(2) drops the two header bytes, so the answer has to carry the same close code back,
    // or nothing if none was sent.
    EXPECT_EQ(payload, GetParam().frame.substr(2));
}

// The bytes 03 E8 are 1000, the code for a normal close. The explicit lengths keep the zero byte
// of the empty frame, at which a plain literal would be cut off.
INSTANTIATE_TEST_SUITE_P(Frames, WebSocketClose,
                         testing::Values(CloseCase{"WithCode", std::string("\x88\x02\x03\xE8", 4)},
                                         CloseCase{"Empty", std::string("\x88\x00", 2)}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadFrameCase {
    const char* name;
    std::string frame;
};

class WebSocketBadFrame : public testing::TestWithParam<BadFrameCase> {};

// The server keeps the connection open after the frame, so the client must reject it for what it
// says. A client that waited for the announced bytes would run into the time limit and return an
// empty text.
TEST_P(WebSocketBadFrame, IsAProtocolErrorWithoutBuffering)
{
    std::atomic<bool> done{false};
    ScriptedWsServer server([&](int fd) {
        SendBytes(fd, GetParam().frame);
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    WebSocket ws(server.Address(), "/");
    ASSERT_TRUE(ws.Connect());
    EXPECT_EQ(ReadMessage(ws), "<protocol error>");
    // Releases the script from its loop; the server's destructor joins that thread and would
    // otherwise wait forever.
    done = true;
    ws.Close();
}

// One broken rule per case: a masked server frame, 2^40 bytes announced, 0x1000001 bytes (16 MiB
// and one), a ping with an extended length although control frames end at 125 bytes, and opcode 3,
// which the protocol reserves. The two large frames consist of their headers alone.
INSTANTIATE_TEST_SUITE_P(Frames, WebSocketBadFrame,
                         testing::Values(BadFrameCase{"Masked", std::string("\x81\x82\x01\x02\x03\x04xy", 8)},
                                         BadFrameCase{"TerabyteAnnounced",
                                                      std::string("\x82\x7F\x00\x00\x01\x00\x00\x00\x00\x00", 10)},
                                         BadFrameCase{"JustOverTheMessageBound",
                                                      std::string("\x82\x7F\x00\x00\x00\x00\x01\x00\x00\x01", 10)},
                                         BadFrameCase{"LongControlFrame", std::string("\x89\x7E\x01\x00", 4)},
                                         BadFrameCase{"UnknownOpcode", std::string("\x83\x01x", 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WebSocket, FragmentsBeyondTheBoundAreAnError)
{
    std::atomic<bool> done{false};
    ScriptedWsServer server([&](int fd) {
        // 17 non-final fragments of 1 MiB each: more than the 16 MiB bound.
        std::string frame("\x02\x7F\x00\x00\x00\x00\x00\x10\x00\x00", 10);
        // The header announces 0x100000 bytes, which is 1 << 20. No single fragment breaks the
        // bound, so the client has to add them up.
        frame += std::string(1 << 20, 'x');
        for (int i = 0; i < 17 && !done; ++i) {
            SendBytes(fd, frame);
            // The first fragment names the type (0x02, binary, not final); those after it must
            // have the continuation opcode 0.
            frame[0] = 0x00;
        }
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    WebSocket ws(server.Address(), "/");
    ASSERT_TRUE(ws.Connect());
    EXPECT_EQ(ReadMessage(ws, 20000), "<protocol error>");
    done = true;
    ws.Close();
}

// A frame header for a server frame of `length` bytes.
std::string FrameHeader(uint8_t first, uint64_t length)
{
    // Writes the one-byte form up to 125 and the eight-byte form for everything longer, high byte
    // first. The callers pass 512 KiB or more, so the two-byte form is not needed. The mask bit
    // stays clear, as a server's frames demand.
    std::string h(1, char(first));
    if (length <= 125)
        return h + char(length);
    h += char(127);
    for (int i = 7; i >= 0; --i)
        h += char(uint8_t(length >> (8 * i)));
    return h;
}

// A message beyond the kept bound, whole or in fragments, is read past: the
// next message, and a ping sent after it, still arrive, and its length is
// told once.
TEST(WebSocket, MessageBeyondTheKeptBoundIsReadPastAndTheLinkStays)
{
    const size_t kept = size_t(1) << 20;
    // One frame of 3 MiB goes past the bound by itself. Three of 512 KiB are each below it but
    // make 1.5 MiB together, so the sum over the fragments has to count.
    for (const std::vector<size_t>& fragments : {std::vector<size_t>{3 * kept}, {kept / 2, kept / 2, kept / 2}}) {
        uint8_t pongFirst = 0;
        std::string pong;
        size_t total = 0;
        for (size_t f : fragments)
            total += f;
        ScriptedWsServer server([&](int fd) {
            for (size_t i = 0; i < fragments.size(); ++i) {
                // Bit 0x80 marks the last fragment and 0x01 the first as text: three fragments
                // start with 0x01, 0x00 and 0x80, a single one with 0x81.
                const uint8_t first = uint8_t((i + 1 == fragments.size() ? 0x80 : 0x00) | (i == 0 ? 0x01 : 0x00));
                SendBytes(fd, FrameHeader(first, fragments[i]) + std::string(fragments[i], '0'));
            }
            SendBytes(fd, std::string("\x89\x02pq", 4));
            SendBytes(fd, std::string("\x81\x02ok", 4));
            ReadClientFrame(fd, pongFirst, pong);
        });
        WebSocket ws(server.Address(), "/");
        ws.keptMessageBytes = kept;
        ASSERT_TRUE(ws.Connect());
        EXPECT_EQ(ReadMessage(ws, 30000), "ok");
        EXPECT_EQ(ws.TakeDroppedMessageBytes(), total);
        // Taking the number resets it, so the same dropped message is not told twice.
        EXPECT_EQ(ws.TakeDroppedMessageBytes(), 0u);
        // The script ends by reading the pong, so `pong` and `pongFirst` are complete after this.
        server.Join();
        EXPECT_EQ(pongFirst, 0x8A);
        EXPECT_EQ(pong, "pq");
        EXPECT_TRUE(ws.IsConnected());
        ws.Close();
    }
}

// Every frame that arrived is taken without waiting: 300 tiny frames and the
// message after them in one go; a frame whose end has not come stays
// buffered and takes nothing.
TEST(WebSocket, EveryFrameThatArrivedIsReadWithoutWaiting)
{
    // A socket pair takes the place of a connection, without any handshake. All bytes are written
    // before the first read, so what has arrived does not depend on timing.
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    WebSocket ws("ws://127.0.0.1:1", "/");
    // From here on the client works on pair[0]; the test itself closes just the other end.
    ws.Adopt(pair[0]);
    std::string bytes;
    for (int n = 0; n < 300; ++n)
        bytes += std::string("\x81\x01"
                             "3",
                             3);
    bytes += std::string("\x81\x05"
                         "after",
                         7);
    bytes += std::string("\x81\x05"
                         "pa",
                         4);  // two of its five bytes
    SendBytes(pair[1], bytes);
    std::vector<std::string> messages;
    for (;;) {
        std::string message;
        bool progress = false;
        // With a wait of 0 the call succeeds even if no whole frame is there; `progress` tells the
        // two apart. It is false once the half frame is all that is left, which ends the loop.
        ASSERT_TRUE(ws.ReadFrame(message, 0, progress));
        if (!progress)
            break;
        messages.push_back(message);
    }
    // 300 small messages and "after"; the frame with two of its five bytes must not count.
    ASSERT_EQ(messages.size(), 301u);
    EXPECT_EQ(messages[299], "3");
    EXPECT_EQ(messages[300], "after");
    // The three missing bytes come without a new header, so "party" can come out only if the
    // client kept the header and "pa".
    SendBytes(pair[1], "rty");
    std::string message;
    bool progress = false;
    EXPECT_TRUE(ws.ReadFrame(message, 1000, progress));
    EXPECT_TRUE(progress);
    EXPECT_EQ(message, "party");
    ws.Close();
    close(pair[1]);
}

}  // namespace
