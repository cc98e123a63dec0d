// Every importer the program registers, over a file whose header one
// damaged byte or field changed: a physical limit beyond what a number
// holds, a record duration of years, a length that cuts the samples short,
// a channel entry that makes a channel of nothing, a count of samples the
// file does not hold. Each load is refused with its reason or said to the
// user with how much of what the header states was read: never infinite
// values, never fewer samples without a word.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "core/Display.h"
#include "core/FileFormats.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "formats/Acq.h"
#include "formats/BedImportTarget.h"
#include "formats/Csv.h"
#include "formats/EdfBed.h"
#include "formats/Formats.h"
#include "formats/Mfer.h"
#include "formats/Wfdb.h"
#include "formats/WinDaq.h"
#include "support/CollectTarget.h"
#include "support/MferItems.h"
#include "support/SaidInBoxes.h"
#include "support/support.h"

using medra::test::MferBytes;
using medra::test::MferCat;
using medra::test::MferChannelItem;
using medra::test::MferItem;
using medra::test::ReadFile;
using medra::test::SaidInBoxes;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {

constexpr double kHealthyStart = 1700000000.0;

TRACK* AddWaveTrack(DISPLAY& bed, const std::string& name, const std::string& unit, float rate, double seconds,
                    const std::function<float(int)>& value)
{
    auto* t = new TRACK(&bed, nullptr, REC_WAV, name, unit, -5, 5, 0xFFFFFFFF, 0);
    t->srate = rate;
    bed.AddTrack(t);
    const int n = int(rate * seconds);
    for (int at = 0; at < n; at += 50) {
        std::vector<float> v;
        for (int k = at; k < std::min(n, at + 50); ++k)
            v.push_back(value(k));
        bed.AddRec(nullptr, t, new WAV(kHealthyStart + at / double(rate), v, rate), false);
    }
    return t;
}

// The healthy files, each as the program or its peers write them.
std::string EdfFile(const TempDir& dir, const std::string& ext)
{
    DISPLAY bed;
    bed.SetUtcOffset(0);
    // 9.55 s: the last record's tail is marked as padding.
    TRACK* ecg = AddWaveTrack(bed, "ECG", "mV", 100, 9.55, [](int k) { return float(std::sin(k * 0.1)); });
    auto* hr = new TRACK(&bed, nullptr, REC_NUM, "HR", "/min", 0, 200, 0xFFFFFFFF, 0);
    bed.AddTrack(hr);
    for (int s = 0; s < 10; ++s)
        bed.AddRec(nullptr, hr, new NUM(kHealthyStart + s, float(60 + s)), false);
    bed.AddRec(nullptr, bed.GetEventTrack(), new STR(kHealthyStart + 2, "bolus"), false);
    const std::string path = dir.file("healthy." + ext);
    std::string error;
    EXPECT_TRUE(ExportEdfTo(&bed, path, {ecg, hr}, error)) << error;
    return ReadFile(path);
}

std::string WdqFile(const TempDir& dir)
{
    DISPLAY bed;
    bed.SetUtcOffset(0);
    std::vector<TRACK*> tracks;
    for (const char* name : {"ART", "CVP", "ECG"})
        tracks.push_back(AddWaveTrack(bed, name, "mmHg", 250, 3, [](int k) { return float(k % 100); }));
    const std::string path = dir.file("healthy.wdq");
    std::string error;
    EXPECT_TRUE(ExportWdqTo(&bed, path, tracks, error)) << error;
    return ReadFile(path);
}

std::string CsvFile()
{
    std::string text = "#dtstart,2023-11-14 22:13:20.000\r\nTime,ECG,Event\r\n";
    for (int k = 0; k < 500; ++k)
        text += std::to_string(k / 100) + "." + std::string(k % 100 < 10 ? "0" : "") + std::to_string(k % 100) + "," +
                std::to_string(k % 7) + ",\r\n";
    return text;
}

// Two channels of 600 samples at 500 Hz in one block each: 1200 samples.
MferBytes MferFile()
{
    MferBytes samples;
    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < 600; ++k) {
            const int v = ch == 0 ? k - 300 : -k;
            samples.push_back(uint8_t(v & 0xFF));
            samples.push_back(uint8_t((v >> 8) & 0xFF));
        }
    return MferCat({MferItem(5, {2}), MferItem(4, {0x02, 0x58}), MferItem(11, {1, 0xFD, 2}),
                    MferChannelItem(0, {MferItem(9, {0, 1}), MferItem(12, {0, 0xFA, 5})}),
                    MferChannelItem(1, {MferItem(9, {0, 2}), MferItem(12, {0, 0xFA, 5})}), MferItem(30, samples),
                    MferItem(0x40, {'e', 'n', 'd'}), MferItem(0x80, {})});
}

