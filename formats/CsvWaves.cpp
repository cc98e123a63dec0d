#include "formats/CsvWaves.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "formats/ImportTarget.h"

namespace {
constexpr double kLongStepSec = 0.1;  // beyond: a gap, not a sample step
// Slack for times written to the microsecond and read near 4e9 s.
constexpr double kTimeSlackSec = 1e-6;
// How far (relative) the rate of a line may be from the nearest whole rate
// for that whole rate to be tried on it.
constexpr double kTiltedLine = 0.0025;

double Cross(double ox, double oy, double ax, double ay, double bx, double by)
{
    return (ax - ox) * (by - oy) - (ay - oy) * (bx - ox);
}
}  // namespace

void BandFit::Clear()
{
    lower_.clear();
    upper_.clear();
    count_ = 0;
    lo_ = -std::numeric_limits<double>::infinity();
    hi_ = std::numeric_limits<double>::infinity();
}

bool BandFit::Add(double y)
{
    const auto x = double(count_);
    if (count_ > 0) {
        // The slope from (x, y - width) to the points may not exceed the
        // line's, nor the slope from (x, y + width) fall below it: the
        // steepest of the one touches the lower hull, the flattest of the
        // other the upper hull, each where the slopes turn.
        auto slope = [&](const Point& p, double qy) { return (qy - p.y) / (x - p.x); };
        size_t a = 0, b = lower_.size() - 1;
        while (a < b) {
            const size_t m = (a + b) / 2;
            if (slope(lower_[m], y - width_) < slope(lower_[m + 1], y - width_))
                a = m + 1;
            else
                b = m;
        }
        const double lo = std::max(lo_, slope(lower_[a], y - width_));
        a = 0;
        b = upper_.size() - 1;
        while (a < b) {
            const size_t m = (a + b) / 2;
            if (slope(upper_[m], y + width_) > slope(upper_[m + 1], y + width_))
                a = m + 1;
            else
                b = m;
        }
        const double hi = std::min(hi_, slope(upper_[a], y + width_));
        if (lo > hi)
            return false;
        lo_ = lo;
        hi_ = hi;
    } else {
        lo_ = -std::numeric_limits<double>::infinity();
        hi_ = std::numeric_limits<double>::infinity();
    }
    while (lower_.size() >= 2 &&
           Cross(lower_[lower_.size() - 2].x, lower_[lower_.size() - 2].y, lower_.back().x, lower_.back().y, x, y) <= 0)
        lower_.pop_back();
    lower_.push_back({x, y});
    while (upper_.size() >= 2 &&
           Cross(upper_[upper_.size() - 2].x, upper_[upper_.size() - 2].y, upper_.back().x, upper_.back().y, x, y) >= 0)
        upper_.pop_back();
    upper_.push_back({x, y});
    ++count_;
    return true;
}

CsvWaveColumn::CsvWaveColumn(double rowStep, float rate, Sink sink)
    : band_(0), rate_(rate), sink_(std::move(sink)), fit_(0)
{
    if (!(rowStep > 0) || !std::isfinite(rowStep))
        rowStep = kLongStepSec;
    // Narrower than a step by more than the written times' rounding: a
    // sample missing where every row holds one leaves the band.
    band_ = std::max(rowStep - std::max(rowStep / 1024, 2 * kTimeSlackSec), rowStep / 2);
    fit_ = BandFit(band_);
    fit_.Clear();
}

void CsvWaveColumn::Add(double t, float value)
{
    if (mode_ != Mode::Empty && !(t >= lastTime_ && t - lastTime_ <= kLongStepSec + kTimeSlackSec))
        Close();  // a gap, or a row earlier than the one before
    lastTime_ = t;
    switch (mode_) {
    case Mode::Empty: Start(t, value); break;
    case Mode::Undecided:
        if (!fit_.Add(t - origin_)) {
            Close();
            Start(t, value);
            break;
        }
        times_.push_back(t);
        values_.push_back(value);
        if (times_.size() >= kDecideSamples)
            Decide();
        break;
    case Mode::Line: {
        const double at = anchor_ + double(index_) / rate_;
        if (const double r = t - at; std::max(hi_, r) - std::min(lo_, r) <= band_) {
            lo_ = std::min(lo_, r);
            hi_ = std::max(hi_, r);
            Put(at, value);
            ++index_;
        } else {
            Close();
            Start(t, value);
        }
        break;
    }
    }
}

void CsvWaveColumn::Finish()
{
    if (mode_ != Mode::Empty)
        Close();
}

void CsvWaveColumn::Start(double t, float value)
{
    mode_ = Mode::Undecided;
    fit_.Clear();
    fit_.Add(0);
    origin_ = t;
    times_.assign(1, t);
    values_.assign(1, value);
}

void CsvWaveColumn::Close()
{
    if (mode_ == Mode::Undecided)
        Decide();
    Flush();
    mode_ = Mode::Empty;
}

