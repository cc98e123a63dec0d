// A real recording damaged at a few hundred places: two demonstration devices
// record three minutes through a bed (fake clock, a recording pass every
// second), and the file is damaged by flipped bytes, runs of zero bytes,
// deleted bytes and cuts. Wherever the damage lies, the reader loses at most
// about two seconds of records around it and takes in no record that was not
// recorded.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>

#include "core/Config.h"
#include "core/Display.h"
#include "core/GZ.h"
#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"
#include "drivers/demo/Demo.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/bed_support.h"
#include "support/medra_writer.h"
#include "support/support.h"

using namespace medra::test;

namespace {

constexpr double kT0 = 1700000000.0;
constexpr int kSeconds = 180;
// Demo passes 125 ms apart (exact in binary), a recording pass every 8.
constexpr double kPassSec = 0.125;
constexpr int kPassesPerSecond = 8;
// What one damaged place may cost, in seconds of records.
constexpr double kLossBoundSec = 2.5;

// Every record of a bed as one text each (track and device, time, value bits).
using Records = std::multiset<std::string>;

Records RecordsOf(DISPLAY& bed)
{
    Records out;
    for (TRACK* t : bed.GetTracks()) {
        std::string key = (t->device ? t->device->name : std::string()) + "/" + t->name + "|";
        auto hold = t->LockShared();
        for (const auto& r : t->recs) {
            std::string one = key;
            one.append(reinterpret_cast<const char*>(&r->dt), sizeof r->dt);
            if (r->GetType() == REC_WAV) {
                const auto& s = static_cast<const WAV&>(*r).samples;
                one.append(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(float));
            } else if (r->GetType() == REC_NUM) {
                const float v = static_cast<const NUM&>(*r).value;
                one.append(reinterpret_cast<const char*>(&v), sizeof v);
            } else {
                one += static_cast<const STR&>(*r).text;
            }
            out.insert(std::move(one));
        }
    }
    return out;
}

Records ReadRecords(const std::string& path)
{
    DISPLAY bed("", {});
    bed.ReadRecordingFile(path, false);
    return RecordsOf(bed);
}

// How many records of `read` were recorded (in `all`), and how many were not.
struct Compared {
    size_t kept = 0, madeUp = 0;
};
Compared Compare(const Records& all, const Records& read)
{
    Compared c;
    auto a = all.begin();
    for (const std::string& r : read) {
        while (a != all.end() && *a < r)
            ++a;
        if (a != all.end() && *a == r) {
            ++c.kept;
            ++a;
        } else {
            ++c.madeUp;
        }
    }
    return c;
}

// The data of a recording file compressed again as one gzip stream, with
// `flush` where the file has a restart point: Z_NO_FLUSH gives one stream
// without any (a saved copy of an earlier build, another program's file),
// Z_SYNC_FLUSH the same flush marks as restart points without the
// dictionary reset (damage reaches across them, and none is a place to
// start reading from). With `everyBytes` the flushes come after every that
// many bytes of data instead, wherever they fall (inside packets), as
// another writer may place them.
std::string Recompressed(const std::string& path, int flush, size_t everyBytes = 0)
{
    std::string out;
    GZReader r;
    z_stream zs{};
    if (!r.Open(path) || deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return out;
    std::vector<unsigned char> in(1 << 16), buf(1 << 16);
    const auto deflateAll = [&](size_t n, int mode) {
        zs.next_in = in.data();
        zs.avail_in = uInt(n);
        do {
            zs.next_out = buf.data();
            zs.avail_out = uInt(buf.size());
            deflate(&zs, mode);
            out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - zs.avail_out);
        } while (zs.avail_out == 0 || zs.avail_in != 0);
    };
    size_t sinceFlush = 0;
    for (;;) {
        const size_t n =
            r.ReadInStretch(in.data(), everyBytes != 0 ? std::min(everyBytes - sinceFlush, in.size()) : in.size());
        sinceFlush += n;
        if (n != 0) {
            const bool due = everyBytes != 0 && sinceFlush == everyBytes;
            deflateAll(n, due ? flush : Z_NO_FLUSH);
            if (due)
                sinceFlush = 0;
        } else if (r.AtRestart()) {
            r.PassRestart();
            if (flush != Z_NO_FLUSH && everyBytes == 0)
                deflateAll(0, flush);
        } else {
            break;
        }
    }
    EXPECT_TRUE(r.Damage().empty()) << path;
    deflateAll(0, Z_FINISH);
    deflateEnd(&zs);
    return out;
}

// One recording of two demonstration devices, made once for the suite.
class RecordingDamage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir;
        ReplaceConfigMap({});
        SetConfig("SAVEDIR", dir_->path().string());
        SetConfig("FILENAME_TEMPLATE", "%r");
        {
            FakeClock clock(kT0);
            DISPLAY bed("DEMO", {});
            std::vector<Demo*> demos;
            for (const char* name : {"Demo A", "Demo B"}) {
                auto* d = static_cast<Demo*>(CreateDevice(&bed, "Demo"));
                d->name = name;
                bed.AddDevice(d);
                demos.push_back(d);
            }
            bed.StartRecording();
            for (Demo* d : demos)
                d->BeginRun(clock.Wall());
            for (int pass = 1; pass <= kSeconds * kPassesPerSecond; ++pass) {
                clock.Advance(kPassSec);
                for (Demo* d : demos)
                    d->Pass(clock.Wall());
                if (pass % kPassesPerSecond == 0)
                    bed.RecordingPass();
            }
            bed.StopRecording();
            // A copy saved from the bed that recorded it.
            bed.SaveRange(dir_->file("saved.medra"), 0, 0);
            bed.WaitFileThreads();
        }
        ReplaceConfigMap({});
        WriteFile(dir_->file("stream.medra"), Recompressed(dir_->file("DEMO.medra"), Z_NO_FLUSH));
        WriteFile(dir_->file("synced.medra"), Recompressed(dir_->file("DEMO.medra"), Z_SYNC_FLUSH));
        recorded_ = new std::string(ReadFile(dir_->file("DEMO.medra")));
        all_ = new Records(ReadRecords(dir_->file("DEMO.medra")));
    }
    static void TearDownTestSuite()
    {
        delete all_;
        delete recorded_;
        delete dir_;
    }

    // Reads the damaged bytes and checks the two rules; gives what was lost.
    // Damage that leaves the deflate data valid and every packet whole (a
    // flipped bit that turns one literal or match distance into another)
    // changes values without a trace but the checksum of the whole stream:
    // the reader says so, and only then may values differ.
    static size_t CheckDamaged(const std::string& bytes, const std::string& what)
    {
        const std::string path = dir_->file("damaged.medra");
        WriteFile(path, bytes);
        LogCapture log;
        const Compared c = Compare(*all_, ReadRecords(path));
        if (log.Contains("checksum does not match its data"))
            ++unnoticed_;
        else
            EXPECT_EQ(c.madeUp, 0u) << what;
        return all_->size() - c.kept;
    }
    static size_t LossBound() { return size_t(kLossBoundSec * double(all_->size()) / kSeconds); }
    // The recording's restart points (compressed offsets), but for those in
    // its last 200 bytes.
    static std::vector<uint64_t> RestartPoints()
    {
        std::vector<uint64_t> points;
        const std::string path = dir_->file("DEMO.medra");
        for (uint64_t at = 0; (at = GZRestartCandidate(path, at)) < recorded_->size() - 200;)
            points.push_back(at);
        return points;
    }

    void SweepDamage(int kind);

    static TempDir* dir_;
    static std::string* recorded_;
    static Records* all_;
    static int unnoticed_;
};