// One signal of 1000 16-bit samples at 250 Hz.
std::string WfdbData()
{
    std::string data;
    for (int k = 0; k < 1000; ++k) {
        const int v = (k * 37) % 2000 - 1000;
        data += char(v & 0xFF);
        data += char((v >> 8) & 0xFF);
    }
    return data;
}

void PutLe(std::string& b, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
void PutDouble(std::string& b, size_t at, double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    PutLe(b, at, u, 8);
}

// AcqKnowledge: one channel of 400 16-bit samples at 1 kHz, scale 0.01.
std::string AcqFile()
{
    std::string hdr(120, '\0');
    PutLe(hdr, 0, 88, 2);
    PutLe(hdr, 2, 38, 4);
    PutLe(hdr, 6, 120, 4);
    PutLe(hdr, 10, 1, 2);
    PutDouble(hdr, 16, 1.0);
    std::string ch(112, '\0');
    PutLe(ch, 0, 112, 4);
    ch.replace(6, 3, "ECG");
    ch.replace(68, 2, "mV");
    PutLe(ch, 88, 400, 4);
    PutDouble(ch, 92, 0.01);
    PutDouble(ch, 100, 0.0);
    std::string tail(8, '\0');
    PutLe(tail, 0, 4, 2);
    PutLe(tail, 4, 2, 2);
    std::string data;
    for (int k = 0; k < 400; ++k) {
        data += char(k & 0xFF);
        data += char((k >> 8) & 0xFF);
    }
    return hdr + ch + tail + data;
}

// A number written into an 8-character EDF header field.
std::string Field8(const std::string& text)
{
    return text + std::string(8 - text.size(), ' ');
}

struct Load {
    bool ok = false;
    std::string error, said;
    size_t samples = 0, infinite = 0;
};

// The file at `path` (its other files beside it) through the table every
// open of a foreign file goes through.
Load LoadFile(const std::string& path)
{
    auto boxes = std::make_shared<SaidInBoxes>();
    SetUiHooks(boxes);
    Load l;
    {
        DISPLAY bed;
        bed.SetUtcOffset(0);
        l.ok = ImportFile(&bed, path, l.error);
        l.infinite = bed.HeldInfiniteValues();
        auto hold = bed.LockTracksShared();
        for (TRACK* t : bed.TrackListLocked())
            for (const auto& rec : t->recs)
                if (rec->GetType() == REC_WAV)
                    l.samples += static_cast<const WAV*>(rec.get())->samples.size();
    }
    SetUiHooks(nullptr);
    l.said = boxes->All();
    return l;
}

struct Damage {
    std::string name;
    // The damaged bytes of the file from the healthy ones.
    std::function<std::string(std::string)> damage;
    bool refused;
    std::string reason;  // in the refusal, or in what is said with the load
};

struct Healthy {
    std::string file;  // the name the damaged copy takes ("x.edf")
    std::string bytes;
    std::map<std::string, std::string> beside;  // other files of the record
    std::vector<Damage> damages;
};

// The EDF/BDF header field of the physical maximum of signal 0, and the
// record duration.
std::string EdfPhysMax(std::string b, const std::string& text)
{
    const size_t ns = size_t(std::stoi(b.substr(252, 4)));
    b.replace(256 + ns * (16 + 80 + 8 + 8), 8, Field8(text));
    return b;
}

}  // namespace

