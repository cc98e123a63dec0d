// WFDB records written from the format's own description by
// tests/peers/make_wfdb.py, read by the import and, where it reads the
// format, by biosig's save2gdf; header fields and the stored-sample codings.
#include <gtest/gtest.h>

#include <set>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "core/Display.h"
#include "core/FileFormats.h"
#include "core/LoadLimits.h"
#include "core/Track.h"
#include "formats/DateTime.h"
#include "formats/Formats.h"
#include "formats/Wfdb.h"
#include "support/CollectTarget.h"
#include "support/support.h"

using medra::test::CollectTarget;
using medra::test::ReadFile;
using medra::test::RunProcess;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {
const std::string kMakeWfdb = std::string(MEDRA_TEST_DIR) + "/peers/make_wfdb.py";

// Writes the record that the description `layout` names into the folder; the expected physical
// values per signal.
std::vector<std::vector<double>> MakeRecord(const TempDir& dir, const std::string& layout)
{
    const std::string layoutPath = dir.file("layout.json");
    WriteFile(layoutPath, layout);
    auto r = RunProcess({MEDRA_PYTHON, kMakeWfdb, layoutPath, dir.path().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The values as JSON lists of numbers: parsed by hand.
    std::vector<std::vector<double>> out;
    const std::string& s = r.out;
    size_t at = s.find('[');
    while (true) {
        at = s.find('[', at + 1);
        if (at == std::string::npos)
            break;
        size_t end = s.find(']', at);
        std::vector<double> v;
        std::stringstream list(s.substr(at + 1, end - at - 1));
        std::string item;
        while (std::getline(list, item, ','))
            v.push_back(std::stod(item));
        out.push_back(std::move(v));
        at = end;
    }
    return out;
}

std::string Signal(int fmt, const std::string& file, const std::string& more)
{
    return R"({"file": ")" + file + R"(", "fmt": )" + std::to_string(fmt) + (more.empty() ? "" : ", " + more) + "}";
}

void ExpectValues(const std::vector<float>& got, const std::vector<double>& want, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k)
        ASSERT_NEAR(got[k], want[k], 1e-6 * std::max(1.0, std::fabs(want[k]))) << what << " sample " << k;
}

// biosig's values of the first channel (save2gdf -CSV), one per row; false
// when biosig refuses the record.
bool BiosigValues(const std::string& header, const std::string& csv, std::vector<double>& v)
{
    auto r = RunProcess(
        {"/bin/sh", "-c", "ulimit -v 1000000; exec timeout 60 save2gdf -CSV '" + header + "' '" + csv + "'"});
    if (r.exitCode != 0)
        return false;
    std::stringstream in(ReadFile(csv));
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line))
        if (!line.empty())
            v.push_back(std::stod(line.substr(0, line.find(','))));
    return true;
}
}  // namespace

