// Files written by this program end every stretch with a check of what it
// holds: the reader reads a stretch whose check matches as it stands,
// whatever its records' times, drops one whose check fails, and reads a
// last stretch without a check only near what the checked ones show.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/AppState.h"
#include "core/ByteOrder.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/GZ.h"
#include "core/Rec.h"
#include "core/RecFile.h"
#include "core/Track.h"
#include "support/LogCapture.h"
#include "support/RecFileBytes.h"
#include "support/bed_support.h"
#include "support/support.h"

using namespace medra::test;
using byte_order::Get;

namespace {

constexpr double kStart = 1709647629.0;
// The ticks a device sends on: a wave block of this length each, and a
// restart point (as the recording thread places one) every four.
constexpr double kTick = 0.25;
constexpr int kWaveRate = 40;

struct Recording {
    const char* what;
    int devices = 3;
    int seconds = 40;
    // The clock is set by `step` seconds at `stepAt` seconds into the
    // recording, and set right again `back` seconds later (0: never).
    double stepAt = 0, step = 0, back = 0;
    // Numbers sent every this many ticks, each value stamped `spacing` after
    // the one before (as a driver stamping each value as it parses it).
    int numberEvery = 4;
    double spacing = 0;
    int numbers = 3;
    bool waves = true;
    // Device 0 sends one message after the step, then nothing.
    bool firstStopsAfterStep = false;
    // The bed's track ids go on from here (0: from 1), as in a bed that has
    // described that many tracks before.
    uint32_t firstTrackId = 0;
};

// Every record written, per track name: its times.
using Written = std::map<std::string, std::multiset<double>>;

struct Fixture {
    TempDir dir;
    FakeClock clock{kStart};
    Fixture()
    {
        SetConfig("SAVEDIR", dir.path().string());
        SetConfig("FILENAME_TEMPLATE", "%r");
        GetAppState().programVersion = 0x00090901;
    }
    ~Fixture() { ReplaceConfigMap({}); }