int RecordingDamage::unnoticed_ = 0;

TempDir* RecordingDamage::dir_ = nullptr;
std::string* RecordingDamage::recorded_ = nullptr;
Records* RecordingDamage::all_ = nullptr;

// Whether a reader that trusted every length would read a packet claiming
// more than `least` bytes somewhere in these bytes' data.
bool DecodesIntoAHugeLength(const std::string& dir, const std::string& bytes, uint32_t least)
{
    const std::string path = dir + "/probe.medra";
    WriteFile(path, bytes);
    GZReader r;
    if (!r.Open(path) || !r.Skip(20))
        return false;
    for (;;) {
        uint8_t frame[kPacketFrameBytes];
        if (r.Read(frame, sizeof frame) != sizeof frame)
            return false;
        uint32_t len;
        std::memcpy(&len, frame + 1, sizeof len);
        if (len > least && len <= kMaxPacketBody)
            return true;
        if (len > kMaxPacketBody || !r.Skip(len))
            return false;
    }
}

}  // namespace

TEST_F(RecordingDamage, TheRecordingReadsBackWhole)
{
    // About 120 records a second, with a restart point every second.
    EXPECT_GT(all_->size(), size_t(kSeconds) * 100);
    // Its data as one stream, and with sync flushes instead of restart
    // points, reads back the same.
    for (const char* file : {"DEMO.medra", "stream.medra", "synced.medra"}) {
        SCOPED_TRACE(file);
        DISPLAY bed("", {});
        ASSERT_TRUE(bed.ReadRecordingFile(dir_->file(file), false));
        EXPECT_FALSE(bed.ReadIncomplete());
        EXPECT_EQ(RecordsOf(bed), *all_);
    }
    EXPECT_EQ(GZRestartCandidate(dir_->file("stream.medra"), 0), UINT64_MAX);
}

