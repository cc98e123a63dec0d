// WFDB import of a 1-hour, 12-channel, 500 Hz format-16 record, beside
// biosig's save2gdf converting the same record and a numpy reader of it.
// biosig 3.0 cannot read format 16 with six or more signals (it crashes),
// so the same signals are also written in format 212, which it reads, and
// both readers are timed on that record too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/Display.h"
#include "formats/Formats.h"

namespace {
constexpr int kChannels = 12;
constexpr int kRate = 500;
constexpr int kSeconds = 3600;

const std::string& Folder()
{
    static const std::string dir = [] {
        std::string d =
            (std::filesystem::temp_directory_path() / ("medra-bench-wfdb-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(d);
        for (int fmt : {16, 212}) {
            const std::string name = "ecg" + std::to_string(fmt);
            FILE* h = std::fopen((d + "/" + name + ".hea").c_str(), "w");
            std::fprintf(h, "%s %d %d %d 10:00:00 05/03/2024\n", name.c_str(), kChannels, kRate, kRate * kSeconds);
            for (int c = 0; c < kChannels; ++c)
                std::fprintf(h, "%s.dat %d 200/mV 12 0 0 0 0 lead %d\n", name.c_str(), fmt, c + 1);
            std::fclose(h);
            FILE* f = std::fopen((d + "/" + name + ".dat").c_str(), "wb");
            std::vector<int> frame(kChannels);
            std::vector<uint8_t> bytes;
            for (int k = 0; k < kRate * kSeconds; ++k) {
                bytes.clear();
                for (int c = 0; c < kChannels; ++c)
                    frame[size_t(c)] = int(1000 * std::sin(k * 0.01 * (c + 1)));
                for (int c = 0; c < kChannels; c += fmt == 16 ? 1 : 2) {
                    const int a = frame[size_t(c)] & 0xFFFF;
                    if (fmt == 16) {
                        bytes.push_back(uint8_t(a));
                        bytes.push_back(uint8_t(a >> 8));
                    } else {
                        const int b = frame[size_t(c) + 1] & 0xFFF;
                        bytes.push_back(uint8_t(a));
                        bytes.push_back(uint8_t(((a >> 8) & 0x0F) | (b >> 8) << 4));
                        bytes.push_back(uint8_t(b));
                    }
                }
                std::fwrite(bytes.data(), 1, bytes.size(), f);
            }
            std::fclose(f);
        }
        std::atexit([] { std::filesystem::remove_all(Folder()); });
        return d;
    }();
    return dir;
}

void BM_ImportWfdb(benchmark::State& state)
{
    const std::string path = Folder() + "/ecg" + std::to_string(state.range(0)) + ".hea";
    // One import first, untimed: the process's first import also pays for
    // growing its heap (about 0.4 s more here), which the later ones reuse.
    {
        DISPLAY bed;
        ImportWfdb(&bed, path);
    }
    for (auto _ : state) {
        DISPLAY bed;
        if (!ImportWfdb(&bed, path))
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(bed.GetEndTime());
    }
}
BENCHMARK(BM_ImportWfdb)->Arg(16)->Arg(212)->Unit(benchmark::kMillisecond)->Iterations(3);

// Wall time of a whole command.
double TimeCommand(const std::string& cmd)
{
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// biosig reading the record and writing it as GDF (it has no read-only
// mode): the whole process, start-up included.
void BM_Save2gdfWfdb(benchmark::State& state)
{
    const std::string out = Folder() + "/out.gdf";
    const std::string cmd = "save2gdf -f=GDF '" + Folder() + "/ecg" + std::to_string(state.range(0)) + ".hea' '" + out +
                            "' >/dev/null 2>&1";
    for (auto _ : state) {
        const double s = TimeCommand(cmd);
        if (s < 0)
            state.SkipWithError("save2gdf failed on the record");
        state.SetIterationTime(std::max(s, 1e-9));
    }
    std::filesystem::remove(out);
}
BENCHMARK(BM_Save2gdfWfdb)->Arg(16)->Arg(212)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// numpy: the header's gains, np.fromfile and the physical values as
// float32, timed inside python (interpreter start-up left out).
void BM_NumpyWfdb(benchmark::State& state)
{
    const std::string script = R"(
import sys, time, numpy as np
t = time.perf_counter()
lines = [l.split() for l in open(sys.argv[1] + '/ecg16.hea') if l.strip() and not l.startswith('#')]
n = int(lines[0][1])
gains = np.array([float(l[2].split('/')[0].split('(')[0]) for l in lines[1:n + 1]], dtype=np.float32)
zeros = np.array([int(l[4]) for l in lines[1:n + 1]], dtype=np.float32)
raw = np.fromfile(sys.argv[1] + '/ecg16.dat', dtype='<i2').reshape(-1, n)
phys = ((raw.astype(np.float32) - zeros) / gains).T.copy()
print(time.perf_counter() - t)
)";
    const std::string cmd = "/usr/bin/python3 -c \"$MEDRA_NUMPY_SCRIPT\" '" + Folder() + "'";
    setenv("MEDRA_NUMPY_SCRIPT", script.c_str(), 1);
    for (auto _ : state) {
        FILE* p = popen(cmd.c_str(), "r");
        double seconds = -1;
        if (!p || std::fscanf(p, "%lf", &seconds) != 1)
            state.SkipWithError("numpy did not run");
        if (p)
            pclose(p);
        state.SetIterationTime(std::max(seconds, 1e-9));
    }
}
BENCHMARK(BM_NumpyWfdb)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
}  // namespace
