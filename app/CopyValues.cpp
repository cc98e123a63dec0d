#include "app/CopyValues.h"

#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackStats.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>

namespace {

struct CopyFormat {
    std::string opening, closing, rowSep, valueSep, missing;
    bool rowsAreEpochs = false;
};

CopyFormat FormatPieces(const std::string& name)
{
    if (name == "TSV")
        return {"", "\n", "\n", "\t", "", true};
    if (name == "CSV")
        return {"", "\n", "\n", ",", "", true};
    if (name == "C/C++")
        return {"{{", "}};", "},\n{", ",", "NAN", false};
    if (name == "Javascript")
        return {"{{", "}};", "},\n{", ",", "null", false};
    if (name == "Python")
        return {"[[", "]]", "],\n[", ",", "None", false};
    if (name == "Matlab")
        return {"[", "]", ";", ",", "NaN", false};
    return {};
}

// A value that a cell can show: finite and not the gap mark.
bool IsCopyValue(float v)
{
    return std::isfinite(v) && std::fabs(v) < FLT_MAX;
}

std::string CellText(float v)
{
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

float Reduce(const std::vector<float>& values, const std::string& how)
{
    if (how == "first")
        return values.front();
    if (how == "last")
        return values.back();
    if (how == "mean") {
        float sum = 0;
        for (float v : values)
            sum += v;
        return sum / static_cast<float>(values.size());
    }
    if (how == "median")
        return Median(values);
    if (how == "minimum")
        return *std::min_element(values.begin(), values.end());
    if (how == "maximum")
        return *std::max_element(values.begin(), values.end());
    return 0;
}

// One column's walk through the epochs: the cursor moves forward once; the
// last value before the current epoch and the next one after it are kept so
// that filling empty epochs stays linear.
class ColumnWalk {
public:
    ColumnWalk(const TRACK& track, double t1) : cursor_(track.Seek(t1))
    {
        // The last value before the range, for the first empty epochs.
        REC_ITERATOR back = cursor_;
        back.Prev();
        while (back.IsValid() && !(IsCopyValue(back.GetValue()) && back.GetTime() < t1))
            back.Prev();
        if (back.IsValid()) {
            lastTime_ = back.GetTime();
            lastValue_ = back.GetValue();
            haveLast_ = true;
        }
    }

    // The cell of the epoch [f, f + e).
    std::string Cell(double f, double e, const ExportOptions& o, const std::string& missing)
    {
        gathered_.clear();
        while (cursor_.IsValid() && cursor_.GetTime() < f + e) {
            const float v = cursor_.GetValue();
            if (IsCopyValue(v)) {
                if (cursor_.GetTime() >= f)
                    gathered_.push_back(v);
                lastTime_ = cursor_.GetTime();
                lastValue_ = v;
                haveLast_ = true;
            }
            cursor_.Next();
        }
        if (!gathered_.empty()) {
            const float r = Reduce(gathered_, o.numAggregation);
            return IsCopyValue(r) ? CellText(r) : missing;
        }
        if (o.blankFill == "last")
            return haveLast_ && lastTime_ < f ? CellText(lastValue_) : missing;
        if (o.blankFill == "interpolated") {
            if (!haveLast_ || !(lastTime_ < f) || lastTime_ == 0 || !FindNext(f + e) || nextTime_ == 0)
                return missing;
            const double x = double(lastValue_) +
                             (double(nextValue_) - double(lastValue_)) * (f - lastTime_) / (nextTime_ - lastTime_);
            const float v = static_cast<float>(x);
            return IsCopyValue(v) ? CellText(v) : missing;
        }
        return missing;
    }

private:
    // The first value at or after t, searched from the cursor (or from the
    // one found before, when that is still at or after t).
    bool FindNext(double t)
    {
        if (haveNext_ && nextTime_ >= t)
            return true;
        REC_ITERATOR ahead = cursor_;
        while (ahead.IsValid() && !(IsCopyValue(ahead.GetValue()) && ahead.GetTime() >= t))
            ahead.Next();
        haveNext_ = ahead.IsValid();
        if (haveNext_) {
            nextTime_ = ahead.GetTime();
            nextValue_ = ahead.GetValue();
        }
        return haveNext_;
    }

    REC_ITERATOR cursor_;
    std::vector<float> gathered_;
    bool haveLast_ = false, haveNext_ = false;
    double lastTime_ = 0, nextTime_ = 0;
    float lastValue_ = 0, nextValue_ = 0;
};

}  // namespace

double CopyEpochSeconds(double value, const std::string& unit)
{
    if (unit.find("hz") != std::string::npos)
        return 1.0 / value;
    if (unit.find("min") != std::string::npos)
        return 60.0 * value;
    return value;
}

bool BuildCopyValuesText(const std::vector<const TRACK*>& tracks, const ExportOptions& o, std::string& text,
                         std::string* error)
{
    const double e = CopyEpochSeconds(o.epochValue, o.epochUnit);
    const double t1 = o.from, t2 = o.to;
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!(std::isfinite(e) && e > 0) || !std::isfinite(t1) || !std::isfinite(t2) || t2 < t1)
        return fail("the epoch must be positive and the range must not end before it starts");
    std::vector<const TRACK*> columns;
    for (const TRACK* t : tracks)
        if (t->rectype == REC_WAV || t->rectype == REC_NUM)
            columns.push_back(t);
    const double epochs = std::ceil((t2 - t1) / e);
    if (!(epochs * double(std::max<size_t>(columns.size(), 1)) <= double(kMaxCopyCells)))
        return fail("too many values: choose a shorter range or a longer epoch");
    const size_t n = static_cast<size_t>(epochs);
    const CopyFormat fmt = FormatPieces(o.format);

    std::vector<ColumnWalk> walks;
    walks.reserve(columns.size());
    for (const TRACK* t : columns)
        walks.emplace_back(*t, t1);

    text.clear();
    if (fmt.rowsAreEpochs) {
        for (const TRACK* t : columns)
            text += t->name + fmt.valueSep;
        for (size_t j = 0; j < n; ++j) {
            const double f = t1 + double(j) * e;
            text += fmt.rowSep;
            for (size_t k = 0; k < walks.size(); ++k) {
                if (k)
                    text += fmt.valueSep;
                text += walks[k].Cell(f, e, o, fmt.missing);
            }
        }
        text += fmt.closing;
        return true;
    }
    // A row per column: each column's cursor walks its own row.
    text += fmt.opening;
    for (size_t k = 0; k < walks.size(); ++k) {
        if (k)
            text += fmt.rowSep;
        for (size_t j = 0; j < n; ++j) {
            if (j)
                text += fmt.valueSep;
            text += walks[k].Cell(t1 + double(j) * e, e, o, fmt.missing);
        }
    }
    text += fmt.closing;
    return true;
}
