#include "drivers/acquisition/ChannelBlocks.h"

#include <algorithm>

#include "devices/Device.h"

size_t ChannelBlocks::HandOverSize(float rate)
{
    if (rate > 200)
        return 100;
    return std::max<size_t>(1, size_t(rate > 0 ? rate : 0) / 2);
}

void ChannelBlocks::Reset(size_t channels, float rate)
{
    blocks_.assign(channels, Block{});
    handOver_ = HandOverSize(rate);
}

void ChannelBlocks::Append(DEVICE& device, size_t c, int32_t value, double time)
{
    if (c >= blocks_.size())
        return;
    Block& b = blocks_[c];
    if (b.samples.empty())
        b.start = time;
    b.samples.push_back(value);
    if (b.samples.size() >= handOver_)
        HandOver(device, c);
}

void ChannelBlocks::AppendMissing(size_t c, size_t n, double time)
{
    if (c >= blocks_.size() || n == 0)
        return;
    Block& b = blocks_[c];
    if (b.samples.empty())
        b.start = time;
    b.samples.insert(b.samples.end(), n, kMissing);
}

void ChannelBlocks::HandOver(DEVICE& device, size_t c)
{
    if (c >= blocks_.size() || blocks_[c].samples.empty())
        return;
    Block& b = blocks_[c];
    if (!tracks_.empty()) {
        if (c < tracks_.size())
            device.AddWavInt32(tracks_[c], b.start, b.samples.data(), b.samples.size());
    } else if (c < device.channelTracks.size()) {
        device.AddWavInt32(device.channelTracks[c], b.start, b.samples.data(), b.samples.size());
    }
    b.samples.clear();
}
