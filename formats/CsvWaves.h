// A waveform column of a table read back into wave blocks: its samples split
// into stretches of one rate each (a track whose rate changed while it was
// recorded holds several), every sample placed where its row stands.
#pragma once
#include <cstddef>
#include <functional>
#include <vector>

// The slopes of the lines that keep points (0, y0), (1, y1), ... within a
// band of a given vertical width: Lo() to Hi(). Each point added narrows
// them, found from the convex hulls of the points in logarithmic time.
class BandFit {
public:
    explicit BandFit(double width) : width_(width) {}
    void Clear();
    // Adds the next point; false, leaving the fit as it was, when no line
    // keeps every point within the band.
    bool Add(double y);
    size_t Count() const { return count_; }
    double Lo() const { return lo_; }
    double Hi() const { return hi_; }

private:
    struct Point {
        double x, y;
    };
    std::vector<Point> lower_, upper_;
    double width_;
    double lo_ = 0, hi_ = 0;
    size_t count_ = 0;
};

// The whole rates a wave's steps between samples (each at most a tenth of
// a second) show: that of the median step, and that of the typical step,
// the steps near the median averaged (steps over a missing sample left
// out, equal times of rows written to the millisecond kept). 0 without a
// step above 0.
struct StepRates {
    double median = 0, whole = 0;
};
StepRates RatesOfSteps(const std::vector<double>& steps);

// One wave record of a column: its start, its rate and its samples.
struct CsvWaveBlock {
    double start = 0;
    float rate = 0;
    std::vector<float> samples;
};

// Places a column's samples, row by row, into blocks of at most
// kMaxBlockSamples. The rows stand on a grid (the table's step between
// rows): a sample written at the row nearest its time is at most half that
// step off, so the samples of one stretch lie on a line within a band a
// little narrower than the step, and a sample that leaves the band starts a
// new stretch (a rate change, a missing sample, a gap). Each stretch takes
// the rate that holds its samples on the fewest lines of the band (the
// stretch before's, its typical step's, the whole rate nearest the middle
// of those its line allows; the earlier on a tie), and each sample is
// placed on its line: rows missed at regular intervals are missing samples
// of the typical step's rate, and rows at a rate the grid's does not divide
// (256 Hz on rows at 300 Hz) keep their own. A line passes through the
// median of its rows' offsets from it.
class CsvWaveColumn {
public:
    static constexpr size_t kMaxBlockSamples = 100;
    // Samples a stretch holds before its rate is decided.
    static constexpr size_t kDecideSamples = 1024;
    using Sink = std::function<void(CsvWaveBlock&&)>;

    // rowStep: the table's typical step between rows; rate: the rate the
    // column's first steps show (the track's).
    CsvWaveColumn(double rowStep, float rate, Sink sink);

    void Add(double t, float value);
    // Hands over what is held; the column may go on after it.
    void Finish();

private:
    enum class Mode { Empty, Undecided, Line };
    void Start(double t, float value);
    void Decide();
    size_t Lines(float rate, bool place);
    void Close();
    StepRates TypicalRates() const;
    void Put(double at, float value);  // on the stretch's line
    void Flush();

    double band_;
    float rate_;
    Sink sink_;
    Mode mode_ = Mode::Empty;
    BandFit fit_;
    std::vector<double> times_;  // the stretch's samples while undecided
    std::vector<float> values_;
    double origin_ = 0;  // the time the fit's points count from
    double lastTime_ = 0;
    // Line: sample i of the line stands at anchor_ + i / rate_; the rows
    // stand from lo_ to hi_ off it.
    double anchor_ = 0;
    size_t index_ = 0;
    double lo_ = 0, hi_ = 0;
    CsvWaveBlock block_;
};
