// Messages of the networked monitors and gateways, built from their
// layouts for the tests of their drivers and the damaged-input table: the
// IntelliVue poll replies, the GE Dash 2500 frames, S/5 records and Solar
// replies, and the Nihon Kohden HL7 gateway's results.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "drivers/ge/MPS.h"
#include "drivers/monitors/MEKICS.h"
#include "support/MferItems.h"

namespace medra::test {

// --- IntelliVue ---

using IvBytes = std::vector<uint8_t>;

inline IvBytes IvHex(const std::string& hex)
{
    IvBytes out;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

inline void IvPut16(IvBytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

inline void IvPut32(IvBytes& b, uint32_t v)
{
    IvPut16(b, v >> 16);
    IvPut16(b, v & 0xFFFF);
}

inline IvBytes IvCat(std::initializer_list<IvBytes> parts)
{
    IvBytes out;
    for (const IvBytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An attribute list of (id, value) items in the order given.
inline IvBytes IvAttrs(const std::vector<std::pair<uint16_t, IvBytes>>& items)
{
    IvBytes body;
    for (const auto& [id, value] : items) {
        IvPut16(body, id);
        IvPut16(body, uint32_t(value.size()));
        body.insert(body.end(), value.begin(), value.end());
    }
    IvBytes out;
    IvPut16(out, uint32_t(items.size()));
    IvPut16(out, uint32_t(body.size()));
    return IvCat({out, body});
}

inline IvBytes IvNumeric(uint16_t physio, uint16_t unit, uint32_t value)
{
    IvBytes b;
    IvPut16(b, physio);
    IvPut16(b, 0);
    IvPut16(b, unit);
    IvPut32(b, value);
    return b;
}

inline IvBytes IvCompound(const std::vector<IvBytes>& observations)
{
    IvBytes b;
    IvPut16(b, uint32_t(observations.size()));
    size_t n = 0;
    for (const IvBytes& o : observations)
        n += o.size();
    IvPut16(b, uint32_t(n));
    for (const IvBytes& o : observations)
        b.insert(b.end(), o.begin(), o.end());
    return b;
}

inline IvBytes IvSamples(uint16_t physio, const std::vector<uint16_t>& samples)
{
    IvBytes b;
    IvPut16(b, physio);
    IvPut16(b, 0);
    IvPut16(b, uint32_t(samples.size() * 2));
    for (uint16_t s : samples)
        IvPut16(b, s);
    return b;
}

inline IvBytes IvObservation(uint16_t handle, const IvBytes& attributes)
{
    IvBytes b;
    IvPut16(b, handle);
    return IvCat({b, attributes});
}

inline uint32_t IvFloat(int32_t mantissa, int8_t exponent = 0)
{
    return uint32_t(uint8_t(exponent)) << 24 | (uint32_t(mantissa) & 0xFFFFFF);
}

// A result (or linked result) of an extended poll carrying the observations
// in one context, stamped with the monitor's relative time.
inline IvBytes IvPollReply(uint32_t relative, const std::vector<IvBytes>& observations, bool linked = false)
{
    IvBytes obs;
    for (const IvBytes& o : observations)
        obs.insert(obs.end(), o.begin(), o.end());
    IvBytes contexts;
    IvPut16(contexts, 1);  // context id
    IvPut16(contexts, uint32_t(observations.size()));
    IvPut16(contexts, uint32_t(obs.size()));
    contexts = IvCat({contexts, obs});
    IvBytes reply;
    IvPut16(reply, 7);  // poll number
    IvPut16(reply, 1);  // sequence number
    IvPut32(reply, relative);
    reply.insert(reply.end(), 8, 0);  // absolute time
    IvPut32(reply, 0x00010006);
    IvPut16(reply, 0x0803);
    IvPut16(reply, 1);
    IvPut16(reply, uint32_t(contexts.size()));
    reply = IvCat({reply, contexts});
    IvBytes action = IvHex("00 21 00 00 00 00 F1 3B");
    IvPut16(action, uint32_t(reply.size()));
    action = IvCat({action, reply});
    IvBytes op = linked ? IvHex("02 01") : IvBytes{};
    IvPut16(op, 9);  // invoke id
    IvPut16(op, 7);
    IvPut16(op, uint32_t(action.size()));
    op = IvCat({op, action});
    IvBytes m = IvHex("E1 00 00 02");
    IvPut16(m, linked ? 5 : 2);
    IvPut16(m, uint32_t(op.size()));
    return IvCat({m, op});
}

// --- GE Dash 2500 ---

inline std::array<uint8_t, 5> Pack10(int a, int b, int c, int d)
{
    const uint64_t bits = uint64_t(a) << 30 | uint64_t(b) << 20 | uint64_t(c) << 10 | uint64_t(d);
    return {uint8_t(bits >> 32), uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
}

inline std::vector<uint8_t> DashFrame(int seq, const std::array<uint8_t, 150>& block, int ecg = 612, int pleth = 200)
{
    std::vector<uint8_t> f(18, 0);
    f[0] = uint8_t(seq);
    f[1] = 0x11;
    const auto p = Pack10(pleth, 0, pleth + 100, 0);
    const auto e = Pack10(ecg, ecg, ecg, ecg);
    std::copy(p.begin(), p.end(), f.begin() + 2);
    std::copy(e.begin(), e.end(), f.begin() + 7);
    const int k = seq % 50;
    for (int i = 0; i < 3; ++i)
        f[size_t(12 + i)] = block[size_t(3 * k + i)];
    f[15] = MPS::Crc8(&f[1], 14);
    f[16] = uint8_t(255 - f[15]);
    f[17] = uint8_t(255 - f[0]);
    return f;
}

inline std::array<uint8_t, 150> DashBlock()
{
    std::array<uint8_t, 150> b{};
    auto put16 = [&](size_t at, int v) {
        b[at] = uint8_t(uint16_t(v) >> 8);
        b[at + 1] = uint8_t(v);
    };
    put16(64, 120);
    put16(66, 0x7FFF);  // no value
    put16(68, 0x8000);  // no value
    put16(70, 5);
    b[115] = 255;  // no value
    put16(116, 71);
    put16(126, 372);
    put16(130, -3);
    b[133] = 14;
    return b;
}

// --- GE S/5 ---

// An S/5 record: header (length, level 9, main type, descriptors) and body.
inline std::vector<uint8_t> S5Record(int16_t mainType,
                                     const std::vector<std::pair<uint8_t, std::vector<uint8_t>>>& subs)
{
    std::vector<uint8_t> body;
    std::vector<uint8_t> r(40, 0);
    r[3] = 9;
    r[14] = uint8_t(mainType);
    size_t d = 0;
    for (const auto& [type, data] : subs) {
        r[16 + 3 * d] = uint8_t(body.size());
        r[17 + 3 * d] = uint8_t(body.size() >> 8);
        r[18 + 3 * d] = type;
        body.insert(body.end(), data.begin(), data.end());
        ++d;
    }
    r[18 + 3 * d] = 0xFF;
    r.insert(r.end(), body.begin(), body.end());
    r[0] = uint8_t(r.size());
    r[1] = uint8_t(r.size() >> 8);
    return r;
}

inline std::vector<uint8_t> S5Wave(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> w(6, 0);
    w[0] = uint8_t(samples.size());
    w[1] = uint8_t(samples.size() >> 8);
    for (int16_t s : samples) {
        w.push_back(uint8_t(s));
        w.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return w;
}

inline void S5Put(std::vector<uint8_t>& sub, size_t at, int v)
{
    sub[at] = uint8_t(v);
    sub[at + 1] = uint8_t(uint16_t(v) >> 8);
}

// --- GE Solar 8000 / Dash ---

inline std::vector<uint8_t> SolarBlock(int kind, std::initializer_list<std::pair<size_t, int>> words, int label = 0)
{
    std::vector<uint8_t> b(68, 0);
    for (auto [at, v] : words) {
        b[at] = uint8_t(uint16_t(v) >> 8);
        b[at + 1] = uint8_t(v);
    }
    b[64] = uint8_t(label);
    b[65] = uint8_t(kind);
    return b;
}

inline std::vector<uint8_t> SolarReply(uint8_t status, uint8_t level, const std::vector<std::vector<uint8_t>>& blocks,
                                       int lengthChange = 0)
{
    std::vector<uint8_t> data = {status, level, 0, 0, uint8_t(blocks.size()), 0};
    for (const auto& b : blocks)
        data.insert(data.end(), b.begin(), b.end());
    std::vector<uint8_t> r(60, 0);
    r[13] = 0xC9;
    r[15] = 0x14;
    const size_t length = size_t(int(data.size()) + lengthChange);
    r[58] = uint8_t(length >> 8);
    r[59] = uint8_t(length);
    r.insert(r.end(), data.begin(), data.end());
    r.push_back(0);
    r.push_back(0);
    return r;
}

// --- MEKICS gateway ---

// A message of records whose fields are joined by TAB: SOH, the records
// separated by VT, EOT.
inline std::string MekicsRecordsMessage(const std::vector<std::vector<std::string>>& records)
{
    std::string m = "\x01";
    for (size_t r = 0; r < records.size(); ++r) {
        if (r)
            m += "\x0B";
        for (size_t f = 0; f < records[r].size(); ++f)
            m += (f ? "\t" : "") + records[r][f];
    }
    return m + "\x04";
}

// --- Nihon Kohden HL7 gateway ---

// One channel of big-endian int16 samples at `rate` Hz, resolution 10^exp.
inline MferBytes Hl7MferChannel(int rate, int exponent, size_t count, const std::function<int(size_t)>& sample)
{
    MferBytes data;
    for (size_t i = 0; i < count; ++i) {
        const auto v = uint16_t(int16_t(sample(i)));
        data.push_back(uint8_t(v >> 8));
        data.push_back(uint8_t(v));
    }
    return MferCat({MferItem(5, {1}), MferItem(4, {uint8_t(count >> 8), uint8_t(count)}),
                    MferChannelItem(0, {MferItem(11, {0, 0, uint8_t(rate >> 8), uint8_t(rate)}),
                                        MferItem(12, {0, uint8_t(int8_t(exponent)), 1})}),
                    MferItem(1, {0}),  // big-endian samples, said so
                    MferItem(30, data)});
}

inline std::string Hl7WaveObx(int setId, const MferBytes& mfer, const std::string& identifier = "WAVE^X")
{
    return "OBX|" + std::to_string(setId) + "|ED|" + identifier + "|1|A^B^C^D^" + MEKICS::BytesToBase64(mfer) +
           "||||||F";
}

// A result message of the given type with the observations, ended by FS.
inline std::string Hl7Result(const std::string& type, const std::string& control, const std::vector<std::string>& obx)
{
    std::string m = "\rMSH|^~\\&|GW|F|R|RF|20231114221320||" + type + "|" + control + "|P|2.4\rPID|||77";
    for (const auto& o : obx)
        m += "\r" + o;
    return m + "\r\x1C";
}

// The results the HL7 gateway driver holds while more of a backlog may
// follow, placed as its close places them.
inline void Hl7PlaceHeld(DEVICE& d)
{
    dynamic_cast<Serial&>(d).OnClosing();
}

inline const MferBytes kHl7Ecg = Hl7MferChannel(250, -6, 500, [](size_t i) { return int(i % 250) - 100; });
inline const MferBytes kHl7Pleth = Hl7MferChannel(125, -2, 250, [](size_t i) { return int(i % 125); });

}  // namespace medra::test
