// Credentials in what the program shows and logs: hidden wherever a server
// reply or a request path puts them, everything else left as it was.
#include "core/Credentials.h"

#include "core/Encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>

#include "support/LogCapture.h"

namespace {

// Encoders a server may wrap an echoed secret in, in the variants
// encoders differ by.
namespace layers {

std::string Json(const std::string& s, bool asciiOnly)
{
    // A text that is no UTF-8 is Latin-1: each byte a character.
    if (asciiOnly && !IsValidUtf8(s)) {
        std::string o;
        for (unsigned char c : s) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            if (c == '"' || c == '\\')
                o += std::string("\\") + char(c);
            else
                o += c >= 0x80 || c < 0x20 ? std::string(buf) : std::string(1, char(c));
        }
        return o;
    }
    std::string o;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t len = 1;
        if (asciiOnly && c >= 0xC0) {
            len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            cp = c & (0x3F >> (len - 1));
            for (size_t k = 1; k < len && i + k < s.size(); ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        char buf[16];
        if (c == '"' || c == '\\') {
            o += '\\';
            o += char(c);
        } else if (c < 0x20 || (asciiOnly && cp >= 0x80 && len > 1)) {
            if (cp >= 0x10000) {
                std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + ((cp - 0x10000) >> 10),
                              0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                std::snprintf(buf, sizeof buf, "\\u%04x", cp);
            }
            o += buf;
        } else {
            o.append(s, i, len);
        }
        i += len;
    }
    return o;
}

std::string Percent(const std::string& s, bool plusForBlank)
{
    std::string o;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            o += char(c);
        } else if (c == ' ' && plusForBlank) {
            o += '+';
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            o += buf;
        }
    }
    return o;
}

std::string Html(const std::string& s, bool numbered)
{
    // Named: every character that has a name by it, as PHP's htmlentities
    // writes them (Latin-1 letters too: "&uuml;"); numbered: the signs of
    // ASCII by their numbers, all else as it is.
    // The names of the characters the passwords below hold.
    static const std::pair<unsigned, const char*> kNames[] = {
        {0xA9, "copy"}, {0xDC, "Uuml"}, {0xEF, "iuml"}, {0xFC, "uuml"}};
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (!numbered && (c == 0xC2 || c == 0xC3) && i + 1 < s.size()) {
            const unsigned cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
            const auto* named =
                std::find_if(std::begin(kNames), std::end(kNames), [&](const auto& n) { return n.first == cp; });
            if (named != std::end(kNames)) {
                o += std::string("&") + named->second + ";";
                ++i;
                continue;
            }
        }
        if (numbered && !std::isalnum(c) && c < 0x80) {
            o += "&#" + std::to_string(c) + ";";
        } else if (c == '&') {
            o += "&amp;";
        } else if (c == '<') {
            o += "&lt;";
        } else if (c == '>') {
            o += "&gt;";
        } else if (c == '"') {
            o += "&quot;";
        } else {
            o += char(c);
        }
    }
    return o;
}

std::string B64(const std::string& s, bool urlSafe)
{
    std::string o = Base64Encode(s, !urlSafe);
    if (urlSafe) {
        std::replace(o.begin(), o.end(), '+', '-');
        std::replace(o.begin(), o.end(), '/', '_');
    }
    return o;
}

// The Latin-1 bytes of a UTF-8 text; oneByte is cleared when a character
// has none there.
std::string Latin1(const std::string& s, bool& oneByte)
{
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        uint32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
        for (size_t k = 1; k < len && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        oneByte = oneByte && cp <= 0xFF;
        out += static_cast<char>(cp);
        i += len;
    }
    return out;
}

// Layer `kind` (0 JSON, 1 percent, 2 HTML, 3 Base64) in variant `variant`.
std::string Apply(int kind, bool variant, const std::string& s)
{
    switch (kind) {
    case 0: return Json(s, variant);
    case 1: return Percent(s, variant);
    case 2: return Html(s, variant);
    default: return B64(s, variant);
    }
}

}  // namespace layers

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

