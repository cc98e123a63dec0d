// Primea: the Fresenius Kabi Orchestra pump station. The station sends,
// unasked, frames of numbered blocks (0: the patient, 1 to 8: the pumps of
// the rack) with 0x1B escapes: ESC ESC is one 0x1B, ESC 'S' ends a frame.
// The driver sends nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "drivers/therapy/PumpValues.h"

// The number of blocks to decode of a whole frame: blocks whose numbers
// start at 0 and rise (at most 8 pumps), each wholly inside the frame, the
// last ending where the frame ends; of these the blocks numbered 0, 1, ...
// up to the first number skipped (a frame of blocks 0, 1, 3 decodes 0 and
// 1). 0 for anything else (a block numbered out of order, a cut or overlong
// block, bytes after the blocks, an empty frame).
size_t PrimeaFrameBlocks(const uint8_t* frame, size_t length);
// Where the first whole frame starts that ends at the end of these bytes
// (the frame that follows one whose end was lost); length when none does.
size_t FindPrimeaFrame(const uint8_t* frame, size_t length);
// The values of a whole frame in the order they are posted; none for bytes
// that are not a whole frame.
std::vector<PumpValue> DecodePrimeaFrame(const uint8_t* frame, size_t length);

class Primea : public Serial {
public:
    static constexpr uint8_t kEsc = 0x1B;
    static constexpr uint8_t kBoundary = 'S';
    // No valid frame comes near this (nine blocks of at most 257 bytes).
    static constexpr size_t kMaxFrameBytes = 64 * 1024;

    Primea();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    void OnReceiveGap() override;
    // Unescapes received bytes and parses each complete frame.
    void CutFrames(const uint8_t* data, size_t length);
    void ParseFrame(const std::vector<uint8_t>& frame);

private:
    std::vector<uint8_t> frame_;
    bool escape_ = false;
    bool dropping_ = false;  // an overlong frame is skipped up to its boundary
    DropLog overlongFrames_{*this, "overlong frames"};
    DropLog badFrames_{*this, "frames that are not whole block sequences"};
};
