#include "sync/core/Cloud.h"

#include "app/BoundedJson.h"
#include "core/ByteOrder.h"
#include "core/Compression.h"
#include "core/Credentials.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "sync/core/SyncText.h"

#include <json/json.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

// Longest access token taken from a sign-in reply, and the longest reply.
constexpr size_t kMaxTokenBytes = 4096;
constexpr uint64_t kMaxLoginReplyBytes = 65536;
// Deflate cannot expand more than about 1032 to 1.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The uncompressed size a gzip stream's trailer announces (its last four
// bytes, little-endian).
uint32_t GzipTrailerSize(const std::vector<uint8_t>& reply)
{
    const size_t n = reply.size();
    return n < 4 ? 0 : byte_order::Get<uint32_t>(reply.data() + n - 4);
}

}  // namespace

// What of a server's reply goes into a status text or the log (every reply
// shown passes here): no credential (named ones, the remembered secrets of
// this sign-in in any form, and words that look like tokens, under whatever
// name a service puts them), printable bytes only, and not more than a
// line's worth. Only the reply's head is read: a reply of any size costs
// what its head does.
std::string ReplyForStatus(std::string_view reply)
{
    constexpr size_t kMaxShown = 200;
    std::string head = HeadWithoutCredentials(reply, kMaxReadReplyBytes);
    if (reply.size() > kMaxReadReplyBytes) {
        // A word the cut ends short is left out: what is shown of it could
        // be the start of a token.
        size_t keep = head.size();
        while (keep > 0 && (std::isalnum(static_cast<unsigned char>(head[keep - 1])) ||
                            std::string_view("-_+/=~").find(head[keep - 1]) != std::string_view::npos))
            --keep;
        head.resize(keep);
    }
    std::string out;
    for (unsigned char c : WithoutTokenLikeWords(head)) {
        if (out.size() >= kMaxShown) {
            out += "...";
            break;
        }
        out += (c < 0x20 || c == 0x7F) ? ' ' : char(c);
    }
    if (reply.size() > kMaxReadReplyBytes && out.size() < kMaxShown)
        out += "...";
    return out;
}

std::string PathSafe(const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    return out;
}

Https::Https(const std::string& server, const std::string& user, const std::string& password, const std::string& caFile)
    : Http(std::string(), user, password)
{
    std::string rest = server;
    bool tlsScheme = false;
    if (rest.rfind("https://", 0) == 0) {
        tlsScheme = true;
        rest = rest.substr(8);
    } else if (rest.rfind("http://", 0) == 0) {
        rest = rest.substr(7);
    }
    host = rest;
    port = tlsScheme ? 443 : 80;
    const size_t colon = rest.find(':');
    if (!rest.empty() && colon != std::string::npos) {
        host = rest.substr(0, colon);
        const unsigned long value = std::strtoul(rest.c_str() + colon + 1, nullptr, 10);
        port = value <= 65535 ? int(value) : 0;
    }
    if (server == kCloudHost)
        port = 443;
    secure = tlsScheme || port == 443;
    this->caFile = caFile;
}

std::string EffectiveServer(const std::string& serverField)
{
    return serverField.empty() ? std::string(kCloudHost) : serverField;
}

int FindAccessToken(const std::string& reply, std::string& token)
{
    static const std::string kMarker = "\"access_token\":\"";
    const size_t at = reply.find(kMarker);
    if (at == std::string::npos)
        return 1;
    const size_t start = at + kMarker.size();
    if (start >= reply.size())
        return 2;
    const size_t end = reply.find('"', start);
    if (end == std::string::npos || end - start > kMaxTokenBytes)
        return 2;
    token = reply.substr(start, end - start);
    return 0;
}

bool FileListText(const std::vector<uint8_t>& reply, std::string& json)
{
    json.clear();
    const size_t n = reply.size();
    if (n >= 2 && reply[0] == 0x1F && reply[1] == 0x8B) {
        if (n < 4)
            return false;
        const uint32_t m = GzipTrailerSize(reply);
        // The trailer is the server's word: the buffer is made only for a
        // size that the compressed bytes can really hold.
        if (m > kMaxFileListBytes || uint64_t(m) > uint64_t(n) * kMaxDeflateRatio || n > 0xFFFFFFFFull)
            return false;
        std::string out(m, '\0');
        if (!InflateBuffer(reply.data(), n, out.data(), m))
            return false;
        json = std::move(out);
        return true;
    }
    // Any JSON array: blanks and line breaks may stand before its '['.
    size_t first = 0;
    while (first < n && (reply[first] == ' ' || reply[first] == '\t' || reply[first] == '\r' || reply[first] == '\n'))
        ++first;
    if (first < n && reply[first] == '[' && n <= kMaxFileListBytes)
        json.assign(reply.begin(), reply.end());
    return true;
}

