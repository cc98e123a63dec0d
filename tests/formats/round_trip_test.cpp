// Exports read back by independent readers (mne, biosig, scipy) and by the
// program's own importers: every sample keeps its place, every event its
// time and text, every value its resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "formats/Csv.h"
#include "formats/DateTime.h"
#include "formats/Edf.h"
#include "formats/EdfBed.h"
#include "formats/ExportOptions.h"
#include "formats/Formats.h"
#include "support/CollectTarget.h"
#include "support/support.h"

using medra::test::CollectTarget;
using medra::test::ReadFile;
using medra::test::RunProcess;
using medra::test::RunPython;
using medra::test::TempDir;

namespace {

TRACK* NewTrack(DISPLAY& bed, uint8_t kind, const std::string& name, const std::string& unit, float lo, float hi,
                float rate)
{
    auto* t = new TRACK(&bed, nullptr, kind, name, unit, lo, hi, 0xFFFFFFFF, 0);
    t->srate = rate;
    bed.AddTrack(t);
    return t;
}

// A wave whose sample k holds the value k, in blocks of `block` samples
// whose starts drift by up to a fifth of a sample either way, as device
// blocks do. Returns each sample's true time.
std::vector<double> AddCountingWave(DISPLAY& bed, TRACK* t, double start, double rate, int count, int block)
{
    std::vector<double> times;
    const double drift[] = {0, 0.2, -0.15, 0.1, -0.2};
    for (int at = 0, b = 0; at < count; at += block, ++b) {
        const int n = std::min(block, count - at);
        const double t0 = start + (at + drift[b % 5]) / rate;
        std::vector<float> v;
        for (int k = 0; k < n; ++k) {
            v.push_back(float(at + k));
            times.push_back(t0 + k / rate);
        }
        bed.AddRec(nullptr, t, new WAV(t0, v, float(rate)), false);
    }
    return times;
}

// The non-empty cells of a CSV column, in row order.
std::vector<std::string> Column(const std::string& text, size_t column)
{
    std::vector<std::string> cells;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.starts_with("Time"))
            continue;
        size_t from = 0;
        for (size_t c = 0; c < column && from != std::string::npos; ++c)
            from = line.find(',', from) == std::string::npos ? std::string::npos : line.find(',', from) + 1;
        if (from == std::string::npos)
            continue;
        std::string cell = line.substr(from, line.find(',', from) - from);
        if (!cell.empty())
            cells.push_back(cell);
    }
    return cells;
}

std::string Shell(const std::string& command)
{
    auto r = RunProcess({"/bin/sh", "-c", "ulimit -v 1000000; exec timeout 60 " + command});
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.err;
    return r.out;
}

}  // namespace

