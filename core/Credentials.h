// Credentials kept out of what the program shows and logs.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// A text from a server (or a line that holds one) with every credential
// hidden, fit for a window or the log: the value after a word naming one
// ("access_token", "refresh_token", "token", "password", "passwd", "pwd",
// "pw", "secret", "jwt", "session", "session_id", "sid", "cookie", any word
// ending in "token") and ':' or '=' (JSON members, query and form fields,
// quoted or not, a value cut short included), the word after "Bearer" and
// after "Basic", the whole value of an "Authorization" field, and every
// occurrence of a secret of 4 bytes or more, given or remembered, in any of
// the forms a server may echo it (as it is, form- or percent-encoded,
// escaped inside a JSON string, in Base64) becomes "***". Everything else
// stays as it was.
std::string WithoutCredentials(std::string_view text, const std::vector<std::string>& secrets = {});

// Remembers a secret this process sent (a password as typed, "user:password"
// for a Basic value, an access token): every later WithoutCredentials, and so
// every log line, hides it in any of its forms. The most recent few are kept.
void RememberSecret(const std::string& secret);
void ForgetSecretsForTests();

// A server's free text with every word that looks like a token hidden: a
// three-part JSON web token ("eyJ....") and any run of 16 or more token
// characters (letters, digits, "-_+/=~") that switches between letters and
// digits at least four times, as session ids, hex and Base64 tokens do and
// words, numbers, dates and file names do not. Only for texts that come from
// a server and are shown: the program's own lines (hex dumps of frames)
// keep their words.
std::string WithoutTokenLikeWords(std::string_view text);
