// The reader's rules on every layout of a recording file: one gzip stream
// without restart points (saved copies of earlier builds, files of other
// writers), a stream with a restart point every second (the recorder's), and
// one with sync flushes there (the flush marks without the dictionary reset,
// as other writers flush: no place to start reading from, and damage that
// zlib does not notice reaches across them).
// What the reader ignores or rejects costs only itself (a packet too long
// to read ends the data, as a cut does); damage after the
// last restart point keeps what was decoded before it; a time only unlikely
// is read where nothing shows damage; a run of flush marks opens in time
// linear in the file's size.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/Display.h"
#include "core/GZ.h"
#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "formats/ImportTarget.h"
#include "support/LogCapture.h"
#include "support/RecFileBytes.h"
#include "support/bed_support.h"
#include "support/support.h"

using namespace medra::test;

// Every rate an importer takes (and then saves) is one the reader takes.
static_assert(kMinImportRateHz >= double(kMinRecordedWaveRateHz));
static_assert(kMaxImportRateHz <= double(kMaxRecordedWaveRateHz));

namespace {
constexpr double kT0 = 1700000000.0;

std::string Wave(uint16_t tid, double time, uint32_t count, uint32_t stored)
{
    std::string b = RecHead(tid, time);
    Put<uint32_t>(b, count);
    for (uint32_t i = 0; i < stored; ++i)
        Put<float>(b, float(i % 100));
    return Packet(PKT_REC, b);
}

std::string Num(uint16_t tid, double time, float v)
{
    std::string b = RecHead(tid, time);
    Put<float>(b, v);
    return Packet(PKT_REC, b);
}

std::string Header()
{
    std::string h("MEDR", 4);
    Put<uint32_t>(h, 3);
    Put<uint16_t>(h, 10);
    h.append(10, '\0');
    return h;
}

// A file as seconds of packets: the descriptions, then each second's packets.
struct Seconds {
    std::string descriptions;
    std::vector<std::string> second;
};

enum class Layout { OneStream, RestartPoints, SyncFlushes };
const char* Name(Layout l)
{
    return l == Layout::OneStream ? "one stream" : l == Layout::RestartPoints ? "restart points" : "sync flushes";
}

// Writes the file through the program's gzip writer: one stream, or a full
// flush (a sync flush) before each second with the descriptions again after
// it (as the recorder does). `tail` is appended to the data after the last
// second.
void WriteFile(const std::string& path, const Seconds& s, Layout layout, const std::string& tail = "")
{
    GZWriter w;
    ASSERT_TRUE(w.Open(path));
    std::string head = Header();
    ASSERT_TRUE(w.Write(head.data(), head.size()));
    ASSERT_TRUE(w.Write(s.descriptions.data(), s.descriptions.size()));
    for (const std::string& one : s.second) {
        if (layout == Layout::RestartPoints) {
            ASSERT_TRUE(w.Flush());
        } else if (layout == Layout::SyncFlushes) {
            ASSERT_EQ(gzflush(w.Handle(), Z_SYNC_FLUSH), Z_OK);
        }
        if (layout != Layout::OneStream)
            ASSERT_TRUE(w.Write(s.descriptions.data(), s.descriptions.size()));
        ASSERT_TRUE(w.Write(one.data(), one.size()));
    }
    ASSERT_TRUE(w.Write(tail.data(), tail.size()));
    ASSERT_TRUE(w.Close());
}

// 100 s of a 10-Hz wave (one record a second) and a number each second.
Seconds Bed(double start = kT0, int seconds = 100)
{
    Seconds s;
    s.descriptions = TrackInfo(1, REC_WAV, "ECG", 10) + TrackInfo(2, REC_NUM, "HR", 0);
    for (int k = 0; k < seconds; ++k)
        s.second.push_back(Wave(1, start + k, 10, 10) + Num(2, start + k, 60));
    return s;
}

// A blood pressure's three numbers measured together at these seconds, in
// a second of the file each.
Seconds MeasuredTogether(std::initializer_list<double> times)
{
    Seconds s;
    s.descriptions =
        TrackInfo(1, REC_NUM, "SYS", 0) + TrackInfo(2, REC_NUM, "DIA", 0) + TrackInfo(3, REC_NUM, "MEAN", 0);
    for (double t : times)
        s.second.push_back(Num(1, kT0 + t, 120) + Num(2, kT0 + t, 80) + Num(3, kT0 + t, 93));
    return s;
}

// Damages the stream's checksum, every packet staying whole.
void DamageChecksum(const std::string& path)
{
    std::string bytes = ReadFile(path);
    bytes[bytes.size() - 6] ^= 1;  // the CRC
    medra::test::WriteFile(path, bytes);
}

// The records of all tracks.
size_t Total(const std::map<std::string, size_t>& perTrack)
{
    size_t total = 0;
    for (const auto& [track, n] : perTrack)
        total += n;
    return total;
}

// Writes the file, with the stream's checksum damaged (every packet whole)
// or not, and gives the records read back of all its tracks.
size_t TotalRecordsRead(const std::string& path, const Seconds& s, Layout layout, bool checksumDamaged)
{
    WriteFile(path, s, layout);
    if (checksumDamaged)
        DamageChecksum(path);
    return Total(RecordsPerTrack(path));
}

// The bytes this process has read from files, from /proc (every read and pread).
uint64_t BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}
}  // namespace

// The reader's own edge cases, in the middle of a file of each layout: each
// costs only itself, and a stream cut in a packet's header (or right after
// one) is the end of the data with everything before it kept.
TEST(RecFileLayouts, EdgeCasesCostOnlyThemselvesOnEveryLayout)
{
    TempDir dir;
    const uint32_t bigSamples = (kMaxPacketBody - kRecordFixedBytes - 4) / 4;
    struct Case {
        const char* what;
        std::string packet;
        size_t ecg;  // ECG records read back (100 recorded)
        size_t hr;
        bool ends = false;  // the packet ends the data after second 50
    };
    const std::string l11 = Packet(PKT_REC, RecHead(1, kT0 + 50.5).substr(0, 11));
    const std::string big = Wave(1, kT0 + 50.5, bigSamples, bigSamples);
    ASSERT_EQ(big.size(), kPacketFrameBytes + kMaxPacketBody);
    const std::string frame = Wave(1, kT0 + 50.5, 10, 10).substr(0, kPacketFrameBytes);
    const Case cases[] = {
        {"a record of L = 11", l11, 100, 100},
        {"a wave saying 100 samples holding 99", Wave(1, kT0 + 50.5, 100, 99), 100, 100},
        {"a packet of type 7", Packet(7, "abcdefgh"), 100, 100},
        {"a packet of type 255 and L 0", Packet(255, ""), 100, 100},
        {"a packet of exactly 1048576 bytes", big, 101, 100},
        {"cut inside a packet header", frame.substr(0, 3), 51, 51, true},
        {"cut right after a packet header", frame, 51, 51, true},
        // Reading stops at a packet longer than that; a stream whose checksum
        // matches keeps everything before it.
        {"a packet of 1048577 bytes", Packet(7, std::string(kMaxPacketBody + 1, 'x')), 51, 51, true},
    };
    for (Layout layout : {Layout::OneStream, Layout::RestartPoints}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + Name(layout));
            Seconds s = Bed();
            if (c.ends)
                s.second.resize(51);
            else
                s.second[50] += c.packet;
            const std::string path = dir.file("case.medra");
            WriteFile(path, s, layout, c.ends ? c.packet : "");
            const auto n = RecordsPerTrack(path);
            EXPECT_EQ(n.count("ECG") ? n.at("ECG") : 0, c.ecg);
            EXPECT_EQ(n.count("HR") ? n.at("HR") : 0, c.hr);
        }
    }
}

