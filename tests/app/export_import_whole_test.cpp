// Exports that write every sample at its own time and no value that was not
// recorded, and imports that read the whole file or say what they could
// not: each case through `medra-harness` (as the window's open and save
// commands run them), the exports read back by mne and by the program.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "support/medra_writer.h"
#include "support/support.h"

using namespace medra::test;

namespace {
const std::string kHarness = std::string(MEDRA_BINARY_DIR) + "/tests/medra-harness";
const std::string kMakeEdf = std::string(MEDRA_TEST_DIR) + "/peers/make_edf.py";
constexpr double kT0 = 1700000000.0;

ProcessResult Harness(std::vector<std::string> args)
{
    args.insert(args.begin(), kHarness);
    return RunProcess(args);
}

// The "samples=N" of `medra-harness load`.
long long LoadedSamples(const ProcessResult& r)
{
    const size_t at = r.out.find("samples=");
    return at == std::string::npos ? -1 : std::stoll(r.out.substr(at + 8));
}

// Reads each EDF/BDF with mne and prints, per line: the file, its first
// signal's rate and samples, whether the first N samples lie within half a
// digital step (and a float step) of 10 x time (a ramp whose value tells the
// time), and the annotations.
const char* const kRampCheck = R"(
import sys, mne, numpy as np
mne.set_log_level("ERROR")
n = int(sys.argv[1])
for path in sys.argv[2:]:
    raw = (mne.io.read_raw_bdf if path.endswith(".bdf") else mne.io.read_raw_edf)(path, preload=True)
    with open(path, "rb") as f:
        head = f.read(256)
        ns = int(head[252:256])
        sig = f.read(256 * ns)
    pmin = float(sig[ns * 104:ns * 104 + 8]); pmax = float(sig[ns * 112:ns * 112 + 8])
    half = (pmax - pmin) / (16777215 if head[:1] == b"\xff" else 65535) / 2
    d = raw.get_data()[0] * 1e3
    t = np.arange(len(d)) / raw.info["sfreq"]
    # As the recording holds it, in single precision: a resampled value may
    # lie one float step from the ramp's own.
    ramp = (10 * t[:n]).astype(np.float32)
    worst = (np.abs(d[:n] - ramp) - np.spacing(ramp)).max()
    notes = ["%.3f+%.3f %s" % (a["onset"], a["duration"], a["description"]) for a in raw.annotations]
    print(path.rsplit("/", 1)[1], raw.info["sfreq"], len(d), "within" if worst <= half * 1.0001 else "off %g" % worst,
          notes)
)";
}  // namespace

// A track whose rate changed while recording (250 Hz for 5 s, re-described
// at 500 Hz for 5 s, as the recorder writes it): EDF, BDF and aECG write
// every sample at its own time, the 250-Hz part resampled to 500 Hz and
// marked; read back by the program, the EDF holds all 10 s at 500 Hz.
TEST(ExportWhole, ARateChangeKeepsEverySampleAtItsTime)
{
    ScopedEnv utc("TZ", std::string("UTC"));
    TempDir dir;
    MedraSpec spec;
    spec.Device(1, "Monitor", "M1").Track(1, 1, "ECG", "mV", 250, 1, 0, 100).Order({1});
    auto ramp = [](double t) { return float(10 * t); };
    for (int b = 0; b < 10; ++b) {
        std::vector<float> s;
        for (int i = 0; i < 125; ++i)
            s.push_back(ramp(b * 0.5 + i / 250.0));
        spec.Wave(1, kT0 + b * 0.5, s);
    }
    spec.Track(1, 1, "ECG", "mV", 500, 1, 0, 100);
    for (int b = 0; b < 10; ++b) {
        std::vector<float> s;
        for (int i = 0; i < 250; ++i)
            s.push_back(ramp(5 + b * 0.5 + i / 500.0));
        spec.Wave(1, kT0 + 5 + b * 0.5, s);
    }
    const std::string recording = dir.file("rate.medra");
    ASSERT_TRUE(spec.Write(recording));
    for (const char* name : {"rate.edf", "rate.bdf", "rate.xml"}) {
        auto r = Harness({"export", recording, dir.file(name)});
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
    }
    auto m = RunPython(kRampCheck, {"4999", dir.file("rate.edf"), dir.file("rate.bdf")});
    ASSERT_EQ(m.exitCode, 0) << m.err;
    EXPECT_EQ(m.out, "rate.edf 500.0 5000 within ['0.000+5.000 Resampled from 250 Hz in ECG']\n"
                     "rate.bdf 500.0 5000 within ['0.000+5.000 Resampled from 250 Hz in ECG']\n");

    // aECG: 1000 Hz in microvolts, each value 10 uV a millisecond.
    auto x = RunPython(R"(
import re, sys
digits = [int(v) for v in re.search(r"<digits>([^<]*)</digits>", open(sys.argv[1]).read()).group(1).split()]
print(len(digits), max(abs(v - 10 * i) for i, v in enumerate(digits[:9990])))
)",
                       {dir.file("rate.xml")});
    ASSERT_EQ(x.exitCode, 0) << x.err;
    EXPECT_EQ(x.out, "10000 0\n");

    // The program reads its EDF back whole at the exported rate.
    auto back = Harness({"load", dir.file("rate.edf")});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_NE(back.out.find("samples=5001 "), std::string::npos) << back.out << "5000 samples and the note";
    EXPECT_NE(back.out.find("last=1700000010.000000"), std::string::npos) << back.out;
}

