// The one HTTP client of the program (libcurl): one object for one server,
// blocking requests, replies into memory or into a file. Success means the
// server answered with status 200 and the whole announced reply arrived.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Bytes received so far and the total the server announced (0 when it
// announced none); returning false cancels the request.
using HttpProgress = std::function<bool(uint64_t received, uint64_t total)>;

class Http {
public:
    // Bodies larger than this get the long send time-out.
    static constexpr size_t kLargeBodyBytes = 20971520;
    static constexpr long kLargeBodyTimeoutMs = 1800000;
    // The reply limit of a caller that states none.
    static constexpr uint64_t kDefaultMaxReplyBytes = 1u << 20;
    // After the request has gone out, its reply's header must be whole within
    // this, whatever the server trickles.
    static constexpr long kHeaderTimeoutMs = 60000;
    // ... and a reply into memory must be whole within this.
    static constexpr long kReplyTimeoutMs = 120000;
    // Test-only: milliseconds that replace the header time limit (the reply
    // limit becomes twice as long).
    static constexpr const char* kReplyWaitTestEnv = "MEDRA_TEST_REPLY_WAIT_MS";
    // The connection, and over TLS its handshake, must be made within this.
    static constexpr long kConnectTimeoutMs = 30000;
    // A transfer during which nothing arrives for this long has stalled and
    // ends (a large body may take long, as long as it moves).
    static constexpr long kStallSec = 60;
    // Test-only: seconds that replace kStallSec.
    static constexpr const char* kStallTestEnv = "MEDRA_TEST_STALL_SEC";

    // address: "host", "host:port"; "https://" or "http://" in front chooses
    // TLS whatever the port (without it, TLS is used exactly for port 443).
    Http(const std::string& address, const std::string& user, const std::string& password);
    virtual ~Http();

    // verb "GET" or "POST"; header lines without line ends; the reply goes
    // into response, or into outFile when that is not empty.
    bool Request(const std::string& verb, const std::string& path, const std::vector<std::string>& headers,
                 const void* body, size_t bodyLength, std::vector<uint8_t>& response, const std::string& outFile,
                 const HttpProgress& progress);
    // Request into a text; the text holds what arrived also on failure.
    bool RequestString(const std::string& verb, const std::string& path, const std::vector<std::string>& headers,
                       const void* body, size_t bodyLength, std::string& response, const std::string& outFile,
                       const HttpProgress& progress);
    // A form POST: url-encoded without files, multipart/form-data with them.
    bool Post(const std::string& path, const std::map<std::string, std::string>& fields,
              const std::map<std::string, std::string>& files, std::string& response, const HttpProgress& progress);
    // GET into a file, with progress.
    bool Download(const std::string& path, const std::string& outFile, const HttpProgress& progress);
    // A multipart POST whose one file part is read from disk while it is
    // sent (64-bit lengths, the whole file never in memory). Without a
    // request false when the file cannot be opened; false too when the file
    // ends early or cannot be read while it is sent, so true means the
    // request carried the whole file and the server answered 200.
    bool PostFile(const std::string& path, const std::map<std::string, std::string>& fields,
                  const std::string& fileField, const std::string& filePath, std::string& response,
                  const HttpProgress& progress);

    // The body and content type Post sends (tests compare them byte for byte).
    static std::string FormBody(const std::map<std::string, std::string>& fields, std::string& contentType);
    static std::string MultipartBody(const std::map<std::string, std::string>& fields,
                                     const std::map<std::string, std::string>& files, const std::string& boundary,
                                     std::string& contentType);

    bool secure = false;
    std::string host;
    std::string user;
    std::string password;
    int port = 80;
    std::string lastError;
    int statusCode = 0;
    // Certificate authorities the server's chain is verified against: the
    // file named by the configuration key "TLS_CA_FILE" when set, else the
    // system's store.
    std::string caFile;
    // When set, asked about every kPollMs while a request runs (also while
    // it connects to or waits for a silent server) and before every piece of
    // a streamed body; false ends the request at once as cancelled
    // (shut-down, a Stop button). lastError then says so.
    std::function<bool()> keepGoing;
    // A limit on the whole request in milliseconds (0: only the connect and
    // low-speed limits, and the long limit of large bodies).
    long timeoutMs = 0;
    // Whether the last request ended because keepGoing said so.
    bool cancelled = false;
    // False: a failed request is not logged here (its caller logs it, once).
    bool logFailures = true;
    // The most bytes the reply's body may have, into memory or into a file:
    // each caller states what its replies really need. A reply that
    // announces more is refused before its body is read, one that sends more
    // the moment it passes the limit; the request then fails, `refused` is set
    // and lastError says why. The header has its own bound
    // (HttpReplyReader::kMaxHeaderBytes).
    uint64_t maxReplyBytes = kDefaultMaxReplyBytes;
    // The most bytes kept of a reply's body into memory when its status is
    // not 200 (an error page, shown only in part): the transfer ends there
    // and the request fails as that status does, with what was kept in the
    // reply. It is also waited for no longer than the header is
    // (headerTimeoutMs): what came by then is kept. 0: such a body is taken
    // as maxReplyBytes and replyTimeoutMs allow.
    uint64_t maxErrorBodyBytes = 0;
    // Seconds without a byte after which a transfer has stalled.
    long stallSec = kStallSec;
    // The limit on the connection and its TLS handshake.
    long connectTimeoutMs = kConnectTimeoutMs;
    // Limits on the reply's time after the request went out (0: none).
    long headerTimeoutMs = kHeaderTimeoutMs;
    long replyTimeoutMs = kReplyTimeoutMs;  // replies into memory only
    // Whether the last request's reply was refused for its size or its time.
    bool refused = false;
    // How often a running request looks at keepGoing.
    static constexpr int kPollMs = 100;

private:
    struct BodyStream;
    bool Perform(const std::string& verb, const std::string& path, const std::vector<std::string>& headers,
                 const void* body, size_t bodyLength, BodyStream* stream, std::vector<uint8_t>& response,
                 const std::string& outFile, const HttpProgress& progress);
};

// A server address: "host" or "host:port", optionally after a scheme that
// chooses TLS ("https://", "wss://") or plain TCP ("http://", "ws://");
// without a scheme TLS is used exactly for port 443. Without a port: 443
// for the TLS scheme, 80 for the plain one, else defaultPort.
struct ServerAddress {
    std::string host;
    int port = 0;
    bool tls = false;
};
ServerAddress ParseServerAddress(const std::string& address, const std::string& tlsScheme,
                                 const std::string& plainScheme, int defaultPort);

// Form encoding: letters, digits, '-', '.', '_' stay, white space becomes
// '+', every other byte %XX.
std::string UrlEncode(const std::string& text);
// A time limit in milliseconds as seconds for a message: "60", "2.5".
std::string LimitSecondsText(long ms);
// A count as unsigned decimal text (32 bits).
std::string SizeToString(uint64_t count);
// The program's configuration key naming the CA file for TLS peers.
inline constexpr const char* kTlsCaFileKey = "TLS_CA_FILE";