// Every storage format, three signals of 2, 1 and 1 samples per frame in
// one file (4004 stored samples: the packed formats end on a part group),
// with ADC zero, an explicit baseline and units.
TEST(WfdbImport, EveryStorageFormatReadsBackItsValues)
{
    for (int fmt : {8, 16, 24, 32, 61, 80, 160, 212, 310, 311}) {
        SCOPED_TRACE("format " + std::to_string(fmt));
        TempDir dir;
        const auto want = MakeRecord(
            dir, R"({"name": "r", "freq": 250, "frames": 1001, "time": "10:20:30.5",
            "date": "05/03/2024", "signals": [)" +
                     Signal(fmt, "r.dat", R"("spf": 2, "gain": 100, "adczero": 3, "units": "mV", "desc": "ECG II")") +
                     "," + Signal(fmt, "r.dat", R"("gain": 0, "baseline": -2, "adczero": 1, "desc": "ECG II")") + "," +
                     Signal(fmt, "r.dat", R"("gain": 12.5, "units": "mmHg", "desc": "ECG II")") + "]}");
        ASSERT_EQ(want.size(), 3u);
        CollectTarget target;
        target.bias = -3600;
        std::string error;
        ASSERT_TRUE(ImportWfdbTo(target, dir.file("r.hea"), error)) << error;
        EXPECT_TRUE(target.messages.empty()) << target.messages[0];
        ASSERT_EQ(target.tracks.size(), 3u);
        // Same descriptions are told apart by apostrophes.
        EXPECT_EQ(target.tracks[0].spec.name, "ECG II");
        EXPECT_EQ(target.tracks[1].spec.name, "ECG II'");
        EXPECT_EQ(target.tracks[2].spec.name, "ECG II''");
        EXPECT_EQ(target.tracks[0].spec.unit, "mV");
        EXPECT_EQ(target.tracks[1].spec.unit, "");
        EXPECT_EQ(target.tracks[0].spec.rate, 500);
        EXPECT_EQ(target.tracks[1].spec.rate, 250);
        for (size_t i = 0; i < 3; ++i)
            ExpectValues(target.tracks[i].Samples(), want[i], "signal " + std::to_string(i));
        // The base time is the bed's local time.
        const double start = double(CalendarToSeconds(2024, 3, 5, 10, 20, 30)) + 0.5 - 3600;
        const auto& w0 = target.tracks[0].waves;
        ASSERT_GE(w0.size(), 2u);
        EXPECT_DOUBLE_EQ(w0[0].time, start);
        EXPECT_EQ(w0[0].samples.size(), 100u);
        EXPECT_DOUBLE_EQ(w0[1].time, start + 50 / 250.0);
        EXPECT_EQ(w0.back().samples.size(), 2u);  // frame 1000
        EXPECT_DOUBLE_EQ(w0.back().time, start + 1000 / 250.0);
    }
}

// One signal each (biosig 3.0 mixes up the channels of several 16-bit
// signals): where biosig reads the format, both readers give the same
// values. biosig 3.0 refuses formats 8, 310 and 311; the writer's values
// stand for those.
TEST(WfdbImport, AgreesWithBiosig)
{
    for (int fmt : {8, 16, 24, 32, 61, 80, 160, 212, 310, 311}) {
        SCOPED_TRACE("format " + std::to_string(fmt));
        TempDir dir;
        const auto want =
            MakeRecord(dir, R"({"name": "b", "freq": 360, "frames": 777, "signals": [)" +
                                Signal(fmt, "b.dat", R"("gain": 200, "units": "mV", "desc": "MLII")") + "]}");
        CollectTarget target;
        std::string error;
        ASSERT_TRUE(ImportWfdbTo(target, dir.file("b.hea"), error)) << error;
        ASSERT_EQ(target.tracks.size(), 1u);
        const std::vector<float> ours = target.tracks[0].Samples();
        ExpectValues(ours, want[0], "writer's values");
        std::vector<double> theirs;
        const bool read = BiosigValues(dir.file("b.hea"), dir.file("b.csv"), theirs);
        if (fmt == 8 || fmt == 310 || fmt == 311) {
            if (!read)
                continue;
        } else {
            ASSERT_TRUE(read);
        }
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t k = 0; k < ours.size(); ++k)  // biosig prints six digits
            ASSERT_NEAR(ours[k], theirs[k], 1e-5 * std::max(1.0, std::fabs(theirs[k]))) << k;
    }
}

