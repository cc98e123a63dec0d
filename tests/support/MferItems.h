// MFER streams built item by item for tests: a tag-length-value item (a
// short length below 128 bytes, else a two-byte long form), a channel
// attribute item holding sub-items, and the concatenation of parts.
#pragma once
#include <cstdint>
#include <vector>

namespace medra::test {

using MferBytes = std::vector<uint8_t>;

inline MferBytes MferCat(const std::vector<MferBytes>& parts)
{
    MferBytes out;
    for (const MferBytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline MferBytes MferItem(uint8_t tag, const MferBytes& value)
{
    MferBytes b{tag};
    if (value.size() < 128) {
        b.push_back(uint8_t(value.size()));
    } else {
        b.push_back(0x82);
        b.push_back(uint8_t(value.size() >> 8));
        b.push_back(uint8_t(value.size()));
    }
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

// A channel attribute item (tag 63) for channel `ch` (below 128).
inline MferBytes MferChannelItem(uint8_t ch, const std::vector<MferBytes>& subs)
{
    const MferBytes value = MferCat(subs);
    MferBytes b{63, ch, uint8_t(value.size())};
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

}  // namespace medra::test