// A packet longer than a packet may be (another program's) in the middle of
// a file: the records before it are read, in its stretch too; a file of one
// stream ends there, one with restart points goes on at the next. A length
// that damage made, with no such body after it in its stretch, drops what
// the stretch held before it (damage decodes into records there).
TEST(RecFileLayouts, AnOverlongPacketKeepsTheRecordsBeforeIt)
{
    TempDir dir;
    const std::string path = dir.file("long.medra");
    for (Layout layout : {Layout::OneStream, Layout::RestartPoints}) {
        SCOPED_TRACE(Name(layout));
        Seconds s = Bed();
        s.second[50] += Packet(7, std::string(kMaxPacketBody + 1, 'x'));
        WriteFile(path, s, layout);
        const size_t n = layout == Layout::OneStream ? 51 : 100;
        EXPECT_EQ(RecordsPerTrack(path), (std::map<std::string, size_t>{{"ECG", n}, {"HR", n}}));
    }
    // A length of 2 MiB with a few bytes after it: the stretch's records
    // before it (a number of 999) are not read.
    Seconds s = Bed();
    s.second[50] = Wave(1, kT0 + 50, 10, 10) + Num(2, kT0 + 50, 999) + std::string("\x07\x00\x00\x20\x00", 5) +
                   std::string(100, 'x');
    WriteFile(path, s, Layout::RestartPoints);
    EXPECT_EQ(RecordsPerTrack(path), (std::map<std::string, size_t>{{"ECG", 99}, {"HR", 99}}));
    DISPLAY bed("", {});
    ASSERT_TRUE(bed.ReadRecordingFile(path, false));
    for (TRACK* t : bed.GetTracks())
        if (t->name == "HR")
            for (const auto& r : t->recs)
                EXPECT_NE(static_cast<const NUM&>(*r).value, 999.0f);
}

// The decompressed bytes zlib delivers from a gzip file before it finds the
// data damaged (all of them when it does not).
uint64_t InflatedBeforeDamage(const std::string& bytes)
{
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, 16 + MAX_WBITS), Z_OK);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    zs.avail_in = uInt(bytes.size());
    std::vector<unsigned char> out(1 << 16);
    int ret = Z_OK;
    while (ret == Z_OK) {
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        ret = inflate(&zs, Z_NO_FLUSH);
    }
    const uint64_t total = zs.total_out;
    inflateEnd(&zs);
    return total;
}

// Damage with no restart point after it (any damage in a file of one
// stream, the last second of a recording): what was decoded before it is
// kept, but for the packets ending in the last 64 KiB of data before the
// place the damage was noticed (exactly), and the log says the checksum
// fails. The same file with restart points loses about the damaged second.
TEST(RecFileLayouts, DamageWithoutARestartPointAfterItKeepsWhatCameBefore)
{
    TempDir dir;
    // 400 s of 250-Hz ECG and a number: about 400 kB of data.
    Seconds s;
    s.descriptions = TrackInfo(1, REC_WAV, "ECG", 250) + TrackInfo(2, REC_NUM, "HR", 0);
    for (int k = 0; k < 400; ++k)
        s.second.push_back(Wave(1, kT0 + k, 250, 250) + Num(2, kT0 + k, float(k)));
    for (Layout layout : {Layout::OneStream, Layout::RestartPoints}) {
        SCOPED_TRACE(Name(layout));
        const std::string path = dir.file("d.medra");
        WriteFile(path, s, layout);
        std::string bytes = ReadFile(path);
        // Zero bytes at 70 % of the compressed data: zlib fails soon after.
        std::memset(bytes.data() + bytes.size() * 7 / 10, 0, 40);
        medra::test::WriteFile(path, bytes);
        LogCapture log;
        const auto n = RecordsPerTrack(path);
        const size_t ecg = n.count("ECG") ? n.at("ECG") : 0;
        EXPECT_GE(ecg, 280u - 70u);
        EXPECT_LE(ecg, 400u);
        if (layout == Layout::OneStream) {
            EXPECT_TRUE(log.Contains("the file's checksum fails"));
            // The ECG records that end 64 KiB or more before the place the
            // reader noticed the damage (never after zlib would).
            const std::string said = "it is damaged after ";
            std::string line;
            for (const std::string& l : log.Lines())
                if (l.find(said) != std::string::npos)
                    line = l;
            ASSERT_NE(line.find(said), std::string::npos);
            const uint64_t noticed = std::stoull(line.substr(line.find(said) + said.size()));
            EXPECT_LE(noticed, InflatedBeforeDamage(bytes));
            ASSERT_GT(noticed, uint64_t(128) << 10);
            const uint64_t cutoff = noticed - (uint64_t(64) << 10);
            uint64_t at = Header().size() + s.descriptions.size();
            size_t sound = 0;
            for (const std::string& one : s.second) {
                const uint64_t ecgEnd = at + Wave(1, 0, 250, 250).size();
                sound += ecgEnd <= cutoff;
                at += one.size();
            }
            EXPECT_EQ(ecg, sound) << "damage noticed after " << noticed << " bytes";
        } else {
            EXPECT_GE(ecg, 400u - 3u);
        }
    }
}

// A record whose time is only unlikely (more than 30 days from its track's
// last one and outside what the file spans) is held aside and read when
// nothing in the file shows damage: two devices 40 days apart in a file of
// one stream, and a clock stepped 40 or 31 days mid-recording in a file
// with restart points or sync flushes, each with a number every 5 minutes
// that must not lose its first measurement after the step. With damage
// elsewhere in the file, the records the track goes on from after the step
// are still read: a number every 7 minutes, with two after the step, comes
// back as its track goes on from the first in a later second; a checksum
// that fails where every packet is whole drops none of them.
TEST(RecFileLayouts, UnlikelyTimesAreReadWhereNothingShowsDamage)
{
    TempDir dir;
    {
        SCOPED_TRACE("two devices 40 days apart, one stream");
        Seconds s;
        s.descriptions = DeviceInfo(1, "A") + DeviceInfo(2, "B") + TrackInfo(1, REC_WAV, "ECG", 10, 1) +
                         TrackInfo(2, REC_NUM, "HR", 0, 2);
        for (int k = 0; k < 900; ++k)
            s.second.push_back(Wave(1, kT0 + k, 10, 10) + Num(2, kT0 + 40 * 86400.0 + k, 60));
        WriteFile(dir.file("a.medra"), s, Layout::OneStream);
        EXPECT_EQ(RecordsPerTrack(dir.file("a.medra")), (std::map<std::string, size_t>{{"ECG", 900}, {"HR", 900}}));
        // Only the stream's checksum damaged: every packet is whole, and
        // neither device is dropped for it.
        std::string bytes = ReadFile(dir.file("a.medra"));
        bytes[bytes.size() - 6] ^= 1;
        medra::test::WriteFile(dir.file("a.medra"), bytes);
        EXPECT_EQ(RecordsPerTrack(dir.file("a.medra")), (std::map<std::string, size_t>{{"ECG", 900}, {"HR", 900}}));
    }
    // A step of an hour either way, or a pause of the whole recording for
    // ten minutes, leaves records outside the recording, not far off.
    enum class Damage { None, Zeros, Checksum };
    for (Layout layout : {Layout::RestartPoints, Layout::SyncFlushes}) {
        for (double step : {40 * 86400.0, 31 * 86400.0, -40 * 86400.0, 3600.0, -3600.0, 600.0}) {
            for (Damage damage : {Damage::None, Damage::Zeros, Damage::Checksum}) {
                // Zeros in a file without a restart point lose all after them.
                if (damage == Damage::Zeros && layout == Layout::SyncFlushes)
                    continue;
                SCOPED_TRACE("a clock step of " + std::to_string(step / 86400) + " days, " + Name(layout) +
                             (damage == Damage::Zeros      ? ", damage before it"
                              : damage == Damage::Checksum ? ", checksum damaged"
                                                           : ""));
                Seconds s;
                s.descriptions = TrackInfo(1, REC_WAV, "ECG", 10) + TrackInfo(2, REC_NUM, "NIBP", 0) +
                                 TrackInfo(3, REC_NUM, "TEMP", 0);
                // 30 minutes, the step after 15; a blood pressure every 5
                // minutes, a temperature every 7.
                for (int k = 0; k < 1800; ++k) {
                    const double t = kT0 + k + (k >= 900 ? step : 0);
                    std::string one = Wave(1, t, 10, 10);
                    if (k % 300 == 0)
                        one += Num(2, t, 120);
                    if (k % 420 == 0)
                        one += Num(3, t, 37);
                    s.second.push_back(one);
                }
                const std::string path = dir.file("step.medra");
                WriteFile(path, s, layout);
                if (damage != Damage::None) {
                    std::string bytes = ReadFile(path);
                    if (damage == Damage::Zeros)
                        std::memset(bytes.data() + bytes.size() / 4, 0, 40);
                    else
                        bytes[bytes.size() - 6] ^= 1;
                    medra::test::WriteFile(path, bytes);
                }
                const auto n = RecordsPerTrack(path);
                EXPECT_EQ(n.at("NIBP"), 6u);
                EXPECT_EQ(n.at("TEMP"), 5u);
                if (damage == Damage::Zeros)
                    EXPECT_GE(n.at("ECG"), 1800u - 3u);
                else
                    EXPECT_EQ(n.at("ECG"), 1800u);
            }
        }
    }
}

