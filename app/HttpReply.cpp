/*
 * Judges an HTTP reply while it is still arriving. Header takes the lines in order and gathers the
 * status, the declared length and the chunked flag; the blank line that ends a final response
 * checks that length against the body limit, and Body then counts the bytes against the same
 * limit. A failed check goes through Refuse, which keeps the first reason; from then on Header and
 * Body answer false, and Reason puts the stored reason into words.
 */
#include "app/HttpReply.h"

#include "core/StrUtil.h"

namespace {

// Blanks and tabs at both ends, line ends at the end (a header line as
// libcurl hands it over).
std::string_view TrimBlanks(std::string_view s)
{
    return TrimView(TrimView(s, "\r\n"), " \t");
}

// Compares whole items, so "gzip, chunked" contains "chunked" but "xchunked" does not.
bool HasToken(std::string_view value, std::string_view token)
{
    // A comma-separated list; compared without regard to case.
    while (!value.empty()) {
        const size_t comma = value.find(',');
        const std::string_view item = TrimBlanks(value.substr(0, comma));
        if (EqualsIgnoringCase(item, token))
            return true;
        if (comma == std::string_view::npos)
            break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

int ParseHttpStatusLine(std::string_view line)
{
    line = TrimBlanks(line);
    const size_t blank = line.find(' ');
    // With "HTTP/1.1 200 OK" the first blank is at 8, the digits at 9 to 11 and the closing blank
    // at 12. A line that ends right after the digits is long enough too, while "HTTP/1.1 2000"
    // yields 0.
    if (line.rfind("HTTP/", 0) != 0 || blank == std::string_view::npos || line.size() < blank + 4)
        return 0;
    int code = 0;
    for (size_t i = blank + 1; i < blank + 4; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        code = code * 10 + (line[i] - '0');
    }
    return line.size() == blank + 4 || line[blank + 4] == ' ' ? code : 0;
}

std::optional<uint64_t> ParseContentLength(std::string_view value)
{
    std::optional<uint64_t> result;
    for (;;) {
        const size_t comma = value.find(',');
        const std::string_view item = TrimBlanks(value.substr(0, comma));
        // An empty item fails the whole value, so "10," and an empty field give nothing.
        if (item.empty() || item.size() > 19)
            return std::nullopt;
        uint64_t n = 0;
        for (const char c : item) {
            if (c < '0' || c > '9')
                return std::nullopt;
            n = n * 10 + uint64_t(c - '0');  // 19 digits cannot overflow
        }
        // Nineteen digits fit into 64 bits but can still pass 2^63, hence the separate test. "10,
        // 10" gives 10, "10, 11" gives nothing.
        if (n > (uint64_t(1) << 63) || (result && *result != n))
            return std::nullopt;
        result = n;
        if (comma == std::string_view::npos)
            return result;
        value.remove_prefix(comma + 1);
    }
}

bool HttpReplyReader::Refuse(Refusal r)
{
    // The first refusal stays, so Reason names the original cause.
    if (refusal_ == Refusal::None)
        refusal_ = r;
    return false;
}

bool HttpReplyReader::Header(std::string_view line)
{
    if (Refused())
        return false;
    // Counted before trimming, line ends included, and never reset between an interim response and
    // the final one.
    headerBytes_ += line.size();
    if (headerBytes_ > kMaxHeaderBytes)
        return Refuse(Refusal::HeaderTooLarge);
    if (++headerLines_ > kMaxHeaderLines)
        return Refuse(Refusal::TooManyHeaderLines);
    if (headerDone_)
        return true;  // trailers after a chunked body: counted, not read
    const std::string_view text = TrimBlanks(line);
    if (text.empty()) {
        // The end of a response's header. An interim response (1xx) is
        // followed by the real one.
        if (status_ >= 100 && status_ < 200) {
            // Forgets the interim response's fields; otherwise its length could clash with the one
            // the final response declares.
            status_ = 0;
            declared_.reset();
            chunked_ = false;
            return true;
        }
        headerDone_ = true;
        if (const std::optional<uint64_t> n = DeclaredLength(); n && *n > maxBody_)
            return Refuse(Refusal::DeclaredTooLarge);
        return true;
    }
    if (text.rfind("HTTP/", 0) == 0) {
        // A status line starts a response.
        status_ = ParseHttpStatusLine(text);
        declared_.reset();
        chunked_ = false;
        return true;
    }
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos)
        return true;
    const std::string_view name = TrimBlanks(text.substr(0, colon));
    const std::string_view value = TrimBlanks(text.substr(colon + 1));
    if (EqualsIgnoringCase(name, "content-length")) {
        const std::optional<uint64_t> n = ParseContentLength(value);
        if (!n || (declared_ && *declared_ != *n))
            return Refuse(Refusal::BadLength);
        declared_ = n;
    } else if (EqualsIgnoringCase(name, "transfer-encoding") && HasToken(value, "chunked")) {
        chunked_ = true;
    }
    return true;
}

std::optional<uint64_t> HttpReplyReader::DeclaredLength() const
{
    // Chunked wins whichever of the two fields came first, because this is asked only once the
    // header has ended.
    return chunked_ ? std::nullopt : declared_;
}

bool HttpReplyReader::Body(size_t n)
{
    if (Refused())
        return false;
    // Subtracting avoids the overflow that received_ + n could have. With a limit of 100 and 90
    // received, 10 more pass, while 11 are refused and received_ stays 90.
    if (n > maxBody_ - received_)  // received_ never passes maxBody_
        return Refuse(Refusal::BodyTooLarge);
    received_ += n;
    return true;
}

std::string HttpReplyReader::Reason() const
{
    switch (refusal_) {
    case Refusal::None: return {};
    case Refusal::HeaderTooLarge:
        return "the reply's header is larger than " + std::to_string(kMaxHeaderBytes) + " bytes";
    case Refusal::TooManyHeaderLines:
        return "the reply's header has more than " + std::to_string(kMaxHeaderLines) + " lines";
    case Refusal::BadLength: return "the reply's Content-Length is not one number";
    case Refusal::DeclaredTooLarge:
        return "the reply announces " + std::to_string(declared_.value_or(0)) + " bytes, more than the " +
               std::to_string(maxBody_) + " it may have";
    case Refusal::BodyTooLarge: return "the reply is larger than " + std::to_string(maxBody_) + " bytes";
    }
    return {};
}