// One row per sample at the wave's own rate: no sample lost or doubled, and
// the re-import puts each within half a sample of its time, whatever the
// rate and wherever the start falls (near 1.8e9 s a double's step is a
// quarter of a microsecond). MAT, built on the same rows, likewise.
TEST(TableExport, EverySampleHasItsRowAtEveryRate)
{
    TempDir dir;
    const double rates[] = {100, 200, 250, 256, 360, 500, 1000};
    const double starts[] = {1800000000.0, 1800000000.37, 1799999999.123457};
    std::string matList;
    for (double rate : rates) {
        for (double start : starts) {
            SCOPED_TRACE(std::to_string(rate) + " Hz from " + std::to_string(start));
            DISPLAY bed;
            bed.SetUtcOffset(0);
            TRACK* w = NewTrack(bed, REC_WAV, "W", "mV", -1, 1, float(rate));
            const int count = int(2 * rate);
            const auto times = AddCountingWave(bed, w, start, rate, count, int(rate / 4) + 3);
            ExportOptions o = DefaultOptions(OptionsDialog::Csv);
            PresetPeriod(&bed, false, o);
            o.epochUnit = "hz";
            o.epochValue = rate;
            const std::string csv = dir.file("w.csv");
            std::string error;
            ASSERT_TRUE(WriteCsv(&bed, csv, ',', {w}, o, error)) << error;
            const auto cells = Column(ReadFile(csv), 1);
            ASSERT_EQ(cells.size(), size_t(count));
            for (int k = 0; k < count; ++k)
                ASSERT_EQ(cells[size_t(k)], std::to_string(k)) << "row of sample " << k;

            CollectTarget back;
            ASSERT_TRUE(ImportCsvTo(back, csv));
            ASSERT_EQ(back.tracks.size(), 1u);
            EXPECT_EQ(back.tracks[0].spec.rate, float(rate));
            size_t seen = 0;
            for (const auto& wave : back.tracks[0].waves)
                for (size_t j = 0; j < wave.samples.size(); ++j, ++seen) {
                    const auto k = size_t(wave.samples[j]);
                    ASSERT_LT(k, times.size());
                    ASSERT_LE(std::fabs(wave.time + double(j) / rate - times[k]), 0.5 / rate) << "sample " << k;
                }
            EXPECT_EQ(seen, size_t(count));

            const std::string mat =
                dir.file("w" + std::to_string(int(rate)) + "_" + std::to_string(&start - starts) + ".mat");
            ASSERT_TRUE(WriteMat(&bed, mat, {w}, o, error)) << error;
            matList += mat + " " + std::to_string(count) + "\n";
        }
    }
    // scipy reads each matrix: the samples 0..n-1 in order, nothing else.
    medra::test::WriteFile(dir.file("list"), matList);
    auto r = RunPython(R"(
import sys, numpy as np, scipy.io
bad = 0
for line in open(sys.argv[1]):
    path, n = line.split()
    d = scipy.io.loadmat(path)["data"][:, 0]
    v = d[~np.isnan(d)]
    if len(v) != int(n) or not np.array_equal(v, np.arange(int(n))):
        print(path, len(v), n)
        bad += 1
print("bad", bad)
)",
                       {dir.file("list")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "bad 0\n");
}

// A 200-Hz and a 250-Hz wave in one table: rows at a rate both divide, so
// the re-import finds each wave's own rate and every sample within half of
// its period; the start is written to the microsecond.
TEST(TableExport, MixedRatesKeepTheirOwnRate)
{
    TempDir dir;
    DISPLAY bed;
    bed.SetUtcOffset(-3600);
    const double start = 1800000000.37;
    TRACK* a = NewTrack(bed, REC_WAV, "A", "mV", -1, 1, 200);
    TRACK* b = NewTrack(bed, REC_WAV, "B", "mV", -1, 1, 250);
    const auto ta = AddCountingWave(bed, a, start, 200, 600, 50);
    const auto tb = AddCountingWave(bed, b, start, 250, 750, 62);
    bed.AddRec(nullptr, bed.GetEventTrack(), new STR(start + 1.25, "bolus"), false);
    const std::string path = dir.file("m.csv");
    ASSERT_TRUE(ExportCsv(&bed, path, ',', {a, b}));
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.substr(0, 36), "#dtstart," + FormatTimeMicro(start + 3600).substr(0, 26) + "\r");

    CollectTarget back;
    back.bias = -3600;
    ASSERT_TRUE(ImportCsvTo(back, path));
    ASSERT_EQ(back.tracks.size(), 2u) << "no track for the events";
    ASSERT_EQ(back.events.size(), 1u);
    EXPECT_EQ(back.events[0].text, "bolus");
    EXPECT_NEAR(back.events[0].time, start + 1.25, 1e-3);
    const std::vector<double>* truth[] = {&ta, &tb};
    const double rate[] = {200, 250};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.tracks[i].spec.rate, float(rate[i]));
        size_t seen = 0;
        for (const auto& wave : back.tracks[i].waves)
            for (size_t j = 0; j < wave.samples.size(); ++j, ++seen) {
                const auto k = size_t(wave.samples[j]);
                ASSERT_LT(k, truth[i]->size());
                ASSERT_LE(std::fabs(wave.time + double(j) / rate[i] - (*truth[i])[k]), 0.5 / rate[i]);
            }
        EXPECT_EQ(seen, truth[i]->size());
    }
}

