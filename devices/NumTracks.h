// Catalogues of numeric tracks: drivers whose tracks are all numerics of one
// value a second list them as rows and declare them in one call.
#pragma once
#include <cstdint>
#include <span>

class DEVICE;

struct NumTrackRow {
    const char* name;
    const char* unit;
    float mindisp, maxdisp;  // display range
    uint32_t colour;         // 0xAARRGGBB
    uint8_t montype;         // standard track-name id, 0 none
};

// Declares each row, in order, as a numeric track of rate 1 (float samples,
// gain 1, offset 0).
void AddNumTracks(DEVICE& device, std::span<const NumTrackRow> rows);
