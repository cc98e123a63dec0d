// Hostile files for the readers of binary formats. A seeded mutation run for the readers of binary files: the seed file with
// bytes, fields and lengths changed at random (a fixed sequence), each read
// through `read`. Every variant must be read or refused without a crash, and
// what the reader hands over must stay within what the file can hold.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "import_collector.h"
#include "support/support.h"

namespace medra::test {

using FileReader = std::function<bool(Collector&, const std::string& path, std::string& error)>;

inline void RunMutations(const std::string& seed, const std::string& suffix, const FileReader& read, int rounds = 1500,
                         size_t samplesPerByte = 1)
{
    TempDir dir;
    const std::string path = dir.file("m" + suffix);
    std::mt19937 rng(20240305);
    auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rng() % n); };
    const uint64_t extremes[] = {0,
                                 1,
                                 0x7F,
                                 0x80,
                                 0xFF,
                                 0x7FFF,
                                 0x8000,
                                 0xFFFF,
                                 0x7FFFFFFF,
                                 0x80000000,
                                 0xFFFFFFFF,
                                 0x7FF0000000000000ULL,
                                 0xFFFFFFFFFFFFFFFFULL,
                                 0x3FF0000000000000ULL};
    for (int round = 0; round < rounds; ++round) {
        std::string b = seed;
        const int changes = 1 + int(pick(4));
        for (int c = 0; c < changes && !b.empty(); ++c) {
            switch (pick(5)) {
            case 0:  // one byte
                b[pick(b.size())] = char(rng());
                break;
            case 1: {  // a field of 1, 2, 4 or 8 bytes set to an extreme
                const size_t width = size_t(1) << pick(4);
                const size_t at = pick(b.size());
                const uint64_t v = extremes[pick(std::size(extremes))];
                for (size_t i = 0; i < width && at + i < b.size(); ++i)
                    b[at + i] = char((v >> (8 * i)) & 0xFF);
                break;
            }
            case 2:  // cut short
                b.resize(pick(b.size()));
                break;
            case 3:  // bytes appended
                b += std::string(pick(64), char(rng()));
                break;
            default: {  // a stretch copied elsewhere
                const size_t from = pick(b.size()), to = pick(b.size());
                const size_t n = std::min(pick(32), std::min(b.size() - from, b.size() - to));
                b.replace(to, n, b.substr(from, n));
            }
            }
        }
        WriteFile(path, b);
        Collector c;
        std::string error;
        read(c, path, error);
        size_t samples = 0;
        for (const auto& t : c.tracks)
            for (const auto& w : t.waves)
                samples += w.samples.size();
        ASSERT_LE(samples, b.size() * samplesPerByte + 64) << "round " << round << ": more samples than bytes";
        ASSERT_LE(c.tracks.size(), b.size()) << "round " << round;
    }
}

// Files a reader must refuse, each with what is wrong with it: false, a
// reason, and no track.
struct RefusedFile {
    const char* what;
    std::string bytes;
};

inline void ExpectRefused(const std::vector<RefusedFile>& files, const std::string& suffix, const FileReader& read)
{
    TempDir dir;
    const std::string path = dir.file("r" + suffix);
    for (const RefusedFile& k : files) {
        WriteFile(path, k.bytes);
        Collector c;
        std::string error;
        EXPECT_FALSE(read(c, path, error)) << k.what;
        EXPECT_FALSE(error.empty()) << k.what;
        EXPECT_TRUE(c.tracks.empty()) << k.what;
    }
}

}  // namespace medra::test
