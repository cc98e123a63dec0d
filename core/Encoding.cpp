/*
 * Converts text between UTF-8 and UTF-16, repairs damaged UTF-8, turns legacy single-byte text
 * into UTF-8 or plain ASCII, and encodes and decodes Base64. The functions that decode UTF-8 share
 * one strict decoder, which reports damage with a sentinel; some callers turn that into U+FFFD,
 * validation stops at it, and the ASCII transliteration falls back to a single-byte reading. The
 * text functions keep no state between calls, and the Base64 pair depends only on its alphabet.
 */
#include "core/Encoding.h"

#include <algorithm>

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// What NextCodePoint gives for an ill-formed sequence (no code point has it).
constexpr char32_t kIllFormed = 0xFFFFFFFF;

bool InRange(unsigned char c, unsigned char lo, unsigned char hi)
{
    return c >= lo && c <= hi;
}

// Decodes one code point at p and advances p. An ill-formed sequence gives
// kIllFormed and advances past its maximal subpart only (at least one byte), so
// the next well-formed character is never swallowed.
char32_t NextCodePoint(const unsigned char*& p, const unsigned char* end)
{
    // The first byte is read unchecked, so callers must ensure p < end, as their loops do.
    const unsigned char b0 = *p++;
    if (b0 < 0x80)
        return b0;
    int more;
    unsigned char lo2 = 0x80, hi2 = 0xBF;  // the allowed range of the second byte
    char32_t cp;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII. They end in
    // the last branch, together with stray continuation bytes and F5 to FF.
    if (InRange(b0, 0xC2, 0xDF)) {
        more = 1;
        cp = b0 & 0x1F;
    } else if (InRange(b0, 0xE0, 0xEF)) {
        more = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0)
            lo2 = 0xA0;  // no overlong forms
        else if (b0 == 0xED)
            hi2 = 0x9F;  // no surrogates
    } else if (InRange(b0, 0xF0, 0xF4)) {
        more = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0)
            lo2 = 0x90;
        else if (b0 == 0xF4)
            hi2 = 0x8F;  // nothing above U+10FFFF
    } else {
        return kIllFormed;
    }
    for (int i = 0; i < more; ++i) {
        if (p == end)
            return kIllFormed;
        // Only the second byte can have a narrowed range; that alone rules out overlong forms,
        // surrogates and values above U+10FFFF.
        const unsigned char lo = i == 0 ? lo2 : 0x80;
        const unsigned char hi = i == 0 ? hi2 : 0xBF;
        // The offending byte is not consumed: E2 82 41 gives one kIllFormed for E2 82, and the
        // next call returns 'A'.
        if (!InRange(*p, lo, hi))
            return kIllFormed;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (*p++ & 0x3F);
    }
    return cp;
}

char32_t NextOrReplacement(const unsigned char*& p, const unsigned char* end)
{
    const char32_t cp = NextCodePoint(p, end);
    return cp == kIllFormed ? kReplacement : cp;
}

}  // namespace

// Picks the shortest form but does not check cp, so callers must replace surrogates and values
// above U+10FFFF first. U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {

// The thresholds must match those of AppendUtf8, or Utf8Length would announce a wrong size.
size_t Utf8Size(char32_t cp)
{
    return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

// Well-formed text is given back as it is; only damaged text is rebuilt.
std::string Validated(std::string_view text)
{
    if (IsValidUtf8(text))
        return std::string(text);
    std::string out;
    // Only a starting size: a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(text.size() + 8);
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end)
        AppendUtf8(out, NextOrReplacement(p, end));
    return out;
}

// A digit of standard Base64 only.
int Base64Value(char c)
{
    // Base64DigitValue also accepts the URL-safe digits; refusing them here makes Base64Decode
    // stop at them.
    return c == '-' || c == '_' ? -1 : Base64DigitValue(c);
}

}  // namespace

int Base64DigitValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

