// The in-house analog-input boards: OXUADC (eight channels at 10-500 Hz and an
// event input) and OXUADCM (four channels at 500 Hz). Both stream frames of
// 3-byte groups, each group two 10-bit samples; the first byte of a frame has
// bit 7 set. Samples go to the tracks the user named for the channels.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "devices/StreamClock.h"
#include "drivers/acquisition/ChannelBlocks.h"

// The two 10-bit values of a group g0 g1 g2.
void DecodeAdcGroup(uint8_t g0, uint8_t g1, uint8_t g2, int32_t& first, int32_t& second);

class AdcBoard : public Serial {
public:
    static constexpr size_t kMinFrames = 100;
    static constexpr size_t kMaxFrameBytes = 12;
    // Frames in a row that fit a frame's form, to realign on.
    static constexpr size_t kRunFrames = 4;
    // A line still this long hands the frames and samples it holds to the
    // tracks.
    static constexpr double kSilenceSec = 1.0;

    bool Open() override;
    void ProcessInput() override;
    void OnProcessTick() override;
    void OnClosing() override;
    // Samples per record handed to a track at the board's rate.
    size_t HandOverSize() const;

protected:
    AdcBoard(size_t frameBytes, const char* portText);
    void DetectPort() override;
    // The frame's event input (OXUADC only).
    virtual void OnEventBit(const uint8_t* frame) {}
    virtual void SendStart() {}

private:
    // Decodes the whole frames waiting, when there are at least minFrames;
    // the last of them came in at arrivedAt.
    void DecodeFrames(size_t minFrames, Arrival arrivedAt);
    // Decodes every whole frame left and hands every block over.
    void HandOverAll();

    size_t frameBytes_;
    size_t lastWaiting_ = 0;   // bytes waiting at the last tick
    double lastChangeAt_ = 0;  // steady time the waiting bytes last changed
    const char* portText_;
    bool inStep_ = false;  // the next byte starts a frame
    ChannelBlocks blocks_;
    StreamClock clock_{500};
    DropLog unaligned_{*this, "bytes outside frames"};
    DropLog ahead_{*this, "frames ahead of the clock"};
    DropLog noiseFrames_{*this, "frames not followed by a frame"};
};

class OXUADC : public AdcBoard {
public:
    OXUADC();

protected:
    void OnEventBit(const uint8_t* frame) override;
    void SendStart() override;

private:
    uint8_t lastEventBit_ = 0;
    double numberingStart_ = 0;
    int32_t events_ = 0;
};

class OXUADCM : public AdcBoard {
public:
    OXUADCM();
};
