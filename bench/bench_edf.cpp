// EDF import and export of a 1-hour, 32-channel, 256 Hz recording, beside
// mne.io.read_raw_edf(preload=True) reading the same file.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "bench_edf_file.h"
#include "core/Display.h"
#include "core/Track.h"
#include "formats/Edf.h"
#include "formats/Formats.h"

namespace {
// The first call in a run writes the file, so each benchmark calls this before its timed loop and
// the hour of samples is not generated on the clock.
const std::string& SourceFile()
{
    return BenchEdfFile();
}

void BM_ImportEdf(benchmark::State& state)
{
    const std::string& path = SourceFile();
    for (auto _ : state) {
        // A fresh bed per pass keeps tracks of an earlier import out of this one; building and
        // destroying it is part of the measured time.
        DISPLAY bed;
        if (!ImportEdf(&bed, path))
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(bed.GetEndTime());
    }
}
BENCHMARK(BM_ImportEdf)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportAndExportEdf(benchmark::State& state)
{
    const std::string& path = SourceFile();
    // Each pass exports to this same path beside the source, and the file is removed once after
    // the loop.
    const std::string out = path + ".out.edf";
    for (auto _ : state) {
        DISPLAY bed;
        if (!ImportEdf(&bed, path))
            state.SkipWithError("import failed");
        std::string error;
        if (!ExportEdfTo(&bed, out, bed.GetTrackOrder(), error))
            state.SkipWithError(error.c_str());
    }
    std::filesystem::remove(out);
}
BENCHMARK(BM_ImportAndExportEdf)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference: python3-mne reading the same file with preload, timed
// inside python (interpreter and import start-up left out).
void BM_MneReadRawEdf(benchmark::State& state)
{
    const std::string cmd = "/usr/bin/python3 -c \"import sys, time, mne; t = time.perf_counter(); "
                            "r = mne.io.read_raw_edf(sys.argv[1], preload=True, verbose='error'); "
                            "print(time.perf_counter() - t)\" " +
                            SourceFile();
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        double seconds = -1;
        if (!p || std::fscanf(p, "%lf", &seconds) != 1)
            state.SkipWithError("mne did not run");
        // Waits for the python process to end, so that runs do not overlap.
        if (p)
            pclose(p);
        // With UseManualTime the reported time is the number python printed, not the time around
        // popen, which would include starting the interpreter.
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_MneReadRawEdf)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
}  // namespace