    // Records the recording through the bed's recorder; gives the file and
    // what was written, and saves the bed too (`saved`).
    Written Record(const Recording& r, std::string& recorded, std::string& saved)
    {
        Written written;
        DISPLAY bed("CK", {});
        bed.SetUtcOffset(0);
        if (r.firstTrackId != 0)
            bed.SkipTrackIds(r.firstTrackId);
        struct Dev {
            FakeDevice* d;
            TRACK* wave;
            std::vector<std::string> numbers;
        };
        std::vector<Dev> devs;
        for (int i = 0; i < r.devices; ++i) {
            auto* d = new FakeDevice("Mon" + std::to_string(i), "Acme");
            d->bed = &bed;
            bed.AddDevice(d);
            Dev dev{d,
                    r.waves ? d->AddTrack(REC_WAV, "W" + std::to_string(i), "mV", -1, 1, 0xFF0000FF, 0, kWaveRate,
                                          FMT_FLOAT)
                            : nullptr,
                    {}};
            for (int k = 0; k < r.numbers; ++k) {
                dev.numbers.push_back("N" + std::to_string(i) + "_" + std::to_string(k));
                d->AddTrack(REC_NUM, dev.numbers.back(), "/min", 0, 200, 0xFF00FF00, 2, 0, FMT_FLOAT);
            }
            devs.push_back(dev);
        }
        bed.StartRecording();
        const int ticks = int(r.seconds / kTick);
        bool stepped = false, setBack = false;
        double steppedAt = 0;
        int ticksAfterStep = 0;
        for (int tick = 0; tick < ticks; ++tick) {
            const double elapsed = tick * kTick;
            if (r.step != 0 && !stepped && elapsed >= r.stepAt) {
                clock.SetWall(ClockNow() + r.step);
                stepped = true;
                steppedAt = elapsed;
            }
            if (stepped && r.back != 0 && !setBack && elapsed >= steppedAt + r.back) {
                clock.SetWall(ClockNow() - r.step);
                setBack = true;
            }
            const double now = ClockNow();
            for (size_t i = 0; i < devs.size(); ++i) {
                if (i == 0 && r.firstStopsAfterStep && ticksAfterStep > 0)
                    continue;
                if (devs[i].wave) {
                    std::vector<float> block(size_t(kWaveRate * kTick), 0.25f * float(i));
                    devs[i].d->AddWav(devs[i].wave, now, block);
                    written[devs[i].wave->name].insert(now);
                }
                if (tick % r.numberEvery == 0 || (i == 0 && r.firstStopsAfterStep && stepped))
                    for (size_t k = 0; k < devs[i].numbers.size(); ++k) {
                        const double t = now + double(k) * r.spacing;
                        devs[i].d->PutNum(devs[i].numbers[k], t, float(60 + k));
                        written[devs[i].numbers[k]].insert(t);
                    }
            }
            if (stepped)
                ++ticksAfterStep;
            clock.Advance(kTick);
            if (tick % 4 == 3)
                bed.PlaceRestartPoint();
        }
        bed.StopRecording();
        recorded = bed.GetFilePath().empty() ? dir.file("CK.medra") : bed.GetFilePath();
        saved = dir.file("saved.medra");
        std::vector<TRACK*> tracks;
        for (TRACK* t : bed.GetTracks())
            if (t->name != DISPLAY::kEventTrackName)
                tracks.push_back(t);
        EXPECT_TRUE(bed.Save(saved, tracks, 0, 0));
        bed.WaitFileThreads();
        EXPECT_FALSE(bed.SaveFailed());
        return written;
    }
};

// What a read gave against what was written: records read that were never
// written (a moved time), at 1970, and per track the records missing.
struct Compared {
    size_t foreign = 0, at1970 = 0, outside = 0;
    std::map<std::string, size_t> missing;
    size_t MostMissing() const
    {
        size_t m = 0;
        for (const auto& [name, n] : missing)
            m = std::max(m, n);
        return m;
    }
};

Compared Compare(const std::string& path, const Written& written)
{
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (const auto& [name, times] : written) {
        lo = std::min(lo, *times.begin());
        hi = std::max(hi, *times.rbegin());
    }
    DISPLAY bed("R", {});
    Compared c;
    if (!ReadIntoBed(bed, path))
        return c;
    std::map<std::string, std::multiset<double>> read;
    for (TRACK* t : bed.GetTracks())
        for (const RecValue& v : TrackValues(t))
            read[t->name].insert(v.time);
    for (const auto& [name, times] : read) {
        const auto w = written.find(name);
        for (double t : times) {
            if (w == written.end() || !w->second.count(t))
                ++c.foreign;
            if (t < 1e9)
                ++c.at1970;
            if (t < lo - 60 || t > hi + 60)
                ++c.outside;
        }
    }
    for (const auto& [name, times] : written) {
        const auto r = read.find(name);
        const size_t got = r == read.end() ? 0 : r->second.size();
        c.missing[name] = times.size() > got ? times.size() - got : 0;
    }
    return c;
}

// A file's stretches, each up to the next restart point or the end: where
// it begins in the compressed file, the latest record time in it, and
// whether its last packet is a check (the closing flush right after a
// restart point leaves a last stretch of no packet).
struct Stretch {
    uint64_t start = 0;
    double latest = -HUGE_VAL;
    size_t packets = 0;
    bool checked = false;
};
std::vector<Stretch> Stretches(const std::string& path, std::set<uint16_t>* trackIds = nullptr)
{
    std::vector<Stretch> out;
    GZReader r;
    if (!r.Open(path))
        return out;
    uint8_t header[20];
    if (r.Read(header, sizeof header) != sizeof header)
        return out;
    for (;;) {
        Stretch s;
        s.start = r.StretchStart();
        uint8_t frame[kPacketFrameBytes];
        std::vector<uint8_t> body;
        while (r.ReadInStretch(frame, sizeof frame) == sizeof frame) {
            body.resize(Get<uint32_t>(frame + 1));
            if (r.ReadInStretch(body.data(), body.size()) != body.size())
                return out;
            ++s.packets;
            StretchCheck check;
            s.checked = ParseStretchCheck(frame[0], body.data(), uint32_t(body.size()), check);
            if (trackIds && frame[0] == PKT_TRKINFO && body.size() >= 2)
                trackIds->insert(Get<uint16_t>(body.data()));
            if (frame[0] == PKT_REC && body.size() >= kRecordFixedBytes)
                s.latest = std::max(s.latest, Get<double>(body.data() + 2));
        }
        out.push_back(s);
        if (!r.AtRestart())
            return out;
        r.PassRestart();
    }
}

// Legal recordings whose last records lie away from the others: the time
// rules for files without checks refuse some of them where damage shows.
const Recording kRecordings[] = {
    {"ten devices, the clock set back an hour 0.5 s before the end", 10, 40, 39.5, -3600},
    {"numbers every 30 s only, the clock set back 20 s 10 s before the end", 4, 70, 60, -20, 0, 120, 0, 10, false},
    {"a device that sends once right after the step", 4, 40, 36, -3600, 0, 4, 0, 3, true, true},
    {"the clock set back 0.5 s and right again", 3, 40, 20, -0.5, 1},
    {"the clock set back 30 s and right again after 30 s", 3, 80, 30, -30, 30},
    {"the clock set forward a day 1 s before the end", 3, 40, 39, 86400},
    {"values stamped 10 ms apart, the clock set back an hour 1 s before the end", 3, 40, 39, -3600, 0, 4, 0.01, 40,
     false},
};

// Each recording recorded, and saved, and the test run on both files.
template <typename Test>
void ForEachWrittenFile(Test test)
{
    for (const Recording& r : kRecordings) {
        SCOPED_TRACE(r.what);
        Fixture f;
        std::string recorded, saved;
        const Written written = f.Record(r, recorded, saved);
        for (const std::string& path : {recorded, saved}) {
            SCOPED_TRACE(path);
            test(f, written, ReadFile(path));
        }
    }
}

}  // namespace

