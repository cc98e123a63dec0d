/*
 * Speaks the client side of the websocket protocol over one socket, plain or under OpenSSL.
 * Connect opens the connection and does the upgrade; whatever follows the reply's header starts
 * recv_, from which ReadOneFrame cuts frames while message_ gathers the data payloads. ReadSome
 * and WriteAll alone move bytes once the TLS handshake is done, and both need connMutex_ held by
 * the caller. Reading takes that lock for one read at a time, so another thread can send in
 * between. The buffers and the skip state are used outside the lock, so reading belongs to a
 * single thread, and Connect or Adopt must not run beside it.
 */
#include "app/WebSocket.h"

#include "app/HttpReply.h"

#include "app/Http.h"

#include "core/Config.h"
#include "core/StrUtil.h"
#include "platform/Net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Bounds the whole reply as read, so frame bytes that arrive together with the header count too.
constexpr size_t kHandshakeReplyMax = 4096;
constexpr size_t kReadChunk = 4096;
constexpr size_t kSkipChunk = 65536;

std::string Base64(const uint8_t* data, size_t size)
{
    // EVP_EncodeBlock writes four characters for every started group of three bytes and then a
    // NUL, hence the extra byte; the resize drops it again. A 16-byte key gives 24 characters, a
    // 20-byte digest 28.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(size));
    out.resize(size_t(n));
    return out;
}

void RandomBytes(uint8_t* out, size_t n)
{
    // Throwing keeps a predictable key or mask from ever being sent; callers get no half-filled
    // buffer to deal with.
    if (RAND_bytes(out, int(n)) != 1)
        throw std::runtime_error("no random bytes");
}