namespace {
// A wave whose rate changed while it recorded: long stretches of
// (rate, seconds), each beginning one of its own steps after the last sample
// of the one before, in blocks of a quarter second whose starts drift by a
// twentieth of a sample, as device blocks do. Sample k holds the value k.
struct StretchedWave {
    std::vector<double> times, rates;  // of each sample
};
StretchedWave AddStretchedWave(DISPLAY& bed, TRACK* t, double start,
                               const std::vector<std::pair<double, double>>& stretches, double driftScale = 1)
{
    StretchedWave truth;
    const double drift[] = {0, 0.05 * driftScale, -0.03 * driftScale, 0.02 * driftScale, -0.05 * driftScale};
    double from = start;
    int value = 0;
    for (size_t i = 0; i < stretches.size(); ++i) {
        const auto [rate, seconds] = stretches[i];
        if (i > 0)
            from = truth.times.back() + 1 / rate;
        const int count = int(rate * seconds), block = int(rate / 4) + 3;
        for (int at = 0, b = 0; at < count; at += block, ++b) {
            const double t0 = from + (at + drift[b % 5]) / rate;
            std::vector<float> v;
            for (int k = 0; k < std::min(block, count - at); ++k) {
                v.push_back(float(value++));
                truth.times.push_back(t0 + k / rate);
                truth.rates.push_back(rate);
            }
            bed.AddRec(nullptr, t, new WAV(t0, v, float(rate)), false);
        }
    }
    return truth;
}
}  // namespace

// Python's csv module reads a table export (and scipy its matrix, when
// given) and checks each sample of a wave (value k at the time and rate of
// line k of the truth file) in the table's first column: how many values it
// holds, how many are not there exactly once within half a row of their
// time, or within three quarters of their own step; how many share their
// nearest row with the sample before; in the matrix, how many are not there
// once within half a row.
const char* const kRowJudge = R"(
import csv, datetime, sys
import numpy as np, scipy.io
path, sep, truth, mat = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
times, rates = zip(*[(float(t), float(r)) for t, r in (l.split() for l in open(truth))])
rows = list(csv.reader(open(path, newline=''), delimiter='\t' if sep == 'tab' else ','))
start = datetime.datetime.strptime(rows[0][1], '%Y-%m-%d %H:%M:%S.%f').replace(tzinfo=datetime.timezone.utc)
base = start.timestamp()
assert rows[1][0] == 'Time'
data = rows[2:]
step = (float(data[-1][0]) - float(data[0][0])) / (len(data) - 1)
where = {}
for r in data:
    if r[1] != '':
        where.setdefault(int(float(r[1])), []).append(base + float(r[0]))
def once_within(at, k, tolerance):
    return len(at.get(k, [])) == 1 and abs(at[k][0] - times[k]) <= tolerance + 2e-6
off = sum(1 for k in range(len(times)) if not once_within(where, k, step / 2))
far = sum(1 for k in range(len(times)) if not once_within(where, k, 0.75 / rates[k]))
nearest = [round((t - base) / step) for t in times]
shared = sum(1 for a, b in zip(nearest, nearest[1:]) if a == b)
print('values', len(where), 'off', off, 'far', far, 'shared', shared, end='')
if mat != '-':
    m = scipy.io.loadmat(mat)['data'][:, 0]
    inmat = {}
    for row, v in enumerate(m):
        if not np.isnan(v):
            inmat.setdefault(int(v), []).append(base + row * step)
    print(' mat off', sum(1 for k in range(len(times)) if not once_within(inmat, k, step / 2)), end='')
print()
)";

