// Recording files whose stretches carry checks, compressed again by other
// programs that place their flushes where they like: every record is read.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/Display.h"
#include "core/GZ.h"
#include "core/RecFile.h"
#include "support/LogCapture.h"
#include "support/bed_support.h"
#include "support/support.h"

using namespace medra::test;

namespace {

template <class T>
void Put(std::string& s, T v)
{
    s.append(reinterpret_cast<const char*>(&v), sizeof v);
}

void PutText(std::string& s, const std::string& t)
{
    Put(s, uint32_t(t.size()));
    s += t;
}

std::string Packet(uint8_t type, const std::string& body)
{
    std::string p(1, char(type));
    Put(p, uint32_t(body.size()));
    return p + body;
}

std::string Device()
{
    std::string b;
    Put(b, uint32_t(1));
    PutText(b, "Mon");
    PutText(b, "");
    PutText(b, "");
    PutText(b, "");
    return Packet(PKT_DEVINFO, b);
}

std::string Track(uint16_t id, const std::string& name)
{
    std::string b;
    Put(b, id);
    Put(b, uint8_t(2));  // numeric
    Put(b, uint8_t(1));  // float
    PutText(b, name);
    PutText(b, "/min");
    Put(b, 0.0f);
    Put(b, 200.0f);
    Put(b, uint32_t(0xffffffff));
    Put(b, 0.0f);
    Put(b, 1.0);
    Put(b, 0.0);
    Put(b, uint8_t(0));
    Put(b, uint32_t(1));
    return Packet(PKT_TRKINFO, b);
}

std::string Numeric(uint16_t id, double time, float value)
{
    std::string b;
    Put(b, uint16_t(10));
    Put(b, time);
    Put(b, id);
    Put(b, value);
    return Packet(PKT_REC, b);
}

// The check this program's writer puts after bytes[from..] (the track
// order it travels in names track 1).
std::string Check(const std::string& bytes, size_t from, double first, double last)
{
    static TempDir dir;
    const std::string path = dir.file("check.gz");
    GZWriter w;
    const uint16_t order[] = {1};
    EXPECT_TRUE(w.Open(path) && w.Write(bytes.data() + from, bytes.size() - from) &&
                WriteStretchCheckPacket(w, order, first, last) && w.Close());
    return Gunzip(path).substr(bytes.size() - from);
}

// A recording as this program writes it: `stretches` stretches of `perStretch`
// numerics of track "HR" one second apart, each ended by its check. The
// decompressed bytes, and where each check ends.
struct Layout {
    std::string bytes;
    std::vector<size_t> checkEnds;
    std::vector<size_t> packetEnds;
};

Layout Recording(int stretches, int perStretch, double t0 = 1709647629.0)
{
    Layout l;
    auto h = MakeRecordingHeader(0, 0);
    l.bytes.assign(h.begin(), h.end());
    size_t from = 0;
    double t = t0;
    auto add = [&l](const std::string& p) {
        l.bytes += p;
        l.packetEnds.push_back(l.bytes.size());
    };
    for (int s = 0; s < stretches; ++s) {
        add(Device());
        add(Track(1, "HR"));
        for (int i = 0; i < perStretch; ++i, t += 1)
            add(Numeric(1, t, float(60 + i % 50)));
        add(Check(l.bytes, from, t0, t - 1));
        l.checkEnds.push_back(l.bytes.size());
        from = l.bytes.size();
    }
    return l;
}

// Gzip with full flushes right after the given offsets of the data.
std::string Compress(const std::string& data, std::vector<size_t> flushes)
{
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out;
    std::vector<unsigned char> buf(1 << 16);
    size_t at = 0;
    flushes.push_back(data.size());
    for (size_t f : flushes) {
        if (f < at || f > data.size())
            continue;
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
        zs.avail_in = uInt(f - at);
        const int mode = f == data.size() ? Z_FINISH : Z_FULL_FLUSH;
        int rc;
        do {
            zs.next_out = buf.data();
            zs.avail_out = uInt(buf.size());
            rc = deflate(&zs, mode);
            out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
        } while (zs.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
        at = f;
    }
    deflateEnd(&zs);
    return out;
}

}  // namespace

// Another program's flushes that land right after a check once (as ours
// do) and elsewhere after it, between packets or inside them: every record
// of the file is read, and a stretch whose bytes changed after its check was
// written is still dropped whole.
TEST(RecFileOthersFlushes, FlushesRightAfterACheckAndElsewhere)
{
    TempDir dir;
    const int kStretches = 20, kPer = 30;
    const Layout l = Recording(kStretches, kPer);
    auto isCheckEnd = [&l](size_t e) {
        return std::find(l.checkEnds.begin(), l.checkEnds.end(), e) != l.checkEnds.end();
    };
    struct Case {
        const char* name;
        std::vector<size_t> flushes;
    };
    std::vector<Case> cases{{"after every check (ours)", l.checkEnds},
                            {"none", {}},
                            {"after the first check only", {l.checkEnds[0]}},
                            {"after the 4th and 5th checks only", {l.checkEnds[3], l.checkEnds[4]}}};
    Case packets{"after the first check, then after every packet but checks", {l.checkEnds[0]}};
    for (size_t e : l.packetEnds)
        if (e > l.checkEnds[0] && !isCheckEnd(e))
            packets.flushes.push_back(e);
    cases.push_back(packets);
    Case inside{"after the first check, then every 100 bytes (inside packets)", {l.checkEnds[0]}};
    for (size_t e = l.checkEnds[0] + 7; e < l.bytes.size(); e += 100)
        inside.flushes.push_back(e);
    cases.push_back(inside);
    Case every{"every 100 bytes", {}};
    for (size_t e = 7; e < l.bytes.size(); e += 100)
        every.flushes.push_back(e);
    cases.push_back(every);

    // The bytes changed after the checks were written (the gzip stream's
    // own checksum is of the changed bytes): the value of the 8th stretch's
    // 10th numeric, or the type of the 8th stretch's check (the stretch has
    // none then, and the next check vouches only for its own).
    const size_t record = l.checkEnds[6] + Device().size() + Track(1, "HR").size() + 9 * Numeric(1, 0, 0).size();
    const size_t value = record + Numeric(1, 0, 0).size() - sizeof(float);
    ASSERT_EQ(l.bytes[record], char(PKT_REC));
    const float before = 60 + 9, after = 199;
    ASSERT_EQ(std::memcmp(&l.bytes[value], &before, sizeof before), 0);
    std::string valueChanged = l.bytes, checkLost = l.bytes;
    std::memcpy(&valueChanged[value], &after, sizeof after);
    const size_t check = l.checkEnds[7] - Check("", 0, 0, 0).size();
    ASSERT_EQ(checkLost[check], char(PKT_CMD));
    checkLost[check] = char(PKT_CMD + 1);
    struct Change {
        const char* name;
        const std::string& bytes;
        int stretchesLost;
    };
    const Change changes[] = {
        {"as written", l.bytes, 0}, {"a value changed", valueChanged, 1}, {"a check lost", checkLost, 1}};

    for (const Case& c : cases)
        for (const Change& change : changes) {
            const std::string path = dir.file("f.medra");
            WriteFile(path, Compress(change.bytes, c.flushes));
            DISPLAY bed("", {});
            LogCapture log;
            ASSERT_TRUE(bed.ReadRecordingFile(path, false)) << c.name << ", " << change.name;
            const auto hr = TrackValues(bed, "HR");
            EXPECT_EQ(hr.size(), size_t((kStretches - change.stretchesLost) * kPer)) << c.name << ", " << change.name;
            for (const RecValue& v : hr)
                ASSERT_NE(v.samples.at(0), after) << c.name << ", " << change.name;
            EXPECT_EQ(log.Contains("1 stretch does not match the check written at its end"), change.stretchesLost == 1)
                << c.name << ", " << change.name;
            EXPECT_EQ(log.Contains("damaged"), change.stretchesLost != 0) << c.name << ", " << change.name;
        }
}

// A byte flipped in the flush mark that ends a stretch: zlib meets the damage
// only after the stretch and its check inflated whole, and the next stretch
// cannot be found (its restart point is gone). The stretch that matches its
// check is read; only the next one is lost.
TEST(RecFileOthersFlushes, DamagedFlushMarkCostsOnlyTheStretchAfterIt)
{
    TempDir dir;
    const int kStretches = 12, kPer = 30;
    const Layout l = Recording(kStretches, kPer);
    const std::string gz = Compress(l.bytes, l.checkEnds);
    std::vector<size_t> marks;
    for (size_t at = gz.find(std::string("\0\0\xff\xff", 4)); at != std::string::npos;
         at = gz.find(std::string("\0\0\xff\xff", 4), at + 1))
        marks.push_back(at);
    ASSERT_EQ(marks.size(), size_t(kStretches - 1));
    const double t0 = 1709647629.0;
    // The 5th stretch's mark (after records 120..149), each of its bytes.
    for (int i = 0; i < 4; ++i) {
        std::string damaged = gz;
        damaged[marks[4] + i] ^= 0x5a;
        const std::string path = dir.file("f.medra");
        WriteFile(path, damaged);
        DISPLAY bed("", {});
        LogCapture log;
        ASSERT_TRUE(bed.ReadRecordingFile(path, false)) << i;
        std::set<int> read;
        for (const RecValue& v : TrackValues(bed, "HR"))
            read.insert(int(v.time - t0));
        for (int r = 0; r < kStretches * kPer; ++r)
            EXPECT_EQ(read.count(r), r / kPer == 5 ? 0u : 1u) << "byte " << i << " of the mark, record " << r;
        EXPECT_TRUE(log.Contains("damaged")) << i;
    }
}

// A copy compressed again as one stream (gzip -d | gzip), a byte flipped
// anywhere in it: what is read is what was written (no record with another
// time or value) unless the read says values may have changed (damage
// before the first check that hides every check, read as a file without
// them), and a loss is said.
TEST(RecFileOthersFlushes, OneStreamCopyFlippedAnywhereKeepsNoChangedRecordUnsaid)
{
    TempDir dir;
    const int kStretches = 8, kPer = 10;
    const Layout l = Recording(kStretches, kPer);
    const std::string gz = Compress(l.bytes, {});
    const double t0 = 1709647629.0;
    const std::string path = dir.file("f.medra");
    int changedFiles = 0, silentFiles = 0;
    std::string firstChanged;
    // Past the gzip header, up to the trailer.
    for (size_t at = 10; at + 8 < gz.size(); ++at) {
        std::string damaged = gz;
        damaged[at] ^= 0x5a;
        WriteFile(path, damaged);
        DISPLAY bed("", {});
        LogCapture log;
        if (!bed.ReadRecordingFile(path, false))
            continue;
        const auto hr = TrackValues(bed, "HR");
        bool changed = false;
        for (const RecValue& v : hr) {
            const double i = v.time - t0;
            changed = changed || !(i >= 0 && i < kStretches * kPer && i == std::floor(i) &&
                                   v.samples.at(0) == float(60 + int(i) % kPer % 50));
        }
        if (changed && !log.Contains("may have changed values") && changedFiles++ == 0)
            firstChanged = "byte " + std::to_string(at);
        // (A flip near the end can make the stream read as cut short.)
        if (hr.size() < size_t(kStretches * kPer) && !log.Contains("damage") && !log.Contains("cut short"))
            ++silentFiles;
    }
    EXPECT_EQ(changedFiles, 0) << "first at " << firstChanged;
    EXPECT_EQ(silentFiles, 0);
}

// A stretch longer than the reader holds (a pass that wrote a long backlog
// at once) is taken in before its check is met: its records are read
// whatever their times where the check matches it, and not as it stands
// where a value changed after the check was written.
TEST(RecFileOthersFlushes, AStretchLongerThanWhatIsHeldReadsWholeWhereItsCheckMatches)
{
    TempDir dir;
    Layout l = Recording(1, 30);
    const size_t from = l.bytes.size();
    const double t0 = 1709647629.0 + 30;
    const int kBacklog = 1200000;
    for (int i = 0; i < kBacklog; ++i)
        l.bytes += Numeric(1, t0 + i, float(i % 100));
    l.bytes += Check(l.bytes, from, 1709647629.0, t0 + kBacklog - 1);
    l.checkEnds.push_back(l.bytes.size());
    ASSERT_GT(l.bytes.size() - from, size_t(20) << 20);
    const std::string path = dir.file("f.medra");
    {
        WriteFile(path, Compress(l.bytes, l.checkEnds));
        DISPLAY bed("", {});
        LogCapture log;
        ASSERT_TRUE(bed.ReadRecordingFile(path, false));
        EXPECT_EQ(TrackValues(bed, "HR").size(), size_t(30 + kBacklog));
        EXPECT_FALSE(log.Contains("refused"));
        EXPECT_FALSE(log.Contains("damage"));
    }
    {
        // The value of the backlog's 100000th record, far from what the
        // checks before show, changed.
        std::string changed = l.bytes;
        const size_t value = from + 100000 * Numeric(1, 0, 0).size() - sizeof(float);
        const float was = float(99999 % 100), now = 1234;
        ASSERT_EQ(std::memcmp(&changed[value], &was, sizeof was), 0);
        std::memcpy(&changed[value], &now, sizeof now);
        WriteFile(path, Compress(changed, l.checkEnds));
        DISPLAY bed("", {});
        ASSERT_TRUE(bed.ReadRecordingFile(path, false));
        const auto hr = TrackValues(bed, "HR");
        EXPECT_LT(hr.size(), size_t(30 + kBacklog));
        for (const RecValue& v : hr)
            ASSERT_NE(v.samples.at(0), now);
    }
}

// Only the stream's checksum broken: where every stretch ends with its
// check, the load says every part matched its own check; where the checks
// begin only in the last stretch (vouching for the file from its start),
// the stretches before it were read without one, and the load says damage
// may have changed values in the file. Every record is read in both.
TEST(RecFileOthersFlushes, AChecksumAloneFailingIsSaidByWhatTheChecksVouchedFor)
{
    TempDir dir;
    const int kStretches = 4, kPer = 30;
    const double t0 = 1709647629.0;
    const Layout checked = Recording(kStretches, kPer, t0);
    Layout late;
    const auto h = MakeRecordingHeader(0, 0);
    late.bytes.assign(h.begin(), h.end());
    double t = t0;
    for (int s = 0; s < kStretches; ++s) {
        late.bytes += Device() + Track(1, "HR");
        for (int i = 0; i < kPer; ++i, t += 1)
            late.bytes += Numeric(1, t, float(60 + i % 50));
        if (s + 1 == kStretches)
            late.bytes += Check(late.bytes, 0, t0, t - 1);
        late.checkEnds.push_back(late.bytes.size());
    }
    struct Case {
        const char* what;
        const Layout& layout;
        std::string said;
    };
    const Case cases[] = {
        {"every stretch checked", checked,
         "The file crc.medra ends with a checksum that does not match its data, but every part of it matched its own "
         "check and was read"},
        {"checks begin in the last stretch", late,
         "The file crc.medra ends with a checksum that does not match its data: damage may have changed values in "
         "it"},
    };
    const std::string path = dir.file("crc.medra");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string gz = Compress(c.layout.bytes, c.layout.checkEnds);
        gz[gz.size() - 8] = char(gz[gz.size() - 8] ^ 0x5A);
        WriteFile(path, gz);
        DISPLAY bed(std::vector<std::string>{path});
        bed.WaitFileThreads();
        ASSERT_TRUE(bed.ShowsFile());
        EXPECT_EQ(bed.GetStatus().text, c.said);
        EXPECT_EQ(TrackValues(bed, "HR").size(), size_t(kStretches * kPer));
    }
}