// Signals spread over two files in two formats, a byte offset before the
// samples, and a header without the number of samples: read to the end.
TEST(WfdbImport, SeveralSignalFilesAndNoSampleCount)
{
    TempDir dir;
    const auto want =
        MakeRecord(dir, R"({"name": "m", "freq": 128, "frames": 301, "write_frames": false, "signals": [)" +
                            Signal(212, "m_a.dat", R"("desc": "A")") + "," +
                            Signal(16, "m_b.dat", R"("offset": 24, "desc": "B")") + "," +
                            Signal(212, "m_a.dat", R"("desc": "C")") + "]}");
    CollectTarget target;
    std::string error;
    ASSERT_TRUE(ImportWfdbTo(target, dir.file("m.hea"), error)) << error;
    ASSERT_EQ(target.tracks.size(), 3u);
    EXPECT_TRUE(target.messages.empty());
    for (size_t i = 0; i < 3; ++i)
        ExpectValues(target.tracks[i].Samples(), want[i], "signal " + std::to_string(i));
    // Without a date: 1 January 2100, local time.
    EXPECT_DOUBLE_EQ(target.tracks[1].waves[0].time, double(CalendarToSeconds(2100, 1, 1, 0, 0, 0)));
}

// A data file longer or shorter than the header says: the user is told,
// the samples present are read, nothing past the file's end.
TEST(WfdbImport, WrongDataSizeIsReportedAndReadAsFarAsItGoes)
{
    TempDir dir;
    auto want = MakeRecord(dir, R"({"name": "s", "freq": 100, "frames": 250, "extra_bytes": 1, "signals": [)" +
                                    Signal(212, "s.dat", "") + "," + Signal(212, "s.dat", "") + "]}");
    CollectTarget longer;
    std::string error;
    ASSERT_TRUE(ImportWfdbTo(longer, dir.file("s.hea"), error)) << error;
    ASSERT_EQ(longer.messages.size(), 1u);
    EXPECT_EQ(longer.messages[0], "wrong data file size");
    ExpectValues(longer.tracks[1].Samples(), want[1], "longer");

    // Cut after 100 frames and a half: 100 frames come back.
    std::string data = ReadFile(dir.file("s.dat"));
    WriteFile(dir.file("s.dat"), data.substr(0, 100 * 3 + 2));
    CollectTarget shorter;
    ASSERT_TRUE(ImportWfdbTo(shorter, dir.file("s.hea"), error)) << error;
    ASSERT_EQ(shorter.messages.size(), 1u);
    want[0].resize(100);
    ExpectValues(shorter.tracks[0].Samples(), want[0], "shorter");
    EXPECT_EQ(shorter.tracks[1].Samples().size(), 100u);
}

// Bytes after the samples the header states are padding where they hold
// no further sample: the rest of a packed group, a byte to an even length,
// the rest of a block the header states. A file short of samples, or whose
// extra bytes hold more samples, is still said to have the wrong size; the
// samples the header states are read either way.
TEST(WfdbImport, PaddingIsNoWrongSize)
{
    struct Case {
        int format;
        int frames;
        int64_t bytes;
        int64_t block;  // the header's block size field
        bool wrong;
    };
    const Case cases[] = {
        {212, 3, 5, 0, false},                           // the last sample in a pair's first two bytes
        {212, 3, 6, 0, false},                           // the pair completed
        {212, 3, 7, 0, true},                            // a byte past the completed pair
        {212, 3, 4, 0, true},                            // short of the last sample
        {212, 2, 3, 0, false},                           // exact
        {212, 2, 4, 0, false},                           // to an even length
        {212, 2, 5, 0, true},                            // beyond it
        {212, 3, 512, 512, false},                       // to the header's whole block
        {212, 3, 513, 512, true},                        // beyond the block
        {212, 3, 512, 0, true},                          // a block the header does not state
        {212, 3, 1024, 512, true},                       // a further whole block
        {16, 3, 6, 0, false},      {16, 3, 7, 0, true},  // already even: one more byte is no padding
        {16, 3, 5, 0, true},       {8, 3, 4, 0, true},   // the extra byte holds a further sample
        {24, 1, 4, 0, false},                            // to an even length, no further sample
        {310, 1, 4, 0, false},                           // the triple's word completed
        {310, 1, 5, 0, true},      {311, 2, 4, 0, false}, {311, 2, 6, 0, true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " frames " + std::to_string(c.frames) + " bytes " +
                     std::to_string(c.bytes) + " block " + std::to_string(c.block));
        WriteFile(dir.file("p.hea"), "p 1 100 " + std::to_string(c.frames) + "\np.dat " + std::to_string(c.format) +
                                         " 200 12 0 0 0 " + std::to_string(c.block) + " ECG\n");
        WriteFile(dir.file("p.dat"), std::string(size_t(c.bytes), '\0'));
        CollectTarget target;
        std::string error;
        ASSERT_TRUE(ImportWfdbTo(target, dir.file("p.hea"), error)) << error;
        EXPECT_EQ(target.messages,
                  c.wrong ? std::vector<std::string>{"wrong data file size"} : std::vector<std::string>{});
        ASSERT_EQ(target.tracks.size(), 1u);
        const int64_t held = WfdbSamplesIn(c.format, c.bytes);
        EXPECT_EQ(int64_t(target.tracks[0].Samples().size()), std::min<int64_t>(held, c.frames));
    }
}