// Undamaged, and with only the gzip trailer's checksum broken, every record
// of every recording reads back, in the recorder's file and a saved one.
TEST(RecFileChecks, EveryLegalRecordReadsBackWhateverItsTime)
{
    ForEachWrittenFile([](Fixture& f, const Written& written, const std::string& whole) {
        for (bool trailer : {false, true}) {
            SCOPED_TRACE(trailer ? "trailer's checksum broken" : "undamaged");
            std::string bytes = whole;
            if (trailer)
                bytes[bytes.size() - 8] = char(bytes[bytes.size() - 8] ^ 0x5A);
            const std::string copy = f.dir.file("copy.medra");
            WriteFile(copy, bytes);
            LogCapture log;
            const Compared c = Compare(copy, written);
            EXPECT_EQ(c.foreign, 0u);
            EXPECT_EQ(c.MostMissing(), 0u);
            EXPECT_FALSE(log.Contains("refused"));
        }
    });
}

// Only the stream's checksum broken, in the recorder's file and a saved
// one: every record reads back, and the load says that the checksum at the
// file's end does not match while every part matched its own check, not
// that the file was incomplete.
TEST(RecFileChecks, AFileWhoseChecksumAloneFailsSaysSo)
{
    Fixture f;
    std::string recorded, saved;
    const Written written = f.Record(kRecordings[0], recorded, saved);
    for (const std::string& path : {recorded, saved}) {
        SCOPED_TRACE(path);
        std::string bytes = ReadFile(path);
        bytes[bytes.size() - 8] = char(bytes[bytes.size() - 8] ^ 0x5A);
        const std::string copy = f.dir.file("crc.medra");
        WriteFile(copy, bytes);
        LogCapture log;
        DISPLAY bed(std::vector<std::string>{copy});
        bed.WaitFileThreads();
        ASSERT_TRUE(bed.ShowsFile());
        EXPECT_EQ(bed.GetStatus().text,
                  "The file crc.medra ends with a checksum that does not match its data, but every part of it matched "
                  "its own check and was read");
        EXPECT_TRUE(log.Contains("every stretch matches its own check: the damage lies in the checksum"));
        const Compared c = Compare(copy, written);
        EXPECT_EQ(c.foreign, 0u);
        EXPECT_EQ(c.MostMissing(), 0u);
        // A byte zlib notices, from the middle on: the file was incomplete.
        bool found = false;
        for (size_t at = bytes.size() / 2; at + 8 < bytes.size() && !found; ++at) {
            std::string flipped = ReadFile(path);
            flipped[at] = char(flipped[at] ^ 0xFF);
            WriteFile(copy, flipped);
            LogCapture noticed;
            DISPLAY damaged(std::vector<std::string>{copy});
            damaged.WaitFileThreads();
            if (!noticed.Contains("damaged data skipped"))
                continue;
            found = true;
            const std::string status = damaged.GetStatus().text;
            EXPECT_EQ(
                status.rfind("The file crc.medra was incomplete; showing what could be read; damaged data dropped at "
                             "1 place",
                             0),
                0u)
                << status;
        }
        EXPECT_TRUE(found);
    }
}

