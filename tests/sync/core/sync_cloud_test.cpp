// MedraSync's login, file list and download run against the loopback cloud
// service (tests/peers/cloud_service.py), over TLS with a test CA.
#include "core/Compression.h"
#include "core/Credentials.h"
#include "core/Log.h"
#include "support/DevicePeer.h"
#include "support/LogCapture.h"
#include "support/TestCa.h"
#include "support/support.h"
#include "sync/core/Cloud.h"
#include "sync/core/DownloadRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

using medra::test::DevicePeer;
using medra::test::TempDir;
namespace fs = std::filesystem;

namespace {

// A recording file's bytes, different for every name and size.
std::string Content(const std::string& name, size_t size)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = char((i * 131 + name.size() * 7 + (i >> 8)) & 0xFF);
    return out;
}

std::string Gzip(const std::string& text)
{
    std::vector<uint8_t> out;
    GzipCompress(text.data(), text.size(), out);
    return std::string(out.begin(), out.end());
}

std::vector<uint8_t> AsBytes(const std::string& s)
{
    return {s.begin(), s.end()};
}

// One authority for the whole suite: making keys takes a while.
const medra::test::TestCa& Ca()
{
    static const medra::test::TestCa ca;
    return ca;
}

// The service with its folder of recording files, over TLS (or plain HTTP).
struct Cloud {
    explicit Cloud(const std::map<std::string, size_t>& files, std::vector<std::string> extra = {}, bool tls = true)
        : peer(Start(files, extra, tls))
    {
        settings.server = std::string(tls ? "https://" : "") + "127.0.0.1:" + peer.Endpoint();
        settings.caFile = ca.caCert;
    }
    DevicePeer Start(const std::map<std::string, size_t>& files, std::vector<std::string> extra, bool tls)
    {
        for (const auto& [name, size] : files)
            medra::test::WriteFile(folder.file(name), Content(name, size));
        std::vector<std::string> args = {"--files", folder.path().string()};
        if (tls)
            args.insert(args.end(), {"--tls", ca.serverCert, ca.serverKey});
        args.insert(args.end(), extra.begin(), extra.end());
        return DevicePeer::Simulator("cloud_service.py", args);
    }
    // The request lines the service printed.
    std::vector<std::string> Requests()
    {
        std::vector<std::string> out;
        for (const std::string& line : peer.Finish().lines)
            if (line.rfind("REQUEST ", 0) == 0)
                out.push_back(line);
        return out;
    }
    const medra::test::TestCa& ca = Ca();
    TempDir folder;
    DevicePeer peer;
    CloudSettings settings;
};

LoginResult Login(const CloudSettings& settings, std::vector<std::string>* statuses = nullptr,
                  const std::string& password = "secret")
{
    return LoginAndList(settings, "user", password, [&](const std::string& s) {
        if (statuses)
            statuses->push_back(s);
    });
}

}  // namespace

TEST(SyncCloud, ServerTextsGiveConnections)
{
    struct Case {
        std::string server;
        std::string host;
        int port;
        bool tls;
    };
    const Case cases[] = {
        {kCloudHost, kCloudHost, 443, true},
        {std::string(kCloudHost) + ":8080", kCloudHost, 8080, false},
        {"CLOUD.MEDRA.EXAMPLE", "CLOUD.MEDRA.EXAMPLE", 80, false},
        {"files.local", "files.local", 80, false},
        {"files.local:443", "files.local", 443, true},
        {"files.local:", "files.local", 0, false},
        {"files.local:99999", "files.local", 0, false},
        {"https://127.0.0.1:8443", "127.0.0.1", 8443, true},
        {"https://127.0.0.1", "127.0.0.1", 443, true},
        {"http://127.0.0.1:443", "127.0.0.1", 443, true},
        {"", "", 80, false},
    };
    for (const Case& c : cases) {
        const Https h(c.server, "", "", "/ca.pem");
        EXPECT_EQ(h.host, c.host) << c.server;
        EXPECT_EQ(h.port, c.port) << c.server;
        EXPECT_EQ(h.secure, c.tls) << c.server;
        EXPECT_EQ(h.caFile, "/ca.pem");
    }
    EXPECT_EQ(EffectiveServer(""), kCloudHost);
    EXPECT_EQ(EffectiveServer("a:1"), "a:1");
}

