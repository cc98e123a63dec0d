// The main window (off-screen, 1280 x 1024) on a 24-hour bed (8 waves at
// 100 Hz in 1-s blocks, two of them with a spectral array, and 30 numerics
// at 1 Hz), driven by its keys:
// - BM_KeyToFrame: a zoom key (keypad + and -) or a scroll key (Right and
//   Left) from the key press to the end of the repaint that shows it, at the
//   smallest scale and with the day fitted into the view;
// - BM_Frame: one whole window frame at those scales (Render: header, track
//   view, overview bar, buttons, cursor readout);
// - BM_EditKeyToFrame: Delete on a selection of 4 h 39 min, Ctrl+Z and
//   Ctrl+Y, from the key press until the edit has ended and a repaint shows
//   it (all three run on the bed's edit thread; their repaint is asked for
//   when the edit ends, where the window's timer would). A key the window
//   refused (an edit still running, nothing to undo) fails the run instead
//   of being timed.
//
//   cmake --build build --target bench_paint_keys
//   QT_QPA_PLATFORM=offscreen taskset -c 0,1 build/bench/bench_paint_keys --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "app/AppBeds.h"
#include "app/MRApp.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackView.h"
#include "day_bed.h"

#include <QApplication>
#include <QKeyEvent>

#include "offscreen_qt.h"
#include "ui/CMRWnd.h"

namespace {

using namespace day_bed;
constexpr int kWidth = 1280, kHeight = 1024;
// Longest wait for a key's repaint before the run is called failed.
constexpr auto kGiveUp = std::chrono::seconds(30);

// Counts the window's paint events.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct Window {
    DISPLAY* bed = nullptr;
    std::unique_ptr<CMRWnd> wnd;
    PaintCounter counter;
};

Window& DayWindow()
{
    static Window* w = [] {
        StartOffscreenQt();
        auto* out = new Window;
        App().SetBedOps(MakeDisplayBedOps());
        App().monitorView = false;
        DISPLAY* b = new DISPLAY("Day", SectionMap());
        FillDayBed(*b);
        b->SetPlayTime(kT0 + kSeconds);
        out->bed = b;
        App().SetDisplays({b});
        out->wnd = std::make_unique<CMRWnd>();
        out->wnd->resize(kWidth, kHeight);
        out->wnd->show();
        out->wnd->installEventFilter(&out->counter);
        QApplication::processEvents();
        return out;
    }();
    return *w;
}

// scaleArg: 0 the smallest scale, 1 the day fitted into the view.
void SetScale(Window& w, int64_t scaleArg)
{
    DISPLAY& bed = *w.bed;
    const RECT area = w.wnd->TrackArea();
    if (scaleArg == 0)
        w.wnd->SetScaleAt((area.left + area.right) / 2, kMinPixelsPerSec);
    else
        bed.FitTimeRange(area.Width());
    bed.SetPlayTime(kT0 + kSeconds);
    QApplication::processEvents();
}

// Presses the key and runs the window's events until the repaint that
// follows the key's command has ended. `threaded`: the command runs on the
// edit thread; when it ends the window is asked to repaint.
bool PressUntilPainted(Window& w, int key, Qt::KeyboardModifiers mods, bool threaded)
{
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUp;
    w.counter.paints = 0;
    QKeyEvent press(QEvent::KeyPress, key, mods);
    QApplication::sendEvent(w.wnd.get(), &press);
    QApplication::processEvents();
    if (threaded) {
        while (w.bed->IsEditing())
            if (std::chrono::steady_clock::now() > giveUp)
                return false;
        w.counter.paints = 0;
        w.wnd->update();
    }
    while (w.counter.paints == 0) {
        QApplication::processEvents();
        if (std::chrono::steady_clock::now() > giveUp)
            return false;
    }
    return true;
}

// state.range(0): the scale (SetScale); state.range(1): 0 the zoom keys
// (in, then out), 1 the scroll keys (right, then left). Each measured key is
// followed, unmeasured, by the one that brings the view back.
void BM_KeyToFrame(benchmark::State& state)
{
    Window& w = DayWindow();
    SetScale(w, state.range(0));
    const bool scroll = state.range(1) != 0;
    const int forward = scroll ? Qt::Key_Right : Qt::Key_Plus;
    const int back = scroll ? Qt::Key_Left : Qt::Key_Minus;
    const Qt::KeyboardModifiers mods = scroll ? Qt::NoModifier : Qt::KeypadModifier;
    bool forth = true;
    for (auto _ : state) {
        if (!PressUntilPainted(w, forth ? forward : back, mods, false)) {
            state.SkipWithError("no repaint after the key");
            break;
        }
        forth = !forth;
    }
    state.counters["pps"] = w.bed->View().hscale;
}
BENCHMARK(BM_KeyToFrame)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// state.range(0): the scale (SetScale).
void BM_Frame(benchmark::State& state)
{
    Window& w = DayWindow();
    SetScale(w, state.range(0));
    for (auto _ : state)
        w.wnd->Render();
    state.counters["pps"] = w.bed->View().hscale;
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// state.range(0): 0 Delete (the erase), 1 Ctrl+Z (its undo), 2 Ctrl+Y (its redo).
void BM_EditKeyToFrame(benchmark::State& state)
{
    Window& w = DayWindow();
    DISPLAY& bed = *w.bed;
    SetScale(w, 1);
    const int64_t what = state.range(0);
    // Each key must have done its edit: the undo stack shows it afterwards.
    auto erase = [&] { return PressUntilPainted(w, Qt::Key_Delete, Qt::NoModifier, true) && bed.CanUndo(); };
    auto undo = [&] { return PressUntilPainted(w, Qt::Key_Z, Qt::ControlModifier, true) && bed.CanRedo(); };
    auto redo = [&] {
        return PressUntilPainted(w, Qt::Key_Y, Qt::ControlModifier, true) && bed.CanUndo() && !bed.CanRedo();
    };
    for (auto _ : state) {
        state.PauseTiming();
        bed.View().selStart = kEraseFrom;
        bed.View().selEnd = kEraseTo;
        bool ready = true;
        if (what >= 1)
            ready = erase();
        if (what == 2)
            ready = ready && undo();
        state.ResumeTiming();
        const bool done = ready && (what == 0 ? erase() : what == 1 ? undo() : redo());
        state.PauseTiming();
        if (!done) {
            state.SkipWithError("the edit did not end in a repaint");
            break;
        }
        if (what != 1 && !undo()) {
            state.SkipWithError("the undo did not end");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EditKeyToFrame)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
