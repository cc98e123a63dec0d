// CSV import of 1,000,000 rows in the shapes tables are written in: seconds
// with a wave and a numeric column, a log of dates with cells of no value
// ("NA", "#N/A", empty), a pandas table with its index beside the times,
// and a pandas table without its index under its default column labels
// ("0,1,2", a first row of numbers).
// The reader's own CPU time is measured: the values go to a target that only
// counts them, so that what the reading of rows costs is not hidden behind
// the bed's intake.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "formats/Csv.h"
#include "formats/ImportTarget.h"

namespace {
constexpr int kRows = 1000000;

class CountingTarget : public ImportTarget {
public:
    int AddTrack(const ImportTrackSpec&) override { return tracks++; }
    void AddWave(int, double, std::vector<float> samples) override { values += samples.size(); }
    void AddWaveAtRate(int, double, std::vector<float> samples, float) override { values += samples.size(); }
    void AddNum(int, double, float) override { ++values; }
    void AddStr(int, double, const std::string&) override { ++values; }
    void AddEvent(double, const std::string&) override { ++values; }
    void ShowTracks() override {}
    void SetStatus(const std::string&, int) override {}
    bool StopRequested() override { return false; }
    double Bias() override { return 0; }
    void SetBias(double) override {}
    void Message(const std::string&) override { ++messages; }
    int tracks = 0;
    uint64_t values = 0;
    int messages = 0;
};

const std::string& Folder()
{
    static const std::string dir = [] {
        std::string d =
            (std::filesystem::temp_directory_path() / ("medra-bench-csv-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(d);
        // Seconds at 100 Hz: a wave and a value every second.
        FILE* f = std::fopen((d + "/seconds.csv").c_str(), "w");
        std::fprintf(f, "Time,ECG,HR\n");
        for (int k = 0; k < kRows; ++k) {
            if (k % 100 == 0)
                std::fprintf(f, "%.3f,%.3f,%d\n", k * 0.01, (k % 37) * 0.01, 60 + k % 40);
            else
                std::fprintf(f, "%.3f,%.3f,\n", k * 0.01, (k % 37) * 0.01);
        }
        std::fclose(f);
        // A log of dates, one row a second, with cells of no value.
        f = std::fopen((d + "/log.csv").c_str(), "w");
        std::fprintf(f, "Time,HR,SpO2,Note\n");
        for (int k = 0; k < kRows; ++k) {
            const int s = k % 86400;
            const char* hr = k % 50 == 7 ? "NA" : k % 50 == 9 ? "#N/A" : nullptr;
            if (hr)
                std::fprintf(f, "2024-03-%02d %02d:%02d:%02d,%s,%d,\n", 5 + k / 86400, s / 3600, s / 60 % 60, s % 60,
                             hr, 90 + k % 10);
            else
                std::fprintf(f, "2024-03-%02d %02d:%02d:%02d,%d,,%s\n", 5 + k / 86400, s / 3600, s / 60 % 60, s % 60,
                             60 + k % 40, k % 1000 == 3 ? "alarm" : "");
        }
        std::fclose(f);
        // pandas' to_csv: its index, then the times and values.
        f = std::fopen((d + "/pandas.csv").c_str(), "w");
        std::fprintf(f, ",time,HR,SpO2\n");
        for (int k = 0; k < kRows; ++k)
            std::fprintf(f, "%d,%.2f,%d.0,%d.0\n", k, k * 0.5, 60 + k % 40, 90 + k % 10);
        std::fclose(f);
        // pandas' to_csv(index=False) of a frame with its default labels.
        f = std::fopen((d + "/labels.csv").c_str(), "w");
        std::fprintf(f, "0,1,2\n");
        for (int k = 0; k < kRows; ++k)
            std::fprintf(f, "%.1f,%d.0,%d.0\n", k * 0.5, 60 + k % 40, 90 + k % 10);
        std::fclose(f);
        std::atexit([] { std::filesystem::remove_all(Folder()); });
        return d;
    }();
    // The files (about 80 MB) go with the run.
    static const struct Removed {
        const std::string& path;
        ~Removed()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } removed{dir};
    return dir;
}

void Run(benchmark::State& state, const char* name)
{
    const std::string path = Folder() + "/" + name;
    uint64_t values = 0;
    for (auto _ : state) {
        CountingTarget target;
        if (!ImportCsvTo(target, path))
            state.SkipWithError("import failed");
        values = target.values;
    }
    state.counters["values"] = double(values);
}

void BM_ImportCsvSeconds(benchmark::State& state)
{
    Run(state, "seconds.csv");
}
void BM_ImportCsvLog(benchmark::State& state)
{
    Run(state, "log.csv");
}
void BM_ImportCsvPandas(benchmark::State& state)
{
    Run(state, "pandas.csv");
}
void BM_ImportCsvLabels(benchmark::State& state)
{
    Run(state, "labels.csv");
}
BENCHMARK(BM_ImportCsvSeconds)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(5);
BENCHMARK(BM_ImportCsvLog)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(5);
BENCHMARK(BM_ImportCsvPandas)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(5);
BENCHMARK(BM_ImportCsvLabels)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(5);
}  // namespace
