#include "core/Credentials.h"

#include "core/Encoding.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <iterator>
#include <mutex>
#include <unordered_map>

namespace {

constexpr std::string_view kHidden = "***";
// Secrets remembered at once (a sign-in keeps three: the password, the
// user and password of a Basic value, the token).
constexpr size_t kMaxRememberedSecrets = 16;

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The value of `digits` hex digits at text[at], or -1.
long HexAt(std::string_view text, size_t at, size_t digits)
{
    if (at + digits > text.size())
        return -1;
    long v = 0;
    for (size_t i = 0; i < digits; ++i) {
        const int d = HexDigit(text[at + i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// The code point of the UTF-8 character at s[at] and its length (a byte
// that starts none stands for itself).
size_t CodePointAt(std::string_view s, size_t at, uint32_t& cp)
{
    const auto b = static_cast<unsigned char>(s[at]);
    const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len <= 1 || at + len > s.size()) {
        cp = b;
        return 1;
    }
    cp = b & (0xFF >> (len + 1));
    for (size_t i = 1; i < len; ++i) {
        const auto c = static_cast<unsigned char>(s[at + i]);
        if ((c & 0xC0) != 0x80) {
            cp = b;
            return 1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

// A character written as an HTML entity at text[at] ('&'): its code point
// and the entity's length, or 0.
size_t EntityAt(std::string_view text, size_t at, uint32_t& cp)
{
    const size_t semi = text.substr(at, 12).find(';');
    if (semi == std::string_view::npos || semi < 2)
        return 0;
    const std::string_view name = text.substr(at + 1, semi - 1);
    static const std::pair<std::string_view, uint32_t> kNamed[] = {{"amp", '&'},  {"lt", '<'},    {"gt", '>'},
                                                                   {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
    auto same = [](std::string_view a, std::string_view b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    };
    for (const auto& [n, v] : kNamed)
        if (same(name, n)) {  // "&AMP;" too, as browsers read it
            cp = v;
            return semi + 1;
        }
    // The Latin-1 letters and signs by their names, as an encoder that
    // names every character it can writes them ("&uuml;" for 0xFC).
    static constexpr std::string_view kLatin1Names[] = {
        "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
        "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
        "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
        "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
        "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
        "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
        "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
        "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
        "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};
    for (size_t k = 0; k < std::size(kLatin1Names); ++k)
        if (name == kLatin1Names[k]) {
            cp = uint32_t(0xA0 + k);
            return semi + 1;
        }
    if (name == "euro") {
        cp = 0x20AC;
        return semi + 1;
    }
    if (name[0] != '#' || name.size() < 2)
        return 0;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    uint32_t v = 0;
    for (size_t i = hex ? 2 : 1; i < name.size(); ++i) {
        const int d =
            hex ? HexDigit(name[i]) : (std::isdigit(static_cast<unsigned char>(name[i])) ? name[i] - '0' : -1);
        if (d < 0 || v > 0x10FFFF)
            return 0;
        v = v * (hex ? 16 : 10) + uint32_t(d);
    }
    cp = v;
    return semi + 1;
}

// The character a JSON string's escape at text[at] stands for (a short
// one, \u and four hex digits, a character beyond 16 bits as its two
// surrogates) and the escape's length; 0 where no escape stands there.
size_t JsonEscapeAt(std::string_view text, size_t at, uint32_t& cp)
{
    if (at + 1 >= text.size() || text[at] != '\\')
        return 0;
    static constexpr std::string_view kShort = "\"\\/bfnrt", kMeans = "\"\\/\b\f\n\r\t";
    const char e = text[at + 1];
    if (const size_t k = kShort.find(e); k != std::string_view::npos) {
        cp = static_cast<unsigned char>(kMeans[k]);
        return 2;
    }
    const long u = e == 'u' ? HexAt(text, at + 2, 4) : -1;
    if (u < 0)
        return 0;
    if (u >= 0xD800 && u < 0xDC00) {
        const long low = text.substr(at + 6, 2) == "\\u" ? HexAt(text, at + 8, 4) : -1;
        if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
            return 12;
        }
        // A first half without its second (a text cut between them) stands
        // for no character: it stays as it is, an escape the cut left.
        return 0;
    }
    cp = static_cast<uint32_t>(u);
    return 6;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsLineBreak(char c)
{
    return c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The longest run of blanks seen through inside an echo: a line break with
// the indentation a server puts before the next line.
constexpr size_t kMaxInsertedBlanks = 64;

// The length of the blank at text[t]: an ASCII blank, or a no-break space
// in UTF-8 (what an HTML page's "&nbsp;" and a JSON "\u00a0" read as, and
// what a page puts where it keeps words together); 0 where none stands.
size_t BlankAt(std::string_view text, size_t t)
{
    if (t < text.size() && IsBlank(text[t]))
        return 1;
    return t + 1 < text.size() && text[t] == '\xc2' && text[t + 1] == '\xa0' ? 2 : 0;
}

// The length of the run of blanks at text[t] (0 when none stands there, or
// when it is longer than kMaxInsertedBlanks).
size_t BlankRunAt(std::string_view text, size_t t)
{
    size_t end = t;
    for (size_t len = 0; (len = BlankAt(text, end)) > 0 && end - t <= kMaxInsertedBlanks;)
        end += len;
    return end - t > kMaxInsertedBlanks ? 0 : end - t;
}

// Where a secret written at text[t] ends, each of its characters as it is
// or in any of the escapes a server may put it in (percent-encoded, '+' for
// a blank, a JSON string's escapes, an HTML entity), in any mix; npos where
// it does not stand there. A run of blanks that a server put between two of
// its characters (a line break where it wraps its text, LF or CRLF, with
// the next line's indentation) is read through, and a blank of the secret
// may stand as such a run (the wrap took its place). `steps` bounds the
// tries where escapes overlap.
// `cut`: the text is the head of a longer one, so a secret that the text's
// end cuts short (within one of its characters' escapes, too) ends there.
size_t SecretEndAt(std::string_view secret, size_t s, std::string_view text, size_t t, int& steps, bool cut)
{
    if (s == secret.size())
        return t;
    if (t >= text.size())
        return cut && s > 0 ? text.size() : std::string_view::npos;
    if (--steps < 0)
        return std::string_view::npos;
    const auto byte = static_cast<unsigned char>(secret[s]);
    uint32_t cp = 0;
    const size_t cpLen = CodePointAt(secret, s, cp);
    const char c = text[t];
    auto next = [&](size_t secretBytes, size_t textBytes) {
        return SecretEndAt(secret, s + secretBytes, text, t + textBytes, steps, cut);
    };
    size_t end = std::string_view::npos;
    if (static_cast<unsigned char>(c) == byte && (end = next(1, 1)) != std::string_view::npos)
        return end;
    if (s > 0 && BlankAt(text, t) > 0) {
        if (const size_t run = BlankRunAt(text, t); run > 0) {
            // Inserted between two characters, or standing for a blank of
            // the secret.
            if ((end = next(0, run)) != std::string_view::npos)
                return end;
            if (IsBlank(char(byte)) && (end = next(1, run)) != std::string_view::npos)
                return end;
        }
    }
    if (c == '+' && byte == ' ' && (end = next(1, 1)) != std::string_view::npos)
        return end;
    // A character of Latin-1 as its one byte amid escapes (a server that
    // keeps one byte a character and escapes the rest).
    if (cpLen > 1 && cp <= 0xFF && static_cast<unsigned char>(c) == cp &&
        (end = next(cpLen, 1)) != std::string_view::npos)
        return end;
    // Percent-encoded once ("%21" for '!') or any number of times ("%2521",
    // "%252521"), as a query put in a query is.
    for (size_t at = t + 1; c == '%' && --steps >= 0; at += 2) {
        if (HexAt(text, at, 2) == long(byte) && (end = next(1, at + 2 - t)) != std::string_view::npos)
            return end;
        if (text.substr(at, 2) != "25")
            break;
    }
    if (c == '\\') {
        uint32_t v = 0;
        if (const size_t len = JsonEscapeAt(text, t, v);
            len > 0 && v == cp && (end = next(cpLen, len)) != std::string_view::npos)
            return end;
    }
    if (c == '&') {
        uint32_t v = 0;
        if (const size_t len = EntityAt(text, t, v);
            len > 0 && v == cp && (end = next(cpLen, len)) != std::string_view::npos)
            return end;
    }
    // An escape that the cut leaves unfinished (the longest, a surrogate
    // pair, is twelve bytes).
    if (cut && s > 0 && (c == '%' || c == '\\' || c == '&') && text.size() - t < 12)
        return text.size();
    return std::string_view::npos;
}

// A secret in the forms a server may echo its bytes in before it escapes
// them: as it is, in Latin-1 (a server that keeps text in one byte a
// character), as its UTF-8 bytes each read as Latin-1 and written in UTF-8
// again, and each of those in Base64 (standard and URL-safe, padded or not).
struct SecretForms {
    std::string secret;
    std::vector<std::string> forms;
    bool operator==(const SecretForms&) const = default;
};

SecretForms FormsOf(const std::string& secret)
{
    SecretForms out{secret, {}};
    auto add = [&](const std::string& form) {
        if (form.size() >= kMinSecretBytes && std::find(out.forms.begin(), out.forms.end(), form) == out.forms.end())
            out.forms.push_back(form);
    };
    std::vector<std::string> plain{secret};
    std::string latin1, twice;
    bool oneByte = true;
    for (size_t i = 0; i < secret.size();) {
        uint32_t cp = 0;
        i += CodePointAt(secret, i, cp);
        oneByte = oneByte && cp <= 0xFF;
        latin1 += static_cast<char>(cp);
    }
    for (unsigned char b : secret)
        AppendUtf8(twice, b);
    if (oneByte && latin1 != secret)
        plain.push_back(latin1);
    if (twice != secret)
        plain.push_back(twice);
    for (const std::string& form : plain)
        add(form);
    for (const std::string& form : plain)
        for (bool pad : {true, false}) {
            std::string b64 = Base64Encode(form, pad);
            add(b64);
            std::replace(b64.begin(), b64.end(), '+', '-');
            std::replace(b64.begin(), b64.end(), '/', '_');
            add(b64);
        }
    return out;
}

std::mutex rememberedMutex;
std::deque<SecretForms> remembered;

bool IsCredentialWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool EndsWith(const std::string& word, std::string_view end)
{
    return word.size() >= end.size() && word.compare(word.size() - end.size(), end.size(), end) == 0;
}

// `quoted`: the name stands in quotes as a JSON member's does.
bool NamesCredential(const std::string& lowerWord, bool quoted)
{
    // A list of tokens only as a member of JSON: "the frame's tokens: 3"
    // counts parts of a message.
    if (EndsWith(lowerWord, "token") || (quoted && EndsWith(lowerWord, "tokens")))
        return true;
    static const char* const kNames[] = {
        "password",      "pw",         "passwd",    "pwd",         "passcode",  "passphrase",  "secret",
        "client_secret", "secret_key", "secretkey", "private_key", "apikey",    "api_key",     "api-key",
        "x-api-key",     "access_key", "accesskey", "auth",        "bearer",    "credential",  "credentials",
        "jwt",           "ticket",     "session",   "session_id",  "sessionid", "session_key", "sessionkey",
        "sid",           "cookie",     "set-cookie"};
    return std::find(std::begin(kNames), std::end(kNames), lowerWord) != std::end(kNames);
}

// Names whose values are only secret when they are long: an id of a few
// characters (a bed's "Session=2") is a name, not a key to anything.
bool NamesLongId(const std::string& lowerWord)
{
    static const char* const kNames[] = {"session", "session_id", "sessionid", "sid", "ticket"};
    return std::find(std::begin(kNames), std::end(kNames), lowerWord) != std::end(kNames);
}
constexpr size_t kMinIdBytes = 8;

// Whether the word after "Basic" is a Basic value: Base64 of a user and
// password joined by ':', in printable text.
bool IsBasicValue(std::string_view word)
{
    const std::vector<uint8_t> bytes = Base64Decode(word);
    if (bytes.size() < 2)
        return false;
    bool colon = false;
    for (uint8_t b : bytes) {
        if (b < 0x20 || b == 0x7F)
            return false;
        colon = colon || b == ':';
    }
    return colon && IsValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Where a JSON object or array value starting at text[at] ends (past its
// closing bracket, or the text's end where it is cut short).
size_t BracketedEnd(std::string_view text, size_t at)
{
    int depth = 0;
    bool inString = false;
    for (size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return i + 1;
        }
    }
    return text.size();
}

// A text with some of its escapes read, and for each of its bytes the
// stretch of the first text it came from.
struct Level {
    struct Span {
        uint32_t begin, end;
    };
    std::string text;
    std::vector<Span> from;
};

// The layers a server may wrap a text in, read one at a time; JsonOrPercent
// reads both kinds in one pass (a JSON text put in a query, each level).
enum class Layer { Json, Percent, Entity, Base64, JsonOrPercent };

bool IsBase64DigitChar(char c)
{
    return Base64DigitValue(c) >= 0;
}

// Base64 shorter than this holds no secret (four bytes are six characters).
constexpr size_t kMinBase64Chars = 6;

// `in` with one layer read: each escape of the layer becomes what it stands
// for (Base64: each run of its characters, standard or URL-safe, becomes its
// bytes), all else stays. False when the layer has nothing to read in `in`.
bool ReadLayer(Layer layer, const Level& in, Level& out)
{
    const std::string_view t(in.text);
    out.text.clear();
    out.from.clear();
    out.text.reserve(t.size());
    out.from.reserve(t.size());
    bool read = false;
    std::vector<size_t> digitsAt;
    // The bytes appended last came from in.text[a, b).
    auto came = [&](size_t a, size_t b) {
        out.from.resize(out.text.size(), Level::Span{in.from[a].begin, in.from[b - 1].end});
    };
    for (size_t i = 0; i < t.size();) {
        if (layer == Layer::Base64 && IsBase64DigitChar(t[i])) {
            // The run's digits; a line break after a whole number of groups
            // (MIME breaks Base64 into lines of 76) continues the run.
            digitsAt.clear();
            size_t j = i;
            for (;;) {
                while (j < t.size() && IsBase64DigitChar(t[j]))
                    digitsAt.push_back(j++);
                const size_t lineBreak = t.substr(j, 2) == "\r\n" ? 2 : t.substr(j, 1) == "\n" ? 1 : 0;
                if (lineBreak == 0 || digitsAt.size() % 4 != 0 || j + lineBreak >= t.size() ||
                    !IsBase64DigitChar(t[j + lineBreak]))
                    break;
                j += lineBreak;
            }
            size_t padEnd = j;
            while (padEnd < t.size() && padEnd - j < 2 && t[padEnd] == '=')
                ++padEnd;
            const size_t chars = digitsAt.size();
            if (chars < kMinBase64Chars) {
                out.text.append(t.substr(i, padEnd - i));
                for (size_t k = i; k < padEnd; ++k)
                    out.from.push_back(in.from[k]);
                i = padEnd;
                continue;
            }
            read = true;
            const size_t bytes = chars * 6 / 8;
            for (size_t q = 0; q < bytes; ++q) {
                // The characters that hold the byte's bits (and the padding
                // after the last one).
                const size_t first = digitsAt[q * 8 / 6], last = digitsAt[(q * 8 + 7) / 6];
                const uint32_t bits = (uint32_t(Base64DigitValue(t[first])) << 6) | uint32_t(Base64DigitValue(t[last]));
                const int shift = int(12 - 8 - (q * 8) % 6);
                out.text += static_cast<char>((bits >> shift) & 0xFF);
                out.from.push_back(Level::Span{in.from[first].begin, in.from[q + 1 == bytes ? padEnd - 1 : last].end});
            }
            i = padEnd;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0;
        if ((layer == Layer::Json || layer == Layer::JsonOrPercent) && (len = JsonEscapeAt(t, i, cp)) > 0) {
            AppendUtf8(out.text, cp);
        } else if ((layer == Layer::Percent || layer == Layer::JsonOrPercent) && t[i] == '%' &&
                   HexAt(t, i + 1, 2) >= 0) {
            len = 3;
            out.text += static_cast<char>(HexAt(t, i + 1, 2));
        } else if (layer == Layer::Percent && t[i] == '+') {
            // A blank in a form ("a+b"): read as one, a word of Base64 after
            // it starts after it.
            len = 1;
            out.text += ' ';
        } else if (layer == Layer::Entity && t[i] == '&' && (len = EntityAt(t, i, cp)) > 0 && cp <= 0x10FFFF) {
            AppendUtf8(out.text, cp);
        } else {
            len = 0;
        }
        if (len == 0) {
            out.text += t[i];
            out.from.push_back(in.from[i]);
            ++i;
            continue;
        }
        read = true;
        came(i, i + len);
        i += len;
    }
    return read;
}

// A character an escape or a run of Base64 may hold.
bool IsEscapeOrDigitChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("%\\&#;\"+/=_-").find(c) != std::string_view::npos;
}

// `in` without its runs of blanks (each as long as a run SecretEndAt reads
// through): those that hold a line break (`lineBreaksOnly`), or every one
// that stands between two characters an escape or a run of Base64 may hold.
// False when none was there.
bool WithoutBlankRuns(const Level& in, bool lineBreaksOnly, Level& out)
{
    const std::string_view t(in.text);
    out.text.clear();
    out.from.clear();
    bool removed = false;
    for (size_t i = 0; i < t.size();) {
        size_t run = 0;
        for (size_t len = 0; (len = BlankAt(t, i + run)) > 0;)
            run += len;
        const bool inside =
            i > 0 && i + run < t.size() && IsEscapeOrDigitChar(t[i - 1]) && IsEscapeOrDigitChar(t[i + run]);
        if (run > 0 && run <= kMaxInsertedBlanks &&
            (lineBreaksOnly ? std::any_of(t.begin() + i, t.begin() + i + run, IsLineBreak) : inside)) {
            removed = true;
            i += run;
            continue;
        }
        const size_t keep = std::max<size_t>(run, 1);
        out.text.append(t.substr(i, keep));
        out.from.insert(out.from.end(), in.from.begin() + i, in.from.begin() + i + keep);
        i += keep;
    }
    return removed;
}

// Layers read in any order on the way to a secret, each kind any number of
// times: a password a server put in a form, the form in JSON, that JSON in
// an HTML page, ... Four layers give 341 texts at most, each no longer than
// the text itself.
constexpr int kMaxLayers = 4;
// One kind read again and again (a reply quoted in a reply escapes it again
// each time): the levels read at most, and the bytes all levels together
// may hold as a multiple of the text's own (a backslash escaped by its code,
// u005c after a backslash, is six bytes, so a text may be about as deep as
// it is long); the work stays bounded whatever the text holds.
constexpr int kMaxEscapeLevels = 64;
constexpr size_t kMaxLevelBytesPerByte = 16;

// Hides in `out` every form of the secrets: in the text as it is and in the
// text with up to kMaxLayers layers read in every order, and with its JSON
// and percent escapes read level after level as long as any are left
// (within the bound on the work). Only the stretch of `out` that a found
// form came from becomes "***".
void HideForms(std::string& out, const std::vector<const SecretForms*>& secrets, bool cut)
{
    std::vector<std::string_view> forms;
    for (const SecretForms* s : secrets)
        if (s->secret.size() >= kMinSecretBytes)
            for (const std::string& f : s->forms)
                forms.push_back(f);
    if (forms.empty() || out.empty() || out.size() >= UINT32_MAX)
        return;
    std::vector<std::pair<size_t, size_t>> found;  // ranges of `out`
    // The fewest layers under which each text read so far was searched: the
    // same text reached again by other layers is searched once.
    std::unordered_map<size_t, int> searched;
    auto search = [&](const Level& level, int layers) {
        const size_t key = std::hash<std::string_view>()(level.text) ^ level.text.size();
        auto [at, fresh] = searched.emplace(key, layers);
        if (!fresh) {
            if (at->second <= layers)
                return false;
            at->second = layers;
        }
        const std::string_view text(level.text);
        for (std::string_view form : forms)
            for (size_t t = 0; t < text.size();) {
                // Only a form's first byte, the start of an escape or a
                // Latin-1 byte can begin it.
                const char c = text[t];
                if (c != form[0] && c != '%' && c != '\\' && c != '&' && c != '+' &&
                    static_cast<unsigned char>(c) < 0x80) {
                    ++t;
                    continue;
                }
                int steps = 8 * int(form.size()) + 64;
                const size_t end = SecretEndAt(form, 0, text, t, steps, cut);
                if (end != std::string_view::npos && end > t) {
                    found.emplace_back(level.from[t].begin, level.from[end - 1].end);
                    t = end;
                } else {
                    ++t;
                }
            }
        return true;
    };
    Level root;
    root.text = out;
    root.from.resize(out.size());
    for (size_t i = 0; i < out.size(); ++i)
        root.from[i] = Level::Span{uint32_t(i), uint32_t(i + 1)};
    // Every order of up to kMaxLayers layers, depth first (one text a layer
    // alive at a time).
    auto walk = [&](auto&& self, const Level& level, int layers) -> void {
        if (!search(level, layers) || layers == kMaxLayers)
            return;
        Level next;
        for (Layer layer : {Layer::Json, Layer::Percent, Layer::Entity, Layer::Base64})
            if (ReadLayer(layer, level, next))
                self(self, next, layers + 1);
    };
    auto readFrom = [&](const Level& start) {
        walk(walk, start, 0);
        // JSON and percent escapes read level after level, deeper than the
        // layers above, within the bound on the work.
        Level level = start, next;
        size_t levelBytes = 0;
        for (int depth = 1; depth <= kMaxEscapeLevels; ++depth) {
            if (level.text.find_first_of("\\%") == std::string::npos || !ReadLayer(Layer::JsonOrPercent, level, next))
                break;
            std::swap(level, next);
            levelBytes += level.text.size();
            if (levelBytes > kMaxLevelBytesPerByte * out.size())
                break;
            search(level, kMaxLayers);
        }
    };
    readFrom(root);
    // Blanks a server put inside an escape or a run of Base64 (a line break
    // where it wraps a long line, with the next line's indentation) split
    // what the layers read: the text without its runs of blanks that hold a
    // line break is read through the same layers, and so is the text
    // without every run that stands where an escape or Base64 may go on
    // (which would join a secret's own blanks, as JSON and HTML leave them).
    // A text reached twice is searched once.
    for (const bool lineBreaksOnly : {true, false})
        if (Level unwrapped; WithoutBlankRuns(root, lineBreaksOnly, unwrapped))
            readFrom(unwrapped);
    if (!found.empty()) {
        std::sort(found.begin(), found.end());
        std::string hidden;
        hidden.reserve(out.size());
        size_t copied = 0;
        for (const auto& [from, to] : found) {
            if (to <= copied)
                continue;  // within a range hidden already
            if (from >= copied) {
                hidden.append(out, copied, from - copied);
                hidden += kHidden;
            }
            copied = to;
        }
        hidden.append(out, copied, std::string::npos);
        out = std::move(hidden);
    }
}

}  // namespace

void RememberSecret(const std::string& secret)
{
    if (secret.size() < kMinSecretBytes)
        return;
    SecretForms forms = FormsOf(secret);
    std::lock_guard lock(rememberedMutex);
    if (std::find(remembered.begin(), remembered.end(), forms) != remembered.end())
        return;
    remembered.push_back(std::move(forms));
    while (remembered.size() > kMaxRememberedSecrets)
        remembered.pop_front();
}

void ForgetSecretsForTests()
{
    std::lock_guard lock(rememberedMutex);
    remembered.clear();
}

namespace {

std::string Cleaned(std::string_view original, const std::vector<std::string>& secrets, bool cut)
{
    // The secrets first, in the whole text: a value after a name ends at a
    // blank, so an echo that a server wrapped after "password:" would keep
    // its part after the break if the name's value were hidden before.
    std::string unsecret(original);
    {
        std::vector<SecretForms> given;
        for (const std::string& secret : secrets)
            given.push_back(FormsOf(secret));
        std::vector<const SecretForms*> all;
        for (const SecretForms& forms : given)
            all.push_back(&forms);
        std::lock_guard lock(rememberedMutex);
        for (const SecretForms& forms : remembered)
            all.push_back(&forms);
        HideForms(unsecret, all, cut);
    }
    const std::string_view text(unsecret);
    const size_t n = text.size();
    std::string out;
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        if (!IsCredentialWordChar(text[i])) {
            out += text[i++];
            continue;
        }
        size_t j = i;
        while (j < n && IsCredentialWordChar(text[j]))
            ++j;
        std::string word(text.substr(i, j - i));
        out.append(word);
        i = j;
        std::transform(word.begin(), word.end(), word.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A scheme's credentials follow it after a blank.
        const bool bearer = (word == "bearer" || word == "basic") && j < n && (text[j] == ' ' || text[j] == '\t');
        // An authorization field hides its whole value, scheme and all.
        const bool wholeValue = word == "authorization" || word == "proxy-authorization";
        const size_t start = j - word.size();
        const bool quotedKey =
            start > 0 && (text[start - 1] == '"' || text[start - 1] == '\'') && j < n && text[j] == text[start - 1];
        if (!bearer && !wholeValue && !NamesCredential(word, quotedKey))
            continue;
        // Where the value starts: after the key's closing quote, ':' or '='
        // and blanks (after the blanks alone for "Bearer").
        size_t k = j;
        if (!bearer && k < n && (text[k] == '"' || text[k] == '\''))
            ++k;
        while (k < n && (text[k] == ' ' || text[k] == '\t'))
            ++k;
        if (!bearer) {
            if (k >= n || (text[k] != ':' && text[k] != '='))
                continue;
            ++k;
            while (k < n && (text[k] == ' ' || text[k] == '\t'))
                ++k;
        } else if (k == j) {
            continue;
        }
        size_t end = k;
        const bool quoted = k < n && (text[k] == '"' || text[k] == '\'');
        if (!bearer && k < n && (text[k] == '{' || text[k] == '[')) {
            // An object or a list under the name: all of it.
            end = BracketedEnd(text, k);
        } else if (quoted) {
            const char quote = text[k];
            end = ++k;
            while (end < n && text[end] != quote)
                end += text[end] == '\\' ? 2 : 1;
            end = std::min(end, n);  // a value cut short is hidden to the end
        } else if (wholeValue) {
            while (end < n && std::string_view("&,;}]\r\n\"'<").find(text[end]) == std::string_view::npos)
                ++end;
        } else {
            while (end < n && std::string_view("&,;}] \t\r\n\"'<").find(text[end]) == std::string_view::npos)
                ++end;
        }
        if (end == k)
            continue;  // nothing to hide ("token": "")
        if (bearer && word == "basic" && !IsBasicValue(text.substr(k, end - k)))
            continue;  // a word after "Basic" that holds no user and password ("Basic life support")
        if (NamesLongId(word) && !quotedKey && end - k < kMinIdBytes)
            continue;  // a short id outside JSON is a name ("Session=2")
        out.append(text.substr(i, k - i));
        out.append(kHidden);
        i = end;
    }
    return out;
}

}  // namespace

std::string WithoutCredentials(std::string_view text, const std::vector<std::string>& secrets)
{
    return Cleaned(text, secrets, false);
}

std::string HeadWithoutCredentials(std::string_view text, size_t maxBytes, const std::vector<std::string>& secrets)
{
    if (text.size() <= maxBytes)
        return Cleaned(text, secrets, false);
    return Cleaned(text.substr(0, maxBytes), secrets, true);
}

namespace {

bool IsTokenChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_+/=~").find(c) != std::string_view::npos;
}

// Random tokens mix letters and digits, or lower and upper case, all
// through, or are long runs of hex digits; words, numbers, dates, file
// names and names written in CamelCase switch a few times at most.
bool LooksLikeToken(std::string_view word)
{
    constexpr size_t kMinTokenChars = 16;
    constexpr int kMinSwitches = 4;   // between letters and digits
    constexpr int kMinCaseRises = 6;  // from a lower-case to an upper-case letter
    constexpr size_t kMinHexChars = 20;
    if (word.size() < kMinTokenChars)
        return false;
    int switches = 0, rises = 0, letters = 0, upper = 0, digits = 0;
    bool hexOnly = true;
    int last = 0;  // 1 lower, 2 upper, 3 digit
    for (char c : word) {
        const auto u = static_cast<unsigned char>(c);
        const int kind = std::islower(u) ? 1 : std::isupper(u) ? 2 : std::isdigit(u) ? 3 : 0;
        hexOnly = hexOnly && HexDigit(c) >= 0;
        if (kind == 0)
            continue;
        letters += kind != 3;
        upper += kind == 2;
        digits += kind == 3;
        if (last != 0 && (kind == 3) != (last == 3))
            ++switches;
        if (last == 1 && kind == 2)
            ++rises;
        last = kind;
    }
    if (switches >= kMinSwitches)
        return true;
    // Mixed case all through: upper case for about half the letters, where
    // CamelCase has it for one letter a word.
    if (rises >= kMinCaseRises && upper * 10 >= letters * 3 && upper * 10 <= letters * 7)
        return true;
    return hexOnly && word.size() >= kMinHexChars && digits > 0 && letters > 0;
}

}  // namespace

std::string WithoutTokenLikeWords(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (!IsTokenChar(text[i])) {
            out += text[i++];
            continue;
        }
        size_t end = i;
        // A JSON web token's three parts are joined by dots.
        const bool webToken = text.substr(i, 3) == "eyJ";
        int dots = 0;
        while (end < text.size() && (IsTokenChar(text[end]) || (webToken && text[end] == '.'))) {
            dots += text[end] == '.';
            ++end;
        }
        const std::string_view word = text.substr(i, end - i);
        // A name followed by a file's extension ("ICU1Bed4A_240315_101500.medra")
        // is a file name, not a token.
        size_t ext = end + 1;
        while (!webToken && end < text.size() && text[end] == '.' && ext < text.size() &&
               std::isalnum(static_cast<unsigned char>(text[ext])) && ext - end <= 5)
            ++ext;
        const bool fileName =
            !webToken && ext - end >= 2 && ext - end <= 6 && (ext == text.size() || !IsTokenChar(text[ext]));
        if (!fileName && ((webToken && dots >= 2) || LooksLikeToken(word)))
            out += kHidden;
        else
            out += word;
        i = end;
    }
    return out;
}
