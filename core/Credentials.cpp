#include "core/Credentials.h"

#include <algorithm>
#include <cctype>

namespace {

bool IsCredentialWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

bool NamesCredential(const std::string& lowerWord)
{
    const bool token = lowerWord.size() >= 5 && lowerWord.compare(lowerWord.size() - 5, 5, "token") == 0;
    return token || lowerWord == "password" || lowerWord == "pw" || lowerWord == "passwd" || lowerWord == "secret" ||
           lowerWord == "client_secret";
}

}  // namespace

std::string WithoutCredentials(std::string_view text, const std::vector<std::string>& secrets)
{
    constexpr std::string_view kHidden = "***";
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
        const bool bearer = word == "bearer";
        if (!bearer && !NamesCredential(word))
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
    for (const std::string& secret : secrets) {
        if (secret.size() < 4)
            continue;
        for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + kHidden.size()))
            out.replace(at, secret.size(), kHidden);
    }
    return out;
}