// A recording kept as several gzip members (its halves compressed apart and
// joined, as `cat a.gz b.gz` or a block compressor leaves it): every record
// of every member is read and nothing is said, wherever the members meet. A
// byte flipped in the second member costs only what it damaged there, said;
// bytes after the last member that begin no member leave the read whole.
TEST(RecFileOthersFlushes, EveryGzipMemberOfAJoinedFileIsRead)
{
    TempDir dir;
    const int kStretches = 12, kPer = 30;
    const Layout l = Recording(kStretches, kPer);
    const double t0 = 1709647629.0;
    const auto flushesIn = [&l](size_t from, size_t to) {
        std::vector<size_t> in;
        for (size_t e : l.checkEnds)
            if (e > from && e < to)
                in.push_back(e - from);
        return in;
    };
    const auto joined = [&](size_t split) {
        return Compress(l.bytes.substr(0, split), flushesIn(0, split)) +
               Compress(l.bytes.substr(split), flushesIn(split, l.bytes.size()));
    };
    const struct Case {
        const char* name;
        size_t split;
    } cases[] = {
        {"at a check's end", l.checkEnds[5]},
        {"between two records", l.packetEnds[200]},
        {"inside a record", l.packetEnds[200] + 5},
    };
    const auto read = [&](const std::string& gz, const std::string& what, bool damaged) {
        SCOPED_TRACE(what);
        const std::string path = dir.file("f.medra");
        WriteFile(path, gz);
        DISPLAY bed("", {});
        LogCapture log;
        EXPECT_TRUE(bed.ReadRecordingFile(path, false));
        std::set<int> times;
        for (const RecValue& v : TrackValues(bed, "HR")) {
            const int r = int(v.time - t0);
            EXPECT_EQ(v.samples.at(0), float(60 + (r % kPer) % 50)) << r;
            times.insert(r);
        }
        EXPECT_EQ(log.Contains("damaged"), damaged) << testing::PrintToString(log.Lines());
        return times;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string gz = joined(c.split);
        EXPECT_EQ(read(gz, "as joined", false).size(), size_t(kStretches * kPer));
        // A byte of the second member's deflate data, past its header.
        const size_t second = Compress(l.bytes.substr(0, c.split), flushesIn(0, c.split)).size();
        std::string flipped = gz;
        flipped[second + (gz.size() - second) * 3 / 4] ^= 0x5a;
        const std::set<int> times = read(flipped, "a byte of the second member flipped", true);
        EXPECT_LT(times.size(), size_t(kStretches * kPer));
        for (int r = 0; r < int(c.split > l.checkEnds[5] ? 6 * kPer : 5 * kPer); ++r)
            EXPECT_EQ(times.count(r), 1u) << "record " << r << " of the first member";
        // A byte of the first member's: read on from its next restart point,
        // across the first member's end into the second.
        flipped = gz;
        flipped[second / 4] ^= 0x5a;
        // Only the stretch the byte lies in is lost.
        const std::set<int> after = read(flipped, "a byte of the first member flipped", true);
        EXPECT_EQ(after.size(), size_t((kStretches - 1) * kPer));
        for (int r = 6 * kPer; r < kStretches * kPer; ++r)
            EXPECT_EQ(after.count(r), 1u) << "record " << r;
    }
    EXPECT_EQ(read(Compress(l.bytes, l.checkEnds) + std::string(64, '\0'), "zeros after the trailer", false).size(),
              size_t(kStretches * kPer));
}
