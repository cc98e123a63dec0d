// Exports as the main window writes them (through `medra-harness export`),
// read back by independent tools (mne, biosig, scipy, python's csv) and by
// the program itself, compared sample by sample with the recording: nothing
// shifted, spiked, clipped or lost; and a failed export that leaves the old
// file of that name as it was, with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "support/medra_writer.h"
#include "support/support.h"

using namespace medra::test;

namespace {
const std::string kHarness = std::string(MEDRA_BINARY_DIR) + "/tests/medra-harness";
const std::string kCheckEdf = std::string(MEDRA_TEST_DIR) + "/peers/check_edf_export.py";
constexpr double kT0 = 1700000000.0;

ProcessResult Harness(std::vector<std::string> args)
{
    args.insert(args.begin(), kHarness);
    return RunProcess(args);
}

ProcessResult Shell(const std::string& command)
{
    return RunProcess({"/bin/sh", "-c", command});
}

// Dumps `in` into `out` with the harness; the dump's text.
std::string DumpTo(const std::string& in, const std::string& out)
{
    auto r = Harness({"dump", in});
    EXPECT_EQ(r.exitCode, 0) << in << ": " << r.err;
    WriteFile(out, r.out);
    return r.out;
}

// Exported as EDF (16 bits) and BDF (24 bits), each checked by mne and biosig
// (`fine`: with digital steps as fine as the values allow).
void CheckEdfRoundTrip(const TempDir& dir, const std::string& recording, bool fine = false)
{
    const std::string dump = dir.file("source.dump");
    DumpTo(recording, dump);
    for (const char* name : {"out.edf", "out.bdf"}) {
        const std::string edf = dir.file(name);
        auto r = Harness({"export", recording, edf});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string csv = dir.file("biosig.csv");
        auto b = Shell("ulimit -v 1000000; exec timeout 60 save2gdf -CSV '" + edf + "' '" + csv + "'");
        ASSERT_EQ(b.exitCode, 0) << b.err;
        std::vector<std::string> check = {MEDRA_PYTHON, kCheckEdf, dump, edf, csv};
        if (fine)
            check.insert(check.begin() + 2, "--fine");
        auto c = RunProcess(check);
        EXPECT_EQ(c.exitCode, 0) << name << "\n" << c.out << c.err;
    }
}

// A recording as devices really send it: a 100 Hz pressure wave in blocks of
// 7 to 13 samples whose starts lie up to 0.45 sample off the grid, with a
// one-sample hole now and then; values beyond the display ranges of the wave
// (0..200) and of a numeric track (0..50); floats that widen into long texts;
// a text that looks like a number.
MedraSpec DriftingSpec(double seconds)
{
    MedraSpec spec;
    spec.Device(1, "Monitor", "M1")
        .Track(1, 1, "ART", "mmHg", 100, 1, 0, 200)
        .Track(2, 2, "TV", "ml", 0, 1, 0, 50)
        .Track(3, 2, "BT", "C", 0, 1, 30, 40)
        .Track(4, 5, "NOTE", "", 0, 1)
        .Order({1, 2, 3, 4});
    uint32_t seed = 12345;
    auto random = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xFFFF) / 65536.0;
    };
    int64_t slot = 0, k = 0;
    while (double(slot) < seconds * 100) {
        const int n = 7 + int(random() * 7);
        std::vector<float> s;
        for (int j = 0; j < n; ++j, ++k)
            s.push_back(float(120 + 140 * std::sin(double(k) * 0.05)));  // -20 .. 260
        const double jitter = slot == 0 ? 0 : (random() - 0.5) * 0.9;
        spec.Wave(1, kT0 + (double(slot) + jitter) / 100, s);
        slot += n + (random() < 0.15 ? 1 : 0);
    }
    for (int i = 0; i < int(seconds); ++i) {
        spec.Num(2, kT0 + i + 0.05, 350 + i % 50);
        spec.Num(3, kT0 + i + 0.55, 32.37 + i * 0.01);
    }
    spec.Text(4, kT0 + 1.5, " 96");
    spec.Text(4, kT0 + 2.5, "drug, given");
    return spec;
}
}  // namespace

