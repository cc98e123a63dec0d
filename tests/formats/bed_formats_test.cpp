// The formats against a real bed: EDF import/export round trips, the
// tabular exports read back by independent tools, and the format table.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>

#include "core/Display.h"
#include "core/FileFormats.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "formats/Csv.h"
#include "formats/DateTime.h"
#include "formats/Edf.h"
#include "formats/EdfBed.h"
#include "formats/ExportOptions.h"
#include "formats/Formats.h"
#include "formats/WinDaq.h"
#include "support/support.h"

using medra::test::ReadFile;
using medra::test::RunProcess;
using medra::test::RunPython;
using medra::test::TempDir;

namespace {
const std::string kMakeEdf = std::string(MEDRA_TEST_DIR) + "/peers/make_edf.py";
// 2024-03-05 10:00:00.7 local time of a bed one hour ahead of UTC.
const double kBias = -3600;
const double kStart = double(CalendarToSeconds(2024, 3, 5, 10, 0, 0)) + kBias + 0.7;

TRACK* AddTrack(DISPLAY& bed, uint8_t kind, const std::string& name, float lo, float hi, float rate = 0)
{
    auto* t = new TRACK(&bed, nullptr, kind, name, "mV", lo, hi, 0xFFFFFFFF, 0);
    t->srate = rate;
    bed.AddTrack(t);
    return t;
}

// A bed with 10.3 s of a 62.5 Hz wave, a numeric track and two events.
struct SampleBed {
    DISPLAY bed;
    TRACK* wave;
    TRACK* num;
    std::vector<float> samples;
    SampleBed()
    {
        bed.SetUtcOffset(kBias);
        wave = AddTrack(bed, REC_WAV, "ECG II", -2, 3, 62.5f);
        num = AddTrack(bed, REC_NUM, "HR", 0, 200);
        for (int k = 0; k < 644; ++k)
            samples.push_back(float(std::sin(k * 0.1) * 2));
        for (size_t at = 0; at < samples.size(); at += 125) {
            std::vector<float> part(samples.begin() + long(at),
                                    samples.begin() + long(std::min(at + 125, samples.size())));
            bed.AddRec(nullptr, wave, new WAV(kStart + double(at) / 62.5, part, 62.5f), false);
        }
        for (int s = 0; s < 10; ++s)
            bed.AddRec(nullptr, num, new NUM(kStart + s + 0.05, float(60 + s)), false);
        bed.AddRec(nullptr, bed.GetEventTrack(), new STR(kStart + 2.5, "drug, given"), false);
        bed.AddRec(nullptr, bed.GetEventTrack(), new STR(kStart + 4.5, "say \"a\""), false);
    }
};
}  // namespace

TEST(EdfBed, ImportsSignalsAsWaveTracks)
{
    TempDir dir;
    std::string path = dir.file("p.edf");
    ASSERT_EQ(RunProcess({MEDRA_PYTHON, kMakeEdf, path, "edfplus", "4"}).exitCode, 0);
    DISPLAY bed;
    bed.SetUtcOffset(kBias);
    ASSERT_TRUE(ImportEdf(&bed, path));
    auto order = bed.GetTrackOrder();
    ASSERT_EQ(order.size(), 2u);
    TRACK* eeg = order[0];
    EXPECT_EQ(eeg->name, "EEG Fpz");  // without the field's padding
    EXPECT_EQ(eeg->unit, "uV");
    EXPECT_EQ(eeg->srate, 256);
    EXPECT_EQ(order[1]->srate, 100);
    EXPECT_EQ(eeg->mindisp, -500.5f);
    // 2024-03-02 13:14:15 local, first record 0.25 s later; the four records
    // of 0.5 s continue each other and make one block.
    ASSERT_EQ(eeg->recs.size(), 1u);
    const double start = double(CalendarToSeconds(2024, 3, 2, 13, 14, 15)) + kBias + 0.25;
    EXPECT_DOUBLE_EQ(eeg->recs[0]->dt, start);
    EXPECT_EQ(eeg->recs[0]->GetCount(), 512u);
    EXPECT_NEAR(eeg->recs[0]->GetEndTime(), start + 2, 1e-6);
    EXPECT_EQ(bed.GetStatus().text, "Reading Data");

    DISPLAY other;
    EXPECT_FALSE(ImportEdf(&other, dir.file("missing.edf")));
    EXPECT_TRUE(other.GetTracks().size() <= 1);  // at most its event track
}