// Another writer may flush anywhere: the recording and its saved copy
// compressed again with sync or full flushes every so many bytes of data
// (inside packets, mostly) read back whole, as the stream's checksum says
// they are.
TEST_F(RecordingDamage, FlushesInsidePacketsReadWhole)
{
    for (const char* file : {"DEMO.medra", "saved.medra"}) {
        const Records whole = ReadRecords(dir_->file(file));
        for (int flush : {Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
            for (size_t every : {size_t(7), size_t(1000), size_t(8192), size_t(65536), size_t(131072)}) {
                SCOPED_TRACE(std::string(file) + (flush == Z_SYNC_FLUSH ? ", sync" : ", full") + " flush every " +
                             std::to_string(every) + " bytes");
                const std::string path = dir_->file("reflushed.medra");
                WriteFile(path, Recompressed(dir_->file(file), flush, every));
                LogCapture log;
                DISPLAY bed("", {});
                ASSERT_TRUE(bed.ReadRecordingFile(path, false));
                EXPECT_FALSE(bed.ReadIncomplete());
                EXPECT_EQ(bed.ReadRefusedTimes(), 0u);
                EXPECT_EQ(RecordsOf(bed), whole);
                EXPECT_FALSE(log.Contains("damaged"));
            }
        }
    }
}

// The cases the damage was first seen in: a byte whose flip makes a packet
// header claim hundreds of kilobytes, a flip inside the first second, 16
// random flips and 4 runs of 100 zero bytes: each costs at most about two
// seconds and adds nothing.
TEST_F(RecordingDamage, EachDamagedPlaceCostsAtMostTwoSeconds)
{
    const std::string& good = *recorded_;
    struct Site {
        std::string what;
        std::string bytes;
    };
    std::vector<Site> sites;
    unnoticed_ = 0;
    auto flip = [&](size_t at) {
        std::string b = good;
        b[at] = char(b[at] ^ 0xFF);
        return b;
    };
    // A flip that decodes into a garbage length.
    size_t garbage = 0;
    for (size_t at = good.size() / 5; at < good.size() && garbage == 0; at += 97)
        if (DecodesIntoAHugeLength(dir_->path().string(), flip(at), 100000))
            garbage = at;
    ASSERT_NE(garbage, 0u) << "no flip decodes into a huge length";
    sites.push_back({"garbage length at " + std::to_string(garbage), flip(garbage)});
    // Flips in the header and inside the first second (the header has a
    // restart point of its own; the first second's descriptions lie
    // between it and the next).
    const uint64_t first = GZRestartCandidate(dir_->file("DEMO.medra"), 0);
    const uint64_t second = GZRestartCandidate(dir_->file("DEMO.medra"), first);
    ASSERT_LT(second, good.size());
    for (size_t at :
         {size_t(12), size_t(first - 6), size_t(first + 3), size_t((first + second) / 2), size_t(second - 8)})
        sites.push_back({"first second, " + std::to_string(at), flip(at)});
    // A header whose length field, damaged, claims seconds of the data
    // after it (the byte that holds it in the compressed header) costs no
    // record: the data is read from the header's own restart point.
    std::string longHeader = good;
    longHeader[19] = char(longHeader[19] ^ 0xD1);
    EXPECT_EQ(CheckDamaged(longHeader, "header length"), 0u);
    // One whose version, damaged, reads as no program's: the same, rather
    // than a refusal as a newer file.
    std::string badVersion = good;
    badVersion[18] = char(badVersion[18] ^ 0x1F);
    EXPECT_EQ(CheckDamaged(badVersion, "header version"), 0u);
    std::mt19937 gen(60);
    for (int i = 0; i < 16; ++i) {
        const size_t at = 20 + gen() % (good.size() - 40);
        sites.push_back({"flip at " + std::to_string(at), flip(at)});
    }
    for (int i = 0; i < 4; ++i) {
        const size_t at = 20 + gen() % (good.size() - 140);
        std::string b = good;
        std::memset(b.data() + at, 0, 100);
        sites.push_back({"zeros at " + std::to_string(at), b});
    }
    for (const Site& s : sites) {
        const size_t lost = CheckDamaged(s.bytes, s.what);
        EXPECT_LE(lost, LossBound()) << s.what;
    }
    std::printf("%zu sites, %d with values changed where nothing but the checksum shows it\n", sites.size(),
                unnoticed_);
}

// A flipped bit that makes a block the last one of the compressed data
// (its first bit): the data seems to end there, and zlib takes the next
// bytes as the gzip trailer and finds they disagree, or, reading from a
// restart point, finds no trailer to check. Either way the file goes on: the
// damaged place costs at most about two seconds, the rest is read, and the
// log says the file is damaged rather than that only its checksum differs.
TEST_F(RecordingDamage, ABlockMadeTheLastCostsOnlyItsPlace)
{
    const std::string& good = *recorded_;
    const std::vector<uint64_t> points = RestartPoints();
    ASSERT_GT(points.size(), size_t(kSeconds / 2));
    // The first block follows the 10-byte gzip header; each restart point is
    // followed by a block starting on a byte.
    const size_t middle = points[points.size() / 2], late = points[points.size() * 3 / 4];
    struct Case {
        std::string what;
        std::vector<size_t> lastBlockAt;
        size_t zerosAt = 0;  // a run of zeros first, so that the read resumes at a restart point
    };
    for (const Case& c : {Case{"the first block", {10}}, Case{"the block after a restart point", {middle}},
                          Case{"two blocks", {10, late}}, Case{"after a resumed read", {late}, middle + 40}}) {
        std::string b = good;
        if (c.zerosAt)
            std::memset(b.data() + c.zerosAt, 0, 60);
        for (size_t at : c.lastBlockAt) {
            ASSERT_EQ(b[at] & 1, 0) << c.what << ": the block at " << at << " is already the last";
            b[at] = char(b[at] | 1);
        }
        const std::string damaged = dir_->file("damaged.medra");
        WriteFile(damaged, b);
        LogCapture log;
        const Compared read = Compare(*all_, ReadRecords(damaged));
        const size_t places = c.lastBlockAt.size() + (c.zerosAt ? 1 : 0);
        EXPECT_GE(read.kept + places * LossBound(), all_->size()) << c.what;
        EXPECT_EQ(read.madeUp, 0u) << c.what;
        EXPECT_TRUE(log.Contains("the file is damaged; ")) << c.what;
        EXPECT_FALSE(log.Contains("checksum does not match its data")) << c.what;
    }
    // The other side: data whose trailer checks out is whole, whatever bytes
    // follow it in the file.
    const std::string padded = dir_->file("padded.medra");
    WriteFile(padded, good + std::string(100, '\0'));
    EXPECT_EQ(ReadRecords(padded), *all_);
}

// Bytes deleted across a restart point's flush mark: zlib may go on
// inflating garbage past the next restart points without meeting their
// block boundaries; reading goes on at the first restart point after the
// damaged stretch all the same, so each place costs at most about two
// seconds.
TEST_F(RecordingDamage, AFlushMarkDeletedCostsOnlyItsPlace)
{
    const std::string& good = *recorded_;
    const std::vector<uint64_t> points = RestartPoints();
    ASSERT_GT(points.size(), size_t(kSeconds / 2));
    for (size_t k = 2; k < points.size(); k += points.size() / 24) {
        std::string b = good;
        b.erase(points[k] - 19, 93);
        const std::string what = "93 bytes deleted across the restart point at " + std::to_string(points[k]);
        EXPECT_LE(CheckDamaged(b, what), LossBound()) << what;
    }
}

// The sweep: flips, zero runs and deletions all over the file, each within
// the bound; cuts lose what lies after them and nothing before. Each kind
// (0 a flipped byte, 1 zeros, 2 deleted bytes, 3 a cut) takes 40 random
// sites in a test of its own, so that a slow machine runs them apart.
void RecordingDamage::SweepDamage(int kind)
{
    const std::string& good = *recorded_;
    std::mt19937 gen(4242 + kind);
    unnoticed_ = 0;
    const int kEach = 40;
    for (int i = 0; i < kEach; ++i) {
        std::string b = good;
        const size_t at = 20 + gen() % (good.size() - 300);
        std::string what;
        switch (kind) {
        case 0:
            b[at] = char(b[at] ^ (1 + gen() % 255));
            what = "flip at " + std::to_string(at);
            break;
        case 1: {
            const size_t n = 1 + gen() % 200;
            std::memset(b.data() + at, 0, n);
            what = std::to_string(n) + " zeros at " + std::to_string(at);
            break;
        }
        case 2: {
            const size_t n = 1 + gen() % 50;
            b.erase(at, n);
            what = std::to_string(n) + " bytes deleted at " + std::to_string(at);
            break;
        }
        default:
            b.resize(at);
            what = "cut at " + std::to_string(at);
            break;
        }
        const size_t lost = CheckDamaged(b, what);
        if (kind != 3) {
            EXPECT_LE(lost, LossBound()) << what;
            continue;
        }
        // A cut loses what lies after the last restart point before it,
        // and nothing before that point.
        uint64_t point = 0;
        for (uint64_t next = 0; (next = GZRestartCandidate(dir_->file("DEMO.medra"), next)) <= at;)
            point = next;
        const std::string before = dir_->file("before.medra");
        WriteFile(before, good.substr(0, point));
        EXPECT_LE(lost, all_->size() - ReadRecords(before).size()) << what;
    }
    std::printf("%d sites, %d with values changed where nothing but the checksum shows it\n", kEach, unnoticed_);
}

TEST_F(RecordingDamage, ASweepOfFlipsStaysWithinTheBound)
{
    SweepDamage(0);
}

TEST_F(RecordingDamage, ASweepOfZerosStaysWithinTheBound)
{
    SweepDamage(1);
}

TEST_F(RecordingDamage, ASweepOfDeletionsStaysWithinTheBound)
{
    SweepDamage(2);
}

TEST_F(RecordingDamage, ASweepOfCutsStaysWithinTheBound)
{
    SweepDamage(3);
}

// Per track (the text of a record up to '|'), the seconds of records that
// `read` lacks (lost records over that track's records a second) and the
// seconds one record stands for: a track with a value every 2.5 s cannot
// lose less than 2.5 s.
struct TrackLoss {
    double seconds = 0, oneRecord = 0;
};
std::map<std::string, TrackLoss> LossPerTrack(const Records& all, const Records& read)
{
    std::map<std::string, size_t> total, lost;
    for (const std::string& r : all)
        ++total[r.substr(0, r.find('|'))];
    std::vector<std::string> missing;
    std::set_difference(all.begin(), all.end(), read.begin(), read.end(), std::back_inserter(missing));
    for (const std::string& r : missing)
        ++lost[r.substr(0, r.find('|'))];
    std::map<std::string, TrackLoss> loss;
    for (const auto& [track, n] : total)
        loss[track] = {double(lost[track]) * kSeconds / double(n), double(kSeconds) / double(n)};
    return loss;
}

// A copy saved from the bed is as robust as the recording: its records come
// in time order across tracks with restart points at least every second, so
// a byte flipped at any of a dozen places spread over it costs at most about
// two seconds of any track (a track with a value every 2.5 s: that value),
// and adds nothing.
TEST_F(RecordingDamage, ASavedCopyDamagedAnywhereLosesAtMostTwoSecondsOfAnyTrack)
{
    const std::string saved = ReadFile(dir_->file("saved.medra"));
    const Records savedAll = ReadRecords(dir_->file("saved.medra"));
    ASSERT_EQ(savedAll, *all_);
    unnoticed_ = 0;
    std::vector<double> losses;
    constexpr int kPlaces = 12;
    for (int i = 0; i < kPlaces; ++i) {
        size_t at = 0;
        const std::string path = dir_->file("damaged.medra");
        WriteFile(path, FlippedAtPlace(saved, i, kPlaces, at));
        LogCapture log;
        const Records read = ReadRecords(path);
        const Compared c = Compare(savedAll, read);
        if (!log.Contains("checksum does not match its data"))
            EXPECT_EQ(c.madeUp, 0u) << "flip at " << at;
        double worst = 0;
        for (const auto& [track, loss] : LossPerTrack(savedAll, read)) {
            EXPECT_LE(loss.seconds, std::max(kLossBoundSec, loss.oneRecord)) << track << ", flip at " << at;
            worst = std::max(worst, loss.seconds);
        }
        losses.push_back(worst);
    }
    std::printf("saved copy, %d flips: worst track loss %s\n", kPlaces, MedianAndWorst(losses).c_str());
}

// A saved copy's layout: its records in time order across tracks, a restart
// point before a record once the records since the last one span a second
// or the bytes since it reach kSavedRestartBytes, and at no other place (a
// restart point more costs size and time). Gives the restart points and records.
std::pair<size_t, size_t> CheckSavedCadence(const std::string& path)
{
    const std::vector<FilePacket> packets = FilePackets(path);
    EXPECT_FALSE(packets.empty());
    double last = -HUGE_VAL, stretchTime = NAN, before = NAN;
    uint64_t stretchAt = 20, beforeAt = 0;
    size_t restarts = 0, records = 0;
    for (const FilePacket& p : packets) {
        if (p.afterRestart) {
            ++restarts;
            before = stretchTime;
            beforeAt = stretchAt;
            stretchAt = p.at;
            stretchTime = NAN;
        }
        if (p.type != PKT_REC)
            continue;
        ++records;
        double t;
        std::memcpy(&t, p.body.data() + 2, sizeof t);
        EXPECT_GE(t, last) << "record at " << p.at;
        last = t;
        if (std::isnan(stretchTime)) {
            stretchTime = t;
            // This stretch began because the one before was full.
            if (!std::isnan(before))
                EXPECT_TRUE(t - before >= kSavedRestartSec || stretchAt - beforeAt >= kSavedRestartBytes)
                    << "a restart point before the record at " << p.at << " (" << t - before << " s, "
                    << stretchAt - beforeAt << " bytes after the one before)";
            before = NAN;
        }
        EXPECT_LT(t - stretchTime, kSavedRestartSec) << "record at " << p.at;
        EXPECT_LT(p.at - stretchAt, kSavedRestartBytes) << "record at " << p.at;
    }
    return {restarts, records};
}

TEST_F(RecordingDamage, ASavedCopyHasARestartPointEverySecond)
{
    const auto [restarts, records] = CheckSavedCadence(dir_->file("saved.medra"));
    EXPECT_GT(records, size_t(kSeconds) * 100);
    EXPECT_GE(restarts, size_t(kSeconds) - 1);
    // Dense data (a 10-kHz wave, 40 kB a second): a restart point every
    // kSavedRestartBytes, about 32 in 25 s of it.
    MedraSpec spec;
    spec.Track(1, REC_WAV, "EMG", "mV", 10000, 0).Track(2, REC_NUM, "HR", "/min", 0, 0);
    std::vector<float> block(1000);
    for (int k = 0; k < 250; ++k) {
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = float(std::sin(double(k * 1000 + int(i)) * 0.37) * 100);
        spec.Wave(1, kT0 + k * 0.1, block);
        if (k % 10 == 0)
            spec.Num(2, kT0 + k * 0.1, 60);
    }
    ASSERT_TRUE(spec.Write(dir_->file("dense.medra")));
    DISPLAY bed("", {});
    ASSERT_TRUE(bed.ReadRecordingFile(dir_->file("dense.medra"), false));
    bed.SaveRange(dir_->file("dense-saved.medra"), 0, 0);
    bed.WaitFileThreads();
    const size_t dense = CheckSavedCadence(dir_->file("dense-saved.medra")).first;
    EXPECT_GE(dense, 25u);
    EXPECT_LE(dense, 40u);
}

// Single bytes flipped at 500 places spread over each layout of the same
// recording: the live recording (a restart point every second), a copy
// saved from it, the data as one stream, and the data with sync flushes
// where the restart points were (the dictionary kept: damage that zlib does
// not notice reaches across them). No record lies more than a minute outside
// what the recording spans, neither in what the reader reads nor in a copy
// saved from that. A time byte that zlib inflates without noticing moves the
// records that copy it by seconds (kept: a pause of the whole recording looks
// the same), by a minute or two, or far off; outside the recording the
// reader holds them aside and takes them back only where their track goes on
// from them at its pace (one flip in the saved copy moved a record of each of
// thirteen tracks to one time 80 s past its end). The places are cut into
// shards run as separate tests, so the sweep runs in parallel and no one
// test runs long; under the sanitizers (ten times slower a load) every fifth
// place of each shard is flipped. For a search by hand, MEDRA_SWEEP_PLACES
// sets another number of places, and MEDRA_SWEEP_WINDOW ("start:length")
// flips every byte of that window of each file instead.
class RecordingDamageSweep : public RecordingDamage, public ::testing::WithParamInterface<int> {};
constexpr int kSweepShards = 10;
// GCC names its sanitizers by macros, clang by __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MEDRA_SWEEP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(MEDRA_SWEEP_SANITIZED)
constexpr int kSweepStride = 5;
#else
constexpr int kSweepStride = 1;
#endif

TEST_P(RecordingDamageSweep, NoFlippedByteBringsARecordOutsideTheRecording)
{
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    {
        DISPLAY bed("", {});
        ASSERT_TRUE(bed.ReadRecordingFile(dir_->file("DEMO.medra"), false));
        for (TRACK* t : bed.GetTracks()) {
            auto hold = t->LockShared();
            for (const auto& r : t->recs) {
                lo = std::min(lo, r->dt);
                hi = std::max(hi, r->GetEndTime());
            }
        }
    }
    ASSERT_LT(lo, hi);
    // Records of a bed more than a minute outside [lo, hi], each named.
    constexpr double kOutside = 60;
    const auto outside = [&](DISPLAY& bed) {
        std::string named;
        for (TRACK* t : bed.GetTracks()) {
            auto hold = t->LockShared();
            for (const auto& r : t->recs)
                if (r->dt < lo - kOutside || r->GetEndTime() > hi + kOutside)
                    named += t->name + " " + std::to_string(r->dt - lo) + " s to " +
                             std::to_string(r->GetEndTime() - lo) + " s; ";
        }
        return named.substr(0, 300);
    };
    const char* places = std::getenv("MEDRA_SWEEP_PLACES");
    const char* window = std::getenv("MEDRA_SWEEP_WINDOW");
    size_t windowAt = 0, windowLen = 0;
    if (window)
        std::sscanf(window, "%zu:%zu", &windowAt, &windowLen);
    const int kPlaces = window ? int(windowLen) : places ? std::atoi(places) : 500;
    int sites = 0, unnoticed = 0;
    const std::pair<const char*, const char*> layouts[] = {{"live recording", "DEMO.medra"},
                                                           {"saved copy", "saved.medra"},
                                                           {"one stream", "stream.medra"},
                                                           {"sync flushes", "synced.medra"}};
    for (const auto& [layout, file] : layouts) {
        const std::string good = ReadFile(dir_->file(file));
        for (int i = GetParam(); i < kPlaces; i += kSweepShards * kSweepStride) {
            size_t at = windowAt + size_t(i);
            const std::string path = dir_->file("flipped.medra");
            if (!window) {
                WriteFile(path, FlippedAtPlace(good, i, kPlaces, at));
            } else if (at < good.size()) {
                std::string b = good;
                b[at] = char(b[at] ^ 0xFF);
                WriteFile(path, b);
            } else {
                continue;
            }
            LogCapture log;
            DISPLAY bed("", {});
            bed.ReadRecordingFile(path, false);
            ++sites;
            unnoticed += log.Contains("checksum does not match its data");
            EXPECT_EQ(outside(bed), "") << layout << ", flip at " << at << " (times from the recording's start)";
            const std::string copy = dir_->file("flipped-copy.medra");
            bed.SaveRange(copy, 0, 0);
            bed.WaitFileThreads();
            DISPLAY again("", {});
            again.ReadRecordingFile(copy, false);
            EXPECT_EQ(outside(again), "") << layout << ", flip at " << at << ", saved";
        }
    }
    std::printf("%d flipped bytes, %d noticed only by the checksum at the trailer\n", sites, unnoticed);
}

INSTANTIATE_TEST_SUITE_P(Shards, RecordingDamageSweep, ::testing::Range(0, kSweepShards));
