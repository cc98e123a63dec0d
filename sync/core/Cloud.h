// MedraSync's connection to the cloud service: the server text turned into
// a connection, the sign-in, and the file list (plain or gzip JSON).
#pragma once
#include "app/Http.h"
#include "sync/core/RemoteFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The cloud service's own host: the first item of the server combo box and
// the server used when the field is empty. It is reached over TLS on 443.
inline constexpr const char* kCloudHost = "cloud.medra.example";

// What the dialog passes to every request: the server text as typed
// ("host", "host:port", or "https://host:port" for TLS on any port) and the
// certificate authorities to verify the server against (a PEM file; empty:
// the system's store).
struct CloudSettings {
    std::string server;
    std::string caFile;
};

// A connection to the cloud service. The host is the server text before its
// first ':', the port the digits after it (80 without one, 0 for a bare
// ':'); the service's own host name exactly (no port) means port 443. TLS is
// used for port 443 and for an "https://" server, and always verifies the
// certificate chain and the host name. An "http://" prefix is taken away.
class Https : public Http {
public:
    Https(const std::string& server, const std::string& user, const std::string& password,
          const std::string& caFile = std::string());
    explicit Https(const CloudSettings& settings) : Https(settings.server, "", "", settings.caFile) {}
};

// The server used for a server field: the field, or kCloudHost when empty.
std::string EffectiveServer(const std::string& serverField);

// A status text for the status line; called on the worker's thread. The
// dialog stores it and asks its own thread to show it.
using SyncStatusFn = std::function<void(const std::string& text)>;

// How a login ended, and what the dialog does with its login controls.
enum class LoginEnd {
    Listed,       // signed in and listed: rebuild the tree from `files`
    LoginFailed,  // no token (refused, no TLS, token errors): controls enabled again
    ListFailed,   // token kept, no usable list: controls stay disabled ("Logout")
    ParseFailed,  // the list did not parse: controls enabled again, token kept
};

struct LoginResult {
    LoginEnd end = LoginEnd::LoginFailed;
    // The last status text (also passed to the status function).
    std::string status;
    // Set when a token was found (any end but LoginFailed).
    bool tokenFound = false;
    std::string accessToken;
    // The listed recording files in reply order (LoginEnd::Listed only).
    std::vector<REMOTE_FILE> files;
    // Elements of the list that were left out: not objects, names that are
    // not recording files or that could leave the download folder.
    uint32_t skipped = 0;
};

// Signs in with "POST /api/login" (fields "id", "pw"), keeps the access token
// and fetches "/api/filelist?notimestamp=1&access_token=<token>". The
// password goes only over TLS: a server without TLS ends with LoginFailed and
// a message before any request. Each step's status text goes to `status`.
// Blocking: run it on the login worker; keepGoing returning false ends its
// request at once (LoginFailed or ListFailed).
LoginResult LoginAndList(const CloudSettings& settings, const std::string& userId, const std::string& password,
                         const SyncStatusFn& status, const std::function<bool()>& keepGoing = {});

// The pieces of the login, for the dialog's own use and the tests:

// The most of a server's reply that is read for a status text or the log:
// a longer reply is cleaned, shown and logged from its head alone, and the
// body of an error status is not received past it.
inline constexpr size_t kMaxReadReplyBytes = 4096;

// A server's reply as a status text or the log show it: its head, every
// credential and token-like word hidden, printable and one line long.
std::string ReplyForStatus(std::string_view reply);

// A token or name inside a request path: bytes that would end or split the
// request line (blanks, control bytes, non-ASCII) become %XX; everything
// else, '&' and '%' included, goes as the service sent it.
std::string PathSafe(const std::string& text);

// The token in a sign-in reply: the text after the first
// "\"access_token\":\"" up to the next '"'. 0 found, 1 marker absent
// ("Token Error"), 2 nothing after it or no closing quote ("Token Parsing Error").
int FindAccessToken(const std::string& reply, std::string& token);

// Most bytes of JSON a file list may hold (about a million entries): a gzip
// trailer announcing more fails, a larger plain reply is not parsed.
inline constexpr uint32_t kMaxFileListBytes = 64u << 20;
// Most elements of a list that are looked at; the rest are counted as skipped.
inline constexpr size_t kMaxListedFiles = 1000000;
// Bounds of one element of the list (a file's entry holds a handful of
// values); an element larger than them is counted as skipped, one nested
// deeper fails the list.
inline constexpr size_t kMaxListEntryBytes = 64 * 1024;
inline constexpr size_t kMaxListEntryValues = 256;
inline constexpr int kMaxListEntryDepth = 64;

// The JSON text of a file-list reply: inflates a gzip reply (1F 8B) whose
// trailer size is believable and matches exactly, takes a reply that is a
// JSON array (its '[' after any blanks and line breaks) as it is, gives an
// empty text otherwise. False only for a gzip
// reply that does not inflate to its trailer's size ("Decompressing Error!").
bool FileListText(const std::vector<uint8_t>& reply, std::string& json);

// The records of a JSON file list, read one element at a time (memory
// follows the files listed, not the size of the text). Any JSON array is
// accepted; elements of the wrong type, with a bad name or size, larger than
// the element bounds above or past kMaxListedFiles are skipped and counted.
// False when the text is no array, the array does not end, or an element
// looked at is no JSON or nested too deep.
bool ParseFileList(const std::string& json, std::vector<REMOTE_FILE>& files, uint32_t& skipped);