TEST(EdfBed, ExportKeepsEverySampleInPlace)
{
    TempDir dir;
    SampleBed s;
    std::string path = dir.file("out.edf");
    std::string error;
    ASSERT_TRUE(ExportEdfTo(&s.bed, path, {s.wave, s.num, s.bed.GetEventTrack()}, error)) << error;
    std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.substr(0, 8), "0       ");
    EXPECT_EQ(bytes.substr(192, 5), "EDF+C");

    EdfFileInfo info;
    ASSERT_EQ(EdfOpenRead(path, info), 0) << info.fileType;
    // 62.5 Hz needs 2-second records: 125 samples each, the true rate.
    EXPECT_EQ(info.recordDuration, 2 * kEdfUnitsPerSecond);
    EXPECT_EQ(info.recordCount, 6);  // 10.3 s from the start
    ASSERT_EQ(info.signalCount, 3);
    EXPECT_EQ(info.signals[0].samplesPerRecord, 125);
    EXPECT_EQ(info.signals[1].samplesPerRecord, 20);
    EXPECT_EQ(info.signals[1].physMax, 201);  // minimum 0: maximum + 1
    EXPECT_EQ(info.startHour, 10);
    EXPECT_EQ(info.startSecond, 0);
    EXPECT_EQ(info.startOffset, 7000000);
    std::vector<double> v(750);
    ASSERT_EQ(EdfReadSamples(info.handle, 0, 750, v.data()), 750);
    const double step = 5.0 / 65535;
    for (size_t k = 0; k < s.samples.size(); ++k)
        ASSERT_NEAR(v[k], s.samples[k], step / 2 + 1e-6) << k;
    std::vector<double> hr(120);
    ASSERT_EQ(EdfReadSamples(info.handle, 1, 120, hr.data()), 120);
    EXPECT_NEAR(hr[0], 60, 0.01);  // S + 0.05 in bin 0
    EXPECT_NEAR(hr[1], 0, 0.01);
    EXPECT_NEAR(hr[10], 61, 0.01);  // next second
    std::vector<double> ev(120);
    ASSERT_EQ(EdfReadSamples(info.handle, 2, 120, ev.data()), 120);
    EXPECT_NEAR(ev[25], 1, 1e-4);  // the event at S + 2.5
    EXPECT_NEAR(ev[24], 0, 1e-4);
    EdfClose(info.handle);

    // mne reads the 2-second records at the true rate.
    auto r = RunPython(R"(
import sys, mne
raw = mne.io.read_raw_edf(sys.argv[1], preload=True, verbose="error")
print(raw.info["sfreq"], raw.n_times, round(float(raw.get_data()[0, 3]) * 1e3, 3))
)",
                       {dir.file("out.edf")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    char expected[64];
    std::snprintf(expected, sizeof expected, "62.5 750 %.3f\n", s.samples[3]);
    EXPECT_EQ(r.out, expected);

    // Read back into a bed: the samples stand where they stood.
    DISPLAY back;
    back.SetUtcOffset(kBias);
    ASSERT_TRUE(ImportEdf(&back, dir.file("out.edf")));
    TRACK* w = back.GetTrackOrder()[0];
    EXPECT_EQ(w->name, "ECG II");
    EXPECT_EQ(w->srate, 62.5f);
    EXPECT_NEAR(w->recs[0]->dt, kStart, 1e-6);
    auto lock = w->LockShared();
    auto got = w->GetSamples(kStart + 4, kStart + 5);
    ASSERT_EQ(got.size(), 63u);  // trunc((1 - 0.000005) × 62.5 + 0.999995)
    for (size_t k = 0; k < got.size(); ++k)
        ASSERT_NEAR(got[k], s.samples[250 + k], step / 2 + 1e-6);
}

TEST(EdfBed, RefusedExportsLeaveNoFileAndSayWhy)
{
    TempDir dir;
    SampleBed s;
    std::string error;
    std::vector<TRACK*> many(256, s.num);
    EXPECT_FALSE(ExportEdfTo(&s.bed, dir.file("b.edf"), many, error));
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.edf")));

    DISPLAY empty;
    TRACK* t = AddTrack(empty, REC_NUM, "HR", 0, 200);
    EXPECT_FALSE(ExportEdfTo(&empty, dir.file("c.edf"), {t}, error));
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.edf")));

    // A wave track at 0.5 Hz gets 2-second records instead of being refused.
    EdfExportPlan plan;
    TRACK_INFO slow(REC_WAV, "SLOW", "", -1, 1, 0, 0);
    slow.srate = 0.5f;
    TRACK_INFO odd(REC_WAV, "ODD", "", -1, 1, 0, 0);
    odd.srate = 1000.0f / 3;
    ASSERT_TRUE(PlanEdfExport({slow, odd}, plan, error)) << error;
    EXPECT_EQ(plan.recordSeconds, 6);
    EXPECT_EQ(plan.signals[0].samplesPerRecord, 3);
    EXPECT_EQ(plan.signals[1].samplesPerRecord, 2000);
}

