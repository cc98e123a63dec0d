// The HTTP client against a loopback HTTP and HTTPS server (tests/peers/http_peer.py).
#include "app/Http.h"
#include "app/HttpReply.h"
#include "support/DevicePeer.h"
#include "support/LogCapture.h"
#include "support/SilentListeners.h"
#include "support/TestCa.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using medra::test::DevicePeer;
using medra::test::TempDir;

namespace {

struct HttpPeer {
    explicit HttpPeer(const std::vector<std::string>& extra = {})
        : peer(DevicePeer::Simulator("http_peer.py", extra)), address("127.0.0.1:" + peer.Endpoint())
    {
    }
    // The body of the next request the server saw, from its REQUEST line.
    std::string NextBody(std::string* headers = nullptr)
    {
        peer.WaitFor("REQUEST ", 10000);
        const auto lines = peer.Finish().lines;
        // The search runs from the newest line back, so after several requests it is the last one
        // printed whose body is returned.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
            if (it->rfind("REQUEST ", 0) != 0)
                continue;
            // The body is the hex text after the last space. The header part has spaces of its own
            // (the user agent "Medra Recorder" is one), so a search from the front would split the
            // line too early.
            const size_t hexStart = it->rfind(' ');
            if (headers)
                *headers = it->substr(0, hexStart);
            std::string out;
            // Two hex digits make one byte: "613d" becomes "a=". The bound i + 1 < size leaves out
            // a lone digit at the end, and a line that ends in the space gives an empty body.
            for (size_t i = hexStart + 1; i + 1 < it->size(); i += 2)
                out += char(std::stoi(it->substr(i, 2), nullptr, 16));
            return out;
        }
        // Differs from the empty string, so a test can tell a request without a body from no
        // request at all.
        return "<none>";
    }
    // Must stay declared before address: members are initialized in declaration order, and the
    // address is built from peer.Endpoint().
    DevicePeer peer;
    std::string address;
};

TEST(Http, AddressesAndEncodings)
{
    Http a("example:8080", "", "");
    EXPECT_EQ(a.host, "example");
    EXPECT_EQ(a.port, 8080);
    EXPECT_FALSE(a.secure);
    Http b("example", "", "");
    EXPECT_EQ(b.port, 80);
    EXPECT_FALSE(b.secure);
    // Port 443 turns TLS on without a scheme; below, the https scheme does so on another port.
    EXPECT_TRUE(Http("example:443", "", "").secure);
    Http c("https://127.0.0.1:8443", "", "");
    EXPECT_TRUE(c.secure);
    EXPECT_EQ(c.port, 8443);

    // Each byte is escaped by itself with upper-case hex digits, so the single byte E9 becomes
    // %E9. The tilde is escaped too, while the next line shows the punctuation that passes
    // unchanged.
    EXPECT_EQ(UrlEncode("a/b~\xE9"), "a%2Fb%7E%E9");
    EXPECT_EQ(UrlEncode("A-Z_0.9"), "A-Z_0.9");
    EXPECT_EQ(UrlEncode("\t"), "+");
    EXPECT_EQ(SizeToString(4300), "4300");
    EXPECT_EQ(SizeToString(0x100000001ull), "1");
}