// A record further from its track's last record than its pace and outside
// what the file spans so far, but within days of it: in a damaged file too
// it is read where its track goes on from it, or alone or with records of
// fewer than three tracks at its time, since a pause of the whole recording
// or a clock step looks the same from one stretch (a resumed recording's
// last seconds would be lost). Tracks too slow for a pace (a number an
// hour, three measured together every five minutes) keep every record; so
// do events and numbers measured together a few seconds apart and then
// minutes later, in a file of nothing else.
TEST(RecFileLayouts, NearRecordsOutsideTheSpanAreReadInADamagedFileToo)
{
    TempDir dir;
    struct Case {
        const char* what;
        Seconds (*make)();
        size_t records;  // all of them
    };
    const Case cases[] = {
        {"a wave block and a number 80 s past the end",
         [] {
             Seconds s = Bed(kT0, 60);
             s.second[50] += Wave(1, kT0 + 180, 10, 10) + Num(2, kT0 + 180, 60);
             return s;
         },
         122},
        {"a number 30 s before the start",
         [] {
             Seconds s = Bed(kT0, 60);
             s.second[50] += Num(2, kT0 - 30, 60);
             return s;
         },
         121},
        {"a number 80 s past the end, the file later reaching it",
         [] {
             Seconds s = Bed();
             s.second[50] += Num(2, kT0 + 80.5, 60);
             return s;
         },
         201},
        {"events a few seconds apart, then 15 and 33 minutes later",
         [] {
             Seconds s;
             s.descriptions = TrackInfo(1, REC_STR, "EVENT", 0);
             for (double t : {0, 2, 3, 7, 9, 12, 14, 15, 20, 22, 900, 903, 2000}) {
                 std::string b = RecHead(1, kT0 + t);
                 Put<uint32_t>(b, 0);
                 s.second.push_back(Packet(PKT_REC, b + Str("event")));
             }
             return s;
         },
         13},
        {"three numbers measured together at irregular times, then minutes later",
         [] {
             return MeasuredTogether({0, 4, 9, 12, 20, 27, 30, 200, 206, 215});
         },
         30},
        {"three numbers measured together every five minutes, the last after twenty",
         [] {
             return MeasuredTogether({0, 300, 600, 900, 1200, 2400});
         },
         18},
    };
    for (Layout layout : {Layout::OneStream, Layout::RestartPoints, Layout::SyncFlushes}) {
        for (const Case& c : cases) {
            for (bool damaged : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", " + Name(layout) + (damaged ? ", trailer damaged" : ""));
                EXPECT_EQ(TotalRecordsRead(dir.file("line.medra"), c.make(), layout, damaged), c.records);
            }
        }
    }
    // A number an hour for two days, damaged in the middle: only the
    // damaged hour is lost.
    Seconds hourly;
    hourly.descriptions = TrackInfo(2, REC_NUM, "HR", 0);
    for (int h = 0; h < 48; ++h)
        hourly.second.push_back(Num(2, kT0 + 3600.0 * h, 60));
    WriteFile(dir.file("hourly.medra"), hourly, Layout::RestartPoints);
    std::string bytes = ReadFile(dir.file("hourly.medra"));
    std::memset(bytes.data() + bytes.size() / 2, 0, 20);
    medra::test::WriteFile(dir.file("hourly.medra"), bytes);
    EXPECT_GE(RecordsPerTrack(dir.file("hourly.medra")).at("HR"), 46u);
}

// What our importers write, the reader reads: a trend of one sample an
// hour, a day, or over the importers' longest span.
TEST(RecFileLayouts, SlowTrendsAreRead)
{
    TempDir dir;
    for (double hz : {1.0 / 3600, 1.0 / 86400, kMinImportRateHz}) {
        SCOPED_TRACE(hz);
        Seconds s;
        s.descriptions = TrackInfo(1, REC_WAV, "TREND", float(hz));
        s.second.push_back(Wave(1, kT0, 1, 1));
        // A day of hourly samples; one sample at the slowest rate (24 would
        // end beyond what the reader takes).
        const uint32_t n = hz > 1e-6 ? 24 : 1;
        s.second.push_back(Wave(1, kT0 + 1 / hz, n, n));
        WriteFile(dir.file("t.medra"), s, Layout::OneStream);
        EXPECT_EQ(RecordsPerTrack(dir.file("t.medra")), (std::map<std::string, size_t>{{"TREND", 2}}));
    }
}

// A damaged first device description (its id, or its type byte) left the
// device's tracks without it for the whole file; the description repeated
// after each restart point attaches them.
TEST(RecFileLayouts, AWholeRepeatOfADeviceDescriptionAttachesItsTracks)
{
    TempDir dir;
    for (const char* damage : {"id", "type"}) {
        SCOPED_TRACE(damage);
        std::string first = DeviceInfo(1, "Monitor");
        if (std::string(damage) == "id")
            first[kPacketFrameBytes] ^= 0x40;
        else
            first[0] = char(0x49);
        Seconds s;
        s.descriptions = DeviceInfo(1, "Monitor") + TrackInfo(1, REC_WAV, "ECG", 10, 1);
        for (int k = 0; k < 5; ++k)
            s.second.push_back(Wave(1, kT0 + k, 10, 10));
        // The first description is the damaged one, the repeats are whole.
        GZWriter w;
        ASSERT_TRUE(w.Open(dir.file("dev.medra")));
        const std::string head = Header() + first + TrackInfo(1, REC_WAV, "ECG", 10, 1);
        ASSERT_TRUE(w.Write(head.data(), head.size()));
        for (const std::string& one : s.second) {
            ASSERT_TRUE(w.Flush());
            ASSERT_TRUE(w.Write(s.descriptions.data(), s.descriptions.size()));
            ASSERT_TRUE(w.Write(one.data(), one.size()));
        }
        ASSERT_TRUE(w.Close());
        DISPLAY bed("", {});
        ASSERT_TRUE(bed.ReadRecordingFile(dir.file("dev.medra"), false));
        for (TRACK* t : bed.GetTracks())
            if (t->name == "ECG") {
                ASSERT_NE(t->device, nullptr);
                EXPECT_EQ(t->device->name, "Monitor");
            }
    }
}