TEST(TableExport, CsvRowsReadBackByTheImport)
{
    TempDir dir;
    SampleBed s;
    ExportOptions o = DefaultOptions(OptionsDialog::Csv);
    PresetPeriodFromTimes(kStart, kStart + 10, kBias, o);
    o.epochValue = 10;  // 0.1 s epochs
    o.numAggregation = "mean";
    std::string path = dir.file("t.csv");
    std::string error;
    ASSERT_TRUE(WriteCsv(&s.bed, path, ',', {s.wave, s.num}, o, error)) << error;
    std::string text = ReadFile(path);
    ASSERT_EQ(text.substr(0, 39), "#dtstart,2024-03-05 10:00:00.700000\r\nTi");
    EXPECT_NE(text.find("Time,ECG II,HR,Event\r\n0.000000,"), std::string::npos);
    EXPECT_NE(text.find(",\"drug, given\",\r\n"), std::string::npos);
    EXPECT_NE(text.find(",\"say \"\"a\"\"\",\r\n"), std::string::npos);
    EXPECT_EQ(text.find("nan"), std::string::npos);

    DISPLAY back;
    back.SetUtcOffset(kBias);
    ASSERT_TRUE(ImportCsv(&back, path));
    // The events column goes back to the bed's events, not to a track.
    auto order = back.GetTrackOrder();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0]->name, "ECG II");
    EXPECT_EQ(order[0]->rectype, REC_WAV);
    EXPECT_EQ(order[0]->srate, 10);
    EXPECT_EQ(order[1]->rectype, REC_NUM);
    EXPECT_NEAR(order[1]->recs[0]->dt, kStart, 1e-3);
    EXPECT_EQ(static_cast<const NUM*>(order[1]->recs[0].get())->value, 60);
    TRACK* events = back.GetEventTrack();
    ASSERT_NE(events, nullptr);
    ASSERT_EQ(events->recs.size(), 2u);
    EXPECT_EQ(static_cast<const STR*>(events->recs[0].get())->text, "drug, given");
    EXPECT_NEAR(events->recs[0]->dt, kStart + 2.5, 1e-3);

    // TSV with absolute times, 1 s epochs, the numeric track interpolated.
    o.epochUnit = "second";
    o.epochValue = 1;
    o.timeFormat = "Absolute time";
    o.blankFill = "interpolated";
    ASSERT_TRUE(WriteCsv(&s.bed, dir.file("t.tsv"), '\t', {s.num}, o, error)) << error;
    text = ReadFile(dir.file("t.tsv"));
    EXPECT_EQ(text.substr(0, 15), "Time\tHR\tEvent\r\n");
    EXPECT_NE(text.find("2024-03-05 10:00:01.700000\t61\t\t\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("2024-03-05 10:00:02.700000\t62\t\"drug, given\"\t\r\n"), std::string::npos) << text;
}

