// WinDaq (CODAS) files: files built byte by byte from the format's layout
// read into tracks, and the export written and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <unistd.h>

#include "core/Display.h"
#include "core/FileFormats.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "formats/Formats.h"
#include "formats/LittleEndian.h"
#include "formats/WinDaq.h"
#include "import_collector.h"
#include "mutation.h"
#include "support/support.h"

using medra::test::Collector;
using medra::test::ReadFile;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {

uint64_t Get(const std::string& b, size_t at, int bytes)
{
    return LeUnsigned(reinterpret_cast<const uint8_t*>(b.data()) + at, bytes);
}

struct WdqChannel {
    WdqChannel(double m, double b, float slope = 1, float intercept = 0, std::string unit = {})
        : m(m), b(b), slope(slope), intercept(intercept), unit(std::move(unit))
    {
    }
    double m, b;  // four times the gain, and the offset
    float slope, intercept;
    std::string unit;
};

// A WinDaq file as the format lays it out: the header, 29 channel entries
// (unused ones zero), the separator, the sample words, the trailers.
struct WdqFile {
    std::vector<WdqChannel> entries;  // up to 29, in table order; m = b = 0 leaves one unused
    double interval = 0.01;
    uint32_t start = 1700000000;
    uint8_t byte100 = 0x00;
    std::vector<int16_t> words;   // scans of the used channels
    uint32_t extraDataBytes = 0;  // counted in D after the words
    std::string events;
    std::string names;
    uint16_t headerSize = 1156;
    uint8_t entrySize = 36;
    uint16_t separator = 0x8001;

    std::string Bytes() const
    {
        std::string b(1156, '\0');
        const uint64_t data = words.size() * 2 + extraDataBytes;
        LePut(b, 0, entries.size(), 2);
        LePut(b, 2, 1, 2);
        b[4] = char(110);
        b[5] = char(entrySize);
        LePut(b, 6, headerSize, 2);
        LePut(b, 8, data, 4);
        LePut(b, 12, events.size(), 4);
        LePut(b, 16, names.size(), 2);
        LePutDouble(b, 28, interval);
        LePut(b, 36, start, 4);
        LePut(b, 40, start, 4);
        b[100] = char(byte100);
        b[101] = 0x0C;
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t at = 110 + i * 36;
            LePutFloat(b, at, entries[i].slope);
            LePutFloat(b, at + 4, entries[i].intercept);
            LePutDouble(b, at + 8, entries[i].m);
            LePutDouble(b, at + 16, entries[i].b);
            for (size_t k = 0; k < entries[i].unit.size() && k < 4; ++k)
                b[at + 24 + k] = entries[i].unit[k];
        }
        LePut(b, 1154, separator, 2);
        for (int16_t w : words) {
            b += char(uint16_t(w) & 0xFF);
            b += char(uint16_t(w) >> 8);
        }
        b += std::string(extraDataBytes, '\x55');
        return b + events + names;
    }
};

bool Import(const std::string& bytes, Collector& c, std::string& error)
{
    TempDir dir;
    WriteFile(dir.file("a.wdq"), bytes);
    return ImportWdqTo(c, dir.file("a.wdq"), error);
}

// A bed one hour ahead of UTC.
constexpr double kBias = -3600;

TRACK* AddWave(DISPLAY& bed, const std::string& name, float rate, float lo, float hi)
{
    auto* t = new TRACK(&bed, nullptr, REC_WAV, name, "mmHg", lo, hi, 0xFFFFFFFF, 0);
    t->srate = rate;
    bed.AddTrack(t);
    return t;
}

}  // namespace