// Runs of flush marks (00 00 FF FF, each a restart candidate) inserted into
// a recording: opening reads the file's bytes a bounded number of times,
// whatever the run's length (it read the rest of the run again from each
// mark: 256 kB took minutes). The bytes read are counted, not the time.
TEST(RecFileLayouts, RunsOfFlushMarksOpenInLinearWork)
{
    TempDir dir;
    Seconds s = Bed(kT0, 200);
    WriteFile(dir.file("r.medra"), s, Layout::RestartPoints);
    const std::string good = ReadFile(dir.file("r.medra"));
    for (size_t markers : {size_t(64) << 10, size_t(256) << 10}) {
        for (const std::string& unit : {std::string("\x00\x00\xFF\xFF", 4), std::string("\x00\x00\x00\xFF\xFF", 5)}) {
            SCOPED_TRACE(std::to_string(markers) + " bytes of marks of " + std::to_string(unit.size()));
            std::string bytes = good.substr(0, good.size() / 2);
            while (bytes.size() < good.size() / 2 + markers)
                bytes += unit;
            bytes += good.substr(good.size() / 2);
            const std::string path = dir.file("m.medra");
            medra::test::WriteFile(path, bytes);
            const uint64_t before = BytesRead();
            const auto n = RecordsPerTrack(path);
            const uint64_t read = BytesRead() - before;
            EXPECT_LT(read, 16 * bytes.size() + (4u << 20)) << read;
            EXPECT_GE(n.at("ECG"), 200u - 3u);
        }
    }
}

// Files written by earlier builds (tests/core/fixtures/earlier-builds/BUILD:
// a live recording of the demonstration device, its Save As, crop and saved
// selection, a CSV import saved, and each cut at 60 %), with what that
// build's own reader read of each track (manifest.tsv: file, track name and
// device, records). Today's reader reads nothing fewer.
TEST(RecFileLayouts, FilesOfEarlierBuildsReadAtLeastAsTheyDid)
{
    const std::filesystem::path root = std::filesystem::path(MEDRA_TEST_DIR) / "core/fixtures/earlier-builds";
    size_t files = 0;
    for (const auto& build : std::filesystem::directory_iterator(root)) {
        if (!build.is_directory())
            continue;
        std::ifstream manifest(build.path() / "manifest.tsv");
        std::map<std::string, std::map<std::string, size_t>> want;
        std::string line;
        while (std::getline(manifest, line)) {
            const size_t a = line.find('\t'), b = line.rfind('\t');
            ASSERT_NE(a, b) << line;
            want[line.substr(0, a)][line.substr(a + 1, b - a - 1)] = std::stoul(line.substr(b + 1));
        }
        ASSERT_FALSE(want.empty()) << build.path();
        for (const auto& [file, tracks] : want) {
            SCOPED_TRACE(build.path().filename().string() + "/" + file);
            DISPLAY bed("", {});
            ASSERT_TRUE(bed.ReadRecordingFile((build.path() / file).string(), false));
            std::map<std::string, size_t> got;
            for (TRACK* t : bed.GetTracks()) {
                auto hold = t->LockShared();
                const std::string device = !t->device                ? "-"
                                           : t->device->name.empty() ? t->device->model
                                                                     : t->device->name;
                got[t->name + "|" + device] += t->recs.size();
            }
            for (const auto& [track, n] : tracks)
                EXPECT_GE(got[track], n) << track;
            ++files;
        }
    }
    EXPECT_GE(files, 20u);
}

// A record far outside its track, or outside the recording, comes back only
// where nothing says the data may be wrong or where its track goes on from
// it at its pace. A checksum failing anywhere, the trailer's too (a changed
// byte zlib inflates without noticing), is damage: then a record held aside
// comes back only within a run of its track (records continuing one another,
// as a clock set while recording gives; in a file with restart points,
// across them) or continued by its track in a later second, never alone,
// and never a stretch moved as one, a run whose clock damage scaled, a run
// of one time, or records of three tracks moved together out of the
// recording. In a file with sync flushes damage that zlib does not notice
// moves records of every second after it alike.
TEST(RecFileLayouts, FarOffRecordsComeBackInADamagedFileOnlyAsRuns)
{
    TempDir dir;
    constexpr double far = 40 * 86400.0;
    struct Case {
        const char* what;
        std::vector<Layout> layouts;
        // Adds the records to the seconds; how many it added.
        size_t (*add)(Seconds&);
        size_t keptWhenDamaged;  // of those added
    };
    const std::vector<Layout> stretches = {Layout::RestartPoints, Layout::SyncFlushes};
    const std::vector<Layout> all = {Layout::OneStream, Layout::RestartPoints, Layout::SyncFlushes};
    const Case cases[] = {
        {"a number at 1970", all,
         [](Seconds& s) {
             s.second[50] += Num(2, 3600, 60);
             return size_t(1);
         },
         0},
        {"a stretch of ten wave blocks moved 40 days", stretches,
         [](Seconds& s) {
             for (int k = 0; k < 10; ++k)
                 s.second[50] += Wave(1, kT0 + 50 + far + k * 0.1, 1, 1);
             return size_t(10);
         },
         0},
        {"a device 40 days off", all,
         [](Seconds& s) {
             s.descriptions += TrackInfo(3, REC_WAV, "PLETH", 10);
             for (int k = 0; k < 100; ++k)
                 s.second[k] += Wave(3, kT0 + far + k, 10, 10);
             return size_t(100);
         },
         100},
        {"a run of blocks with their clock doubled", all,
         [](Seconds& s) {
             for (int k = 0; k < 20; ++k)
                 s.second[50] += Wave(1, 2 * (kT0 + 50 + k), 10, 10);
             return size_t(20);
         },
         0},
        {"a run of blocks with their clock doubled, one a second", all,
         [](Seconds& s) {
             for (int k = 0; k < 20; ++k)
                 s.second[50 + k] += Wave(1, 2 * (kT0 + 50 + k), 10, 10);
             return size_t(20);
         },
         0},
        {"a run of numbers at half their pace", all,
         [](Seconds& s) {
             for (int k = 0; k < 20; ++k)
                 s.second[50] += Num(2, (kT0 + 50 + k) / 2, 60);
             return size_t(20);
         },
         0},
        {"a run of numbers at half their pace, one a second", all,
         [](Seconds& s) {
             for (int k = 0; k < 20; ++k)
                 s.second[50 + k] += Num(2, (kT0 + 50 + k) / 2, 60);
             return size_t(20);
         },
         0},
        {"a block and a number at one time near 1970 in the last ten seconds", all,
         [](Seconds& s) {
             for (int k = 90; k < 100; ++k)
                 s.second[k] += Wave(1, 3600, 10, 10) + Num(2, 3600, 60);
             return size_t(20);
         },
         0},
        {"a new track's numbers, one a second, all at one time 40 days off", all,
         [](Seconds& s) {
             s.descriptions += TrackInfo(3, REC_NUM, "SPO2", 0);
             for (int k = 0; k < 20; ++k)
                 s.second[50 + k] += Num(3, kT0 + far, 97);
             return size_t(20);
         },
         0},
        {"three tracks moved together 78 s past the end", all,
         [](Seconds& s) {
             s.descriptions += TrackInfo(3, REC_NUM, "SPO2", 0);
             for (int k = 0; k < 100; ++k)
                 s.second[k] += Num(3, kT0 + k, 97);
             s.second[50] += Wave(1, kT0 + 178, 10, 10) + Num(2, kT0 + 178, 60) + Num(3, kT0 + 178, 97);
             return size_t(103);
         },
         100},
    };
    for (const Case& c : cases) {
        for (Layout layout : c.layouts) {
            for (bool damaged : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", " + Name(layout) + (damaged ? ", trailer damaged" : ""));
                Seconds s = Bed();
                const size_t added = c.add(s);
                EXPECT_EQ(TotalRecordsRead(dir.file("far.medra"), s, layout, damaged),
                          200 + (damaged ? c.keptWhenDamaged : added));
            }
        }
    }
}