TEST(WfdbHeader, FieldsAsTheFormatDefinesThem)
{
    WfdbHeader h;
    std::string error;
    // Comments before the record line, runs of blanks, a counter frequency,
    // gain 0 (uncalibrated: 200), a description with blanks.
    ASSERT_TRUE(ParseWfdbHeader("# made by hand\r\nrec  2   360/720(0)\t650000 0:0:5 1/1/2001\r\n"
                                "rec.dat 212 0 11 1024 995 -22131 0 MLII lead\r\n"
                                "# between\n"
                                "rec.dat 212x4+12 200(5)/mV 11 1024 1011 20052 0 V5\n",
                                h, error))
        << error;
    EXPECT_EQ(h.signalCount, 2);
    EXPECT_EQ(h.frequency, 360);
    EXPECT_EQ(h.frames, 650000);
    EXPECT_TRUE(h.hasTime && h.hasDate);
    EXPECT_EQ(h.timeOfDay, 5);
    EXPECT_EQ(h.year, 2001);
    ASSERT_EQ(h.signals.size(), 2u);
    EXPECT_EQ(h.signals[0].gain, 200);
    EXPECT_EQ(h.signals[0].baseline, 1024);  // the ADC zero
    EXPECT_EQ(h.signals[0].description, "MLII lead");
    EXPECT_EQ(h.signals[1].samplesPerFrame, 4);
    EXPECT_EQ(h.signals[1].byteOffset, 12);
    EXPECT_EQ(h.signals[1].baseline, 5);
    EXPECT_EQ(h.signals[1].units, "mV");

    // A leap day, a time with a fraction, minutes and seconds alone.
    for (const char* line : {"r 1 250 10 23:59:59.5 29/02/2024\n", "r 1 250 10 59:59\n", "r 1 250 10 7\n"})
        ASSERT_TRUE(ParseWfdbHeader(std::string(line) + "r.dat 16\n", h, error)) << line << error;

    // No frequency: 250.
    ASSERT_TRUE(ParseWfdbHeader("r 1\nr.dat 16\n", h, error));
    EXPECT_EQ(h.frequency, 250);
    EXPECT_EQ(h.frames, -1);
    EXPECT_EQ(h.signals[0].gain, 200);

    struct Refused {
        const char* text;
        const char* reason;
    };
    for (const Refused& r :
         {Refused{"", "the header holds no record line"}, Refused{"r 0 250\n", "the header names no signal"},
          Refused{"r 3 250\nr.dat 16\nr.dat 16\n", "the header announces 3 signals but describes 2"},
          Refused{"r/2 1 250 100\nr_1 50\nr_2 50\n", "multi-segment records are not supported"},
          Refused{"r 1\nr.dat 16x0\n", "signal 1 has 0 samples per frame"},
          Refused{"r 5000\n", "the header announces 5000 signals; at most 4096 are read"},
          // Rates no recording has, as for every importer.
          Refused{"r 1 1e-300\nr.dat 16\n", "the sampling rate 1e-300 Hz is outside 3.16232e-10 Hz to 1 MHz"},
          Refused{"r 1 1e308\nr.dat 16\n", "the sampling rate 1e+308 Hz is outside 3.16232e-10 Hz to 1 MHz"},
          Refused{"r 1 1e999\nr.dat 16\n", "the sampling rate inf Hz is outside 3.16232e-10 Hz to 1 MHz"},
          // Frequencies and gains that are not positive finite numbers are
          // refused with the field that holds them; signal files are read
          // from the header's own folder only.
          Refused{"r 1 nan\nr.dat 16\n", "the sampling frequency nan of the record line is not a positive number"},
          Refused{"r 1 -inf\nr.dat 16\n", "the sampling frequency -inf of the record line is not a positive number"},
          Refused{"r 1 -250\nr.dat 16\n", "the sampling frequency -250 of the record line is not a positive number"},
          Refused{"r 1 0\nr.dat 16\n", "the sampling frequency 0 of the record line is not a positive number"},
          Refused{"r 1 250\nr.dat 16 1e400\n", "signal 1: the gain 1e400 is not a positive finite number"},
          Refused{"r 1 250\nr.dat 16 -5(0)/mV\n", "signal 1: the gain -5 is not a positive finite number"},
          Refused{"r 1 250\nr.dat 16 1e-99/mV\n", "signal 1: the gain 1e-99 lies beyond what any device's values have"},
          Refused{"r 1 250\nr.dat 16 1e99/mV\n", "signal 1: the gain 1e99 lies beyond what any device's values have"},
          Refused{"r 1 250\n../../../../etc/hostname 16\n",
                  "signal 1: the file name ../../../../etc/hostname is not in the header's folder"},
          Refused{"r 1 250\n/etc/hostname 16\n", "signal 1: the file name /etc/hostname is not in the header's folder"},
          Refused{"r 1 1000\nr.dat 16x2000\n",
                  "signal 1: the sampling rate 2e+06 Hz is outside 3.16232e-10 Hz to 1 MHz"},
          // Base times and dates that are none, named by their field.
          Refused{"r 1 250 10 99:99:99 45/13/2024\nr.dat 16\n",
                  "the base time \"99:99:99\" is not a time of day (hh:mm:ss)"},
          Refused{"r 1 250 10 24:00:00\nr.dat 16\n", "the base time \"24:00:00\" is not a time of day (hh:mm:ss)"},
          Refused{"r 1 250 10 12:00:00 45/13/2024\nr.dat 16\n",
                  "the base date \"45/13/2024\" is not a date (dd/mm/yyyy) from 1900 to 2199"},
          Refused{"r 1 250 10 12:00:00 1/1/200\nr.dat 16\n",
                  "the base date \"1/1/200\" is not a date (dd/mm/yyyy) from 1900 to 2199"},
          Refused{"r 1 250 10 12:00:00 29/02/2023\nr.dat 16\n",
                  "the base date \"29/02/2023\" is not a date (dd/mm/yyyy) from 1900 to 2199"}}) {
        EXPECT_FALSE(ParseWfdbHeader(r.text, h, error)) << r.text;
        EXPECT_EQ(error, r.reason);
    }
}

