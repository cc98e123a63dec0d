// Credentials in what the program shows and logs: hidden wherever a server
// reply or a request path puts them, everything else left as it was.
#include "core/Credentials.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace {

TEST(Credentials, HiddenWhereverTheyStand)
{
    struct Row {
        const char* text;
        const char* shown;
    };
    const Row rows[] = {
        // A sign-in reply, whole and cut short after the marker.
        {R"({"access_token":"eyJhbGci.x-y_z","token_type":"bearer"})",
         R"({"access_token":"***","token_type":"bearer"})"},
        {R"({"access_token":"eyJhbGci.x-y)", R"({"access_token":"***)"},
        {R"({ "refresh_token" : "r1", "id": 7 })", R"({ "refresh_token" : "***", "id": 7 })"},
        {R"({"token":""})", R"({"token":""})"},
        // Request paths and forms.
        {"/api/download?access_token=tok-1&filename=a.medra", "/api/download?access_token=***&filename=a.medra"},
        {"id=user&pw=secret", "id=user&pw=***"},
        {"password: hunter2 (kept)", "password: *** (kept)"},
        {"Authorization: Bearer abc.def", "Authorization: ***"},
        {"Authorization: Basic dXNlcjpwdw==\r\nHost: x", "Authorization: ***\r\nHost: x"},
        {"use the header Basic dXNlcjpwdw== next time", "use the header Basic *** next time"},
        {"with Bearer abc.def", "with Bearer ***"},
        // Other names a service gives them.
        {R"({"error":"no","pwd":"hunter2","jwt":"a.b.c","session":"s-1","sid":"x"})",
         R"({"error":"no","pwd":"***","jwt":"***","session":"***","sid":"***"})"},
        {"Set-Cookie: id=1", "Set-Cookie: ***"},
        {R"({"status":"ok","auth":"kJhGf","bearer":"abc","apiKey":"k1","x-api-key":"k2","ticket":"t"})",
         R"({"status":"ok","auth":"***","bearer":"***","apiKey":"***","x-api-key":"***","ticket":"***"})"},
        // An object or a list under the name, whole and cut short.
        {R"({"ok":true,"session":{"id":"kJhG","n":[1,"}"]},"user":"u"})", R"({"ok":true,"session":***,"user":"u"})"},
        {R"({"ok":1,"tokens":["dead","beef"],"n":2})", R"({"ok":1,"tokens":***,"n":2})"},
        {R"({"tokens":["dead","be)", R"({"tokens":***)"},
        // A long session id outside JSON; short ones there are names.
        {"new sid=kJhGfDsAqWeRtYuI", "new sid=***"},
        {"the name \"Session=2\" is the name of device 1 too", "the name \"Session=2\" is the name of device 1 too"},
        // "Basic" before words that hold no user and password.
        {"the name \"Basic Vent\" twice", "the name \"Basic Vent\" twice"},
        {"Basic life support started", "Basic life support started"},
        // Texts that only look alike stay as they were.
        {"the frame's tokens: 3 of 4", "the frame's tokens: 3 of 4"},
        {"no token here", "no token here"},
        {"a=1&b=2", "a=1&b=2"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(WithoutCredentials(r.text), r.shown) << r.text;
    // A secret the caller knows is hidden wherever it stands; a short one
    // (an empty token, say) hides nothing.
    EXPECT_EQ(WithoutCredentials("expired: tok-7f3a (tok-7f3a)", {"tok-7f3a"}), "expired: *** (***)");
    EXPECT_EQ(WithoutCredentials("abc", {"", "ab"}), "abc");
}

// A secret is hidden in every form a server may echo it: as it is,
// form- and percent-encoded, escaped in a JSON string (non-ASCII as it is
// and as UTF-16 escapes in either case), and in Base64 (padded or not,
// standard or URL-safe).
TEST(Credentials, ASecretIsHiddenInEveryForm)
{
    const std::string pw = "p\xc3\xa4ss w0rd/\"q\"&+1";
    const std::string forms[] = {
        pw,
        "p%C3%A4ss+w0rd%2F%22q%22%26%2B1",
        "p%c3%a4ss%20w0rd%2f%22q%22%26%2b1",
        "p\\u00e4ss w0rd/\\\"q\\\"&+1",
        "p\\u00E4ss w0rd/\\\"q\\\"&+1",
        "p\\u00e4ss w0rd\\/\\\"q\\\"&+1",
        "p\xc3\xa4ss w0rd\\/\\\"q\\\"&+1",
        "cMOkc3MgdzByZC8icSImKzE=",
        "cMOkc3MgdzByZC8icSImKzE",
    };
    for (const std::string& form : forms) {
        const std::string shown = WithoutCredentials("said: " + form + " (again " + form + ")", {pw});
        EXPECT_EQ(shown, "said: *** (again ***)") << form;
    }
    // Encoders that keep other characters as they are, and escapes in any
    // mix: Python's quote (keeps '/'), encodeURIComponent (keeps "!()"),
    // HTML entities named and numbered, a character beyond 16 bits as JSON
    // surrogates.
    const struct {
        std::string secret, form;
    } mixed[] = {
        {"Pa/ss!w(o)rd9", "Pa/ss%21w%28o%29rd9"},
        {"Pa/ss!w(o)rd9", "Pa%2Fss!w(o)rd9"},
        {"Pa&ss<w>rd9", "Pa&amp;ss&lt;w&gt;rd9"},
        {"Pa&ss<w>rd9", "Pa&#38;ss&#x3C;w&#x3e;rd9"},
        {"Pa&ss<w>rd9", "Pa\\u0026ss\\u003cw>rd9"},
        {"k\xf0\x9f\x94\x91y9z", "k\\ud83d\\udd11y9z"},
        {"100% sure", "100%25+sure"},
        {"Sec r3t+Pw&x", "Sec%2520r3t%252BPw%2526x"},
        {"Sec r3t+Pw&x", "Sec%25252520r3t%25252BPw%252526x"},
        // A JSON text's escapes percent-encoded once and twice, as a query
        // carries a JSON text.
        {"Pa\"ss\\wd9", "Pa%5C%22ss%5C%5Cwd9"},
        {"Pa\"ss\\wd9", "Pa%255C%2522ss%255C%255Cwd9"},
        {"Sec r3t+Pw&x", "Sec&#032;r3t&#43;Pw&AMP;x"},
    };
    for (const auto& m : mixed) {
        EXPECT_EQ(WithoutCredentials("said: " + m.form + ".", {m.secret}), "said: ***.") << m.form;
        EXPECT_EQ(WithoutCredentials("said: " + m.form.substr(0, m.form.size() - 1) + ".", {m.secret}),
                  "said: " + m.form.substr(0, m.form.size() - 1) + ".")
            << "a secret cut short is not the secret: " << m.form;
    }
    // Base64 whose standard form holds '+' and '/': the URL-safe form
    // ('-' and '_') differs, padded or not; a query percent-encodes '+', '/'
    // and '=', a JSON encoder may escape '/'.
    for (const char* form : {"cHc+Pj8/fg==", "cHc+Pj8/fg", "cHc-Pj8_fg==", "cHc-Pj8_fg", "cHc%2BPj8%2Ffg%3D%3D",
                             "cHc-Pj8_fg%3D%3D", R"(cHc+Pj8\/fg==)", R"(cHc+Pj8\\\/fg)"})
        EXPECT_EQ(WithoutCredentials(std::string("said: ") + form + ".", {"pw>>??~"}), "said: ***.") << form;
    // A reply quoted in a reply: each JSON escaping again doubles every
    // backslash and escapes every quote, any number of times, whatever
    // escapes each encoder chose (\u0022 for a quote, a short escape
    // written as \u005c); only the secret's own stretch is hidden. The
    // same escaped forms cut short, or of another password, stay.
    const std::string quoted = "Pa\"ss\\wd9";
    std::vector<std::string> escaped{quoted};
    for (int depth = 1; depth <= 12; ++depth) {
        std::string again;
        for (const char c : escaped.back()) {
            if (c == '"' || c == '\\')
                again += '\\';
            again += c;
        }
        escaped.push_back(again);
    }
    for (const char* form : {R"(Pa\\u0022ss\\\\wd9)", R"(Pa\\\u0022ss\\\\wd9)", R"(Pa\u005c\"ss\u005c\u005cwd9)"})
        escaped.push_back(form);
    for (const std::string& form : escaped) {
        EXPECT_EQ(WithoutCredentials("said: \"" + form + "\".", {quoted}), "said: \"***\".") << form;
        const std::string cut = "said: \"" + form.substr(0, form.size() - 1) + "\".";
        EXPECT_EQ(WithoutCredentials(cut, {quoted}), cut);
        EXPECT_EQ(WithoutCredentials("said: " + form, {"Pa\"ss/wd9"}), "said: " + form);
    }
    // A hostile run of backslashes as long as the text allows is read
    // through, and kept.
    const std::string run = std::string(1 << 20, '\\') + "\"";
    EXPECT_EQ(WithoutCredentials(run, {quoted, "\\\"ab9"}), run);

    // A remembered secret is hidden from every later text and log line,
    // until it is forgotten.
    medra::test::LogCapture log;
    RememberSecret("user:" + pw);
    EXPECT_EQ(WithoutCredentials("user:" + pw + " is dXNlcjpww6RzcyB3MHJkLyJxIiYrMQ== here"), "*** is *** here");
    AddLog("the service said: wrong dXNlcjpww6RzcyB3MHJkLyJxIiYrMQ==");
    ForgetSecretsForTests();
    EXPECT_EQ(WithoutCredentials("user:" + pw), "user:" + pw);
    ASSERT_TRUE(log.Contains("the service said"));
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("dXNlcjpww6RzcyB3MHJkLyJxIiYrMQ"), std::string::npos) << line;
}

// Words of a server's free text that look like tokens are hidden; words,
// numbers, dates, names and file names stay.
TEST(Credentials, TokenLikeWordsOfAServerText)
{
    struct Row {
        const char* text;
        const char* shown;
    };
    const Row rows[] = {
        {"use eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2ln now", "use *** now"},
        {"session 9f86d081884c7d659a2feaa0c55ad015 expired", "session *** expired"},
        {"id 550e8400-e29b-41d4-a716-446655440000", "id ***"},
        {R"({"code":"Zk9vYmFyMTIzNDU2Nzg5MGFiY2Q="})", R"({"code":"***"})"},
        {"tok-1 and 12345678901234567890", "tok-1 and 12345678901234567890"},
        {"OR1_240105_080000.medra at 2024-01-05T08:00:00Z", "OR1_240105_080000.medra at 2024-01-05T08:00:00Z"},
        {"Operating_Room_12_240105_080000.medra", "Operating_Room_12_240105_080000.medra"},
        {"/api/filelist?notimestamp=1 failed: wrong id or password",
         "/api/filelist?notimestamp=1 failed: wrong id or password"},
        {"eyJ alone and a.b.c", "eyJ alone and a.b.c"},
        // Letters alone in mixed case, and hex digits.
        {"your session key is kJhGfDsAqWeRtYuIoPlMnBvCxZaSdFgH, keep it", "your session key is ***, keep it"},
        {R"({"ok":1,"list":["deadbeefdeadbeefdeadbeef00000000"]})", R"({"ok":1,"list":["***"]})"},
        {"XMLHttpRequestHandlerFactoryProviderException at McDonaldsHealthCareSystemIntegration",
         "XMLHttpRequestHandlerFactoryProviderException at McDonaldsHealthCareSystemIntegration"},
        {"deadbeefcafebabefeed and 20241231235959000000", "deadbeefcafebabefeed and 20241231235959000000"},
        {"in callGetValueFromTheServerAndParseItNow", "in callGetValueFromTheServerAndParseItNow"},
        {"no ICU1Bed4A_240315_101500.medra here; 9f86d081884c7d659a2feaa0c55ad015.",
         "no ICU1Bed4A_240315_101500.medra here; ***."},
    };
    for (const Row& r : rows)
        EXPECT_EQ(WithoutTokenLikeWords(r.text), r.shown) << r.text;
}

// Every log line goes through it, whoever writes it.
TEST(Credentials, NoLogLineShowsOne)
{
    medra::test::LogCapture log;
    AddLog(R"(server said {"access_token":"live-token-1"})");
    ASSERT_TRUE(log.Contains("server said"));
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("live-token-1"), std::string::npos) << line;
}

}  // namespace
