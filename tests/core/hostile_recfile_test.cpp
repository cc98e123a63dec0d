// Recording files found by fuzzing the reader: each case is the shape of a
// minimised input that once froze or crashed the reader, built by hand.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>

#include "core/Display.h"
#include "core/GZ.h"
#include "core/LoadLimits.h"
#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "devices/Device.h"
#include "support/LogCapture.h"
#include "support/RecFileBytes.h"
#include "support/support.h"

using namespace medra::test;

namespace {
std::string Header()
{
    return std::string("MEDR\x03\x00\x00\x00\x00\x00", 10);
}

// A wave track named "W" with no unit.
std::string WaveTrack(uint16_t tid, float srate, uint32_t device = 0)
{
    return TrackInfo(tid, REC_WAV, "W", srate, device, "");
}

std::string WaveRec(uint16_t tid, double time, std::initializer_list<float> samples)
{
    std::string b = RecHead(tid, time);
    Put<uint32_t>(b, uint32_t(samples.size()));
    for (float s : samples)
        Put<float>(b, s);
    return Packet(PKT_REC, b);
}

void WriteGz(const std::string& path, const std::string& bytes)
{
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    gzwrite(f, bytes.data(), unsigned(bytes.size()));
    gzclose(f);
}
}  // namespace

// A wave track whose rate is a denormal (2.5e-43 Hz) made each one-sample
// record span the overview's whole 14 days: seconds of work per record and
// 60 MB per track; 800 records of 1/60 Hz (4 kB packed) took 45 s. Records
// slower than one sample a second stay out of the overview. A rate below
// what any device has (the denormal) is refused now, with its records.
TEST(HostileRecFile, WaveTrackWithTinyRateStaysOutOfTheOverview)
{
    TempDir dir;
    float tiny;
    const uint32_t bits = 0xB3;
    std::memcpy(&tiny, &bits, sizeof tiny);
    std::string bytes = Header() + WaveTrack(7, tiny) + WaveTrack(8, 0.9f) + WaveTrack(9, 10);
    for (int k = 0; k < 50; ++k) {
        bytes += WaveRec(7, 17.0 + k, {0, 1});
        bytes += WaveRec(8, 17.0 + k, {0, 1});
    }
    bytes += WaveRec(9, 17.0, {0, 1});
    WriteGz(dir.file("a.medra"), bytes);
    DISPLAY bed("", {});
    ASSERT_TRUE(bed.ReadRecordingFile(dir.file("a.medra"), false));
    int seen = 0;
    for (TRACK* t : bed.GetTracks()) {
        if (t->name != "W")
            continue;
        ++seen;
        auto hold = t->LockShared();
        if (t->srate >= 1) {
            EXPECT_EQ(t->recs.size(), 1u);
            EXPECT_FALSE(t->Overview().empty());  // a normal rate is still coded
        } else {
            EXPECT_EQ(t->recs.size(), 50u);  // the records themselves are kept
            EXPECT_TRUE(t->Overview().empty());
        }
    }
    EXPECT_EQ(seen, 2);
}

// Twenty thousand device descriptions (600 kB unpacked, a few kB packed) held
// the reader for over a minute: every device added re-sorts the bed's device
// list. A file brings at most kMaxFileDevices devices; the tracks of the
// others are read without a device.
TEST(HostileRecFile, DevicesBeyondTheLimitAreLeftOut)
{
    TempDir dir;
    std::string bytes = Header();
    const uint32_t count = uint32_t(kMaxFileDevices) + 50;
    for (uint32_t id = 1; id <= count; ++id)
        bytes += DeviceInfo(id, "D" + std::to_string(id));
    bytes += WaveTrack(1, 10, 1) + WaveTrack(2, 10, count);
    bytes += WaveRec(1, 17.0, {0, 1}) + WaveRec(2, 17.0, {2, 3});
    WriteGz(dir.file("a.medra"), bytes);
    DISPLAY bed("", {});
    ASSERT_TRUE(bed.ReadRecordingFile(dir.file("a.medra"), false));
    EXPECT_EQ(bed.GetAllDevices().size(), kMaxFileDevices);
    int seen = 0;
    for (TRACK* t : bed.GetTracks()) {
        if (t->name != "W")
            continue;
        ++seen;
        auto hold = t->LockShared();
        EXPECT_EQ(t->recs.size(), 1u);  // both tracks keep their records
        if (t->device)
            EXPECT_EQ(t->device->name, "D1");
    }
    EXPECT_EQ(seen, 2);
}