// A file whose stream has sync flushes, with one bit flipped near its end
// that zlib inflates without noticing (tests/core/fixtures/sync-flushed,
// made by its make.py): the times of the records of the last four seconds,
// of every track of one device and two of another, read as 1970 (about
// 1e-302 s, each record keeping its own lowest bytes). They are refused,
// the load says how many, and every other record is read: the bed spans
// the recording, and a copy saved from it holds what the bed holds.
TEST(RecFileLayouts, ARunMovedTo1970ByOneFlipInASyncFlushedFileIsRefusedAndCounted)
{
    TempDir dir;
    const std::string fixture = std::string(MEDRA_TEST_DIR) + "/core/fixtures/sync-flushed/recording.medra";
    const std::string good = ReadFile(fixture);
    ASSERT_EQ(good.size(), 37948u);
    std::string bytes = good;
    bytes[32266] = char(bytes[32266] ^ 0x80);
    const std::string flipped = dir.file("flipped.medra");
    medra::test::WriteFile(flipped, bytes);
    // zlib inflates all of it (only the stream's checksum fails), and the
    // flip changed nothing but the times of records.
    EXPECT_EQ(InflatedBeforeDamage(bytes), InflatedBeforeDamage(good));
    const std::vector<FilePacket> before = FilePackets(fixture), after = FilePackets(flipped);
    ASSERT_EQ(before.size(), after.size());
    size_t moved = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i].body == after[i].body)
            continue;
        ASSERT_EQ(before[i].type, PKT_REC);
        std::string a = before[i].body, b = after[i].body;
        double time;
        std::memcpy(&time, b.data() + 2, sizeof time);
        EXPECT_LT(std::fabs(time), 1e-6);
        EXPECT_EQ(a.erase(2, sizeof time), b.erase(2, sizeof time));
        ++moved;
    }
    EXPECT_GT(moved, 200u);
    const size_t recorded = Total(RecordsPerTrack(fixture));

    LogCapture log;
    DISPLAY bed(std::vector<std::string>{flipped});
    bed.WaitFileThreads();
    ASSERT_TRUE(bed.ShowsFile());
    EXPECT_EQ(Total(RecordsPerTrack(bed)) + moved, recorded);
    EXPECT_EQ(bed.GetStartTime(), kT0);
    EXPECT_LT(bed.GetEndTime(), kT0 + 20);
    EXPECT_EQ(bed.ReadRefusedTimes(), moved);
    const std::string status = bed.GetStatus().text;
    // Every packet inflated whole: the reason said is the checksum, not a file cut short.
    EXPECT_EQ(status, "The file flipped.medra ends with a checksum that does not match its data: damage may have "
                      "changed values in it (" +
                          std::to_string(moved) + " records were refused for their time)");
    EXPECT_TRUE(log.Contains(": " + std::to_string(moved) + " records refused for a time"));
    bed.SaveRange(dir.file("copy.medra"), 0, 0);
    bed.WaitFileThreads();
    DISPLAY copy(std::vector<std::string>{dir.file("copy.medra")});
    copy.WaitFileThreads();
    EXPECT_EQ(RecordsPerTrack(copy), RecordsPerTrack(bed));
    EXPECT_EQ(copy.GetStartTime(), kT0);
    EXPECT_FALSE(copy.ReadIncomplete());
}

// Two devices 40 days apart in a file of one stream damaged at 70 %: the
// far device keeps what lies before the damage's reach, as the near one.
TEST(RecFileLayouts, AFarDeviceInADamagedStreamKeepsWhatLiesBeforeTheDamage)
{
    TempDir dir;
    Seconds s;
    s.descriptions = DeviceInfo(1, "A") + DeviceInfo(2, "B") + TrackInfo(1, REC_WAV, "ECG", 250, 1) +
                     TrackInfo(2, REC_WAV, "PLETH", 250, 2);
    for (int k = 0; k < 400; ++k)
        s.second.push_back(Wave(1, kT0 + k, 250, 250) + Wave(2, kT0 + 40 * 86400.0 + k, 250, 250));
    WriteFile(dir.file("two.medra"), s, Layout::OneStream);
    std::string bytes = ReadFile(dir.file("two.medra"));
    std::memset(bytes.data() + bytes.size() * 7 / 10, 0, 40);
    medra::test::WriteFile(dir.file("two.medra"), bytes);
    const auto n = RecordsPerTrack(dir.file("two.medra"));
    ASSERT_TRUE(n.count("ECG"));
    EXPECT_GE(n.at("ECG"), 200u);
    ASSERT_TRUE(n.count("PLETH"));
    EXPECT_GE(n.at("PLETH") + 1, n.at("ECG"));
}

// What a monitor legally writes around a pause, read whole in every layout
// also where the stream's checksum fails: a track that comes back at
// another pace (its numbers every 5 s, then every second, or the other way)
// and a monitor that comes back for a moment, every track stamped at one
// time. Damage that moves records of many tracks to one time in the middle
// of the file, or a stretch to another pace, is still refused.
TEST(RecFileLayouts, ATrackBackAtAnotherPaceOrABriefResumeReadsWholeInADamagedFile)
{
    TempDir dir;
    // Eight numbers measured together at each of these times, a second of
    // the file each; the waves of three tracks in the seconds given.
    const auto monitor = [](const std::vector<double>& times, const std::vector<double>& waves = {}) {
        Seconds s;
        for (uint16_t id = 1; id <= 8; ++id)
            s.descriptions += TrackInfo(id, REC_NUM, "N" + std::to_string(id), 0);
        for (uint16_t id = 9; id <= 11; ++id)
            s.descriptions += TrackInfo(id, REC_WAV, "W" + std::to_string(id), 10);
        for (double t : times) {
            std::string second;
            if (std::find(waves.begin(), waves.end(), t) != waves.end())
                for (uint16_t id = 9; id <= 11; ++id)
                    second += Wave(id, kT0 + t, 10, 10);
            for (uint16_t id = 1; id <= 8; ++id)
                second += Num(id, kT0 + t, 60);
            s.second.push_back(second);
        }
        return s;
    };
    const auto every = [](double from, double to, double step) {
        std::vector<double> v;
        for (double t = from; t < to; t += step)
            v.push_back(t);
        return v;
    };
    const auto join = [](std::vector<double> a, const std::vector<double>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        Seconds s;
        size_t records;
        size_t keptWhenDamaged;
    };
    const std::vector<double> waved = every(0, 300, 1);
    const Case cases[] = {
        {"every 5 s for 300 s, a pause of 180 s, then every second",
         monitor(join(every(0, 300, 5), every(480, 780, 1))), 2880, 2880},
        {"every second for 600 s, a pause of 600 s, then every 5 s",
         monitor(join(every(0, 600, 1), every(1200, 3600, 5))), 8640, 8640},
        {"300 s with waves, a pause of 100 s, then one second of every track",
         monitor(join(waved, {400}), join(waved, {400})), 3311, 3311},
        {"300 s, a pause of 600 s, then two seconds of every track", monitor(join(every(0, 300, 1), {900, 901})), 2416,
         2416},
        {"every second for 300 s, ten seconds of three tracks at another pace 5 min past the end",
         [&] {
             Seconds s = monitor(every(0, 300, 1));
             for (int k = 0; k < 10; ++k)
                 for (uint16_t id = 1; id <= 3; ++id)
                     s.second[100 + k] += Num(id, kT0 + 600 + 5 * k, 60);
             return s;
         }(),
         2430, 2400},
        {"every second for 300 s, eight tracks moved together 5 min past the end in the middle",
         [&] {
             Seconds s = monitor(every(0, 300, 1));
             for (uint16_t id = 1; id <= 8; ++id)
                 s.second[100] += Num(id, kT0 + 600, 60);
             return s;
         }(),
         2408, 2400},
        {"every second for 300 s, eight tracks moved together 5 min before the start in the middle",
         [&] {
             Seconds s = monitor(every(0, 300, 1));
             for (uint16_t id = 1; id <= 8; ++id)
                 s.second[100] += Num(id, kT0 - 300, 60);
             return s;
         }(),
         2408, 2400},
    };
    for (Layout layout : {Layout::OneStream, Layout::RestartPoints, Layout::SyncFlushes}) {
        for (const Case& c : cases) {
            for (bool damaged : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", " + Name(layout) + (damaged ? ", trailer damaged" : ""));
                EXPECT_EQ(TotalRecordsRead(dir.file("pause.medra"), c.s, layout, damaged),
                          damaged ? c.keptWhenDamaged : c.records);
            }
        }
    }
}

