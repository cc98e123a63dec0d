// Frames of the neuro monitors and acquisition streams, built byte by byte
// from the devices' layouts, independently of the drivers' own encoders.
// Shared by the drivers' own tests and the damaged-input rows.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace medra::test::frames {

inline void PutLittle(std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A monitor packet: BA AB, packet no., L = P + 12, 1, 4, id, message no., P,
// payload, sum of the bytes from offset 2.
inline std::vector<uint8_t> BisPacket(uint32_t id, uint16_t messageSequence, const std::vector<uint8_t>& payload,
                                      uint16_t packetSequence = 7)
{
    std::vector<uint8_t> p{0xBA, 0xAB};
    PutLittle(p, packetSequence, 2);
    PutLittle(p, payload.size() + 12, 2);
    PutLittle(p, 1, 2);
    PutLittle(p, 4, 4);
    PutLittle(p, id, 4);
    PutLittle(p, messageSequence, 2);
    PutLittle(p, payload.size(), 2);
    p.insert(p.end(), payload.begin(), payload.end());
    unsigned sum = 0;
    for (size_t i = 2; i < p.size(); ++i)
        sum += p[i];
    PutLittle(p, sum & 0xFFFF, 2);
    return p;
}

// Processed variables (message 52, 120 bytes): scale 1/2, offset 10/1,
// SR 12.3, SEF 15.5, BIS 45.6, TOTPOW 60.25, EMG 30.5, SQI 90.0.
inline std::vector<uint8_t> BisProcessed(int16_t bis = 456, int32_t scaleNum = 1, int32_t scaleDen = 2)
{
    std::vector<uint8_t> p(120, 0);
    auto put32 = [&](size_t at, int32_t v) { std::memcpy(&p[at], &v, 4); };
    auto put16 = [&](size_t at, int16_t v) { std::memcpy(&p[at], &v, 2); };
    put32(8, scaleNum);
    put32(12, scaleDen);
    put32(16, 10);
    put32(20, 1);
    put16(96, 123);
    put16(98, 1550);
    put16(102, bis);
    put16(108, 6025);
    put16(110, 3050);
    put32(112, 900);
    return p;
}

// A CAI frame: FF FE, two unused bytes, three big-endian words, three indices.
inline std::vector<uint8_t> CaiFrame(uint16_t w1, uint16_t w2, uint16_t w3, uint8_t cai = 50, uint8_t emg = 20,
                                     uint8_t bsr = 5)
{
    return {0xFF,
            0xFE,
            0,
            0,
            static_cast<uint8_t>(w1 >> 8),
            static_cast<uint8_t>(w1),
            static_cast<uint8_t>(w2 >> 8),
            static_cast<uint8_t>(w2),
            static_cast<uint8_t>(w3 >> 8),
            static_cast<uint8_t>(w3),
            cai,
            emg,
            bsr,
            0};
}

// A Laxtha frame: FF FF FF FF FE, sequence at byte 7, six float32 every 5
// bytes from 16.
inline std::vector<uint8_t> LaxthaFrame(int sequence, float base)
{
    std::vector<uint8_t> f(46, 0);
    f[0] = f[1] = f[2] = f[3] = 0xFF;
    f[4] = 0xFE;
    f[7] = static_cast<uint8_t>(sequence);
    for (int i = 0; i < 6; ++i) {
        float v = base + static_cast<float>(i);
        std::memcpy(&f[16 + 5 * i], &v, 4);
    }
    return f;
}

// A NirsitON record: FF FF FF FF, device time, then the ten values.
inline std::vector<uint8_t> NirsitRecord(double deviceTime, int32_t rso2)
{
    std::vector<uint8_t> r{0xFF, 0xFF, 0xFF, 0xFF};
    uint64_t bits;
    auto putDouble = [&](double v) {
        std::memcpy(&bits, &v, 8);
        PutLittle(r, bits, 8);
    };
    putDouble(deviceTime);
    for (int ch = 0; ch < 2; ++ch) {
        PutLittle(r, static_cast<uint32_t>(rso2 + ch), 4);
        for (double v : {1.5, -2.5, 0.25, 80.0})
            putDouble(v + ch);
    }
    r.resize(124, 0);
    return r;
}

// A board frame of the given 10-bit values (two per 3-byte group); the first
// byte carries bit 7, and the event bit is bit 0 of byte 2.
inline std::vector<uint8_t> AdcFrame(const std::vector<int>& v, bool event = false)
{
    std::vector<uint8_t> f;
    for (size_t g = 0; g < v.size() / 2; ++g) {
        const int a = v[2 * g], b = v[2 * g + 1];
        f.push_back(uint8_t(a & 0x7F));
        f.push_back(uint8_t(b & 0x7F));
        f.push_back(uint8_t(((a >> 7) << 4) | ((b >> 7) << 1)));
    }
    f[0] |= 0x80;
    if (event)
        f[2] |= 1;
    return f;
}

// One SKNA sample as the recorder encodes it: each channel as a 7-bit high
// part (doubled, the first byte's bit 0 marking the sample) and a 7-bit low
// part.
inline void PutSknaSample(std::vector<uint8_t>& out, int ch1, int ch2)
{
    auto hi = [](int v) { return uint8_t(((v >> 7) * 2) & 0xFF); };
    auto lo = [](int v) { return uint8_t((v & 127) << 1); };
    out.insert(out.end(), {uint8_t(hi(ch1) | 1), lo(ch1), hi(ch2), lo(ch2)});
}

inline void QixPut16(std::vector<uint8_t>& p, uint16_t v)
{
    p.push_back(uint8_t(v >> 8));
    p.push_back(uint8_t(v));
}

// A QIX parameter payload: id, 32-bit value, divisor, sensor, flags.
inline std::vector<uint8_t> QixParameter(uint8_t id, uint32_t value, uint16_t divisor, uint8_t flags = 0)
{
    std::vector<uint8_t> p = {0x20, id};
    QixPut16(p, uint16_t(value >> 16));
    QixPut16(p, uint16_t(value));
    QixPut16(p, divisor);
    p.push_back(0);
    p.push_back(flags);
    return p;
}

}  // namespace medra::test::frames
