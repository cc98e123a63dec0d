// CSV and MAT exports of one hour of 8 wave tracks at 250 Hz (1-second
// blocks) and 10 numerics at 1 Hz, on the waves' own grid of 250 rows a
// second: every sample of every wave passes the row grid once.
//
// MEDRA_BENCH_EXPORT_DIR, when set, names a folder where the last file of
// each export is kept ("hour.csv", "hour.mat"), so that the bytes of two
// builds can be compared.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>
#include <unistd.h>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "formats/ExportOptions.h"

namespace {
constexpr int kWaves = 8;
constexpr int kNumerics = 10;
constexpr float kRateHz = 250;
constexpr int kSeconds = 3600;
constexpr double kT0 = 1700000000.0;

struct HourBed {
    DISPLAY bed;
    std::vector<TRACK*> tracks;
    HourBed()
    {
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0, 0.05f);
        for (int w = 0; w < kWaves; ++w) {
            auto* t = new TRACK(&bed, nullptr, REC_WAV, "W" + std::to_string(w), "mV", -1, 1, 0xFFFFFFFF, 0);
            t->srate = kRateHz;
            bed.AddTrack(t);
            tracks.push_back(t);
        }
        for (int n = 0; n < kNumerics; ++n) {
            auto* t = new TRACK(&bed, nullptr, REC_NUM, "N" + std::to_string(n), "", 0, 200, 0xFFFFFFFF, 0);
            bed.AddTrack(t);
            tracks.push_back(t);
        }
        for (int s = 0; s < kSeconds; ++s) {
            for (int w = 0; w < kWaves; ++w) {
                std::vector<float> v(static_cast<size_t>(kRateHz));
                for (size_t i = 0; i < v.size(); ++i)
                    v[i] = std::sin(float(i) * 0.05f * float(w + 1)) + noise(rng);
                bed.AddRec(nullptr, tracks[w], new WAV(kT0 + s, std::move(v), kRateHz), true);
            }
            for (int n = 0; n < kNumerics; ++n)
                bed.AddRec(nullptr, tracks[kWaves + n], new NUM(kT0 + s, 60.0f + float(s % 40)), true);
        }
    }
};

HourBed& Shared()
{
    static HourBed b;
    return b;
}

ExportOptions HourOptions()
{
    ExportOptions o;
    o.from = kT0;
    o.to = kT0 + kSeconds;
    o.epochValue = kRateHz;
    o.epochUnit = "hz";
    o.timeFormat = "Unix Timestamp";
    return o;
}

// Where the export goes: the kept folder when one is named, else a
// temporary file removed afterwards.
std::filesystem::path Target(const char* name, bool& keep)
{
    const char* dir = std::getenv("MEDRA_BENCH_EXPORT_DIR");
    keep = dir && *dir;
    return keep ? std::filesystem::path(dir) / name
                : std::filesystem::temp_directory_path() / ("medra-bench-" + std::to_string(::getpid()) + name);
}

template <class Write>
void RunExport(benchmark::State& state, const char* name, Write write)
{
    HourBed& b = Shared();
    bool keep = false;
    const std::filesystem::path path = Target(name, keep);
    const ExportOptions o = HourOptions();
    for (auto _ : state) {
        std::string error;
        if (!write(b, path.string(), o, error))
            state.SkipWithError(error.c_str());
    }
    if (!keep) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
}

void BM_ExportMatHour(benchmark::State& state)
{
    RunExport(state, "hour.mat", [](HourBed& b, const std::string& path, const ExportOptions& o, std::string& error) {
        return WriteMat(&b.bed, path, b.tracks, o, error);
    });
}
BENCHMARK(BM_ExportMatHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ExportCsvHour(benchmark::State& state)
{
    RunExport(state, "hour.csv", [](HourBed& b, const std::string& path, const ExportOptions& o, std::string& error) {
        return WriteCsv(&b.bed, path, ',', b.tracks, o, error);
    });
}
BENCHMARK(BM_ExportCsvHour)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}  // namespace