// The demonstration device drops the fraction of a sample each pass: its
// blocks never tile time. Exported and read back, every wave sample stands
// in its slot, with no drop to the minimum.
TEST(ExportPeers, DemoRecordingToEdfReadByMneAndBiosig)
{
    TempDir dir;
    auto r = Harness({"record-demo", "3", dir.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string recording = r.out.substr(0, r.out.find('\n'));
    ASSERT_TRUE(std::filesystem::exists(recording)) << recording;
    CheckEdfRoundTrip(dir, recording);
}

TEST(ExportPeers, DriftingBlocksAndValuesBeyondTheRangeRoundTrip)
{
    TempDir dir;
    const std::string recording = dir.file("drift.medra");
    ASSERT_TRUE(DriftingSpec(12).Write(recording));  // 12.04 s with its holes
    CheckEdfRoundTrip(dir, recording);

    // And back into the program: the EDF's samples are the source's within
    // one digital step, at the source's rate.
    const std::string back = DumpTo(dir.file("out.edf"), dir.file("back.dump"));
    EXPECT_NE(back.find("TRACK\tART\tmmHg\t1\t1\t100\t"), std::string::npos) << back.substr(0, 300);

    // CSV: the rate comes back, floats as written, the text cell as written.
    const std::string csv = dir.file("out.csv");
    auto r = Harness({"export", recording, csv});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = ReadFile(csv);
    EXPECT_NE(text.find(",32.37,"), std::string::npos);
    EXPECT_EQ(text.find("32.369999"), std::string::npos);
    EXPECT_NE(text.find(", 96,"), std::string::npos);
    auto p = RunPython(R"(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="")))
print(rows[1][:5], len(rows) - 2)
print(sorted({r[4] for r in rows[2:] if r[4]}))
)",
                       {csv});
    ASSERT_EQ(p.exitCode, 0) << p.err;
    EXPECT_EQ(p.out, "['Time', 'ART', 'TV', 'BT', 'NOTE'] 1204\n[' 96', 'drug, given']\n");
    const std::string again = DumpTo(csv, dir.file("csv.dump"));
    EXPECT_NE(again.find("TRACK\tART\t\t1\t1\t100\t"), std::string::npos) << again.substr(0, 300);
    EXPECT_NE(again.find("\t 96\n"), std::string::npos);
    EXPECT_NE(again.find("\t32.3699989\n"), std::string::npos) << "32.37 as a float";

    // MAT: scipy reads the one-second epochs, the first value of each.
    const std::string mat = dir.file("out.mat");
    r = Harness({"export", recording, mat});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    p = RunPython(R"(
import sys, scipy.io
d = scipy.io.loadmat(sys.argv[1])["data"]
print(d.shape, d[1, 1], round(float(d[0, 2]), 2))
)",
                  {mat});
    ASSERT_EQ(p.exitCode, 0) << p.err;
    EXPECT_EQ(p.out, "(13, 3) 351.0 32.37\n");
}

// An EEG in volts (50, 5 and 0.5 uV sines) and values beyond what the
// 8-character limits state (-50,000,000 to 89,300,000; 3e9): EDF and BDF
// hold every sample within a step as fine as the values allow, each in a
// unit of another power of ten where its own cannot carry it.
TEST(ExportPeers, MicrovoltsInVoltsAndTensOfMillionsKeepEveryValue)
{
    TempDir dir;
    MedraSpec spec;
    spec.Device(1, "Amplifier", "A1")
        .Track(1, 1, "EEG50", "V", 256, 1)
        .Track(2, 1, "EEG5", "V", 256, 1)
        .Track(3, 1, "EEG05", "V", 256, 1)
        .Track(4, 1, "BIG", "", 256, 1)
        .Track(5, 1, "HUGE", "", 256, 1)
        .Order({1, 2, 3, 4, 5});
    constexpr int kN = 3 * 256;
    const double amplitudes[] = {50e-6, 5e-6, 0.5e-6};
    for (int id = 1; id <= 5; ++id) {
        std::vector<float> s;
        for (int i = 0; i < kN; ++i) {
            const double phase = std::sin(2 * M_PI * 10 * i / 256.0);
            s.push_back(id <= 3   ? float(amplitudes[id - 1] * phase)
                        : id == 4 ? float(-50e6 + 139.3e6 * i / (kN - 1))
                                  : float(3e9 * phase));
        }
        spec.Wave(id, kT0, s);
    }
    const std::string recording = dir.file("volts.medra");
    ASSERT_TRUE(spec.Write(recording));
    CheckEdfRoundTrip(dir, recording, true);
}

