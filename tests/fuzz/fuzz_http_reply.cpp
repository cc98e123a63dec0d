// The checks of an HTTP reply as libcurl feeds them: the first two bytes
// give the body's limit (in 16-byte steps), the rest up to the first blank
// line are header lines (each with its line end), the rest the body in
// pieces cut at 0xFF bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/HttpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint64_t limit = uint64_t(data[0] | data[1] << 8) * 16;
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    ParseContentLength(rest.substr(0, 64));
    HttpReplyReader reader(limit);
    bool refused = false;
    while (!rest.empty() && !reader.HeaderDone() && !refused) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
        rest.remove_prefix(line.size());
        refused = !reader.Header(line);
    }
    while (!rest.empty() && !refused) {
        const size_t end = rest.find('\xFF');
        const std::string_view piece = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        refused = !reader.Body(piece.size());
    }
    // Never more held than the limit; an announced length past it refused
    // once the header ended; a refusal says why.
    if (reader.Received() > limit || (reader.HeaderBytes() > HttpReplyReader::kMaxHeaderBytes && !reader.Refused()))
        std::abort();
    if (reader.HeaderDone() && reader.DeclaredLength() && *reader.DeclaredLength() > limit && !reader.Refused())
        std::abort();
    if (reader.Refused() == reader.Reason().empty())
        std::abort();
    return 0;
}
