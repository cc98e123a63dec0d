// From opening a file to the first frame that shows its data, while the rest
// loads: the 1-hour 32-channel 256 Hz EDF of bench_edf and a 24-hour
// recording (8 waves at 100 Hz in 1-s blocks, 30 numerics at 1 Hz), once as
// a recording bed writes it (the records of every track second by second)
// and once as "Save As" writes it (the records of all tracks merged by time,
// long records in pieces of a second, restart points as a recording). Each
// repetition opens the file in a new bed, waits for the loading thread's
// first chunk, places the view at the file's start as the window does
// (100 pixels per second) and paints one frame of the track view (1280 x
// 800) offscreen; the time to that frame is the figure. "load_ms" is the
// time until the whole file was loaded and prepared, which is when the
// first data showed before the loader handed its records over in chunks;
// "all_rows_ms" the time until every track had records (a file written
// track after track would fill its rows one after another).
//
//   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMEDRA_BUILD_BENCH=ON
//   cmake --build build-bench --target bench_paint_first_data
//   build-bench/bench/bench_paint_first_data --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_edf_file.h"
#include "bench_recording.h"
#include "core/Display.h"
#include "core/GZ.h"
#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/Track.h"
#include "core/TrackView.h"
#include "formats/Formats.h"

#include <QApplication>

#include "ui/Canvas.h"
#include "ui/view/TrackViewPaint.h"

namespace {

constexpr int kWidth = 1280, kHeight = 800;
constexpr double kDayT0 = 1.7e9;

void StartQt()
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_paint_first_data";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
}

constexpr int kDayWaves = 8, kDayNumerics = 30, kDaySeconds = 86400, kDayRate = 100;

// The day's tracks (without records) and record s of track i.
std::vector<TRACK*> DayTracks(DISPLAY& bed)
{
    std::vector<TRACK*> tracks;
    for (int i = 0; i < kDayWaves; ++i) {
        auto* t = new TRACK(&bed, nullptr, REC_WAV, "W" + std::to_string(i), "mV", -1, 1, 0xFF00FF00, 0);
        t->srate = kDayRate;
        tracks.push_back(t);
    }
    for (int i = 0; i < kDayNumerics; ++i)
        tracks.push_back(new TRACK(&bed, nullptr, REC_NUM, "N" + std::to_string(i), "bpm", 0, 200, 0xFFFFFF00, 0));
    for (TRACK* t : tracks)
        bed.AddTrack(t);
    return tracks;
}
std::unique_ptr<REC> DayRecord(size_t i, int s)
{
    if (i >= size_t(kDayWaves))
        return std::make_unique<NUM>(kDayT0 + s, float(60 + (s / 60 + int(i)) % 40));
    std::vector<float> v(kDayRate);
    for (int k = 0; k < kDayRate; ++k)
        v[size_t(k)] = float(std::sin((s * kDayRate + k) * 0.07 + double(i)));
    return std::make_unique<WAV>(kDayT0 + s, std::move(v), float(kDayRate));
}

// Saved by the viewer.
const std::string& SavedDayFile()
{
    static BenchRecording day("saved-day.medra", [](DISPLAY& bed) {
        std::vector<TRACK*> tracks = DayTracks(bed);
        for (size_t i = 0; i < tracks.size(); ++i)
            for (int s = 0; s < kDaySeconds; ++s)
                tracks[i]->AddRec(DayRecord(i, s), false);
        bed.SetTrackOrder(tracks);
    });
    return day.file;
}

// Written as a recording bed writes: each second's records of every track
// (beside the saved day, removed with its folder).
const std::string& RecordedDayFile()
{
    static const std::string path = [] {
        const std::string p = (std::filesystem::path(SavedDayFile()).parent_path() / "recorded-day.medra").string();
        DISPLAY bed(std::vector<std::string>{});
        std::vector<TRACK*> tracks = DayTracks(bed);
        GZWriter w;
        bool ok = w.Open(p);
        const std::vector<uint8_t> header = bed.WriteHeader();
        ok = ok && w.Write(header.data(), header.size());
        std::vector<uint16_t> ids;
        for (size_t i = 0; i < tracks.size(); ++i) {
            tracks[i]->tid = uint16_t(i + 1);
            ids.push_back(tracks[i]->tid);
            ok = ok && WriteTrackInfoPacket(w, *tracks[i], 0);
        }
        ok = ok && WriteTrackOrderPacket(w, ids);
        for (int s = 0; s < kDaySeconds && ok; ++s)
            for (size_t i = 0; i < tracks.size() && ok; ++i) {
                std::unique_ptr<REC> r = DayRecord(i, s);
                r->track = tracks[i];
                ok = r->WritePieces([&](double time, const std::vector<uint8_t>& value) {
                    return WriteRecPacket(w, time, tracks[i]->tid, value);
                });
            }
        if (!w.Close() || !ok)
            std::abort();
        return p;
    }();
    return path;
}