TEST(SyncCloud, TokensAndListReplies)
{
    const std::tuple<std::string, int, std::string> tokens[] = {
        {R"({"access_token":"abc","x":1})", 0, "abc"},
        {R"({"access_token":"a&b %c"} {"access_token":"second"})", 0, "a&b %c"},
        {R"({"access_token":""})", 0, ""},
        {R"({"token":"abc"})", 1, ""},
        {R"({"access_token":")", 2, ""},
        {R"({"access_token":"abc)", 2, ""},
        {"{\"access_token\":\"" + std::string(5000, 't') + "\"}", 2, ""},
    };
    for (const auto& [reply, result, token] : tokens) {
        std::string got;
        EXPECT_EQ(FindAccessToken(reply, got), result) << reply.substr(0, 40);
        EXPECT_EQ(got, token);
    }

    const std::string list = R"([{"filename":"OR1_240105_080000.medra","filesize":12}])";
    struct Case {
        std::string reply;
        bool ok;
        std::string json;
    };
    std::string lying = Gzip(list);
    lying[lying.size() - 4] ^= 1;  // the trailer announces another size
    std::string huge = Gzip(list);
    huge[huge.size() - 1] = char(0x7F);  // about 2 GB announced by a few bytes
    const Case cases[] = {
        {list, true, list},
        {Gzip(list), true, list},
        {Gzip("[]"), true, "[]"},
        {"[]  ", true, "[]  "},
        // Pretty-printed: blanks and line breaks before the array.
        {"\r\n \t[\n  {\"filesize\":12,\n   \"filename\":\"OR1_240105_080000.medra\"}\n]\n", true,
         "\r\n \t[\n  {\"filesize\":12,\n   \"filename\":\"OR1_240105_080000.medra\"}\n]\n"},
        {"  {\"a\":1}", true, ""},  // no array
        {"\x1f\x8b\x08\x00", false, ""},
        {lying, false, ""},
        {huge, false, ""},
        {Gzip(list).substr(0, 20), false, ""},
        {"<html>", true, ""},
    };
    for (const Case& c : cases) {
        std::string json = "old";
        EXPECT_EQ(FileListText(AsBytes(c.reply), json), c.ok) << c.reply.size();
        EXPECT_EQ(json, c.json);
    }
}

TEST(SyncCloud, HostileListElementsAreSkipped)
{
    std::vector<REMOTE_FILE> files;
    uint32_t skipped = 0;
    EXPECT_FALSE(ParseFileList("", files, skipped));
    EXPECT_FALSE(ParseFileList(R"({"filename":"a_b_c.medra"})", files, skipped));
    EXPECT_FALSE(ParseFileList("[{", files, skipped));
    EXPECT_FALSE(ParseFileList(std::string(5000, '[') + std::string(5000, ']'), files, skipped));
    ASSERT_TRUE(ParseFileList(R"([/* any array */ 1, "x", null, [], {},
        {"filename":"OR1_240105_080000.medra","filesize":3000},
        {"filename":"OR1_240105_090000.medra"},
        {"filename":"OR1_240105_100000.medra","filesize":-1},
        {"filename":"OR1_240105_110000.medra","filesize":1.5},
        {"filename":"OR1_240105_120000.medra","filesize":"12"},
        {"filename":"OR1_240105_130000.medra","filesize":1e30},
        {"filename":7,"filesize":1},
        {"filename":"../../etc_240105_080000.medra","filesize":1},
        {"filename":"OR1/x_240105_080000.medra","filesize":1},
        {"filename":"OR1_240105_080000.medra","filesize":18446744073709551615},
        {"filename":"OR1_240105_140000.medra","filesize":4.0e3}])",
                              files, skipped));
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].filesize, 3000u);
    EXPECT_EQ(files[1].filesize, 0u);  // a missing size reads as 0
    EXPECT_EQ(files[2].filesize, UINT64_MAX);
    EXPECT_EQ(files[3].filesize, 4000u);
    EXPECT_EQ(skipped, 12u);
}

