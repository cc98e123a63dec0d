#include "drivers/therapy/Pion.h"

#include <algorithm>

#include "core/Clock.h"
#include "core/TrackNames.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Bionet : Pion", Pion);

namespace {
constexpr uint32_t kPionWhite = 0xFFFFFFFF;
constexpr uint32_t kPionGreen = 0xFF9ACD32;
constexpr size_t kMostDataBytes = 4;  // three that count and one that is ignored
}  // namespace

uint16_t PionPacketValue(uint8_t d1, uint8_t d2, uint8_t d3)
{
    return static_cast<uint16_t>(((d1 & 0x03u) << 14) | ((d2 & 0x7Fu) << 7) | (d3 & 0x7Fu));
}

Pion::Pion()
{
    TakeDeviceTypeDefaults(this, "Bionet : Pion");
}

void Pion::InitTracks()
{
    for (int n = 1; n <= 8; ++n) {
        std::string p = "PUMP" + std::to_string(n);
        AddTrack(5, p + "_MODE", "", 0, 0, kPionWhite, 0, 1);
        AddTrack(5, p + "_DRUG", "", 0, 0, kPionGreen, FindMonType("DRUG1_NAME"), 1);
        AddTrack(2, p + "_CP", "", 0, 10, kPionGreen, 0, 1);
        AddTrack(2, p + "_CE", "", 0, 10, kPionGreen, FindMonType("DRUG1_CE"), 1);
        AddTrack(2, p + "_CT", "ng/mL", 0, 10, kPionGreen, 0, 1);
        AddTrack(2, p + "_RATE", "mL/h", 0, 200, kPionWhite, 0, 1);
        AddTrack(2, p + "_DOSE", "ug", 0, 10000, kPionWhite, 0, 1);
    }
}

bool Pion::Open()
{
    // Reset before the transport starts its processing thread.
    prefix_ = "PUMP" + std::to_string(PumpNumberFromName(GetName()));
    drug_.clear();
    mode_.clear();
    inPacket_ = false;
    dataCount_ = 0;
    return Serial::Open();
}

void Pion::ProcessInput()
{
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::min(BytesWaiting(), sizeof chunk)) > 0 && Read(n, chunk))
        CutPackets(chunk, n);
}

void Pion::OnReceiveGap()
{
    inPacket_ = false;
    dataCount_ = 0;
}

void Pion::CutPackets(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = data[i];
        if (b == kEnd) {
            // A packet is its type and three data bytes, which give its
            // value; a fourth, which some packets carry, is ignored. Fewer
            // is a cut packet; five or more are two packets run together,
            // the second's type lost (a whole packet and the next make six).
            if (inPacket_) {
                if (dataCount_ >= 3 && dataCount_ <= kMostDataBytes)
                    OnPacket(type_, PionPacketValue(data_[0], data_[1], data_[2]));
                else
                    badPackets_.Add(GetName());
            }
            inPacket_ = false;
            dataCount_ = 0;
        } else if (b & 0x80) {
            if (inPacket_)
                badPackets_.Add(GetName());  // cut before its end
            inPacket_ = true;
            type_ = b;
            dataCount_ = 0;
        } else if (inPacket_) {
            if (dataCount_ < 3)
                data_[dataCount_] = b;
            dataCount_ = std::min<size_t>(dataCount_ + 1, kMostDataBytes + 1);
        }
        // Data bytes outside a packet are ignored.
    }
}

void Pion::OnPacket(uint8_t type, uint16_t value)
{
    const double now = ClockNow();
    switch (type) {
    case 128: PutNum(prefix_ + "_CT", now, value / 1000.0f); break;
    case 130:
        if (!drug_.empty())
            PutStr(prefix_ + "_DRUG", now, drug_);
        if (!mode_.empty())
            PutStr(prefix_ + "_MODE", now, mode_);
        PutNum(prefix_ + "_RATE", now, value / 10.0f);
        break;
    case 131: PutNum(prefix_ + "_CP", now, value / 1000.0f); break;
    case 132: PutNum(prefix_ + "_CE", now, value / 1000.0f); break;
    case 137:
        if (value == 0)
            mode_ = "TCIP";
        else if (value == 1)
            mode_ = "TCIE";
        break;
    case 138:
        if (value <= 1)
            drug_ = "PROPOFOL";
        else if (value == 2)
            drug_ = "ALFENTANIL";
        else if (value == 3)
            drug_ = "REMIFENTANIL";
        else if (value == 4)
            drug_ = "SUFENTANIL";
        break;
    case 139: doseLow_ = value; break;
    case 141: {
        // Computed afresh from the stored low part each time, so a high part
        // that comes without a new low part gives the same dose, not a
        // dose scaled a second time.
        uint64_t dose = uint64_t(value) * 65536u + doseLow_;
        if (drug_ == "PROPOFOL" || drug_ == "ALFENTANIL")
            dose *= 100;
        PutNum(prefix_ + "_DOSE", now, static_cast<float>(dose));
        break;
    }
    default: break;
    }
}