TEST(Http, FormAndMultipartBodies)
{
    std::string type;
    // The fields go in as b, a and come out as a, b: the body is ordered by name, not by the order
    // of the call. A space in a value becomes a plus sign.
    EXPECT_EQ(Http::FormBody({{"b", "2"}, {"a", "x y"}}, type), "a=x+y&b=2");
    EXPECT_EQ(type, "application/x-www-form-urlencoded");

    TempDir dir;
    const std::string file = dir.file("rec.medra");
    // The length 4 is needed because the content starts with a zero byte; built from the bare
    // literal, the string would be empty.
    medra::test::WriteFile(file, std::string("\x00\x01zz", 4));
    // The second file does not exist. The call still gives a body, and the expected text below has
    // no part for it.
    const std::string body =
        Http::MultipartBody({{"mrcode", "abc"}}, {{"medrafile", file}, {"missing", dir.file("none")}}, "----123", type);
    EXPECT_EQ(type, "multipart/form-data; boundary=----123");
    // The delimiter line is two dashes plus the boundary. The boundary "----123" already starts
    // with four, which makes six here, and the closing delimiter has two more at its end.
    EXPECT_EQ(body, std::string("------123\r\nContent-Disposition: form-data; name=\"mrcode\"\r\n\r\nabc\r\n"
                                "------123\r\nContent-Disposition: form-data; name=\"medrafile\"; "
                                "filename=\"rec.medra\"\r\nContent-Type: application/octet-stream\r\n\r\n") +
                        std::string("\x00\x01zz", 4) + "\r\n------123--\r\n");
}

TEST(Http, PostsFormBodyByteForByte)
{
    HttpPeer server;
    Http http(server.address, "", "");
    std::string reply;
    // The server echoes the body, so the reply checks the way back, and NextBody below checks what
    // the server itself received.
    ASSERT_TRUE(http.Post("/echo", {{"b", "2"}, {"a", "x y"}}, {}, reply, nullptr)) << http.lastError;
    EXPECT_EQ(reply, "a=x+y&b=2");
    std::string headers;
    EXPECT_EQ(server.NextBody(&headers), "a=x+y&b=2");
    EXPECT_NE(headers.find("\"Content-type\":\"application/x-www-form-urlencoded\""), std::string::npos) << headers;
    EXPECT_NE(headers.find("\"User-Agent\":\"Medra Recorder\""), std::string::npos) << headers;
}

TEST(Http, PostsMultipartBodyByteForByte)
{
    TempDir dir;
    const std::string file = dir.file("a.medra");
    std::string bytes;
    // 7 and 256 share no factor, so each run of 256 bytes holds every byte value, zero bytes and
    // line breaks included. The 20,000 bytes become 40,000 hex digits in the REQUEST line.
    for (int i = 0; i < 20000; ++i)  // its hex line fits the peer's pipe
        bytes += char(i * 7);
    medra::test::WriteFile(file, bytes);
    HttpPeer server;
    Http http(server.address, "", "");
    std::string reply;
    ASSERT_TRUE(http.Post("/upload", {{"mrcode", "k1"}}, {{"medrafile", file}}, reply, nullptr)) << http.lastError;
    std::string headers;
    const std::string seen = server.NextBody(&headers);
    const size_t at = headers.find("boundary=");
    ASSERT_NE(at, std::string::npos) << headers;
    // The client picks the boundary, so it has to be read from the header it sent. The 9 skips
    // "boundary=", and the value ends at the quote that closes the header's printed value.
    const std::string boundary = headers.substr(at + 9, headers.find('"', at) - at - 9);
    EXPECT_EQ(boundary.rfind("----", 0), 0u);
    std::string type;
    // Rebuilding the body with the boundary that was sent shows that Post transmits exactly what
    // MultipartBody builds.
    EXPECT_EQ(seen, Http::MultipartBody({{"mrcode", "k1"}}, {{"medrafile", file}}, boundary, type));
    EXPECT_EQ(reply, seen);
}

TEST(Http, StatusOtherThan200FailsWithTheBody)
{
    HttpPeer server;
    Http http(server.address, "", "");
    std::string reply;
    EXPECT_FALSE(http.RequestString("GET", "/missing", {}, nullptr, 0, reply, "", nullptr));
    EXPECT_EQ(http.statusCode, 404);
    EXPECT_EQ(reply, "not here");
    // The same object is used again: the status and the reply of the failed request must be
    // replaced, not kept or added to.
    EXPECT_TRUE(http.RequestString("GET", "/ok", {}, nullptr, 0, reply, "", nullptr));
    EXPECT_EQ(http.statusCode, 200);
    EXPECT_EQ(reply, "fine");
}