// The list is read an element at a time: a list of millions of values costs
// its text and the files it names, not a parsed value each. Trailing commas,
// comments and elements far larger than a file's entry are taken as before
// (the last skipped); an element that is no JSON fails the list.
TEST(SyncCloud, ListsOfManyValuesAreReadElementByElement)
{
    std::vector<REMOTE_FILE> files;
    uint32_t skipped = 0;
    ASSERT_TRUE(ParseFileList(R"([{"filename":"OR1_240105_080000.medra","filesize":1},])", files, skipped));
    EXPECT_EQ(files.size(), 1u);
    EXPECT_FALSE(ParseFileList("[1 2]", files, skipped));
    EXPECT_FALSE(ParseFileList("[1,,2]", files, skipped));
    EXPECT_FALSE(ParseFileList("[,]", files, skipped));
    EXPECT_FALSE(ParseFileList("[1,x]", files, skipped));
    ASSERT_TRUE(ParseFileList("[]", files, skipped));
    EXPECT_TRUE(files.empty());
    std::string big = R"([{"filename":"OR1_240105_080000.medra","filesize":1,"x":[)";
    for (size_t n = 0; n < kMaxListEntryValues; ++n)
        big += n ? ",0" : "0";
    ASSERT_TRUE(
        ParseFileList(big + "]}, // a comment\n" + R"({"filename":"OR1_240105_090000.medra"}])", files, skipped));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename, "OR1_240105_090000.medra");
    EXPECT_EQ(skipped, 1u);

    // 420,000 empty objects, and 33 million zeros (67 MB): the first are
    // looked at and skipped, the zeros past the millionth counted unparsed.
    for (const auto& [element, count] : {std::pair<std::string, size_t>{"{}", 420000}, {"0", 33500000}}) {
        std::string list = "[";
        list.reserve(count * (element.size() + 1) + 2);
        for (size_t n = 0; n < count; ++n) {
            list += element;
            list += ',';
        }
        list.back() = ']';
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(ParseFileList(list, files, skipped));
        const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(files.empty());
        EXPECT_EQ(skipped, count);
        std::fprintf(stderr, "a list of %zu %s (%zu bytes) read in %.2f s\n", count, element.c_str(), list.size(), sec);
    }
}

namespace {

// The process's peak resident size in kB since the last ResetPeakKb.
long PeakKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}
void ResetPeakKb()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

// A 67 MB list of zeros from the service, plain and gzip, over TLS: signed
// in and listed (nothing to download) within seconds and a few times the
// list's own size.
TEST(SyncCloud, AListOfMillionsOfValuesIsReadWithinBounds)
{
    TempDir dir;
    const std::string zeros = dir.file("zeros");
    {
        std::string list = "[";
        list.reserve(67000002);
        for (size_t n = 0; n < 33500000; ++n)
            list += "0,";
        list.back() = ']';
        medra::test::WriteFile(zeros, list);
    }
    Cloud cloud({{"OR1_240105_080000.medra", 30}}, {"--list-body", zeros});
    ResetPeakKb();
    const long before = PeakKb();
    const auto start = std::chrono::steady_clock::now();
    const LoginResult r = Login(cloud.settings);
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = PeakKb();
    ASSERT_EQ(r.end, LoginEnd::Listed) << r.status;
    EXPECT_TRUE(r.files.empty());
    EXPECT_EQ(r.skipped, 33500000u);
    EXPECT_LT(peak - before, 400L * 1024) << "kB the listing took at its peak";
    std::fprintf(stderr, "a 67 MB list of zeros: listed in %.2f s, peak %ld kB above the %ld kB before\n", sec,
                 peak - before, before);
}

TEST(SyncCloud, LoginListsPlainAndGzipOverTls)
{
    for (const char* form : {"gzip", "plain"}) {
        Cloud cloud({{"OR1_240105_080000.medra", 3000}, {"ICU_3_231231_235959.medra", 10}, {"notes.txt", 5}},
                    {"--list", form});
        std::vector<std::string> statuses;
        const LoginResult r = Login(cloud.settings, &statuses);
        ASSERT_EQ(r.end, LoginEnd::Listed) << form << ": " << r.status;
        EXPECT_EQ(r.accessToken, "tok-1");
        ASSERT_EQ(r.files.size(), 2u);
        EXPECT_EQ(r.files[0].filename, "ICU_3_231231_235959.medra");
        EXPECT_EQ(r.files[0].bed, "ICU_3");
        EXPECT_EQ(r.files[0].datekey, "20231231");
        EXPECT_EQ(r.files[1].filesize, 3000u);
        EXPECT_EQ(r.skipped, 1u);
        ASSERT_GE(statuses.size(), 3u);
        EXPECT_EQ(statuses[0], "Downloading Filelist...");
        EXPECT_EQ(statuses[1].rfind("Decompressing ", 0), 0u);
        EXPECT_EQ(statuses.back().rfind("Parsing ", 0), 0u);
        EXPECT_EQ(statuses.size(), std::string(form) == "gzip" ? 4u : 3u);  // gzip says "Allocating"
        const auto requests = cloud.Requests();
        ASSERT_EQ(requests.size(), 2u);
        // The password travels in the body only, never in a path.
        EXPECT_EQ(requests[0].rfind("REQUEST POST /api/login ", 0), 0u);
        for (const std::string& line : requests)
            EXPECT_EQ(line.find("secret"), std::string::npos);
        EXPECT_NE(requests[0].find("69643d75736572267077"), std::string::npos);  // "id=user&pw"
        EXPECT_EQ(requests[1], "REQUEST GET /api/filelist?notimestamp=1&access_token=tok-1 -");
    }
}

