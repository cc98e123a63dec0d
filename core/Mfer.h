// The Medical waveform Format Encoding Rules (MFER): a stream of
// tag-length-value items holding the channels' attributes and their
// samples. The decoder reads the subset that carries waveforms and skips
// every other tag by its length; it serves files (".mwf") and byte streams
// received from the network alike, so every length is checked against the
// bytes present.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MferTrack {
    std::string name;
    std::string unit;
    float rate = 0;   // samples per second
    int format = 5;   // track sample format code of the stored samples
    double gain = 1;  // physical value = stored value x gain + offset
    double offset = 0;
};

struct MferWave {
    size_t track = 0;            // index into MferResult::tracks
    double time = 0;             // seconds since 1970 UTC
    std::vector<float> samples;  // physical values; NaN where the null value stood
};

struct MferResult {
    // For each wave-data item its tracks in channel order, and its records
    // block by block, each block channel by channel.
    std::vector<MferTrack> tracks;
    std::vector<MferWave> waves;
    bool overLimit = false;  // decoding stopped at the memory limit given
    // Where the decoding stopped before the end of the data and an end tag:
    // an item whose length runs past the bytes present (or is 0), or more
    // channels or tracks than are read, with bytes after it that are not
    // all zero. SIZE_MAX when it read to the end.
    size_t stoppedAt = SIZE_MAX;
    // Samples whole blocks would have held that a wave-data item cut short
    // (its last block), for the channels that are decoded.
    uint64_t cutSamples = 0;
};

// A channel count beyond this, or more tracks than kMferMaxTracks in all
// the stream's wave-data items, ends the decoding.
constexpr uint64_t kMferMaxChannels = 4096;
constexpr size_t kMferMaxTracks = 65536;

// Decodes what the bytes hold; stops quietly at the end of the data or at
// an item that does not fit it, keeping what was decoded before.
// The records' memory (as LoadLimits counts it) stops the decoding with
// `overLimit` set once it would pass `limitBytes`.
void ParseMfer(const uint8_t* data, size_t size, MferResult& out, uint64_t limitBytes = UINT64_MAX);
