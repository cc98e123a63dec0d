// The epoch table shared by the CSV/TSV export, the MAT export and the
// copy-values command: each cell condenses the values that fall into one
// epoch [E, E + t) of one track by a chosen rule, and an epoch without
// values is filled by another.
#pragma once
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

enum class Aggregation { First, Last, Mean, Median, Minimum, Maximum };
enum class BlankFill { Blank, Last, Interpolated };

// "first", "last", "mean", "median", "minimum", "maximum" (else First).
Aggregation ParseAggregation(const std::string& text);
// "blank", "last", "interpolated" (else Blank).
BlankFill ParseBlankFill(const std::string& text);
// A unit containing "hz" gives 1 / value, one containing "min" value × 60,
// else value seconds.
double EpochLengthSec(double value, const std::string& unit);
// Number of epochs E = from + k × t with E before `to` (0 when from >= to).
int64_t EpochCount(double from, double to, double t);

// The aggregate of the finite values (not-a-number samples of gaps are left
// out); NaN when none is finite.
float Aggregate(const std::vector<float>& values, Aggregation how);

// "%f" without trailing zeros ("5", "5.25"); the empty text for NaN and
// infinities. Independent of the locale.
std::string DoubleToText(double value);

// The shortest text that reads back as the same float ("32.37", never the
// widened "32.369999"; "1e-07" for tiny values); the empty text for NaN and
// infinities. Independent of the locale.
std::string FloatToText(float value);

// One column's walk over the epochs in order. Cursor needs: AtEnd(),
// GetTime(), GetValue(), GetText(), Next(), and copies that walk on their own.
template <class Cursor>
class EpochColumn {
public:
    EpochColumn(Cursor cursor, bool isText) : cur_(cursor), isText_(isText) {}

    // Collects [E, E + t): the finite-or-not values, or the texts of a text track.
    void Collect(double e, double t, std::vector<float>& values, std::vector<std::string>& texts)
    {
        values.clear();
        texts.clear();
        while (!cur_.AtEnd()) {
            double s = cur_.GetTime();
            if (s >= e + t)
                break;
            if (s >= e) {
                if (isText_)
                    texts.push_back(cur_.GetText());
                else
                    values.push_back(cur_.GetValue());
            }
            if (!isText_) {
                float v = cur_.GetValue();
                if (std::isfinite(v) && s != 0) {
                    havePrev_ = true;
                    prevTime_ = s;
                    prevValue_ = v;
                }
            }
            cur_.Next();
        }
        epochStart_ = e;
        epochEnd_ = e + t;
    }

    // The value of the epoch just collected without values, by the fill rule
    // (NaN where the rule finds nothing).
    float Fill(BlankFill how)
    {
        constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
        if (how == BlankFill::Blank)
            return kNaN;
        // The latest finite value before E: everything before E has been
        // passed, and this epoch took nothing.
        if (how == BlankFill::Last)
            return havePrev_ ? prevValue_ : kNaN;
        FindNext();
        if (havePrev_ && haveNext_) {
            double g = prevValue_, w = nextValue_;
            return float(g + (w - g) * (epochStart_ - prevTime_) / (nextTime_ - prevTime_));
        }
        if (haveNext_)
            return nextValue_;
        if (havePrev_)
            return prevValue_;
        return kNaN;
    }

private:
    // The first finite value at or after the epoch's end, kept while the walk
    // has not passed it.
    void FindNext()
    {
        if (nextSearched_ && (!haveNext_ || nextTime_ >= epochEnd_))
            return;
        nextSearched_ = true;
        haveNext_ = false;
        for (Cursor c = cur_; !c.AtEnd(); c.Next()) {
            float v = c.GetValue();
            double s = c.GetTime();
            if (s >= epochEnd_ && s != 0 && std::isfinite(v)) {
                haveNext_ = true;
                nextTime_ = s;
                nextValue_ = v;
                return;
            }
        }
    }

    Cursor cur_;
    bool isText_;
    bool havePrev_ = false;
    double prevTime_ = 0;
    float prevValue_ = 0;
    bool nextSearched_ = false, haveNext_ = false;
    double nextTime_ = 0;
    float nextValue_ = 0;
    double epochStart_ = 0, epochEnd_ = 0;
};

// MAT-file level 4: one full single-precision matrix, little-endian.
// Elements are written column by column.
constexpr int32_t kMat4TypeFloatFull = 10;
std::string Mat4Header(const std::string& name, int32_t rows, int32_t cols);