std::string TruthFile(const TempDir& dir, const StretchedWave& truth)
{
    std::string text;
    char line[64];
    for (size_t k = 0; k < truth.times.size(); ++k) {
        std::snprintf(line, sizeof line, "%.6f %g\n", truth.times[k], truth.rates[k]);
        text += line;
    }
    medra::test::WriteFile(dir.file("truth"), text);
    return dir.file("truth");
}

// A track whose rate changed while it recorded (250 -> 500 -> 250 Hz: rows
// at the highest rate, the slower stretches on every other row; 256 -> 100
// -> 300 Hz: rows at 300 Hz that no other rate divides): the CSV and TSV
// exports put every sample in the row nearest its time, as Python's csv
// module reads the files, and so does the MAT export, as scipy reads it;
// the import gives each stretch its own rate and every sample back within
// half of its own step of its time, none at another's instant.
TEST(TableExport, RateChangesKeepEverySampleAtItsTime)
{
    TempDir dir;
    const std::vector<std::pair<double, double>> beds[] = {
        {{250, 4}, {500, 4}, {250, 4}},
        {{256, 4}, {100, 4}, {300, 4}},
    };
    for (const auto& stretches : beds) {
        for (char separator : {',', '\t'}) {
            std::string what;
            for (const auto& [rate, seconds] : stretches)
                what += (what.empty() ? "" : " -> ") + std::to_string(int(rate));
            SCOPED_TRACE(what + (separator == ',' ? " Hz, CSV" : " Hz, TSV"));
            DISPLAY bed;
            bed.SetUtcOffset(0);
            TRACK* w = NewTrack(bed, REC_WAV, "W", "mV", -1, 1, float(stretches[0].first));
            const StretchedWave truth = AddStretchedWave(bed, w, 1800000000.37, stretches);
            const std::string path = dir.file(separator == ',' ? "w.csv" : "w.tsv");
            ASSERT_TRUE(ExportCsv(&bed, path, separator, {w}));
            // The same rows as a matrix.
            ExportOptions o = DefaultOptions(OptionsDialog::Csv);
            PresetPeriod(&bed, false, o);
            PresetTableGrid(&bed, {w}, o);
            std::string error;
            ASSERT_TRUE(WriteMat(&bed, dir.file("w.mat"), {w}, o, error)) << error;
            auto r = RunPython(kRowJudge,
                               {path, separator == ',' ? "comma" : "tab", TruthFile(dir, truth), dir.file("w.mat")});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.out, "values " + std::to_string(truth.times.size()) + " off 0 far 0 shared 0 mat off 0\n");

            CollectTarget back;
            ASSERT_TRUE(ImportCsvTo(back, path, separator));
            ASSERT_EQ(back.tracks.size(), 1u);
            std::vector<double> placed(truth.times.size(), -1);
            size_t wrongRate = 0, off = 0, seen = 0;
            for (const auto& wave : back.tracks[0].waves) {
                for (size_t j = 0; j < wave.samples.size(); ++j, ++seen) {
                    const auto k = size_t(wave.samples[j]);
                    ASSERT_LT(k, truth.times.size());
                    ASSERT_EQ(placed[k], -1) << "sample " << k << " twice";
                    placed[k] = wave.time + double(j) / wave.rate;
                    wrongRate += wave.rate != float(truth.rates[k]);
                    off += std::fabs(placed[k] - truth.times[k]) > 0.5 / truth.rates[k];
                }
            }
            EXPECT_EQ(seen, truth.times.size());
            EXPECT_EQ(wrongRate, 0u);
            EXPECT_EQ(off, 0u);
            std::sort(placed.begin(), placed.end());
            EXPECT_EQ(std::adjacent_find(placed.begin(), placed.end()), placed.end()) << "two samples at one instant";
        }
    }
}