StepRates RatesOfSteps(const std::vector<double>& steps)
{
    std::vector<double> positive;
    for (double d : steps)
        if (d > 0)
            positive.push_back(d);
    if (positive.empty())
        return {};
    auto middle = positive.begin() + std::ptrdiff_t(positive.size() / 2);
    std::nth_element(positive.begin(), middle, positive.end());
    const double typical = *middle;
    double sum = 0;
    int count = 0;
    for (double d : steps) {
        if (d <= typical * 1.5) {
            sum += d;
            ++count;
        }
    }
    const double m = sum / count;
    return {std::round(1 / typical), std::floor(1 / m + 0.5)};
}

StepRates CsvWaveColumn::TypicalRates() const
{
    std::vector<double> steps;
    for (size_t i = 1; i < times_.size(); ++i)
        steps.push_back(times_[i] - times_[i - 1]);
    return RatesOfSteps(steps);
}

// The undecided samples on lines of one rate, in order: a line holds the
// samples whose rows stay within the band along it, the next starts where
// one would leave it (a block starting a fraction of a sample off, a
// missing sample). With `place`, each line's samples go out as its own
// blocks, each at its place on the line. The number of lines.
size_t CsvWaveColumn::Lines(float rate, bool place)
{
    const size_t n = times_.size();
    size_t lines = 0, first = 0;
    double lo = 0, hi = 0;
    std::vector<double> offs;
    auto close = [&](size_t end) {
        ++lines;
        if (!place)
            return;
        // Through the median of the rows' offsets: rows written to a grid
        // scatter evenly about the samples' line, and a row written off the
        // grid now and then does not move it.
        offs.clear();
        for (size_t i = first; i < end; ++i)
            offs.push_back((times_[i] - times_[first]) - double(i - first) / rate);
        auto middle = offs.begin() + std::ptrdiff_t(offs.size() / 2);
        std::nth_element(offs.begin(), middle, offs.end());
        Flush();
        anchor_ = times_[first] + *middle;
        for (size_t i = first; i < end; ++i)
            Put(anchor_ + double(i - first) / rate, values_[i]);
        index_ = end - first;
        lo_ = lo - *middle;
        hi_ = hi - *middle;
    };
    for (size_t i = 0; i < n; ++i) {
        const double r = (times_[i] - times_[first]) - double(i - first) / rate;
        if (std::max(hi, r) - std::min(lo, r) > band_) {
            close(i);
            first = i;
            lo = hi = 0;
            continue;
        }
        lo = std::min(lo, r);
        hi = std::max(hi, r);
    }
    close(n);
    return lines;
}

void CsvWaveColumn::Decide()
{
    // The whole rate nearest the middle of those the stretch's line allows,
    // or, where it allows none, one within a quarter percent of them (blocks
    // a fraction of a sample apart tilt the line a little): rows missed at
    // regular intervals make a line of a rate that is not whole.
    double middleWhole = 0;
    if (times_.size() >= 2 && fit_.Lo() > 0 && std::isfinite(fit_.Hi())) {
        const double hiRate = std::floor(1 / fit_.Lo()), loRate = std::ceil(1 / fit_.Hi());
        const double middle = 2 / (fit_.Lo() + fit_.Hi());
        if (loRate <= hiRate)
            middleWhole = std::clamp(std::round(middle), loRate, hiRate);
        else if (std::fabs(std::round(middle) - middle) <= middle * kTiltedLine)
            middleWhole = std::round(middle);
    }
    // The rate that holds the samples on the fewest lines, or on a few more
    // and earlier among: the stretch before's, the median step's, the
    // typical step's, the line's. A few more: a short stretch that took in
    // the first samples of the next (before they left the band), or blocks
    // a fraction of a sample apart, are not given a rate a little off that
    // holds them on fewer lines.
    const StepRates typical = TypicalRates();
    const double candidates[] = {rate_ > 0 ? rate_ : 1 / band_, typical.median, typical.whole, middleWhole};
    size_t lines[std::size(candidates)];
    size_t fewest = SIZE_MAX;
    for (size_t c = 0; c < std::size(candidates); ++c) {
        lines[c] = IsImportableRate(candidates[c]) ? Lines(float(candidates[c]), false) : SIZE_MAX;
        fewest = std::min(fewest, lines[c]);
    }
    float best = float(candidates[0]);
    for (size_t c = 0; c < std::size(candidates) && fewest != SIZE_MAX; ++c) {
        if (lines[c] <= fewest + fewest / 2 + 1) {
            best = float(candidates[c]);
            break;
        }
    }
    rate_ = best;
    Lines(rate_, true);
    mode_ = Mode::Line;
    times_.clear();
    values_.clear();
}

void CsvWaveColumn::Put(double at, float value)
{
    if (block_.samples.empty()) {
        block_.start = at;
        block_.rate = rate_;
        block_.samples.reserve(kMaxBlockSamples);
    }
    block_.samples.push_back(value);
    if (block_.samples.size() >= kMaxBlockSamples)
        Flush();
}

void CsvWaveColumn::Flush()
{
    if (!block_.samples.empty())
        sink_(std::move(block_));
    block_ = CsvWaveBlock{};
}