// What the last data record holds past the recording's end is marked, and
// the program's import stops there; NaN and infinite numbers are written as
// the export's empty bins (0), never as a physical limit (-50 mmHg, 101 %); a gap annotation
// covers its gap only; a name without ASCII look-alikes gets the track's
// position; a rate of 1000.05 Hz is written exactly.
TEST(ExportWhole, NoValueThatWasNotRecorded)
{
    ScopedEnv utc("TZ", std::string("UTC"));
    TempDir dir;
    MedraSpec spec;
    spec.Device(1, "Monitor", "M1")
        .Track(1, 1, "ECG", "mV", 100, 1, -5, 5)
        .Track(2, 1, "RESP", "", 12.5, 1, -5, 5)  // 12.5 Hz: records of 2 s
        .Track(3, 2, "ABP", "mmHg", 0, 1, -50, 300)
        .Track(4, 2, "SpO2", "%", 0, 1, 0, 100)
        .Track(5, 1, "\xE5\xBF\x83\xE9\x9B\xBB", "mV", 100, 1, -5, 5)  // "心電": no look-alike
        .Order({1, 2, 3, 4, 5});
    // ECG: 31 s at 100 Hz, a 0.5-s gap after every 9.5 s.
    for (int k = 0; k < 31 * 4; ++k) {
        const double t = k * 0.25;
        if (std::fmod(t, 10.0) >= 9.5)
            continue;
        spec.Wave(1, kT0 + t, std::vector<float>(25, 1.0f));
    }
    spec.Wave(2, kT0, std::vector<float>(31 * 25 / 2, 2.0f));
    spec.Wave(5, kT0, std::vector<float>(3100, 3.0f));
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double values[] = {80, nan, 90, inf, -inf, 85};
    for (int i = 0; i < 6; ++i) {
        spec.Num(3, kT0 + 2 * i + 0.05, values[i]);
        spec.Num(4, kT0 + 2 * i + 0.05, i == 3 ? inf : i == 1 ? nan : 97);
    }
    const std::string recording = dir.file("bed.medra");
    ASSERT_TRUE(spec.Write(recording));
    auto source = Harness({"load", recording});
    ASSERT_EQ(source.exitCode, 0) << source.err;

    for (const char* name : {"bed.edf", "bed.bdf"}) {
        const std::string path = dir.file(name);
        auto r = Harness({"export", recording, path});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto m = RunPython(R"(
import sys, mne, numpy as np
mne.set_log_level("ERROR")
path = sys.argv[1]
raw = (mne.io.read_raw_bdf if path.endswith(".bdf") else mne.io.read_raw_edf)(path, preload=True)
print(raw.ch_names)
for a in raw.annotations:
    print("%.3f+%.3f %s" % (a["onset"], a["duration"], a["description"]))
# The numeric signals' values as stored, record by record.
with open(path, "rb") as f:
    data = f.read()
ns = int(data[252:256])
sig = data[256:256 * (ns + 1)]
width = 3 if data[:1] == b"\xff" else 2
field = lambda off, i: sig[ns * off + 8 * i:ns * off + 8 * i + 8]
spr = [int(field(216, i)) for i in range(ns)]
labels = [sig[16 * i:16 * i + 16].decode().strip() for i in range(ns)]
record = sum(spr) * width
body = data[256 * (ns + 1):]
for name in ("ABP", "SpO2"):
    i = labels.index(name)
    lo, hi = float(field(104, i)), float(field(112, i))
    dlo, dhi = int(field(120, i)), int(field(128, i))
    values = []
    for r in range(len(body) // record):
        at = r * record + sum(spr[:i]) * width
        for k in range(spr[i]):
            b = body[at + k * width:at + (k + 1) * width]
            d = int.from_bytes(b, "little", signed=True)
            values.append(lo + (d - dlo) * (hi - lo) / (dhi - dlo))
    # The bins of the six values (NaN and infinities among them) and of no value.
    bins = ["%.0f" % (round(values[20 * k]) + 0.0) for k in range(6)]
    print(name, bins, "empty: %.0f" % (round(values[5]) + 0.0), "limits: %g %g" % (lo, hi))
)",
                           {path});
        ASSERT_EQ(m.exitCode, 0) << m.err;
        EXPECT_EQ(m.out, "['ECG', 'RESP', 'ABP', 'SpO2', 'Track 5']\n"
                         "9.500+0.500 Gap filled in ECG\n"
                         "19.500+0.500 Gap filled in ECG\n"
                         "29.500+0.500 Gap filled in ECG\n"
                         "31.000+1.000 Past the end of the recording (values held)\n"
                         "ABP ['80', '0', '90', '0', '0', '85'] empty: 0 limits: -50 300\n"
                         "SpO2 ['97', '0', '97', '0', '97', '97'] empty: 0 limits: 0 101\n")
            << name;
        // Read back by the program: no sample past the end.
        auto back = Harness({"dump", path});
        ASSERT_EQ(back.exitCode, 0) << back.err;
        std::istringstream lines(back.out);
        std::string line, track;
        long long ecg = 0;
        while (std::getline(lines, line)) {
            if (line.starts_with("TRACK\t"))
                track = line.substr(6, line.find('\t', 6) - 6);
            else if (track == "ECG" && line.starts_with("REC\t"))
                ecg += std::count(line.begin(), line.end(), ',') + 1;
        }
        EXPECT_EQ(ecg, 3100) << name << ": 31 s at 100 Hz, the held tail cut";
    }
}