// Blocks a fifth of a sample apart put two samples nearest one row now and
// then, at every rate of a track whose rate changed: the later goes to the
// next row, within three quarters of its own step, and none is lost. Rows
// of a lower rate than a stretch's (the epoch the user chose) take the
// samples of their epoch, each within half its own step: the first sample
// of each row is its epoch's.
TEST(TableExport, RowsOfEveryRateTakeTheirOwnSamples)
{
    TempDir dir;
    DISPLAY bed;
    bed.SetUtcOffset(0);
    TRACK* w = NewTrack(bed, REC_WAV, "W", "mV", -1, 1, 256);
    const StretchedWave truth = AddStretchedWave(bed, w, 1800000000.37, {{256, 4}, {100, 4}, {300, 4}}, 4);
    const std::string path = dir.file("w.csv");
    ASSERT_TRUE(ExportCsv(&bed, path, ',', {w}));
    auto r = RunPython(kRowJudge, {path, "comma", TruthFile(dir, truth), "-"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("values " + std::to_string(truth.times.size()) + " off ")) << r.out;
    EXPECT_NE(r.out.find(" far 0 "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" shared 0"), std::string::npos) << "no two samples share a row: " << r.out;

    ExportOptions o = DefaultOptions(OptionsDialog::Csv);
    PresetPeriod(&bed, false, o);
    o.epochUnit = "hz";
    o.epochValue = 100;
    std::string error;
    ASSERT_TRUE(WriteCsv(&bed, path, ',', {w}, o, error)) << error;
    std::istringstream in(ReadFile(path));
    size_t rows = 0, wrong = 0;  // rows of the stretches faster than the rows
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line.starts_with("Time"))
            continue;
        const double epoch = o.from + double(rows++) / 100;
        const std::string cell =
            line.substr(line.find(',') + 1, line.find(',', line.find(',') + 1) - line.find(',') - 1);
        if (cell.empty())
            continue;
        // The first sample of the row lies in its epoch, the one before it
        // in an earlier one, each by its own step.
        const auto k = size_t(std::stoul(cell));
        ASSERT_LT(k, truth.times.size());
        auto from = [&](size_t j) { return epoch - 0.5 / truth.rates[j]; };
        if (k > 0 && truth.rates[k] > 100 && truth.rates[k - 1] > 100)
            wrong += truth.times[k] < from(k) - 1e-6 || truth.times[k] >= from(k) + 0.01 + 1e-6 ||
                     truth.times[k - 1] >= from(k - 1) - 1e-6;
    }
    EXPECT_GT(rows, 1000u);
    EXPECT_EQ(wrong, 0u);
}

