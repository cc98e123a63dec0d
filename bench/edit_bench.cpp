// The edits of a day of data as beds record it: a 24-hour bed (16 waves at
// 500 Hz in 1-s blocks, two of them with a spectral array, and 40 numerics
// at 1 Hz; about 3 GB of samples) has
// 4 h 39 min erased, the erase undone and redone, a crop to 12 hours and its
// undo, a time shift, and erases at the day's start and end, each as the edit
// thread runs it. Beside them the least an edit
// that touches every sample costs: reading each sample once
// (BM_EditDayReadOnce). An edit spreads its tracks over threads: its CPU
// column counts all of them, steadier than the wall time on a busy machine.
//
//   cmake --build build-bench --target edit_bench
//   taskset -c 0,1 build-bench/bench/edit_bench --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/Cmd.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "day_bed.h"

namespace {

using namespace day_bed;

DISPLAY& EditDayBed()
{
    static DISPLAY* bed = [] {
        auto* b = new DISPLAY();
        FillDayBed(*b, kRecordedDay);
        return b;
    }();
    return *bed;
}

std::unique_ptr<CMD> Erase(DISPLAY& bed, double t1 = kEraseFrom, double t2 = kEraseTo)
{
    return std::make_unique<CMD_ERASE_RANGE>(&bed, bed.GetTrackOrder(), t1, t2);
}

std::unique_ptr<CMD> Crop(DISPLAY& bed)
{
    return std::make_unique<CMD_CROP_RANGE>(&bed, bed.GetTrackOrder(), kT0 + 6 * 3600, kT0 + 18 * 3600);
}

// state.range(0): 0 erase, 1 undo of the erase, 2 redo of it, 3 crop to
// the middle 12 hours, 4 undo of the crop, 5 time shift by an hour, 6 erase
// of the first 2 h 10 min (the overview's start moves by whole bins), 7 erase
// of the last 10 min 30.3 s, 8 erase of the first 2 h 10 min 7.3 s (the start
// moves by a fraction of a bin: the bins are kept; in 6 and 8 the spectral
// windows stay on their grid, a fraction of a window before the new start,
// and are kept too).
void BM_EditDay(benchmark::State& state)
{
    DISPLAY& bed = EditDayBed();
    const int64_t what = state.range(0);
    const double end = kT0 + kSeconds;
    for (auto _ : state) {
        state.PauseTiming();
        if (what == 1 || what == 2)
            bed.DoCommand(Erase(bed));
        if (what == 4)
            bed.DoCommand(Crop(bed));
        if (what == 2)
            bed.Undo();
        state.ResumeTiming();
        bool done = false;
        switch (what) {
        case 0: done = bed.DoCommand(Erase(bed)); break;
        case 1:
        case 4: done = bed.Undo(); break;
        case 2: done = bed.Redo(); break;
        case 3: done = bed.DoCommand(Crop(bed)); break;
        case 5: done = bed.DoCommand(std::make_unique<CMD_TIME_SHIFT>(&bed, bed.GetStartTime() + 3600)); break;
        case 6: done = bed.DoCommand(Erase(bed, kT0 - 1, kT0 + 7800)); break;
        case 7: done = bed.DoCommand(Erase(bed, end - 630.3, end + 1)); break;
        default: done = bed.DoCommand(Erase(bed, kT0 - 1, kT0 + 7807.3)); break;
        }
        state.PauseTiming();
        if (!done)
            state.SkipWithError("edit refused");
        if (what != 1 && what != 4)
            bed.Undo();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EditDay)
    ->DenseRange(0, 8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(3);

void BM_EditDayReadOnce(benchmark::State& state)
{
    DISPLAY& bed = EditDayBed();
    for (auto _ : state) {
        double sum = 0;
        for (TRACK* t : bed.GetTrackOrder())
            for (const auto& r : t->recs)
                if (r->GetType() == REC_WAV)
                    for (float v : static_cast<const WAV&>(*r).samples)
                        sum += v;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_EditDayReadOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