TEST(ExportWhole, ARateOfAFractionIsWrittenExactly)
{
    ScopedEnv utc("TZ", std::string("UTC"));
    TempDir dir;
    MedraSpec spec;
    spec.Device(1, "Monitor", "M1").Track(1, 1, "EEG", "uV", 1000.05, 1, -100, 100).Order({1});
    for (int b = 0; b < 100; ++b)
        spec.Wave(1, kT0 + b * 1000 / 1000.05, std::vector<float>(1000, float(b % 7)));
    spec.Wave(1, kT0 + 100000 / 1000.05, std::vector<float>(5, 9.0f));
    const std::string recording = dir.file("fast.medra");
    ASSERT_TRUE(spec.Write(recording));
    const std::string edf = dir.file("fast.edf");
    auto r = Harness({"export", recording, edf});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string head = ReadFile(edf).substr(0, 1024);
    EXPECT_EQ(head.substr(244, 8), "20      ") << "records of 20 s";
    EXPECT_EQ(head.substr(256 + 2 * 216, 8), "20001   ") << "20001 samples a record: 1000.05 Hz";
    auto back = Harness({"load", edf});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(LoadedSamples(back), 100005) << back.out;
    auto dump = Harness({"dump", edf});
    EXPECT_NE(dump.out.find("TRACK\tEEG\tuV\t1\t1\t1000.04999\t"), std::string::npos) << dump.out.substr(0, 200);
}