std::string Latin1OrUtf8(std::string_view bytes)
{
    // The choice covers the whole text: one ill-formed sequence makes every byte count as Latin-1,
    // including sequences that were good UTF-8.
    if (IsValidUtf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0xA0) {
            out += '?';
        } else {
            // For A0 to FF, c >> 6 is 2 or 3, so the lead byte is C2 or C3; B5 becomes C2 B5.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view text)
{
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        // Compared with the sentinel, not with U+FFFD, because a U+FFFD properly encoded in the
        // text is valid.
        if (NextCodePoint(p, end) == kIllFormed)
            return false;
    }
    return true;
}

std::u16string AnsiToWide(std::string_view text)
{
    std::u16string out;
    // Enough for any input: a sequence never gives more UTF-16 units than it has bytes, and four
    // bytes give two units.
    out.reserve(text.size());
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const char32_t cp = NextOrReplacement(p, end);
        if (cp >= 0x10000) {
            // The 20 bits above 0x10000 are split in halves: U+1F600 leaves 0xF600, giving D83D
            // and DE00.
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string WideToAnsi(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        char32_t cp = u;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                // The low surrogate is already used; without this step the next round would take
                // it for an unpaired one.
                ++i;
            } else {
                // Only the high surrogate is replaced. The unit after it is read on its own, so
                // D83D 0041 gives U+FFFD and 'A'.
                cp = kReplacement;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string AnsiToUtf8(std::string_view text)
{
    return Validated(text);
}

std::string Utf8ToAnsi(std::string_view text)
{
    return Validated(text);
}

std::string_view Utf8Prefix(std::string_view text, size_t maxBytes)
{
    // Also guarantees that text[end] below exists. The result is a view into the caller's text and
    // must not outlive it.
    if (text.size() <= maxBytes)
        return text;
    // text[end] is the first byte left out; if it is a continuation byte, the cut splits a
    // sequence. With 61 E2 82 AC and maxBytes 3, end goes from 3 to 1 and only 61 stays.
    size_t end = maxBytes;
    // Back over continuation bytes (at most three) to the start of the
    // sequence that the cut would split.
    for (int back = 0; back < 4 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++back)
        --end;
    return text.substr(0, end);
}

size_t Utf8Length(std::string_view text)
{
    size_t n = 0;
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            ++p;
            ++n;
            continue;
        }
        // Damage is counted as its replacement: 41 FF has length 4, one byte for 'A' and three for
        // U+FFFD.
        n += Utf8Size(NextOrReplacement(p, end));
    }
    return n;
}

std::vector<uint8_t> Base64Decode(std::string_view text)
{
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    int group[4];
    int k = 0;
    for (char c : text) {
        const int v = Base64Value(c);
        if (v < 0)
            break;  // '=' or anything outside the alphabet ends the data
        group[k++] = v;
        // Four six-bit digits make three bytes: "TWFu" is 19, 22, 5, 46 and gives 77, 97, 110.
        if (k == 4) {
            out.push_back(static_cast<uint8_t>(group[0] * 4 + group[1] / 16));
            out.push_back(static_cast<uint8_t>((group[1] % 16) * 16 + group[2] / 4));
            out.push_back(static_cast<uint8_t>((group[2] % 4) * 64 + group[3]));
            k = 0;
        }
    }
    // A lone digit holds six bits, too few for a byte, so it is dropped.
    if (k >= 2) {
        for (int i = k; i < 4; ++i)
            group[i] = 0;
        const uint8_t bytes[3] = {static_cast<uint8_t>(group[0] * 4 + group[1] / 16),
                                  static_cast<uint8_t>((group[1] % 16) * 16 + group[2] / 4),
                                  static_cast<uint8_t>((group[2] % 4) * 64 + group[3])};
        // k digits carry k - 1 whole bytes; those that rest on the zero fill are left out. "TWE"
        // gives 77 and 97.
        out.insert(out.end(), bytes, bytes + (k - 1));
    }
    return out;
}

std::string Base64Encode(std::string_view bytes, bool pad)
{
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t k = std::min<size_t>(3, bytes.size() - i);
        uint32_t v = 0;
        // Missing bytes count as zero, so the first byte sits in bits 16 to 23 even in a short
        // group.
        for (size_t j = 0; j < 3; ++j)
            v = (v << 8) | (j < k ? static_cast<uint8_t>(bytes[i + j]) : 0u);
        // k bytes need k + 1 digits: the single byte 0x4D gives v = 0x4D0000, digits 19 and 16,
        // hence "TQ" and, with padding, "TQ==".
        for (size_t j = 0; j < k + 1; ++j)
            out += kBase64Alphabet[(v >> (18 - 6 * j)) & 63];
        if (pad)
            out.append(3 - k, '=');
    }
    return out;
}

namespace {
// Characters whose plain ASCII form takes more than one letter.
struct Lookalike {
    char32_t cp;
    const char* ascii;
};
constexpr Lookalike kLongLookalikes[] = {
    {0xB0, "deg"},   {0xB1, "+-"},   {0xB2, "2"},    {0xB3, "3"},    {0xB9, "1"},     {0xBC, "1/4"},   {0xBD, "1/2"},
    {0xBE, "3/4"},   {0xA9, "(C)"},  {0xAE, "(R)"},  {0xDF, "ss"},   {0xC6, "AE"},    {0xE6, "ae"},    {0x152, "OE"},
    {0x153, "oe"},   {0xF7, "/"},    {0x3BC, "u"},   {0x3A9, "Ohm"}, {0x2126, "Ohm"}, {0x20AC, "EUR"}, {0x2030, "o/oo"},
    {0x2026, "..."}, {0x2264, "<="}, {0x2265, ">="}, {0xA7, "S"},    {0xB7, "."},
};
// Windows-1252 bytes 0x80..0x9F as the characters they stand for.
constexpr char32_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
// One-letter forms of the Latin-1 letters and signs (0xA0..0xFF) and of the
// Windows-1252 extras; a blank where none exists.
char OneLetter(char32_t cp)
{
    // Indexed by cp - 0xA0, so each character must keep its place. AppendLookalike searches
    // kLongLookalikes first, so an entry there wins: the degree sign gives "deg", not the 'o'
    // here.
    static constexpr char kLatin1[97] =
        " !cL$Y|S\"Ca<- R-o+23'uP.,1o>   ?AAAAAAACEEEEIIIIDNOOOOOxOUUUUYIsaaaaaaaceeeeiiiidnooooo-ouuuuyty";
    if (cp >= 0xA0 && cp <= 0xFF)
        return kLatin1[cp - 0xA0];
    switch (cp) {
    case 0x201A: return ',';
    case 0x0192: return 'f';
    case 0x201E:
    case 0x201C:
    case 0x201D: return '"';
    case 0x2020:
    case 0x2021: return '+';
    case 0x02C6: return '^';
    case 0x0160: return 'S';
    case 0x0161: return 's';
    case 0x2039: return '<';
    case 0x203A: return '>';
    case 0x017D: return 'Z';
    case 0x017E: return 'z';
    case 0x0178: return 'Y';
    case 0x2018: return '`';
    case 0x2019: return '\'';
    case 0x2022: return '.';
    case 0x2013:
    case 0x2014:
    case 0x2212: return '-';
    case 0x02DC: return '~';
    default: return ' ';
    }
}

void AppendLookalike(std::string& out, char32_t cp)
{
    // The zeros in kCp1252High, for bytes without a character, also become blanks here.
    if (cp < 0x80) {
        out += (cp < 32 || cp > 126) ? ' ' : char(cp);
        return;
    }
    for (const Lookalike& l : kLongLookalikes)
        if (l.cp == cp) {
            out += l.ascii;
            return;
        }
    if (cp == 0x2122) {
        out += "TM";
        return;
    }
    out += OneLetter(cp);
}
}  // namespace

std::string AsciiLookalikes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        if (*p < 0x80) {
            AppendLookalike(out, *p++);
            continue;
        }
        // Kept because the decoder may move p over several bytes before it reports damage. Only
        // this first byte is then reread as one character and the rest are tried afresh: E2 82 41
        // gives "a,A".
        const unsigned char first = *p;
        const unsigned char* at = p;
        char32_t cp = NextCodePoint(p, end);
        if (cp == kIllFormed) {
            // A byte that is not UTF-8 is read as Windows-1252.
            p = at + 1;
            // ASCII was handled above, so first is at least 0x80 and the index stays within 0 to
            // 31. From 0xA0 up the byte value is itself the code point.
            cp = first >= 0xA0 ? char32_t(first) : kCp1252High[first - 0x80];
        }
        AppendLookalike(out, cp);
    }
    return out;
}