// Damage that zlib does not notice moved every time of a file's first
// stretch with records 40 years ahead: they are refused and counted, and
// the bed spans the recording.
TEST(RecFileLayouts, AFirstStretchMovedFarOffLeavesTheSpanToTheRest)
{
    TempDir dir;
    constexpr double ahead = 40 * 365 * 86400.0;
    for (Layout layout : {Layout::RestartPoints, Layout::SyncFlushes}) {
        SCOPED_TRACE(Name(layout));
        Seconds s = Bed();
        s.second[0] = "";
        for (int k = 0; k < 10; ++k)
            s.second[0] += Wave(1, kT0 + ahead + k * 0.1, 1, 1) + Num(2, kT0 + ahead + k * 0.1, 60);
        const std::string path = dir.file("first.medra");
        WriteFile(path, s, layout);
        DamageChecksum(path);
        DISPLAY bed(std::vector<std::string>{path});
        bed.WaitFileThreads();
        ASSERT_TRUE(bed.ShowsFile());
        EXPECT_EQ(Total(RecordsPerTrack(bed)), 198u);
        EXPECT_EQ(bed.ReadRefusedTimes(), 20u);
        EXPECT_EQ(bed.GetStartTime(), kT0 + 1);
        EXPECT_LT(bed.GetEndTime(), kT0 + 101);
    }
}

// A monitor back for a moment beside a device whose waves come in long
// blocks (written when whole, minutes after their time, as a saved copy's
// long pieces are): what the other device's blocks cover is the recording,
// and the monitor's records sit where the file's order puts them. Read
// whole in every layout and in a saved copy, also where the checksum fails.
TEST(RecFileLayouts, ABriefResumeBesideLongWaveBlocksReadsWholeInADamagedFile)
{
    TempDir dir;
    // Monitor 1: five numbers and two waves each second for 300 s, then for
    // `len` seconds from `back`; device 2: two waves in blocks of `block`
    // seconds, each written at its end, for 1200 s.
    const auto make = [](double block, double back, int len) {
        Seconds s;
        s.descriptions = DeviceInfo(1, "Monitor") + DeviceInfo(2, "Other");
        for (uint16_t id = 1; id <= 5; ++id)
            s.descriptions += TrackInfo(id, REC_NUM, "N" + std::to_string(id), 0, 1);
        for (uint16_t id = 6; id <= 9; ++id)
            s.descriptions += TrackInfo(id, REC_WAV, "W" + std::to_string(id), 10, id <= 7 ? 1 : 2);
        for (int t = 0; t <= 1200; ++t) {
            std::string second;
            if (t >= block && std::fmod(t, block) == 0)
                for (uint16_t id = 8; id <= 9; ++id)
                    second += Wave(id, kT0 + t - block, uint32_t(10 * block), uint32_t(10 * block));
            if (t < 300 || (t >= back && t < back + len)) {
                for (uint16_t id = 6; id <= 7; ++id)
                    second += Wave(id, kT0 + t, 10, 10);
                for (uint16_t id = 1; id <= 5; ++id)
                    second += Num(id, kT0 + t, 60);
            }
            s.second.push_back(second);
        }
        return s;
    };
    struct Case {
        double block, back;
        int len;
        bool copy;  // a saved copy of it too
    };
    const Case cases[] = {{1, 905, 2, false}, {65, 905, 2, false}, {120, 905, 1, false}, {300, 1199, 1, true}};
    for (const Case& c : cases) {
        const std::string what = "blocks of " + std::to_string(int(c.block)) + " s, back at " +
                                 std::to_string(int(c.back)) + " s for " + std::to_string(c.len);
        const size_t records = 2 * size_t(1200 / c.block) + 7 * size_t(300 + c.len);
        const Seconds s = make(c.block, c.back, c.len);
        for (Layout layout : {Layout::OneStream, Layout::RestartPoints, Layout::SyncFlushes}) {
            SCOPED_TRACE(what + ", " + Name(layout));
            EXPECT_EQ(TotalRecordsRead(dir.file("brief.medra"), s, layout, true), records);
        }
        if (!c.copy)
            continue;
        SCOPED_TRACE(what + ", a saved copy");
        WriteFile(dir.file("brief.medra"), s, Layout::OneStream);
        DISPLAY bed(std::vector<std::string>{dir.file("brief.medra")});
        bed.WaitFileThreads();
        ASSERT_TRUE(bed.SaveRange(dir.file("copy.medra"), 0, 0));
        bed.WaitFileThreads();
        // The copy writes the records in pieces of its own.
        const auto whole = RecordsPerTrack(dir.file("copy.medra"));
        DamageChecksum(dir.file("copy.medra"));
        EXPECT_EQ(RecordsPerTrack(dir.file("copy.medra")), whole);
    }
}

namespace {
// How a device stamps a message: every value at one time (as the BIS
// monitor does), or each value as its driver parses it, microseconds apart
// (as the demonstration device does).
enum class Stamps { OneTime, AsParsed };
// What records beside it: nothing, a monitor on the same clock (a wave
// block and a number each second), a second device stamping as it does, or
// a device of long wave blocks written when whole (60 or 100 s).
enum class Beside { Nothing, Monitor, SameKind, Blocks60, Blocks100 };

// A recording of kStepBefore seconds, then a pause of `pause` seconds
// (only the long wave blocks go on), then `after` seconds; the computer's
// clock is set by `step` seconds at the end of the first part. Device 1
// stamps its messages as `stamps` says: six numbers each second and an
// EEG block stamped half a second after them, or two waves each second and
// twelve numbers every other second. The message of second `moveAt` (its
// numbers, of every device of that kind), and of the `moveSeconds` - 1
// after it, is moved by `moveBy`, as damage that zlib does not notice
// moves it. `records` counts what is written.
struct StepRecording {
    Stamps stamps;
    Beside beside;
    double step = 0;
    int pause = 0, after = 0;
    int moveAt = -1;
    double moveBy = 0;
    int moveSeconds = 1;
};
constexpr int kStepBefore = 100;

Seconds Recording(const StepRecording& c, size_t& records)
{
    const int kinds = c.beside == Beside::SameKind ? 2 : 1;
    Seconds s;
    s.descriptions = DeviceInfo(1, "Dev1") + DeviceInfo(2, "Dev2") + DeviceInfo(3, "Blocks");
    for (int d = 0; d < kinds; ++d) {
        const uint16_t base = uint16_t(d * 20);
        if (c.stamps == Stamps::OneTime) {
            for (uint16_t i = 1; i <= 6; ++i)
                s.descriptions += TrackInfo(base + i, REC_NUM, "N" + std::to_string(i), 0, d + 1);
            s.descriptions += TrackInfo(base + 7, REC_WAV, "EEG", 16, d + 1);
        } else {
            s.descriptions +=
                TrackInfo(base + 1, REC_WAV, "ECG", 10, d + 1) + TrackInfo(base + 2, REC_WAV, "PLETH", 10, d + 1);
            for (uint16_t i = 3; i <= 14; ++i)
                s.descriptions += TrackInfo(base + i, REC_NUM, "N" + std::to_string(i), 0, d + 1);
        }
    }
    s.descriptions +=
        TrackInfo(50, REC_WAV, "MW", 10, 2) + TrackInfo(51, REC_NUM, "MN", 0, 2) + TrackInfo(60, REC_WAV, "LONG", 1, 3);
    const double block = c.beside == Beside::Blocks60 ? 60 : c.beside == Beside::Blocks100 ? 100 : 0;
    records = 0;
    const int end = kStepBefore + c.pause + c.after;
    for (int k = 0; k < end; ++k) {
        const double wall = kT0 + k + (k >= kStepBefore ? c.step : 0);
        std::string one;
        if (k < kStepBefore || k >= kStepBefore + c.pause) {
            const double moved = k >= c.moveAt && k < c.moveAt + c.moveSeconds ? c.moveBy : 0;
            for (int d = 0; d < kinds; ++d) {
                const uint16_t base = uint16_t(d * 20);
                if (c.stamps == Stamps::OneTime) {
                    for (uint16_t i = 1; i <= 6; ++i)
                        one += Num(base + i, wall + moved, 50);
                    one += Wave(base + 7, wall + 0.5, 16, 16);
                    records += 7;
                } else {
                    one += Wave(base + 1, wall, 10, 10) + Wave(base + 2, wall, 10, 10);
                    records += 2;
                    if (k % 2 == 0) {
                        for (uint16_t i = 3; i <= 14; ++i)
                            one += Num(base + i, wall + moved + 0.02 + i * 3e-6, 50);
                        records += 12;
                    }
                }
            }
            if (c.beside == Beside::Monitor) {
                one += Wave(50, wall, 10, 10) + Num(51, wall, 60);
                records += 2;
            }
        }
        if (block != 0 && (k + 1) % int(block) == 0) {
            one += Wave(60, wall + 1 - block, uint32_t(block), uint32_t(block));
            ++records;
        }
        if (!one.empty())
            s.second.push_back(one);
    }
    return s;
}
}  // namespace

