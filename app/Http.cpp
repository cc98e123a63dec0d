#include "app/Http.h"

#include "app/HttpReply.h"

#include "core/Config.h"
#include "core/Log.h"
#include "core/Random.h"
#include "core/StrUtil.h"

#include <curl/curl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

void InitCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A reply held in memory takes room for at most this much of what its header
// announces before the bytes are there.
constexpr uint64_t kMaxReserveBytes = 4u << 20;

struct Transfer {
    std::vector<uint8_t>* memory = nullptr;
    FILE* file = nullptr;
    const HttpProgress* progress = nullptr;
    CURL* curl = nullptr;
    HttpReplyReader* reader = nullptr;
    uint64_t received = 0;
    uint64_t requestBytes = 0;  // the request's body
    long headerTimeoutMs = 0;
    long replyTimeoutMs = 0;
    bool cancelled = false;
    // A body of a status other than 200 is kept up to this (0: no bound of
    // its own); errorBodyCut says the transfer ended there.
    uint64_t errorBodyBytes = 0;
    bool errorBodyCut = false;
    std::string timedOut;  // why a time limit ended the reply
    const std::function<bool()>* keepGoing = nullptr;
};

size_t HeaderLine(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    return t->reader->Header(std::string_view(data, n)) ? n : 0;
}

size_t WriteChunk(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // An error page into memory: only its head is kept, and the transfer
    // ends once that is there (the rest is never read).
    if (!t->file && t->errorBodyBytes > 0 && t->reader->Status() != 200) {
        const uint64_t room = t->errorBodyBytes - std::min<uint64_t>(t->errorBodyBytes, t->memory->size());
        if (n >= room) {
            t->memory->insert(t->memory->end(), data, data + room);
            t->errorBodyCut = true;
            return 0;
        }
    }
    // Counted before it is kept: a reply past its limit ends here.
    if (!t->reader->Body(n))
        return 0;
    if (t->file) {
        const size_t written = std::fwrite(data, 1, n, t->file);
        t->received += written;
        if (written != n)
            return 0;  // a short write fails the request
    } else {
        if (t->memory->empty())
            if (const std::optional<uint64_t> declared = t->reader->DeclaredLength())
                t->memory->reserve(size_t(std::min(*declared, kMaxReserveBytes)));
        t->memory->insert(t->memory->end(), data, data + n);
        t->received += n;
    }
    if (t->progress && *t->progress) {
        curl_off_t total = 0;
        if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) != CURLE_OK || total < 0)
            total = 0;
        if (!(*t->progress)(t->received, uint64_t(total))) {
            t->cancelled = true;
            return 0;
        }
    }
    return n;
}

// Whether the reply has overrun one of its time limits, counted from the
// moment the whole request went out; says which in t.timedOut.
bool ReplyLate(CURL* curl, Transfer& t, std::chrono::steady_clock::time_point& sentAt)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    if (sentAt == Clock::time_point()) {
        curl_off_t sent = 0;
        if (curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &sent) != CURLE_OK || uint64_t(sent) < t.requestBytes)
            return false;
        sentAt = now;
    }
    const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(now - sentAt).count());
    if (t.headerTimeoutMs > 0 && ms > t.headerTimeoutMs && !t.reader->HeaderDone()) {
        t.timedOut = "the server sent no whole reply header within " + LimitSecondsText(t.headerTimeoutMs) + " s";
        return true;
    }
    // An error page is shown only in part: what of its head has come within
    // the header's time limit is all that is waited for, whatever limit the
    // reply itself has (a long list may take long, its error page not).
    if (t.errorBodyBytes > 0 && !t.file && t.headerTimeoutMs > 0 && ms > t.headerTimeoutMs && t.reader->HeaderDone() &&
        t.reader->Status() != 200) {
        t.errorBodyCut = true;
        return true;
    }
    if (t.replyTimeoutMs > 0 && ms > t.replyTimeoutMs) {
        t.timedOut = "the reply was not whole within " + LimitSecondsText(t.replyTimeoutMs) + " s";
        return true;
    }
    return false;
}

