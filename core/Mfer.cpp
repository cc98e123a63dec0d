/*
 * Decodes an MFER stream of tag-length-value items into tracks and timed waves. Run reads item
 * after item and Top applies each to the decoder's state: byte order, data type, defaults and
 * channels. A wave data item is decoded with the state in force when it is reached, so definitions
 * take effect only on wave data after them, and it adds a new track for each channel. Decoding
 * ends at the end of the data, at an item that cannot be read or at a limit, and what was decoded
 * until then stays in the result.
 */
#include "core/Mfer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "core/LoadLimits.h"

namespace {
constexpr uint64_t kMaxItemLength = 0x7FFFFF;
constexpr double kFirstBlockTime = 0.001;

enum Tag : uint8_t {
    kByteOrder = 1,
    kBlockLength = 4,
    kChannelCount = 5,
    kLeadCode = 9,
    kDataType = 10,
    kSampling = 11,
    kResolution = 12,
    kOffsetValue = 13,
    kNullValue = 18,
    kWaveData = 30,
    kChannelAttribute = 63,
    kEnd = 128,
};

// A row of the table below, whose index is the stream's data type code: code 3 gives format 4 and
// 1 byte. Code 4 has a width as well, but its samples are not decoded.
struct DataType {
    int format;  // track sample format code
    int width;   // bytes per sample
};
// Data type codes 0-8.
constexpr DataType kDataTypes[] = {{5, 2}, {6, 2}, {7, 4}, {4, 1}, {6, 2}, {3, 1}, {8, 4}, {1, 4}, {2, 8}};

const char* LeadName(uint64_t code)
{
    switch (code) {
    case 1: return "ECG_I";
    case 2: return "ECG_II";
    case 3: return "ECG_V1";
    case 4: return "ECG_V2";
    case 5: return "ECG_V3";
    case 6: return "ECG_V4";
    case 7: return "ECG_V5";
    case 8: return "ECG_V6";
    case 9: return "ECG_V7";
    case 11: return "ECG_V3R";
    case 12: return "ECG_V4R";
    case 13: return "ECG_V5R";
    case 14: return "ECG_V6R";
    case 15: return "ECG_V7R";
    case 61: return "ECG_III";
    case 62: return "ECG_aVR";
    case 63: return "ECG_aVL";
    case 64: return "ECG_aVF";
    case 66: return "ECG_V8";
    case 67: return "ECG_V9";
    case 68: return "ECG_V8R";
    case 69: return "ECG_V9R";
    default: return nullptr;
    }
}

// The index is the unit byte of a resolution item, so the order matters: 1 is mmHg.
const char* const kUnits[] = {
    "V",   "mmHg", "Pa", "cmH2O", "mmHg/S", "dyne",          "N", "%",   "C",   "/m", "/s", "Ohm", "A",
    "rpm", "W",    "dB", "kg",    "J",      "dyne s m2 cm5", "L", "L/s", "L/m", "cd"};

// What Attributes has gathered for one channel. A rate or blockLength of 0 falls back to the
// stream's default, and the two flags tell a stored 0 from a value that never came.
struct MferChannel {
    std::string name, unit;
    float rate = 0;
    double sensitivity = 0;
    bool hasSensitivity = false;
    double offsetValue = 0;
    bool hasNull = false;
    double nullValue = 0;
    uint64_t blockLength = 0;
};

// One tag-length-value item inside [pos, end).
struct Item {
    uint8_t tag = 0;
    uint64_t channel = 0;
    // Points into the caller's data; nothing is copied.
    const uint8_t* value = nullptr;
    size_t length = 0;
};

// kEnd stands for the end of the data and for an unreadable item alike; Run tells them apart by
// the byte at the item's start.
enum class Next { kItem, kEnd };

class Decoder {
public:
    Decoder(const uint8_t* d, size_t size, MferResult& out, uint64_t limit)
        : d_(d), size_(size), out_(out), limit_(limit)
    {
    }

    void Run()
    {
        size_t pos = 0;
        Item it;
        for (;;) {
            // ReadItem moves pos even when it fails, so the start is kept for the report.
            const size_t start = pos;
            if (ReadItem(pos, size_, it) != Next::kItem) {
                // The end of the data, or the end tag, ends it whole;
                // anything else leaves what follows unread.
                if (start < size_ && d_[start] != kEnd)
                    StoppedAt(start);
                return;
            }
            // False means too many channels, too many tracks or too much memory. The last has its
            // own flag, so only the first two are reported as a stop position.
            if (!Top(it)) {
                if (!out_.overLimit)
                    StoppedAt(start);
                return;
            }
        }
    }

private:
    // Decoding ends at `at` with bytes after it: said unless they are all
    // zero (padding after the last item).
    void StoppedAt(size_t at)
    {
        if (std::any_of(d_ + at, d_ + size_, [](uint8_t b) { return b != 0; }))
            out_.stoppedAt = at;
    }

