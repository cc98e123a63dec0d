// Checksums of device protocols.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// CRC-16 with polynomial 0x1021, initial value 0xFFFF, most significant bit
// first, no reflection and no final XOR (CRC-16/CCITT-FALSE): "123456789"
// gives 0x29B1.
uint16_t Crc16CcittFalse(const uint8_t* data, size_t size);
inline uint16_t Crc16CcittFalse(std::string_view text)
{
    return Crc16CcittFalse(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The frame check sequence of RFC 1662 (FCS-16): initial value 0xFFFF, bits
// least significant first with the reflected polynomial 0x8408, the result
// complemented; "123456789" gives 0x906E. Sent least significant byte first.
uint16_t Fcs16(const uint8_t* data, size_t size);
inline uint16_t Fcs16(std::string_view text)
{
    return Fcs16(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
