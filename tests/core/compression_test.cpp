/*
 * Checks the gzip and zlib writers and the inflater against Python's own modules, so that a
 * mistake the writer and reader share can't pass as a good round trip. Data reach Python through
 * files in a temporary folder, and it answers with "True" or with raw compressed bytes on its
 * standard output. The inflater has to be told the exact unpacked length and reports failure for a
 * different one.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/Compression.h"
#include "support/support.h"

namespace {

// The fixed seed gives the same bytes on every run. Each third byte, from index 0, is the low byte
// of a random number and the others run through 'a' to 'q' (index 1 is 'b', 2 is 'c'), so the data
// shrink but not to almost nothing.
std::string SampleData(size_t n)
{
    std::mt19937 gen(5);
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<char>(i % 3 ? 'a' + i % 17 : gen());
    return s;
}

}  // namespace

TEST(Compression, GzipCompressDecompressesWithPython)
{
    medra::test::TempDir dir;
    // Zero covers a stream with no content, and 300000 bytes reach well past deflate's 32 K
    // window.
    for (size_t n : {size_t{0}, size_t{1}, size_t{1000}, size_t{300000}}) {
        const std::string data = SampleData(n);
        std::vector<uint8_t> gz;
        ASSERT_TRUE(GzipCompress(data.data(), data.size(), gz));
        medra::test::WriteFile(dir.file("x.gz"), std::string(gz.begin(), gz.end()));
        medra::test::WriteFile(dir.file("x"), data);
        auto r = medra::test::RunPython(
            "import gzip,sys\n"
            "print(gzip.decompress(open(sys.argv[1],'rb').read())==open(sys.argv[2],'rb').read())",
            {dir.file("x.gz"), dir.file("x")});
        EXPECT_EQ(r.out, "True\n") << n << r.err;

        std::string back(n, '\0');
        EXPECT_TRUE(InflateBuffer(gz.data(), gz.size(), back.data(), n));
        EXPECT_EQ(back, data);
        // A wrong expected length fails either way.
        std::string tooBig(n + 1, '\0');
        EXPECT_FALSE(InflateBuffer(gz.data(), gz.size(), tooBig.data(), n + 1));
        // At n = 0 the unsigned n - 1 would wrap round to a huge size.
        if (n > 0) {
            std::string tooSmall(n - 1, '\0');
            EXPECT_FALSE(InflateBuffer(gz.data(), gz.size(), tooSmall.data(), n - 1));
        }
    }
}

TEST(Compression, InflateBufferReadsPythonGzipAndRejectsDamage)
{
    medra::test::TempDir dir;
    const std::string data = SampleData(50000);
    medra::test::WriteFile(dir.file("x"), data);
    auto r = medra::test::RunPython(
        "import gzip,sys\nsys.stdout.buffer.write(gzip.compress(open(sys.argv[1],'rb').read(),9))", {dir.file("x")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string gz = r.out;
    std::string back(data.size(), '\0');
    ASSERT_TRUE(InflateBuffer(gz.data(), gz.size(), back.data(), back.size()));
    EXPECT_EQ(back, data);

    // Cut short, damaged, not gzip at all, nothing.
    EXPECT_FALSE(InflateBuffer(gz.data(), gz.size() / 2, back.data(), back.size()));
    std::string bad = gz;
    // XOR with a value other than zero is sure to change the byte. Should the stream still decode,
    // its content can be told wrong by the CRC-32 that ends a gzip member.
    bad[bad.size() / 2] ^= 0x55;
    EXPECT_FALSE(InflateBuffer(bad.data(), bad.size(), back.data(), back.size()));
    EXPECT_FALSE(InflateBuffer(data.data(), data.size(), back.data(), back.size()));
    // No input at all has to be a plain failure, although the output buffer is valid.
    EXPECT_FALSE(InflateBuffer(nullptr, 0, back.data(), back.size()));
}

TEST(Compression, ZlibCompressDecompressesWithPython)
{
    const std::string text = "{\"beds\":[" + SampleData(20000) + "]}";
    const auto z = ZlibCompressString(text);
    ASSERT_FALSE(z.empty());
    EXPECT_EQ(z[0], 0x78);  // zlib header, 32 K window
    EXPECT_EQ(z[1], 0x01);  // ... and the level-1 flag
    medra::test::TempDir dir;
    medra::test::WriteFile(dir.file("z"), std::string(z.begin(), z.end()));
    medra::test::WriteFile(dir.file("t"), text);
    auto r = medra::test::RunPython(
        "import zlib,sys\nprint(zlib.decompress(open(sys.argv[1],'rb').read())==open(sys.argv[2],'rb').read())",
        {dir.file("z"), dir.file("t")});
    EXPECT_EQ(r.out, "True\n") << r.err;

    // The two entry points differ on empty input: the string form gives back nothing, the pointer
    // form a complete stream of no bytes. A null pointer with a length of 5 gives an empty result,
    // so there emptiness means failure.
    EXPECT_TRUE(ZlibCompressString("").empty());
    EXPECT_FALSE(ZlibCompress("", 0).empty());  // an empty stream is still a stream
    EXPECT_TRUE(ZlibCompress(nullptr, 5).empty());
}