TEST(WfdbDecode, StoredCodings)
{
    struct Case {
        int format;
        std::vector<uint8_t> bytes;
        std::vector<int32_t> values;
    };
    const int32_t no = kWfdbNoSample;
    for (const Case& c : std::vector<Case>{
             {61, {0x01, 0x02}, {258}},
             {160, {0x00, 0x80}, {0}},
             {80, {0x80, 0x00}, {0, no}},  // 0 is -128: invalid
             {16, {0x00, 0x80, 0xFF, 0xFF}, {no, -1}},
             {212, {0x01, 0x23, 0x45}, {0x301, 0x245}},
             {212, {0xFF, 0x0F, 0xFF, 0x00, 0x08}, {-1, 255, no}},  // a lone last sample; -2048 invalid
             {212, {0x05, 0x00}, {5, no}},                          // the second's byte is missing
             // 310: 1, -1 and 0x2A5 (-347) split over bits 11-15 of both words.
             {310, {0x02, 0x28, 0xFE, 0xAF}, {1, -1, -347}},
             {311, {0x01, 0xFC, 0x2F, 0x30}, {1, -1, -254}},
             {311, {0x07, 0x00, 0x00}, {7, 0, no}},
         }) {
        SCOPED_TRACE("format " + std::to_string(c.format));
        std::vector<int32_t> out(c.values.size(), 12345);
        DecodeWfdbSamples(c.format, c.bytes.data(), c.bytes.size(), 0, int64_t(out.size()), out.data());
        EXPECT_EQ(out, c.values);
    }
    EXPECT_EQ(WfdbBytesFor(212, 3), 5);
    EXPECT_EQ(WfdbBytesFor(310, 4), 6);
    EXPECT_EQ(WfdbBytesFor(311, 5), 7);
    EXPECT_EQ(WfdbSamplesIn(212, 5), 3);
    EXPECT_EQ(WfdbSamplesIn(311, 7), 5);
}

