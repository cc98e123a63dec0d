// Text encodings and Base64. Texts in memory are UTF-8 (this system's code
// page); the conversion functions keep the names of the code-page world and
// validate: every ill-formed piece of a byte sequence becomes U+FFFD (one per
// maximal ill-formed subpart, as Unicode recommends), so that files, JSON and
// HTTP bodies only ever receive well-formed UTF-8. Wide texts are UTF-16.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// UTF-8 -> UTF-16.
std::u16string AnsiToWide(std::string_view text);
// UTF-16 -> UTF-8; an unpaired surrogate becomes U+FFFD.
std::string WideToAnsi(std::u16string_view text);
// In-memory text -> UTF-8 for files and documents: the text, validated.
std::string AnsiToUtf8(std::string_view text);
// UTF-8 from files and documents -> in-memory text: the text, validated
// (pure ASCII comes back unchanged).
std::string Utf8ToAnsi(std::string_view text);
// Byte length of AnsiToUtf8(text): what a writer announces before the bytes.
size_t Utf8Length(std::string_view text);
bool IsValidUtf8(std::string_view text);
// Appends the code point's UTF-8 bytes.
void AppendUtf8(std::string& out, char32_t cp);
// Text from a file whose encoding is not stated: kept when it is UTF-8
// already, otherwise read as Latin-1 (a "µV" of one byte is the common
// case; the C1 control bytes 0x80-0x9F become '?').
std::string Latin1OrUtf8(std::string_view bytes);
// The one transliteration for formats that hold ASCII only (EDF labels and
// units, WinDaq units): each character as its plain ASCII look-alike, "°C"
// as "degC", "µV" as "uV", "é" as "e"; control characters and characters
// without one as blanks. Bytes that are not UTF-8 are read as Windows-1252.
std::string AsciiLookalikes(std::string_view text);
// The text's first bytes, at most maxBytes of them, without a character cut
// in two: a text that is longer ends before the sequence that would not fit.
std::string_view Utf8Prefix(std::string_view text, size_t maxBytes);

// The standard Base64 alphabet (RFC 4648).
inline constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of a Base64 digit, standard ('+', '/') or URL-safe ('-', '_');
// -1 for any other character.
int Base64DigitValue(char c);
// Decodes from the start up to the first '=' or the first character outside
// the alphabet (so a line break or a blank ends the decoding). A final group
// of two or three characters gives one or two bytes; a single one gives none.
std::vector<uint8_t> Base64Decode(std::string_view text);
// The standard Base64 of the bytes; with `pad` a last group of one or two
// bytes is filled up with '=' to four characters, without it the group ends.
std::string Base64Encode(std::string_view bytes, bool pad = true);