// Found by reading big order packets: a list of 32767 ids was checked for
// duplicates against itself, a tenth of a second per packet, and a file can
// repeat the packet at will. The longest list keeps the first place of each
// track and leaves out the event track and unknown ids.
TEST(HostileRecFile, LongestTrackOrderKeepsFirstPlaces)
{
    DISPLAY bed("", {});
    std::map<uint16_t, TRACK*> map;
    const uint16_t tracks = 3000;
    for (uint16_t id = 1; id <= tracks; ++id) {
        auto* t = new TRACK(&bed, nullptr, REC_NUM, "T" + std::to_string(id), "", 0, 1, 0, 0);
        bed.AddTrack(t);
        map[id] = t;
    }
    map[tracks + 1] = bed.GetEventTrack();
    std::string body(1, char(PKT_CMD_ORDER));
    Put<uint16_t>(body, 0x7FFF);
    std::vector<TRACK*> want;
    std::set<TRACK*> wanted;
    for (int i = 0; i < 0x7FFF; ++i) {
        // Descending ids, each list pass again, with the event track and an unknown id mixed in.
        uint16_t id = uint16_t(tracks + 2 - i % (tracks + 3));
        Put<uint16_t>(body, id);
        if (map.count(id) && id != tracks + 1 && wanted.insert(map[id]).second)
            want.push_back(map[id]);
    }
    bed.ReadCommand(reinterpret_cast<const uint8_t*>(body.data()), uint32_t(body.size()), map);
    EXPECT_EQ(bed.GetTrackOrder(), want);
    EXPECT_EQ(want.size(), tracks);
}

// Merging compared each track of a file with every track of the bed: two
// files of 65535 differently named tracks took 86 s. The candidates are now
// looked up by name and unit; which track a file's track joins is unchanged.
TEST(HostileRecFile, MergeJoinsOnlyEqualTracksByNameAndUnit)
{
    TempDir dir;
    WriteGz(dir.file("a.medra"), Header() + WaveTrack(1, 10) + WaveRec(1, 17.0, {1}));
    // Same name at another rate, the equal track, and that equal track again
    // under a second id: both ids join the bed's track.
    WriteGz(dir.file("b.medra"), Header() + WaveTrack(1, 20) + WaveTrack(2, 10) + WaveTrack(3, 10) +
                                     WaveRec(1, 18.0, {2}) + WaveRec(2, 19.0, {3}) + WaveRec(3, 20.0, {4}));
    DISPLAY bed("", {});
    ASSERT_TRUE(bed.ReadRecordingFile(dir.file("a.medra"), false));
    ASSERT_TRUE(bed.ReadRecordingFile(dir.file("b.medra"), true));
    std::map<float, size_t> recsByRate;
    for (TRACK* t : bed.GetTracks()) {
        if (t->name != "W")
            continue;
        auto hold = t->LockShared();
        recsByRate[t->srate] += t->recs.size();
    }
    EXPECT_EQ(recsByRate, (std::map<float, size_t>{{10.0f, 3u}, {20.0f, 1u}}));
    EXPECT_EQ(bed.GetTracks().size(), 3u);  // the two W tracks and the event track
}

namespace {
// A file of one wave track with `records` records of 10 samples.
std::string WaveFile(int records)
{
    std::string bytes = Header() + WaveTrack(1, 100);
    for (int i = 0; i < records; ++i)
        bytes += WaveRec(1, 1700000000.0 + i * 0.1, {float(i), 1, 2, 3, 4, 5, 6, 7, 8, float(-i)});
    return bytes;
}

size_t RecordCount(DISPLAY& bed)
{
    size_t n = 0;
    for (TRACK* t : bed.GetTracks())
        if (t->rectype == REC_WAV)
            n += t->recs.size();
    return n;
}

class Messages : public UiHooks {
public:
    void MessageBox(DISPLAY*, const std::string& text) override { all.push_back(text); }
    std::vector<std::string> all;
};
}  // namespace

// A damaged gzip trailer lost the last 16 KiB of records (the piece zlib was
// decompressing when it met the damage): every record is kept now, and the
// file counts as incomplete.
TEST(HostileRecFile, DamagedTrailerKeepsEveryRecord)
{
    TempDir dir;
    const int records = 3000;  // about 170 kB of packets
    WriteGz(dir.file("a.medra"), WaveFile(records));
    std::string bytes = ReadFile(dir.file("a.medra"));
    bytes[bytes.size() - 7] ^= 0x5A;  // the CRC
    WriteFile(dir.file("crc.medra"), bytes);
    DISPLAY bed("", {});
    ASSERT_TRUE(bed.ReadRecordingFile(dir.file("crc.medra"), false));
    EXPECT_EQ(RecordCount(bed), size_t(records));
    EXPECT_TRUE(bed.ReadIncomplete());
}