// Invalid samples become gaps in place; the samples after them keep their times.
TEST(WfdbImport, InvalidSamplesAreGaps)
{
    TempDir dir;
    WriteFile(dir.file("g.hea"), "g 1 10 4\ng.dat 16 2\n");
    WriteFile(dir.file("g.dat"), std::string("\x02\x00\x00\x80\x04\x00\x06\x00", 8));
    CollectTarget target;
    std::string error;
    ASSERT_TRUE(ImportWfdbTo(target, dir.file("g.hea"), error)) << error;
    auto s = target.tracks[0].Samples();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], 1);
    EXPECT_TRUE(std::isnan(s[1]));
    EXPECT_EQ(s[3], 3);
}

// Differences (format 8) that carry the running value past the 32-bit
// bound from an initial value near it are added without overflow.
TEST(WfdbImport, DifferencesPastTheIntegerBoundAddUp)
{
    TempDir dir;
    WriteFile(dir.file("d.hea"), "d 1 10 3\nd.dat 8 1 8 0 2147483600\n");
    WriteFile(dir.file("d.dat"), std::string("\x64\x64\x64", 3));
    CollectTarget target;
    std::string error;
    ASSERT_TRUE(ImportWfdbTo(target, dir.file("d.hea"), error)) << error;
    auto s = target.tracks[0].Samples();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], float(2147483700.0));
    EXPECT_EQ(s[2], float(2147483900.0));
}

// A header that announces far more than its file holds costs no more than
// the file: no allocation sized by the header's counts.
TEST(WfdbImport, HugeCountsInATinyRecord)
{
    TempDir dir;
    WriteFile(dir.file("h.hea"), "h 2 1e-9 2000000000000000000\nh.dat 16x1000000 1\nh.dat 16x1000000 1\n");
    WriteFile(dir.file("h.dat"), std::string(10, '\1'));
    CollectTarget target;
    std::string error;
    const size_t before = medra::test::HeapBytesInUse();
    ASSERT_TRUE(ImportWfdbTo(target, dir.file("h.hea"), error)) << error;
    EXPECT_LT(medra::test::HeapBytesInUse(), before + (1u << 20));
    EXPECT_EQ(target.messages, std::vector<std::string>{"wrong data file size"});
    for (const auto& t : target.tracks)
        EXPECT_TRUE(t.waves.empty());
}

