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

// A secret percent-encoded: `keep` are the bytes left as they are besides
// letters and digits, a blank becomes `space` when one is given.
std::string PercentForm(const std::string& secret, std::string_view keep, const char* space, bool upper)
{
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char c : secret) {
        if ((c < 0x80 && std::isalnum(c)) || (c != 0 && keep.find(char(c)) != std::string_view::npos)) {
            out += char(c);
        } else if (c == ' ' && space) {
            out += space;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A secret as it stands inside a JSON string: quotes, backslashes and
// control bytes escaped; with `hex` every character outside ASCII as a
// UTF-16 escape in those hex digits (as Python's json writes it), without it
// as its UTF-8 bytes; with `slash` '/' escaped too.
std::string JsonForm(const std::string& secret, const char* hex, bool slash)
{
    std::string out;
    auto escape = [&](uint32_t u) {
        if (u == '"' || u == '\\') {
            out += '\\';
            out += char(u);
        } else if (u == '/' && slash) {
            out += "\\/";
        } else if (u >= 8 && u <= 13 && u != 11) {
            out += '\\';
            out += "btnvfr"[u - 8];
        } else if (u < 0x20 || (u >= 0x80 && hex)) {
            const char* digits = hex ? hex : "0123456789abcdef";
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += digits[(u >> shift) & 15];
        } else {
            out += char(u);
        }
    };
    if (hex) {
        for (char16_t u : AnsiToWide(secret))
            escape(u);
    } else {
        for (unsigned char c : secret)
            escape(c);  // bytes of UTF-8 characters stay as they are
    }
    return out;
}

// Every form of a secret a server may echo, each once.
std::vector<std::string> SecretForms(const std::string& secret)
{
    std::vector<std::string> forms;
    if (secret.size() < kMinSecretBytes)
        return forms;
    auto add = [&](std::string form) {
        if (form.size() >= kMinSecretBytes && std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(std::move(form));
    };
    add(secret);
    for (bool upper : {true, false}) {
        add(PercentForm(secret, "-._", "+", upper));       // an HTML form's field
        add(PercentForm(secret, "-._~", nullptr, upper));  // a path or query
    }
    for (const char* hex : {"0123456789abcdef", "0123456789ABCDEF", static_cast<const char*>(nullptr)})
        for (bool slash : {false, true})
            add(JsonForm(secret, hex, slash));
    for (bool pad : {true, false}) {
        std::string b64 = Base64Encode(secret, pad);
        add(b64);
        std::replace(b64.begin(), b64.end(), '+', '-');
        std::replace(b64.begin(), b64.end(), '/', '_');
        add(b64);
    }
    return forms;
}

std::mutex rememberedMutex;
std::deque<std::vector<std::string>> remembered;  // the forms of each remembered secret

bool IsCredentialWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool NamesCredential(const std::string& lowerWord)
{
    const bool token = lowerWord.size() >= 5 && lowerWord.compare(lowerWord.size() - 5, 5, "token") == 0;
    static const char* const kNames[] = {"password", "pw",         "passwd",    "pwd", "secret", "client_secret", "jwt",
                                         "session",  "session_id", "sessionid", "sid", "cookie", "set-cookie"};
    return token || std::find(std::begin(kNames), std::end(kNames), lowerWord) != std::end(kNames);
}

// Hides every form of each secret in `out`.
void HideForms(std::string& out, const std::vector<std::string>& forms)
{
    for (const std::string& form : forms)
        for (size_t at = out.find(form); at != std::string::npos; at = out.find(form, at + kHidden.size()))
            out.replace(at, form.size(), kHidden);
}

}  // namespace

void RememberSecret(const std::string& secret)
{
    std::vector<std::string> forms = SecretForms(secret);
    if (forms.empty())
        return;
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
        const bool bearer = word == "bearer" || word == "basic";
        // An authorization field hides its whole value, scheme and all.
        const bool wholeValue = word == "authorization" || word == "proxy-authorization";
        if (!bearer && !wholeValue && !NamesCredential(word))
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
        if (quoted) {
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
        out.append(text.substr(i, k - i));
        out.append(kHidden);
        i = end;
    }
    for (const std::string& secret : secrets)
        HideForms(out, SecretForms(secret));
    {
        std::lock_guard lock(rememberedMutex);
        for (const std::vector<std::string>& forms : remembered)
            HideForms(out, forms);
    }
    return out;
}

namespace {

bool IsTokenChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-_+/=~").find(c) != std::string_view::npos;
}

// Random tokens mix letters and digits all through; words, numbers, dates
// and file names switch between them a few times at most.
bool LooksLikeToken(std::string_view word)
{
    constexpr size_t kMinTokenChars = 16;
    constexpr int kMinSwitches = 4;
    if (word.size() < kMinTokenChars)
        return false;
    int switches = 0;
    int last = 0;  // 1 letter, 2 digit
    for (char c : word) {
        const int kind = std::isalpha(static_cast<unsigned char>(c))   ? 1
                         : std::isdigit(static_cast<unsigned char>(c)) ? 2
                                                                       : 0;
        if (kind == 0)
            continue;
        if (last != 0 && kind != last)
            ++switches;
        last = kind;
    }
    return switches >= kMinSwitches;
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
        if ((webToken && dots >= 2) || LooksLikeToken(word))
            out += kHidden;
        else
            out += word;
        i = end;
    }
    return out;
}
