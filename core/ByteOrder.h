// Little-endian fields of the recording file: the value of T written into a
// byte buffer and read back, whatever the machine's own byte order.
#pragma once
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace byte_order {

template <typename T>
void Put(std::vector<uint8_t>& out, T v)
{
    uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(b, b + sizeof(T));
    out.insert(out.end(), b, b + sizeof(T));
}

// The value of T into the sizeof(T) bytes at p; gives the byte after them.
template <typename T>
uint8_t* PutAt(uint8_t* p, T v)
{
    std::memcpy(p, &v, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(p, p + sizeof(T));
    return p + sizeof(T);
}

template <typename T>
T Get(const uint8_t* p)
{
    uint8_t b[sizeof(T)];
    std::memcpy(b, p, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        std::reverse(b, b + sizeof(T));
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

}  // namespace byte_order