// Imports read the whole file or say what they could not.
TEST(ImportWhole, AnUnclosedQuoteLosesNoRow)
{
    ScopedEnv utc("TZ", std::string("UTC"));
    TempDir dir;
    struct Case {
        const char* name;
        char separator;
        int quoteRow;  // file row whose cell opens a quote it never closes
        bool eventColumn;
    };
    const Case cases[] = {{"value.csv", ',', 10, false},
                          {"event.csv", ',', 101, true},
                          {"value.tsv", '\t', 10, false},
                          {"event.tsv", '\t', 101, true}};
    for (const Case& c : cases) {
        const std::string sep(1, c.separator);
        std::string text = "Time" + sep + "HR" + sep + "Event\n";
        for (int row = 2; row <= 3001; ++row) {
            const std::string value = std::to_string(60 + row % 40);
            std::string event = row % 500 == 0 ? "mark" : "";
            std::string hr = value;
            if (row == c.quoteRow)
                (c.eventColumn ? event : hr) = c.eventColumn ? "\"note" : "\"" + value;
            text += std::to_string(row - 2) + sep + hr + sep + event + "\n";
        }
        const std::string path = dir.file(c.name);
        WriteFile(path, text);
        auto r = Harness({"load", path});
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
        // 3000 numbers (the quoted one too) and the events of every 500th row
        // (and the note).
        const long long expected = c.eventColumn ? 3000 + 7 : 3000 + 6;
        EXPECT_EQ(LoadedSamples(r), expected) << c.name << "\n" << r.out;
        EXPECT_NE(r.err.find("message: " + path +
                             ": 1 quote is not closed; the rest of its line was read as plain text\\nrow " +
                             std::to_string(c.quoteRow) + ", column " + (c.eventColumn ? "3" : "2")),
                  std::string::npos)
            << c.name << "\n"
            << r.err;
    }
}