// Copies of a recorded file that another gzip tool may make, or damage to
// its end: whole copies load without a message; one whose stream ends whole
// with its length or checksum at the end broken says the checksum; one with
// bytes after a broken checksum, or a byte changed in stored data that
// zlib cannot notice (the copy compressed at level 0), never says that every
// part matched its own check.
TEST(RecFileChecks, CopiesAndDamagedEndsSayWhatTheyAre)
{
    Fixture f;
    std::string recorded, saved;
    const Written written = f.Record(kRecordings[0], recorded, saved);
    const std::string data = Gunzip(recorded), bytes = ReadFile(recorded);
    // The data compressed again as one stream at the level given.
    const auto recompressed = [&f, &data](const char* mode) {
        const std::string path = f.dir.file("gz.medra");
        gzFile g = gzopen(path.c_str(), mode);
        EXPECT_NE(g, nullptr);
        EXPECT_EQ(gzwrite(g, data.data(), unsigned(data.size())), int(data.size()));
        gzclose(g);
        return ReadFile(path);
    };
    const auto flipped = [](std::string b, size_t at) {
        b[at] = char(b[at] ^ 0x10);
        return b;
    };
    const std::string stored = recompressed("wb0");
    const std::string checksum =
        "The file copy.medra ends with a checksum that does not match its data, but every part "
        "of it matched its own check and was read";
    const std::string incomplete = "The file copy.medra was incomplete; showing what could be read";
    struct Case {
        const char* what;
        std::string bytes;
        std::string said;  // the status, or how it begins
        bool whole;        // every record written is read, nothing else
    };
    const Case cases[] = {
        {"recompressed by gzip", recompressed("wb6"), "", true},
        {"recompressed, stored", stored, "", true},
        {"bytes after its end", bytes + std::string(16, '\0'), "", true},
        {"its length at the end broken", flipped(bytes, bytes.size() - 2), checksum, true},
        {"recompressed, its checksum broken", flipped(recompressed("wb6"), recompressed("wb6").size() - 7), checksum,
         true},
        {"bytes after its broken checksum", flipped(bytes, bytes.size() - 8) + "trailing", incomplete, true},
        {"a stored byte in the middle changed", flipped(stored, stored.size() / 2), incomplete, false},
    };
    const std::string copy = f.dir.file("copy.medra");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(copy, c.bytes);
        DISPLAY bed(std::vector<std::string>{copy});
        bed.WaitFileThreads();
        ASSERT_TRUE(bed.ShowsFile());
        const std::string status = bed.GetStatus().text;
        EXPECT_EQ(status.substr(0, c.said.size()), c.said) << status;
        EXPECT_EQ(status.find("every part") != std::string::npos, c.said == checksum) << status;
        const Compared got = Compare(copy, written);
        EXPECT_EQ(got.foreign, 0u);
        if (c.whole)
            EXPECT_EQ(got.MostMissing(), 0u);
        else
            EXPECT_GT(got.MostMissing(), 0u);
    }
}

// One flipped byte anywhere: what its stretch held is dropped whole, and
// nothing else; no record comes back at another time.
TEST(RecFileChecks, AFlippedByteCostsItsStretchAndNoLegalRecordElsewhere)
{
    ForEachWrittenFile([](Fixture& f, const Written& written, const std::string& bytes) {
        constexpr int kPlaces = 48;
        for (int i = 0; i < kPlaces; ++i) {
            size_t at = 0;
            const std::string copy = f.dir.file("flip.medra");
            WriteFile(copy, FlippedAtPlace(bytes, i, kPlaces, at));
            SCOPED_TRACE("byte " + std::to_string(at));
            LogCapture log;
            const Compared c = Compare(copy, written);
            EXPECT_EQ(c.foreign, 0u);
            EXPECT_EQ(c.at1970, 0u);
            // A stretch is a second of records (a block may reach into the
            // next); a description lost with it is written again after the
            // next restart point.
            for (const auto& [name, n] : c.missing) {
                const bool wave = name[0] == 'W';
                EXPECT_LE(n, wave ? size_t(2 / kTick) + 1 : size_t(3)) << name;
            }
        }
    });
}