// A file-size limit makes every write fail: the export says why, and the
// file that was there keeps its content; nothing else is left behind.
TEST(ExportPeers, FailedExportLeavesTheOldFile)
{
    TempDir dir;
    const std::string recording = dir.file("in.medra");
    ASSERT_TRUE(DriftingSpec(5).Write(recording));
    for (const char* name : {"old.edf", "old.csv", "old.tsv", "old.mat"}) {
        const std::string out = dir.file(name);
        WriteFile(out, "the old file\n");
        auto r = Shell("ulimit -f 0; exec '" + kHarness + "' export '" + recording + "' '" + out + "'");
        EXPECT_EQ(r.exitCode, 1) << name << ": " << r.err;
        EXPECT_NE(r.err.find("message: Cannot write " + out + ": File too large"), std::string::npos)
            << name << ": " << r.err;
        EXPECT_EQ(ReadFile(out), "the old file\n") << name;
        size_t files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            files += e.path().filename().string().find(".part") != std::string::npos;
        EXPECT_EQ(files, 0u) << name;
    }
    // A folder that does not exist: the reason names the file.
    auto r = Harness({"export", recording, dir.file("missing/x.csv")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("message: Cannot write " + dir.file("missing/x.csv") + ": No such file or directory"),
              std::string::npos)
        << r.err;
}

// 10 s of good data and records at 1e300 s and at a time that is not a
// number: the reader refuses those, and the CSV and MAT exports hold the
// 10 s exactly.
TEST(ExportPeers, ImpossibleTimesLeaveTheTenSecondsExact)
{
    TempDir dir;
    std::string packets = R"(
      {"kind": "trk", "id": 1, "rectype": 1, "fmt": 1, "name": "ECG", "unit": "mV", "mindisp": -1, "maxdisp": 1,
       "colour": 0, "srate": 100, "gain": 1, "offset": 0, "montype": 0},
      {"kind": "trk", "id": 2, "rectype": 2, "fmt": 1, "name": "HR", "unit": "/min", "mindisp": 0, "maxdisp": 200,
       "colour": 0, "srate": 0, "gain": 1, "offset": 0, "montype": 0})";
    std::string block = "[0";
    for (int i = 1; i < 100; ++i)
        block += "," + std::to_string(i % 10);
    block += "]";
    for (int s = 0; s < 10; ++s)
        packets += R"(, {"kind": "rec", "tid": 1, "time": )" + std::to_string(int64_t(kT0) + s) + R"(, "value": )" +
                   block + R"(}, {"kind": "rec", "tid": 2, "time": )" + std::to_string(int64_t(kT0) + s) +
                   R"(, "value": 60})";
    packets += R"(, {"kind": "rec", "tid": 2, "time": 1e300, "value": 61},
                   {"kind": "rec", "tid": 1, "time": NaN, "value": [1, 2]})";
    WriteFile(dir.file("spec.json"), R"({"packets": [)" + packets + "]}");
    const std::string recording = dir.file("late.medra");
    auto w = RunProcess({MEDRA_PYTHON, std::string(MEDRA_TEST_DIR) + "/peers/medra_file.py", "write",
                         dir.file("spec.json"), recording});
    ASSERT_EQ(w.exitCode, 0) << w.err;

    const std::string csv = dir.file("out.csv");
    auto r = Harness({"export", recording, csv});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto p = RunPython(R"(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="")))
print(len(rows) - 2, rows[2][0].strip(), rows[-1][0].strip(), sum(1 for r in rows[2:] if r[2].strip() == "60"))
)",
                       {csv});
    ASSERT_EQ(p.exitCode, 0) << p.err;
    EXPECT_EQ(p.out, "1000 0.000000 9.990000 10\n");

    const std::string mat = dir.file("out.mat");
    r = Harness({"export", recording, mat});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    p = RunPython("import sys, scipy.io\nprint(scipy.io.loadmat(sys.argv[1])['data'].shape)", {mat});
    ASSERT_EQ(p.exitCode, 0) << p.err;
    EXPECT_EQ(p.out, "(10, 2)\n");
}