// Damage before the header is complete, or right after it: the load fails
// and says why, with the file's name (it opened an empty tab in silence).
TEST(HostileRecFile, DamageNearTheStartFailsWithItsReason)
{
    TempDir dir;
    auto hooks = std::make_shared<Messages>();
    SetUiHooks(hooks);
    WriteGz(dir.file("a.medra"), WaveFile(100));
    const std::string good = ReadFile(dir.file("a.medra"));
    std::string bad = good;
    bad[10] |= 0x06;  // the first deflate block: an invalid block type
    WriteFile(dir.file("bad.medra"), bad);
    WriteFile(dir.file("cut.medra"), good.substr(0, 12));
    for (const char* name : {"bad.medra", "cut.medra"}) {
        SCOPED_TRACE(name);
        hooks->all.clear();
        DISPLAY bed("", {});
        EXPECT_FALSE(bed.ReadRecordingFile(dir.file(name), false));
        ASSERT_EQ(hooks->all.size(), 1u);
        EXPECT_EQ(hooks->all[0].rfind("Cannot open " + dir.file(name) + ": the file ", 0), 0u) << hooks->all[0];
    }
    SetUiHooks(nullptr);
}

// Memory running out on the decompressing thread is a failure of the read:
// the load fails and says why, with the file's name.
TEST(HostileRecFile, AFailedReadAheadFailsTheLoadWithItsReason)
{
    TempDir dir;
    auto hooks = std::make_shared<Messages>();
    SetUiHooks(hooks);
    WriteGz(dir.file("a.medra"), WaveFile(100));
    GZReadAhead::pieceForTests = [] { throw std::bad_alloc(); };
    {
        DISPLAY bed("", {});
        EXPECT_FALSE(bed.ReadRecordingFile(dir.file("a.medra"), false));
    }
    GZReadAhead::pieceForTests = nullptr;
    SetUiHooks(nullptr);
    ASSERT_EQ(hooks->all.size(), 1u);
    EXPECT_EQ(hooks->all[0].rfind("Cannot open " + dir.file("a.medra") + ": the file ", 0), 0u) << hooks->all[0];
    EXPECT_NE(hooks->all[0].find("could not be read further: std::bad_alloc"), std::string::npos) << hooks->all[0];
}

// The same failure later in a file that is whole is no damage of the file:
// every packet read before it is kept, the bed shows the file read in part,
// and the log says why, without blaming the file's checksum.
TEST(HostileRecFile, AReadAheadFailingLaterKeepsEveryPacketBeforeIt)
{
    TempDir dir;
    const std::string bytes = WaveFile(30000);
    WriteGz(dir.file("a.medra"), bytes);
    const size_t before = Header().size() + WaveTrack(1, 100).size();
    const size_t perRecord = WaveFile(1).size() - before;
    const int failingPiece = 5;
    const size_t delivered = GZReadAhead::kPieceBytes * failingPiece;
    ASSERT_LT(delivered, bytes.size());
    int piece = 0;
    GZReadAhead::pieceForTests = [&] {
        if (piece++ == failingPiece)
            throw std::bad_alloc();
    };
    medra::test::LogCapture log;
    DISPLAY bed("", {});
    const bool read = bed.ReadRecordingFile(dir.file("a.medra"), false);
    GZReadAhead::pieceForTests = nullptr;
    EXPECT_TRUE(read);
    EXPECT_EQ(RecordCount(bed), (delivered - before) / perRecord);
    EXPECT_TRUE(bed.ReadIncomplete());
    EXPECT_EQ(log.Count("checksum"), 0u);
    EXPECT_EQ(log.Count(dir.file("a.medra") + ": the file could not be read further: std::bad_alloc"), 1u);
}

// A 522 kB gzip bomb (packets that add nothing) was parsed for 173 s. The
// reader stops at the load limit, counted in decompressed bytes too.
TEST(HostileRecFile, GzipBombStopsAtTheLoadLimit)
{
    TempDir dir;
    auto hooks = std::make_shared<Messages>();
    SetUiHooks(hooks);
    WriteGz(dir.file("bomb.medra"), Header() + std::string(8 << 20, '\0'));
    EXPECT_LT(std::filesystem::file_size(dir.file("bomb.medra")), 100000u);
    SetLoadMemoryLimit(1 << 20);
    DISPLAY bed("", {});
    EXPECT_FALSE(bed.ReadRecordingFile(dir.file("bomb.medra"), false));
    SetLoadMemoryLimit(0);
    ASSERT_EQ(hooks->all.size(), 1u);
    EXPECT_NE(hooks->all[0].find("decompresses to more than 1 MB"), std::string::npos) << hooks->all[0];

    // Records over the limit are refused the same way.
    hooks->all.clear();
    WriteGz(dir.file("many.medra"), WaveFile(5000));
    SetLoadMemoryLimit(100000);
    DISPLAY other("", {});
    EXPECT_FALSE(other.ReadRecordingFile(dir.file("many.medra"), false));
    SetLoadMemoryLimit(0);
    ASSERT_EQ(hooks->all.size(), 1u);
    EXPECT_NE(hooks->all[0].find("more data than this program may keep in memory"), std::string::npos) << hooks->all[0];
    SetUiHooks(nullptr);
}