TEST(ImportDamage, EveryImporterRefusesOrSaysADamagedHeader)
{
    RegisterBuiltinFormats();
    TempDir dir;
    std::map<std::string, Healthy> files;
    for (const std::string ext : {"edf", "bdf"}) {
        Healthy& h = files[ext];
        h.file = "x." + ext;
        h.bytes = EdfFile(dir, ext);
        for (const char* limit : {"1e39", "1e308"})
            h.damages.push_back({std::string("physical maximum ") + limit,
                                 [limit](std::string b) { return EdfPhysMax(std::move(b), limit); }, true,
                                 "come out infinite"});
        // Records of 3 years: every sample is read (the mark of the last
        // record's padding no longer stands in the last record), and the
        // records' own onsets, which disagree, are said.
        h.damages.push_back({"record duration 99999999", [](std::string b) { return b.replace(244, 8, "99999999"); },
                             false, "disagree with the header's record duration"});
    }
    {
        Healthy& h = files["wdq"];
        h.file = "x.wdq";
        h.bytes = WdqFile(dir);
        // One byte of the fourth (unused) channel entry: its offset becomes
        // 8.7e-311, or its step 2.
        h.damages.push_back({"an unused channel entry's offset byte",
                             [](std::string b) {
                                 b[kWdqHeaderBytes + 3 * kWdqEntryBytes + 16 + 5] = char(0x10);
                                 return b;
                             },
                             true, "states a step of 0"});
        h.damages.push_back({"an unused channel entry's step byte",
                             [](std::string b) {
                                 b[kWdqHeaderBytes + 3 * kWdqEntryBytes + 8 + 7] = char(0x40);
                                 return b;
                             },
                             true, "channel entry 4 is in use too"});
        // The count of sample bytes, up or down: the name trailer, which
        // ends the file, would be read as samples, or samples as names.
        // The file's length and where its names stand show the count
        // damaged.
        const std::pair<const char*, std::function<void(std::string&)>> counts[] = {
            {"data bytes 24 more", [](std::string& b) { PutLe(b, 8, uint64_t(750 * 6 + 24), 4); }},
            {"data bytes 2 more", [](std::string& b) { PutLe(b, 8, uint64_t(750 * 6 + 2), 4); }},
            {"data bytes, bit 7 of byte 8", [](std::string& b) { b[8] = char(b[8] ^ 0x80); }},
            {"data bytes, bit 0 of byte 9", [](std::string& b) { b[9] = char(b[9] ^ 0x01); }},
            {"data bytes, bit 6 of byte 9", [](std::string& b) { b[9] = char(b[9] ^ 0x40); }},
        };
        for (const auto& [name, change] : counts)
            h.damages.push_back({name,
                                 [change = change](std::string b) {
                                     change(b);
                                     return b;
                                 },
                                 true, "its channel names do not stand where the header places them"});
        // A file cut inside its samples is read as far as it goes, and said.
        h.damages.push_back({"cut inside the samples",
                             [](std::string b) { return b.substr(0, kWdqHeaderBlockBytes + 6 * 500 + 4); }, false,
                             "it holds 500 of 750 scans"});
        // Bytes after the name trailer: what the header states is read
        // whole, and the rest said.
        h.damages.push_back({"bytes after the names", [](std::string b) { return b + std::string(40, '\x01'); }, false,
                             "the file holds 40 bytes after what its header states"});
    }
    for (const std::string ext : {"csv", "tsv"}) {
        Healthy& h = files[ext];
        h.file = "x." + ext;
        h.bytes = ext == "csv" ? CsvFile() : ReplaceAll(CsvFile(), ",", "\t");
        // One cell's value beyond what a track's value holds: a table
        // states no scale, so that cell alone is no value, and said.
        h.damages.push_back({"a value of 1e39",
                             [ext](std::string b) {
                                 const std::string row = "\n3.33" + std::string(ext == "csv" ? "," : "\t");
                                 const size_t at = b.find(row) + row.size();
                                 return b.replace(at, 1, "1e39");
                             },
                             false, "cells beyond what a track's value holds (+/-3.4e38) were read as no value"});
    }
    {
        Healthy& h = files["mwf"];
        h.file = "x.mwf";
        const MferBytes m = MferFile();
        h.bytes.assign(m.begin(), m.end());
        // The wave data's length (0x82 0x09 0x60: 2400 bytes) loses its
        // high byte: 96 bytes, 48 samples of the first channel.
        h.damages.push_back({"the wave data's length byte",
                             [](std::string b) {
                                 const size_t at = b.find(std::string("\x1e\x82\x09\x60", 4));
                                 b[at + 2] = 0;
                                 return b;
                             },
                             false, "48 of the 1200 samples its blocks state were read"});
        // The item after the samples states more bytes than the file holds:
        // every sample is read, and the bytes not read are said.
        h.damages.push_back({"the last item's length byte",
                             [](std::string b) {
                                 const size_t at = b.find(std::string("\x40\x03"
                                                                      "end",
                                                                      5));
                                 b[at + 1] = 0x7F;
                                 return b;
                             },
                             false, "bytes from there on were not read"});
    }
    {
        Healthy& h = files["hea"];
        h.file = "x.hea";
        h.bytes = "x 1 250 1000\nx.dat 16 200/mV 16 0 0 0 0 ECG\n";
        h.beside["x.dat"] = WfdbData();
        h.damages.push_back({"the number of samples",
                             [](std::string b) { return ReplaceAll(b, "250 1000", "250 2000"); }, false,
                             "1000 of the 2000 samples its header states were read"});
    }
    {
        Healthy& h = files["acq"];
        h.file = "x.acq";
        h.bytes = AcqFile();
        h.damages.push_back({"the channel's sample count",
                             [](std::string b) {
                                 PutLe(b, 120 + 88, 800, 4);
                                 return b;
                             },
                             false, "it holds 400 of 800 samples"});
        h.damages.push_back({"the channel's scale",
                             [](std::string b) {
                                 PutDouble(b, 120 + 92, 1e300);
                                 return b;
                             },
                             true, "lies beyond what any device's values have"});
    }

    for (const std::string& ext : ImporterExtensions()) {
        SCOPED_TRACE(ext);
        auto it = files.find(ext);
        ASSERT_NE(it, files.end()) << "no damaged header for the importer of \"" << ext << "\" files";
        const Healthy& h = it->second;
        ASSERT_FALSE(h.damages.empty());
        const std::string folder = dir.file(ext);
        std::filesystem::create_directories(folder);
        for (const auto& [name, bytes] : h.beside)
            WriteFile(folder + "/" + name, bytes);
        const std::string path = folder + "/" + h.file;
        WriteFile(path, h.bytes);
        const Load whole = LoadFile(path);
        ASSERT_TRUE(whole.ok) << whole.error;
        EXPECT_EQ(whole.said, "") << "the healthy file";
        ASSERT_GT(whole.samples, 0u);
        // The importer states what its header promises (a table's header
        // states no count): what it reads of a whole file.
        const std::map<std::string, TargetReader> readers = {{"edf", &ImportEdfTo},  {"bdf", &ImportEdfTo},
                                                             {"wdq", &ImportWdqTo},  {"acq", &ImportAcqTo},
                                                             {"mwf", &ImportMferTo}, {"hea", &ImportWfdbTo}};
        auto stated = [&readers, &ext](const std::string& at, size_t& read) {
            medra::test::CollectTarget c;
            std::string error;
            read = 0;
            if (readers.count(ext) && readers.at(ext)(c, at, error))
                for (const auto& t : c.tracks)
                    read += t.Samples().size();
            return c.expected;
        };
        size_t read = 0;
        const uint64_t promised = stated(path, read);
        EXPECT_EQ(promised, readers.count(ext) ? uint64_t(whole.samples) : 0u);
        for (const Damage& d : h.damages) {
            SCOPED_TRACE(d.name);
            WriteFile(path, d.damage(h.bytes));
            const Load l = LoadFile(path);
            std::printf("%s | %s: %s\n", ext.c_str(), d.name.c_str(),
                        l.ok ? ("read " + std::to_string(l.samples) + " of " + std::to_string(whole.samples) +
                                " samples; said: " + l.said.substr(0, l.said.find('\n')))
                                   .c_str()
                             : ("refused: " + l.error).c_str());
            // Never an infinite value, never less without a word.
            EXPECT_TRUE(!l.ok || l.infinite == 0) << l.infinite << " infinite values loaded";
            EXPECT_TRUE(!l.ok || !l.said.empty() || l.samples >= whole.samples)
                << l.samples << " of " << whole.samples << " samples loaded without a word";
            EXPECT_EQ(!l.ok, d.refused) << l.error << l.said;
            // A load that said it read less states more than it read.
            if (l.ok && l.samples < whole.samples && readers.count(ext)) {
                const uint64_t promised = stated(path, read);
                EXPECT_GT(promised, uint64_t(read)) << "the header's promise is not stated";
            }
            // A refusal's reason is shown by the importer or, from the table
            // of formats, by the loading thread (`error`).
            EXPECT_NE((l.ok ? l.said : l.error + l.said).find(d.reason), std::string::npos) << l.error << l.said;
        }
    }
}