// Runs the transfer on a multi handle so that keepGoing and the reply's time
// limits are looked at every Http::kPollMs whatever the server does (the
// easy interface would wait up to a second between calls of its progress
// function).
CURLcode RunTransfer(CURL* curl, Transfer& t)
{
    CURLM* multi = curl_multi_init();
    if (!multi)
        return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_FAILED_INIT;
    }
    CURLcode rc = CURLE_OK;
    std::chrono::steady_clock::time_point sentAt{};
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &left))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl)
                    rc = msg->data.result;
            break;
        }
        if (t.keepGoing && *t.keepGoing && !(*t.keepGoing)()) {
            t.cancelled = true;
            rc = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        if (ReplyLate(curl, t, sentAt)) {
            rc = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        if (curl_multi_poll(multi, nullptr, 0, Http::kPollMs, nullptr) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return rc;
}

bool IsFormSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

ServerAddress ParseServerAddress(const std::string& address, const std::string& tlsScheme,
                                 const std::string& plainScheme, int defaultPort)
{
    ServerAddress out;
    std::string rest = address;
    int scheme = 0;  // 1 plain, 2 TLS, chosen by the address
    if (rest.rfind(tlsScheme, 0) == 0) {
        scheme = 2;
        rest = rest.substr(tlsScheme.size());
    } else if (rest.rfind(plainScheme, 0) == 0) {
        scheme = 1;
        rest = rest.substr(plainScheme.size());
    }
    const size_t colon = rest.find(':');
    if (colon == std::string::npos) {
        out.host = rest;
        out.port = scheme == 2 ? 443 : scheme == 1 ? 80 : defaultPort;
    } else {
        out.host = rest.substr(0, colon);
        const unsigned long port = std::strtoul(rest.c_str() + colon + 1, nullptr, 10);
        out.port = port <= 65535 ? int(port) : 0;
    }
    out.tls = scheme == 2 || (scheme == 0 && out.port == 443);
    return out;
}

std::string UrlEncode(const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if ((c < 0x80 && std::isalnum(c)) || c == '-' || c == '.' || c == '_') {
            out += char(c);
        } else if (IsFormSpace(c)) {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string LimitSecondsText(long ms)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", double(ms) / 1000);
    return buf;
}

std::string SizeToString(uint64_t count)
{
    return std::to_string(uint32_t(count));
}

Http::Http(const std::string& address, const std::string& user, const std::string& password)
    : user(user), password(password)
{
    const ServerAddress a = ParseServerAddress(address, "https://", "http://", 80);
    host = a.host;
    port = a.port;
    secure = a.tls;
    caFile = GetConfig(kTlsCaFileKey);
    if (const char* env = std::getenv(kStallTestEnv); env && *env) {
        const long sec = std::strtol(env, nullptr, 10);
        if (sec > 0)
            stallSec = sec;
    }
    if (const char* env = std::getenv(kReplyWaitTestEnv); env && *env) {
        const long ms = std::strtol(env, nullptr, 10);
        if (ms > 0) {
            headerTimeoutMs = ms;
            replyTimeoutMs = 2 * ms;
        }
    }
}

Http::~Http() = default;

// A request body produced piece by piece: a head, the bytes of an open
// file, a tail. Fails the transfer when the file gives fewer bytes than its
// size said or the sender is told to stop.
struct Http::BodyStream {
    std::string head;
    FILE* file = nullptr;
    uint64_t fileBytes = 0;
    std::string tail;
    const std::function<bool()>* keepGoing = nullptr;
    uint64_t offset = 0;  // bytes of head + file + tail sent so far
    bool failed = false;
    uint64_t Total() const { return head.size() + fileBytes + tail.size(); }

    static size_t Read(char* out, size_t size, size_t count, void* user)
    {
        auto* s = static_cast<BodyStream*>(user);
        size_t room = size * count;
        if (s->keepGoing && *s->keepGoing && !(*s->keepGoing)()) {
            s->failed = true;
            return CURL_READFUNC_ABORT;
        }
        size_t n = 0;
        while (room > 0 && s->offset < s->Total()) {
            size_t got = 0;
            if (s->offset < s->head.size()) {
                got = std::min<uint64_t>(room, s->head.size() - s->offset);
                std::memcpy(out + n, s->head.data() + s->offset, got);
            } else if (s->offset < s->head.size() + s->fileBytes) {
                const uint64_t left = s->head.size() + s->fileBytes - s->offset;
                got = std::fread(out + n, 1, size_t(std::min<uint64_t>(room, left)), s->file);
                if (got == 0) {  // the file ended early or could not be read
                    s->failed = true;
                    return CURL_READFUNC_ABORT;
                }
            } else {
                const uint64_t at = s->offset - s->head.size() - s->fileBytes;
                got = std::min<uint64_t>(room, s->tail.size() - at);
                std::memcpy(out + n, s->tail.data() + at, got);
            }
            s->offset += got;
            n += got;
            room -= got;
        }
        return n;
    }
};

bool Http::Request(const std::string& verb, const std::string& path, const std::vector<std::string>& headers,
                   const void* body, size_t bodyLength, std::vector<uint8_t>& response, const std::string& outFile,
                   const HttpProgress& progress)
{
    return Perform(verb, path, headers, body, bodyLength, nullptr, response, outFile, progress);
}

bool Http::Perform(const std::string& verb, const std::string& path, const std::vector<std::string>& headers,
                   const void* body, size_t bodyLength, BodyStream* stream, std::vector<uint8_t>& response,
                   const std::string& outFile, const HttpProgress& progress)
{
    cancelled = false;
    refused = false;
    lastError.clear();  // what it says is about this request only
    if (host.empty()) {
        lastError = "no server is set";
        return false;
    }
    statusCode = 0;
    response.clear();
    FILE* file = nullptr;
    if (!outFile.empty()) {
        file = std::fopen(outFile.c_str(), "wb");
        if (!file) {
            lastError = "the reply could not be written to " + outFile;
            return false;
        }
    }
    InitCurlOnce();
    CURL* curl = curl_easy_init();
    if (!curl) {
        if (file)
            std::fclose(file);
        lastError = "cannot start an HTTP request";
        return false;
    }
    // The host goes between brackets when it is an IPv6 address.
    const std::string hostPart = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    const std::string url = std::string(secure ? "https://" : "http://") + hostPart + ":" + std::to_string(port) +
                            (path.empty() || path[0] != '/' ? "/" : "") + path;
    char errorText[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Medra Recorder");
    curl_easy_setopt(curl, CURLOPT_REFERER, "*/*");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // Loopback never goes through a configured proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.0/8,::1");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
    // A server that stops sending for a minute ends the request; large
    // bodies may take up to half an hour.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallSec);
    if (stream)
        bodyLength = size_t(std::min<uint64_t>(stream->Total(), SIZE_MAX));
    if (timeoutMs > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    else if (bodyLength > kLargeBodyBytes)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kLargeBodyTimeoutMs);
    if (secure) {
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caFile.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    }
    if (!user.empty())
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
    if (!password.empty())
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
    curl_slist* list = nullptr;
    for (const auto& h : headers)
        if (h.find_first_of("\r\n") == std::string::npos)  // a header line cannot add lines
            list = curl_slist_append(list, h.c_str());
    list = curl_slist_append(list, "Pragma: no-cache");
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    if (stream) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(stream->Total()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &BodyStream::Read);
        curl_easy_setopt(curl, CURLOPT_READDATA, stream);
    } else if (verb == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body ? bodyLength : 0));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? static_cast<const char*>(body) : "");
    } else if (verb != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
        if (body && bodyLength) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bodyLength));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, static_cast<const char*>(body));
        }
    }
    HttpReplyReader reader(maxReplyBytes);
    Transfer t;
    t.memory = &response;
    t.file = file;
    t.progress = &progress;
    t.curl = curl;
    t.reader = &reader;
    t.requestBytes = stream ? stream->Total() : (verb != "GET" && body ? bodyLength : 0);
    t.headerTimeoutMs = headerTimeoutMs;
    t.replyTimeoutMs = file ? 0 : replyTimeoutMs;
    t.keepGoing = &keepGoing;
    t.errorBodyBytes = maxErrorBodyBytes;
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HeaderLine);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteChunk);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    CURLcode rc = RunTransfer(curl, t);
    // A single header line too long for libcurl to hold ends the transfer
    // before the line reaches HeaderLine; it is the header's bound too.
    if (rc == CURLE_OUT_OF_MEMORY && !reader.HeaderDone())
        reader.HeaderOverflow();
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    statusCode = int(status);
    // How far the request got: connected (a local port of a connection),
    // and over TLS the handshake done.
    long localPort = 0;
    curl_off_t handshakeUs = 0;
    curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &localPort);
    curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &handshakeUs);
    curl_off_t totalUs = 0;
    curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME_T, &totalUs);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    bool fileOk = true;
    if (file)
        fileOk = std::fclose(file) == 0;
    if (t.cancelled || (stream && stream->failed && keepGoing && !keepGoing())) {
        cancelled = true;
        lastError = "the request was cancelled";
        return false;
    }
    if (t.errorBodyCut) {
        // An error page cut at its head: the status is the failure.
        lastError = "the server answered with status " + std::to_string(statusCode);
        if (logFailures)
            AddLog("http: the request to " + host + ":" + std::to_string(port) + path + " failed: " + lastError);
        return false;
    }
    // A request that failed before its body went out (no connection, a
    // refused certificate) says why below, not that the body was cut.
    if (stream && (stream->failed || (rc == CURLE_OK && stream->offset != stream->Total()))) {
        lastError = "the request body could not be sent whole";
        if (logFailures)
            AddLog("http: the request to " + host + ":" + std::to_string(port) + path + " failed: " + lastError);
        return false;
    }
    if (reader.Refused() || !t.timedOut.empty()) {
        // The reply's bounds: one line saying which, never a success.
        refused = true;
        if (!response.empty())
            std::vector<uint8_t>().swap(response);  // what arrived is not kept
        lastError = reader.Refused() ? reader.Reason() : t.timedOut;
        if (logFailures)
            AddLog("http: the reply from " + host + ":" + std::to_string(port) + path + " was refused: " + lastError);
        return false;
    }
    if (rc != CURLE_OK) {
        lastError = errorText[0] ? errorText : curl_easy_strerror(rc);
        // A time-out names the limit that fired: the connection's, the TLS
        // handshake's (both under the connect limit), the request's own (a
        // reply whose header came, status 200 already known, and whose rest
        // trickled is no status failure), else the stall's.
        if (rc == CURLE_OPERATION_TIMEDOUT) {
            const std::string where = host + ":" + std::to_string(port);
            const long limitMs = timeoutMs > 0 ? timeoutMs : bodyLength > kLargeBodyBytes ? kLargeBodyTimeoutMs : 0;
            // The whole request's limit, when shorter, bounds the connection too.
            const long connectMs = limitMs > 0 ? std::min(limitMs, connectTimeoutMs) : connectTimeoutMs;
            if (localPort == 0)
                lastError =
                    "no connection to " + where + " within " + LimitSecondsText(connectMs) + " s (" + lastError + ")";
            else if (secure && handshakeUs == 0)
                lastError = "the TLS handshake with " + where + " did not end within " + LimitSecondsText(connectMs) +
                            " s (" + lastError + ")";
            else if (limitMs > 0 && totalUs / 1000 + Http::kPollMs >= limitMs)
                lastError =
                    "the request ended at its time limit of " + LimitSecondsText(limitMs) + " s (" + lastError + ")";
            else
                lastError =
                    "the transfer stalled: nothing arrived for " + std::to_string(stallSec) + " s (" + lastError + ")";
        }
        const bool tls =
            rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CONNECT_ERROR || rc == CURLE_SSL_CACERT_BADFILE;
        if (tls)
            lastError =
                (rc == CURLE_PEER_FAILED_VERIFICATION ? "TLS verification failed: " : "TLS failure: ") + lastError;
        if (logFailures)
            AddLog(std::string(tls ? "https: the server " : "http: the request to ") + host + ":" +
                   std::to_string(port) + path + " failed: " + lastError);
        return false;
    }
    if (!fileOk) {
        lastError = "the reply could not be written to " + outFile;
        if (logFailures)
            AddLog("http: " + lastError);
        return false;
    }
    if (statusCode != 200) {
        // A whole reply with another status (a redirect, an error page).
        lastError = "the server answered with status " + std::to_string(statusCode);
        if (logFailures)
            AddLog("http: the request to " + host + ":" + std::to_string(port) + path + " failed: " + lastError);
        return false;
    }
    return true;
}

