// MFER streams built byte by byte: channel attributes, sampling, lengths,
// data types, null values, byte order, and streams cut anywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Display.h"
#include "core/FileFormats.h"
#include "core/Track.h"
#include "formats/Formats.h"
#include "formats/Mfer.h"
#include "support/CollectTarget.h"
#include "support/MferItems.h"
#include "support/support.h"

using medra::test::CollectTarget;
using medra::test::MferCat;
using medra::test::MferChannelItem;
using medra::test::MferItem;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {
using Bytes = std::vector<uint8_t>;

Bytes Int16Le(const std::vector<int>& v)
{
    Bytes b;
    for (int x : v) {
        b.push_back(uint8_t(x & 0xFF));
        b.push_back(uint8_t((x >> 8) & 0xFF));
    }
    return b;
}

MferResult Parse(const Bytes& b)
{
    MferResult r;
    ParseMfer(b.data(), b.size(), r);
    return r;
}

// Two channels, blocks of 250 samples at 500 Hz, two and a half blocks.
Bytes TwoChannelStream()
{
    std::vector<int> samples;
    for (int block = 0; block < 2; ++block)
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 250; ++k)
                samples.push_back(ch == 0 ? k - 100 : -k);
    return MferCat({MferItem(5, {2}), MferItem(4, {250}), MferItem(11, {1, 0xFD, 2}),
                    MferChannelItem(0, {MferItem(9, {0, 61}), MferItem(12, {0, 0xFA, 5}), MferItem(13, {10, 0})}),
                    MferChannelItem(1, {MferItem(9, {7}), MferItem(12, {1, 0xFF, 25})}), MferItem(30, Int16Le(samples)),
                    MferItem(0x40, {1, 2, 3})});
}
}  // namespace

TEST(MferDecode, TwoChannelsInBlocks)
{
    MferResult r = Parse(TwoChannelStream());
    ASSERT_EQ(r.tracks.size(), 2u);
    EXPECT_EQ(r.tracks[0].name, "ECG_III");
    EXPECT_EQ(r.tracks[1].name, "CH1");  // a one-byte lead code
    EXPECT_EQ(r.tracks[0].unit, "V");
    EXPECT_EQ(r.tracks[1].unit, "mmHg");
    EXPECT_EQ(r.tracks[0].rate, 500);
    EXPECT_DOUBLE_EQ(r.tracks[0].gain, 5e-6);
    EXPECT_DOUBLE_EQ(r.tracks[0].offset, -5e-5);
    ASSERT_EQ(r.waves.size(), 4u);
    EXPECT_EQ(r.waves[0].track, 0u);
    EXPECT_EQ(r.waves[1].track, 1u);
    EXPECT_DOUBLE_EQ(r.waves[0].time, 0.001);
    EXPECT_DOUBLE_EQ(r.waves[2].time, 0.501);
    ASSERT_EQ(r.waves[2].samples.size(), 250u);
    EXPECT_FLOAT_EQ(r.waves[2].samples[0], float(-100 * 5e-6 - 5e-5));
    EXPECT_FLOAT_EQ(r.waves[3].samples[249], float(-249 * 2.5));
}

TEST(MferDecode, SamplingUnitsAndLengths)
{
    struct Case {
        Bytes sampling;
        float rate;
    };
    for (const Case& c :
         {Case{{0, 0, 250}, 250}, Case{{1, 0xFD, 2}, 500}, Case{{2, 0, 1}, 1000}, Case{{0, 1, 0x01, 0x00}, 2560}}) {
        Bytes b = MferCat({MferItem(5, {1}), MferItem(4, {1}), MferItem(11, c.sampling), MferItem(30, {0, 0})});
        MferResult r = Parse(b);
        ASSERT_EQ(r.tracks.size(), 1u);
        EXPECT_EQ(r.tracks[0].rate, c.rate);
    }
    // A long-form length 0x82 0x01 0x00 announces 256 bytes: 128 samples.
    Bytes samples(256, 0);
    Bytes b = MferCat({MferItem(5, {1}), MferItem(4, {128}), MferItem(11, {0, 0, 100}), MferItem(30, samples)});
    ASSERT_EQ(b[7 + 4], 30);
    ASSERT_EQ(b[8 + 4], 0x82);
    MferResult r = Parse(b);
    ASSERT_EQ(r.waves.size(), 1u);
    EXPECT_EQ(r.waves[0].samples.size(), 128u);
    // No channel without a wave count: nothing; a channel without a
    // resolution keeps its stored values.
    EXPECT_TRUE(Parse(MferCat({MferItem(4, {1}), MferItem(11, {0, 0, 100}), MferItem(30, {1, 0})})).tracks.empty());
    EXPECT_EQ(r.waves[0].samples[0], 0);
    r = Parse(MferCat({MferItem(5, {1}), MferItem(4, {1}), MferItem(11, {0, 0, 100}), MferItem(30, {7, 0})}));
    ASSERT_EQ(r.waves.size(), 1u);
    EXPECT_EQ(r.waves[0].samples[0], 7);
}