// Passwords with every character a layer escapes ('%' and two hex digits,
// '"', '\\', '&', '+', a blank, non-ASCII), echoed under up to four layers
// of JSON string escapes, percent-encoding, HTML entities and Base64 in
// every order and in each layer's variants (non-ASCII as it is or as \\u
// escapes, '+' or %20 for a blank, named or numbered entities, standard or
// URL-safe Base64), from the password's UTF-8 and from its Latin-1 bytes:
// none is shown. A password differing in its last character, under the
// same layers, is shown as it was.
TEST(Credentials, ASecretIsHiddenUnderUpToFourLayersInAnyOrder)
{
    const std::string passwords[] = {
        "M\xc3\xbcller%2024", "Pa\"ss%20wd!",   "Qu\"ote\\Back7",
        "p%41ss&amp;w<9>",    "Sp ace+Plus%2B", "\xc3\x9cn\xc3\xaf\xc2\xa9 d\xe2\x82\xac\xf0\x9f\x94\x91",
    };
    size_t forms = 0;
    for (const std::string& pw : passwords) {
        std::string other = pw;
        other.back() = other.back() == '9' ? '8' : '9';
        std::vector<std::pair<std::string, std::string>> bases{{pw, other}};
        // Latin-1, where every character has a byte there.
        bool oneByte = true;
        const std::string latin1 = layers::Latin1(pw, oneByte), otherLatin1 = layers::Latin1(other, oneByte);
        if (oneByte && latin1 != pw)
            bases.emplace_back(latin1, otherLatin1);
        for (const auto& [base, near] : bases) {
            for (int depth = 0; depth <= 4; ++depth) {
                const int orders = 1 << (3 * depth);  // 8 layer variants a level
                for (int code = 0; code < orders; ++code) {
                    std::string form = base, nearForm = near;
                    for (int d = 0; d < depth; ++d) {
                        const int k = (code >> (3 * d)) & 7;
                        form = layers::Apply(k >> 1, k & 1, form);
                        nearForm = layers::Apply(k >> 1, k & 1, nearForm);
                    }
                    ++forms;
                    ASSERT_EQ(WithoutCredentials("said: " + form + " .", {pw}), "said: *** .")
                        << "layers " << depth << "/" << code << ": " << form;
                    ASSERT_EQ(WithoutCredentials("said: " + nearForm + " .", {pw}), "said: " + nearForm + " .")
                        << "layers " << depth << "/" << code << ": " << nearForm;
                }
            }
        }
    }
    EXPECT_GT(forms, 6u * 4681u);
}

// A secret inside a longer text that a layer wraps whole, as a server
// wraps its message: the Base64 of a sentence put in a form after a word
// ('+' for the blank before it), that Base64 broken into MIME lines of 76
// with the secret across a break, and a non-ASCII secret in Latin-1 bytes
// amid JSON escapes of what Latin-1 has no byte for. The same texts from a
// secret differing in its last character are shown as they were.
TEST(Credentials, ASecretInsideAWrappedTextIsHidden)
{
    struct Row {
        std::string secret, text, near;
    };
    const Row rows[] = {
        {"hunter2!x", "Sorry+dGhlIHBhc3N3b3JkIGh1bnRlcjIheCBpcyB3cm9uZw%3D%3D",
         "Sorry+dGhlIHBhc3N3b3JkIGh1bnRlcjIheSBpcyB3cm9uZw%3D%3D"},
        {"hunter2!x",
         "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQSB3cm9uZyBwYXNzd29yZCBo\r\n"
         "dW50ZXIyIXggZm9yIHVzZXIgYm9i",
         "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQSB3cm9uZyBwYXNzd29yZCBo\r\n"
         "dW50ZXIyIXkgZm9yIHVzZXIgYm9i"},
        {"hunter2!x",
         "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQSB3cm9uZyBwYXNzd29yZCBo\n"
         "dW50ZXIyIXggZm9yIHVzZXIgYm9i",
         "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQSB3cm9uZyBwYXNzd29yZCBo\n"
         "dW50ZXIyIXkgZm9yIHVzZXIgYm9i"},
        {"b\xe2\x82\xac&\xc3\xa9", "b\\u20AC&\xe9", "b\\u20AC&\xe8"},
        {"b\xe2\x82\xac&\xc3\xa9", "b\\u20ac&amp;\xe9", "b\\u20ac&amp;\xe8"},
    };
    for (const Row& row : rows) {
        // The stretch that holds the secret goes; of Base64 that is the
        // characters that hold its bytes, not the whole word.
        const std::string shown = WithoutCredentials("said: " + row.text + " .", {row.secret});
        EXPECT_NE(shown.find("***"), std::string::npos) << row.text;
        EXPECT_EQ(shown.find(row.text), std::string::npos) << shown;
        EXPECT_EQ(WithoutCredentials("said: " + row.near + " .", {row.secret}), "said: " + row.near + " .") << row.near;
    }
}

