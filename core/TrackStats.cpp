#include "core/TrackStats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/Track.h"

namespace {

// Samples a device marked as missing carry this value.

std::string GroupDigits(const std::string& digits)
{
    std::string out;
    size_t first = digits.size() % 3;
    out.append(digits, 0, first);
    for (size_t i = first; i < digits.size(); i += 3) {
        if (!out.empty())
            out += ',';
        out.append(digits, i, 3);
    }
    return out;
}

}  // namespace

float Median(std::vector<float> values)
{
    return MedianInPlace(values);
}

float MedianInPlace(std::vector<float>& values)
{
    if (values.empty())
        throw std::domain_error("median of an empty vector");
    const size_t n = values.size();
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(values.begin(), middle, values.end());
    if (n % 2 == 1)
        return *middle;
    const float below = *std::max_element(values.begin(), middle);
    return (below + *middle) * 0.5f;
}

std::string UIntToGroupedString(uint64_t value)
{
    return GroupDigits(std::to_string(value));
}

std::string FloatToGroupedString(float value, float scale)
{
    std::string text = DisplayNumber(value, scale);
    const size_t point = text.find_first_of(".e");
    std::string integer = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point);
    std::string sign;
    if (!integer.empty() && (integer[0] == '+' || integer[0] == '-')) {
        sign = integer.substr(0, 1);
        integer.erase(0, 1);
    }
    if (integer.empty() || integer == "-")
        return text;
    return sign + GroupDigits(integer) + fraction;
}

