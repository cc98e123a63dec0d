// MPS: the GE Dash 2500 monitor's serial stream. Once started by three text
// commands, the monitor sends fifty 18-byte frames a second, each with two
// plethysmogram samples, four ECG samples and three bytes of a 150-byte
// parameter block that completes once a second.
#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"

class TRACK;

class MPS : public Serial {
public:
    static constexpr size_t kFrameBytes = 18;
    static constexpr size_t kBlockBytes = 150;
    static constexpr int kFramesPerBlock = 50;
    static constexpr int kSequenceRange = 200;
    static constexpr double kFramePeriodSec = 0.02;
    static constexpr int kStartPauseMs = 1000;
    static constexpr int32_t kMissing = 0x7FFFFFFF;

    MPS();
    void InitTracks() override;
    bool Open() override;
    void Close() override;
    void ProcessInput() override;
    // The frame clock and the last group's end move with a step of the
    // computer's clock: the frames after it are stamped by the clock they
    // come in by, none by the clock from before it.
    void OnClockStep(double step) override;
    void OnReceiveGap() override;

    // CRC-8 of the frame's bytes 1 to 14 (polynomial 0xA1 bit-reversed, start 0).
    static uint8_t Crc8(const uint8_t* data, size_t length);
    // The command as sent: text, two checksum characters, carriage return.
    static std::string CommandBytes(const std::string& text);
    // True when the 18 bytes form a frame: complements, CRC, sequence below 200.
    static bool IsFrame(const uint8_t* frame);
    // The four 10-bit values of a 5-byte group.
    static std::array<int, 4> Unpack10(const uint8_t* group);

    // Handles one accepted frame received at 'now' (protocol tests).
    void OnFrame(const uint8_t* frame, double now);
    // Posts the fields of the block whose bytes arrived.
    void ParseBlock(double time);

    uint64_t DroppedBytes() const { return drops_.Total(); }

private:
    void SendCommand(const std::string& text);
    void Reset();
    double FrameTime(int seq, double now);
    void PlaceSamples(int seq, const uint8_t* frame, double t);
    void FlushWaves(double endTime);

    TRACK* ecg_ = nullptr;
    TRACK* pleth_ = nullptr;
    // Frame clock: time and sequence number of the last accepted frame.
    double lastFrameTime_ = 0;
    int lastSeq_ = -1;
    // The block being collected and which of its fifty frames arrived.
    std::array<uint8_t, kBlockBytes> block_{};
    std::bitset<kFramesPerBlock> arrived_;
    int lastBlockFrame_ = -1;
    // Waves: blocks of eight (PLETH) and sixteen (ECG) samples per group of
    // four frames; lastGroup_ is the sequence number that began the last group.
    std::vector<int32_t> plethBuf_;
    std::vector<int32_t> ecgBuf_;
    int lastGroup_ = -1;
    double lastGroupEnd_ = 0;
    DropLog drops_{*this, "bytes outside frames"};
};
