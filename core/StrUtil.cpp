#include "core/StrUtil.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <locale.h>
#include <random>
#include <system_error>
#include <unistd.h>

namespace {

// The longest meaningful count of decimals of a double (its exact expansion).
constexpr int kMaxDecimals = 1074;

std::string FixedText(double value, int decimals)
{
    // Enough for the 309 integer digits of the largest double, the sign,
    // the point and the decimals.
    std::string buf(static_cast<size_t>(decimals) + 320, '\0');
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, decimals);
    if (res.ec != std::errc())
        return {};
    buf.resize(static_cast<size_t>(res.ptr - buf.data()));
    return buf;
}

// True when format is text with at most one conversion of one int ("%d",
// "%-5u", "%08X", "%hhu", ...); anything else would read arguments that are
// not there.
bool IsOneIntFormat(const char* format)
{
    int conversions = 0;
    for (const char* p = format; *p; ++p) {
        if (*p != '%')
            continue;
        ++p;
        if (*p == '%')
            continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
            ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9')
                ++p;
        }
        if (*p == 'h') {
            ++p;
            if (*p == 'h')
                ++p;
        }
        if (!*p || std::string_view("diuxXoc").find(*p) == std::string_view::npos)
            return false;
        if (++conversions > 1)
            return false;
    }
    return true;
}

locale_t CLocale()
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

template <typename S>
S SubstrOf(const S& text, size_t pos, size_t count)
{
    if (pos > text.size())
        return S();
    return text.substr(pos, count);
}

template <typename S>
S XmlElement(const S& text, const S& name)
{
    using Ch = typename S::value_type;
    S open;
    open += static_cast<Ch>('<');
    open += name;
    open += static_cast<Ch>('>');
    S close;
    close += static_cast<Ch>('<');
    close += static_cast<Ch>('/');
    close += name;
    close += static_cast<Ch>('>');
    const size_t start = text.find(open);
    if (start == S::npos)
        return S();
    const size_t end = text.find(close, start);
    if (end == S::npos)
        return S();
    const size_t from = start + open.size();
    return end > from ? text.substr(from, end - from) : S();
}

}  // namespace

std::string StrFormat(const char* format, int value)
{
    if (!format || !IsOneIntFormat(format))
        return {};
    const int needed = std::snprintf(nullptr, 0, format, value);
    if (needed <= 0)
        return {};
    std::string out(static_cast<size_t>(needed) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, value);
    out.resize(static_cast<size_t>(needed));
    return out;
}

std::string IntToString(int32_t value)
{
    return std::to_string(value);
}

std::string UIntToString(uint32_t value)
{
    return std::to_string(value);
}

std::string ByteToString(uint8_t value)
{
    return std::to_string(static_cast<unsigned>(value));
}

std::string FloatToString(float value)
{
    if (value == 0.0f)
        return "0";  // -0 too: "-0" reads as noise
    if (std::isnan(value))
        return "nan";
    char buf[48];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string ShortestDoubleToString(double value)
{
    if (value == 0.0)
        return "0";
    if (std::isnan(value))
        return "nan";
    char buf[48];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, r.ptr);
}

std::string DoubleToString(double value)
{
    std::string s = FixedText(value, 6);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        while (!s.empty() && s.back() == '.')
            s.pop_back();
    }
    return s;
}

std::string DisplayNumber(double value, double scale)
{
    constexpr int kDigits = 4;
    if (!std::isfinite(value))
        return "-";
    if (value == 0)
        return "0";
    const double magnitude = std::isfinite(scale) && scale != 0 ? std::fabs(scale) : std::fabs(value);
    std::string text;
    size_t mantissaEnd;
    if (magnitude < 1e-4 || magnitude >= 1e15) {
        char buf[48];
        auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, kDigits - 1);
        text.assign(buf, r.ptr);
        mantissaEnd = text.find('e');
    } else {
        const int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
        text = FixedText(value, std::max(0, kDigits - 1 - exponent));
        mantissaEnd = text.size();
    }
    // Trailing zeros of the fraction, then a bare point, go.
    if (text.find('.') < mantissaEnd) {
        size_t end = mantissaEnd;
        while (end > 0 && text[end - 1] == '0')
            --end;
        if (end > 0 && text[end - 1] == '.')
            --end;
        text.erase(end, mantissaEnd - end);
    }
    if (text == "-0")
        return "0";
    return text;
}

std::string FormatNumber(double value, int decimals)
{
    if (decimals < 0)
        return DoubleToString(value);
    return FixedText(value, decimals > kMaxDecimals ? kMaxDecimals : decimals);
}

double StrToDouble(const std::string& text)
{
    return strtod_l(text.c_str(), nullptr, CLocale());
}

float StrToFloat(const std::string& text)
{
    return static_cast<float>(StrToDouble(text));
}