    // Reads the item at `pos`; kEnd at the end of [pos, end), at a length
    // of 0 or above the largest item, and when the value does not fit.
    Next ReadItem(size_t& pos, size_t end, Item& it) const
    {
        if (pos >= end)
            return Next::kEnd;
        it = Item{};
        it.tag = d_[pos++];
        if (it.tag == kChannelAttribute) {
            // The channel number takes up to four bytes of 7 bits each, and a set high bit says
            // another follows: 0x81 0x02 gives 1 * 128 + 2 = 130.
            for (int i = 0; i < 4; ++i) {
                if (pos >= end)
                    return Next::kEnd;
                const uint8_t b = d_[pos++];
                it.channel = it.channel << 7 | (b & 0x7F);
                if (!(b & 0x80))
                    break;
            }
        }
        if (pos >= end)
            return Next::kEnd;
        const uint8_t lb = d_[pos++];
        uint64_t length = lb;
        if (lb == 0)
            return Next::kEnd;
        // With the high bit set, the low 7 bits count the length bytes that follow, highest first:
        // 0x82 0x01 0x00 means 256.
        if (lb & 0x80) {
            const size_t n = lb & 0x7F;
            if (n > end - pos)
                return Next::kEnd;
            length = 0;
            for (size_t i = 0; i < n; ++i) {
                length = length << 8 | d_[pos++];
                // Checked after each byte, so that a long run of length bytes cannot overflow the
                // number.
                if (length > kMaxItemLength)
                    return Next::kEnd;
            }
        }
        if (length > kMaxItemLength || length > end - pos)
            return Next::kEnd;
        it.value = d_ + pos;
        it.length = size_t(length);
        pos += it.length;
        return Next::kItem;
    }

    // Reads a header number in the stream's byte order: 0x01 0x02 is 258 big-endian and 513
    // little-endian. The remainder keeps the shift below 64 when a value has more than 8 bytes.
    uint64_t Integer(const uint8_t* v, size_t n) const
    {
        uint64_t x = 0;
        for (size_t i = 0; i < n; ++i)
            x = littleEndian_ ? x | uint64_t(v[i]) << (8 * (i % 8)) : x << 8 | v[i];
        return x;
    }

    // Sampling: unit byte, signed exponent, mantissa; 0 when unusable.
    float Rate(const Item& it) const
    {
        // Without a mantissa there is no rate: -1 makes the callers keep the one they had, whereas
        // 0 is stored.
        if (it.length < 3)
            return -1;
        const uint8_t unit = it.value[0];
        const int exponent = int8_t(it.value[1]);
        const double m = double(Integer(it.value + 2, it.length - 2));
        // Unit 0 is a frequency and unit 1 an interval: exponent -3 and mantissa 4 give 0.004 s,
        // so 250 Hz. Other units leave 1000 Hz.
        double hz = 1000;
        if (unit == 0)
            hz = std::pow(10.0, exponent) * m;
        else if (unit == 1)
            hz = 1 / (std::pow(10.0, exponent) * m);
        // Also catches an interval of 0, whose reciprocal is infinite.
        return std::isfinite(hz) && hz > 0 && hz < 1e9 ? float(hz) : 0;
    }

    // One sample of the current data type at v (width bytes present).
    double Sample(const uint8_t* v) const
    {
        uint64_t x = 0;
        const int w = width_;
        for (int i = 0; i < w; ++i)
            x = samplesBigEndian_ ? x << 8 | v[i] : x | uint64_t(v[i]) << (8 * i);
        // The cast to the sample's own width restores the sign: 0xFFFE is -2 as code 0 and 65534
        // as code 1.
        switch (dataType_) {
        case 0: return int16_t(uint16_t(x));
        case 1: return uint16_t(x);
        case 2: return int32_t(uint32_t(x));
        case 3: return uint8_t(x);
        case 5: return int8_t(uint8_t(x));
        case 6: return uint32_t(x);
        case 7: {
            float f;
            uint32_t u = uint32_t(x);
            std::memcpy(&f, &u, 4);
            return f;
        }
        case 8: {
            double f;
            std::memcpy(&f, &x, 8);
            return f;
        }
        default: return 0;
        }
    }

