// A small websocket client (RFC 6455, version 13) over TCP or TLS for the
// web-monitoring connection: the upgrade, masked frames out, frames in with
// short time-outs so that the owner's thread can interleave its other work.
// TLS verifies the server's chain and name (system store, or the CA file of
// the configuration key "TLS_CA_FILE") and sends the server name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

class WebSocket {
public:
    // A message (and a frame) may hold at most this many bytes; a peer that
    // announces more is a protocol error.
    static constexpr uint64_t kMaxMessageBytes = uint64_t(16) << 20;
    static constexpr int kHandshakeTimeoutMs = 2000;
    static constexpr int kReadTimeoutMs = 200;
    static constexpr int kSendTimeoutMs = 1000;

    // address: "host" (TLS, port 443) or "host:port" (TLS exactly for 443);
    // "wss://" or "ws://" in front chooses TLS or plain TCP whatever the port.
    // path: the request target of the upgrade.
    WebSocket(const std::string& address, const std::string& path);
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // True when connected (also when it already was).
    bool Connect();
    bool IsConnected() const;
    // One frame whose first byte (FIN bit and opcode) is given: 0x81 text,
    // 0x82 binary. True when the whole frame was written.
    bool SendFrame(const uint8_t* data, size_t size, uint8_t firstByte);
    bool Send(const std::string& text, uint8_t firstByte = 0x81);
    // Consumes at most one frame (waiting up to kReadTimeoutMs for bytes);
    // when it completes a data message, the message goes to out. False only
    // for a protocol error (masked or oversized frame from the server).
    // A data message longer than keptMessageBytes (but within
    // kMaxMessageBytes) is read past in pieces and never held: the calls
    // that skip it give nothing, and once it ended TakeDroppedMessageBytes
    // says how long it was.
    bool ReadFrame(std::string& out);
    // As ReadFrame, waiting at most waitMs (0: only what is there already);
    // progress tells whether a frame, or a piece of a message read past,
    // was consumed, so that the owner can read every frame that arrived.
    bool ReadFrame(std::string& out, int waitMs, bool& progress);
    size_t keptMessageBytes = kMaxMessageBytes;
    // The length of the last message read past (0: none since the last call).
    uint64_t TakeDroppedMessageBytes();
    void Close();
    // Takes a socket that is connected and past the upgrade already (plain,
    // no TLS): tests and the fuzz target feed frames through a socket pair.
    void Adopt(int connectedSocket);

    const std::string& Host() const { return host_; }
    uint16_t Port() const { return port_; }
    bool Tls() const { return tls_; }
    // Why the last connect failed (the owner logs it).
    const std::string& LastError() const { return lastError_; }
    // Certificate authorities for TLS; empty: the system's store.
    std::string caFile;

private:
    // The room the receive buffers keep between messages.
    static constexpr size_t kKeptBufferBytes = 64 * 1024;
    bool ReadOneFrame(std::string& out);
    bool Receive(size_t count, int timeoutMs);
    void SkipPayload();
    long ReadSome(uint8_t* buffer, size_t capacity, int timeoutMs);
    bool WriteAll(const uint8_t* data, size_t size, int timeoutMs);
    void CloseLocked();
    bool Fail(const std::string& why);

    std::string host_;
    bool tls_ = false;
    uint16_t port_ = 443;
    std::string path_;
    std::mutex sendMutex_;
    mutable std::mutex connMutex_;
    std::vector<uint8_t> recv_;
    std::vector<uint8_t> message_;
    int waitMs_ = kReadTimeoutMs;  // the wait of the read going on
    uint64_t consumed_ = 0;        // frames and skipped pieces consumed so far
    bool closing_ = false;         // a close frame came: no more data frames
    // Skipping an over-long message: its bytes still to come in this frame,
    // whether this frame ends it, and how many were read past so far.
    bool skipping_ = false;
    bool skipEndsMessage_ = false;
    uint64_t skipLeft_ = 0;
    uint64_t skipped_ = 0;
    uint64_t dropped_ = 0;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int socket_ = -1;
    std::string lastError_;
};

// The value of Sec-WebSocket-Accept for a key (Base64 of SHA-1 of key + GUID).
std::string WebSocketAcceptFor(const std::string& key);