TEST(WinDaqImport, ScalesWordsAndNamesChannelsFromTheTrailer)
{
    WdqFile f;
    // Entry 2 is unused: the tracks are entries 1, 3 and 4, numbered so.
    f.entries = {{8, 1, 1, 0, "mV"}, {0, 0}, {4, -2, 1, 0, "cmH2"}, {2, 0}};
    f.interval = 0.004;
    // Three scans; the low two bits are not part of the value.
    f.words = {100, 5, -7, 103, 6, 4, -4, 0, 32767};
    f.names = std::string("ART\0\0CVP\0", 9);
    Collector c;
    std::string error;
    ASSERT_TRUE(Import(f.Bytes(), c, error)) << error;
    ASSERT_EQ(c.tracks.size(), 3u);
    EXPECT_EQ(c.tracks[0].spec.name, "ART");
    EXPECT_EQ(c.tracks[1].spec.name, "3") << "an empty name keeps the entry's number";
    EXPECT_EQ(c.tracks[2].spec.name, "CVP");
    EXPECT_EQ(c.tracks[0].spec.unit, "mV");
    EXPECT_EQ(c.tracks[1].spec.unit, "cmH2");
    EXPECT_FLOAT_EQ(c.tracks[0].spec.rate, 250);
    EXPECT_DOUBLE_EQ(c.tracks[0].spec.gain, 2);
    EXPECT_DOUBLE_EQ(c.tracks[0].spec.offset, 1);
    // w x (M / 4) + B with the two low bits cleared: 100 -> 100, 103 -> 100, -7 -> -8.
    EXPECT_EQ(c.tracks[0].Samples(), (std::vector<float>{201, 201, -7}));
    EXPECT_EQ(c.tracks[1].Samples(), (std::vector<float>{2, 2, -2}));
    EXPECT_EQ(c.tracks[2].Samples(), (std::vector<float>{-4, 2, 16382}));
    ASSERT_EQ(c.tracks[0].waves.size(), 1u);
    EXPECT_DOUBLE_EQ(c.tracks[0].waves[0].time, 1700000000.0);

    // Bit 1 of byte 100 set: every bit of the words counts.
    f.byte100 = 0x02;
    Collector full;
    ASSERT_TRUE(Import(f.Bytes(), full, error)) << error;
    EXPECT_EQ(full.tracks[0].Samples(), (std::vector<float>{201, 207, -7}));
}

TEST(WinDaqImport, RecordsOfAHundredScansAtTheirTimes)
{
    WdqFile f;
    f.entries = {{1, 0}};
    f.interval = 0.01;
    for (int k = 0; k < 250; ++k)
        f.words.push_back(int16_t(k * 4));
    Collector c;
    std::string error;
    ASSERT_TRUE(Import(f.Bytes(), c, error)) << error;
    ASSERT_EQ(c.tracks.size(), 1u);
    const auto& w = c.tracks[0].waves;
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].samples.size(), 100u);
    EXPECT_EQ(w[2].samples.size(), 50u);
    EXPECT_DOUBLE_EQ(w[1].time, 1700000001.0);
    EXPECT_DOUBLE_EQ(w[2].time, 1700000002.0);
    EXPECT_EQ(w[2].samples.back(), 249.0f);
}

TEST(WinDaqImport, DisplayRangeFromSlopeAndIntercept)
{
    // centre = B - intercept x 16384 x M, half = M x 8192 / slope.
    WdqFile f;
    f.entries = {{2, 10, 0.5f, 0.001f}, {2, 10, 2, 0}};
    f.words = {0, 0};
    Collector c;
    std::string error;
    ASSERT_TRUE(Import(f.Bytes(), c, error)) << error;
    const double centre = 10 - double(0.001f) * 16384 * 2;
    EXPECT_NEAR(c.tracks[0].spec.minDisplay, centre - 2 * 8192 / 0.5, 1e-2);
    EXPECT_NEAR(c.tracks[0].spec.maxDisplay, centre + 2 * 8192 / 0.5, 1e-2);
    // An intercept of 0 (a range symmetric about the offset) leaves 0 to 0.
    EXPECT_EQ(c.tracks[1].spec.minDisplay, 0);
    EXPECT_EQ(c.tracks[1].spec.maxDisplay, 0);
}

TEST(WinDaqImport, DataNotAMultipleOfTheScanAndShortFiles)
{
    WdqFile f;
    f.entries = {{1, 0}, {1, 0}};
    f.words = {4, 8, 12, 16};
    f.extraDataBytes = 3;  // D = 11: two scans and 3 bytes that are skipped
    f.events = "EVENTS";
    f.names = std::string("A\0B\0", 4);
    Collector c;
    std::string error;
    ASSERT_TRUE(Import(f.Bytes(), c, error)) << error;
    ASSERT_EQ(c.tracks.size(), 2u);
    EXPECT_EQ(c.tracks[0].spec.name, "A");
    EXPECT_EQ(c.tracks[1].spec.name, "B");
    EXPECT_EQ(c.tracks[0].Samples(), (std::vector<float>{1, 3}));

    // A sample block cut short keeps its whole scans.
    WdqFile g;
    g.entries = {{1, 0}, {1, 0}};
    for (int k = 0; k < 300; ++k)
        g.words.push_back(int16_t(k * 4));
    const std::string bytes = g.Bytes();
    Collector cut;
    ASSERT_TRUE(Import(bytes.substr(0, 1156 + 2 * 2 * 120 + 3), cut, error)) << error;
    EXPECT_EQ(cut.tracks[0].Samples().size(), 120u);
    EXPECT_EQ(cut.tracks[1].Samples().back(), 239.0f);
    ASSERT_EQ(cut.messages.size(), 1u) << "the load says how much is missing";
    EXPECT_NE(cut.messages[0].find("it holds 120 of 150 scans"), std::string::npos) << cut.messages[0];
    EXPECT_TRUE(c.messages.empty()) << "a whole file loads without a word";
}