// The computer's clock set back an hour during a pause, or ninety seconds
// or an hour while recording, or ahead an hour during a pause, with two,
// five or thirty seconds recorded after it, by a device stamping each
// message at one time or its values microseconds apart, alone or beside a
// monitor or a device of long wave blocks: in every layout, with the
// stream's checksum broken (every packet whole) or the file cut before its
// trailer, every record is read. The messages after the step go on from
// one another at their device's pace, or lie among their device's records.
TEST(RecFileLayouts, MessagesAfterAClockStepReadWholeInADamagedFile)
{
    TempDir dir;
    struct Step {
        double step;
        int pause;
    };
    const Step steps[] = {{-3600, 120}, {-3600, 0}, {-90, 0}, {3600, 120}};
    const std::string path = dir.file("step.medra");
    for (Stamps stamps : {Stamps::OneTime, Stamps::AsParsed}) {
        for (Beside beside : {Beside::Nothing, Beside::Monitor, Beside::Blocks60, Beside::Blocks100}) {
            for (const Step& st : steps) {
                for (int after : {2, 5, 30}) {
                    size_t records = 0;
                    const Seconds s = Recording({stamps, beside, st.step, st.pause, after}, records);
                    for (Layout layout : {Layout::OneStream, Layout::RestartPoints, Layout::SyncFlushes}) {
                        WriteFile(path, s, layout);
                        const std::string whole = ReadFile(path);
                        for (bool cut : {false, true}) {
                            SCOPED_TRACE(std::string(stamps == Stamps::OneTime ? "one time" : "as parsed") +
                                         ", beside " + std::to_string(int(beside)) + ", a step of " +
                                         std::to_string(int(st.step)) + " s after a pause of " +
                                         std::to_string(st.pause) + " s, " + std::to_string(after) + " s after it, " +
                                         Name(layout) + (cut ? ", cut before the trailer" : ", checksum broken"));
                            std::string bytes = whole;
                            if (cut)
                                bytes.resize(bytes.size() - 8);
                            else
                                bytes[bytes.size() - 6] ^= 1;
                            medra::test::WriteFile(path, bytes);
                            EXPECT_EQ(Total(RecordsPerTrack(path)), records);
                        }
                    }
                }
            }
        }
    }
}

// The other side: one message of a device moved by damage away from its
// device's records (200 s, 50 minutes or a day before the recording, or,
// as a flipped byte moved both devices' numbers, 65.6 s before it) with
// nothing of its device going on from it, or two whose device goes on at
// its old times after them, are refused whole and counted,
// whether its values share one time or lie microseconds apart; every other
// record is read, and a copy saved from the bed spans the recording.
TEST(RecFileLayouts, AMessageMovedAwayFromItsDeviceIsRefusedWhole)
{
    TempDir dir;
    struct Case {
        const char* what;
        StepRecording recording;
        size_t moved;
        bool flushed = true;  // read with restart points and sync flushes too
    };
    const Case cases[] = {
        {"as parsed, 200 s back", {Stamps::AsParsed, Beside::Monitor, 0, 0, 0, 50, -200}, 12},
        {"as parsed, 50 minutes back", {Stamps::AsParsed, Beside::Monitor, 0, 0, 0, 50, -3000}, 12},
        {"as parsed, a day back", {Stamps::AsParsed, Beside::Nothing, 0, 0, 0, 50, -86400}, 12},
        {"as parsed, both devices 65.6 s before the start",
         {Stamps::AsParsed, Beside::SameKind, 0, 0, 0, 50, -115.6},
         24},
        {"one time, 200 s back", {Stamps::OneTime, Beside::Monitor, 0, 0, 0, 50, -200}, 6},
        {"one time, an hour ahead", {Stamps::OneTime, Beside::Nothing, 0, 0, 0, 50, 3600}, 6},
        // Two messages moved alike (a time's bytes that later ones copy, in
        // a stream without flushes): they go on from one another, but their
        // device goes on at its old times after them.
        {"as parsed, two messages 200 s back", {Stamps::AsParsed, Beside::Monitor, 0, 0, 0, 50, -200, 4}, 24, false},
    };
    const std::string path = dir.file("moved.medra");
    for (const Case& c : cases) {
        size_t records = 0;
        const Seconds s = Recording(c.recording, records);
        for (Layout layout : {Layout::OneStream, Layout::RestartPoints, Layout::SyncFlushes}) {
            if (layout != Layout::OneStream && !c.flushed)
                continue;
            SCOPED_TRACE(std::string(c.what) + ", " + Name(layout));
            WriteFile(path, s, layout);
            DamageChecksum(path);
            DISPLAY bed(std::vector<std::string>{path});
            bed.WaitFileThreads();
            ASSERT_TRUE(bed.ShowsFile());
            EXPECT_EQ(Total(RecordsPerTrack(bed)), records - c.moved);
            EXPECT_EQ(bed.ReadRefusedTimes(), c.moved);
            EXPECT_NE(
                bed.GetStatus().text.find("(" + std::to_string(c.moved) + " records were refused for their time)"),
                std::string::npos)
                << bed.GetStatus().text;
            EXPECT_EQ(bed.GetStartTime(), kT0);
            bed.SaveRange(dir.file("copy.medra"), 0, 0);
            bed.WaitFileThreads();
            DISPLAY copy(std::vector<std::string>{dir.file("copy.medra")});
            copy.WaitFileThreads();
            EXPECT_EQ(copy.GetStartTime(), kT0);
            EXPECT_EQ(RecordsPerTrack(copy), RecordsPerTrack(bed));
        }
    }
}