// A relative time column stays relative however long it runs (30 days of
// hourly rows after a "#dtstart").
TEST(ImportWhole, ARelativeTimeStaysRelative)
{
    ScopedEnv utc("TZ", std::string("UTC"));
    TempDir dir;
    std::string text = "#dtstart,2024-01-01 00:00:00\nTime,HR\n";
    for (int h = 0; h <= 30 * 24; ++h)
        text += std::to_string(h * 3600) + ".000," + std::to_string(60 + h % 30) + "\n";
    WriteFile(dir.file("long.csv"), text);
    auto r = Harness({"load", dir.file("long.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 2024-01-01 00:00 in the harness's zone (TZ=UTC below) to 30 days later.
    EXPECT_NE(r.out.find("first=1704067200.000000 last=1706659200.000000"), std::string::npos) << r.out;
}

// A WinDaq file cut to 10, 50 or 99 % and an AcqKnowledge file cut to half
// load what they hold, and the load says how much is missing.
TEST(ImportWhole, CutFilesLoadWithAMessage)
{
    ScopedEnv utc("TZ", std::string("UTC"));
    TempDir dir;
    MedraSpec spec;
    spec.Device(1, "Monitor", "M1").Track(1, 1, "ECG", "mV", 200, 1, -5, 5).Order({1});
    for (int b = 0; b < 30; ++b)
        spec.Wave(1, kT0 + b, std::vector<float>(200, float(b % 5)));
    ASSERT_TRUE(spec.Write(dir.file("w.medra")));
    const std::string wdq = dir.file("w.wdq");
    ASSERT_EQ(Harness({"export", dir.file("w.medra"), wdq}).exitCode, 0);
    const std::string whole = ReadFile(wdq);
    auto full = Harness({"load", wdq});
    ASSERT_EQ(full.exitCode, 0) << full.err;
    EXPECT_EQ(LoadedSamples(full), 6000);
    EXPECT_EQ(full.err.find("message:"), std::string::npos) << full.err;
    struct Cut {
        int percent;
        const char* says;
    };
    const Cut cuts[] = {{10, "it holds 80 of 6000 scans (0.400 s of 30 s)"},
                        {50, "it holds 2712 of 6000 scans (13.560 s of 30 s)"},
                        {99, "it holds 5936 of 6000 scans (29.680 s of 30 s)"}};
    for (const Cut& c : cuts) {
        const std::string path = dir.file("cut" + std::to_string(c.percent) + ".wdq");
        WriteFile(path, whole.substr(0, whole.size() * size_t(c.percent) / 100));
        auto r = Harness({"load", path});
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.percent << "%\n" << r.out << r.err;
    }

    // AcqKnowledge, written by hand: one channel of 400 int16 samples at 1 kHz.
    auto a = RunPython(R"(
import struct, sys
hdr = bytearray(120)
struct.pack_into("<hiih", hdr, 0, 88, 38, 120, 1)
struct.pack_into("<d", hdr, 16, 1.0)
ch = bytearray(112)
struct.pack_into("<i", ch, 0, 112)
ch[6:9] = b"ECG"
ch[68:70] = b"mV"
struct.pack_into("<idd", ch, 88, 400, 0.01, 0.0)
foreign = struct.pack("<hh", 4, 0)
types = struct.pack("<hh", 2, 0)
data = b"".join(struct.pack("<h", k) for k in range(400))
whole = bytes(hdr) + bytes(ch) + foreign + types + data
open(sys.argv[1], "wb").write(whole)
open(sys.argv[2], "wb").write(whole[:len(whole) // 2])
)",
                       {dir.file("a.acq"), dir.file("half.acq")});
    ASSERT_EQ(a.exitCode, 0) << a.err;
    auto acq = Harness({"load", dir.file("a.acq")});
    ASSERT_EQ(acq.exitCode, 0) << acq.err;
    EXPECT_EQ(LoadedSamples(acq), 400);
    EXPECT_EQ(acq.err.find("message:"), std::string::npos) << acq.err;
    auto half = Harness({"load", dir.file("half.acq")});
    ASSERT_EQ(half.exitCode, 0) << half.err;
    EXPECT_NE(half.err.find("the file ends before its samples do: it holds 140 of 400 samples"), std::string::npos)
        << half.out << half.err;
}

// EDF headers: a factor in the physical dimension no device produces is
// refused naming the field, as is a physical limit that makes the values
// infinite; impossible days are refused naming the field;
// the EDF+ recording field's four-digit year is taken (1960, 2100 after a
// "yy" header year).
TEST(ImportWhole, EdfDimensionsAndDates)
{
    ScopedEnv utc("TZ", std::string("UTC"));
    TempDir dir;
    const std::string base = dir.file("base.edf");
    auto made = RunProcess({MEDRA_PYTHON, kMakeEdf, base, "edfplus", "2"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string bytes = ReadFile(base);
    constexpr size_t kSignals = 3, kUnitAt = 256 + kSignals * 96, kPhysMaxAt = 256 + kSignals * 112, kDateAt = 168,
                     kRecordingAt = 88;
    auto pad = [](std::string s, size_t n) { return s.append(n - s.size(), ' '); };
    struct Case {
        const char* name;
        std::string unit, date, recording;
        const char* first;  // the dump's first record time, or nullptr: refused
        const char* says;
        std::string physMax = "";  // of signal 1, when not as made
    };
    const std::string recording = "Startdate 02-MAR-2024 EMG561 BK/JOP Sony.";
    const Case cases[] = {
        {"as made", "uV", "02.03.24", recording, "1709385255.250000", ""},
        {"1e99 V", "1e99 V", "02.03.24", recording, nullptr, "the physical dimension \"1e99 V\" of signal 1"},
        {"1e-99 V", "1e-99 V", "02.03.24", recording, nullptr, "the physical dimension \"1e-99 V\" of signal 1"},
        {"1e3 uV", "1e3 uV", "02.03.24", recording, "1709385255.250000", ""},
        {"29.02.25", "uV", "29.02.25", "Startdate 29-FEB-2025 X X X", nullptr,
         "the start date \"29.02.25\" is not a date: month 2 of 2025 has 28 days"},
        {"31.04.26", "uV", "31.04.26", "Startdate 31-APR-2026 X X X", nullptr,
         "the start date \"31.04.26\" is not a date: month 4 of 2026 has 30 days"},
        {"1960", "uV", "02.03.60", "Startdate 02-MAR-1960 X X X", "-310301144.750000", ""},
        {"2100", "uV", "02.03.yy", "Startdate 02-MAR-2100 X X X", "4107676455.250000", ""},
        // Limits beyond what a number holds make the values infinite,
        // which the load (on the loading thread, its records staged there)
        // refuses.
        {"1e39", "uV", "02.03.24", recording, nullptr, "come out infinite", "1e39"},
        {"1e308", "uV", "02.03.24", recording, nullptr, "come out infinite", "1e308"},
    };
    for (const Case& c : cases) {
        std::string b = bytes;
        b.replace(kUnitAt, 8, pad(c.unit, 8));
        b.replace(kDateAt, 8, c.date);
        b.replace(kRecordingAt, 80, pad(c.recording, 80));
        if (!c.physMax.empty())
            b.replace(kPhysMaxAt, 8, pad(c.physMax, 8));
        const std::string path = dir.file("case.edf");
        WriteFile(path, b);
        auto r = Harness({"dump", path});
        if (!c.first) {
            EXPECT_EQ(r.exitCode, 1) << c.name;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
        EXPECT_NE(r.out.find(std::string("REC\t") + c.first + "\t"), std::string::npos) << c.name << "\n"
                                                                                        << r.out.substr(0, 400);
    }
}