TEST(SyncCloud, LoginFailuresSayWhy)
{
    TempDir dir;
    const std::string notList = dir.file("body");
    medra::test::WriteFile(notList, "{\"files\":[]}");
    const std::string bomb = dir.file("bomb");
    medra::test::WriteFile(bomb, std::string("\x1f\x8b\x08\x00", 4));
    const std::string tiny = dir.file("tiny");
    medra::test::WriteFile(tiny, "[{]");
    struct Case {
        std::vector<std::string> args;
        std::string password;
        LoginEnd end;
        std::string status;  // its beginning
        bool token;
    };
    const Case cases[] = {
        {{}, "not-the-pw", LoginEnd::LoginFailed, "Login Error{\"error\":\"wrong id or password\"}", false},
        {{"--list-body", notList}, "secret", LoginEnd::ParseFailed, "File list parsing error", true},
        {{"--list-body", bomb}, "secret", LoginEnd::ListFailed, "Decompressing Error!", true},
        {{"--list-body", tiny}, "secret", LoginEnd::ListFailed, "buf size < 4", true},
    };
    for (const Case& c : cases) {
        Cloud cloud({{"OR1_240105_080000.medra", 30}}, c.args);
        const LoginResult r = Login(cloud.settings, nullptr, c.password);
        EXPECT_EQ(r.end, c.end) << c.status;
        EXPECT_EQ(r.status.rfind(c.status, 0), 0u) << r.status << " <- " << c.status;
        EXPECT_EQ(r.tokenFound, c.token) << c.status;
        EXPECT_TRUE(r.files.empty());
    }

    // A certificate from another authority: nothing is sent.
    Cloud cloud({{"OR1_240105_080000.medra", 30}});
    cloud.settings.caFile = cloud.ca.otherCaCert;
    EXPECT_EQ(Login(cloud.settings).end, LoginEnd::LoginFailed);
    EXPECT_TRUE(cloud.Requests().empty());

    // A server without TLS gets no password at all.
    Cloud plain({{"OR1_240105_080000.medra", 30}}, {}, false);
    const LoginResult r = Login(plain.settings);
    EXPECT_EQ(r.end, LoginEnd::LoginFailed);
    EXPECT_NE(r.status.find("TLS"), std::string::npos);
    EXPECT_TRUE(plain.Requests().empty());
}

// Every status text shown passes one place that hides the secrets this
// sign-in sent, whoever wrote the text (a reply, a transfer's error), in
// every form a reply echoes them.
TEST(SyncCloud, NoStatusTextShowsASecretSent)
{
    RememberSecret("s3cr3t pw");
    SyncProgress progress;
    progress.SetStatus("Login Error: s3cr3t pw / s3cr3t+pw / czNjcjN0IHB3");
    EXPECT_EQ(progress.Status(), "Login Error: *** / *** / ***");
    // A password holding a quote and a backslash, echoed in a reply quoted
    // in the reply (JSON-escaped twice).
    RememberSecret(R"(s3"cr\t pw)");
    progress.SetStatus(R"(Login Error: {"echo":"{\"pw\":\"s3\\\"cr\\\\t pw\"}"})");
    EXPECT_EQ(progress.Status(), R"(Login Error: {"echo":"{\"pw\":\"***\"}"})");
    ForgetSecretsForTests();
}