// One value of a device's message moved by damage away from its device (a
// flipped bit of its time), the device going on at its old times after it:
// refused and counted, in every layout, whether the message has one track
// or two. The same value where the device's clock was set and nothing of
// it follows (the recording ended a second later) is read.
TEST(RecFileLayouts, OneValueMovedAwayFromItsGoingDeviceIsRefused)
{
    TempDir dir;
    // A monitor of a wave and two numbers each second for 100 s, its wave
    // and numbers one message each; the numbers of second `at` moved by
    // `by` (the second only when `both` is false).
    const auto make = [](int at, double by, bool both, int seconds) {
        Seconds s;
        s.descriptions = DeviceInfo(1, "Monitor") + TrackInfo(1, REC_WAV, "ECG", 10, 1) +
                         TrackInfo(2, REC_NUM, "HR", 0, 1) + TrackInfo(3, REC_NUM, "SPO2", 0, 1);
        for (int k = 0; k < seconds; ++k) {
            const double moved = k == at ? by : 0;
            s.second.push_back(Wave(1, kT0 + k, 10, 10) + Num(2, kT0 + k + 0.3 + (both ? moved : 0), 60) +
                               Num(3, kT0 + k + 0.3 + moved, 97));
        }
        return s;
    };
    struct Case {
        const char* what;
        Seconds s;
        size_t refused;
    };
    const Case cases[] = {
        {"one of two numbers 256 s ahead", make(50, 256, false, 100), 1},
        {"one of two numbers 4096 s back", make(50, -4096, false, 100), 1},
        {"one of two numbers 65536 s back", make(50, -65536, false, 100), 1},
        {"both numbers 200 s back", make(50, -200, true, 100), 2},
        {"both numbers of the last second an hour back", make(99, -3600, true, 100), 0},
    };
    const std::string path = dir.file("one.medra");
    for (const Case& c : cases) {
        for (Layout layout : {Layout::OneStream, Layout::RestartPoints, Layout::SyncFlushes}) {
            SCOPED_TRACE(std::string(c.what) + ", " + Name(layout));
            WriteFile(path, c.s, layout);
            DamageChecksum(path);
            DISPLAY bed(std::vector<std::string>{path});
            bed.WaitFileThreads();
            ASSERT_TRUE(bed.ShowsFile());
            EXPECT_EQ(Total(RecordsPerTrack(bed)), 300 - c.refused);
            EXPECT_EQ(bed.ReadRefusedTimes(), c.refused);
        }
    }
}

// A file that describes each track once, at its start (as older builds
// wrote), damaged in the stretch of the descriptions: the records after it
// have no track to go to. The load names each track whose description it
// could not read (by its id, or by the name of a description it refused)
// and counts the records it could not place, in the status line and the
// log. The same file whole, or describing its tracks again after each
// restart point, says nothing of it.
TEST(RecFileLayouts, ALostDescriptionIsNamedWithTheRecordsItCost)
{
    TempDir dir;
    struct Case {
        const char* what;
        bool describedOnce, damaged;
        float rate;
        std::string said;  // "" when nothing is said
    };
    const Case cases[] = {
        {"described once, its first second damaged", true, true, 10,
         "the description of 2 tracks (track 1, track 2) could not be read: 198 records could not be placed"},
        {"described once, whole", true, false, 10, ""},
        {"described after each restart point, its first second damaged", false, true, 10, ""},
        {"a wave described at rate 0", true, false, 0,
         "the description of 1 track (\"ECG\" (track 1)) could not be read: 100 records could not be placed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Seconds s = Bed();
        s.descriptions = TrackInfo(1, REC_WAV, "ECG", c.rate) + TrackInfo(2, REC_NUM, "HR", 0);
        if (c.describedOnce) {
            s.second[0] = s.descriptions + s.second[0];
            s.descriptions.clear();
        }
        const std::string path = dir.file("once.medra");
        WriteFile(path, s, Layout::RestartPoints);
        if (c.damaged) {
            std::string bytes = ReadFile(path);
            const uint64_t first = GZRestartCandidate(path, 0), second = GZRestartCandidate(path, first);
            ASSERT_LT(second, bytes.size());
            std::memset(bytes.data() + (first + second) / 2, 0, 8);
            medra::test::WriteFile(path, bytes);
        }
        LogCapture log;
        DISPLAY bed(std::vector<std::string>{path});
        bed.WaitFileThreads();
        ASSERT_TRUE(bed.ShowsFile());
        const std::string status = bed.GetStatus().text;
        if (c.said.empty()) {
            EXPECT_EQ(status.find("could not be read"), std::string::npos) << status;
            EXPECT_FALSE(log.Contains("could not be read"));
        } else {
            EXPECT_NE(status.find("once.medra was incomplete; showing what could be read; "), std::string::npos)
                << status;
            EXPECT_NE(status.find(c.said), std::string::npos) << status;
            EXPECT_TRUE(log.Contains(c.said));
            // The brief leads with the count of records the tracks held.
            const std::string records = c.said.substr(c.said.rfind(": ") + 2);
            EXPECT_EQ(bed.GetStatus().brief.rfind(records + ": the file once.medra was incomplete", 0), 0u)
                << bed.GetStatus().brief;
        }
    }
}

// A file that ends early (a recording ended by a crash or a full disk) is
// said to be cut short, not damaged, in every layout; damage in a stream
// that ends after it is said to be damage.
TEST(RecFileLayouts, AFileThatEndsEarlyIsSaidToBeCut)
{
    TempDir dir;
    const std::string path = dir.file("early.medra");
    for (Layout layout : {Layout::OneStream, Layout::RestartPoints, Layout::SyncFlushes}) {
        for (bool cut : {true, false}) {
            // Damage in a stream without restart points is read up to a
            // reach before it: the file is long enough to keep something.
            if (!cut && layout != Layout::OneStream)
                continue;
            SCOPED_TRACE(std::string(Name(layout)) + (cut ? ", cut" : ", zeros"));
            WriteFile(path, Bed(kT0, cut ? 100 : 3000), layout);
            std::string bytes = ReadFile(path);
            if (cut)
                bytes.resize(bytes.size() * 6 / 10);
            else
                std::memset(bytes.data() + bytes.size() * 9 / 10, 0, 40);
            medra::test::WriteFile(path, bytes);
            LogCapture log;
            DISPLAY bed(std::vector<std::string>{path});
            bed.WaitFileThreads();
            ASSERT_TRUE(bed.ShowsFile());
            EXPECT_NE(bed.GetStatus().text.find("early.medra was incomplete"), std::string::npos);
            EXPECT_EQ(log.Contains("early.medra: the file is cut short after "), cut);
            EXPECT_EQ(log.Contains("early.medra: the file is damaged after "), !cut);
        }
    }
}

// The last second of a recording with restart points, moved an hour back
// by damage that zlib does not notice: its messages go on from one
// another (waves in half-second blocks), but within the one stretch that
// damage changed, and nothing of the device follows them. They are
// refused and counted; the same seconds read from a file of one stream,
// where a clock set back before the last second looks the same, come back.
TEST(RecFileLayouts, TheLastStretchMovedAsOneIsRefused)
{
    TempDir dir;
    Seconds s;
    s.descriptions = DeviceInfo(1, "Monitor");
    for (uint16_t id = 1; id <= 3; ++id)
        s.descriptions += TrackInfo(id, REC_WAV, "W" + std::to_string(id), 10, 1);
    s.descriptions += TrackInfo(4, REC_NUM, "N", 0, 1);
    for (int k = 0; k < 100; ++k) {
        const double t = kT0 + k - (k == 99 ? 3600 : 0);
        std::string one;
        // The number of the first half's message after the second's waves.
        for (double half : {0.0, 0.5})
            for (uint16_t id = 1; id <= 3; ++id)
                one += Wave(id, t + half, 5, 5);
        s.second.push_back(one + Num(4, t, 60));
    }
    const std::string path = dir.file("last.medra");
    for (Layout layout : {Layout::RestartPoints, Layout::OneStream}) {
        SCOPED_TRACE(Name(layout));
        WriteFile(path, s, layout);
        DamageChecksum(path);
        DISPLAY bed(std::vector<std::string>{path});
        bed.WaitFileThreads();
        ASSERT_TRUE(bed.ShowsFile());
        const size_t refused = layout == Layout::RestartPoints ? 7 : 0;
        EXPECT_EQ(Total(RecordsPerTrack(bed)), 700u - refused);
        EXPECT_EQ(bed.ReadRefusedTimes(), refused);
    }
}