// A count of sample bytes that the file belies (its length differs from
// what the header states, and its channel names are not where the header
// places them) is a damaged header: refused, whatever the samples hold (a
// flat line of zero words, words that read as letters, a wave), the count
// up or down by a little or a lot. The whole file reads without a word.
TEST(WinDaqImport, ACountOfSampleBytesTheFileBeliesIsRefused)
{
    const std::pair<const char*, std::function<int16_t(int)>> signals[] = {
        {"zero words", [](int) { return int16_t(0); }},
        {"words of letters", [](int) { return int16_t(0x4140); }},
        {"a wave", [](int k) { return int16_t((k % 50) * 4); }},
    };
    for (const auto& [what, word] : signals) {
        SCOPED_TRACE(what);
        WdqFile f;
        f.entries = {{1, 0}, {1, 0}};
        for (int k = 0; k < 2 * 300; ++k)
            f.words.push_back(word(k));
        f.events = std::string(4, '\0');
        f.names = std::string("ART\0\0", 5);
        const std::string whole = f.Bytes();
        Collector c;
        std::string error;
        ASSERT_TRUE(Import(whole, c, error)) << error;
        EXPECT_TRUE(c.messages.empty()) << c.messages[0];
        ASSERT_EQ(c.tracks.size(), 2u);
        EXPECT_EQ(c.tracks[0].spec.name, "ART");
        EXPECT_EQ(c.tracks[0].Samples().size(), 300u);
        for (const int change : {-128, -4, -2, 2, 4, 128, 1 << 16}) {
            SCOPED_TRACE(change);
            std::string bytes = whole;
            LePut(bytes, 8, uint64_t(int64_t(Get(whole, 8, 4)) + change), 4);
            Collector d;
            EXPECT_FALSE(Import(bytes, d, error));
            EXPECT_NE(error.find("its channel names do not stand where the header places them: the header is damaged"),
                      std::string::npos)
                << error;
        }
    }
}

TEST(WinDaqImport, RefusedFiles)
{
    WdqFile good;
    good.entries = {{4, 0}};
    good.words = {4};
    std::vector<medra::test::RefusedFile> cases;
    cases.push_back({"short header", good.Bytes().substr(0, 100)});
    WdqFile f = good;
    f.headerSize = 1155;
    cases.push_back({"header size", f.Bytes()});
    f = good;
    f.byte100 = 0x40;
    cases.push_back({"packed", f.Bytes()});
    f = good;
    f.separator = 0x8000;
    cases.push_back({"separator", f.Bytes()});
    f = good;
    f.entrySize = 40;
    cases.push_back({"entry size", f.Bytes()});
    f = good;
    f.interval = 0;
    cases.push_back({"no interval", f.Bytes()});
    cases.push_back({"short table", good.Bytes().substr(0, 110 + 36 * 10)});
    // A scale no device's values have (every value infinite or 0).
    for (WdqChannel scale : {WdqChannel{4e99, 0}, WdqChannel{4e-99, 0}, WdqChannel{4, 1e99}}) {
        f = good;
        f.entries = {scale};
        cases.push_back({"scale beyond any device", f.Bytes()});
    }
    medra::test::ExpectRefused(cases, ".wdq", &ImportWdqTo);
    // A file whose entries are all unused is read and gives nothing.
    WdqFile empty;
    empty.entries = {{0, 0}};
    Collector c;
    std::string error;
    EXPECT_TRUE(Import(empty.Bytes(), c, error));
    EXPECT_TRUE(c.tracks.empty());
}