// A service that wraps its error text puts a line break inside the echo of
// the password (between two of its characters, or in place of one of its
// blanks), LF or CRLF: the sign-in's status and a log line quoting the reply
// show none of it.
TEST(SyncCloud, AWrappedEchoOfThePasswordIsHiddenInTheStatusAndTheLog)
{
    const struct {
        const char* password;
        const char* echo;
    } rows[] = {
        {"Summer2024!x", "Summer\n2024!x"},     {"Summer2024!x", "Summer\r\n2024!x"},
        {"Summer2024!x", "Summer2024\r\n  !x"}, {"Summer 2024!x", "Summer\n2024!x"},
        {"Summer 2024!x", "Summer\r\n2024!x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.echo);
        TempDir dir;
        const std::string page = std::string("wrong password for medra.user: ") + row.echo;
        medra::test::WriteFile(dir.file("page.txt"), page);
        Cloud cloud({{"OR1_240105_080000.medra", 30}}, {"--login-reply", dir.file("page.txt")});
        medra::test::LogCapture log;
        const LoginResult r = Login(cloud.settings, nullptr, row.password);
        AddLog("MedraSync: the service said " + page);
        EXPECT_EQ(r.end, LoginEnd::LoginFailed);
        // (The user is "user": "user: Summer..." is the user and password
        // of a Basic value with a blank between them, hidden whole.)
        EXPECT_EQ(r.status.rfind("Login Errorwrong password for medra.", 0), 0u) << r.status;
        EXPECT_NE(r.status.find("***"), std::string::npos) << r.status;
        ASSERT_TRUE(log.Contains("MedraSync: the service said"));
        std::vector<std::string> shownTexts = log.Lines();
        shownTexts.push_back(r.status);
        for (const std::string& shown : shownTexts)
            for (const char* piece : {"Summer", "2024", "!x"})
                EXPECT_EQ(shown.find(piece), std::string::npos) << shown;
        ForgetSecretsForTests();
    }
}

// A server's reply is read for a status text only as far as it is shown:
// the text past the head is never touched (here it is memory that cannot
// be read), and a secret in the head, in the forms a careless service
// echoes it, is hidden.
TEST(SyncCloud, AReplyIsReadOnlyAsFarAsItIsShown)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t readable = ((kMaxReadReplyBytes + page - 1) / page) * page;
    const size_t size = size_t(64) << 20;
    void* map = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(map, readable, PROT_READ | PROT_WRITE), 0);
    char* bytes = static_cast<char*>(map);
    const std::string head = R"(<html><pre>{&quot;pw&quot;:&quot;Qu\&quot;ote\\Back7&quot;} )";
    std::memcpy(bytes, head.data(), head.size());
    for (size_t i = head.size(); i < readable; ++i)
        bytes[i] = "\\u005c&amp;%25"[i % 14];
    RememberSecret("Qu\"ote\\Back7");
    const std::string shown = ReplyForStatus(std::string_view(bytes, size));
    ForgetSecretsForTests();
    munmap(map, size);
    EXPECT_EQ(shown.rfind("<html><pre>{&quot;pw&quot;:&quot;***&quot;} ", 0), 0u) << shown;
    EXPECT_LE(shown.size(), 203u);
    EXPECT_EQ(shown.find("Back7"), std::string::npos) << shown;
    // A short reply is shown whole.
    EXPECT_EQ(ReplyForStatus("wrong id or password"), "wrong id or password");
    // A word that the head's end cuts is left out: it may be the start of a
    // token (here after a long secret that is hidden whole); within the
    // head it is shown.
    const std::string token(4080, 'T');
    RememberSecret(token);
    const std::string cutWord = token + " then kJhGfDsAqWeRtYuIoPlMnBvCxZaSdFgH and more";
    EXPECT_EQ(ReplyForStatus(cutWord.substr(0, 4096) + std::string(100, '.')), "*** then ...");
    EXPECT_EQ(ReplyForStatus(cutWord.substr(0, 4096)), "*** then kJhGfDsAqW");
    ForgetSecretsForTests();
}

// A file list answered with an error page of 10 MB and of 64 MB (the list's
// limit), escapes all through: the status says the list failed with the
// page's head, and only that head was taken: the service saw the client go
// before its page was whole.
TEST(SyncCloud, AHostileErrorPageIsTakenOnlyAsFarAsItIsShown)
{
    for (const size_t size : {size_t(10) << 20, size_t(64) << 20}) {
        Cloud cloud({{"OR1_240105_080000.medra", 30}}, {"--list-error-bytes", std::to_string(size)});
        std::vector<std::string> statuses;
        const LoginResult r = Login(cloud.settings, &statuses);
        EXPECT_EQ(r.end, LoginEnd::ListFailed);
        EXPECT_EQ(r.status.rfind("Filelist Error: status 500, the server said \"<html><body><h1>500", 0), 0u)
            << r.status;
        EXPECT_LE(r.status.size(), 300u);
        ASSERT_TRUE(cloud.peer.WaitFor("ENDED ", 60000));
        const uint64_t sent = std::stoull(cloud.peer.Matched().substr(6));
        EXPECT_LT(sent, size) << "the whole page was taken";
        std::cout << "an error page of " << size << " bytes: " << sent << " sent before the client went\n";
    }
    // A list of the ordinary kind, far longer than the head, is still taken
    // whole and parsed.
    TempDir dir;
    std::string extra = "[";
    for (int i = 0; i < 2000; ++i)
        extra += std::string(i ? "," : "") + R"({"filename":"ICU)" + std::to_string(i) +
                 R"(_240105_080000.medra","filesize":100})";
    medra::test::WriteFile(dir.file("extra.json"), extra + "]");
    Cloud plain({{"OR1_240105_080000.medra", 30}}, {"--extra-json", dir.file("extra.json"), "--list", "plain"});
    const LoginResult listed = Login(plain.settings);
    EXPECT_EQ(listed.end, LoginEnd::Listed) << listed.status;
    EXPECT_EQ(listed.files.size(), 2001u);
}