std::string OpenSslError()
{
    // Takes the oldest queued error and empties the rest, so that a later failure on this thread
    // does not report this one. An empty queue is possible, for instance when the socket itself
    // failed.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e)
        return "TLS failure";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

void SetSocketTimeout(int fd, int option, int ms)
{
    // 1500 ms becomes 1 s and 500000 us. A zero time would mean no limit at all to the socket.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

}  // namespace

std::string WebSocketAcceptFor(const std::string& key)
{
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    uint8_t digest[SHA_DIGEST_LENGTH];
    // The key goes in as its Base64 text, not as the 16 bytes it encodes.
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return Base64(digest, sizeof digest);
}

WebSocket::WebSocket(const std::string& address, const std::string& path) : path_(path)
{
    const ServerAddress a = ParseServerAddress(address, "wss://", "ws://", 443);
    host_ = a.host;
    port_ = uint16_t(a.port);
    tls_ = a.tls;
    if (tls_) {
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        // OpenSSL writes to the socket itself, without MSG_NOSIGNAL: a server
        // that went away must not end the program.
        static std::once_flag once;
        std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
    }
    // Read once here; Connect uses the value the member holds by then, so an owner may replace it
    // before connecting.
    caFile = GetConfig(kTlsCaFileKey);
}

WebSocket::~WebSocket()
{
    Close();
}

bool WebSocket::IsConnected() const
{
    std::lock_guard lock(connMutex_);
    return socket_ >= 0;
}

// Needs connMutex_ held. The caller has built the text before the connection is closed, so errno
// and the OpenSSL queue it drew on are still those of the failure. Returns false so that Connect
// can return it directly.
bool WebSocket::Fail(const std::string& why)
{
    lastError_ = why;
    CloseLocked();
    return false;
}

bool WebSocket::Connect()
{
    std::lock_guard lock(connMutex_);
    if (socket_ >= 0)
        return true;
    // What an earlier connection left must go: half a frame in recv_ would be parsed as the start
    // of the new stream. consumed_ may run on, since only its change during a call is looked at.
    recv_.clear();
    message_.clear();
    closing_ = false;
    skipping_ = false;
    skipLeft_ = skipped_ = dropped_ = 0;
    lastError_.clear();
    if (host_.empty())
        return Fail("no server address");
    // Resolve (IPv4), then connect with a bounded wait.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0 || !found)
        return Fail("cannot resolve " + host_);
    // Only the first address found is tried; it is copied out as text before the list is freed.
    char dotted[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, dotted, sizeof dotted);
    freeaddrinfo(found);
    const std::string where = host_ + ":" + std::to_string(port_);
    // Each time limit of the handshake names itself when it fires.
    const std::string withinLimit = " within " + LimitSecondsText(kHandshakeTimeoutMs) + " s";
    socket_ = TcpConnect(dotted, port_, kHandshakeTimeoutMs);
    if (socket_ < 0)
        return Fail(errno == ETIMEDOUT ? "no connection to " + where + withinLimit
                                       : "cannot connect to " + where + " (" + std::strerror(errno) + ")");
    // Small frames go out at once instead of waiting for earlier data to be acknowledged.
    int one = 1;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // SSL_connect has no limit of its own; it blocks in the socket's reads and writes, which these
    // limits end. The receive limit stays for the connection's life, while WriteAll sets the send
    // limit anew.
    SetSocketTimeout(socket_, SO_RCVTIMEO, kHandshakeTimeoutMs);
    SetSocketTimeout(socket_, SO_SNDTIMEO, kHandshakeTimeoutMs);
    if (tls_) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (!ctx_)
            return Fail(OpenSslError());
        SSL_CTX_set_options(ctx_, SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION);
        SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
        // With this mode a chain that does not verify makes SSL_connect itself fail, so success
        // needs no further check.
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        const bool storeOk = caFile.empty() ? SSL_CTX_set_default_verify_paths(ctx_) == 1
                                            : SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr) == 1;
        if (!storeOk)
            return Fail("the certificate authorities " + (caFile.empty() ? std::string("of the system") : caFile) +
                        " cannot be read");
        ssl_ = SSL_new(ctx_);
        if (!ssl_)
            return Fail(OpenSslError());
        SSL_set_tlsext_host_name(ssl_, host_.c_str());  // SNI
        // The certificate must name the host (or address) we connect to.
        in_addr ip{};
        if (inet_pton(AF_INET, host_.c_str(), &ip) == 1)
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host_.c_str());
        else
            SSL_set1_host(ssl_, host_.c_str());
        SSL_set_fd(ssl_, socket_);
        // Cleared so that an EAGAIN left by an earlier call cannot make a refusal look like a
        // time-out below.
        errno = 0;
        if (const int rc = SSL_connect(ssl_); rc != 1) {
            // The socket's time-outs end a handshake the server never
            // finishes: that is no refusal.
            const int err = SSL_get_error(ssl_, rc);
            const bool late = err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE ||
                              (err == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK));
            if (late) {
                ERR_clear_error();
                return Fail("the TLS handshake with " + where + " did not end" + withinLimit);
            }
            const long verify = SSL_get_verify_result(ssl_);
            // The verification result names the certificate's problem; the error queue would only
            // say that verification failed.
            const std::string why = verify != X509_V_OK ? X509_verify_cert_error_string(verify) : OpenSslError();
            return Fail("the TLS connection to " + where + " was refused: " + why);
        }
    }
    // The upgrade.
    uint8_t raw[16];
    RandomBytes(raw, sizeof raw);
    const std::string key = Base64(raw, sizeof raw);
    // The port is left out when it is the scheme's default: TLS on 443 sends the bare host, plain
    // TCP on 8080 sends "host:8080".
    const std::string hostHeader =
        (tls_ && port_ == 443) || (!tls_ && port_ == 80) ? host_ : host_ + ":" + std::to_string(port_);
    const std::string request = "GET " + path_ + " HTTP/1.1\r\nHost: " + hostHeader +
                                "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: " +
                                key + "\r\n\r\n";
    errno = 0;
    if (!WriteAll(reinterpret_cast<const uint8_t*>(request.data()), request.size(), kHandshakeTimeoutMs))
        return Fail(errno == EAGAIN || errno == EWOULDBLOCK ? "the upgrade request could not be sent" + withinLimit
                                                            : "the upgrade request could not be sent");
    std::string reply;
    size_t headerEnd = std::string::npos;
    bool closed = false;
    // One deadline for all reads: a server that sends its reply byte by byte does not get the full
    // time again with each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandshakeTimeoutMs);
    while (headerEnd == std::string::npos && reply.size() < kHandshakeReplyMax) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        uint8_t buf[kHandshakeReplyMax];
        // Asking only for the room left keeps the reply within its limit.
        const long n = ReadSome(buf, kHandshakeReplyMax - reply.size(), int(left.count()));
        closed = n == 0;
        if (n <= 0)
            break;
        reply.append(reinterpret_cast<char*>(buf), size_t(n));
        // The whole reply is searched each time, because the blank line may be split between two
        // reads.
        headerEnd = reply.find("\r\n\r\n");
    }
    if (headerEnd == std::string::npos)
        return Fail(closed ? "the server closed the connection before its upgrade reply"
                    : reply.size() >= kHandshakeReplyMax
                        ? "the upgrade reply's header is longer than " + std::to_string(kHandshakeReplyMax) + " bytes"
                        : "no whole upgrade reply" + withinLimit);
    // A server may send its first frames right behind the header. They are out of the socket by
    // now, so dropping them would lose the frame boundaries.
    recv_.assign(reply.begin() + long(headerEnd + 4), reply.end());
    const std::string header = reply.substr(0, headerEnd);
    bool statusOk = false;
    bool acceptOk = false;
    size_t pos = 0;
    bool first = true;
    // The last line has no line end, so it runs to the header's size and pos then lands two past
    // it, which ends the loop.
    while (pos <= header.size()) {
        size_t end = header.find("\r\n", pos);
        if (end == std::string::npos)
            end = header.size();
        const std::string line = header.substr(pos, end - pos);
        pos = end + 2;
        if (first) {
            first = false;
            statusOk = ParseHttpStatusLine(line) == 101;  // Switching Protocols
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // Header names compare without case, but the value must match exactly, since case matters
        // in Base64.
        if (ToLower(Trim(line.substr(0, colon))) == "sec-websocket-accept")
            acceptOk = Trim(line.substr(colon + 1)) == WebSocketAcceptFor(key);
    }
    if (!statusOk)
        return Fail("the server refused the upgrade");
    if (!acceptOk)
        return Fail("the server's accept key is wrong");
    return true;
}