// EDF and BDF exports with the bed's events, read by mne and biosig: BDF
// keeps values 16 bits cannot hold, the events come back as annotations, and
// the program's own import turns them back into events.
TEST(EdfBed, EdfAndBdfWithEventsReadByMneAndBiosig)
{
    TempDir dir;
    DISPLAY bed;
    bed.SetUtcOffset(0);
    const double start = double(CalendarToSeconds(2024, 3, 5, 10, 0, 0)) + 0.25;
    TRACK* eeg = NewTrack(bed, REC_WAV, "EEG", "uV", -1000, 1000, 256);
    std::vector<float> v;
    for (int k = 0; k < 256 * 4; ++k)
        v.push_back(float(std::sin(k * 0.05) * 900 + (k % 7) * 0.001));
    bed.AddRec(nullptr, eeg, new WAV(start, v, 256), false);
    const std::vector<std::pair<double, std::string>> events = {
        {0.5, "drug given"}, {1.5, "caf\xc3\xa9"}, {1.5, "second at the same time"}, {3.9, "end"}};
    for (const auto& [at, text] : events)
        bed.AddRec(nullptr, bed.GetEventTrack(), new STR(start + at, text), false);

    for (const std::string ext : {"edf", "bdf"}) {
        SCOPED_TRACE(ext);
        const std::string path = dir.file("e." + ext);
        std::string error;
        ASSERT_TRUE(ExportEdfTo(&bed, path, {eeg}, error)) << error;
        const std::string bytes = ReadFile(path);
        EXPECT_EQ(bytes.substr(0, 8), ext == "bdf" ? std::string("\xFF"
                                                                 "BIOSEMI")
                                                   : std::string("0       "));
        EXPECT_EQ(bytes.substr(192, 5), ext == "bdf" ? "BDF+C" : "EDF+C");
        // mne: the values (24 bits: within 1e-3 µV) and the annotations.
        auto r = RunPython(R"(
import sys, numpy as np, mne
path, ext = sys.argv[1], sys.argv[2]
raw = (mne.io.read_raw_bdf if ext == "bdf" else mne.io.read_raw_edf)(path, preload=True, verbose="error")
src = np.sin(np.arange(1024) * 0.05) * 900 + (np.arange(1024) % 7) * 0.001
err = np.max(np.abs(raw.get_data()[0, :1024] * 1e6 - src))
print("fine" if err < 2e-3 else "coarse", err < 0.02)
for a in raw.annotations:
    print(round(a["onset"], 3), a["description"])
)",
                           {path, ext});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, std::string(ext == "bdf" ? "fine" : "coarse") +
                             " True\n0.5 drug given\n1.5 caf\xc3\xa9\n1.5 second at the same time\n3.9 end\n");
        // biosig: the same values.
        const std::string csv = dir.file("b.csv");
        Shell("save2gdf -CSV '" + path + "' '" + csv + "'");
        r = RunPython(R"(
import sys, numpy as np
d = np.loadtxt(sys.argv[1], delimiter=",", skiprows=1)
d = d[:, -1] if d.ndim > 1 else d
src = np.sin(np.arange(1024) * 0.05) * 900 + (np.arange(1024) % 7) * 0.001
print(np.max(np.abs(d[:1024] - src)) < (2e-3 if sys.argv[2] == "bdf" else 0.02))
)",
                      {csv, ext});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "True\n");

        CollectTarget back;
        ASSERT_TRUE(ImportEdfTo(back, path, error)) << error;
        ASSERT_EQ(back.events.size(), events.size());
        for (size_t i = 0; i < events.size(); ++i) {
            EXPECT_NEAR(back.events[i].time, start + events[i].first, 1e-6);
            EXPECT_EQ(back.events[i].text, events[i].second);
        }
    }
}

// Annotations written by mne (with durations) become events; a duration is
// kept in the event's text.
TEST(EdfBed, ImportsAnnotationsOfOtherWriters)
{
    TempDir dir;
    const std::string path = dir.file("m.edf");
    // An EDF+C file built from the format's description: one signal, three
    // one-second records, annotations with and without durations, two texts
    // in one TAL; mne reads the same annotations.
    auto r = RunPython(R"(
import sys
def f(text, n): return text.encode().ljust(n)
tals = [b"+0\x14\x14\x00+1\x14start\x14\x00", b"+1\x14\x14\x00+1.5\x151.5\x14sleep\x14\x00",
        b"+2\x14\x14\x00+2.25\x14stop\x14again\x14\x00"]
h = f("0", 8) + f("X X X X", 80) + f("Startdate 14-NOV-2023 X X X", 80) + f("14.11.23", 8) + f("22.13.20", 8)
h += f("768", 8) + f("EDF+C", 44) + f("3", 8) + f("1", 8) + f("2", 4)
h += f("EEG", 16) + f("EDF Annotations", 16) + f("", 160) + f("uV", 8) + f("", 8)
h += f("-100", 8) + f("-1", 8) + f("100", 8) + f("1", 8) + f("-32768", 8) + f("-32768", 8)
h += f("32767", 8) + f("32767", 8) + f("", 160) + f("100", 8) + f("30", 8) + f("", 64)
data = b""
for t in tals:
    data += bytes(200) + t.ljust(60, b"\x00")
open(sys.argv[1], "wb").write(h + data)
import mne
raw = mne.io.read_raw_edf(sys.argv[1], verbose="error")
print(len(raw.annotations), list(raw.annotations.description))
)",
                       {path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "4 ['start', 'sleep', 'stop', 'again']\n");
    CollectTarget back;
    back.bias = 0;
    std::string error;
    ASSERT_TRUE(ImportEdfTo(back, path, error)) << error;
    const double start = double(CalendarToSeconds(2023, 11, 14, 22, 13, 20));
    ASSERT_EQ(back.events.size(), 4u);
    EXPECT_NEAR(back.events[0].time, start + 1, 1e-6);
    EXPECT_EQ(back.events[0].text, "start");
    EXPECT_NEAR(back.events[1].time, start + 1.5, 1e-6);
    EXPECT_EQ(back.events[1].text, "sleep [1.5 s]");
    EXPECT_NEAR(back.events[3].time, start + 2.25, 1e-6);
    EXPECT_EQ(back.events[3].text, "again");
}

