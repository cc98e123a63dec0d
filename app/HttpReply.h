// The checks a reply passes while it arrives, apart from the transfer that
// carries it: header lines as libcurl hands them over (each whole, with its
// line end; a status line starts a response, interim ones included) and the
// body's pieces as they come (libcurl has already taken a chunked body apart).
// The header is bounded in bytes and lines; a declared length over the
// body's limit is refused at the header's end, before any byte of the body
// is taken; a body without a declared length, or one that sends more, is
// refused the moment it passes the limit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class HttpReplyReader {
public:
    // All header lines of a reply together (interim responses and trailers
    // included), and their number.
    static constexpr size_t kMaxHeaderBytes = 65536;
    static constexpr size_t kMaxHeaderLines = 256;

    enum class Refusal { None, HeaderTooLarge, TooManyHeaderLines, BadLength, DeclaredTooLarge, BodyTooLarge };

    explicit HttpReplyReader(uint64_t maxBodyBytes) : maxBody_(maxBodyBytes) {}

    // One header line; false when the reply is refused (then for good).
    bool Header(std::string_view line);
    // Whether n more bytes of the body may be taken; false refuses the reply.
    bool Body(size_t n);
    // Refuses a reply whose header went past what the transfer itself holds
    // (a single line too long to reach Header at all).
    void HeaderOverflow() { Refuse(Refusal::HeaderTooLarge); }

    bool Refused() const { return refusal_ != Refusal::None; }
    Refusal Why() const { return refusal_; }
    // One line saying why the reply was refused (empty when it was not).
    std::string Reason() const;
    // The final response's header has ended (its blank line arrived).
    bool HeaderDone() const { return headerDone_; }
    int Status() const { return status_; }
    // The length the final response declared, when it declared one and does
    // not send its body in chunks.
    std::optional<uint64_t> DeclaredLength() const;
    uint64_t Received() const { return received_; }
    size_t HeaderBytes() const { return headerBytes_; }

private:
    bool Refuse(Refusal r);
    uint64_t maxBody_;
    Refusal refusal_ = Refusal::None;
    size_t headerBytes_ = 0;
    size_t headerLines_ = 0;
    bool headerDone_ = false;
    bool chunked_ = false;
    int status_ = 0;
    std::optional<uint64_t> declared_;
    uint64_t received_ = 0;
};

// The status code of an HTTP status line ("HTTP/1.1 200 OK"): its three
// digits after the first blank, followed by the line's end or a blank; 0 for
// any other line.
int ParseHttpStatusLine(std::string_view line);

// The value of a Content-Length field: a decimal number, or a list of equal
// ones ("10, 10"); nothing for anything else or a number past 2^63.
std::optional<uint64_t> ParseContentLength(std::string_view value);
