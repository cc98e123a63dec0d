// CSV and MAT exports of one hour of 8 wave tracks at 250 Hz (1-second
// blocks) and 10 numerics at 1 Hz, on the waves' own grid of 250 rows a
// second: every sample of every wave passes the row grid once.
//
// MEDRA_BENCH_EXPORT_DIR, when set, names a folder where the last file of
// each export is kept ("hour.csv", "hour.mat"), so that the bytes of two
// builds can be compared.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/Display.h"
#include "formats/ExportOptions.h"
#include "hour_bed.h"

namespace {
using hour_bed::kRateHz;
using hour_bed::kSeconds;
using hour_bed::kT0;

struct HourBed {
    DISPLAY bed;
    std::vector<TRACK*> tracks = hour_bed::FillHour(bed);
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