// A password of one to three characters cannot be told apart from the
// words around it: what a server says with it (here echoing it in each of
// its ways) is not shown, and the status says so. A password of four shows
// the reply with the password hidden.
TEST(SyncCloud, AReplyIsNotShownWithAPasswordTooShortToHide)
{
    const std::string notShown =
        "Login Error (what the server said is not shown: the password is too short to be hidden in it)";
    for (const char* kind : {"json", "form", "base64", "query", "basic"}) {
        Cloud cloud({{"OR1_240105_080000.medra", 30}}, {"--login-echo", kind});
        for (const std::string password : {"a%b", "Zq", "7"}) {
            const LoginResult r = Login(cloud.settings, nullptr, password);
            EXPECT_EQ(r.status, notShown) << kind << " " << password;
        }
        const LoginResult r = Login(cloud.settings, nullptr, "a%bc");
        EXPECT_EQ(r.status.rfind("Login Error", 0), 0u) << r.status;
        EXPECT_NE(r.status, notShown) << kind;
        EXPECT_EQ(r.status.find("a%bc"), std::string::npos) << r.status;
    }
}

// An access token of under four characters, echoed by the list's error:
// nothing of what the server said is shown. A token of four is hidden in it.
TEST(SyncCloud, AListErrorIsNotShownWithATokenTooShortToHide)
{
    for (const std::string token : {"t1", "t-1"}) {
        Cloud cloud({{"OR1_240105_080000.medra", 30}}, {"--token", token, "--list-status", "401"});
        const LoginResult r = Login(cloud.settings);
        EXPECT_EQ(r.end, LoginEnd::ListFailed);
        EXPECT_EQ(r.status, "Filelist Error: status 401 (what the server said is not shown: the access token is too "
                            "short to be hidden in it)");
    }
    Cloud cloud({{"OR1_240105_080000.medra", 30}}, {"--token", "tk-1", "--list-status", "401"});
    const LoginResult r = Login(cloud.settings);
    EXPECT_EQ(r.status,
              R"(Filelist Error: status 401, the server said "{"error": "token *** expired", "access_token": "***"}")");
}

// A long password echoed again and again in a sign-in error page, one
// echo cut by the end of the page's head: the head is known to be cut, so
// the cut echo is hidden with the others.
TEST(SyncCloud, AnEchoCutByTheEndOfTheHeadIsHidden)
{
    std::string password;
    while (password.size() < 200)
        password += "Kq7 x/" + std::to_string(password.size());
    for (const size_t shownOfCut : {size_t(1), size_t(10), size_t(150)}) {
        TempDir dir;
        std::string page;
        while (page.size() + password.size() + 1 < kMaxReadReplyBytes)
            page += password + " ";
        page.resize(kMaxReadReplyBytes - shownOfCut, '.');
        page += password + " and more";
        medra::test::WriteFile(dir.file("page.html"), page);
        Cloud cloud({{"OR1_240105_080000.medra", 30}}, {"--login-reply", dir.file("page.html")});
        const LoginResult r = Login(cloud.settings, nullptr, password);
        EXPECT_EQ(r.status.rfind("Login Error***", 0), 0u) << r.status;
        EXPECT_EQ(r.status.find(password.substr(0, shownOfCut)), std::string::npos) << r.status;
    }
    ForgetSecretsForTests();
}

// A file list answered with 500 and a page that comes one byte at a time:
// the list itself may take long on a slow line, its error page not. The
// head that came within the header's time limit is shown with the status
// and the transfer ends there.
TEST(SyncCloud, ATrickledErrorPageIsWaitedForNoLongerThanAHeader)
{
    // A header limit of 30 s, far beyond what a busy machine takes to
    // answer, and well within the two minutes the page's 600 bytes take: a
    // client that waited for the page would take all of them.
    const medra::test::ScopedEnv wait(Http::kReplyWaitTestEnv, "30000");
    Cloud cloud({{"OR1_240105_080000.medra", 30}}, {"--list-error-trickle"});
    const LoginResult r = Login(cloud.settings);
    EXPECT_EQ(r.end, LoginEnd::ListFailed);
    EXPECT_EQ(r.status.rfind("Filelist Error: status 500, the server said \"<html><body><h1>500", 0), 0u) << r.status;
    // The client went while the page was still coming.
    ASSERT_TRUE(cloud.peer.WaitFor("ENDED ", 60000));
    const std::string head = "<html><body><h1>500 Internal Server Error</h1>";
    EXPECT_LT(std::stoull(cloud.peer.Matched().substr(6)), head.size() + 600);
}