// Signalled by the loading thread when its first chunk is in the tracks;
// notes when every track first has records.
struct FirstChunk {
    std::mutex m;
    std::condition_variable cv;
    bool in = false;
    std::chrono::steady_clock::time_point allRows{};
    // tracks: how many the file holds (a file written track after track
    // describes each only before its records).
    explicit FirstChunk(size_t tracks)
    {
        DISPLAY::SetLoadChunkHook([this, tracks](DISPLAY& bed) {
            std::lock_guard l(m);
            in = true;
            cv.notify_all();
            if (allRows != std::chrono::steady_clock::time_point{})
                return;
            size_t filled = 0;
            for (TRACK* t : bed.GetTracks()) {
                auto own = t->LockShared();
                filled += t != bed.GetEventTrack() && !t->recs.empty();
            }
            if (filled < tracks)
                return;
            allRows = std::chrono::steady_clock::now();
        });
    }
    ~FirstChunk() { DISPLAY::SetLoadChunkHook(nullptr); }
    // False when the load ended without a chunk.
    bool Wait(DISPLAY& bed)
    {
        std::unique_lock l(m);
        while (!in) {
            if (!bed.IsLoading() && !bed.LoadShown())
                return false;
            cv.wait_for(l, std::chrono::milliseconds(5));
        }
        return true;
    }
};

// state.range(0): 0 the EDF, 1 the day as recorded, 2 the day as saved.
void BM_FirstDataPainted(benchmark::State& state)
{
    StartQt();
    RegisterBuiltinFormats();
    const int64_t which = state.range(0);
    const std::string file = which == 0 ? BenchEdfFile() : which == 1 ? RecordedDayFile() : SavedDayFile();
    const RECT A{10, 185, kWidth - 10, kHeight - 70};
    const RECT T{10, 132, kWidth - 10, 162}, E{10, 162, kWidth - 10, 185};
    Canvas canvas;
    canvas.Create(kWidth, kHeight);
    double loadMs = 0, allRowsMs = 0;
    size_t rows = 0;
    for (auto _ : state) {
        FirstChunk first(which == 0 ? 32 : size_t(kDayWaves + kDayNumerics));
        const auto t0 = std::chrono::steady_clock::now();
        DISPLAY bed(std::vector<std::string>{file});
        if (!first.Wait(bed)) {
            state.SkipWithError("the load handed nothing over");
            bed.WaitFileThreads();
            break;
        }
        // The window's placing of a file being loaded (CMRWnd::OnLoadShown).
        bed.View().placedWhileLoading = true;
        bed.View().hscale = 100;
        bed.SetPlayTime(bed.GetStartTime() + (A.Width() - bed.View().nameColumnWidth) / bed.View().hscale);
        canvas.Fill(0x1E1E1E);
        PaintTrackView(bed, canvas, A, T, E, POINT{700, 400});
        const auto painted = std::chrono::steady_clock::now();
        rows = bed.HitTestTracks(A.left, A.top, A.right, true).size();
        bed.WaitFileThreads();
        const auto loaded = std::chrono::steady_clock::now();
        if (!bed.ShowsFile())
            state.SkipWithError("load failed");
        state.SetIterationTime(std::chrono::duration<double>(painted - t0).count());
        loadMs += std::chrono::duration<double, std::milli>(loaded - t0).count();
        allRowsMs += std::chrono::duration<double, std::milli>(first.allRows - t0).count();
    }
    const double n = double(std::max<int64_t>(1, state.iterations()));
    state.counters["load_ms"] = loadMs / n;
    state.counters["all_rows_ms"] = allRowsMs / n;
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_FirstDataPainted)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