// Echoes a server wraps: each form of a password (as it is, JSON-escaped,
// percent-encoded, as HTML entities, in Base64, in each layer's variants)
// split at every place by a line break (LF, CRLF, CR, with the next line's
// indentation) or by other blanks (a blank, a tab, two blanks; in an
// escaped form that keeps a blank of the password, line breaks only), and the
// password with one of its own blanks replaced by a line break: none is
// shown. The same password differing in one character (the last, and one
// in the middle, into another or into a blank), split in the same place by
// the same blanks, is shown as it was, and so are a split echo cut short
// and ordinary wrapped texts that hold pieces of the passwords.
TEST(Credentials, AnEchoSplitByALineBreakOrBlanksIsHidden)
{
    const std::string passwords[] = {
        "Summer2024!x",
        "M\xc3\xbcller%2024",
        "Pa\"ss%20wd!",
        "Qu\"ote\\Back7",
        "p%41ss&amp;w<9>",
        "Sp ace+Plus%2B",
        "\xc3\x9cn\xc3\xaf\xc2\xa9 d\xe2\x82\xac\xf0\x9f\x94\x91",
    };
    const std::string lineBreaks[] = {"\n", "\r\n", "\r", "\n    ", "\r\n\t"};
    const std::string otherBlanks[] = {" ", "\t", "  "};
    std::vector<std::string> splits(std::begin(lineBreaks), std::end(lineBreaks));
    splits.insert(splits.end(), std::begin(otherBlanks), std::end(otherBlanks));
    // The password with one ASCII letter or digit changed (into another,
    // or into a blank): the first at or after `at` (forward) or at or
    // before it.
    auto changed = [](std::string pw, size_t at, bool forward, bool toBlank = false) {
        while (!std::isalnum(static_cast<unsigned char>(pw[at])))
            at += forward ? 1 : -1;
        pw[at] = toBlank                                            ? ' '
                 : pw[at] == '9'                                    ? '8'
                 : std::isdigit(static_cast<unsigned char>(pw[at])) ? '9'
                 : pw[at] == 'x'                                    ? 'y'
                                                                    : 'x';
        return pw;
    };
    size_t split = 0, byLineBreak = 0, shown = 0, near = 0, wronglyHidden = 0;
    auto check = [&](const std::string& pw, const std::string& echo, const std::vector<std::string>& nearEchoes) {
        ++split;
        const std::string text = "said: " + echo + " .";
        const std::string got = WithoutCredentials(text, {pw});
        if (got != "said: *** .") {
            ++shown;
            ADD_FAILURE() << "shown: " << testing::PrintToString(echo) << " -> " << testing::PrintToString(got);
        }
        for (const std::string& other : nearEchoes) {
            ++near;
            const std::string otherText = "said: " + other + " .";
            if (WithoutCredentials(otherText, {pw}) != otherText) {
                ++wronglyHidden;
                ADD_FAILURE() << "hidden: " << testing::PrintToString(other);
            }
        }
    };
    for (const std::string& pw : passwords) {
        const std::string nearPws[] = {changed(pw, pw.size() - 1, false), changed(pw, pw.size() / 2, true),
                                       changed(pw, pw.size() / 2, true, true)};
        for (int kind = -1; kind < 8; ++kind) {
            auto form = [&](const std::string& p) { return kind < 0 ? p : layers::Apply(kind >> 1, kind & 1, p); };
            const std::string echo = form(pw);
            std::vector<std::string> nearForms;
            for (const std::string& n : nearPws)
                nearForms.push_back(form(n));
            for (size_t at = 1; at < echo.size(); ++at) {
                for (const std::string& blanks : splits) {
                    // A blank that is no line break, inside an escape of an
                    // echo that keeps a blank of the password as it is, is
                    // not told from that blank: only line breaks there.
                    const bool lineBreak = blanks.find_first_of("\r\n") != std::string::npos;
                    if (!lineBreak && kind >= 0 && echo.find(' ') != std::string::npos)
                        continue;
                    std::vector<std::string> nearEchoes;
                    for (const std::string& n : nearForms)
                        if (n.size() == echo.size())
                            nearEchoes.push_back(n.substr(0, at) + blanks + n.substr(at));
                    // Cut short: the split echo without its last character
                    // (not of Base64, whose padding may go).
                    if (kind >> 1 != 3)
                        nearEchoes.push_back(echo.substr(0, at) + blanks + echo.substr(at, echo.size() - at - 1));
                    byLineBreak += lineBreak;
                    check(pw, echo.substr(0, at) + blanks + echo.substr(at), nearEchoes);
                }
                // A blank of the password that the wrap took the place of.
                if (echo[at] == ' ')
                    for (const std::string& lineBreak : lineBreaks) {
                        ++byLineBreak;
                        check(pw, echo.substr(0, at) + lineBreak + echo.substr(at + 1), {});
                    }
            }
        }
    }
    // Ordinary wrapped texts that hold pieces of the passwords, with every
    // password given: each stays as it was.
    const std::string ordinary[] = {
        "Summer\n2024 schedule: the ward\r\n  opens at 8",
        "wrong password for medra.user:\r\ntry again in 5 minutes",
        "<p>M\xc3\xbcller\n   20 of 24 beds</p>",
        "{\"error\": \"Pa ss wd\",\n \"hint\": \"Sp ace Plus 2B\"}",
        "Qu ote\tBack 7 and p 41ss amp w 9",
        "U3Vt\nbWVy MjAy NA==\n",
    };
    std::vector<std::string> all(std::begin(passwords), std::end(passwords));
    for (const std::string& text : ordinary) {
        ++near;
        if (WithoutCredentials(text, all) != text) {
            ++wronglyHidden;
            ADD_FAILURE() << "hidden: " << testing::PrintToString(text);
        }
    }
    std::cout << "[figures] " << split << " split echoes (" << byLineBreak << " by a line break), " << shown
              << " shown; " << near << " texts of another password, cut short or ordinary, " << wronglyHidden
              << " hidden\n";
    EXPECT_EQ(shown, 0u);
    EXPECT_EQ(wronglyHidden, 0u);
    EXPECT_GT(split, 4000u);
}

