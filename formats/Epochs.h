// The epoch table shared by the CSV/TSV export, the MAT export and the
// copy-values command: each cell condenses the values that fall into one
// epoch [E, E + t) of one track by a chosen rule, and an epoch without
// values is filled by another.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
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

// Where the samples of one column fall on the epoch grid E_k = from + k × t.
// A sample belongs to the epoch whose start it reaches within a tolerance:
// half the sample period of its own block for a wave sample (a track whose
// rate changed holds blocks of several rates), never more than half an
// epoch, and a microsecond for anything else. A sample whose block has the
// rows' rate or a lower one thus goes to the row nearest its time. Times
// near 1.8e9 s carry rounding of a quarter microsecond, so a strict
// comparison would put two samples of a regular wave into one epoch and
// leave the next one blank.
//
// Where a row holds at most one sample of the block (the epoch no longer
// than its sample period), a sample whose nearest row the sample before it
// took (a block starting a fraction of a sample early) goes to the next row
// instead of merging into the taken one, when that row is within kSlotShift
// of its own period from its time: none is lost. That is the one sample
// placed other than in its nearest row; a row left free by a block starting
// late stays blank.
class EpochGrid {
public:
    static constexpr double kOtherToleranceSec = 1e-6;
    static constexpr double kSlotShift = 0.75;

    // What placing the samples of one block takes from its sample period,
    // worked out once for the block rather than for each sample.
    struct Block {
        double tolFrac = 0;  // the tolerance as a fraction of an epoch
        bool oneSamplePerRow = false;
        double shiftSec = 0;  // how far the next row may be from a sample moved there
    };

    EpochGrid(double from, double t) : from_(from), t_(t) {}

    double Start(int64_t k) const { return from_ + double(k) * t_; }

    // The placing of a block whose sample period is `period` (0: no wave
    // sample).
    Block ForPeriod(double period) const
    {
        Block b;
        if (!(t_ > 0))
            return b;
        const double tol = period > 0 ? period / 2 : kOtherToleranceSec;
        b.tolFrac = std::min(tol, t_ / 2) / t_;
        b.oneSamplePerRow = period > 0 && t_ <= period * 1.01;
        b.shiftSec = kSlotShift * period;
        return b;
    }

    // The epoch of a sample at s of block `b`, given the epoch of the sample
    // before it (haveLast false for the first).
    int64_t Slot(double s, const Block& b, bool haveLast, int64_t last) const
    {
        if (!(t_ > 0))
            return 0;
        double q = (s - from_) / t_;
        if (!(q > -1e15))
            return -(int64_t(1) << 50);
        if (!(q < 1e15))
            return int64_t(1) << 50;
        auto slot = int64_t(std::floor(q + b.tolFrac));
        if (b.oneSamplePerRow && haveLast && slot == last && (double(last + 1) - q) * t_ <= b.shiftSec)
            slot = last + 1;
        return slot;
    }

private:
    double from_, t_;
};

// One column's walk over the epochs in order. Cursor needs: AtEnd(),
// GetTime(), GetValue(), GetText(), BlockId() (what tells the current
// sample's block from the one before), Period() (of that block; 0 for other
// records), Next(), and copies that walk on their own. The block's period
// is asked once a block.
template <class Cursor>
class EpochColumn {
public:
    EpochColumn(Cursor cursor, bool isText, const EpochGrid& grid) : cur_(cursor), isText_(isText), grid_(grid) {}

    // Collects epoch k (called for k = 0, 1, 2, ... in order): the
    // finite-or-not values, or the texts of a text track.
    void Collect(int64_t k, std::vector<float>& values, std::vector<std::string>& texts)
    {
        values.clear();
        texts.clear();
        while (!cur_.AtEnd()) {
            double s = cur_.GetTime();
            int64_t slot = grid_.Slot(s, BlockOf(cur_, block_), haveLast_, lastSlot_);
            if (slot > k)
                break;
            if (isText_) {
                if (slot == k)
                    texts.push_back(cur_.GetText());
            } else {
                const float v = cur_.GetValue();
                if (slot == k)
                    values.push_back(v);
                if (std::isfinite(v) && s != 0) {
                    havePrev_ = true;
                    prevTime_ = s;
                    prevValue_ = v;
                }
            }
            haveLast_ = true;
            lastSlot_ = slot;
            cur_.Next();
        }
        epoch_ = k;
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
            return float(g + (w - g) * (grid_.Start(epoch_) - prevTime_) / (nextTime_ - prevTime_));
        }
        if (haveNext_)
            return nextValue_;
        if (havePrev_)
            return prevValue_;
        return kNaN;
    }

private:
    // The first finite value in a later epoch, kept while the walk has not
    // passed it.
    void FindNext()
    {
        if (nextSearched_ && (!haveNext_ || nextSlot_ > epoch_))
            return;
        nextSearched_ = true;
        haveNext_ = false;
        bool haveLast = haveLast_;
        int64_t last = lastSlot_;
        CachedBlock block = block_;
        for (Cursor c = cur_; !c.AtEnd(); c.Next()) {
            float v = c.GetValue();
            double s = c.GetTime();
            int64_t slot = grid_.Slot(s, BlockOf(c, block), haveLast, last);
            haveLast = true;
            last = slot;
            if (slot > epoch_ && s != 0 && std::isfinite(v)) {
                haveNext_ = true;
                nextTime_ = s;
                nextValue_ = v;
                nextSlot_ = slot;
                return;
            }
        }
    }

    // The placing of the block last asked for, and which block it was.
    struct CachedBlock {
        bool known = false;
        decltype(std::declval<const Cursor&>().BlockId()) id{};
        EpochGrid::Block placing;
    };
    const EpochGrid::Block& BlockOf(const Cursor& c, CachedBlock& cache) const
    {
        if (!cache.known || !(cache.id == c.BlockId())) [[unlikely]]
            cache = NewBlock(c);
        return cache.placing;
    }
    // Out of the sample loop, so that the loop stays small enough to be
    // compiled into its caller.
    [[gnu::noinline]] CachedBlock NewBlock(const Cursor& c) const
    {
        return {true, c.BlockId(), grid_.ForPeriod(c.Period())};
    }

    Cursor cur_;
    bool isText_;
    EpochGrid grid_;
    CachedBlock block_;
    bool haveLast_ = false;
    int64_t lastSlot_ = 0;
    bool havePrev_ = false;
    double prevTime_ = 0;
    float prevValue_ = 0;
    bool nextSearched_ = false, haveNext_ = false;
    double nextTime_ = 0;
    float nextValue_ = 0;
    int64_t nextSlot_ = 0;
    int64_t epoch_ = 0;
};

// MAT-file level 4: one full single-precision matrix, little-endian.
// Elements are written column by column.
constexpr int32_t kMat4TypeFloatFull = 10;
std::string Mat4Header(const std::string& name, int32_t rows, int32_t cols);