namespace {

// Skips blanks, line breaks and comments ("//" to the line end, "/* */").
size_t SkipBlank(std::string_view t, size_t at)
{
    while (at < t.size()) {
        const char c = t[at];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++at;
        } else if (c == '/' && at + 1 < t.size() && t[at + 1] == '/') {
            const size_t end = t.find('\n', at);
            at = end == std::string_view::npos ? t.size() : end + 1;
        } else if (c == '/' && at + 1 < t.size() && t[at + 1] == '*') {
            const size_t end = t.find("*/", at + 2);
            at = end == std::string_view::npos ? t.size() : end + 2;
        } else {
            break;
        }
    }
    return at;
}

// The end of the array element that starts at `at`: the ',' or ']' that
// follows it outside strings, comments and nested arrays and objects, or the
// text's size when none does.
size_t ElementEnd(std::string_view t, size_t at)
{
    size_t depth = 0;
    while (at < t.size()) {
        const char c = t[at];
        if (c == '"') {
            for (++at; at < t.size() && t[at] != '"'; ++at)
                if (t[at] == '\\')
                    ++at;
            ++at;
            continue;
        }
        if (c == '/' && at + 1 < t.size() && (t[at + 1] == '/' || t[at + 1] == '*')) {
            at = SkipBlank(t, at);
            continue;
        }
        if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (depth == 0)
                return at;
            --depth;
        } else if (c == ',' && depth == 0) {
            return at;
        }
        ++at;
    }
    return t.size();
}

}  // namespace

bool ParseFileList(const std::string& json, std::vector<REMOTE_FILE>& files, uint32_t& skipped)
{
    // The list is read one element at a time: memory follows the files
    // listed, not the values the text holds (a 67 MB list of 33 million
    // zeros parsed whole took gigabytes). Elements past kMaxListedFiles are
    // counted as skipped without being parsed; each element is parsed within
    // its own bounds, and one larger than them is skipped. A text that is no
    // array, an array that does not end, an element that is no JSON or one
    // nested deeper than kMaxListEntryDepth fails the list, as before. Comments and a comma before the closing bracket are
    // accepted, as the list was always read.
    skipped = 0;
    const std::string_view t(json);
    size_t at = SkipBlank(t, 0);
    if (at >= t.size() || t[at] != '[')
        return false;
    JsonBounds bounds;
    bounds.maxBytes = kMaxListEntryBytes;
    bounds.maxElements = kMaxListEntryValues;
    bounds.maxDepth = kMaxListEntryDepth;
    bounds.allowComments = true;
    bounds.failIfExtra = true;  // "1 2" is no element
    BoundedJsonReader reader(bounds);
    std::vector<REMOTE_FILE> out;
    size_t count = 0;
    at = SkipBlank(t, at + 1);
    if (at < t.size() && t[at] == ']') {
        files.clear();
        return true;
    }
    for (;;) {
        at = SkipBlank(t, at);
        if (at >= t.size())
            return false;  // the array does not end
        if (t[at] == ']' && count > 0)
            break;  // a comma before the closing bracket
        const size_t end = ElementEnd(t, at);
        if (end >= t.size() || end == at)
            return false;  // no closing bracket, or an empty element
        const std::string_view element = t.substr(at, end - at);
        at = end + 1;
        ++count;
        const bool last = t[end] == ']';
        if (count > kMaxListedFiles) {
            ++skipped;
            if (last)
                break;
            continue;
        }
        const JsonShape shape = MeasureJson(element);
        Json::Value e;
        if (shape.depth > kMaxListEntryDepth) {
            return false;  // nested deeper than any list is read
        } else if (element.size() > kMaxListEntryBytes || shape.elements > kMaxListEntryValues) {
            ++skipped;  // far larger than a file's entry
        } else if (!reader.Parse(element, e)) {
            return false;
        } else if (!e.isObject()) {
            ++skipped;
        } else {
            uint64_t size = 0;
            const Json::Value& s = e["filesize"];
            bool sizeOk = true;
            if (s.isUInt64()) {
                size = s.asUInt64();
            } else if (s.isDouble() && s.asDouble() >= 0 && s.asDouble() < 18446744073709551616.0 &&
                       std::floor(s.asDouble()) == s.asDouble()) {
                size = uint64_t(s.asDouble());
            } else if (!s.isNull()) {
                sizeOk = false;  // a negative, fractional or non-number size
            }
            const Json::Value& name = e["filename"];
            REMOTE_FILE file;
            if (!sizeOk || !name.isString() || !MakeRemoteFile(name.asString(), size, file))
                ++skipped;
            else
                out.push_back(std::move(file));
        }
        if (last)
            break;
    }
    files = std::move(out);
    return true;
}