// A reader whose header states samples but that brings only events (every
// sample dropped by a mark, or lost) opens nothing: events alone are no
// load of such a file. One that brings part of them says how much, as a
// load the user stopped does not.
TEST(ImportDamage, EventsAloneAreNoLoadOfAFileThatStatesSamples)
{
    auto boxes = std::make_shared<SaidInBoxes>();
    SetUiHooks(boxes);
    struct Reset {
        ~Reset() { SetUiHooks(nullptr); }
    } reset;
    struct Case {
        TargetReader read;
        bool stop;
        bool loads;
        const char* said;
    } cases[] = {
        {[](ImportTarget& t, const std::string&, std::string&) {
             t.ExpectSamples(3409);
             t.AddEvent(kHealthyStart, "bolus");
             return true;
         },
         false, false, "its header states 3409 samples, and none of them could be read"},
        {[](ImportTarget& t, const std::string&, std::string&) {
             t.ExpectSamples(3409);
             ImportTrackSpec spec;
             spec.rate = 100;
             t.AddWave(t.AddTrack(spec), kHealthyStart, std::vector<float>(100, 1.0f));
             return true;
         },
         false, true, "100 of the 3409 samples its header states were read"},
        {[](ImportTarget& t, const std::string&, std::string&) {
             t.ExpectSamples(3409);
             return true;
         },
         true, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        boxes->Clear();
        DISPLAY bed;
        if (c.stop)
            bed.CancelFileWork();
        EXPECT_EQ(ImportIntoBed(&bed, "/x/file.edf", c.read), c.loads) << boxes->All();
        if (*c.said)
            EXPECT_NE(boxes->All().find(c.said), std::string::npos) << boxes->All();
        else
            EXPECT_EQ(boxes->All(), "");
    }
}
