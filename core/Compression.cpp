#include "core/Compression.h"

#include <zlib.h>

#include <climits>
#include <memory>

namespace {

// The window-bits argument for a gzip wrapper (15 window bits + 16).
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kZlibWindowBits = 15;
constexpr int kDefaultMemLevel = 8;

// zlib's worst-case growth, plus room for the gzip wrapper.
size_t CompressBound(size_t n, size_t wrapper)
{
    return n + n / 4096 + n / 16384 + n / 33554432 + wrapper;
}

// Deflates in one call; false unless the whole stream was produced.
bool DeflateAll(const void* data, size_t size, int level, int windowBits, size_t wrapper, std::vector<uint8_t>& out)
{
    // One call takes at most what zlib's unsigned counts can hold.
    if (size > UINT_MAX / 2)
        return false;
    out.assign(CompressBound(size, wrapper), 0);
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, windowBits, kDefaultMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    static unsigned char empty = 0;
    zs.next_in = size ? static_cast<Bytef*>(const_cast<void*>(data)) : &empty;
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const size_t produced = zs.total_out;
    const bool ended = deflateEnd(&zs) == Z_OK;
    if (rc != Z_STREAM_END || !ended)
        return false;
    out.resize(produced);
    return true;
}

}  // namespace

bool GzipCompress(const void* data, size_t size, std::vector<uint8_t>& out)
{
    if (!data && size)
        return false;
    return DeflateAll(data, size, Z_DEFAULT_COMPRESSION, kGzipWindowBits, 4109, out);
}

bool InflateBuffer(const void* data, size_t size, void* out, size_t expected)
{
    if ((!data && size) || (!out && expected) || size > UINT_MAX || expected > UINT_MAX)
        return false;
    z_stream zs{};
    static unsigned char none = 0;
    zs.next_in = size ? static_cast<Bytef*>(const_cast<void*>(data)) : &none;
    zs.avail_in = static_cast<uInt>(size);
    if (inflateInit2(&zs, kGzipWindowBits) != Z_OK)
        return false;
    // inflate wants somewhere to write even when nothing is expected.
    unsigned char spare = 0;
    zs.next_out = expected ? static_cast<Bytef*>(out) : &spare;
    zs.avail_out = static_cast<uInt>(expected);
    const int rc = inflate(&zs, Z_FINISH);
    const size_t produced = zs.total_out;
    const bool ended = inflateEnd(&zs) == Z_OK;
    return rc == Z_STREAM_END && ended && produced == expected;
}

std::vector<uint8_t> ZlibCompress(const void* data, size_t size)
{
    std::vector<uint8_t> out;
    if ((!data && size) || !DeflateAll(data, size, 1, kZlibWindowBits, 13, out))
        out.clear();
    return out;
}

std::vector<uint8_t> ZlibCompressString(const std::string& text)
{
    if (text.empty())
        return {};
    return ZlibCompress(text.data(), text.size());
}