LoginResult LoginAndList(const CloudSettings& settings, const std::string& userId, const std::string& password,
                         const SyncStatusFn& status, const std::function<bool()>& keepGoing)
{
    LoginResult result;
    auto say = [&](const std::string& text) {
        result.status = text;
        if (status)
            status(text);
    };
    Https http(settings);
    http.keepGoing = keepGoing;
    http.logFailures = false;  // each step's failure is logged below, once
    if (!http.secure) {
        // The password never travels in clear text.
        say("Login refused: " + (http.host.empty() ? std::string("no server") : http.host) +
            " is not reached over TLS; use port 443 or https://");
        AddLog("MedraSync: login to " + settings.server + " refused: the server is set without TLS");
        return result;
    }
    // The password, and the user and password a Basic value holds, are
    // hidden from every text shown or logged from now on, in any form a
    // server may echo them.
    RememberSecret(password);
    RememberSecret(userId + ":" + password);
    // A password too short to be told apart from the words around it
    // cannot be hidden in what the server says: nothing the server says
    // is shown with it.
    const bool passwordTooShort = password.size() < kMinSecretBytes;
    auto serverSaid = [&](std::string_view text) {
        return passwordTooShort ? std::string(" (what the server said is not shown: the password is too short to be "
                                              "hidden in it)")
                                : ReplyForStatus(text);
    };
    std::string reply;
    http.maxReplyBytes = kMaxLoginReplyBytes;
    // An error page is shown in part: only that part is read, and one byte
    // more, which tells a page cut at the head from one that ends there
    // (what the cut ends short is hidden to the end).
    http.maxErrorBodyBytes = kMaxReadReplyBytes + 1;
    if (!http.Post("/api/login", {{"id", userId}, {"pw", password}}, {}, reply, nullptr)) {
        AddLog("MedraSync: login to " + settings.server + " failed (status " + std::to_string(http.statusCode) +
               (http.lastError.empty() ? "" : ", " + http.lastError) + ")");
        say("Login Error" + (reply.empty() ? ReplyForStatus(http.lastError) : serverSaid(reply)));
        return result;
    }
    std::string token;
    const int found = FindAccessToken(reply, token);
    if (found != 0) {
        // A marker without its closing quote still holds a token: it is hidden.
        say((found == 1 ? "Token Error" : "Token Parsing Error") + serverSaid(reply));
        return result;
    }
    RememberSecret(token);
    result.tokenFound = true;
    result.accessToken = token;
    result.end = LoginEnd::ListFailed;
    say("Downloading Filelist...");
    std::vector<uint8_t> list;
    http.maxReplyBytes = kMaxFileListBytes;
    http.replyTimeoutMs = 0;  // a long list on a slow line: the low-speed limit ends a stalled one
    if (!http.Request("GET", "/api/filelist?notimestamp=1&access_token=" + PathSafe(token), {}, nullptr, 0, list, "",
                      nullptr)) {
        // Why the list failed, in the list request's own words; the
        // sign-in reply holds the token and is never shown.
        std::string why = http.statusCode > 0 && http.statusCode != 200 ? "status " + std::to_string(http.statusCode)
                          : http.lastError.empty()                      ? std::string("no answer")
                                                                        : http.lastError;
        // A token too short to be hidden is the same.
        if (!list.empty() && !token.empty() && token.size() < kMinSecretBytes)
            why += " (what the server said is not shown: the access token is too short to be hidden in it)";
        else if (!list.empty() && passwordTooShort)
            why += serverSaid({});
        else if (!list.empty())
            why += ", the server said \"" +
                   ReplyForStatus(std::string_view(reinterpret_cast<const char*>(list.data()), list.size())) + "\"";
        AddLog("MedraSync: the file list failed (" + why + ")");
        say("Filelist Error: " + why);
        return result;
    }
    // Told to stop (logged out, closed): what is left is not worked through.
    const auto stopped = [&] { return keepGoing && !keepGoing(); };
    if (stopped())
        return result;
    say("Decompressing " + FormatByteSize(list.size()) + "...");
    if (list.size() < 4) {
        say("buf size < 4");
        return result;
    }
    if (list[0] == 0x1F && list[1] == 0x8B) {
        say("Allocating " + FormatByteSize(GzipTrailerSize(list)) + "...");
    }
    std::string json;
    if (!FileListText(list, json)) {
        AddLog("MedraSync: the file list did not decompress");
        say("Decompressing Error!");
        return result;
    }
    list = {};
    if (stopped())
        return result;
    say("Parsing " + FormatByteSize(json.size()) + " Filelist...");
    if (!ParseFileList(json, result.files, result.skipped)) {
        AddLog("MedraSync: the file list did not parse");
        result.end = LoginEnd::ParseFailed;
        say("File list parsing error");
        return result;
    }
    if (result.skipped)
        AddLog("MedraSync: " + std::to_string(result.skipped) + " listed entries left out");
    result.end = LoginEnd::Listed;
    result.status = "Listing Local Files...";
    return result;
}
