// Frames of the anaesthesia machines and the Infinity monitor as the devices
// send them, for the protocol tests and the damaged-input rows.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace medra::test::machine {

using InfBytes = std::vector<uint8_t>;

// A Datex record of `length` characters after the lead byte, blank but for
// the fields (position counted from the lead byte at 0).
inline std::string DatexRecord(const std::string& code, size_t length,
                               const std::vector<std::pair<size_t, std::string>>& fields)
{
    std::string r(length + 1, ' ');
    r[0] = ':';
    r.replace(1, 3, code);
    for (const auto& [pos, text] : fields)
        r.replace(pos, text.size(), text);
    return r;
}

// An Infinity parameter field as the monitor writes it: id, a spare byte,
// the text and a NUL unless the text has five characters.
inline InfBytes InfField(uint16_t id, const std::string& text)
{
    InfBytes f = {uint8_t(id & 0xFF), uint8_t(id >> 8), 0x00};
    for (char c : text)
        f.push_back(uint8_t(c));
    if (text.size() < 5)
        f.push_back(0);
    return f;
}

// An Infinity parameter record: its length byte, the rest of its 8-byte
// head, the fields.
inline InfBytes InfRecord(const std::vector<InfBytes>& fields)
{
    InfBytes r(8, 0);
    for (const auto& f : fields)
        r.insert(r.end(), f.begin(), f.end());
    r[0] = uint8_t(r.size());
    return r;
}

// An Infinity reply: sync, length, 20 spare bytes, the count byte (the
// number of records unless given), the records.
inline InfBytes InfReply(const std::vector<InfBytes>& records, int count = -1)
{
    InfBytes body(20, 0x11);
    body.push_back(uint8_t(count < 0 ? records.size() : size_t(count)));
    for (const auto& r : records)
        body.insert(body.end(), r.begin(), r.end());
    InfBytes reply = {0xA5, uint8_t(body.size() & 0xFF), uint8_t(body.size() >> 8)};
    reply.insert(reply.end(), body.begin(), body.end());
    return reply;
}

}  // namespace medra::test::machine
