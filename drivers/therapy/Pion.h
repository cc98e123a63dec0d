// Pion: the Bionet Pion target-controlled-infusion pump. The pump streams
// short packets of 7-bit data bytes (a type byte with bit 7 set, three data
// bytes, 0xFC); the driver sends nothing. One pump per device: the pump
// number of its tracks is the first digit 1 to 8 in the device's name.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "drivers/therapy/PumpValues.h"

// The 16-bit value of a packet's first three data bytes (7 bits each; only
// the low two bits of the first count).
uint16_t PionPacketValue(uint8_t d1, uint8_t d2, uint8_t d3);

class Pion : public Serial {
public:
    static constexpr uint8_t kEnd = 0xFC;

    Pion();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    void OnReceiveGap() override;
    // Feeds received bytes to the packet cutter (the processing thread).
    void CutPackets(const uint8_t* data, size_t length);
    void OnPacket(uint8_t type, uint16_t value);

private:
    std::string prefix_ = "PUMP1";
    // The packet being collected: its type, then at most three data bytes.
    bool inPacket_ = false;
    uint8_t type_ = 0;
    uint8_t data_[3] = {};
    size_t dataCount_ = 0;
    std::string drug_;
    std::string mode_;
    // The low part of the cumulative dose, kept until its high part comes.
    uint32_t doseLow_ = 0;
    DropLog badPackets_{*this, "packets without exactly three data bytes"};
};