// A file cut short (a crash) keeps its last stretch without a check: read
// where it inflates, but never at 1970 or far outside the recording, also
// with a byte of that stretch flipped.
TEST(RecFileChecks, TheUncheckedLastStretchOfACutFileStaysNearTheRecording)
{
    Fixture f;
    std::string recorded, saved;
    const Written written = f.Record(kRecordings[0], recorded, saved);
    for (const std::string& path : {recorded, saved}) {
        SCOPED_TRACE(path);
        const std::string bytes = ReadFile(path);
        constexpr int kCuts = 12, kFlips = 8;
        for (int cut = 1; cut <= kCuts; ++cut) {
            const size_t end = bytes.size() * cut / (kCuts + 1);
            // The last restart point before the cut: the flips go after it.
            const std::string copy = f.dir.file("cut.medra");
            WriteFile(copy, bytes.substr(0, end));
            uint64_t last = 0;
            for (uint64_t at = GZRestartCandidate(copy, 0); at < end; at = GZRestartCandidate(copy, at))
                last = at;
            for (int flip = 0; flip <= kFlips; ++flip) {
                std::string b = bytes.substr(0, end);
                if (flip != 0 && end > last + 2) {
                    const size_t at = last + 1 + (end - last - 2) * size_t(flip) / (kFlips + 1);
                    b[at] = char(b[at] ^ 0xFF);
                }
                WriteFile(copy, b);
                SCOPED_TRACE("cut at " + std::to_string(end) + ", flip " + std::to_string(flip));
                LogCapture log;
                const Compared c = Compare(copy, written);
                EXPECT_EQ(c.at1970, 0u);
                EXPECT_EQ(c.outside, 0u);
                if (flip == 0)
                    EXPECT_EQ(c.foreign, 0u);
            }
        }
    }
}

// A stretch whose check fails is said with the seconds each track lost,
// and a description dropped with it is back at its next description.
TEST(RecFileChecks, ADroppedStretchIsSaidWithWhatEachTrackLost)
{
    Fixture f;
    std::string recorded, saved;
    const Written written = f.Record(kRecordings[3], recorded, saved);
    // The byte flipped lies in the file's second stretch, which describes
    // every track: changed without zlib noticing (a stored copy would do;
    // here the flips are tried until one inflates).
    const std::string bytes = ReadFile(recorded);
    const uint64_t first = GZRestartCandidate(recorded, 0);
    const uint64_t second = GZRestartCandidate(recorded, first);
    ASSERT_LT(second, bytes.size());
    bool found = false;
    for (uint64_t at = first + 4; at + 8 < second && !found; ++at) {
        std::string b = bytes;
        b[at] = char(b[at] ^ 0x01);
        const std::string copy = f.dir.file("said.medra");
        WriteFile(copy, b);
        LogCapture log;
        DISPLAY bed(std::vector<std::string>{copy});
        bed.WaitFileThreads();
        if (!log.Contains("not match the check"))
            continue;
        found = true;
        const std::string status = bed.GetStatus().text;
        // The stream's checksum fails too, but a part was dropped: the file
        // was incomplete.
        EXPECT_EQ(
            status.rfind("The file said.medra was incomplete; showing what could be read; damaged data dropped at "
                         "1 place, lost: ",
                         0),
            0u)
            << status;
        EXPECT_NE(status.find("W0 1."), std::string::npos) << status;
        // Every track is back after the description that follows.
        const Compared c = Compare(copy, written);
        EXPECT_EQ(c.foreign, 0u);
        for (const auto& [name, n] : c.missing)
            EXPECT_LE(n, name[0] == 'W' ? size_t(2 / kTick) + 1 : size_t(3)) << name;
    }
    EXPECT_TRUE(found) << "no flip in the second stretch inflated";
}

