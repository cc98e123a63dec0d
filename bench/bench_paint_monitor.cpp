// One frame of the monitor view of a bed like the demonstration bed after an
// hour of recording: five wave rows (ECG, arterial pressure with its scale,
// plethysmogram, CVP, EEG) at their sweep speeds with their numeric boxes,
// a grid of further numerics and the events box, on a 1280 x 800 track area.
// The view end moves by one timer step (50 ms) every frame, as while the
// bed records. The frame must stay well under the timer's 50 ms (target:
// under 10 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"

#include <QApplication>

#include "ui/Canvas.h"
#include "ui/view/MonitorView.h"

namespace {

constexpr int kSeconds = 3600;
constexpr double kT0 = 1.7e9;
constexpr int kWidth = 1280, kHeight = 800;
constexpr double kTimerStepSec = 0.05;

void StartQtForMonitor()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_paint_monitor";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

struct WaveSpec {
    uint8_t type;
    const char* name;
    int rate;
    uint32_t colour;
};
struct NumSpec {
    uint8_t type;
    const char* name;
    uint32_t colour;
};

DISPLAY& DemoLikeBed()
{
    static DISPLAY* bed = [] {
        auto* b = new DISPLAY();
        std::vector<TRACK*> order;
        const WaveSpec waves[] = {{1, "ECG", 250, 0xFF00FF00},
                                  {4, "ART", 125, 0xFFFF0000},
                                  {8, "PLETH", 125, 0xFF87CEFA},
                                  {20, "CVP", 125, 0xFFFFA500},
                                  {95, "EEG", 128, 0xFFDDA0DD}};
        for (const WaveSpec& w : waves) {
            auto* t = new TRACK(b, nullptr, REC_WAV, w.name, "", -1, 1, w.colour, w.type);
            t->srate = float(w.rate);
            // One-second blocks that drift by a fraction of a sample.
            for (int s = 0; s < kSeconds; ++s) {
                std::vector<float> v(size_t(w.rate));
                for (int k = 0; k < w.rate; ++k)
                    v[size_t(k)] = float(std::sin((s * w.rate + k) * 0.05));
                t->AddRec(std::make_unique<WAV>(kT0 + s + 0.0007 * (s % 7), std::move(v), float(w.rate)), true);
            }
            b->AddTrack(t);
            order.push_back(t);
        }
        const NumSpec numbers[] = {
            {2, "HR", 0xFF00FF00},        {39, "ST", 0xFF00FF00},       {5, "ART_SBP", 0xFFFF0000},
            {6, "ART_DBP", 0xFFFF0000},   {7, "ART_MBP", 0xFFFF0000},   {10, "SPO2", 0xFF87CEFA},
            {9, "PLETH_HR", 0xFF87CEFA},  {21, "CVP", 0xFFFFA500},      {70, "PSI", 0xFFDDA0DD},
            {82, "SEFL", 0xFFDDA0DD},     {16, "NIBP_SBP", 0xFFFF4040}, {17, "NIBP_DBP", 0xFFFF4040},
            {18, "NIBP_MBP", 0xFFFF4040}, {15, "ETCO2", 0xFFFFFF00},    {14, "RR", 0xFFFFFF00}};
        for (const NumSpec& n : numbers) {
            auto* t = new TRACK(b, nullptr, REC_NUM, n.name, "", 0, 200, n.colour, n.type);
            for (int s = 0; s < kSeconds; ++s)
                t->AddRec(std::make_unique<NUM>(kT0 + s, float(60 + (s / 10) % 40)), true);
            b->AddTrack(t);
            order.push_back(t);
        }
        if (TRACK* events = b->GetEventTrack())
            for (int i = 0; i < 20; ++i)
                events->AddRec(std::make_unique<STR>(kT0 + 100.0 * i, "EVT #" + std::to_string(i + 1)), true);
        b->SetTrackOrder(order);
        b->SetTimeRange(kT0, kT0 + kSeconds);
        return b;
    }();
    return *bed;
}

void BM_PaintMonitorView(benchmark::State& state)
{
    StartQtForMonitor();
    DISPLAY& bed = DemoLikeBed();
    Canvas canvas;
    canvas.Create(kWidth, kHeight);
    double viewEnd = kT0 + kSeconds - 600;
    for (auto _ : state) {
        viewEnd += kTimerStepSec;
        bed.SetPlayTime(viewEnd);
        canvas.Fill(0x1E1E1E);
        PaintMonitorView(bed, canvas, RECT{0, 0, kWidth, kHeight});
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PaintMonitorView)->Unit(benchmark::kMillisecond);

}  // namespace