bool Http::RequestString(const std::string& verb, const std::string& path, const std::vector<std::string>& headers,
                         const void* body, size_t bodyLength, std::string& response, const std::string& outFile,
                         const HttpProgress& progress)
{
    std::vector<uint8_t> bytes;
    const bool ok = Request(verb, path, headers, body, bodyLength, bytes, outFile, progress);
    response.assign(bytes.begin(), bytes.end());
    return ok;
}

std::string Http::FormBody(const std::map<std::string, std::string>& fields, std::string& contentType)
{
    contentType = "application/x-www-form-urlencoded";
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        body += UrlEncode(name) + "=" + UrlEncode(value);
    }
    return body;
}

std::string Http::MultipartBody(const std::map<std::string, std::string>& fields,
                                const std::map<std::string, std::string>& files, const std::string& boundary,
                                std::string& contentType)
{
    contentType = "multipart/form-data; boundary=" + boundary;
    std::string body;
    for (const auto& [name, value] : fields)
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    for (const auto& [name, path] : files) {
        if (path.empty())
            continue;
        bool ok = false;
        const std::string bytes = ReadFileToString(path, &ok);
        if (!ok)
            continue;  // a missing file is left out
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" +
                GetBaseName(path) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        body += bytes;
        body += "\r\n";
    }
    body += "--" + boundary + "--\r\n";
    return body;
}