// Gives the number of bytes read, 0 when the connection ended or broke, and -1 when nothing came
// in time or no socket is open. Callers close on 0 and may try again after -1.
long WebSocket::ReadSome(uint8_t* buffer, size_t capacity, int timeoutMs)
{
    if (socket_ < 0)
        return -1;
    // Decrypted bytes that OpenSSL already holds are invisible to poll. After 4096 bytes of a
    // 16384-byte record are read, 12288 wait here, and polling first could stall until the server
    // sends more.
    if (!(ssl_ && SSL_pending(ssl_) > 0)) {
        pollfd p{socket_, POLLIN, 0};
        const int r = poll(&p, 1, timeoutMs);
        if (r <= 0)
            return -1;
    }
    if (ssl_) {
        const int n = SSL_read(ssl_, buffer, int(capacity));
        if (n > 0)
            return n;
        const int err = SSL_get_error(ssl_, n);
        // Wanting more input means that no whole record is there yet and the stream is still good;
        // other errors count as the end.
        return err == SSL_ERROR_ZERO_RETURN ? 0 : (err == SSL_ERROR_WANT_READ ? -1 : 0);
    }
    const ssize_t n = recv(socket_, buffer, capacity, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return -1;
    return n < 0 ? 0 : long(n);
}

bool WebSocket::WriteAll(const uint8_t* data, size_t size, int timeoutMs)
{
    if (socket_ < 0)
        return false;
    // The limit holds for each wait on the socket, so a plain write sent in several pieces can
    // take longer in all.
    SetSocketTimeout(socket_, SO_SNDTIMEO, timeoutMs);
    // Without partial writes enabled, SSL_write succeeds only with the whole buffer written, so no
    // loop is needed. A zero size is not passed to it.
    if (ssl_)
        return size == 0 || SSL_write(ssl_, data, int(size)) == int(size);
    size_t done = 0;
    while (done < size) {
        // A broken connection then gives an error instead of SIGPIPE, which is ignored only once a
        // TLS client was made.
        const ssize_t n = send(socket_, data + done, size - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;  // time-out or a broken connection
        done += size_t(n);
    }
    return true;
}

bool WebSocket::SendFrame(const uint8_t* data, size_t size, uint8_t firstByte)
{
    std::vector<uint8_t> frame;
    // At most 2 leading bytes, 8 of extended length and 4 of mask come before the payload.
    frame.reserve(size + 14);
    frame.push_back(firstByte);
    if (size <= 125) {
        // The top bit says that the payload is masked, as a client's must be; 125 bytes give 0xFD.
        frame.push_back(uint8_t(0x80 | size));
    } else if (size <= 0xFFFF) {
        // 0x80 with 126: a 16-bit length follows, high byte first, so 300 is sent as 01 2C.
        frame.push_back(0xFE);
        frame.push_back(uint8_t(size >> 8));
        frame.push_back(uint8_t(size));
    } else {
        // 0x80 with 127: a 64-bit length follows, high byte first, so 70000 ends in 01 11 70.
        frame.push_back(0xFF);
        for (int i = 7; i >= 0; --i)
            frame.push_back(uint8_t(uint64_t(size) >> (8 * i)));
    }
    uint8_t mask[4];
    RandomBytes(mask, 4);
    frame.insert(frame.end(), mask, mask + 4);
    for (size_t i = 0; i < size; ++i)
        frame.push_back(data[i] ^ mask[i % 4]);
    // The frame is built before the locks, so masking holds nobody up, and written under them, so
    // two frames cannot mix. sendMutex_ comes first. A caller must not hold connMutex_, which
    // cannot be locked twice.
    std::lock_guard sendLock(sendMutex_);
    std::lock_guard lock(connMutex_);
    return WriteAll(frame.data(), frame.size(), kSendTimeoutMs);
}

bool WebSocket::Send(const std::string& text, uint8_t firstByte)
{
    return SendFrame(reinterpret_cast<const uint8_t*>(text.data()), text.size(), firstByte);
}

// count is the size recv_ must reach, not how much to add. On false the bytes gained stay, and the
// next call goes on from there. The time limit holds for each read.
bool WebSocket::Receive(size_t count, int timeoutMs)
{
    if (recv_.capacity() < count)
        recv_.reserve(count);  // one buffer for a long frame, not a doubling chain
    while (recv_.size() < count) {
        uint8_t buf[kReadChunk];
        long n;
        {
            std::lock_guard lock(connMutex_);
            // Never reads past count, so the following frame stays in the socket.
            n = ReadSome(buf, std::min(count - recv_.size(), kReadChunk), timeoutMs);
            if (n == 0)
                CloseLocked();  // the server went away
        }
        if (n <= 0)
            return false;
        recv_.insert(recv_.end(), buf, buf + n);
    }
    return true;
}

void WebSocket::SkipPayload()
{
    // Payload bytes already in recv_ go first, or they would be taken for the next header: with
    // 100000 to skip and 300 buffered, 99700 remain to be read.
    const uint64_t buffered = std::min<uint64_t>(skipLeft_, recv_.size());
    recv_.erase(recv_.begin(), recv_.begin() + long(buffered));
    skipLeft_ -= buffered;
    skipped_ += buffered;
    consumed_ += buffered;
    // At most one read time-out per call: the owner's other work goes on.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs_);
    while (skipLeft_ > 0) {
        uint8_t buf[kSkipChunk];
        long n;
        {
            std::lock_guard lock(connMutex_);
            n = ReadSome(buf, size_t(std::min<uint64_t>(skipLeft_, kSkipChunk)), waitMs_);
            if (n == 0)
                CloseLocked();
        }
        // skipLeft_ stays above zero, which makes the next ReadOneFrame resume here.
        if (n <= 0)
            return;
        skipLeft_ -= uint64_t(n);
        skipped_ += uint64_t(n);
        consumed_ += uint64_t(n);
        // Tested after a read, so even a wait of 0 takes one chunk per call if bytes are there.
        if (skipLeft_ > 0 && std::chrono::steady_clock::now() >= end)
            return;
    }
    // After a frame that does not end the message, skipping_ and skipped_ stay, so that its
    // continuation frames are skipped and counted too.
    if (skipEndsMessage_) {
        dropped_ = skipped_;
        skipped_ = 0;
        skipping_ = false;
    }
}

uint64_t WebSocket::TakeDroppedMessageBytes()
{
    return std::exchange(dropped_, 0);
}

bool WebSocket::ReadFrame(std::string& out)
{
    bool progress = false;
    return ReadFrame(out, kReadTimeoutMs, progress);
}

bool WebSocket::ReadFrame(std::string& out, int waitMs, bool& progress)
{
    waitMs_ = std::max(0, waitMs);
    const uint64_t before = consumed_;
    const bool ok = ReadOneFrame(out);
    // Bytes merely buffered for an unfinished frame are no progress. out is not cleared here, so
    // it must come in empty.
    progress = consumed_ != before || !out.empty();
    return ok;
}

bool WebSocket::ReadOneFrame(std::string& out)
{
    // An unfinished skip comes first: the next bytes are payload, not a header.
    if (skipLeft_ > 0) {
        SkipPayload();
        return true;
    }
    // True with out untouched says only that there was no protocol error; it is also the result
    // once the connection is closed.
    if (!Receive(2, waitMs_))
        return true;
    const uint8_t b0 = recv_[0];
    const uint8_t b1 = recv_[1];
    if (b1 & 0x80) {
        recv_.erase(recv_.begin(), recv_.begin() + 2);
        return false;  // servers never mask
    }
    // Full header size without a mask: 2 bytes, or 4 or 10 with an extended length.
    size_t header = 2;
    uint64_t length = b1 & 0x7F;
    if (length == 126)
        header = 4;
    else if (length == 127)
        header = 10;
    if (!Receive(header, waitMs_))
        return true;
    if (header == 4) {
        length = (uint64_t(recv_[2]) << 8) | recv_[3];
    } else if (header == 10) {
        length = 0;
        for (int i = 0; i < 8; ++i)
            length = (length << 8) | recv_[size_t(2 + i)];
    }
    const uint8_t opcode = b0 & 0x0F;
    const bool control = opcode >= 8;
    // Counts the earlier fragments whether kept or skipped, so the limit covers the whole message.
    // Because length is checked alone first, the sum cannot wrap.
    const uint64_t held = skipping_ ? skipped_ : message_.size();
    if ((control && length > 125) || length > kMaxMessageBytes || held + length > kMaxMessageBytes)
        return false;  // larger than anything the protocol or this client allows
    // Control frames may come between fragments and are handled even during a skip. With 1000
    // bytes kept at most, 600 held and a frame of 500, the 600 are dropped and the skip count goes
    // from 600 to 1100.
    if (!control && (skipping_ || held + length > keptMessageBytes)) {
        // Read past, never held: what was kept of it goes too.
        if (!skipping_)
            skipped_ = message_.size();
        message_.clear();
        skipping_ = true;
        skipEndsMessage_ = (b0 & 0x80) != 0;
        skipLeft_ = length;
        recv_.erase(recv_.begin(), recv_.begin() + long(header));
        // The header counts by itself, so there is progress even when no payload has arrived yet.
        ++consumed_;
        SkipPayload();
        return true;
    }
    // Nothing was removed from recv_ so far, so the next call parses the same header again.
    if (!Receive(header + size_t(length), waitMs_))
        return true;  // stays buffered for the next call
    std::vector<uint8_t> payload(recv_.begin() + long(header), recv_.begin() + long(header + length));
    recv_.erase(recv_.begin(), recv_.begin() + long(header + length));
    ++consumed_;
    switch (opcode) {
    case 8:  // close: answer with a close, then end the connection
        if (!closing_) {
            closing_ = true;
            // Only the status code, the first two bytes, is sent back; an empty close gets an
            // empty answer.
            const std::vector<uint8_t> code(payload.begin(),
                                            payload.begin() + long(std::min<size_t>(2, payload.size())));
            SendFrame(code.data(), code.size(), 0x88);
        }
        {
            // Taken only after SendFrame has returned, since that locks connMutex_ itself.
            std::lock_guard lock(connMutex_);
            CloseLocked();
        }
        return true;
    // The pong must carry the ping's payload; the 125-byte check above keeps it within a control
    // frame.
    case 9: SendFrame(payload.data(), payload.size(), 0x8A); return true;
    case 10: return true;
    case 0:
    case 1:
    case 2:
        // Text, binary and continuation frames are gathered alike; out stays empty until a frame
        // with the FIN bit arrives.
        message_.insert(message_.end(), payload.begin(), payload.end());
        if (b0 & 0x80) {
            out.assign(message_.begin(), message_.end());
            message_.clear();
            // What a long message took goes back once it is read: the
            // buffers keep only the room of an ordinary one.
            if (message_.capacity() > kKeptBufferBytes)
                message_.shrink_to_fit();
            if (recv_.capacity() > kKeptBufferBytes && recv_.size() <= kKeptBufferBytes)
                recv_.shrink_to_fit();
        }
        return true;
    default: return false;  // no such opcode
    }
}

// Needs connMutex_ held, and may run repeatedly because each handle is reset. The order matters:
// SSL_shutdown still writes its closing alert to the socket, so the descriptor is closed last.
// recv_ is left alone.
void WebSocket::CloseLocked()
{
    if (ssl_) {
        SSL_shutdown(ssl_);
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (ctx_) {
        SSL_CTX_free(ctx_);
        ctx_ = nullptr;
    }
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
}

// Takes ownership: the previous connection is closed, and the given socket will be closed by
// CloseLocked. With ssl_ null, reads and writes use it directly.
void WebSocket::Adopt(int connectedSocket)
{
    std::lock_guard lock(connMutex_);
    CloseLocked();
    recv_.clear();
    message_.clear();
    closing_ = false;
    skipping_ = false;
    skipLeft_ = skipped_ = dropped_ = 0;
    tls_ = false;
    socket_ = connectedSocket;
}

void WebSocket::Close()
{
    std::lock_guard lock(connMutex_);
    CloseLocked();
}
