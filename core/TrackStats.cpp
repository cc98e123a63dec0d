#include "core/TrackStats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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

std::string FormatStatsText(const std::vector<float>& values, bool textTrack)
{
    if (values.empty())
        return "No values";
    std::string text = "Count: " + UIntToGroupedString(values.size()) + "\n";
    if (textTrack)
        return text;
    double sum = 0;
    float minimum = values.front(), maximum = values.front();
    for (float v : values) {
        sum += v;
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
    }
    const float mean = static_cast<float>(sum / static_cast<double>(values.size()));
    const float scale = std::max(std::fabs(minimum), std::fabs(maximum));
    text += "Mean: " + FloatToGroupedString(mean, scale) + "\n";
    text += "Median: " + FloatToGroupedString(Median(values), scale) + "\n";
    text += "Minimum: " + FloatToGroupedString(minimum, scale) + "\n";
    text += "Maximum: " + FloatToGroupedString(maximum, scale) + "\n";
    text += "Range: " + FloatToGroupedString(maximum - minimum, scale);
    return text;
}

std::vector<float> CollectRangeValues(const TRACK& track, double start, double end,
                                      const std::function<bool()>& abandon)
{
    std::vector<float> values;
    const auto lock = track.LockShared();
    const bool text = track.rectype == REC_STR;
    uint32_t walked = 0;
    for (REC_ITERATOR it = track.Seek(start); it.IsValid(); it.Next()) {
        if (abandon && (++walked & 0xFFFF) == 0 && abandon())
            return {};
        const double t = it.GetTime();
        if (t < start)
            continue;
        if (t > end)
            break;
        const float v = text ? 0.0f : it.GetValue();
        if (!std::isfinite(v) || v == kGapMarker)
            continue;
        values.push_back(v);
    }
    return values;
}

std::string TrackStatsText(const TRACK& track, double start, double end)
{
    return FormatStatsText(CollectRangeValues(track, start, end), track.rectype == REC_STR);
}

std::pair<double, double> StatsRange(double selectionStart, double selectionEnd, double bedStart, double bedEnd)
{
    if (selectionStart == 0 || selectionEnd == 0 || selectionStart == selectionEnd)
        return {bedStart, bedEnd};
    // A selection dragged leftwards has its bounds the other way round.
    return {std::min(selectionStart, selectionEnd), std::max(selectionStart, selectionEnd)};
}
