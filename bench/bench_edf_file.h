// The EDF file of the import benchmarks: one hour of 32 channels at 256 Hz
// in 1-s data records, written once per run into the temporary folder and
// removed at exit.
#pragma once
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/Edf.h"

inline const std::string& BenchEdfFile()
{
    constexpr int kChannels = 32;
    constexpr int kRate = 256;
    constexpr int kSeconds = 3600;
    static const std::string path = [] {
        std::string p =
            (std::filesystem::temp_directory_path() / ("medra-bench-" + std::to_string(getpid()) + ".edf")).string();
        int h = EdfCreateFile(p, kChannels);
        EdfSetStart(h, 2024, 3, 5, 10, 0, 0);
        for (int c = 0; c < kChannels; ++c)
            EdfSetSignal(h, c, kRate, -32768, 32767, "EEG" + std::to_string(c), -500, 500, "uV");
        std::vector<float> s(kRate);
        for (int r = 0; r < kSeconds; ++r)
            for (int c = 0; c < kChannels; ++c) {
                for (int k = 0; k < kRate; ++k)
                    s[size_t(k)] = float(400 * std::sin((r * kRate + k) * 0.01 * (c + 1)));
                EdfWriteSamples(h, s.data());
            }
        EdfClose(h);
        std::atexit([] { std::filesystem::remove(BenchEdfFile()); });
        return p;
    }();
    return path;
}