// The damage message counts the tracks that lost records as the bed has
// them, one per device's track even where devices share a name, and says
// the device of a name that tracks of two devices carry.
TEST(RecFileChecks, TheDamageMessageCountsTracksByDevice)
{
    struct Case {
        const char* what;
        int devices, sharedTracks;
        bool soloTrack;      // the first device has one more track, of a name no other has
        const char* counts;  // in the status: the number of tracks that lost records
    };
    const Case cases[] = {
        {"20 devices of 35 tracks of the same names", 20, 35, false, " and 688 more tracks (700 tracks lost records)"},
        {"2 devices sharing 3 names and a track of its own", 2, 3, true, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fixture f;
        std::string recorded;
        {
            DISPLAY bed("CK", {});
            bed.SetUtcOffset(0);
            std::vector<std::pair<FakeDevice*, std::vector<std::string>>> devs;
            for (int i = 0; i < k.devices; ++i) {
                auto* d = new FakeDevice("Mon" + std::to_string(i), "Acme");
                d->bed = &bed;
                bed.AddDevice(d);
                std::vector<std::string> names;
                for (int n = 0; n < k.sharedTracks; ++n)
                    names.push_back(n == 0 ? "GAS1_AGENT" : "N" + std::to_string(n));
                if (k.soloTrack && i == 0)
                    names.push_back("SOLO");
                for (const std::string& name : names)
                    d->AddTrack(REC_NUM, name, "", 0, 200, 0xFF00FF00, 0, 0, FMT_FLOAT);
                devs.emplace_back(d, names);
            }
            bed.StartRecording();
            // A number of every track every tick, a restart point every four.
            for (int tick = 0; tick < 80; ++tick) {
                for (auto& [d, names] : devs)
                    for (const std::string& name : names)
                        d->PutNum(name, ClockNow(), float(tick));
                f.clock.Advance(kTick);
                if (tick % 4 == 3)
                    bed.PlaceRestartPoint();
            }
            bed.StopRecording();
            recorded = bed.GetFilePath().empty() ? f.dir.file("CK.medra") : bed.GetFilePath();
        }
        // A byte flipped in a stretch amid the recording, where every track
        // has records before and after it.
        const std::string bytes = ReadFile(recorded);
        uint64_t at = 0;
        for (int i = 0; i < 8; ++i)
            at = GZRestartCandidate(recorded, at);
        const uint64_t next = GZRestartCandidate(recorded, at);
        ASSERT_LT(next, bytes.size());
        std::string b = bytes;
        b[(at + next) / 2] = char(b[(at + next) / 2] ^ 0xFF);
        const std::string copy = f.dir.file("damaged.medra");
        WriteFile(copy, b);
        LogCapture log;
        DISPLAY bed(std::vector<std::string>{copy});
        bed.WaitFileThreads();
        const std::string status = bed.GetStatus().text;
        ASSERT_NE(status.find("damaged data dropped at 1 place, lost: "), std::string::npos) << status;
        if (k.counts)
            EXPECT_NE(status.find(k.counts), std::string::npos) << status;
        // Each name two devices share is said with its device; the listed
        // tracks all lost the same and stand by name, then device.
        EXPECT_NE(status.find("GAS1_AGENT (Mon0) "), std::string::npos) << status;
        EXPECT_NE(status.find("GAS1_AGENT (Mon1) "), std::string::npos) << status;
        EXPECT_FALSE(std::regex_search(status, std::regex("GAS1_AGENT [0-9]"))) << status;
        if (k.soloTrack) {
            EXPECT_TRUE(std::regex_search(status, std::regex(", SOLO [0-9.]+ s"))) << status;
            EXPECT_EQ(status.find("more tracks"), std::string::npos) << status;
            EXPECT_TRUE(log.Contains("; lost: GAS1_AGENT (Mon0) ")) << "the log line of the place says it alike";
        }
    }
}

// The unchecked last part of a file written up to a crash is read within
// a minute of the span the checked parts show, the times the checks state
// included (a recording's clock ran on through a quiet spell); a record
// there at 1970, a day or a few minutes away is refused and counted. The
// same part in a file closed whole (its checksum matching) was not cut:
// all of it is read, whatever its times.
TEST(RecFileChecks, TheUncheckedLastPartIsReadOnlyNearTheCheckedSpan)
{
    TempDir dir;
    const std::string path = dir.file("written.medra");
    const std::string crash = dir.file("crash.medra");
    const double t0 = kStart;
    auto number = [](double t, float v) {
        std::string b = RecHead(1, t);
        Put<float>(b, v);
        return Packet(PKT_REC, b);
    };
    {
        GZWriter w;
        ASSERT_TRUE(w.Open(path));
        const std::vector<uint8_t> header = MakeRecordingHeader(0, 0);
        const std::string first =
            DeviceInfo(1, "Mon") + TrackInfo(1, REC_NUM, "HR", 0, 1) + number(t0, 60) + number(t0 + 1, 61);
        // The check states the clock 300 s on: nothing came meanwhile.
        ASSERT_TRUE(w.Write(header.data(), header.size()) && w.Write(first.data(), first.size()) &&
                    WriteStretchCheckPacket(w, std::vector<uint16_t>{1}, t0, t0 + 300) && w.Flush());
        // Within a minute of the span: 50 s before it, 1 s and 50 s after
        // it; beyond: 70 s before and after it, and farther.
        const std::string tail = number(t0 + 301, 62) + number(1.0, 63) + number(t0 + 86400, 64) + number(t0 + 2, 65) +
                                 number(0, 66) + number(t0 - 50, 67) + number(t0 + 350, 68) + number(t0 - 70, 69) +
                                 number(t0 + 370, 70);
        // What a crash leaves: the last part written out, the stream not ended.
        ASSERT_TRUE(w.Write(tail.data(), tail.size()) && w.Flush());
        WriteFile(crash, ReadFile(path));
        ASSERT_TRUE(w.Close());
    }
    for (const std::string& file : {crash, path}) {
        SCOPED_TRACE(file);
        const bool cut = file == crash;
        LogCapture log;
        DISPLAY bed("R", {});
        ASSERT_TRUE(ReadIntoBed(bed, file));
        std::vector<double> times;
        for (const RecValue& v : TrackValues(bed, "HR"))
            times.push_back(v.time);
        std::sort(times.begin(), times.end());
        if (cut) {
            EXPECT_EQ(times, (std::vector<double>{t0 - 50, t0, t0 + 1, t0 + 2, t0 + 301, t0 + 350}));
            EXPECT_EQ(bed.ReadRefusedTimes(), 5u);
            EXPECT_TRUE(log.Contains("5 records of the file's last stretch"));
        } else {
            EXPECT_EQ(times.size(), 11u);
            EXPECT_EQ(bed.ReadRefusedTimes(), 0u);
            EXPECT_FALSE(log.Contains("refused"));
        }
    }
}

// A bed that has handed out most track ids: each file it writes from then on
// ends every stretch with a check, its close included; its tracks take no
// id a check is made of. An hour reads back whole, and a crash anywhere
// costs at most the stretch it cut. Once those ids are all that is left, a
// file carries no check from its start and reads back whole all the same.
TEST(RecFileChecks, ABedPastHalfTheTrackIdsChecksEveryStretchOfAnHour)
{
    struct Case {
        const char* what;
        uint32_t firstTrackId;
        int seconds;
        bool checks;
    };
    const Case cases[] = {
        {"ids from 0x7FF8 on, an hour", 0x7FF8, 3600, true},
        {"every other id handed out: those a check is made of", 0x10000, 40, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Fixture f;
        Recording r{k.what};
        r.seconds = k.seconds;
        r.firstTrackId = k.firstTrackId;
        std::string recorded, saved;
        LogCapture whole;
        const Written written = f.Record(r, recorded, saved);
        for (const std::string& path : {recorded, saved}) {
            SCOPED_TRACE(path);
            std::set<uint16_t> ids;
            const std::vector<Stretch> stretches = Stretches(path, &ids);
            ASSERT_GT(stretches.size(), size_t(k.seconds / 2));
            size_t checked = 0, nonEmpty = 0;
            for (const Stretch& s : stretches) {
                checked += s.checked;
                nonEmpty += s.packets != 0;
            }
            EXPECT_EQ(checked, k.checks ? nonEmpty : 0u);
            // Ids on both sides of those a check is made of, or among them.
            size_t below = 0, among = 0, above = 0;
            for (uint16_t id : ids)
                ++(id < kStretchCheckFirstId ? below : id <= kStretchCheckLastId ? among : above);
            if (k.checks) {
                EXPECT_GT(below, 0u);
                EXPECT_EQ(among, 0u);
                EXPECT_GT(above, 0u);
            } else {
                EXPECT_GT(among, 0u);
            }
            const Compared c = Compare(path, written);
            EXPECT_EQ(c.foreign, 0u);
            EXPECT_EQ(c.MostMissing(), 0u);
            EXPECT_FALSE(whole.Contains("refused"));
        }
        if (!k.checks)
            continue;
        const std::string bytes = ReadFile(recorded);
        const std::vector<Stretch> stretches = Stretches(recorded);
        for (int cut = 1; cut <= 5; ++cut) {
            const size_t end = bytes.size() * size_t(cut) / 6;
            SCOPED_TRACE("cut at " + std::to_string(end));
            // The latest record of the stretches the cut left whole.
            double kept = -HUGE_VAL;
            for (size_t i = 0; i + 1 < stretches.size() && stretches[i + 1].start <= end; ++i)
                kept = std::max(kept, stretches[i].latest);
            ASSERT_GT(kept, kStart);
            const std::string copy = f.dir.file("cut.medra");
            WriteFile(copy, bytes.substr(0, end));
            DISPLAY bed("R", {});
            LogCapture log;
            ASSERT_TRUE(ReadIntoBed(bed, copy));
            std::map<std::string, std::multiset<double>> read;
            for (TRACK* t : bed.GetTracks())
                for (const RecValue& v : TrackValues(t))
                    read[t->name].insert(v.time);
            for (const auto& [name, times] : written) {
                size_t lost = 0;
                for (double t : times)
                    lost += t <= kept && !read[name].count(t);
                EXPECT_EQ(lost, 0u) << name;
            }
            EXPECT_EQ(bed.ReadRefusedTimes(), 0u);
        }
    }
}

// Damage in the header's stretch leaves the file's time-zone bias unknown:
// the times are shown with a bias of 0, and the user is told.
TEST(RecFileChecks, ADroppedHeaderStretchIsSaidWithTheBiasItCost)
{
    Fixture f;
    std::string recorded, saved;
    f.Record(kRecordings[3], recorded, saved);
    const std::string bytes = ReadFile(recorded);
    const uint64_t first = GZRestartCandidate(recorded, 0);
    ASSERT_LT(first, bytes.size());
    int said = 0;
    for (uint64_t at = 10; at + 4 < first; ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string b = bytes;
            b[at] = char(b[at] ^ (1 << bit));
            const std::string copy = f.dir.file("header.medra");
            WriteFile(copy, b);
            LogCapture log;
            DISPLAY bed(std::vector<std::string>{copy});
            bed.WaitFileThreads();
            if (!log.Contains("which holds its header, does not match its check"))
                continue;
            ++said;
            EXPECT_NE(bed.GetStatus().text.find("times are shown with a time-zone bias of 0"), std::string::npos)
                << bed.GetStatus().text;
        }
    }
    EXPECT_GT(said, 0) << "no flip in the header's stretch inflated";
}

// A check travels in a track order: ids of the order that lie among those
// the check is made of are left out of it (they could equal one of its
// own), the others kept in their order.
TEST(RecFileChecks, ACheckLeavesOutOrderIdsAmongItsOwn)
{
    TempDir dir;
    const std::string path = dir.file("order.medra");
    {
        GZWriter w;
        ASSERT_TRUE(w.Open(path));
        const std::vector<uint16_t> order{3, kStretchCheckFirstId, 0x9C05, kStretchCheckLastId, 0xDC00, 1};
        ASSERT_TRUE(WriteStretchCheckPacket(w, order, 0, 0) && w.Close());
    }
    GZReader r;
    ASSERT_TRUE(r.Open(path));
    uint8_t frame[kPacketFrameBytes];
    ASSERT_EQ(r.Read(frame, sizeof frame), sizeof frame);
    std::vector<uint8_t> body(Get<uint32_t>(frame + 1));
    ASSERT_EQ(r.Read(body.data(), body.size()), body.size());
    StretchCheck check;
    ASSERT_TRUE(ParseStretchCheck(frame[0], body.data(), uint32_t(body.size()), check));
    std::vector<uint16_t> kept;
    for (size_t i = 0; i + 1 + kStretchCheckIds < Get<uint16_t>(body.data() + 1); ++i)
        kept.push_back(Get<uint16_t>(body.data() + kTrackOrderFixedBytes + 2 * i));
    EXPECT_EQ(kept, (std::vector<uint16_t>{3, 0xDC00, 1}));
}
