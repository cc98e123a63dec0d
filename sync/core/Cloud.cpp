#include "sync/core/Cloud.h"

#include "core/ByteOrder.h"
#include "core/Compression.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "sync/core/SyncText.h"

#include <json/json.h>

#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

// What of a server's reply goes into a status text: printable bytes only,
// and not more than a line's worth.
std::string ReplyForStatus(const std::string& reply)
{
    constexpr size_t kMaxShown = 200;
    std::string out;
    for (unsigned char c : reply) {
        if (out.size() >= kMaxShown) {
            out += "...";
            break;
        }
        out += (c < 0x20 || c == 0x7F) ? ' ' : char(c);
    }
    return out;
}

// The uncompressed size a gzip stream's trailer announces (its last four
// bytes, little-endian).
uint32_t GzipTrailerSize(const std::vector<uint8_t>& reply)
{
    const size_t n = reply.size();
    return n < 4 ? 0 : byte_order::Get<uint32_t>(reply.data() + n - 4);
}

}  // namespace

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

namespace {

// Longest access token taken from a sign-in reply, and the longest reply.
constexpr size_t kMaxTokenBytes = 4096;
constexpr uint64_t kMaxLoginReplyBytes = 65536;
// Deflate cannot expand more than about 1032 to 1.
constexpr uint64_t kMaxDeflateRatio = 1032;

}  // namespace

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

bool ParseFileList(const std::string& json, std::vector<REMOTE_FILE>& files, uint32_t& skipped)
{
    skipped = 0;
    Json::CharReaderBuilder builder;  // comments allowed, any root, nesting bounded
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (json.empty() || !reader->parse(json.data(), json.data() + json.size(), &root, &errors) || !root.isArray())
            return false;
    } catch (const std::exception&) {
        return false;  // nesting deeper than the reader allows
    }
    std::vector<REMOTE_FILE> out;
    const Json::ArrayIndex count = root.size();
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        if (i >= kMaxListedFiles) {
            skipped += count - i;
            break;
        }
        const Json::Value& e = root[i];
        if (!e.isObject()) {
            ++skipped;
            continue;
        }
        uint64_t size = 0;
        const Json::Value& s = e["filesize"];
        if (s.isUInt64()) {
            size = s.asUInt64();
        } else if (s.isDouble() && s.asDouble() >= 0 && s.asDouble() < 18446744073709551616.0 &&
                   std::floor(s.asDouble()) == s.asDouble()) {
            size = uint64_t(s.asDouble());
        } else if (!s.isNull()) {
            ++skipped;  // a negative, fractional or non-number size
            continue;
        }
        const Json::Value& name = e["filename"];
        REMOTE_FILE file;
        if (!name.isString() || !MakeRemoteFile(name.asString(), size, file)) {
            ++skipped;
            continue;
        }
        out.push_back(std::move(file));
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
    if (!http.secure) {
        // The password never travels in clear text.
        say("Login refused: " + (http.host.empty() ? std::string("no server") : http.host) +
            " is not reached over TLS; use port 443 or https://");
        AddLog("MedraSync: login to " + settings.server + " refused: the server is set without TLS");
        return result;
    }
    std::string reply;
    http.maxReplyBytes = kMaxLoginReplyBytes;
    if (!http.Post("/api/login", {{"id", userId}, {"pw", password}}, {}, reply, nullptr)) {
        AddLog("MedraSync: login to " + settings.server + " failed (status " + std::to_string(http.statusCode) +
               (http.lastError.empty() ? "" : ", " + http.lastError) + ")");
        say("Login Error" + ReplyForStatus(reply.empty() ? http.lastError : reply));
        return result;
    }
    std::string token;
    const int found = FindAccessToken(reply, token);
    if (found != 0) {
        say((found == 1 ? "Token Error" : "Token Parsing Error") + ReplyForStatus(reply));
        return result;
    }
    result.tokenFound = true;
    result.accessToken = token;
    result.end = LoginEnd::ListFailed;
    say("Downloading Filelist...");
    std::vector<uint8_t> list;
    http.maxReplyBytes = kMaxFileListBytes;
    http.replyTimeoutMs = 0;  // a long list on a slow line: the low-speed limit ends a stalled one
    if (!http.Request("GET", "/api/filelist?notimestamp=1&access_token=" + PathSafe(token), {}, nullptr, 0, list, "",
                      nullptr)) {
        AddLog("MedraSync: the file list failed (status " + std::to_string(http.statusCode) +
               (http.lastError.empty() ? "" : ", " + http.lastError) + ")");
        say("Filelist Error" + ReplyForStatus(reply));
        return result;
    }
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