// A wrapped echo right after a credential's name: the name's value ends at
// the first blank, and what follows the break is the rest of the password,
// so it is hidden with the rest, not left behind "***". A no-break space
// (as it stands, as "&nbsp;" or "\u00a0") is a blank as the others are.
TEST(Credentials, AWrappedEchoAfterACredentialNameIsHiddenWhole)
{
    const std::string passwords[] = {"Summer2024!x", "correct horse"};
    const std::string names[] = {
        "Password: ", "pw=", "token=", "Bearer ", "secret: ", "wrong password for medra.user: "};
    const std::string blanks[] = {"\n", "\r\n", "\r", "\t", " ", "\n    ", "\xc2\xa0", "&nbsp;", "\\u00a0"};
    size_t echoes = 0, shown = 0;
    for (const std::string& pw : passwords)
        for (const std::string& name : names)
            for (const std::string& blank : blanks)
                for (size_t at = 1; at < pw.size(); ++at) {
                    const std::string text = name + pw.substr(0, at) + blank + pw.substr(at) + "\nnext line";
                    const std::string got = WithoutCredentials(text, {pw});
                    ++echoes;
                    if (got != name + "***\nnext line") {
                        ++shown;
                        ADD_FAILURE() << testing::PrintToString(text) << " -> " << testing::PrintToString(got);
                    }
                }
    std::cout << "[figures] " << echoes << " wrapped echoes after a name, " << shown << " shown\n";
    EXPECT_EQ(shown, 0u);
    // The same password with a character changed, split by a no-break
    // space, stays as it was.
    for (const std::string& text : {std::string("said: Summer\xc2\xa0"
                                                "2024!y ."),
                                    std::string("said: Summe\xc2\xa0"
                                                "2024!x ."),
                                    std::string("said: Summer&nbsp;2025!x .")})
        EXPECT_EQ(WithoutCredentials(text, {"Summer2024!x"}), text);
}

