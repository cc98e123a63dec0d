// The frames of the infusion pumps' byte protocols as the devices send
// them, shared by the pump tests and the damaged-input rows.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace medra::test {

// A block: length byte b, type, then b - 1 bytes with fields at offsets
// from the length byte.
inline std::vector<uint8_t> AgiliaBlock(int b, int type, std::vector<std::pair<size_t, std::vector<uint8_t>>> fields)
{
    std::vector<uint8_t> block(size_t(b) + 1, 0);
    block[0] = uint8_t(b);
    block[1] = uint8_t(type);
    for (auto& [offset, bytes] : fields)
        for (size_t i = 0; i < bytes.size() && offset + i < block.size(); ++i)
            block[offset + i] = bytes[i];
    return block;
}

inline std::vector<uint8_t> AgiliaMessage(char layout, std::initializer_list<std::vector<uint8_t>> blocks)
{
    std::vector<uint8_t> m(layout == 'C' ? 30 : 37, 0);
    m[0] = uint8_t(layout);
    for (auto& b : blocks)
        m.insert(m.end(), b.begin(), b.end());
    return m;
}

inline std::vector<uint8_t> AgiliaFrame(char channel, const std::vector<uint8_t>& message)
{
    std::vector<uint8_t> f = {0x1B, uint8_t(channel), 0, 0, uint8_t(message.size() + 1), 0, 0x80};
    f.insert(f.end(), message.begin(), message.end());
    f.insert(f.end(), {0xAA, 0x55});
    return f;
}

// A patient block of a 'C' message: age 42 years (504 months), sex F,
// height 175 cm, weight 70 kg.
inline std::vector<uint8_t> AgiliaPatientBlock()
{
    return AgiliaBlock(12, 1, {{2, {0, 1, 0x11, 0x70}}, {6, {0x01, 0xF8}}, {8, {2}}, {9, {0, 175}}});
}

// A rate block of a 'C' message: mode 5 (none posted), rate 10 mL/h,
// pressure 12, remaining 1 mL, infused 2 mL.
inline const std::vector<uint8_t> kRateBlockMode5 = AgiliaBlock(
    25, 2,
    {{2, {5}}, {3, {0, 0, 0x27, 0x10}}, {7, {0x06, 0x50}}, {9, {0, 12}}, {12, {0, 0, 3, 0xE8}}, {16, {0, 0, 7, 0xD0}}});

// A reply as the interface sends it: SOH, length, then the blocks (each
// STX text, ended by ETB, the last by ETX), the checksum over SOH to the
// final ETX, EOT.
inline std::string SpaceComReply(const std::vector<std::string>& blocks, int checksumDelta = 0)
{
    std::string r = "\x01"
                    "00000";
    for (size_t i = 0; i < blocks.size(); ++i)
        r += "\x02" + blocks[i] + (i + 1 == blocks.size() ? "\x03" : "\x17");
    unsigned sum = 0;
    for (unsigned char c : r)
        sum += c;
    char digits[8];
    std::snprintf(digits, sizeof digits, "%05u", (sum + unsigned(checksumDelta)) % 256);
    return r + digits + "\x04";
}

}  // namespace medra::test