namespace {

// Order-keeping unsigned key of a float: keys compare as the values do
// (finite values; -0 sorts just before +0, which equals it).
uint32_t OrderKey(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

float KeyValue(uint32_t key)
{
    const uint32_t u = (key & 0x80000000u) ? (key & 0x7FFFFFFFu) : ~key;
    float v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// The bin of a histogram where the value of rank k (from 0) lies, and the
// rank it has inside that bin.
std::pair<uint32_t, uint64_t> BinOfRank(const std::vector<uint64_t>& histogram, uint64_t k)
{
    uint32_t bin = 0;
    while (k >= histogram[bin])
        k -= histogram[bin++];
    return {bin, k};
}

// Calls visit(value) for each value of the walk of REC_ITERATOR from
// Seek(start) to the first value after end that CollectRangeValues keeps,
// in order, record by record (no virtual call per sample). The caller holds
// the track's lock. False when `abandon` (asked once in 65,536 values walked)
// said to stop.
template <class Visit>
bool WalkRange(const TRACK& track, double start, double end, const std::function<bool()>& abandon, Visit&& visit)
{
    const auto& recs = track.recs;
    const size_t n = recs.size();
    const REC_ITERATOR from = track.Seek(start);
    uint64_t walked = 0;
    if (track.rectype != REC_WAV) {
        const bool numbers = track.rectype == REC_NUM;
        for (size_t pos = from.pos; pos < n; ++pos) {
            if (abandon && (++walked & 0xFFFF) == 0 && abandon())
                return false;
            const REC* r = recs[pos].get();
            if (r->dt < start)
                continue;
            if (r->dt > end)
                break;
            // Texts count as 0, as do records of another kind.
            const float v = numbers && r->GetType() == REC_NUM ? static_cast<const NUM*>(r)->value : 0.0f;
            if (std::isfinite(v) && v != kGapMarker)
                visit(v);
        }
        return true;
    }
    uint64_t sample = from.sample;
    for (size_t pos = from.pos; pos < n; ++pos, sample = 0) {
        const REC* r = recs[pos].get();
        const size_t count = r->GetCount();
        // Empty records are stepped over, apart from the one the walk starts on.
        if (count == 0 && pos != from.pos)
            continue;
        const WAV* w = r->GetType() == REC_WAV ? static_cast<const WAV*>(r) : nullptr;
        const float* samples = w ? w->samples.data() : nullptr;
        const size_t present = w ? w->samples.size() : 0;
        const double rate = w ? double(w->srate) : 0;
        // A block whose first and last samples lie in the range has all its
        // samples in it (their times grow with the index): no time per sample.
        if (w && present == count && sample < count && rate > 0 && std::isfinite(rate)) {
            const double first = sample != 0 ? r->dt + double(sample) / rate : r->dt;
            const double lastTime = count > 1 ? r->dt + double(count - 1) / rate : r->dt;
            if (first >= start && lastTime <= end) {
                const uint64_t before = walked;
                walked += count - sample;
                if (abandon && (walked >> 16) != (before >> 16) && abandon())
                    return false;
                for (size_t s = sample; s < count; ++s)
                    if (const float v = samples[s]; std::isfinite(v) && v != kGapMarker)
                        visit(v);
                continue;
            }
        }
        const size_t last = std::max<size_t>(count, 1);
        for (uint64_t s = sample; s < last; ++s) {
            if (abandon && (++walked & 0xFFFF) == 0 && abandon())
                return false;
            const double t = s != 0 && w ? r->dt + double(s) / rate : r->dt;
            if (t < start)
                continue;
            if (t > end)
                return true;
            if (s >= present)
                continue;
            const float v = samples[s];
            if (std::isfinite(v) && v != kGapMarker)
                visit(v);
        }
    }
    return true;
}

// What the statistics text shows, for values already summed up.
struct ValueSummary {
    uint64_t count = 0;
    double sum = 0;
    float minimum = 0, maximum = 0, median = 0;
    void Add(float v)
    {
        minimum = count == 0 ? v : std::min(minimum, v);
        maximum = count == 0 ? v : std::max(maximum, v);
        sum += v;
        ++count;
    }
};

std::string SummaryText(const ValueSummary& s, bool textTrack)
{
    if (s.count == 0)
        return "No values";
    std::string text = "Count: " + UIntToGroupedString(s.count) + "\n";
    if (textTrack)
        return text;
    const float mean = static_cast<float>(s.sum / static_cast<double>(s.count));
    // Every figure with the digits of the larger magnitude of Minimum and Maximum.
    const float scale = std::max(std::fabs(s.minimum), std::fabs(s.maximum));
    text += "Mean: " + FloatToGroupedString(mean, scale) + "\n";
    text += "Median: " + FloatToGroupedString(s.median, scale) + "\n";
    text += "Minimum: " + FloatToGroupedString(s.minimum, scale) + "\n";
    text += "Maximum: " + FloatToGroupedString(s.maximum, scale) + "\n";
    text += "Range: " + FloatToGroupedString(s.maximum - s.minimum, scale);
    return text;
}

}  // namespace

std::vector<float> CollectRangeValues(const TRACK& track, double start, double end,
                                      const std::function<bool()>& abandon)
{
    std::vector<float> values;
    const auto lock = track.LockShared();
    if (!WalkRange(track, start, end, abandon, [&values](float v) { values.push_back(v); }))
        return {};
    return values;
}

std::optional<std::string> RangeStatsText(const TRACK& track, double start, double end,
                                          const std::function<bool()>& abandon)
{
    // A day of samples is hundreds of megabytes: rather than copying them to
    // sort them, the median is selected by the bits of the values' order
    // keys, 16 at a time, in a second walk that counts only the bin the
    // middle lies in (a third one is never needed). Fresh memory of that size
    // costs more than the walks themselves on a busy machine.
    const bool textTrack = track.rectype == REC_STR;
    const auto lock = track.LockShared();
    ValueSummary s;
    std::vector<uint64_t> histogram(size_t(1) << 16);
    if (!WalkRange(track, start, end, abandon, [&](float v) {
            s.Add(v);
            ++histogram[OrderKey(v) >> 16];
        }))
        return std::nullopt;
    if (s.count == 0 || textTrack)
        return SummaryText(s, textTrack);
    // The middle value, and for an even count the one before it, which is
    // in the same bin or is the largest of an earlier bin.
    const uint64_t k = s.count / 2;
    // Plain variables rather than structured bindings: the lambda below
    // captures them, which not every compiler accepts for bindings.
    const std::pair<uint32_t, uint64_t> middleAt = BinOfRank(histogram, k);
    const uint32_t bin = middleAt.first;
    const uint64_t rank = middleAt.second;
    const bool even = s.count % 2 == 0;
    const std::pair<uint32_t, uint64_t> beforeAt =
        even ? BinOfRank(histogram, k - 1) : std::pair<uint32_t, uint64_t>{bin, 0};
    const uint32_t binBefore = beforeAt.first;
    const uint64_t rankBefore = beforeAt.second;
    std::fill(histogram.begin(), histogram.end(), 0);
    uint32_t largestBefore = 0;
    if (!WalkRange(track, start, end, abandon, [&](float v) {
            const uint32_t key = OrderKey(v);
            if ((key >> 16) == bin)
                ++histogram[key & 0xFFFF];
            else if ((key >> 16) == binBefore)
                largestBefore = std::max(largestBefore, key);
        }))
        return std::nullopt;
    const float middle = KeyValue(bin << 16 | BinOfRank(histogram, rank).first);
    if (!even) {
        s.median = middle;
    } else {
        const float before =
            binBefore == bin ? KeyValue(bin << 16 | BinOfRank(histogram, rankBefore).first) : KeyValue(largestBefore);
        s.median = (before + middle) * 0.5f;
    }
    return SummaryText(s, textTrack);
}

std::string TrackStatsText(const TRACK& track, double start, double end)
{
    return *RangeStatsText(track, start, end, {});
}

std::pair<double, double> StatsRange(double selectionStart, double selectionEnd, double bedStart, double bedEnd)
{
    if (selectionStart == 0 || selectionEnd == 0 || selectionStart == selectionEnd)
        return {bedStart, bedEnd};
    // A selection dragged leftwards has its bounds the other way round.
    return {std::min(selectionStart, selectionEnd), std::max(selectionStart, selectionEnd)};
}
