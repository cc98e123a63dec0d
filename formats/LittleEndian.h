// Little-endian fields of the binary formats, read from and written into
// byte buffers, and a FILE that closes itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

// The unsigned value of `bytes` bytes (1 to 8).
inline uint64_t LeUnsigned(const uint8_t* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}
// The same read as a two's-complement signed value.
inline int64_t LeSigned(const uint8_t* p, int bytes)
{
    uint64_t v = LeUnsigned(p, bytes);
    if (bytes < 8 && ((v >> (8 * bytes - 1)) & 1))
        v |= ~uint64_t(0) << (8 * bytes);
    return int64_t(v);
}
inline float LeFloat(const uint8_t* p)
{
    const uint32_t u = uint32_t(LeUnsigned(p, 4));
    float v;
    std::memcpy(&v, &u, 4);
    return v;
}
inline double LeDouble(const uint8_t* p)
{
    const uint64_t u = LeUnsigned(p, 8);
    double v;
    std::memcpy(&v, &u, 8);
    return v;
}

// Writes the low `bytes` bytes of v at `at` of the buffer (which holds them).
inline void LePut(std::string& b, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
inline void LePutFloat(std::string& b, size_t at, float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    LePut(b, at, u, 4);
}
inline void LePutDouble(std::string& b, size_t at, double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    LePut(b, at, u, 8);
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;