// A sample equal to the channel's null value is a gap in place: later
// samples keep their times.
TEST(MferDecode, NullValueIsAGap)
{
    Bytes b = MferCat({MferItem(5, {1}), MferItem(4, {4}), MferItem(11, {0, 0, 100}),
                       MferChannelItem(0, {MferItem(12, {0, 0, 1}), MferItem(18, {0x00, 0x80})}),
                       MferItem(30, Int16Le({1, -32768, 3, 4}))});
    MferResult r = Parse(b);
    ASSERT_EQ(r.waves.size(), 1u);
    ASSERT_EQ(r.waves[0].samples.size(), 4u);
    EXPECT_EQ(r.waves[0].samples[0], 1);
    EXPECT_TRUE(std::isnan(r.waves[0].samples[1]));
    EXPECT_EQ(r.waves[0].samples[3], 4);
}

TEST(MferDecode, DataTypesAndByteOrder)
{
    struct Case {
        uint8_t type;
        Bytes sample;
        double value;
    };
    float f = -1.5f;
    Bytes f32(4);
    std::memcpy(f32.data(), &f, 4);
    for (const Case& c : {Case{0, {0xFE, 0xFF}, -2}, Case{1, {0xFE, 0xFF}, 65534},
                          Case{2, {0xFF, 0xFF, 0xFF, 0xFF}, -1}, Case{3, {0xFF}, 255}, Case{5, {0xFF}, -1},
                          Case{6, {0xFF, 0xFF, 0xFF, 0xFF}, 4294967295.0}, Case{7, f32, -1.5}}) {
        SCOPED_TRACE(int(c.type));
        MferResult r = Parse(MferCat({MferItem(10, {c.type}), MferItem(5, {1}), MferItem(4, {1}),
                                      MferItem(11, {0, 0, 10}), MferItem(30, c.sample)}));
        ASSERT_EQ(r.waves.size(), 1u);
        EXPECT_FLOAT_EQ(r.waves[0].samples[0], float(c.value));
    }
    // A status word (type 4) keeps no sample.
    EXPECT_TRUE(Parse(MferCat({MferItem(10, {4}), MferItem(5, {1}), MferItem(4, {1}), MferItem(11, {0, 0, 10}),
                               MferItem(30, {1, 2})}))
                    .waves.empty());
    // A stream that declares big-endian order has its samples and its
    // header integers so; block length 0x0102 = 258.
    Bytes samples(2 * 258, 0);
    samples[1] = 5;
    MferResult r = Parse(MferCat(
        {MferItem(1, {0}), MferItem(5, {1}), MferItem(4, {1, 2}), MferItem(11, {0, 0, 10}), MferItem(30, samples)}));
    ASSERT_EQ(r.waves.size(), 1u);
    ASSERT_EQ(r.waves[0].samples.size(), 258u);
    EXPECT_EQ(r.waves[0].samples[0], 5);
}

// Every cut of a stream, and every byte changed, decodes without reading
// past the data; a cut block keeps the samples that are there.
TEST(MferDecode, CutAndDamagedStreams)
{
    const Bytes full = TwoChannelStream();
    for (size_t n = 0; n <= full.size(); ++n) {
        Bytes cut(full.begin(), full.begin() + long(n));
        MferResult r;
        ParseMfer(cut.data(), cut.size(), r);  // AddressSanitizer checks the reads
        size_t samples = 0;
        for (const MferWave& w : r.waves)
            samples += w.samples.size();
        ASSERT_LE(samples * 2, n);
    }
    for (size_t i = 0; i < full.size(); i += 7) {
        for (uint8_t v : {uint8_t(0), uint8_t(0x7F), uint8_t(0x84), uint8_t(0xFF)}) {
            Bytes bad = full;
            bad[i] = v;
            MferResult r;
            ParseMfer(bad.data(), bad.size(), r);
            size_t samples = 0;
            for (const MferWave& w : r.waves)
                samples += w.samples.size();
            ASSERT_LE(samples, full.size());
        }
    }
    // A channel count beyond the limit ends the decoding.
    EXPECT_TRUE(Parse(MferCat({MferItem(5, {0x7F, 0xFF, 0xFF, 0xFF}), MferItem(4, {1}), MferItem(11, {0, 0, 10}),
                               MferItem(30, {1, 0})}))
                    .tracks.empty());
    // A memory limit stops it with the flag set.
    MferResult limited;
    ParseMfer(full.data(), full.size(), limited, 100);
    EXPECT_TRUE(limited.overLimit);
}

TEST(MferImport, OpensInABedByItsExtension)
{
    TempDir dir;
    const Bytes b = TwoChannelStream();
    WriteFile(dir.file("ecg.mwf"), std::string(b.begin(), b.end()));
    RegisterBuiltinFormats();
    DISPLAY bed;
    std::string error;
    ASSERT_TRUE(ImportFile(&bed, dir.file("ecg.mwf"), error)) << error;
    int found = 0;
    for (TRACK* t : bed.GetTracks())
        if (t->name == "ECG_III" || t->name == "CH1") {
            ++found;
            EXPECT_EQ(t->srate, 500);
        }
    EXPECT_EQ(found, 2);

    // Nothing readable, or an empty file: refused with the reason.
    WriteFile(dir.file("empty.mwf"), "");
    WriteFile(dir.file("text.mwf"), "not a waveform");
    for (const char* name : {"empty.mwf", "text.mwf", "missing.mwf"}) {
        CollectTarget target;
        EXPECT_FALSE(ImportMferTo(target, dir.file(name), error)) << name;
        EXPECT_FALSE(error.empty());
    }
}
