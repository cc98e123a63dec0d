// The pending samples of an analog board's channels: per channel a block of
// raw values with the time of its first one, handed to the channel's track
// once it holds the hand-over size. Missing samples are 0x7FFFFFFF.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class DEVICE;
class TRACK;

class ChannelBlocks {
public:
    static constexpr int32_t kMissing = 0x7FFFFFFF;

    // Samples per record at a rate: 100 above 200 Hz, else half a second.
    static size_t HandOverSize(float rate);

    // Empties every block and sizes the list for the device's channels.
    void Reset(size_t channels, float rate);
    // The tracks the channels' blocks go to, in place of the device's
    // analog channel tracks.
    void UseTracks(std::vector<TRACK*> tracks) { tracks_ = std::move(tracks); }
    // Appends a value (or kMissing) to channel c, whose block starts at time
    // when it was empty; a full block goes to the channel's track.
    void Append(DEVICE& device, size_t c, int32_t value, double time);
    // Appends n missing samples starting at time.
    void AppendMissing(size_t c, size_t n, double time);
    // Hands channel c's block over now, however short.
    void HandOver(DEVICE& device, size_t c);
    size_t Channels() const { return blocks_.size(); }
    size_t Pending(size_t c) const { return c < blocks_.size() ? blocks_[c].samples.size() : 0; }

private:
    struct Block {
        std::vector<int32_t> samples;
        double start = 0;
    };
    std::vector<Block> blocks_;
    std::vector<TRACK*> tracks_;
    size_t handOver_ = 100;
};