// The forms a tester saw shown, as a server put them in a page: a password
// with '%' and two hex digits JSON-escaped twice and three times (its
// non-ASCII as \\u escapes), a JSON body with an escaped quote quoted by an
// HTML error page, a non-ASCII password echoed in Latin-1.
TEST(Credentials, ThePasswordsOnceShownAreHidden)
{
    const struct {
        std::string secret, page;
    } rows[] = {
        {"M\xc3\xbcller%2024", R"({"error":"{\"msg\":\"wrong M\\u00fcller%2024\"}"})"},
        {"M\xc3\xbcller%2024", R"({"e":"{\"e\":\"{\\\"pw\\\":\\\"M\\\\u00fcller%2024\\\"}\"}"})"},
        {"Pa\"ss%20wd!", R"({"e":"{\"pw\":\"Pa\\\"ss%20wd!\"}"})"},
        {"Pa\"ss%20wd!", R"({"e":"{\"e\":\"{\\\"pw\\\":\\\"Pa\\\\\\\"ss%20wd!\\\"}\"}"})"},
        {"Qu\"ote\\Back7", "<html><pre>{&quot;pw&quot;:&quot;Qu\\&quot;ote\\\\Back7&quot;}</pre></html>"},
        {"M\xc3\xbcller%2024", "<p>user M\xfcller%2024 unknown</p>"},
        // Its UTF-8 bytes read as Latin-1 and written in UTF-8 again.
        {"M\xc3\xbcller%2024", "<p>user M\xc3\x83\xc2\xbcller%2024 unknown</p>"},
    };
    // Five layers, one more than asked for.
    for (const std::string pw : {"M\xc3\xbcller%2024", "Qu\"ote\\Back7"})
        for (const std::vector<int>& kinds : std::vector<std::vector<int>>{
                 {0, 1, 2, 3, 0}, {3, 2, 1, 0, 0}, {1, 1, 1, 1, 1}, {2, 2, 2, 2, 2}, {0, 3, 0, 3, 0}}) {
            std::string form = pw;
            for (size_t d = 0; d < kinds.size(); ++d)
                form = layers::Apply(kinds[d], d % 2 == 1, form);
            EXPECT_EQ(WithoutCredentials("said: " + form + " .", {pw}), "said: *** .") << form;
        }
    for (const auto& r : rows) {
        const std::string shown = WithoutCredentials(r.page, {r.secret});
        EXPECT_NE(shown.find("***"), std::string::npos) << r.page << " -> " << shown;
        for (const char* piece : {"ller%2024", "ss%20wd", "ote\\\\Back7", "Back7"})
            EXPECT_EQ(shown.find(piece), std::string::npos) << r.page << " -> " << shown;
    }
}

// Only the head of a long text is read, cleaned and given back, and a
// secret the cut ends short is hidden to the end; a text within the head
// is cleaned whole, and a head whose end is no start of a secret keeps it.
TEST(Credentials, OnlyTheHeadOfALongTextIsRead)
{
    const std::string pw = "Pa\"ss%20wd!";
    const std::string twice = layers::Json(layers::Json(pw, false), false);
    // Escapes all through, far longer than the head.
    std::string hostile;
    while (hostile.size() < (10u << 20))
        hostile += "\\\\u005c&amp;quot;%2525&#x5c;" + twice;
    const std::string head = HeadWithoutCredentials(hostile, 4096, {pw});
    EXPECT_LE(head.size(), 4096u);
    EXPECT_EQ(head.find("ss%20wd"), std::string::npos);
    EXPECT_EQ(head.substr(0, 10), hostile.substr(0, 10));

    const std::string pad(4096, '.');
    for (size_t cutAt = 1; cutAt < twice.size(); ++cutAt) {
        const std::string text = pad.substr(0, 4096 - cutAt) + twice + " and more";
        EXPECT_EQ(HeadWithoutCredentials(text, 4096, {pw}), pad.substr(0, 4096 - cutAt) + "***") << cutAt;
        // The same bytes as a whole text: a secret cut short is no secret.
        const std::string whole = text.substr(0, 4096);
        EXPECT_EQ(HeadWithoutCredentials(whole, 4096, {pw}), whole) << cutAt;
    }
    const std::string otherEnd = pad + "Xa\\\"ss%2";
    EXPECT_EQ(HeadWithoutCredentials(otherEnd + " and more", otherEnd.size(), {pw}), otherEnd);
    EXPECT_EQ(HeadWithoutCredentials("said " + twice + " .", 4096, {pw}), "said *** .");
}

// Words of a server's free text that look like tokens are hidden; words,
// numbers, dates, names and file names stay.
// A secret with a character beyond 16 bits, its other characters escaped
// once and the whole escaped again with that character as two halves: a
// head cut anywhere in it, between the halves too, shows none of it.
TEST(Credentials, AHeadCutBetweenTheHalvesOfACharacterShowsNoneOfTheSecret)
{
    const std::string pw = "Zebra\xf0\x9f\x98\x80x";
    const std::string twice = layers::Json("Zebr\\u0061\xf0\x9f\x98\x80x", true);
    ASSERT_EQ(twice, "Zebr\\\\u0061\\ud83d\\ude00x");
    const std::string pad(4096, '.');
    for (size_t cutAt = 1; cutAt < twice.size(); ++cutAt) {
        const std::string text = pad.substr(0, 4096 - cutAt) + twice + " and more";
        EXPECT_EQ(HeadWithoutCredentials(text, 4096, {pw}), pad.substr(0, 4096 - cutAt) + "***")
            << twice.substr(0, cutAt);
    }
    EXPECT_EQ(WithoutCredentials("said " + twice + " .", {pw}), "said *** .");
}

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