// What the exports and imports hold at their bounds, through the harness as
// the window's save and open commands run them.
TEST(ExportBounds, WinDaqTsvEmptyBedsAndDates)
{
    TempDir dir;
    // WinDaq: a bed starting 0.3337 s into a second keeps its last sample
    // (the scans run from the whole second: 333.7 ms plus 10,370 samples).
    {
        MedraSpec spec;
        spec.Device(1, "Monitor", "M1").Track(1, 1, "ECG", "mV", 1000, 1, -2, 2).Order({1});
        std::vector<float> s;
        for (int i = 0; i < 10370; ++i)
            s.push_back(float(i % 100) / 100.0f);
        s.back() = 1.5f;
        spec.Wave(1, kT0 + 0.3337, s);
        const std::string recording = dir.file("off.medra");
        ASSERT_TRUE(spec.Write(recording));
        auto r = Harness({"export", recording, dir.file("off.wdq")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        r = Harness({"dump", dir.file("off.wdq")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        size_t samples = 0;
        std::string last;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("REC\t"))
                continue;
            const std::string values = line.substr(line.find('\t', 4) + 1);
            samples += size_t(std::count(values.begin(), values.end(), ',')) + 1;
            last = values.substr(values.rfind(',') + 1);
        }
        EXPECT_EQ(samples, 334u + 10370u) << "scan 0 at the whole second, scan 334 the first sample";
        EXPECT_NEAR(std::stod(last), 1.5, 0.001);
    }
    // WinDaq holds the month every export holds: a bed of 40 days is
    // refused before a byte is written.
    {
        MedraSpec spec;
        spec.Device(1, "Monitor", "M1").Track(1, 1, "ECG", "mV", 1000, 1, -2, 2).Order({1});
        // Steps of 20 days: a record further from the one before it than a
        // month would be refused by the reader as implausible.
        for (int day = 0; day <= 40; day += 20)
            spec.Wave(1, kT0 + day * 86400.0, std::vector<float>(100, 0.5f));
        const std::string recording = dir.file("long.medra");
        ASSERT_TRUE(spec.Write(recording));
        auto r = Harness({"export", recording, dir.file("long.wdq")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("message: This WinDaq export spans 40 d"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("long.wdq")));
    }
    // TSV: a TAB in a track's name and in an event's text stays in its
    // column; python's csv reader and the import read the file back whole.
    {
        MedraSpec spec;
        spec.Device(1, "Monitor", "M1")
            .Track(1, 2, "HR\tECG", "/min", 0, 1, 0, 200)
            .Track(2, 5, "NOTE", "", 0, 1)
            .Order({1, 2});
        for (int i = 0; i < 5; ++i)
            spec.Num(1, kT0 + i, 60 + i);
        spec.Text(2, kT0 + 2, "drug\tgiven \"5 mg\"");
        const std::string recording = dir.file("tab.medra");
        ASSERT_TRUE(spec.Write(recording));
        const std::string tsv = dir.file("tab.tsv");
        auto r = Harness({"export", recording, tsv});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto p = RunPython(R"(
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline=""), delimiter="\t"))
print(rows[1], {len(r) for r in rows[1:]}, [r[2] for r in rows[2:] if r[2]])
)",
                           {tsv});
        ASSERT_EQ(p.exitCode, 0) << p.err;
        EXPECT_EQ(p.out, "['Time', 'HR\\tECG', 'NOTE', 'Event'] {4} ['drug\\tgiven \"5 mg\"']\n");
        r = Harness({"dump", tsv});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("TRACK\tHR\\tECG\t"), std::string::npos) << r.out.substr(0, 400);
        EXPECT_NE(r.out.find("\tdrug\\tgiven \"5 mg\"\n"), std::string::npos) << r.out;
    }
    // A bed with tracks but no record: every export says so and writes
    // nothing.
    {
        MedraSpec spec;
        spec.Device(1, "Monitor", "M1").Track(1, 1, "ECG", "mV", 250, 1, -2, 2).Track(2, 2, "HR", "/min", 0, 1);
        spec.Order({1, 2});
        const std::string recording = dir.file("empty.medra");
        ASSERT_TRUE(spec.Write(recording));
        for (const char* name : {"e.csv", "e.tsv", "e.mat", "e.edf", "e.bdf", "e.wdq", "e.xml"}) {
            auto r = Harness({"export", recording, dir.file(name)});
            EXPECT_EQ(r.exitCode, 1) << name << ": " << r.err;
            EXPECT_NE(r.err.find("message: "), std::string::npos) << name << ": " << r.err;
            EXPECT_NE(r.err.find("no data to export"), std::string::npos) << name << ": " << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name;
        }
    }
    // Dates that are none, and a span beyond 100 years, are refused on
    // import with the field named.
    {
        WriteFile(dir.file("d.dat"), std::string(20, '\0'));
        WriteFile(dir.file("d.hea"), "d 1 250 10 99:99:99 45/13/2024\nd.dat 16 200 0 0 0 0 0 I\n");
        auto r = Harness({"dump", dir.file("d.hea")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("the base time \"99:99:99\" is not a time of day"), std::string::npos) << r.err;
        WriteFile(dir.file("d.hea"), "d 1 250 10 12:00:00 01/01/200\nd.dat 16 200 0 0 0 0 0 I\n");
        r = Harness({"dump", dir.file("d.hea")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("the base date \"01/01/200\" is not a date"), std::string::npos) << r.err;
        WriteFile(dir.file("far.csv"), "Time,W\n2000-01-01 00:00:00,1\n1971-01-01 00:00:00,2\n2101-01-01 00:00:00,3\n");
        r = Harness({"dump", dir.file("far.csv")});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("more than 100 years"), std::string::npos) << r.err;
    }
}
