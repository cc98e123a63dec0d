// Packets of a recording file built byte by byte, for the reader's tests that
// need a layout or a damage our writer never makes.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "core/Rec.h"
#include "core/RecFile.h"

namespace medra::test {

template <typename T>
void Put(std::string& out, T v)
{
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));  // the file is little-endian, as this machine
    out.append(b, sizeof(T));
}

inline std::string Packet(uint8_t type, const std::string& body)
{
    std::string p(1, char(type));
    Put<uint32_t>(p, uint32_t(body.size()));
    return p + body;
}

// A string field: its length, then its bytes.
inline std::string Str(const std::string& s)
{
    std::string b;
    Put<uint32_t>(b, uint32_t(s.size()));
    return b + s;
}

inline std::string DeviceInfo(uint32_t id, const std::string& name)
{
    std::string b;
    Put<uint32_t>(b, id);
    return Packet(PKT_DEVINFO, b + Str("M") + Str(name) + Str("") + Str(""));
}

// A float32 track's description: display range 0..1, colour 0xFFFFFFFF,
// gain 1, offset 0, monitor type 0, of device `device` (0: no device).
inline std::string TrackInfo(uint16_t tid, uint8_t rectype, const std::string& name, float srate, uint32_t device = 0,
                             const std::string& unit = "u")
{
    std::string b;
    Put<uint16_t>(b, tid);
    b += char(rectype);
    b += char(FMT_FLOAT);
    b += Str(name) + Str(unit);
    Put<float>(b, 0);
    Put<float>(b, 1);
    Put<uint32_t>(b, 0xFFFFFFFF);
    Put<float>(b, srate);
    Put<double>(b, 1);
    Put<double>(b, 0);
    b += char(0);
    Put<uint32_t>(b, device);
    return Packet(PKT_TRKINFO, b);
}

// The head every record starts with: its length, time and track.
inline std::string RecHead(uint16_t tid, double time)
{
    std::string b;
    Put<uint16_t>(b, kRecordHeaderBytes);
    Put<double>(b, time);
    Put<uint16_t>(b, tid);
    return b;
}

}  // namespace medra::test