    // Applies one top-level item to the state; false ends the decoding. Tags without a case are
    // passed over, since ReadItem has already stepped past their value.
    bool Top(const Item& it)
    {
        switch (it.tag) {
        case kByteOrder:
            if (it.length >= 1) {
                littleEndian_ = it.value[0] != 0;
                // Samples are little-endian unless the stream says big-endian
                // in so many words: streams without the tag (the monitors'
                // gateway sends such) carry little-endian samples.
                samplesBigEndian_ = !littleEndian_;
            }
            break;
        case kBlockLength: defaultBlock_ = Integer(it.value, it.length); break;
        case kChannelCount: {
            const uint64_t n = Integer(it.value, it.length);
            if (n > kMferMaxChannels)
                return false;
            // The count is checked before this allocation. Channels that remain keep the
            // attributes they already have.
            channels_.resize(size_t(n));
            break;
        }
        case kDataType:
            if (it.length >= 1) {
                dataType_ = it.value[0];
                // An unknown code leaves format and width as they were, so width_ stays above 0
                // and WaveData can still divide by it.
                if (dataType_ <= 8) {
                    format_ = kDataTypes[dataType_].format;
                    width_ = kDataTypes[dataType_].width;
                }
            }
            break;
        case kSampling: {
            const float r = Rate(it);
            if (r >= 0)
                defaultRate_ = r;
            break;
        }
        case kChannelAttribute: Attributes(it); break;
        case kWaveData: return WaveData(it);
        default: break;
        }
        return true;
    }

    void Attributes(const Item& outer)
    {
        uint64_t ch = outer.channel;
        size_t pos = size_t(outer.value - d_);
        const size_t end = pos + outer.length;
        Item it;
        // An unreadable inner item ends only this loop; Run continues behind the outer item, whose
        // length it already knows.
        while (ReadItem(pos, end, it) == Next::kItem) {
            if (it.tag == kChannelAttribute) {
                // Switches the channel for the items that follow within the same outer item.
                ch = it.channel;
                continue;
            }
            // Attributes take effect only after the channel count has made room for their channel;
            // earlier ones are dropped.
            if (ch >= channels_.size())
                continue;
            MferChannel& c = channels_[size_t(ch)];
            switch (it.tag) {
            case kBlockLength: c.blockLength = Integer(it.value, it.length); break;
            case kLeadCode: {
                // Only a two-byte code is looked up; an unknown one on channel 3 gives the name
                // "CH3".
                const char* lead = it.length == 2 ? LeadName(Integer(it.value, 2)) : nullptr;
                c.name = lead ? lead : "CH" + std::to_string(ch);
                break;
            }
            case kSampling: {
                const float r = Rate(it);
                if (r >= 0)
                    c.rate = r;
                break;
            }
            case kResolution:
                if (it.length >= 3) {
                    const uint8_t unit = it.value[0];
                    c.unit = unit < std::size(kUnits) ? kUnits[unit] : "";
                    // Exponent -6 and mantissa 5 make one step 0.000005 of the unit.
                    const double s = std::pow(10.0, int8_t(it.value[1])) * double(Integer(it.value + 2, it.length - 2));
                    if (std::isfinite(s)) {
                        c.sensitivity = s;
                        c.hasSensitivity = true;
                    }
                }
                break;
            case kOffsetValue:
                // Read with the data type in force now, so a later data type item does not
                // reinterpret it. The length check keeps Sample inside the item.
                if (it.length >= size_t(width_))
                    c.offsetValue = dataType_ == 4 || dataType_ > 8 ? 0 : Sample(it.value);
                break;
            case kNullValue:
                if (it.length >= size_t(width_)) {
                    c.hasNull = true;
                    c.nullValue = dataType_ == 4 || dataType_ > 8 ? 0 : Sample(it.value);
                }
                break;
            default: break;
            }
        }
    }