TEST(Http, DownloadsWithProgressAndCancels)
{
    HttpPeer server;
    TempDir dir;
    Http http(server.address, "", "");
    uint64_t lastReceived = 0, lastTotal = 0;
    int calls = 0;
    // The callback gets the bytes received so far and the total. The count may never go back, and
    // returning true lets the download go on.
    ASSERT_TRUE(http.Download("/bytes/300000", dir.file("d.bin"), [&](uint64_t r, uint64_t t) {
        EXPECT_GE(r, lastReceived);
        lastReceived = r;
        lastTotal = t;
        ++calls;
        return true;
    }));
    // More than one call shows that progress is reported during the transfer and not just at its
    // end.
    EXPECT_GT(calls, 1);
    EXPECT_EQ(lastReceived, 300000u);
    EXPECT_EQ(lastTotal, 300000u);
    const std::string got = medra::test::ReadFile(dir.file("d.bin"));
    ASSERT_EQ(got.size(), 300000u);
    // The server's byte i is i % 251, so a lost or repeated piece shifts the pattern unless its
    // length is a multiple of 251. Steps of 997 test 301 positions; byte 997, for example, must be
    // 244. The cast keeps values above 127 from comparing as negative where char is signed.
    for (size_t i = 0; i < got.size(); i += 997)
        ASSERT_EQ(uint8_t(got[i]), i % 251);

    // Cancelled at the first chunk: false, the file closed with that chunk.
    uint64_t first = 0;
    EXPECT_FALSE(http.Download("/bytes/300000", dir.file("c.bin"), [&](uint64_t r, uint64_t) {
        first = r;
        return false;
    }));
    EXPECT_GT(first, 0u);
    // The chunk reported to the callback is in the file although the callback said stop, and
    // nothing follows it. The partial file stays on disk after a cancelled download.
    EXPECT_EQ(std::filesystem::file_size(dir.file("c.bin")), first);
}

TEST(Http, TruncatedReplyAndNoServerFail)
{
    HttpPeer server;
    Http http(server.address, "", "");
    std::string reply;
    EXPECT_FALSE(http.RequestString("GET", "/truncated", {}, nullptr, 0, reply, "", nullptr));
    EXPECT_FALSE(http.lastError.empty());
    EXPECT_FALSE(Http("", "", "").RequestString("GET", "/ok", {}, nullptr, 0, reply, "", nullptr));
    // A loopback port where nobody listens.
    Http none("127.0.0.1:" + std::to_string(medra::test::FreeTcpPort()), "", "");
    EXPECT_FALSE(none.RequestString("GET", "/ok", {}, nullptr, 0, reply, "", nullptr));
    EXPECT_FALSE(none.lastError.empty());
}

// A listener that never accepts: the connection is made by the system and
// the request sent, but no byte ever comes back. keepGoing is still asked
// while the request waits, and false ends it as cancelled.
TEST(Http, KeepGoingEndsARequestToASilentServer)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one at bind; getsockname
    // then reads it back for the client's address.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    for (const char* verb : {"GET", "POST"}) {
        SCOPED_TRACE(verb);
        Http http("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)), "", "");
        int asked = 0;
        // Answers true four times and false the fifth. The count of exactly 5 below therefore also
        // shows that keepGoing is not asked again after it has said no.
        http.keepGoing = [&asked] { return ++asked < 5; };
        std::string reply;
        EXPECT_FALSE(http.RequestString(verb, "/x", {}, "body", 4, reply, "", nullptr));
        EXPECT_EQ(asked, 5);
        EXPECT_TRUE(http.cancelled);
        EXPECT_EQ(http.lastError, "the request was cancelled");
    }
    close(listener);
}

