// A recording written once for a benchmark run: the bed is filled by the
// benchmark, saved into a temporary folder, and the folder removed at exit.
#pragma once
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/Display.h"

// An empty temporary folder that a benchmark's recording beds write into
// (SAVEDIR, files named by the template), removed with everything in it.
struct BenchRecordingFolder {
    std::filesystem::path path;
    explicit BenchRecordingFolder(const char* fileTemplate = "%r")
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "medra-bench-XXXXXX").string();
        path = mkdtemp(tmpl.data());
        ReplaceConfigMap({});
        SetConfig("SAVEDIR", path.string());
        SetConfig("FILENAME_TEMPLATE", fileTemplate);
    }
    ~BenchRecordingFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    BenchRecordingFolder(const BenchRecordingFolder&) = delete;
    BenchRecordingFolder& operator=(const BenchRecordingFolder&) = delete;
};

struct BenchRecording {
    std::filesystem::path dir;
    std::string file;
    BenchRecording(const std::string& name, const std::function<void(DISPLAY&)>& fill)
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "medra-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        file = (dir / name).string();
        DISPLAY bed(std::vector<std::string>{});
        fill(bed);
        bed.SaveRange(file, 0, 0);
        bed.WaitFileThreads();
        if (bed.SaveFailed())
            std::abort();
    }
    ~BenchRecording()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    BenchRecording(const BenchRecording&) = delete;
    BenchRecording& operator=(const BenchRecording&) = delete;
};

// The benchmark loop of opening the file in the viewer.
inline void OpenInViewer(benchmark::State& state, const std::string& file)
{
    for (auto _ : state) {
        DISPLAY bed(std::vector<std::string>{file});
        bed.WaitFileThreads();
        if (!bed.ShowsFile())
            state.SkipWithError("load failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(file)));
}

// The benchmarks run as benchmark_main runs them, by a main that first sets
// the process up as a program of this system does (TuneAllocator, ...).
inline int RunBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