    // False when the stream has brought too many tracks.
    bool WaveData(const Item& it)
    {
        const size_t count = channels_.size();
        if (count == 0)
            return true;
        if (out_.tracks.size() + count > kMferMaxTracks)
            return false;
        const size_t first = out_.tracks.size();
        std::vector<uint64_t> lengths(count);
        std::vector<double> gains(count), offsets(count);
        for (size_t i = 0; i < count; ++i) {
            const MferChannel& c = channels_[i];
            MferTrack t;
            t.name = c.name;
            t.unit = c.unit;
            t.format = format_;
            // A channel without a resolution keeps its stored values.
            t.gain = c.hasSensitivity ? c.sensitivity : 1;
            // Scaling is raw * gain + offset, so the offset value must be subtracted in scaled
            // form: gain 0.5 and offset value 100 give -50, and a raw 120 becomes 10.
            t.offset = -(t.gain * c.offsetValue);
            t.rate = c.rate != 0 || defaultRate_ == 0 ? c.rate : defaultRate_;
            gains[i] = t.gain;
            offsets[i] = t.offset;
            lengths[i] = c.blockLength ? c.blockLength : defaultBlock_;
            out_.tracks.push_back(std::move(t));
        }
        const bool decodable = dataType_ != 4 && dataType_ <= 8;
        const double rate0 = out_.tracks[first].rate;
        // The tracks added above stay in the result, without waves.
        if (lengths[0] == 0 || !(rate0 > 0))
            return true;  // no block duration: the blocks' times are unknown
        // The first channel sets the duration for all: 250 samples at 500 Hz make 0.5 s, so the
        // third block starts at 0.001 + 2 * 0.5 = 1.001 s.
        const double blockSeconds = double(lengths[0]) / rate0;
        const size_t width = size_t(width_);
        size_t pos = 0;
        // A block holds the samples of channel 0, then those of channel 1 and so on: with lengths
        // 4 and 2 and 2-byte samples it takes 8 + 4 bytes.
        for (uint64_t block = 0; pos < it.length; ++block) {
            const double time = kFirstBlockTime + double(block) * blockSeconds;
            size_t used = 0;
            size_t i = 0;
            // The samples of channel i that whole blocks hold and are read.
            auto counted = [&](size_t ch) { return decodable && out_.tracks[first + ch].rate > 0; };
            for (; i < count && pos < it.length; ++i) {
                // A block cut short by the end of the item keeps the
                // samples that are there.
                const uint64_t want = lengths[i];
                // Dividing the bytes left, rather than multiplying want, avoids an overflow when
                // the stream gives a huge block length.
                const size_t n = size_t(std::min<uint64_t>(want, (it.length - pos) / width));
                const MferTrack& t = out_.tracks[first + i];
                if (decodable && n > 0 && t.rate > 0) {
                    // Counted before the buffer is allocated, so the limit stops the load before
                    // the memory is taken.
                    held_ += WaveRecordBytes(n);
                    if (held_ > limit_) {
                        out_.overLimit = true;
                        return false;
                    }
                    MferWave w;
                    w.track = first + i;
                    w.time = time;
                    w.samples.resize(n);
                    const MferChannel& c = channels_[i];
                    for (size_t j = 0; j < n; ++j) {
                        const double raw = Sample(it.value + pos + j * width);
                        // The null value is compared with the stored number, before scaling, and
                        // becomes NAN.
                        w.samples[j] = c.hasNull && raw == c.nullValue ? NAN : float(raw * gains[i] + offsets[i]);
                    }
                    out_.waves.push_back(std::move(w));
                }
                // The item ends inside this channel: with 10 wanted and 7 there, 3 count as cut.
                // Moving pos to the end stops the outer loop, and ++i lets the loop below count
                // only the channels after this one.
                if (want > (it.length - pos) / width) {
                    if (counted(i))
                        out_.cutSamples += want - n;
                    pos = it.length;
                    ++i;
                    break;
                }
                pos += n * width;
                used += n;
            }
            // The channels of the last block the item ends before.
            for (; i < count; ++i)
                if (counted(i))
                    out_.cutSamples += lengths[i];
            // Leaving when no channel was read in full ensures that each further round moves pos
            // forward.
            if (used == 0)
                return true;
        }
        return true;
    }

    const uint8_t* d_;
    size_t size_;
    MferResult& out_;
    uint64_t limit_;
    // Runs on over all wave data items, so the limit holds for the whole stream.
    uint64_t held_ = 0;
    // Until a byte order item comes, header numbers are read big-endian and samples little-endian.
    bool littleEndian_ = false;
    bool samplesBigEndian_ = false;
    // Type, format and width start as row 0 of kDataTypes and must stay in step with it.
    int dataType_ = 0;
    int format_ = 5;
    int width_ = 2;
    uint64_t defaultBlock_ = 0;
    float defaultRate_ = 0;
    std::vector<MferChannel> channels_;
};

}  // namespace

// Tracks and waves are appended to out, which is not emptied first. The byte limit covers wave
// records; tracks are bounded by their number.
void ParseMfer(const uint8_t* data, size_t size, MferResult& out, uint64_t limitBytes)
{
    Decoder(data, size, out, limitBytes).Run();
}