// A connection that is never made (the listener's queue is full) and a TLS
// handshake that never comes (the listener takes the connection and says
// nothing) each end at the connection's time limit, and say so.
TEST(Http, ConnectionAndHandshakeTimeOutsNameTheirLimit)
{
    medra::test::FullListener full;
    // The case rests on this: with room left in the queue the system would complete the connection
    // and another limit would end the request.
    ASSERT_TRUE(full.Full());
    medra::test::SilentListener silent;
    // A full queue stops both schemes at the connection, before TLS matters. The expected texts
    // stop at the opening parenthesis, since what follows it is not fixed here, and are compared
    // as prefixes.
    const std::pair<std::string, std::string> cases[] = {
        {"https://" + full.Address(), "no connection to " + full.Address() + " within 0.5 s ("},
        {"http://" + full.Address(), "no connection to " + full.Address() + " within 0.5 s ("},
        {"https://" + silent.Address(), "the TLS handshake with " + silent.Address() + " did not end within 0.5 s ("},
    };
    for (const auto& [address, why] : cases) {
        SCOPED_TRACE(address);
        Http http(address, "", "");
        http.connectTimeoutMs = 500;
        std::string reply;
        EXPECT_FALSE(http.RequestString("GET", "/x", {}, nullptr, 0, reply, "", nullptr));
        EXPECT_EQ(http.lastError.rfind(why, 0), 0u) << http.lastError;
    }
}

TEST(Http, HttpsVerifiesTheServerAgainstTheConfiguredAuthority)
{
    medra::test::TestCa ca;
    HttpPeer server({"--tls", ca.serverCert, ca.serverKey});
    Http good("https://" + server.address, "", "");
    good.caFile = ca.caCert;
    std::string reply;
    ASSERT_TRUE(good.RequestString("GET", "/ok", {}, nullptr, 0, reply, "", nullptr)) << good.lastError;
    EXPECT_EQ(reply, "fine");

    // Capturing starts after the successful request, so the line looked for below can only come
    // from the refused one.
    medra::test::LogCapture log;
    Http wrong("https://" + server.address, "", "");
    // The authority is the one thing that differs from the accepted request, so the failure comes
    // from verification. The status stays 0 because no HTTP reply was read.
    wrong.caFile = ca.otherCaCert;
    EXPECT_FALSE(wrong.RequestString("GET", "/ok", {}, nullptr, 0, reply, "", nullptr));
    EXPECT_EQ(wrong.statusCode, 0);
    EXPECT_TRUE(log.Contains("https: the server 127.0.0.1"));
}