TEST(SyncCloud, HostileNamesFromTheServiceStayOut)
{
    TempDir dir;
    const std::string extra = dir.file("extra.json");
    medra::test::WriteFile(extra, R"([{"filename":"../../x_240105_080000.medra","filesize":4},
        {"filename":"/tmp/x_240105_080000.medra","filesize":4},
        {"filename":"..xx_y_z1.medra","filesize":4},
        {"filename":"OR\u0001_240105_080000.medra","filesize":4},
        {"filename":"OR9_240105_080000.medra","filesize":"big"}, 17, "OR1_240105_080000.medra"])");
    Cloud cloud({{"OR1_240105_080000.medra", 30}}, {"--extra-json", extra});
    const LoginResult r = Login(cloud.settings);
    ASSERT_EQ(r.end, LoginEnd::Listed) << r.status;
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[0].filename, "OR1_240105_080000.medra");
    EXPECT_EQ(r.skipped, 7u);
}

TEST(SyncCloud, DownloadsLandWholeInTheDatedTree)
{
    const std::map<std::string, size_t> files = {{"OR1_240105_080000.medra", 100000}, {"OR1_240105_090000.medra", 0},
                                                 {"OR2_240106_080000.medra", 8191},   {"OR2_240106_090000.medra", 5000},
                                                 {"OR3_240107_080000.medra", 7000},   {"OR3_240107_090000.medra", 6000},
                                                 {"OR4_240107_090000.medra", 4000},   {"OR5_240107_090000.medra", 900}};
    Cloud cloud(files, {"--cut", "OR2_240106_090000.medra", "--list-size", "OR3_240107_080000.medra=6999",
                        "--no-length", "OR3_240107_090000.medra", "--status", "OR4_240107_090000.medra=500"});
    LoginResult login = Login(cloud.settings);
    ASSERT_EQ(login.end, LoginEnd::Listed) << login.status;
    TempDir target;
    AssignFolders(login.files, kLayoutMonthBedDay);
    // A stale copy of the wrong size is replaced.
    const std::string stale = target.path().string() + "/202401/OR5/240107/OR5_240107_090000.medra";
    fs::create_directories(fs::path(stale).parent_path());
    medra::test::WriteFile(stale, "old");
    std::set<std::string> checked;
    for (const REMOTE_FILE& f : login.files)
        checked.insert(f.folder);
    SelectionTotals totals;
    const std::vector<REMOTE_FILE> list = CollectSelection(login.files, checked, target.path(), totals);
    ASSERT_EQ(list.size(), 8u);

    SyncProgress progress;
    progress.running = true;
    std::vector<std::string> fetched, failed;
    int changes = 0;
    DownloadHooks hooks;
    hooks.targetFolder = [&] { return target.path().string(); };
    hooks.fetched = [&](const REMOTE_FILE& f) { fetched.push_back(f.filename); };
    hooks.failed = [&](const REMOTE_FILE& f, const std::string&) { failed.push_back(f.filename); };
    hooks.changed = [&] { ++changes; };
    const DownloadResult r = RunDownloads(cloud.settings, login.accessToken, list, progress, hooks);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.fetched, 4u);
    EXPECT_EQ(r.failed, 4u);
    EXPECT_EQ(failed, (std::vector<std::string>{"OR2_240106_090000.medra", "OR3_240107_080000.medra",
                                                "OR3_240107_090000.medra", "OR4_240107_090000.medra"}));
    EXPECT_EQ(progress.Status(), "Download done, 4 files failed");
    EXPECT_EQ(progress.runFiles, 4u);
    EXPECT_EQ(progress.runBytes, 100000u + 8191u + 900u);
    EXPECT_EQ(progress.queueBytes, totals.queueBytes);
    EXPECT_EQ(changes, 9);
    for (const std::string& name : fetched) {
        const std::string day = "20" + name.substr(name.size() - 19, 4);
        const std::string bed = name.substr(0, 3);
        const std::string path =
            target.path().string() + "/" + day + "/" + bed + "/" + name.substr(name.size() - 19, 6) + "/" + name;
        EXPECT_EQ(medra::test::ReadFile(path), Content(name, files.at(name))) << path;
    }
    // What failed left nothing behind: no file, no temporary file.
    size_t entries = 0;
    for (const auto& e : fs::recursive_directory_iterator(target.path().string()))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 4u);
    EXPECT_FALSE(fs::exists(target.path().string() + "/202401/OR2/240106/OR2_240106_090000.medra"));

    // The next count finds the fetched files present and queues the failures.
    CollectSelection(login.files, checked, target.path(), totals);
    EXPECT_EQ(totals.downloadedFiles, 4u);
    EXPECT_EQ(totals.queueFiles, 4u);
}