TEST(WinDaqImport, TheBedsEntryPointReportsARefusal)
{
    TempDir dir;
    WriteFile(dir.file("bad.wdq"), "nonsense");
    DISPLAY bed;
    EXPECT_FALSE(ImportWdq(&bed, dir.file("bad.wdq")));
    EXPECT_TRUE(bed.GetTracks().size() <= 1u);  // the event track at most
}

TEST(WinDaqScale, SpreadsTheValuesOverTheWords)
{
    const WdqScale s = WdqScaleFor(-1.5, 2.5);
    EXPECT_DOUBLE_EQ(s.centre, 0.5);
    EXPECT_EQ(WdqWord(2.5, s), 8191 * 4);
    EXPECT_EQ(WdqWord(-1.5, s), -8191 * 4);
    EXPECT_EQ(WdqWord(0.5, s), 0);
    EXPECT_EQ(WdqWord(NAN, s), 0);
    EXPECT_EQ(WdqWord(1e30, s), 8191 * 4);
    EXPECT_EQ(WdqWord(-1e30, s), -8192 * 4);
    // Every value comes back within half a step.
    for (double x = -1.5; x <= 2.5; x += 0.0137)
        EXPECT_NEAR((WdqWord(x, s) >> 2) * s.step + s.centre, x, s.step / 2 + 1e-12);
    // One value alone: a step that keeps it.
    const WdqScale one = WdqScaleFor(5.7, 5.7);
    EXPECT_NEAR((WdqWord(5.7, one) >> 2) * one.step + one.centre, 5.7, 1e-9);
}

class WinDaqExport : public testing::Test {
protected:
    TempDir dir;
    DISPLAY bed;
    // A whole second in UTC.
    const double start = 1700000000.0;
    void SetUp() override { bed.SetUtcOffset(kBias); }
    std::string Export(const std::vector<TRACK*>& tracks, bool expectOk = true)
    {
        std::string error;
        const std::string path = dir.file("out.wdq");
        EXPECT_EQ(ExportWdqTo(&bed, path, tracks, error), expectOk) << error;
        return std::filesystem::exists(path) ? ReadFile(path) : std::string();
    }
};

TEST_F(WinDaqExport, TwoRatesOverTenSeconds)
{
    TRACK* slow = AddWave(bed, "ART", 100, 0, 200);
    TRACK* fast = AddWave(bed, "ECG", 250, -2, 2);
    TRACK* num = new TRACK(&bed, nullptr, REC_NUM, "HR", "/min", 0, 200, 0xFFFFFFFF, 0);
    bed.AddTrack(num);
    std::vector<float> a, e;
    for (int k = 0; k < 1000; ++k)
        a.push_back(float(80 + k * 0.05));  // a ramp: the words between its samples lie on it
    for (int k = 0; k < 2500; ++k)
        e.push_back(float(std::sin(k * 0.05) * 1.3));
    bed.AddRec(nullptr, slow, new WAV(start, a, 100), false);
    bed.AddRec(nullptr, fast, new WAV(start, e, 250), false);
    bed.AddRec(nullptr, num, new NUM(start + 1, 72), false);
    const std::string b = Export({num, slow, fast});
    ASSERT_EQ(b.size(), 1156u + 10000u + 8u);
    EXPECT_EQ(Get(b, 0, 2), 2u);
    EXPECT_EQ(uint8_t(b[4]), 110);
    EXPECT_EQ(uint8_t(b[5]), 36);
    EXPECT_EQ(Get(b, 6, 2), 1156u);
    EXPECT_EQ(Get(b, 8, 4), 10000u);
    EXPECT_EQ(Get(b, 12, 4), 0u);
    EXPECT_EQ(Get(b, 16, 2), 8u);
    EXPECT_DOUBLE_EQ(LeDouble(reinterpret_cast<const uint8_t*>(b.data()) + 28), 0.004);
    EXPECT_EQ(Get(b, 36, 4), uint64_t(start));
    EXPECT_EQ(Get(b, 40, 4), uint64_t(start));
    EXPECT_EQ(uint8_t(b[68]), 0);
    EXPECT_EQ(uint8_t(b[69]), 1);
    EXPECT_EQ(uint8_t(b[100]), 0x00);
    EXPECT_EQ(uint8_t(b[101]), 0x0C);
    EXPECT_EQ(Get(b, 1154, 2), 0x8001u);
    EXPECT_EQ(b.substr(b.size() - 8), std::string("ART\0ECG\0", 8));
    EXPECT_EQ(b.substr(110 + 24, 4), std::string("mmHg"));
    for (size_t at = 110 + 2 * 36; at < 1154; ++at)
        ASSERT_EQ(b[at], 0) << "unused entries are zero, at " << at;

    Collector c;
    std::string error;
    ASSERT_TRUE(Import(b, c, error)) << error;
    ASSERT_EQ(c.tracks.size(), 2u);
    EXPECT_EQ(c.tracks[0].spec.name, "ART");
    EXPECT_FLOAT_EQ(c.tracks[0].spec.rate, 250);
    const auto art = c.tracks[0].Samples(), ecg = c.tracks[1].Samples();
    ASSERT_EQ(art.size(), 2500u);
    // Float values come back within half a step of their track's range.
    const double artStep = (a.back() - a.front()) / 16382, ecgStep = 2.6 / 16382;
    for (size_t k = 0; k < 2500; ++k)
        ASSERT_NEAR(ecg[k], e[k], ecgStep) << k;
    // The 100-Hz track: a scan with a sample within half a scan of it takes
    // that sample (off the line by up to 0.002 s x 5 / s); the scans between
    // lie on the line through the samples either side.
    for (size_t k = 0; k + 3 < 2500; ++k)
        ASSERT_NEAR(art[k], 80 + double(k) * 0.004 * 5, 0.01 + artStep) << k;
    EXPECT_NEAR(art[1], 80.02, artStep) << "interpolated";
    // The display range comes back (the values' centre is not the range's).
    EXPECT_NEAR(c.tracks[0].spec.minDisplay, 0, 1e-3);
    EXPECT_NEAR(c.tracks[0].spec.maxDisplay, 200, 1e-3);
}