// Through the format table into a bed, as the loading thread opens it; a
// refused record says why.
TEST(WfdbImport, OpensInABedByItsExtension)
{
    TempDir dir;
    MakeRecord(dir, R"({"name": "100", "freq": 360, "frames": 3600, "signals": [)" +
                        Signal(212, "100.dat", R"("adczero": 1024, "desc": "MLII")") + "," +
                        Signal(212, "100.dat", R"("adczero": 1024, "desc": "V5")") + "]}");
    RegisterBuiltinFormats();
    DISPLAY bed;
    std::string error;
    ASSERT_TRUE(ImportFile(&bed, dir.file("100.hea"), error)) << error;
    auto tracks = bed.GetTracks();
    int waves = 0;
    for (TRACK* t : tracks)
        if (t->name == "MLII" || t->name == "V5") {
            ++waves;
            EXPECT_EQ(t->srate, 360);
        }
    EXPECT_EQ(waves, 2);

    WriteFile(dir.file("none.hea"), "none 1 250\nmissing.dat 16\n");
    WriteFile(dir.file("two.hea"), "two 2 250\n100.dat 16\n100.dat 212\n");
    for (const char* name : {"none.hea", "two.hea"}) {
        DISPLAY other;
        EXPECT_FALSE(ImportFile(&other, dir.file(name), error)) << name;
    }
    std::string reason;
    CollectTarget target;
    EXPECT_FALSE(ImportWfdbTo(target, dir.file("two.hea"), reason));
    EXPECT_EQ(reason, "Multiple data formats are unsupported");
}

// Thousands of signals of one description get distinct names at a cost that
// grows with their number, not its cube.
TEST(WfdbHeader, EqualDescriptionsGetDistinctNames)
{
    std::string text = "r 4096 250\n";
    for (int i = 0; i < 4096; ++i)
        text += "r.dat 16 200 16 0 0 0 0 ECG\n";
    WfdbHeader h;
    std::string error;
    ASSERT_TRUE(ParseWfdbHeader(text, h, error)) << error;
    std::set<std::string> names;
    for (const auto& s : h.signals) {
        names.insert(s.description);
        EXPECT_LE(s.description.size(), 12u) << s.description;
    }
    EXPECT_EQ(names.size(), 4096u);
    EXPECT_EQ(h.signals[1].description, "ECG'");
    EXPECT_EQ(h.signals[3].description, "ECG'''");
    EXPECT_EQ(h.signals[4].description, "ECG (5)");
    // A later description equal to a name already given gets apostrophes.
    ASSERT_TRUE(ParseWfdbHeader("r 3 250\nr.dat 16 200 16 0 0 0 0 A\nr.dat 16 200 16 0 0 0 0 A\n"
                                "r.dat 16 200 16 0 0 0 0 A'\n",
                                h, error));
    EXPECT_EQ(h.signals[2].description, "A''");
}

// Names and units in Latin-1 (as old WFDB tools wrote them) come in as
// UTF-8, so an XML export of the lead is well-formed for xmllint.
TEST(WfdbImport, Latin1NamesBecomeUtf8AndAnAecgOfThemIsWellFormed)
{
    TempDir dir;
    // The second name is UTF-8 already, with U+FFFF, which XML forbids.
    WriteFile(dir.file("l.hea"), "l 2 250 250\nl.dat 16 200/\xb5V 0 0 0 0 0 Ableitung \xe9<&>\n"
                                 "l.dat 16 200/mV 0 0 0 0 0 X\xef\xbf\xbfY\n");
    std::string data;
    for (int k = 0; k < 500; ++k)
        data += std::string("\x10\x00", 2);
    WriteFile(dir.file("l.dat"), data);
    DISPLAY bed;
    ASSERT_TRUE(ImportWfdb(&bed, dir.file("l.hea")));
    auto order = bed.GetTrackOrder();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0]->name, "Ableitung \xc3\xa9<&>");
    EXPECT_EQ(order[0]->unit, "\xc2\xb5V");
    std::string error;
    const std::string xml = dir.file("l.xml");
    ASSERT_TRUE(ExportAecgTo(&bed, xml, order, error)) << error;
    const auto lint = RunProcess({"xmllint", "--noout", xml});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
}
