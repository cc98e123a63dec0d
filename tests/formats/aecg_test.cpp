// The HL7 annotated ECG export: the document's layout and numbers, checked
// by xmllint and read back by biosig.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include <unistd.h>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/TimeText.h"
#include "core/Track.h"
#include "formats/DateTime.h"
#include "formats/Formats.h"
#include "support/Tools.h"
#include "support/support.h"

using medra::test::HaveTool;
using medra::test::ReadFile;
using medra::test::RunProcess;
using medra::test::TempDir;
using medra::test::UseTool;

namespace {

// A bed one hour ahead of UTC, from 12:00:00.000 local time.
constexpr double kBias = -3600;
const double kStart = double(CalendarToSeconds(2024, 3, 5, 12, 0, 0)) + kBias;

TRACK* AddTrack(DISPLAY& bed, uint8_t kind, const std::string& name, float rate = 0, const std::string& unit = "mV")
{
    auto* t = new TRACK(&bed, nullptr, kind, name, unit, -2, 2, 0xFFFFFFFF, 0);
    t->srate = rate;
    bed.AddTrack(t);
    return t;
}

// The integers of the digits element of track block `n` (0 first).
std::vector<long> Digits(const std::string& doc, int n)
{
    size_t at = 0;
    for (int i = 0; i <= n; ++i) {
        at = doc.find("<digits>", at);
        if (at == std::string::npos)
            return {};
        at += 8;
    }
    const size_t end = doc.find("</digits>", at);
    std::istringstream in(doc.substr(at, end - at));
    std::vector<long> v;
    long x;
    while (in >> x)
        v.push_back(x);
    return v;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class AecgExport : public testing::Test {
protected:
    TempDir dir;
    DISPLAY bed;
    std::string path;
    void SetUp() override
    {
        bed.SetUtcOffset(kBias);
        path = dir.file("ecg.xml");
    }
    // What the export says with the file (tracks left out).
    std::vector<std::string> notes;
    std::string Export(const std::vector<TRACK*>& tracks)
    {
        std::string error;
        EXPECT_TRUE(ExportAecgTo(&bed, path, tracks, error, &notes)) << error;
        return ReadFile(path);
    }
};

}  // namespace

TEST_F(AecgExport, WindowsOfOneSecondInMicrovolts)
{
    // 2.5 s at 1000 Hz: three windows of 1000 values.
    TRACK* ecg = AddTrack(bed, REC_WAV, "II", 1000);
    std::vector<float> v(2500, 0.5f);
    v[0] = -0.0051f;
    v[4] = 1.2346f;
    v[5] = 0.0009f;
    v[6] = -0.0016f;
    v[7] = 0.0004f;
    v[1000] = NAN;  // a gap
    bed.AddRec(nullptr, ecg, new WAV(kStart, v, 1000), false);
    const std::string doc = Export({ecg});
    EXPECT_EQ(doc.rfind("<?xml version=\"1.0\"?>\n<AnnotatedECG xmlns=\"urn:hl7-org:v3\"", 0), 0u);
    EXPECT_NE(doc.find("\t\t<effectiveTime><low value=\"20240305120000.000000\" inclusive=\"true\"/>"
                       "<high value=\"20240305120002.500000\" inclusive=\"true\"/></effectiveTime>\n"),
              std::string::npos);
    EXPECT_NE(doc.find("\t\t\t\t\t<increment value=\"0.001\" unit=\"s\"/>\n"), std::string::npos);
    EXPECT_NE(doc.find("\t\t\t\t\t<code code=\"MDC_ECG_LEAD_II\" codeSystem=\"2.16.840.1.113883.6.24\"/>\n"),
              std::string::npos);
    EXPECT_EQ(doc.substr(doc.size() - 15), "</AnnotatedECG>") << "no line feed at the end";
    const auto d = Digits(doc, 0);
    ASSERT_EQ(d.size(), 3000u);
    // Rounded to the nearest microvolt: -0.0051 mV is -5 uV, 1.2346 mV is
    // 1235, 0.9 uV is 1, -1.6 uV is -2, 0.4 uV is 0.
    EXPECT_EQ(d[0], -5);
    EXPECT_EQ(d[4], 1235);
    EXPECT_EQ(d[5], 1);
    EXPECT_EQ(d[6], -2);
    EXPECT_EQ(d[7], 0);
    EXPECT_EQ(d[1000], 0) << "a gap is 0";
    EXPECT_EQ(d[1500], 500);
    EXPECT_EQ(d[2999], 0) << "the last window runs past the end";
    // Blanks between the digits, no commas.
    EXPECT_EQ(doc.find(','), std::string::npos);
}

TEST_F(AecgExport, NumericTracksGiveNoBlocksAndTwoWavesShareALine)
{
    TRACK* hr = AddTrack(bed, REC_NUM, "HR");
    bed.AddRec(nullptr, hr, new NUM(kStart, 60), false);
    bed.AddRec(nullptr, hr, new NUM(kStart + 1.5, 61), false);
    // Without a voltage wave there is nothing to write: refused, no file.
    std::string error;
    EXPECT_FALSE(ExportAecgTo(&bed, path, {hr}, error));
    EXPECT_NE(error.find("voltage"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(path));
    std::string doc;

    TRACK* a = AddTrack(bed, REC_WAV, "I", 250);
    TRACK* b = AddTrack(bed, REC_WAV, "A&B <\"x\">", 250);
    bed.AddRec(nullptr, a, new WAV(kStart, std::vector<float>(250, 1.0f), 250), false);
    bed.AddRec(nullptr, b, new WAV(kStart, std::vector<float>(250, -1.0f), 250), false);
    doc = Export({a, hr, b});
    EXPECT_EQ(Count(doc, "<digits>"), 2u);
    EXPECT_NE(doc.find("</digits></value></sequence></component><component>\n"), std::string::npos)
        << "the second block starts on the first one's line";
    EXPECT_NE(doc.find("</digits></value></sequence></component></sequenceSet>\n"), std::string::npos);
    EXPECT_NE(doc.find("code=\"MDC_ECG_LEAD_I\""), std::string::npos);
    EXPECT_NE(doc.find("code=\"A&amp;B &lt;&quot;x&quot;&gt;\""), std::string::npos);
    EXPECT_EQ(Digits(doc, 1)[0], -1000);
    if (UseTool("xmllint")) {
        const auto lint = RunProcess({"xmllint", "--noout", path});
        EXPECT_EQ(lint.exitCode, 0) << lint.err;
    }
}

TEST_F(AecgExport, ATrackWithoutRecordsWritesEmptyDigits)
{
    TRACK* a = AddTrack(bed, REC_WAV, "I", 250);
    TRACK* empty = AddTrack(bed, REC_WAV, "V1", 250);
    bed.AddRec(nullptr, a, new WAV(kStart, std::vector<float>(500, 1.0f), 250), false);
    const std::string doc = Export({a, empty});
    EXPECT_NE(doc.find("<digits></digits>"), std::string::npos);
}

TEST_F(AecgExport, AFolderThatDoesNotExistIsAFailure)
{
    TRACK* a = AddTrack(bed, REC_WAV, "I", 250);
    bed.AddRec(nullptr, a, new WAV(kStart, std::vector<float>(500, 1.0f), 250), false);
    std::string error;
    EXPECT_FALSE(ExportAecgTo(&bed, dir.file("none/ecg.xml"), {a}, error));
    EXPECT_NE(error.find("none/ecg.xml"), std::string::npos) << error;
}

// xmllint takes the document; biosig reads it as HL7 aECG (under a memory
// and time limit) and gives back the channels, their rate and the values.
TEST_F(AecgExport, XmllintAndBiosigReadTheDocument)
{
    MEDRA_NEED_TOOLS(HaveTool("xmllint") && HaveTool("save2gdf"),
                     "xmllint or biosig-tools missing (tools/install-deps.sh)");
    TRACK* a = AddTrack(bed, REC_WAV, "I", 500);
    TRACK* b = AddTrack(bed, REC_WAV, "II", 250);
    std::vector<float> va, vb;
    for (int k = 0; k < 1000; ++k)
        va.push_back(float(std::sin(k * 0.02)));
    for (int k = 0; k < 500; ++k)
        vb.push_back(float(k) / 1000.0f);
    bed.AddRec(nullptr, a, new WAV(kStart, va, 500), false);
    bed.AddRec(nullptr, b, new WAV(kStart, vb, 250), false);
    Export({a, b});
    const auto lint = RunProcess({"xmllint", "--noout", path});
    ASSERT_EQ(lint.exitCode, 0) << lint.err;

    const std::string csv = dir.file("back.csv");
    const auto read =
        RunProcess({"/bin/sh", "-c", "ulimit -v 2000000; exec timeout 60 save2gdf -CSV \"$0\" \"$1\"", path, csv});
    ASSERT_EQ(read.exitCode, 0) << read.out << read.err;
    ASSERT_TRUE(std::filesystem::exists(csv)) << read.out << read.err;
    std::istringstream in(ReadFile(csv));
    std::string line;
    std::vector<std::vector<double>> rows;
    while (std::getline(in, line)) {
        std::vector<double> row;
        std::istringstream cells(line);
        std::string cell;
        bool numbers = true;
        while (std::getline(cells, cell, ',')) {
            char* end = nullptr;
            const double x = std::strtod(cell.c_str(), &end);
            if (end == cell.c_str()) {
                numbers = false;
                break;
            }
            row.push_back(x);
        }
        if (numbers && !row.empty())
            rows.push_back(row);
    }
    ASSERT_EQ(rows.size(), 2000u) << "two seconds at 1000 Hz";
    ASSERT_GE(rows[0].size(), 2u);
    // The last two columns are the tracks; biosig gives them in its unit.
    const size_t c = rows[0].size() - 2;
    double scale = 0;
    for (const auto& r : rows)
        if (std::fabs(r[c + 1]) > std::fabs(scale))
            scale = r[c + 1];
    ASSERT_NE(scale, 0);
    // Track II at 1000 Hz slot 1000: sample 250 (0.25 mV, 250 uV).
    const double unit = scale / 499.0;  // biosig's value of 1 uV
    EXPECT_NEAR(rows[1000][c + 1] / unit, 250, 1);
    EXPECT_NEAR(rows[100][c] / unit, std::round(std::sin(50 * 0.02) * 1000), 1);
}

// Each voltage track in microvolts by its own unit; others are left out with
// a message; every document has its own id; a stale temporary file of a
// killed export goes, a live writer's stays.
TEST_F(AecgExport, UnitsBoundsAndDocumentIds)
{
    struct Case {
        const char* unit;
        float value;
        long digits;  // -1: left out
    } cases[] = {{"uV", 250, 250},    {" \xc2\xb5V ", 12, 12}, {"mV", 1.5f, 1500},
                 {"V", 0.002f, 2000}, {"mmHg", 120, -1},       {"%", 98, -1}};
    std::vector<TRACK*> tracks;
    for (const Case& c : cases) {
        TRACK* t = AddTrack(bed, REC_WAV, std::string("T") + c.unit, 250, c.unit);
        bed.AddRec(nullptr, t, new WAV(kStart, std::vector<float>(250, c.value), 250), false);
        tracks.push_back(t);
    }
    // A temporary file of a process that no longer runs, and one of this one.
    const std::string stale = dir.file(".ecg.xml.999999999.0.part");
    const std::string live = dir.file(".ecg.xml." + std::to_string(::getpid()) + ".77.part");
    medra::test::WriteFile(stale, "half");
    medra::test::WriteFile(live, "busy");
    const std::string doc = Export(tracks);
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(live));
    int block = 0;
    for (const Case& c : cases) {
        if (c.digits < 0) {
            EXPECT_EQ(doc.find(std::string("code=\"T") + c.unit), std::string::npos) << c.unit;
            continue;
        }
        const auto d = Digits(doc, block++);
        ASSERT_FALSE(d.empty()) << c.unit;
        EXPECT_EQ(d[10], c.digits) << c.unit;
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("TmmHg (mmHg)"), std::string::npos) << notes[0];
    if (UseTool("xmllint")) {
        for (const char* query : {"count(//*[local-name()='scale'])", "count(//*[local-name()='scale' and @unit='uV'])",
                                  "count(//*[local-name()='origin' and @unit='uV'])"}) {
            const auto n = RunProcess({"xmllint", "--xpath", query, path});
            EXPECT_EQ(n.out, "4\n") << query;
        }
    }
    if (UseTool("save2gdf")) {
        // biosig: the four leads keep the ratios of their microvolts.
        const std::string csv = dir.file("u.csv");
        ASSERT_EQ(
            RunProcess({"/bin/sh", "-c", "ulimit -v 2000000; exec timeout 60 save2gdf -CSV \"$0\" \"$1\"", path, csv})
                .exitCode,
            0);
        const auto r = medra::test::RunPython(R"(
import sys, numpy as np
rows = [l.split(",") for l in open(sys.argv[1]) if l[:1].isdigit() or l[:1] == "-"]
d = np.array([[float(x) for x in r] for r in rows])[:, -4:]
row = d[10]
print(" ".join("%.3f" % (v / row[0]) for v in row))
)",
                                              {csv});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "1.000 0.048 6.000 8.000\n");
    }
    const auto id = [](const std::string& text) { return text.substr(text.find("<id root=\""), 50); };
    const std::string first = id(doc);
    EXPECT_NE(id(Export(tracks)), first);

    // A fortnight is refused before anything is written.
    TRACK* far = AddTrack(bed, REC_WAV, "V2", 250);
    bed.AddRec(nullptr, far, new WAV(kStart + 14 * 86400, std::vector<float>(250, 1.0f), 250), false);
    std::string error;
    EXPECT_FALSE(ExportAecgTo(&bed, dir.file("far.xml"), {far}, error));
    EXPECT_NE(error.find("24 hours"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir.file("far.xml")));
}