// The reply's bounds at the limit and one past it, for each way a body can
// come (announced, in chunks, ended by closing), into memory and into a
// file; header lines within and past the header's bound.
TEST(Http, RepliesAreBoundedWhileTheyArrive)
{
    HttpPeer server;
    TempDir dir;
    struct Case {
        const char* path;
        bool toFile;
        bool ok;
        const char* why;  // the start of lastError when refused
    };
    // The limit of 1000 is for the body alone: a header of 60000 bytes passes under it, as headers
    // have their own bound of 65536. An announced length is refused by its number, while chunked
    // and close-ended bodies are refused once the count passes the limit.
    const Case cases[] = {
        {"/bytes/1000", false, true, ""},
        {"/bytes/1001", false, false, "the reply announces 1001 bytes, more than the 1000 it may have"},
        {"/bytes/1001", true, false, "the reply announces 1001 bytes"},
        {"/chunked/1000", false, true, ""},
        {"/chunked/1001", false, false, "the reply is larger than 1000 bytes"},
        {"/chunked/1001", true, false, "the reply is larger than 1000 bytes"},
        {"/close/1000", false, true, ""},
        {"/close/5000000", false, false, "the reply is larger than 1000 bytes"},
        {"/header/60000", false, true, ""},
        {"/header/70000", false, false, "the reply's header is larger than 65536 bytes"},
        {"/header/200000", false, false, "the reply's header is larger than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.toFile ? " into a file" : ""));
        medra::test::LogCapture log;
        Http http(server.address, "", "");
        http.maxReplyBytes = 1000;
        std::vector<uint8_t> reply;
        // An empty name keeps the reply in memory; otherwise the body goes to that file.
        const std::string file = c.toFile ? dir.file("reply.bin") : std::string();
        EXPECT_EQ(http.Request("GET", c.path, {}, nullptr, 0, reply, file, nullptr), c.ok) << http.lastError;
        EXPECT_EQ(http.refused, !c.ok);
        if (c.ok)
            continue;
        EXPECT_EQ(http.lastError.rfind(c.why, 0), 0u) << http.lastError;
        // A refused body is not handed over in part, not even the bytes that were within the
        // limit.
        EXPECT_TRUE(reply.empty());
        EXPECT_EQ(log.Count("was refused: " + http.lastError), 1u);
        // The file may hold what came before the refusal, but never more than the limit. It must
        // exist even when the announced length was refused, as file_size throws for a missing
        // file.
        if (c.toFile)
            EXPECT_LE(std::filesystem::file_size(file), 1000u);
    }
}

// A server that sends its header a byte at a time never finishes it: the
// request ends at the header's time limit, refused.
TEST(Http, ATrickledHeaderEndsAtItsTimeLimit)
{
    HttpPeer server;
    Http http(server.address, "", "");
    http.headerTimeoutMs = 500;
    std::string reply;
    EXPECT_FALSE(http.RequestString("GET", "/trickle", {}, nullptr, 0, reply, "", nullptr));
    // Running out of header time counts as a refusal by the client; cancelled is kept for
    // keepGoing having ended the request.
    EXPECT_TRUE(http.refused);
    EXPECT_FALSE(http.cancelled);
    EXPECT_EQ(http.lastError, "the server sent no whole reply header within 0.5 s");
}

// Every failed reply is logged once with why: a redirect or an error page
// with its status, a reply whose header came and whose rest trickled past
// the request's own time limit with that limit (not its status 200).
TEST(Http, FailedRepliesAreLoggedOnceWithWhy)
{
    HttpPeer server;
    const std::pair<std::string, std::string> cases[] = {
        {"/redirect", "the server answered with status 302"},
        {"/missing", "the server answered with status 404"},
        {"/trickle", "the request ended at its time limit of 0.5 s ("},
    };
    for (const auto& [path, why] : cases) {
        SCOPED_TRACE(path);
        LogCapture log;
        Http http(server.address, "", "");
        // The header test above lowers headerTimeoutMs for the same path; here the limit on the
        // whole request is lowered, so the message has to name that one.
        http.timeoutMs = 500;
        std::string reply;
        EXPECT_FALSE(http.RequestString("GET", path, {}, nullptr, 0, reply, "", nullptr));
        EXPECT_EQ(http.lastError.rfind(why, 0), 0u) << http.lastError;
        // An assertion that stops the test, because the next line reads the first entry.
        ASSERT_EQ(log.Lines().size(), 1u);
        EXPECT_NE(log.Lines()[0].find(path + " failed: " + why), std::string::npos) << log.Lines()[0];
    }
}

// One parser of status lines, for every reply and the websocket upgrade.
TEST(HttpReplyReader, StatusLines)
{
    // A code of 0 means the line is not a status line. The rows ask for upper-case HTTP at the
    // very start, one space and exactly three digits; the reason text, the line end and a minor
    // version may be absent.
    const std::pair<const char*, int> lines[] = {
        {"HTTP/1.1 200 OK\r\n", 200}, {"HTTP/1.0 101", 101},  {"HTTP/2 404 Not Found", 404},
        {"HTTP/1.1 2000 OK", 0},      {"HTTP/1.1 20x OK", 0}, {"HTTP/1.1", 0},
        {"http/1.1 200 OK", 0},       {"X: HTTP/1.1 200", 0}, {"HTTP/1.1  200 OK", 0}};
    for (const auto& [line, code] : lines)
        EXPECT_EQ(ParseHttpStatusLine(line), code) << line;
}

// The reader fed header lines as libcurl hands them over.
TEST(HttpReplyReader, HeaderLinesAndLengths)
{
    struct Case {
        std::vector<std::string> lines;
        uint64_t limit;
        HttpReplyReader::Refusal refusal;
        // Compared only for rows that expect no refusal, so the values in the refused rows are not
        // checked.
        std::optional<uint64_t> declared;
    };
    using R = HttpReplyReader::Refusal;
    // Fills the header's bound by itself, so the "X: " in front of it is enough to pass the bound.
    const std::string big(HttpReplyReader::kMaxHeaderBytes, 'x');
    // Repeated lengths pass when they agree (10, 10) and are refused when they differ, within one
    // line or across two. 1e3 is not plain digits, and twenty nines exceed the largest 64-bit
    // number, about 1.8e19.
    const Case cases[] = {
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 10\r\n", "\r\n"}, 10, R::None, 10},
        {{"HTTP/1.1 200 OK\r\n", "content-length:  11 \r\n", "\r\n"}, 10, R::DeclaredTooLarge, 11},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 10, 10\r\n", "\r\n"}, 10, R::None, 10},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 10, 11\r\n"}, 10, R::BadLength, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "Content-Length: 6\r\n"}, 10, R::BadLength, 5},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 1e3\r\n"}, 10, R::BadLength, std::nullopt},
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 99999999999999999999\r\n"}, 10, R::BadLength, std::nullopt},
        // A chunked body's length is counted as it comes, not announced.
        {{"HTTP/1.1 200 OK\r\n", "Content-Length: 999\r\n", "Transfer-Encoding: gzip, Chunked\r\n", "\r\n"},
         10,
         R::None,
         std::nullopt},
        // An interim response is followed by the real one.
        {{"HTTP/1.1 100 Continue\r\n", "Content-Length: 999\r\n", "\r\n", "HTTP/1.1 200 OK\r\n",
          "Content-Length: 3\r\n", "\r\n"},
         10,
         R::None,
         3},
        {{"HTTP/1.1 200 OK\r\n", "X: " + big}, 10, R::HeaderTooLarge, std::nullopt},
        {std::vector<std::string>(HttpReplyReader::kMaxHeaderLines + 1, "X: 1\r\n"), 10, R::TooManyHeaderLines,
         std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        HttpReplyReader reader(c.limit);
        // Lines are fed to the end whatever the reader made of the earlier ones, and the verdict
        // is read after the last, so a refusal has to survive the lines that follow it.
        for (const std::string& line : c.lines)
            reader.Header(line);
        EXPECT_EQ(reader.Why(), c.refusal) << reader.Reason();
        EXPECT_EQ(reader.Refused(), !reader.Reason().empty());
        if (c.refusal == R::None) {
            EXPECT_TRUE(reader.HeaderDone());
            // In the row with an interim response this shows that the 100 was replaced by the
            // final status, just as the declared length must be 3 and not 999.
            EXPECT_EQ(reader.Status(), 200);
            EXPECT_EQ(reader.DeclaredLength(), c.declared);
        }
    }
    // The body: taken up to the limit, refused one byte past it, for good.
    HttpReplyReader reader(10);
    // 4 + 6 reaches the limit of 10 exactly and is taken; one more byte would make 11.
    EXPECT_TRUE(reader.Body(4));
    EXPECT_TRUE(reader.Body(6));
    EXPECT_FALSE(reader.Body(1));
    // No bytes would still fit, so this false can come only from the refusal being remembered.
    EXPECT_FALSE(reader.Body(0));
    // The refused byte is not counted.
    EXPECT_EQ(reader.Received(), 10u);
    EXPECT_EQ(reader.Reason(), "the reply is larger than 10 bytes");
}

}  // namespace