std::string SubstrOrEmpty(const std::string& text, size_t pos, size_t count)
{
    return SubstrOf(text, pos, count);
}

std::u16string SafeWideSubstr(const std::u16string& text, size_t pos, size_t count)
{
    return SubstrOf(text, pos, count);
}

std::string LTrim(const std::string& text, std::string_view set)
{
    const size_t first = text.find_first_not_of(set);
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string RTrim(const std::string& text, std::string_view set)
{
    const size_t last = text.find_last_not_of(set);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string Trim(const std::string& text, std::string_view set)
{
    return std::string(TrimView(text, set));
}

std::string_view TrimView(std::string_view text, std::string_view set)
{
    const size_t first = text.find_first_not_of(set);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x != y && !(std::isalpha(x) && std::tolower(x) == std::tolower(y)))
            return false;
    }
    return true;
}

std::string TrimRightChar(const std::string& text, char c)
{
    return RTrim(text, std::string_view(&c, 1));
}

std::string ReplaceAll(const std::string& text, std::string_view search, std::string_view replacement)
{
    if (search.empty())
        return text;
    std::string out;
    size_t pos = 0;
    for (;;) {
        const size_t hit = text.find(search, pos);
        if (hit == std::string::npos)
            break;
        out.append(text, pos, hit - pos);
        out.append(replacement);
        pos = hit + search.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string ToUpper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string ToLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::vector<std::string> SplitString(const std::string& text, char separator)
{
    std::vector<std::string> fields;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t hit = text.find(separator, pos);
        if (hit == std::string::npos)
            hit = text.size();
        fields.push_back(text.substr(pos, hit - pos));
        pos = hit + 1;
    }
    return fields;
}

std::vector<std::string> SplitByString(const std::string& text, std::string_view separator)
{
    std::vector<std::string> fields;
    if (text.empty())
        return fields;
    if (separator.empty()) {
        fields.push_back(text);
        return fields;
    }
    // With a closing separator added when missing, every field ends in one.
    std::string closed = text;
    if (closed.size() < separator.size() ||
        std::string_view(closed).substr(closed.size() - separator.size()) != separator)
        closed.append(separator);
    size_t pos = 0;
    for (size_t hit; (hit = closed.find(separator, pos)) != std::string::npos; pos = hit + separator.size())
        fields.push_back(closed.substr(pos, hit - pos));
    return fields;
}

int FindLastSlash(const std::string& path)
{
    const size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

std::string GetDirName(const std::string& path)
{
    const size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string GetBaseName(const std::string& path)
{
    const size_t pos = path.find_last_of("/\\");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string GetFileExt(const std::string& path)
{
    const size_t pos = path.rfind('.');
    return pos == std::string::npos ? std::string() : ToLower(path.substr(pos + 1));
}

std::string GetExeDir()
{
    std::string buf(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || static_cast<size_t>(n) >= buf.size())
        return {};
    buf.resize(static_cast<size_t>(n));
    return GetDirName(buf);
}

std::string ReadFileToString(const std::string& path, bool* opened)
{
    std::ifstream in(path, std::ios::binary);
    if (opened)
        *opened = static_cast<bool>(in);
    if (!in)
        return {};
    std::string out;
    char chunk[4096];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
        out.append(chunk, static_cast<size_t>(in.gcount()));
    return out;
}

std::string JsonEscape(const std::string& text)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

std::string CsvQuote(const std::string& text)
{
    std::string out = ReplaceAll(text, "\"", "\"\"");
    if (out.find_first_of("\",\r\n") != std::string::npos)
        out = "\"" + out + "\"";
    return out;
}

bool IsNumber(const std::string& text)
{
    int digits = 0;  // since the start or since the exponent mark
    bool point = false;
    bool exponent = false;
    bool afterExponentMark = false;
    for (char c : text) {
        const bool wasExponentMark = afterExponentMark;
        afterExponentMark = false;
        if (c == '.') {
            if (point || exponent)
                return false;
            point = true;
        } else if (c == 'e' || c == 'E') {
            if (exponent || digits == 0)
                return false;
            exponent = true;
            afterExponentMark = true;
            digits = 0;
        } else if (c == '+' || c == '-') {
            if (digits > 0 && !wasExponentMark)
                return false;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    return !(exponent && digits == 0);
}

std::u16string GetXmlElement(const std::u16string& text, const std::u16string& name)
{
    return XmlElement(text, name);
}

std::string GetXmlElement(const std::string& text, const std::string& name)
{
    return XmlElement(text, name);
}

int RandomInt(int lo, int hi)
{
    if (lo > hi)
        std::swap(lo, hi);
    std::random_device device;
    std::mt19937 gen(device());
    return std::uniform_int_distribution<int>(lo, hi)(gen);
}