TEST_F(WinDaqExport, TheStartsFractionKeepsTheSampleTimes)
{
    TRACK* t = AddWave(bed, "P", 10, 0, 10);
    std::vector<float> v;
    for (int k = 0; k < 30; ++k)
        v.push_back(float(k));
    bed.AddRec(nullptr, t, new WAV(start + 0.5, v, 10), false);
    const std::string b = Export({t});
    EXPECT_EQ(Get(b, 36, 4), uint64_t(start)) << "whole seconds in the header";
    Collector c;
    std::string error;
    ASSERT_TRUE(Import(b, c, error)) << error;
    const auto s = c.tracks[0].Samples();
    ASSERT_EQ(s.size(), 35u);
    // Scan k stands at start + k / 10: the first sample, at start + 0.5, is scan 5.
    const double step = 29.0 / 16382;
    EXPECT_NEAR(s[5], 0, step);
    EXPECT_NEAR(s[15], 10, step);
    EXPECT_NEAR(s[34], 29, step);
    EXPECT_NEAR(s[0], 0, step) << "before the first sample its value stands";
}

TEST_F(WinDaqExport, GapsAndTheEndOfATrack)
{
    TRACK* a = AddWave(bed, "A", 10, 0, 0);
    TRACK* b = AddWave(bed, "B", 10, 0, 0);
    bed.AddRec(nullptr, a, new WAV(start, std::vector<float>{1, 2, NAN, 4, 5, 6, 7, 8, 9, 10}, 10), false);
    bed.AddRec(nullptr, b, new WAV(start, std::vector<float>{3, 3, 3, 3, 5}, 10), false);
    const std::string bytes = Export({a, b});
    Collector c;
    std::string error;
    ASSERT_TRUE(Import(bytes, c, error)) << error;
    const auto sa = c.tracks[0].Samples(), sb = c.tracks[1].Samples();
    ASSERT_EQ(sa.size(), 10u);
    const WdqScale scaleA = WdqScaleFor(1, 10);
    EXPECT_NEAR(sa[2], scaleA.centre, 1e-4) << "a missing sample is the word 0";
    EXPECT_NEAR(sa[3], 4, scaleA.step);
    EXPECT_NEAR(sb[4], 5, 1e-3);
    EXPECT_NEAR(sb[5], 4, 1e-6) << "after a track's last sample the word 0: the centre";
}

