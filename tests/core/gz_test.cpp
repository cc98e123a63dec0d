#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/GZ.h"
#include "support/support.h"

using medra::test::ReadFile;
using medra::test::RunPython;
using medra::test::TempDir;

namespace {

// Decompresses a gzip file with Python's gzip module and gives the bytes as hex.
std::string PythonGunzipHex(const std::string& path)
{
    auto r = RunPython("import gzip,sys\nsys.stdout.write(gzip.open(sys.argv[1]).read().hex())", {path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    // Half random, half repetitive, so the stream holds both kinds of blocks.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i % 2048 < 1024 ? gen() : i / 7);
    return s;
}

}  // namespace

TEST(GZWriter, PacketsDecompressWithPythonGzip)
{
    TempDir dir;
    const std::string path = dir.file("rec.medra");
    std::string expected;
    {
        GZWriter w;
        ASSERT_TRUE(w.Open(path));
        EXPECT_EQ(w.Path(), path);
        ASSERT_TRUE(w.WriteByte(0xA5));
        ASSERT_TRUE(w.WriteU16(0x0102));
        ASSERT_TRUE(w.WriteU32(0x03040506));
        ASSERT_TRUE(w.WriteF64(1.5));
        ASSERT_TRUE(w.WriteString("Herzfrequenz \xC3\xA4"));
        ASSERT_TRUE(w.WriteString(""));
        const std::string big = RandomBytes(100000, 1);
        ASSERT_TRUE(w.Write(big.data(), big.size()));
        ASSERT_TRUE(w.Write(nullptr, 0));
        expected = std::string("\xA5\x02\x01\x06\x05\x04\x03", 7) + std::string("\0\0\0\0\0\0\xF8\x3F", 8) +
                   std::string("\x0F\0\0\0", 4) + "Herzfrequenz \xC3\xA4" + std::string(4, '\0') + big;
        EXPECT_TRUE(w.Close());
        EXPECT_FALSE(w.IsOpen());
        EXPECT_EQ(w.Path(), "");
        EXPECT_TRUE(w.Close());  // a closed writer: nothing happens
    }
    EXPECT_EQ(PythonGunzipHex(path), Hex(expected));
}

TEST(GZWriter, EmptyStringWritesOnlyTheZeroLength)
{
    TempDir dir;
    GZWriter w;
    ASSERT_TRUE(w.Open(dir.file("s.gz")));
    ASSERT_TRUE(w.WriteString(""));
    w.Close();
    EXPECT_EQ(PythonGunzipHex(dir.file("s.gz")), "00000000");
}

TEST(GZWriter, ReopenTruncatesUnlessAskedToKeep)
{
    TempDir dir;
    const std::string path = dir.file("x.gz");
    GZWriter w;
    ASSERT_TRUE(w.Open(path));
    ASSERT_TRUE(w.Write("first file", 10));
    ASSERT_TRUE(w.Open(path));  // closes the old file first, then starts over
    ASSERT_TRUE(w.Write("ab", 2));
    w.Close();
    EXPECT_EQ(PythonGunzipHex(path), Hex("ab"));

    EXPECT_FALSE(w.Open(path, /*failIfExists=*/true));
    EXPECT_FALSE(w.IsOpen());
    EXPECT_EQ(PythonGunzipHex(path), Hex("ab"));
    EXPECT_TRUE(w.Open(dir.file("new.gz"), true));
}

TEST(GZWriter, FailuresAreReportedNotHidden)
{
    TempDir dir;
    GZWriter w;
    EXPECT_FALSE(w.Open(dir.file("no/such/folder/x.gz")));
    EXPECT_FALSE(w.IsOpen());
    EXPECT_FALSE(w.Write("a", 1));
    EXPECT_FALSE(w.WriteU32(1));
    EXPECT_FALSE(w.WriteByte(1));
    EXPECT_FALSE(w.WriteString("a"));
    EXPECT_FALSE(w.Flush());
}

// A write that fails on a full disk says so: the reason the saver and the
// recorder report (/dev/full fails every write with ENOSPC).
TEST(GZWriter, AFullDiskIsNamedAsTheReason)
{
    GZWriter w;
    ASSERT_TRUE(w.Open("/dev/full"));
    EXPECT_EQ(w.FailureText(), "");
    std::vector<unsigned char> data(1 << 20);
    std::mt19937 gen(7);
    for (auto& b : data)
        b = static_cast<unsigned char>(gen());
    const bool wrote = w.Write(data.data(), data.size()) && w.Flush();
    EXPECT_FALSE(wrote);
    EXPECT_EQ(w.FailureText(), "the disk is full");
    EXPECT_FALSE(w.Close());
    EXPECT_EQ(w.FailureText(), "the disk is full");
}

// A file cut off after a sync flush (the writer never closed, as after a
// crash) still gives everything written up to the flush.
TEST(GZWriter, SyncFlushedFileReadsUpToTheFlush)
{
    TempDir dir;
    const std::string path = dir.file("live.gz");
    GZWriter w;
    ASSERT_TRUE(w.Open(path));
    const std::string data = RandomBytes(50000, 2);
    ASSERT_TRUE(w.Write(data.data(), data.size()));
    ASSERT_TRUE(w.Flush());
    std::filesystem::copy_file(path, dir.file("cut.gz"));
    auto r = RunPython("import zlib,sys\n"
                       "d=zlib.decompressobj(31)\n"
                       "sys.stdout.write(d.decompress(open(sys.argv[1],'rb').read()).hex())",
                       {dir.file("cut.gz")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Hex(data));
}

class GZReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        data_ = RandomBytes(70001, 3);
        medra::test::WriteFile(dir_.file("raw"), data_);
        // The file comes from Python's gzip module, not from our writer.
        auto r =
            RunPython("import gzip,sys\nopen(sys.argv[2],'wb').write(gzip.compress(open(sys.argv[1],'rb').read(),6))",
                      {dir_.file("raw"), path()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    std::string path() const { return dir_.file("py.gz"); }

    TempDir dir_;
    std::string data_;
};

TEST_F(GZReaderTest, ReadsInPiecesOfAnySize)
{
    // Piece sizes that cross the 16384-byte buffer at odd places, larger than
    // the buffer, and one that runs past the end.
    for (size_t piece : {1u, 3u, 8u, 1000u, 16383u, 16384u, 16385u, 40000u, 100000u}) {
        GZReader r;
        ASSERT_TRUE(r.Open(path()));
        std::string got;
        std::vector<char> buf(piece);
        for (;;) {
            size_t n = r.Read(buf.data(), piece);
            got.append(buf.data(), n);
            if (n < piece)
                break;
        }
        EXPECT_EQ(got.size(), data_.size()) << "piece " << piece;
        EXPECT_TRUE(got == data_) << "piece " << piece;
    }
}

TEST_F(GZReaderTest, ShortReadAtTheEnd)
{
    GZReader r;
    ASSERT_TRUE(r.Open(path()));
    ASSERT_TRUE(r.Skip(data_.size() - 4));
    char buf[10];
    EXPECT_EQ(r.Read(buf, 10), 4u);
    EXPECT_EQ(std::string(buf, 4), data_.substr(data_.size() - 4));
    EXPECT_EQ(r.Read(buf, 10), 0u);
    EXPECT_EQ(r.Read(nullptr, 10), 0u);
}

TEST_F(GZReaderTest, SkipWithinAndBeyondTheBuffer)
{
    GZReader r;
    ASSERT_TRUE(r.Open(path()));
    char c;
    ASSERT_EQ(r.Read(&c, 1), 1u);  // fills the buffer
    ASSERT_TRUE(r.Skip(99));       // inside the buffer
    ASSERT_EQ(r.Read(&c, 1), 1u);
    EXPECT_EQ(c, data_[100]);
    ASSERT_TRUE(r.Skip(40000));  // past the buffer
    ASSERT_EQ(r.Read(&c, 1), 1u);
    EXPECT_EQ(c, data_[40101]);
    ASSERT_TRUE(r.Skip(0));
    // Skipping past the end discards the rest and says so.
    EXPECT_FALSE(r.Skip(data_.size()));
    EXPECT_EQ(r.Read(&c, 1), 0u);
}

TEST(GZReader, MissingFileHasNoHandle)
{
    TempDir dir;
    GZReader r;
    EXPECT_FALSE(r.Open(dir.file("missing.gz")));
    EXPECT_FALSE(r.IsOpen());
    char buf[4];
    EXPECT_EQ(r.Read(buf, 4), 0u);
    EXPECT_FALSE(r.Skip(1));
}

TEST(GZReader, ReadsBackWhatTheWriterWrote)
{
    TempDir dir;
    const std::string path = dir.file("rt.gz");
    {
        GZWriter w;
        ASSERT_TRUE(w.Open(path));
        for (uint32_t i = 0; i < 5000; ++i) {
            ASSERT_TRUE(w.WriteU32(i));
            ASSERT_TRUE(w.WriteF64(i * 0.25));
        }
    }  // the destructor closes
    GZReader r;
    ASSERT_TRUE(r.Open(path));
    for (uint32_t i = 0; i < 5000; ++i) {
        uint32_t u = 0;
        double d = 0;
        ASSERT_EQ(r.Read(&u, 4), 4u);
        ASSERT_EQ(r.Read(&d, 8), 8u);
        ASSERT_EQ(u, i);
        ASSERT_EQ(d, i * 0.25);
    }
    char c;
    EXPECT_EQ(r.Read(&c, 1), 0u);
}

// A recording cut off by a crash: the reader delivers everything up to the
// last flush and then reports the end, like the end of the data.
TEST(GZReader, FileCutAfterAFlushReadsUpToIt)
{
    TempDir dir;
    const std::string path = dir.file("live.gz");
    GZWriter w;
    ASSERT_TRUE(w.Open(path));
    const std::string first = RandomBytes(40000, 4);
    ASSERT_TRUE(w.Write(first.data(), first.size()));
    ASSERT_TRUE(w.Flush());
    const std::string more = RandomBytes(40000, 5);
    ASSERT_TRUE(w.Write(more.data(), more.size()));
    std::filesystem::copy_file(path, dir.file("cut.gz"));

    GZReader r;
    ASSERT_TRUE(r.Open(dir.file("cut.gz")));
    std::string got(first.size() + more.size() + 10, '\0');
    const size_t n = r.Read(got.data(), got.size());
    ASSERT_GE(n, first.size());
    EXPECT_LT(n, got.size());
    EXPECT_TRUE(got.compare(0, first.size(), first) == 0);
    char c;
    EXPECT_EQ(r.Read(&c, 1), 0u);
}

// A damaged gzip trailer (or any damage after good data): zlib's read drops
// the piece it was decompressing, up to 16 KiB and more for large reads. The
// reader still delivers every byte before the damage and names the damage.
TEST_F(GZReaderTest, EveryByteBeforeTheDamageIsDelivered)
{
    std::string bytes = ReadFile(path());
    bytes[bytes.size() - 6] ^= 0x55;  // inside the CRC of the trailer
    medra::test::WriteFile(dir_.file("crc.gz"), bytes);
    for (size_t piece : {7u, 16384u, 50000u}) {
        SCOPED_TRACE(piece);
        GZReader r;
        ASSERT_TRUE(r.Open(dir_.file("crc.gz")));
        std::string got;
        std::string buf(piece, '\0');
        for (size_t n; (n = r.Read(buf.data(), piece)) > 0;)
            got.append(buf, 0, n);
        EXPECT_EQ(got.size(), data_.size());
        EXPECT_TRUE(got == data_);
        EXPECT_EQ(r.Damage(), "incorrect data check");
        EXPECT_EQ(r.Position(), data_.size());
    }

    // Damage inside the compressed data: what comes out is the start of the
    // data, as far as it goes.
    bytes = ReadFile(path());
    bytes[bytes.size() / 2] ^= 0xFF;
    medra::test::WriteFile(dir_.file("mid.gz"), bytes);
    GZReader r;
    ASSERT_TRUE(r.Open(dir_.file("mid.gz")));
    std::string got(data_.size(), '\0');
    size_t n = r.Read(got.data(), got.size());
    EXPECT_FALSE(r.Damage().empty());
    EXPECT_LE(n, data_.size());
    // Corrupt codes may decode to wrong bytes before zlib notices; the bytes
    // before the damaged spot are right.
    EXPECT_TRUE(got.compare(0, data_.size() / 4, data_, 0, data_.size() / 4) == 0);
}

// The read-ahead reader gives what a GZReader gives, byte for byte, with the
// same damage, position and end, for whole, damaged and cut files longer
// than all the pieces it may hold ahead; reads and skips of any size.
TEST(GZReadAhead, ReadsWhatAGZReaderReads)
{
    TempDir dir;
    const size_t size = GZReadAhead::kPieceBytes * (GZReadAhead::kAheadPieces + 5) + 4321;
    const std::string data = RandomBytes(size, 8);
    GZWriter w;
    ASSERT_TRUE(w.Open(dir.file("whole.gz")));
    ASSERT_TRUE(w.Write(data.data(), data.size() / 2));
    ASSERT_TRUE(w.Flush());
    ASSERT_TRUE(w.Write(data.data() + data.size() / 2, data.size() - data.size() / 2));
    ASSERT_TRUE(w.Close());
    std::string bytes = ReadFile(dir.file("whole.gz"));
    std::string crc = bytes, mid = bytes;
    crc[crc.size() - 6] ^= 0x55;
    mid[mid.size() * 3 / 4] ^= 0xFF;
    medra::test::WriteFile(dir.file("crc.gz"), crc);
    medra::test::WriteFile(dir.file("mid.gz"), mid);
    medra::test::WriteFile(dir.file("cut.gz"), bytes.substr(0, bytes.size() * 2 / 3));

    for (const char* name : {"whole.gz", "crc.gz", "mid.gz", "cut.gz"}) {
        SCOPED_TRACE(name);
        GZReader plain;
        GZReadAhead ahead;
        ASSERT_TRUE(plain.Open(dir.file(name)));
        ASSERT_TRUE(ahead.Open(dir.file(name)));
        // Steps of varied sizes, every third one a skip.
        std::mt19937 gen(9);
        for (int step = 0;; ++step) {
            const size_t n = step % 7 == 0 ? 100000 : gen() % 3000;
            if (step % 3 == 2) {
                const bool a = plain.Skip(n), b = ahead.Skip(n);
                ASSERT_EQ(a, b) << step;
                if (!a)
                    break;
                continue;
            }
            std::string x(n, '\0'), y(n, '\0');
            const size_t a = plain.Read(x.data(), n), b = ahead.Read(y.data(), n);
            ASSERT_EQ(a, b) << step;
            ASSERT_TRUE(x == y) << step;
            if (a < n)
                break;
        }
        char c;
        EXPECT_EQ(ahead.Read(&c, 1), 0u);
        EXPECT_EQ(ahead.Damage(), plain.Damage());
        EXPECT_EQ(ahead.Position(), plain.Position());
        EXPECT_EQ(ahead.EndedInError(), plain.EndedInError());
        EXPECT_EQ(ahead.EndedInError() || !ahead.Damage().empty(), std::string(name) != "whole.gz");
    }

    // Closed while the decompressing thread waits for room: it ends.
    GZReadAhead left;
    ASSERT_TRUE(left.Open(dir.file("whole.gz")));
    char c;
    ASSERT_EQ(left.Read(&c, 1), 1u);
    EXPECT_EQ(c, data[0]);
    left.Close();
    EXPECT_EQ(left.Read(&c, 1), 0u);
    EXPECT_FALSE(left.Open(dir.file("none.gz")));
}

// What escapes the decompressing thread (memory for a piece running out,
// or anything else) ends the data at the pieces already made, as damage the
// reader reports: the reading thread gets every byte before it and then the
// end, never waits for a piece that will not come, and the program lives.
TEST(GZReadAhead, AFailedPieceEndsTheDataAsDamage)
{
    TempDir dir;
    const size_t size = GZReadAhead::kPieceBytes * 4 + 100;
    const std::string data = RandomBytes(size, 3);
    GZWriter w;
    ASSERT_TRUE(w.Open(dir.file("a.gz")));
    ASSERT_TRUE(w.Write(data.data(), data.size()));
    ASSERT_TRUE(w.Close());
    struct Case {
        int failingPiece;
        bool stdException;
        const char* why;
    };
    for (const Case& c :
         {Case{0, true, "std::bad_alloc"}, Case{2, true, "std::bad_alloc"}, Case{1, false, "an unknown failure"}}) {
        SCOPED_TRACE(c.failingPiece);
        int piece = 0;
        GZReadAhead::pieceForTests = [&] {
            if (piece++ != c.failingPiece)
                return;
            if (c.stdException)
                throw std::bad_alloc();
            throw 7;
        };
        GZReadAhead r;
        ASSERT_TRUE(r.Open(dir.file("a.gz")));
        std::string got(size, '\0');
        const size_t n = r.Read(got.data(), size);
        char more;
        EXPECT_EQ(r.Read(&more, 1), 0u);
        GZReadAhead::pieceForTests = nullptr;
        EXPECT_EQ(n, GZReadAhead::kPieceBytes * size_t(c.failingPiece));
        EXPECT_TRUE(got.compare(0, n, data, 0, n) == 0);
        EXPECT_EQ(r.Damage(), std::string("the file could not be read further: ") + c.why);
        EXPECT_TRUE(r.EndedInError());
        EXPECT_EQ(r.Position(), n);
        r.Close();
        // The next open reads the file whole.
        ASSERT_TRUE(r.Open(dir.file("a.gz")));
        EXPECT_EQ(r.Read(got.data(), size), size);
        EXPECT_TRUE(r.Damage().empty());
    }
}

// A flush leaves a restart point: the stream stays one gzip stream that
// Python's gzip reads whole, and inflation started at each restart point
// gives exactly the data written after its flush. The last flush point
// before a position is found by inflating up to it.
TEST(GZWriter, EachFlushIsARestartPoint)
{
    TempDir dir;
    const std::string path = dir.file("points.gz");
    std::vector<std::string> parts;
    GZWriter w;
    ASSERT_TRUE(w.Open(path));
    for (unsigned i = 0; i < 4; ++i) {
        parts.push_back(RandomBytes(30000 + i, 20 + i));
        ASSERT_TRUE(w.Write(parts.back().data(), parts.back().size()));
        ASSERT_TRUE(w.Flush());
    }
    ASSERT_TRUE(w.Close());
    std::string all;
    for (const std::string& p : parts)
        all += p;
    EXPECT_EQ(PythonGunzipHex(path), Hex(all));

    std::vector<uint64_t> points;
    for (uint64_t at = 0; (at = GZRestartCandidate(path, at)) != UINT64_MAX;) {
        GZReader r;
        ASSERT_TRUE(r.OpenAt(path, at));
        std::string got(all.size() + 1, '\0');
        got.resize(r.Read(got.data(), got.size()));
        // Random data may hold the same four bytes: only true points give a suffix.
        if (all.ends_with(got) && r.Damage().empty())
            points.push_back(at);
    }
    ASSERT_GE(points.size(), parts.size());
    size_t end = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        end += parts[i].size();
        const uint64_t last = GZLastFlushPoint(path, 0, end);
        EXPECT_NE(std::find(points.begin(), points.end(), last), points.end()) << i;
        GZReader r;
        ASSERT_TRUE(r.OpenAt(path, last));
        std::string got(all.size(), '\0');
        got.resize(r.Read(got.data(), got.size()));
        EXPECT_TRUE(got == all.substr(end)) << i;
    }
    EXPECT_EQ(GZLastFlushPoint(path, 0, 10), 0u);
}

namespace {
// One gzip member holding the bytes, as gzip writes one; with a full flush
// (a restart point) after the first `flushAt` bytes when that lies inside.
std::string GzipMember(const std::string& data, size_t flushAt = 0)
{
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, uLong(data.size())) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    if (flushAt > 0 && flushAt < data.size()) {
        zs.avail_in = uInt(flushAt);
        EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
    }
    zs.avail_in = uInt(data.size() - (zs.next_in - reinterpret_cast<const Bytef*>(data.data())));
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}
}  // namespace

// Two members joined: the second is read on after the first. One whose
// header is damaged past its two magic bytes (the method, the flags) is
// damage zlib names, not the end of the data: what follows was written and
// is lost, and the reader must say so.
TEST(GZReader, ASecondMemberWithADamagedHeaderIsDamageNotTheEnd)
{
    TempDir dir;
    const std::string a = RandomBytes(70000, 1), b = RandomBytes(90000, 2);
    const std::string first = GzipMember(a), second = GzipMember(b);
    const struct Case {
        const char* name;
        size_t at;  // byte of the second member changed (npos: none)
        char to;
        std::string after;  // bytes after the second member
        bool damaged;
    } cases[] = {
        {"whole", std::string::npos, 0, "", false},
        {"zeros after the last member", std::string::npos, 0, std::string(40, '\0'), false},
        {"the method byte", 2, 9, "", true},
        {"the method byte, zero", 2, 0, "", true},
        {"a reserved flag", 3, char(0x20), "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string joined = first + second + c.after;
        if (c.at != std::string::npos)
            joined[first.size() + c.at] = c.to;
        const std::string path = dir.file("joined.gz");
        medra::test::WriteFile(path, joined);
        GZReader r;
        ASSERT_TRUE(r.Open(path));
        std::string got(a.size() + b.size() + 1, '\0');
        got.resize(r.Read(got.data(), got.size()));
        if (c.damaged) {
            EXPECT_TRUE(got == a);
            EXPECT_FALSE(r.Damage().empty());
            EXPECT_TRUE(r.EndedInError());
        } else {
            EXPECT_TRUE(got == a + b);
            EXPECT_EQ(r.Damage(), "");
            EXPECT_FALSE(r.EndedInError());
        }
    }
}

// Hundreds of members of every size, tiny and empty ones among them, each
// with a restart point inside: read from the start and from every restart
// point (raw, across each member's trailer), the bytes are the data's, with
// members beginning and trailers lying anywhere in the reader's input chunks.
TEST(GZReader, ManyMembersReadWholeFromTheStartAndFromEveryRestartPoint)
{
    TempDir dir;
    std::mt19937 gen(7);
    std::string data, file;
    for (int i = 0; i < 600; ++i) {
        const size_t n = i % 5 == 0 ? 0 : i % 5 == 1 ? 1 + gen() % 40 : gen() % 3000;
        const std::string piece = RandomBytes(n, unsigned(i));
        data += piece;
        file += GzipMember(piece, n / 2);
    }
    const std::string path = dir.file("members.gz");
    medra::test::WriteFile(path, file);

    GZReader r;
    ASSERT_TRUE(r.Open(path));
    std::vector<std::pair<uint64_t, uint64_t>> restarts;  // compressed offset, decompressed position
    std::string got, buf(5000, '\0');
    for (;;) {
        const size_t n = r.ReadInStretch(buf.data(), buf.size());
        got.append(buf, 0, n);
        if (r.AtRestart()) {
            r.PassRestart();
            restarts.emplace_back(r.StretchStart(), got.size());
        } else if (n == 0) {
            break;
        }
    }
    EXPECT_TRUE(got == data);
    EXPECT_EQ(r.Damage(), "");
    ASSERT_GT(restarts.size(), 400u);

    for (const auto& [at, pos] : restarts) {
        GZReader from;
        ASSERT_TRUE(from.OpenAt(path, at));
        std::string rest(data.size() - pos + 1, '\0');
        rest.resize(from.Read(rest.data(), rest.size()));
        ASSERT_TRUE(rest == data.substr(pos)) << "from " << at;
        ASSERT_EQ(from.Damage(), "") << "from " << at;
    }
}