TEST(TableExport, MatReadBackByScipy)
{
    TempDir dir;
    SampleBed s;
    ExportOptions o = DefaultOptions(OptionsDialog::Mat);
    PresetPeriodFromTimes(kStart - 1, kStart + 10, kBias, o);
    o.blankFill = "blank";
    std::string path = dir.file("m.mat");
    std::string error;
    ASSERT_TRUE(WriteMat(&s.bed, path, {s.wave, s.bed.GetEventTrack(), s.num}, o, error)) << error;
    auto r = RunPython(R"(
import sys, numpy as np, scipy.io
m = scipy.io.loadmat(sys.argv[1])
d = m["data"]
print(d.dtype, d.shape)
print(np.isnan(d[0, 0]), np.isnan(d[0, 1]), d[1, 1], d[10, 1])
print(abs(d[1, 0] - np.sin(0) * 2) < 1e-6)
)",
                       {path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "float32 (11, 2)\nTrue True 60.0 69.0\nTrue\n");

    o.blankFill = "interpolated";
    o.epochValue = 10;
    o.epochUnit = "hz";
    ASSERT_TRUE(WriteMat(&s.bed, path, {s.num}, o, error)) << error;
    r = RunPython(
        "import sys, scipy.io; d = scipy.io.loadmat(sys.argv[1])['data']; print(d.shape, round(float(d[15, 0]), 3))",
        {path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // From − 1 s in 0.1 s epochs: epoch 15 starts at +0.5 s, between 60 at
    // +0.05 s and 61 at +1.05 s.
    EXPECT_EQ(r.out, "(110, 1) 60.45\n");
}

TEST(FileFormats, TableByExtension)
{
    RegisterBuiltinFormats();
    EXPECT_EQ(FileExtension("/a/b.Test.EDF"), "edf");
    EXPECT_EQ(FileExtension("/a.b/c"), "");
    EXPECT_EQ(FindImporter("BDF"), &ImportEdf);
    EXPECT_EQ(FindExporter("bdf"), &ExportEdf);
    EXPECT_NE(FindExporter("tsv"), nullptr);
    EXPECT_NE(FindExporter("mat"), nullptr);
    EXPECT_EQ(FindImporter("mat"), nullptr);
    DISPLAY bed;
    std::string error;
    EXPECT_FALSE(ImportFile(&bed, "/tmp/x.xyz", error));
    EXPECT_EQ(error, "Files of the type \"xyz\" cannot be opened");
    EXPECT_FALSE(ExportFile(&bed, "/tmp/noext", {}, error));
    EXPECT_FALSE(error.empty());

    TempDir dir;
    std::string path = dir.file("f.csv");
    medra::test::WriteFile(path, "Time,A\n0,1\n1,2\n");
    EXPECT_TRUE(ImportFile(&bed, path, error));
}

// A waveform column's rate is its typical step: steps over empty cells (a
// slower track in a faster table), a missed row or times written to the
// millisecond do not pull it off.
TEST(CsvImport, RateFromTheTypicalStep)
{
    struct Case {
        const char* what;
        double rate;    // of the rows
        int every;      // the column has a value every that many rows
        int skipEvery;  // and misses one now and then (0 never)
        float expected;
    } cases[] = {
        {"own export at 100 Hz", 100, 1, 0, 100},       {"100 Hz with missed rows", 100, 1, 7, 100},
        {"100 Hz in a 500 Hz table", 500, 5, 0, 100},   {"300 Hz, times to the ms", 300, 1, 0, 300},
        {"1024 Hz, times to the ms", 1024, 1, 0, 1024},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string text = "Time,W,Event\r\n";
        char buf[64];
        for (int k = 0; k < 3000; ++k) {
            const bool value = k % c.every == 0 && !(c.skipEvery && (k / c.every) % c.skipEvery == 3);
            std::snprintf(buf, sizeof buf, "%.3f,%s,\r\n", k / c.rate, value ? "1.5" : "");
            text += buf;
        }
        const std::string path = dir.file("r.csv");
        medra::test::WriteFile(path, text);
        DISPLAY bed;
        ASSERT_TRUE(ImportCsv(&bed, path)) << c.what;
        auto order = bed.GetTrackOrder();
        ASSERT_FALSE(order.empty()) << c.what;
        EXPECT_EQ(order[0]->rectype, REC_WAV) << c.what;
        EXPECT_EQ(order[0]->srate, c.expected) << c.what;
    }
}

// Failures say why, naming the file; the file that was there stays.
TEST(TableExport, FailuresGiveTheirReason)
{
    TempDir dir;
    SampleBed s;
    ExportOptions o = DefaultOptions(OptionsDialog::Csv);
    PresetPeriodFromTimes(kStart, kStart + 10, kBias, o);
    std::string error;
    const std::string missing = dir.file("no/such/t.csv");
    EXPECT_FALSE(WriteCsv(&s.bed, missing, ',', {s.wave}, o, error));
    EXPECT_EQ(error, "Cannot write " + missing + ": No such file or directory");
    error.clear();
    EXPECT_FALSE(WriteMat(&s.bed, dir.file("no/m.mat"), {s.wave}, o, error));
    EXPECT_EQ(error, "Cannot write " + dir.file("no/m.mat") + ": No such file or directory");
    error.clear();
    EXPECT_FALSE(ExportEdfTo(&s.bed, dir.file("no/e.edf"), {s.wave}, error));
    EXPECT_EQ(error, "Cannot write " + dir.file("no/e.edf") + ": No such file or directory");

    // Over an existing file: replaced whole, its permissions kept.
    const std::string path = dir.file("t.csv");
    medra::test::WriteFile(path, "old");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(WriteCsv(&s.bed, path, ',', {s.wave}, o, error)) << error;
    EXPECT_EQ(ReadFile(path).substr(0, 8), "#dtstart");
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file left";
}

// Values beyond the display range are written within one digital step; a
// sample the device marked as missing is a gap, which holds the value before
// it (no spike, no drop to a value the track never had); the last record's
// tail is filled the same way.
TEST(EdfBed, LimitsTakeInTheValuesWritten)
{
    TempDir dir;
    DISPLAY bed;
    bed.SetUtcOffset(kBias);
    TRACK* art = AddTrack(bed, REC_WAV, "ART", 0, 200, 100);
    TRACK* tv = AddTrack(bed, REC_NUM, "TV", 0, 50);
    std::vector<float> s = {-5, 0, 150, 260.5f, std::numeric_limits<float>::max(), 100};
    s.resize(150, 120);
    bed.AddRec(nullptr, art, new WAV(kStart, s, 100), false);
    bed.AddRec(nullptr, tv, new NUM(kStart + 0.05, 399), false);
    std::string error;
    const std::string path = dir.file("r.edf");
    ASSERT_TRUE(ExportEdfTo(&bed, path, {art, tv}, error)) << error;
    EdfFileInfo info;
    ASSERT_EQ(EdfOpenRead(path, info), 0);
    ASSERT_EQ(info.recordCount, 2);
    EXPECT_LE(info.signals[0].physMin, -5);
    EXPECT_GE(info.signals[0].physMax, 260.5);
    EXPECT_EQ(info.signals[1].physMin, 0);
    EXPECT_GE(info.signals[1].physMax, 399);
    const double step = (info.signals[0].physMax - info.signals[0].physMin) / 65535;
    std::vector<double> v(200);
    ASSERT_EQ(EdfReadSamples(info.handle, 0, 200, v.data()), 200);
    for (size_t k : {0u, 1u, 2u, 3u, 5u, 149u})
        EXPECT_NEAR(v[k], s[k], step / 2 + 1e-6) << k;
    EXPECT_NEAR(v[4], s[3], step / 2 + 1e-6) << "the marked sample is a gap";
    for (size_t k = 150; k < 200; ++k)
        ASSERT_NEAR(v[k], 120, step / 2 + 1e-6) << "tail " << k;
    std::vector<double> n(20);
    ASSERT_EQ(EdfReadSamples(info.handle, 1, 20, n.data()), 20);
    EXPECT_NEAR(n[0], 399, (info.signals[1].physMax - info.signals[1].physMin) / 65535);
    EdfClose(info.handle);
}

// A constant track (a trigger, a flat channel; display minimum and maximum
// equal) is exported with limits around its value, which mne reads back
// exactly from EDF and BDF. One python run reads every file (importing mne
// takes seconds).
TEST(EdfBed, ConstantTracksReadBackExactly)
{
    TempDir dir;
    struct Case {
        float value;
        float lo, hi;  // the display range
    };
    std::vector<std::string> args, expected;
    int n = 0;
    for (const Case& c : {Case{5.0f, 5, 5}, Case{-0.25f, -0.25f, -0.25f}, Case{1234.5f, 1234.5f, 1234.5f}}) {
        for (const char* ext : {".edf", ".bdf"}) {
            DISPLAY bed;
            bed.SetUtcOffset(kBias);
            TRACK* flat = AddTrack(bed, REC_WAV, "FLAT", c.lo, c.hi, 100);
            flat->unit = "uV";
            bed.AddRec(nullptr, flat, new WAV(kStart, std::vector<float>(300, c.value), 100), false);
            std::string error;
            const std::string path = dir.file("c" + std::to_string(n++) + ext);
            ASSERT_TRUE(ExportEdfTo(&bed, path, {flat}, error)) << path << " " << c.value << ": " << error;
            args.push_back(path);
            args.push_back(std::to_string(c.value));
            expected.push_back(path + " 300 True");
        }
    }
    auto r = RunPython(R"(
import sys, mne, numpy as np
mne.set_log_level("ERROR")
for path, value in zip(sys.argv[1::2], sys.argv[2::2]):
    raw = (mne.io.read_raw_bdf if path.endswith(".bdf") else mne.io.read_raw_edf)(path, preload=True)
    d = raw.get_data(picks=["FLAT"])[0] * 1e6
    print(path, len(d), abs(d - float(value)).max() < 1e-9 * max(1.0, abs(float(value))))
)",
                       args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string want;
    for (const auto& line : expected)
        want += line + "\n";
    EXPECT_EQ(r.out, want);
}

// Every stretch the export fills (a hole between records, missing samples)
// is an annotation with its start and duration; an event's duration goes
// out as the annotation's duration and comes back the same through the
// import and a second export.
TEST(EdfBed, FilledGapsAndDurationsAreAnnotations)
{
    TempDir dir;
    DISPLAY bed;
    bed.SetUtcOffset(kBias);
    TRACK* eeg = AddTrack(bed, REC_WAV, "EEG", -100, 100, 100);
    std::vector<float> first(300, 1.0f);
    first[150] = first[151] = first[152] = first[153] = NAN;  // 40 ms missing at +1.5 s
    bed.AddRec(nullptr, eeg, new WAV(kStart, first, 100), false);
    bed.AddRec(nullptr, eeg, new WAV(kStart + 13, std::vector<float>(200, 2.0f), 100), false);  // 10 s hole at +3 s
    bed.AddRec(nullptr, bed.GetEventTrack(), new STR(kStart + 5, "Apnea [1.5 s]"), false);
    const std::string path = dir.file("g.edf");
    std::string error;
    ASSERT_TRUE(ExportEdfTo(&bed, path, {eeg}, error)) << error;
    const char* const kRead = R"(
import sys, mne
mne.set_log_level("ERROR")
raw = mne.io.read_raw_edf(sys.argv[1])
for a in raw.annotations:
    print("%.3f %.3f %s" % (a["onset"], a["duration"], a["description"]))
)";
    auto r = RunPython(kRead, {path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Onsets from the first sample.
    const std::string expected = "1.500 0.040 Gap filled in EEG\n"
                                 "3.000 10.000 Gap filled in EEG\n"
                                 "5.000 1.500 Apnea\n";
    EXPECT_EQ(r.out, expected);

    DISPLAY back;
    back.SetUtcOffset(kBias);
    ASSERT_TRUE(ImportEdf(&back, path));
    const std::string again = dir.file("again.edf");
    ASSERT_TRUE(ExportEdfTo(&back, again, back.GetTrackOrder(), error)) << error;
    r = RunPython(kRead, {again});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, expected) << "onset, duration and text after a round trip";
}

// A track of scattered missing samples (every other one for 250 s: 25,000
// gaps) is exported with its gaps joined to at most 20,000 annotations, and
// a joined one says how much of it was filled: together they state the
// 125 s that were.
TEST(EdfBed, ScatteredGapsGiveBoundedAnnotations)
{
    TempDir dir;
    DISPLAY bed;
    bed.SetUtcOffset(kBias);
    TRACK* eeg = AddTrack(bed, REC_WAV, "EEG", -100, 100, 200);
    std::vector<float> s(50000, 1.0f);
    for (size_t i = 1; i < s.size(); i += 2)
        s[i] = NAN;
    bed.AddRec(nullptr, eeg, new WAV(kStart, s, 200), false);
    const std::string path = dir.file("s.edf");
    std::string error;
    ASSERT_TRUE(ExportEdfTo(&bed, path, {eeg}, error)) << error;
    EdfFileInfo info;
    ASSERT_EQ(EdfOpenRead(path, info), 0) << info.errorText;
    std::vector<EdfAnnotation> notes;
    ASSERT_EQ(EdfReadAnnotations(info.handle, notes), 0);
    EdfClose(info.handle);
    size_t gaps = 0;
    double filled = 0;
    for (const EdfAnnotation& a : notes) {
        const double seconds = double(a.duration) / double(kEdfUnitsPerSecond);
        if (a.text == "Gap filled in EEG") {
            filled += seconds;
        } else if (a.text.starts_with("Gaps filled in EEG (")) {
            filled += seconds * std::stoi(a.text.substr(20)) / 100;
        } else {
            continue;
        }
        ++gaps;
    }
    EXPECT_GE(gaps, 1u);
    EXPECT_LE(gaps, 20000u);
    EXPECT_NEAR(filled, 125, 1.5);
}

// A bed whose two records lie 30 years apart: every export refuses before
// writing, stating its span and size, and leaves no file.
TEST(Exports, AbsurdSpansAreRefusedWithTheirSize)
{
    TempDir dir;
    DISPLAY bed;
    bed.SetUtcOffset(kBias);
    TRACK* ecg = AddTrack(bed, REC_WAV, "II", -2, 2, 62.5f);
    bed.AddRec(nullptr, ecg, new WAV(kStart, std::vector<float>(125, 1.0f), 62.5f), false);
    bed.AddRec(nullptr, ecg, new WAV(kStart + 30 * 365.0 * 86400, std::vector<float>(125, 1.0f), 62.5f), false);
    ExportOptions csv = DefaultOptions(OptionsDialog::Csv);
    PresetPeriodFromTimes(bed.GetStartTime(), bed.GetEndTime(), kBias, csv);
    ExportOptions mat = DefaultOptions(OptionsDialog::Mat);
    PresetPeriodFromTimes(bed.GetStartTime(), bed.GetEndTime(), kBias, mat);
    struct Case {
        const char* file;
        std::function<bool(const std::string&, std::string&)> run;
    };
    const std::vector<Case> cases = {
        {"a.edf", [&](const std::string& p, std::string& e) { return ExportEdfTo(&bed, p, {ecg}, e); }},
        {"a.bdf", [&](const std::string& p, std::string& e) { return ExportEdfTo(&bed, p, {ecg}, e); }},
        {"a.csv", [&](const std::string& p, std::string& e) { return WriteCsv(&bed, p, ',', {ecg}, csv, e); }},
        {"a.tsv", [&](const std::string& p, std::string& e) { return WriteCsv(&bed, p, '\t', {ecg}, csv, e); }},
        {"a.mat", [&](const std::string& p, std::string& e) { return WriteMat(&bed, p, {ecg}, mat, e); }},
        {"a.xml", [&](const std::string& p, std::string& e) { return ExportAecgTo(&bed, p, {ecg}, e); }},
        {"a.wdq", [&](const std::string& p, std::string& e) { return ExportWdqTo(&bed, p, {ecg}, e); }},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::string path = dir.file(c.file);
        EXPECT_FALSE(c.run(path, error)) << c.file;
        EXPECT_NE(error.find("spans 10950 d"), std::string::npos) << c.file << ": " << error;
        EXPECT_NE(error.find("would write"), std::string::npos) << c.file << ": " << error;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.file;
    }
}

// Events at the same time share their row's event cell, joined so that a
// reader can split them (python's csv here), and the import gives each back.
TEST(TableExport, EveryEventOfARowIsKept)
{
    TempDir dir;
    SampleBed s;
    s.bed.AddRec(nullptr, s.bed.GetEventTrack(), new STR(kStart + 2.5, "second"), true);
    s.bed.AddRec(nullptr, s.bed.GetEventTrack(), new STR(kStart + 2.5004, "third"), true);
    ExportOptions o = DefaultOptions(OptionsDialog::Csv);
    PresetPeriodFromTimes(kStart, kStart + 10, kBias, o);
    o.epochUnit = "hz";
    o.epochValue = 1000;
    const std::string path = dir.file("e.csv");
    std::string error;
    ASSERT_TRUE(WriteCsv(&s.bed, path, ',', {s.wave}, o, error)) << error;
    auto r = RunPython(R"(
import sys, csv
rows = list(csv.reader(open(sys.argv[1], newline="")))
print([c.split(sys.argv[2]) for row in rows[2:] for c in row[-2:-1] if c])
)",
                       {path, std::string(kCsvEventJoin)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "[['drug, given', 'second', 'third'], ['say \"a\"']]\n");

    DISPLAY back;
    back.SetUtcOffset(kBias);
    ASSERT_TRUE(ImportCsv(&back, path));
    TRACK* events = back.GetEventTrack();
    ASSERT_NE(events, nullptr);
    std::vector<std::string> texts;
    for (const auto& rec : events->recs)
        texts.push_back(static_cast<const STR*>(rec.get())->text);
    EXPECT_EQ(texts, (std::vector<std::string>{"drug, given", "second", "third", "say \"a\""}));
}

// Values the 8-character limits cannot state in the track's unit are
// written in a unit of another power of ten (a prefix moved, or a factor
// before a unit without one); where none holds them the export is refused,
// naming the track and its range.
TEST(EdfBed, UnitsTakeThePowerOfTenTheLimitsNeed)
{
    struct Case {
        const char* unit;
        double lo, hi;
        const char* dimension;  // nullptr: refused
        double factor;
    } cases[] = {
        {"V", -5e-7, 5e-7, "mV", 1e3},
        {"V", -5e-5, 5e-5, "V", 1},
        {"mV", -2, 2, "mV", 1},
        {"", -50e6, 89.3e6, "1e3", 1e-3},
        {"mmHg", 0, 3e9, "1e3 mmHg", 1e-3},
        {"\xc2\xb0"
         "C",
         36.5, 37.5,
         "\xc2\xb0"
         "C",
         1},
        {"uV", -5e8, 5e8, "mV", 1e-3},
        {"", -1e30, 1e30, nullptr, 0},
        {"cmH2O per litre", 0, 1e9, nullptr, 0},
    };
    for (const Case& c : cases) {
        TRACK_INFO t(REC_WAV, "T", c.unit, 0, 0, 0, 0);
        t.srate = 100;
        EdfExportPlan plan;
        std::string error;
        const bool ok = PlanEdfExport({t}, plan, error, {EdfValueRange{c.lo, c.hi}});
        if (!c.dimension) {
            EXPECT_FALSE(ok) << c.unit << " " << c.hi;
            EXPECT_NE(error.find("The track T holds values from"), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(ok) << c.unit << " " << c.hi << ": " << error;
        const EdfSignalPlan& s = plan.signals[0];
        EXPECT_EQ(s.dimension, c.dimension) << c.unit << " " << c.hi;
        EXPECT_DOUBLE_EQ(s.factor, c.factor) << c.unit << " " << c.hi;
        EXPECT_LE(s.physMin, c.lo * c.factor) << c.unit;
        EXPECT_GE(s.physMax, c.hi * c.factor) << c.unit;
    }
}

// The limits of values that the steps of the display range cannot tell
// apart are the values' own; a track is refused only where no limits the
// header states can tell its values apart (a number beside the 0 of its
// empty bins in 16 bits), with that reason, and written where they can.
TEST(EdfBed, ValuesTheDisplayStepsCannotTellApartTakeTheirOwnLimits)
{
    struct Case {
        const char* what;
        uint8_t kind;
        float mindisp, maxdisp;
        EdfValueRange values;
        bool bdf;
        bool written;
        double atLeast;       // the lowest physical minimum written
        double atMost = 1e9;  // the highest physical maximum written
    } cases[] = {
        {"36.50 and 36.52 C in 20 to 40", REC_NUM, 20, 40, {0, 36.52, 36.50, 36.52}, false, true, 0},
        {"36.500 and 36.501 C in 0 to 200", REC_NUM, 0, 200, {0, 36.501, 36.500, 36.501}, false, true, 0, 37},
        {"a wave of 80.450 and 80.451 in 0 to 100", REC_WAV, 0, 100, {80.450, 80.451, 80.450, 80.451}, false, true, 80},
        {"a number of 80.450 and 80.451 in 0 to 100", REC_NUM, 0, 100, {0, 80.451, 80.450, 80.451}, false, false, 0},
        {"the same in 24 bits", REC_NUM, 0, 100, {0, 80.451, 80.450, 80.451}, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TRACK_INFO t(c.kind, "SPO2", "%", c.mindisp, c.maxdisp, 0, 0);
        t.srate = c.kind == REC_WAV ? 100 : 0;
        EdfExportPlan plan;
        std::string error;
        const bool ok = PlanEdfExport({t}, plan, error, {c.values}, c.bdf);
        EXPECT_EQ(ok, c.written) << error;
        if (!ok) {
            EXPECT_NE(error.find("The track SPO2 holds values from 80.45 to 80.451, closer together than one step "
                                 "of an EDF file can tell apart"),
                      std::string::npos)
                << error;
            continue;
        }
        const EdfSignalPlan& s = plan.signals[0];
        const double step = (s.physMax - s.physMin) / (c.bdf ? 16777215.0 : 65535.0);
        EXPECT_GE(s.physMin, c.atLeast);
        EXPECT_LE(s.physMax, c.atMost);
        EXPECT_LE(s.physMin, c.values.lo);
        EXPECT_GE(s.physMax, c.values.hi);
        EXPECT_GE(c.values.ownHi - c.values.ownLo, step) << "the values share one step";
    }
}

// Track names come back through CSV as they were, a "/" in them included
// (one at the end too), with the device written before them or not.
TEST(TableExport, CsvNamesComeBackWhole)
{
    DEVICE monitor;
    monitor.name = "Mon";
    TempDir dir;
    for (bool withDevice : {false, true}) {
        SCOPED_TRACE(withDevice ? "with the device" : "without the device");
        DISPLAY bed;
        bed.SetUtcOffset(kBias);
        const std::vector<std::string> names = {"A/B", "/lead", "HR", "x/y/z", "lead/", "/"};
        std::vector<TRACK*> tracks;
        for (const std::string& name : names) {
            tracks.push_back(AddTrack(bed, REC_NUM, name, 0, 200));
            if (name == "HR" || name == "x/y/z" || name == "lead/")
                tracks.back()->device = &monitor;
            for (int s = 0; s < 3; ++s)
                bed.AddRec(nullptr, tracks.back(), new NUM(kStart + s, float(60 + s)), false);
        }
        ExportOptions o = DefaultOptions(OptionsDialog::Csv);
        PresetPeriodFromTimes(kStart, kStart + 3, kBias, o);
        o.includeDevice = withDevice;
        const std::string path = dir.file("names.csv");
        std::string error;
        ASSERT_TRUE(WriteCsv(&bed, path, ',', tracks, o, error)) << error;
        DISPLAY back;
        back.SetUtcOffset(kBias);
        ASSERT_TRUE(ImportCsv(&back, path)) << ReadFile(path);
        std::vector<std::string> read;
        for (TRACK* t : back.GetTrackOrder())
            read.push_back(t->name);
        EXPECT_EQ(read, names) << ReadFile(path).substr(0, 120);
    }
}