TEST_F(WinDaqExport, RefusalsLeaveNoFile)
{
    TRACK* num = new TRACK(&bed, nullptr, REC_NUM, "HR", "/min", 0, 200, 0xFFFFFFFF, 0);
    bed.AddTrack(num);
    bed.AddRec(nullptr, num, new NUM(start, 60), false);
    EXPECT_EQ(Export({num}, false), "") << "no wave track: no file";
    std::vector<TRACK*> many;
    for (int i = 0; i < 30; ++i) {
        many.push_back(AddWave(bed, "W" + std::to_string(i), 10, 0, 1));
        bed.AddRec(nullptr, many.back(), new WAV(start, std::vector<float>{1, 2}, 10), false);
    }
    EXPECT_EQ(Export(many, false), "") << "more than 29 channels";
    many.resize(29);
    EXPECT_EQ(Get(Export(many), 0, 2), 29u);

    // A folder that does not exist: false with the reason, nothing written.
    std::string error;
    EXPECT_FALSE(ExportWdqTo(&bed, dir.file("none/out.wdq"), many, error));
    EXPECT_NE(error.find("none/out.wdq"), std::string::npos) << error;
}

TEST_F(WinDaqExport, AFailedExportKeepsTheOldFile)
{
    TRACK* t = AddWave(bed, "P", 10, 0, 10);
    bed.AddRec(nullptr, t, new WAV(start, std::vector<float>{1, 2, 3}, 10), false);
    const std::string path = dir.file("keep.wdq");
    WriteFile(path, "old");
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    std::string error;
    const bool ok = ExportWdqTo(&bed, path, {t}, error);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
    if (geteuid() != 0) {
        EXPECT_FALSE(ok);
        EXPECT_FALSE(error.empty());
    }
    if (!ok) {
        EXPECT_EQ(ReadFile(path), "old");
    }
}

TEST(WinDaqFormats, TheTableReadsAndWritesWdq)
{
    RegisterBuiltinFormats();
    EXPECT_EQ(FindImporter("wdq"), &ImportWdq);
    EXPECT_EQ(FindExporter("wdq"), &ExportWdq);
    EXPECT_EQ(FindImporter("acq"), &ImportAcq);
    EXPECT_EQ(FindExporter("xml"), &ExportAecg);
}

TEST(WinDaqImport, MutatedFilesAreReadOrRefused)
{
    WdqFile f;
    f.entries = {{8, 1, 0.5f, 0.01f, "mV"}, {0, 0}, {4, -2}};
    for (int k = 0; k < 400; ++k)
        f.words.push_back(int16_t(k * 37));
    f.events = "EV";
    f.names = std::string("ART\0CVP\0", 8);
    // Two bytes a word, one word a sample.
    medra::test::RunMutations(f.Bytes(), ".wdq", [](Collector& c, const std::string& path, std::string& error) {
        return ImportWdqTo(c, path, error);
    });
}

// Latin-1 units and names, as DATAQ's software writes them, reach the bed
// as UTF-8 ("µV", "°C"), as from every importer; written back, the unit's
// four bytes are ASCII look-alikes.
TEST(WinDaqImport, Latin1NamesBecomeUtf8AndUnitsGoBackAsAscii)
{
    TempDir dir;
    WdqFile f;
    f.entries = {{8, 1, 1, 0, "\xb5V"},
                 {8, 1, 1, 0,
                  "\xb0"
                  "C"}};
    f.interval = 0.01;
    f.words = {4, 8, 12, 16};
    f.names = std::string("Fp1 \xb5\0Temp \xb0\0", 13);
    WriteFile(dir.file("l.wdq"), f.Bytes());
    DISPLAY bed;
    ASSERT_TRUE(ImportWdq(&bed, dir.file("l.wdq")));
    const auto order = bed.GetTrackOrder();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0]->unit, "\xc2\xb5V");
    EXPECT_EQ(order[1]->unit, "\xc2\xb0"
                              "C");
    EXPECT_EQ(order[0]->name, "Fp1 \xc2\xb5");
    EXPECT_EQ(order[1]->name, "Temp \xc2\xb0");

    std::string error;
    ASSERT_TRUE(ExportWdqTo(&bed, dir.file("back.wdq"), order, error)) << error;
    const std::string b = ReadFile(dir.file("back.wdq"));
    EXPECT_EQ(b.substr(110 + 24, 4), std::string("uV\0\0", 4));
    EXPECT_EQ(b.substr(110 + 36 + 24, 4), "degC");
}