bool Http::Post(const std::string& path, const std::map<std::string, std::string>& fields,
                const std::map<std::string, std::string>& files, std::string& response, const HttpProgress& progress)
{
    std::string contentType;
    std::string body;
    if (files.empty()) {
        body = FormBody(fields, contentType);
    } else {
        const uint32_t a = GetRandom() & 0x7FFF, b = GetRandom() & 0x7FFF, c = GetRandom() & 0x7FFF;
        body = MultipartBody(fields, files, "----" + std::to_string(c) + std::to_string(b) + std::to_string(a),
                             contentType);
    }
    return RequestString("POST", path, {"Content-type: " + contentType}, body.data(), body.size(), response,
                         std::string(), progress);
}

bool Http::Download(const std::string& path, const std::string& outFile, const HttpProgress& progress)
{
    std::string ignored;
    return RequestString("GET", path, {}, nullptr, 0, ignored, outFile, progress);
}

bool Http::PostFile(const std::string& path, const std::map<std::string, std::string>& fields,
                    const std::string& fileField, const std::string& filePath, std::string& response,
                    const HttpProgress& progress)
{
    response.clear();
    FILE* file = std::fopen(filePath.c_str(), "rb");
    if (!file) {
        lastError = "cannot read " + filePath;
        return false;
    }
    struct stat st {};
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(file);
        lastError = "cannot read " + filePath;
        return false;
    }
    const uint32_t a = GetRandom() & 0x7FFF, b = GetRandom() & 0x7FFF, c = GetRandom() & 0x7FFF;
    const std::string boundary = "----" + std::to_string(c) + std::to_string(b) + std::to_string(a);
    BodyStream stream;
    std::string contentType;
    // The head is the form with an empty file part; the file's bytes go
    // between the part's header and its closing line.
    const std::string marker = "\r\n--" + boundary + "--\r\n";
    std::string head = MultipartBody(fields, {}, boundary, contentType);
    head.resize(head.size() - (boundary.size() + 6));  // without the closing line
    head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + fileField + "\"; filename=\"" +
            GetBaseName(filePath) + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    stream.head = std::move(head);
    stream.file = file;
    stream.fileBytes = uint64_t(st.st_size);
    stream.tail = marker;
    stream.keepGoing = &keepGoing;
    std::vector<uint8_t> bytes;
    const bool ok =
        Perform("POST", path, {"Content-type: " + contentType}, nullptr, 0, &stream, bytes, std::string(), progress);
    std::fclose(file);
    response.assign(bytes.begin(), bytes.end());
    return ok;
}
