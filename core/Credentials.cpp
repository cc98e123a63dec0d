#include "core/Credentials.h"

#include "core/Encoding.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <mutex>

namespace {

constexpr std::string_view kHidden = "***";
// Shorter secrets would hide ordinary words.
constexpr size_t kMinSecretBytes = 4;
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
    if (u >= 0xD800 && u < 0xDC00 && text.substr(at + 6, 2) == "\\u") {
        const long low = HexAt(text, at + 8, 4);
        if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(low) - 0xDC00);
            return 12;
        }
    }
    cp = static_cast<uint32_t>(u);
    return 6;
}

// Where a secret written at text[t] ends, each of its characters as it is
// or in any of the escapes a server may put it in (percent-encoded, '+' for
// a blank, a JSON string's escapes, an HTML entity), in any mix; npos where
// it does not stand there. `steps` bounds the tries where escapes overlap.
size_t SecretEndAt(std::string_view secret, size_t s, std::string_view text, size_t t, int& steps)
{
    if (s == secret.size())
        return t;
    if (t >= text.size() || --steps < 0)
        return std::string_view::npos;
    const auto byte = static_cast<unsigned char>(secret[s]);
    uint32_t cp = 0;
    const size_t cpLen = CodePointAt(secret, s, cp);
    const char c = text[t];
    auto next = [&](size_t secretBytes, size_t textBytes) {
        return SecretEndAt(secret, s + secretBytes, text, t + textBytes, steps);
    };
    size_t end = std::string_view::npos;
    if (static_cast<unsigned char>(c) == byte && (end = next(1, 1)) != std::string_view::npos)
        return end;
    if (c == '+' && byte == ' ' && (end = next(1, 1)) != std::string_view::npos)
        return end;
    // Percent-encoded once ("%21" for '!') or any number of times ("%2521",
    // "%252521"), as a query put in a query is.
    for (size_t at = t + 1; c == '%'; at += 2) {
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
    return std::string_view::npos;
}

// A secret and its Base64 forms (standard and URL-safe, padded or not).
struct SecretForms {
    std::string secret;
    std::vector<std::string> base64;
    bool operator==(const SecretForms&) const = default;
};

SecretForms FormsOf(const std::string& secret)
{
    SecretForms forms{secret, {}};
    for (bool pad : {true, false}) {
        std::string b64 = Base64Encode(secret, pad);
        for (int urlSafe = 0; urlSafe < 2; ++urlSafe) {
            if (urlSafe) {
                std::replace(b64.begin(), b64.end(), '+', '-');
                std::replace(b64.begin(), b64.end(), '/', '_');
            }
            if (std::find(forms.base64.begin(), forms.base64.end(), b64) == forms.base64.end())
                forms.base64.push_back(b64);
        }
    }
    return forms;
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

// Escape levels read at most, and the bytes all levels together may hold
// as a multiple of the text's own: a backslash escaped by its code (u005c
// after a backslash) is six bytes, so a text may be about as deep as it is
// long; the work on it stays bounded whatever it holds, deeper than any
// reply a server quotes.
constexpr int kMaxEscapeLevels = 64;
constexpr size_t kMaxLevelBytesPerByte = 16;

// The text once its escapes are read, each escape once: a JSON string's
// escapes (a text a JSON encoder wrote into a JSON string again keeps one
// level of them) and percent escapes (a JSON text put in a query);
// `origin` (one entry a byte, and one for the end) says where each byte
// came from in the first text and is made to say it for the new text.
// False when the text holds no escape (it stays as it is).
bool ReadEscapesOnce(std::string& text, std::vector<size_t>& origin)
{
    std::string out;
    std::vector<size_t> from;
    bool read = false;
    for (size_t i = 0; i < text.size();) {
        const size_t at = origin[i];
        uint32_t cp = 0;
        size_t len = std::max<size_t>(JsonEscapeAt(text, i, cp), 1);
        if (const long byte = text[i] == '%' ? HexAt(text, i + 1, 2) : -1; byte >= 0) {
            read = true;
            out += static_cast<char>(byte);
            len = 3;
        } else if (len == 1) {
            out += text[i];
        } else {
            read = true;
            AppendUtf8(out, cp);
        }
        from.resize(out.size(), at);
        i += len;
    }
    if (!read)
        return false;
    from.push_back(origin.back());
    text = std::move(out);
    origin = std::move(from);
    return true;
}

// Hides every form of the secret and of its Base64 forms in `out`: in the
// text as it is and in the text with its escapes read once, twice, ... (a
// reply quoted in a reply escapes it again each time, a query escapes what
// it carries), as long as escapes are left to read and within the bound on
// the work.
void HideForms(std::string& out, const SecretForms& forms)
{
    if (forms.secret.size() < kMinSecretBytes)
        return;
    std::vector<std::pair<size_t, size_t>> found;  // ranges of `out`
    // The text with its escapes read `depth` times, and where each of its
    // bytes came from in `out` (made only once an escape asks for it).
    std::string level;
    std::vector<size_t> origin;
    size_t levelBytes = 0;
    for (int depth = 0; depth <= kMaxEscapeLevels; ++depth) {
        const std::string_view text = depth == 0 ? std::string_view(out) : std::string_view(level);
        levelBytes += text.size();
        const auto inOut = [&](size_t i) { return depth == 0 ? i : origin[i]; };
        // The secret and its Base64 forms, whose '+', '/' and '=' a query
        // or a JSON string escapes as it does any other character.
        for (size_t f = 0; f <= forms.base64.size(); ++f) {
            const std::string& form = f == 0 ? forms.secret : forms.base64[f - 1];
            if (form.size() < kMinSecretBytes)
                continue;
            for (size_t t = 0; t < text.size();) {
                int steps = 64 * int(form.size()) + 256;
                const size_t end = SecretEndAt(form, 0, text, t, steps);
                if (end != std::string::npos && end > t) {
                    found.emplace_back(inOut(t), inOut(end));
                    t = end;
                } else {
                    ++t;
                }
            }
        }
        if (depth == kMaxEscapeLevels || text.find_first_of("\\%") == std::string_view::npos ||
            levelBytes > kMaxLevelBytesPerByte * out.size())
            break;
        if (depth == 0) {
            level = out;
            origin.resize(out.size() + 1);
            for (size_t i = 0; i < origin.size(); ++i)
                origin[i] = i;
        }
        if (!ReadEscapesOnce(level, origin))
            break;
    }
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

std::string WithoutCredentials(std::string_view text, const std::vector<std::string>& secrets)
{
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
    for (const std::string& secret : secrets)
        HideForms(out, FormsOf(secret));
    {
        std::lock_guard lock(rememberedMutex);
        for (const SecretForms& forms : remembered)
            HideForms(out, forms);
    }
    return out;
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
