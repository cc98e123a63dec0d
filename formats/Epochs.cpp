/*
 * Turns epoch settings given as text into enum values and seconds, counts the rows a time span
 * needs, reduces the samples of one epoch to a single value, and formats results as text or as a
 * MAT-file level 4 matrix header. The functions share no state. Non-finite samples count as gaps:
 * aggregation skips them, and the text functions turn them into empty strings.
 */
#include "formats/Epochs.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "core/StrUtil.h"

Aggregation ParseAggregation(const std::string& text)
{
    if (text == "last")
        return Aggregation::Last;
    if (text == "mean")
        return Aggregation::Mean;
    if (text == "median")
        return Aggregation::Median;
    if (text == "minimum")
        return Aggregation::Minimum;
    if (text == "maximum")
        return Aggregation::Maximum;
    return Aggregation::First;
}

BlankFill ParseBlankFill(const std::string& text)
{
    if (text == "last")
        return BlankFill::Last;
    if (text == "interpolated")
        return BlankFill::Interpolated;
    return BlankFill::Blank;
}

double EpochLengthSec(double value, const std::string& unit)
{
    // Matching is by lowercase substring, and a rate becomes its period: 4 with "hz" gives 0.25 s.
    if (unit.find("hz") != std::string::npos)
        return 1.0 / value;
    if (unit.find("min") != std::string::npos)
        return value * 60;
    return value;
}

int64_t EpochCount(double from, double to, double t)
{
    if (!(to > from) || !(t > 0) || !std::isfinite(to - from))
        return 0;
    double estimate = std::ceil((to - from) / t);
    if (estimate > 4e18)
        return 0;
    // The division can round either way, so counting restarts two below the estimate and settles
    // on the row loop's own comparison. For 0 to 10 with t = 4 the estimate is 3, k starts at 1
    // and ends at 3: rows at 0, 4 and 8, the last one partial.
    int64_t k = std::max<int64_t>(int64_t(estimate) - 2, 0);
    while (to > from + double(k) * t)  // the same test as the row loop
        ++k;
    while (k > 0 && !(to > from + double(k - 1) * t))
        --k;
    return k;
}

float Aggregate(const std::vector<float>& values, Aggregation how)
{
    std::vector<float> finite;
    finite.reserve(values.size());
    for (float v : values)
        if (std::isfinite(v))
            finite.push_back(v);
    if (finite.empty())
        return std::numeric_limits<float>::quiet_NaN();
    switch (how) {
    case Aggregation::First: return finite.front();
    case Aggregation::Last: return finite.back();
    case Aggregation::Mean: {
        float sum = 0;
        for (float v : finite)
            sum += v;
        return sum / float(finite.size());
    }
    case Aggregation::Median: {
        size_t n = finite.size();
        std::nth_element(finite.begin(), finite.begin() + n / 2, finite.end());
        float hi = finite[n / 2];
        if (n % 2)
            return hi;
        // nth_element leaves nothing greater than hi before it, so the largest there is the other
        // middle value: 4, 1, 3, 2 gives hi 3, lo 2, median 2.5.
        float lo = *std::max_element(finite.begin(), finite.begin() + n / 2);
        return (lo + hi) / 2;
    }
    case Aggregation::Minimum: return *std::min_element(finite.begin(), finite.end());
    case Aggregation::Maximum: return *std::max_element(finite.begin(), finite.end());
    }
    return finite.front();
}

std::string DoubleToText(double value)
{
    if (!std::isfinite(value))
        return {};
    std::string text = DoubleToString(value);
    return text == "-0" ? "0" : text;
}

std::string FloatToText(float value)
{
    return std::isfinite(value) ? FloatToString(value) : std::string();
}

std::string Mat4Header(const std::string& name, int32_t rows, int32_t cols)
{
    std::string out(20, '\0');
    // The name length includes the terminating zero appended below; shifting out bytes keeps the
    // header little-endian on any host.
    const int32_t fields[5] = {kMat4TypeFloatFull, rows, cols, 0, int32_t(name.size() + 1)};
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b)
            out[size_t(i * 4 + b)] = char((uint32_t(fields[i]) >> (8 * b)) & 0xFF);
    out += name;
    out += '\0';
    return out;
}
