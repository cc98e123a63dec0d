// One frame of the track view of a 24-hour recording (8 waveforms at 100 Hz
// and 30 numerics at 1 Hz) at the smallest scale and at the scale that fits
// the day into the view: rows, grid, axis, ruler, overview bar and cursor
// readout, all rows visible. The overview of each track keeps this cheap.
// BM_PaintRowChange: the first frame after the pointer moved into another
// wave row of the file, where the statistics box of the whole day is asked
// for (its computation runs on the bed's statistics job, not in the frame);
// BM_DayStatisticsText: that computation itself.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackStats.h"
#include "core/TrackView.h"

#include <QApplication>

#include "offscreen_qt.h"
#include "ui/Canvas.h"
#include "ui/view/TrackViewPaint.h"

namespace {

constexpr int kWaveTracks = 8;
constexpr int kNumTracks = 30;
constexpr int kSeconds = 86400;
constexpr int kRate = 100;
constexpr double kT0 = 1.7e9;
constexpr int kWidth = 1280, kHeight = 1400;

DISPLAY& DayBed()
{
    static DISPLAY* bed = [] {
        auto* b = new DISPLAY();
        std::vector<TRACK*> order;
        for (int i = 0; i < kWaveTracks; ++i) {
            auto* t = new TRACK(b, nullptr, REC_WAV, "W" + std::to_string(i), "mV", -1, 1, 0xFF00FF00, 0);
            t->srate = kRate;
            t->height = TRACK::kWaveHeight;
            for (int s = 0; s < kSeconds; ++s) {
                std::vector<float> v(kRate);
                for (int k = 0; k < kRate; ++k)
                    v[size_t(k)] = float(std::sin((s * kRate + k) * 0.07 + i));
                t->AddRec(std::make_unique<WAV>(kT0 + s, std::move(v), float(kRate)), true);
            }
            b->AddTrack(t);
            order.push_back(t);
        }
        for (int i = 0; i < kNumTracks; ++i) {
            auto* t = new TRACK(b, nullptr, REC_NUM, "N" + std::to_string(i), "bpm", 0, 200, 0xFFFFFF00, 0);
            for (int s = 0; s < kSeconds; ++s)
                t->AddRec(std::make_unique<NUM>(kT0 + s, float(60 + (s / 60 + i) % 40)), true);
            b->AddTrack(t);
            order.push_back(t);
        }
        b->SetTrackOrder(order);
        b->SetTimeRange(kT0, kT0 + kSeconds);
        b->SetPlayTime(kT0 + kSeconds);
        b->MarkShowsFile();
        return b;
    }();
    return *bed;
}

// The day's view in the frame's rectangles. scaleArg: 0 the smallest scale,
// 1 the day fitted into the data area.
struct DayView {
    const RECT A{10, 185, kWidth - 10, kHeight - 70};
    const RECT T{10, 132, kWidth - 10, 162}, E{10, 162, kWidth - 10, 185};
    DISPLAY& bed;
    Canvas canvas;
    explicit DayView(int64_t scaleArg) : bed((StartOffscreenQt(), DayBed()))
    {
        bed.View().timeBarRect = RECT{200, kHeight - 62, kWidth - 300, kHeight - 5};
        bed.View().hscale =
            scaleArg == 0 ? kMinPixelsPerSec : double(A.Width() - bed.View().nameColumnWidth) / kSeconds;
        bed.SetTimePage(VisibleSpan(A, bed.View().nameColumnWidth, bed.View().hscale));
        canvas.Create(kWidth, kHeight);
    }
    // Everything but the cursor readout, the last drawing of a frame.
    void PaintBelowReadout(POINT pointer)
    {
        PaintTrackView(bed, canvas, A, T, E, pointer);
        DrawOverviewBar(bed, canvas, pointer);
        DrawStatus(bed, canvas, A);
    }
};

// state.range(0): the scale (DayView).
void BM_PaintDay(benchmark::State& state)
{
    DayView v(state.range(0));
    const POINT pointer{700, 400};
    for (auto _ : state) {
        v.canvas.Fill(0x1E1E1E);
        v.PaintBelowReadout(pointer);
        DrawCursorReadout(v.bed, v.canvas, v.A, v.T, pointer);
        benchmark::DoNotOptimize(v.canvas.GetPixel(700, 400));
    }
    state.counters["pps"] = v.bed.View().hscale;
}
BENCHMARK(BM_PaintDay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// state.range(0): the scale as in BM_PaintDay; state.range(1): 1 the whole
// frame, 0 only the cursor readout (where the statistics box is drawn).
void BM_PaintRowChange(benchmark::State& state)
{
    DayView v(state.range(0));
    DISPLAY& bed = v.bed;
    bed.View().selStart = bed.View().selEnd = 0;  // the statistics of the whole recording
    const bool wholeFrame = state.range(1) != 0;
    std::vector<int> rowMiddles;
    for (const TRACK_ROW& r : bed.HitTestTracks(v.A.left, v.A.top, v.A.right))
        if (r.track && r.track->rectype == REC_WAV && r.bottom < v.A.bottom)
            rowMiddles.push_back((r.top + r.bottom) / 2);
    if (rowMiddles.size() < 2) {
        state.SkipWithError("fewer than two wave rows in view");
        return;
    }
    size_t row = 0;
    for (auto _ : state) {
        // Each measured frame is the first one in a row: the row before had
        // its statistics ready (waited for outside the measurement).
        state.PauseTiming();
        bed.View().statsJob.WaitReady(60000);
        row = (row + 1) % rowMiddles.size();
        const POINT pointer{700, rowMiddles[row]};
        v.canvas.Fill(0x1E1E1E);
        state.ResumeTiming();
        if (wholeFrame)
            v.PaintBelowReadout(pointer);
        DrawCursorReadout(bed, v.canvas, v.A, v.T, pointer);
        benchmark::DoNotOptimize(v.canvas.GetPixel(700, 400));
    }
    state.counters["pps"] = bed.View().hscale;
}
BENCHMARK(BM_PaintRowChange)->Args({0, 1})->Args({1, 1})->Args({0, 0})->Unit(benchmark::kMillisecond)->Iterations(16);

// What the statistics job computes on its own thread for one wave row of the
// day (8,640,000 samples): the work that used to sit inside the frame.
void BM_DayStatisticsText(benchmark::State& state)
{
    DISPLAY& bed = DayBed();
    const TRACK& wave = *bed.GetTrackOrder().front();
    for (auto _ : state)
        benchmark::DoNotOptimize(TrackStatsText(wave, bed.GetStartTime(), bed.GetEndTime()));
}
BENCHMARK(BM_DayStatisticsText)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