// biosig writes EDF marked EDF+ without an annotation signal: the year of
// its "Startdate" holds, not the two-digit year's century.
TEST(EdfBed, StartYearOfBiosigFiles)
{
    TempDir dir;
    for (int year : {1979, 2090}) {
        SCOPED_TRACE(year);
        DISPLAY bed;
        bed.SetUtcOffset(0);
        TRACK* w = NewTrack(bed, REC_WAV, "W", "mV", -1, 1, 100);
        const double start = double(CalendarToSeconds(year, 6, 1, 12, 0, 0));
        std::vector<float> v;
        for (int k = 0; k < 300; ++k)
            v.push_back(float(std::sin(k * 0.1)));
        bed.AddRec(nullptr, w, new WAV(start, v, 100), false);
        const std::string ours = dir.file("o.edf"), theirs = dir.file("b.edf");
        std::string error;
        ASSERT_TRUE(ExportEdfTo(&bed, ours, {w}, error)) << error;
        Shell("save2gdf -f=EDF '" + ours + "' '" + theirs + "'");
        CollectTarget back;
        back.bias = 0;
        ASSERT_TRUE(ImportEdfTo(back, theirs, error)) << error;
        ASSERT_FALSE(back.tracks.empty());
        ASSERT_FALSE(back.tracks[0].waves.empty());
        EXPECT_NEAR(back.tracks[0].waves[0].time, start, 1);
    }
}

// A track that ends records before the others, or has a gap, holds its last
// value there in EDF and BDF alike: no drop to the minimum, no value the
// track never had.
TEST(EdfBed, ShortTracksAndGapsHoldTheirLastValue)
{
    TempDir dir;
    DISPLAY bed;
    bed.SetUtcOffset(0);
    const double start = 1800000000.0;
    TRACK* shortTrack = NewTrack(bed, REC_WAV, "SHORT", "mV", 10, 20, 100);
    TRACK* longTrack = NewTrack(bed, REC_WAV, "LONG", "mV", -1, 1, 100);
    bed.AddRec(nullptr, shortTrack, new WAV(start, std::vector<float>(150, 12.5f), 100), false);
    bed.AddRec(nullptr, shortTrack, new WAV(start + 2, std::vector<float>(20, 17.25f), 100), false);
    bed.AddRec(nullptr, longTrack, new WAV(start, std::vector<float>(400, 0.5f), 100), false);
    for (const std::string ext : {"edf", "bdf"}) {
        SCOPED_TRACE(ext);
        const std::string path = dir.file("s." + ext);
        std::string error;
        ASSERT_TRUE(ExportEdfTo(&bed, path, {shortTrack, longTrack}, error)) << error;
        auto r = RunPython(R"(
import sys, numpy as np, mne
raw = (mne.io.read_raw_bdf if sys.argv[2] == "bdf" else mne.io.read_raw_edf)(sys.argv[1], preload=True, verbose="error")
d = raw.get_data()[0] * 1e3
print(raw.n_times, round(d[:150].min(), 2), round(d[150:200].min(), 2), round(d[150:200].max(), 2),
      round(d[200:220].mean(), 2), round(d[220:].min(), 2), round(d[220:].max(), 2))
)",
                           {path, ext});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "400 12.5 12.5 12.5 17.25 17.25 17.25\n");
    }
}