TEST(SyncCloud, StopEndsTheTransferAndKeepsNothing)
{
    Cloud cloud({{"OR1_240105_080000.medra", 400000}, {"OR1_240105_090000.medra", 10}},
                {"--slow", "OR1_240105_080000.medra"});
    LoginResult login = Login(cloud.settings);
    ASSERT_EQ(login.end, LoginEnd::Listed) << login.status;
    TempDir target;
    AssignFolders(login.files, kLayoutBedMonthDay);
    SelectionTotals totals;
    const auto list = CollectSelection(login.files, {"OR1/202401/240105"}, target.path(), totals);
    ASSERT_EQ(list.size(), 2u);
    SyncProgress progress;
    progress.running = true;
    DownloadHooks hooks;
    hooks.targetFolder = [&] { return target.path().string(); };
    DownloadResult r;
    std::thread worker([&] { r = RunDownloads(cloud.settings, login.accessToken, list, progress, hooks); });
    EXPECT_TRUE(medra::test::PollUntil([&] { return progress.fileBytesDone > 20000; }));
    EXPECT_GT(progress.filePercent, 0.0);
    EXPECT_EQ(progress.CurrentFile(), "OR1_240105_080000.medra");
    const StatusFields shown = ComposeStatus(progress, SyncNow());
    EXPECT_EQ(shown.fileLine, "0 / 2");
    EXPECT_EQ(shown.byteLine, "0 Byte / 390 KB");
    progress.running = false;
    worker.join();
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.fetched + r.failed, 0u);
    EXPECT_EQ(progress.runFiles, 0u);
    EXPECT_TRUE(fs::is_empty(target.path().string() + "/OR1/202401/240105"));
    const auto requests = cloud.Requests();
    EXPECT_EQ(requests.size(), 3u);  // the second file was not requested
}

TEST(SyncCloud, DownloadsStreamToDisk)
{
    const size_t size = size_t(24) << 20;
    Cloud cloud({{"OR1_240105_080000.medra", size}});
    LoginResult login = Login(cloud.settings);
    ASSERT_EQ(login.end, LoginEnd::Listed) << login.status;
    TempDir target;
    AssignFolders(login.files, kLayoutMonthBedDay);
    SyncProgress progress;
    progress.running = true;
    DownloadHooks hooks;
    hooks.targetFolder = [&] { return target.path().string(); };
    const size_t before = medra::test::HeapBytesInUse();
    std::atomic<size_t> peak{before};
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max<size_t>(peak, medra::test::HeapBytesInUse());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const DownloadResult r = RunDownloads(cloud.settings, login.accessToken, login.files, progress, hooks);
    done = true;
    sampler.join();
    EXPECT_EQ(r.fetched, 1u);
    EXPECT_LT(peak - before, size / 4) << "the reply was held in memory";
    EXPECT_EQ(fs::file_size(LocalPath(target.path().string(), login.files[0])), size);
}

TEST(SyncCloud, NoDownloadFolderWritesNothing)
{
    REMOTE_FILE f;
    ASSERT_TRUE(MakeRemoteFile("OR1_240105_080000.medra", 10, f));
    f.folder = ComposeFolder(f, kLayoutMonthBedDay);
    SyncProgress progress;
    progress.running = true;
    std::string why;
    DownloadHooks hooks;
    hooks.targetFolder = [] { return std::string(); };
    hooks.failed = [&](const REMOTE_FILE&, const std::string& w) { why = w; };
    const DownloadResult r = RunDownloads({"https://127.0.0.1:1", ""}, "t", {f, f}, progress, hooks);
    EXPECT_EQ(r.failed, 2u);
    EXPECT_EQ(why, "no download folder is set");
    EXPECT_EQ(progress.Status(), "Download done, 2 files failed");
    EXPECT_FALSE(fs::exists("/202401"));
}
