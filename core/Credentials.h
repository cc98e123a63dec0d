// Credentials kept out of what the program shows and logs.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A text from a server (or a line that holds one) with every credential
// hidden, fit for a window or the log: the value after a word naming one
// (any word ending in "token" or "tokens", "password", "pwd", "pw",
// "secret", "apikey", "auth", "bearer", "jwt", "ticket", "session", "sid",
// "cookie" and the like) and ':' or '=' (JSON members, query and form
// fields, quoted or not, a value cut short, an object or a list included;
// a session id or ticket of under 8 characters outside JSON is a name and
// stays), the word after "Bearer", a Basic value after "Basic", the whole
// value of an "Authorization" field, and every occurrence of a secret of 4
// bytes or more, given or remembered, becomes "***". A secret is found with
// each of its characters as it is or escaped as a server may echo it
// (percent-encoded, '+' for a blank, a JSON string's escapes, an HTML
// entity, in any mix), in Latin-1 and in Base64 (standard and URL-safe),
// under up to four layers of these in any order (a form in JSON in an HTML
// page, ...) and under any number of JSON string escapes, and with the
// blanks a server puts inside it where it wraps its text seen through (a
// run of up to 64 blanks, a line break LF or CRLF with the next line's
// indentation, a blank, a tab, a no-break space: between two of its
// characters, in place of one of its blanks, inside an escape or a run of
// Base64; a blank that is no line break inside an escape only where the
// echo keeps no blank of the secret as it is), also where it follows a
// credential's name. The work follows the text's length. Everything else
// stays as it was.
std::string WithoutCredentials(std::string_view text, const std::vector<std::string>& secrets = {});

// A secret shorter than this is not looked for (it would hide ordinary
// words): a text that may echo one is not to be shown at all.
inline constexpr size_t kMinSecretBytes = 4;

// The first maxBytes of a text, cleaned as WithoutCredentials cleans a
// whole text; a credential or secret that the cut ends short is hidden to
// the end. Only the head is read: the work follows maxBytes, not the text.
std::string HeadWithoutCredentials(std::string_view text, size_t maxBytes,
                                   const std::vector<std::string>& secrets = {});

// Remembers a secret this process sent (a password as typed, "user:password"
// for a Basic value, an access token): every later WithoutCredentials, and so
// every log line, hides it in any of its forms. The most recent few are kept.
void RememberSecret(const std::string& secret);
void ForgetSecretsForTests();

// A server's free text with every word that looks like a token hidden: a
// three-part JSON web token ("eyJ....") and any run of 16 or more token
// characters (letters, digits, "-_+/=~") that switches between letters and
// digits at least four times, or between lower and upper case all through
// (six rises, upper case for 30 to 70 % of the letters), or of 20 or more
// hex digits with letters and digits among them, as session ids, hex and
// Base64 tokens do and words, numbers, dates, file names and CamelCase
// names do not. Only for texts that come from
// a server and are shown: the program's own lines (hex dumps of frames)
// keep their words.
std::string WithoutTokenLikeWords(std::string_view text);
