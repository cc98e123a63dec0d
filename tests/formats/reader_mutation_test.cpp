// The WFDB and MFER readers against damaged files: seeds changed byte by
// byte, cut, and with their numbers replaced by extreme ones, some
// thousands of times with a fixed seed. No reader may crash, and what a file
// brings into memory stays in proportion to its size.
#include <gtest/gtest.h>

#include <random>

#include "core/Log.h"
#include "formats/Mfer.h"
#include "formats/Wfdb.h"
#include "support/CollectTarget.h"
#include "support/support.h"

using medra::test::CollectTarget;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {
// Samples held by the collected tracks.
size_t HeldSamples(const CollectTarget& t)
{
    size_t n = 0;
    for (const auto& track : t.tracks)
        for (const auto& w : track.waves)
            n += w.samples.size();
    return n;
}

std::string Mutate(std::string s, std::mt19937& rng)
{
    static const char* const kExtremes[] = {"0",     "-1",  "4294967296",    "99999999999999999999",
                                            "1e308", "x",   "16x2000000000", "212+999999999999",
                                            "0/0",   "nan", "-2147483648"};
    const int kind = int(rng() % 5);
    if (s.empty())
        return "\x05";
    const size_t at = rng() % s.size();
    switch (kind) {
    case 0: s[at] = char(rng()); break;
    case 1: s.resize(at); break;
    case 2: s.insert(at, 1, char(rng())); break;
    case 3: {
        // A number (a run of digits) replaced by an extreme one.
        size_t from = s.find_first_of("0123456789", at);
        if (from == std::string::npos)
            break;
        size_t to = s.find_first_not_of("0123456789", from);
        s.replace(from, (to == std::string::npos ? s.size() : to) - from, kExtremes[rng() % std::size(kExtremes)]);
        break;
    }
    default: s[at] = char(s[at] ^ (1 << (rng() % 8))); break;
    }
    return s;
}
}  // namespace

TEST(ReaderMutation, WfdbHeadersAndData)
{
    TempDir dir;
    const std::string headers[] = {
        "r 3 360 500 10:00:00 01/02/2003\nf.dat 212 200 11 1024 0 0 0 MLII\nf.dat 212x2 100(3)/mV 11 0 0 0 0 V5\n"
        "f.dat 212 0 11 0 0 0 0 V5\n",
        "r 2 250/500(0) 400\nf.dat 16+4 200/mmHg 16 0 0 0 0 ABP\nf.dat 16x3 20 16 0 0 0 0 PAP\n",
        "r 2 100\nf.dat 8 200 12 0 5 0 0 A\ng.dat 310x2 200 10 0 0 0 0 B\n",
        "r 1 128 90\ng.dat 311 400 10 0 0 0 0 EEG\n",
    };
    std::string data;
    for (int k = 0; k < 4096; ++k)
        data += char((k * 37) ^ (k >> 3));
    // The refusals' log lines would bury the test's output.
    SetLogToStderr(false);
    struct Restore {
        ~Restore() { SetLogToStderr(true); }
    } restore;
    std::mt19937 rng(33);
    for (int round = 0; round < 600; ++round) {
        std::string header = headers[round % std::size(headers)];
        std::string f = data, g = data.substr(0, 777);
        const int changes = 1 + int(rng() % 4);
        for (int c = 0; c < changes; ++c) {
            switch (rng() % 3) {
            case 0: header = Mutate(header, rng); break;
            case 1: f = Mutate(f, rng); break;
            default: g = Mutate(g, rng); break;
            }
        }
        WriteFile(dir.file("r.hea"), header);
        WriteFile(dir.file("f.dat"), f);
        WriteFile(dir.file("g.dat"), g);
        CollectTarget target;
        std::string error;
        ImportWfdbTo(target, dir.file("r.hea"), error);
        // No format packs more than one sample in a byte (212 two in three,
        // 310 and 311 three in four).
        ASSERT_LE(HeldSamples(target), f.size() + g.size()) << header;
    }
}

TEST(ReaderMutation, MferStreams)
{
    // Two channels with attributes, a default block and rate, wave data.
    std::string seed = std::string("\x05\x01\x02\x04\x01\x10\x0B\x03\x01\xFD\x02\x0A\x01\x00", 14) +
                       std::string("\x3F\x00\x0B\x09\x02\x00\x3D\x0C\x03\x00\xFA\x05\x12\x02\x00\x80", 16) +
                       std::string("\x3F\x01\x05\x0C\x03\x01\xFF\x19", 8) + std::string("\x1E\x82\x01\x00", 4);
    for (int k = 0; k < 256; ++k)
        seed += char(k * 7);
    std::mt19937 rng(34);
    for (int round = 0; round < 3000; ++round) {
        std::string s = seed;
        const int changes = 1 + int(rng() % 6);
        for (int c = 0; c < changes; ++c)
            s = Mutate(s, rng);
        MferResult r;
        ParseMfer(reinterpret_cast<const uint8_t*>(s.data()), s.size(), r);
        size_t samples = 0;
        for (const MferWave& w : r.waves)
            samples += w.samples.size();
        ASSERT_LE(samples, s.size());
        ASSERT_LE(r.waves.size(), s.size());
        ASSERT_LE(r.tracks.size(), kMferMaxTracks);
    }
}