// Ramps of 1 uV a millisecond at 1000, 500, 250 and 200 Hz: every lead's
// value at t ms is t, so each stands at its exact time, aligned with the
// 1000-Hz lead (no stretching within a second). A value beyond the 32-bit
// integers of microvolts is refused with the track's name, not clipped.
TEST_F(AecgExport, SlowerLeadsStandAtTheirExactTimes)
{
    const float rates[] = {1000, 500, 250, 200};
    std::vector<TRACK*> leads;
    for (float rate : rates) {
        TRACK* t = AddTrack(bed, REC_WAV, "R" + std::to_string(int(rate)), rate, "uV");
        std::vector<float> ramp;
        for (int i = 0; i < int(2 * rate); ++i)
            ramp.push_back(float(i) * 1000.0f / rate);
        bed.AddRec(nullptr, t, new WAV(kStart, ramp, rate), false);
        leads.push_back(t);
    }
    const std::string doc = Export(leads);
    for (size_t n = 0; n < leads.size(); ++n) {
        const auto d = Digits(doc, int(n));
        ASSERT_EQ(d.size(), 2000u) << rates[n];
        // Up to the track's last sample (the values after it have no right
        // neighbour and are missing).
        const long last = 2000 - long(1000 / rates[n]);
        for (long j = 0; j <= last; ++j)
            ASSERT_EQ(d[size_t(j)], j) << rates[n] << " Hz at " << j << " ms";
    }

    TRACK* high = AddTrack(bed, REC_WAV, "HV", 250, "V");
    bed.AddRec(nullptr, high, new WAV(kStart, std::vector<float>(250, 3000.0f), 250), false);
    std::string error;
    EXPECT_FALSE(ExportAecgTo(&bed, dir.file("high.xml"), {high}, error));
    EXPECT_NE(error.find("HV"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(dir.file("high.xml")));
}

// A lead without samples for a stretch is written as 0 there (the digits
// keep their grid), and the file says so: an annotation of the series over
// each stretch and lead, read here by xmllint and by Python's own XML
// reader; the user is told of the gaps before the bed's end. The part of
// the last window past the end is marked as such and not said.
TEST_F(AecgExport, GapsAreMarkedInTheFileAndSaid)
{
    MEDRA_NEED_TOOLS(HaveTool("xmllint"), "xmllint missing (tools/install-deps.sh)");
    struct Block {
        double at;  // seconds after the start
        int count;  // samples at the case's rate
        int nanFrom = 0, nanTo = 0;
    };
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        std::string marks;  // "lead from to text" per annotation, in order
        bool said;
        float rate = 1000;  // of the blocks' samples
    };
    const std::string gap = "No samples recorded: written as 0 uV",
                      past = "Past the end of the recording: written as 0 uV";
    const std::vector<Case> cases = {
        {"whole", {{0, 3000}}, "", false},
        {"30 s between records", {{0, 5000}, {35, 5000}}, "MDC_ECG_LEAD_II 5.000 35.000 " + gap + "\n", true},
        {"missing samples in a record", {{0, 3000, 1000, 1500}}, "MDC_ECG_LEAD_II 1.000 1.500 " + gap + "\n", true},
        {"the last window past the end", {{0, 2500}}, "MDC_ECG_LEAD_II 2.500 3.000 " + past + "\n", false},
        {"both",
         {{0, 1000}, {1.5, 1000}},
         "MDC_ECG_LEAD_II 1.000 1.500 " + gap + "\nMDC_ECG_LEAD_II 2.500 3.000 " + past + "\n",
         true},
        // A slower lead's last sample reaches to the end: the milliseconds
        // after it, with no next sample to draw to, are no gap.
        {"whole at 250 Hz", {{0, 500}}, "", false, 250},
        {"whole at 500 Hz", {{0, 1500}}, "", false, 500},
        {"the last window past the end at 250 Hz",
         {{0, 625}},
         "MDC_ECG_LEAD_II 2.500 3.000 " + past + "\n",
         false,
         250},
        {"a second between records at 250 Hz",
         {{0, 250}, {2, 250}},
         "MDC_ECG_LEAD_II 0.997 2.000 " + gap + "\n",
         true,
         250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DISPLAY one;
        one.SetUtcOffset(kBias);
        auto* t = new TRACK(&one, nullptr, REC_WAV, "II", "mV", -2, 2, 0xFFFFFFFF, 0);
        t->srate = c.rate;
        one.AddTrack(t);
        for (const Block& b : c.blocks) {
            std::vector<float> v(size_t(b.count), 0.25f);
            for (int k = b.nanFrom; k < b.nanTo; ++k)
                v[size_t(k)] = NAN;
            one.AddRec(nullptr, t, new WAV(kStart + b.at, v, c.rate), false);
        }
        std::string error;
        std::vector<std::string> said;
        ASSERT_TRUE(ExportAecgTo(&one, path, {t}, error, &said)) << error;
        const auto lint = RunProcess({"xmllint", "--noout", path});
        ASSERT_EQ(lint.exitCode, 0) << lint.err;
        const auto r = medra::test::RunPython(R"(
import sys, datetime
import xml.etree.ElementTree as ET
ns = {"h": "urn:hl7-org:v3"}
root = ET.parse(sys.argv[1]).getroot()
def at(text):
    t = datetime.datetime.strptime(text, "%Y%m%d%H%M%S.%f")
    return (t - datetime.datetime(2024, 3, 5, 12, 0, 0)).total_seconds()
series = root.find("h:component/h:series", ns)
for a in series.findall("h:subjectOf/h:annotationSet/h:component/h:annotation", ns):
    bounds = a.findall("h:support/h:supportingROI/h:component/h:boundary", ns)
    time = [b for b in bounds if b.find("h:code", ns).get("code") == "TIME_ABSOLUTE"][0]
    lead = [b.find("h:code", ns).get("code") for b in bounds if b.find("h:code", ns).get("code") != "TIME_ABSOLUTE"][0]
    low, high = time.find("h:value/h:low", ns).get("value"), time.find("h:value/h:high", ns).get("value")
    print(lead, "%.3f" % at(low), "%.3f" % at(high), a.find("h:code", ns).get("displayName"))
)",
                                              {path});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.marks);
        std::string notes;
        for (const std::string& n : said)
            notes += n + "\n";
        EXPECT_EQ(notes.find("The lead II has no samples") != std::string::npos, c.said) << notes;
        // The digits keep their grid: 0 where no sample was.
        const auto d = Digits(ReadFile(path), 0);
        EXPECT_EQ(d.size() % 1000, 0u);
    }
}
