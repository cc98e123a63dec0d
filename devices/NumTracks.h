// Catalogues of tracks: a driver lists its tracks as rows and declares them
// from the rows. Drivers whose tracks are all numerics of one value a second
// use the short NumTrackRow and declare them all in one call.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "core/Rec.h"

class DEVICE;
class TRACK;

// One track of a driver's catalogue, as DEVICE::AddTrack takes it.
struct TrackRow {
    uint8_t kind;  // REC_WAV, REC_NUM, REC_STR
    std::string name;
    const char* unit;
    float mindisp, maxdisp;  // display range
    uint32_t colour;         // 0xAARRGGBB
    uint8_t montype;         // standard track-name id, 0 none
    float rate = 1;          // samples a second (waves)
    uint8_t format = FMT_FLOAT;
    double gain = 1;
    double offset = 0;
};

// Declares the row's track (or finds it when already declared).
TRACK* AddTrackRow(DEVICE& device, const TrackRow& row);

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
