#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/Display.h"
#include "core/LoadLimits.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/UiHooks.h"
#include "devices/Device.h"
#include "formats/DateTime.h"
#include "formats/Edf.h"
#include "formats/EdfBed.h"
#include "formats/Formats.h"
#include "support/LogCapture.h"
#include "support/support.h"

using medra::test::ReadFile;
using medra::test::RunProcess;
using medra::test::RunPython;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {

const std::string kMakeEdf = std::string(MEDRA_TEST_DIR) + "/peers/make_edf.py";

// Independent formula of the python peer's samples.
int PeerDigital(int64_t k, int s)
{
    return int((k * 7919 + s * 101) % 60000) - 30000;
}

std::string Field(const std::string& text, size_t width)
{
    std::string s = text;
    s.resize(width, ' ');
    return s;
}

// A minimal valid header + data builder for result-code tests.
struct HeaderSpec {
    std::string version = "0       ";
    std::string patient = "X X X X";
    std::string recording = "Startdate 02-MAR-2024 X X X";
    std::string date = "02.03.24";
    std::string time = "13.14.15";
    std::string reserved = "EDF+C";
    std::string records = "2";
    std::string duration = "1";
    std::vector<std::string> labels = {"EEG", "EDF Annotations "};
    // Per signal, blank where not given.
    std::vector<std::string> transducers, prefilters, signalReserved;
    std::string physMin = "0";
    std::string physMax = "201";
    std::string digMin = "-32768";
    std::string digMax = "32767";
    int samples = 4;
    std::string unit = "uV";
    std::vector<std::string> onsets;  // of the records' time-keeping annotations; "+r" when empty
    int64_t extraBytes = 0;           // added to (or cut from) the exact length
    size_t truncateTo = 0;            // when not 0, the file is cut to this length
    bool bdf = false;
};

std::string BuildFile(const HeaderSpec& h)
{
    const int n = int(h.labels.size());
    std::string out = h.bdf ? std::string("\xff"
                                          "BIOSEMI")
                            : Field(h.version, 8);
    out += Field(h.patient, 80) + Field(h.recording, 80) + Field(h.date, 8) + Field(h.time, 8);
    out += Field(std::to_string((n + 1) * 256), 8) + Field(h.reserved, 44);
    out += Field(h.records, 8) + Field(h.duration, 8) + Field(std::to_string(n), 4);
    auto isAnn = [&](int i) { return h.labels[i] == "EDF Annotations " || h.labels[i] == "BDF Annotations "; };
    for (auto& l : h.labels)
        out += Field(l, 16);
    auto perSignal = [n](const std::vector<std::string>& texts, size_t width) {
        std::string fields;
        for (size_t i = 0; i < size_t(n); ++i)
            fields += Field(i < texts.size() ? texts[i] : "", width);
        return fields;
    };
    out += perSignal(h.transducers, 80);
    for (int i = 0; i < n; ++i)
        out += Field(isAnn(i) ? "" : h.unit, 8);
    for (int i = 0; i < n; ++i)
        out += Field(isAnn(i) ? "-1" : h.physMin, 8);
    for (int i = 0; i < n; ++i)
        out += Field(isAnn(i) ? "1" : h.physMax, 8);
    for (int i = 0; i < n; ++i)
        out += Field(isAnn(i) ? (h.bdf ? "-8388608" : "-32768") : h.digMin, 8);
    for (int i = 0; i < n; ++i)
        out += Field(isAnn(i) ? (h.bdf ? "8388607" : "32767") : h.digMax, 8);
    out += perSignal(h.prefilters, 80);
    int recordBytes = 0;
    for (int i = 0; i < n; ++i) {
        int spr = isAnn(i) ? 16 : h.samples;
        out += Field(std::to_string(spr), 8);
        recordBytes += spr * (h.bdf ? 3 : 2);
    }
    out += perSignal(h.signalReserved, 32);
    long records = std::strtol(h.records.c_str(), nullptr, 10);
    for (long r = 0; r < std::max(records, 0L); ++r) {
        std::string rec(size_t(recordBytes), '\0');
        // Sample 0 of signal 0 is the digital maximum, sample 1 the minimum.
        if (!h.bdf) {
            rec[0] = '\xff';
            rec[1] = '\x7f';
            if (h.samples > 1) {
                rec[2] = '\x00';
                rec[3] = '\x80';
            }
        }

        int annAt = 0;
        for (int i = 0; i < n; ++i) {
            if (isAnn(i)) {
                std::string onset = h.onsets.empty() ? "+" + std::to_string(r) : h.onsets[size_t(r)];
                std::string tal = onset + "\x14\x14";
                std::memcpy(&rec[size_t(annAt)], tal.data(), tal.size());
                break;
            }
            annAt += h.samples * (h.bdf ? 3 : 2);
        }
        out += rec;
    }
    if (h.extraBytes > 0)
        out += std::string(size_t(h.extraBytes), '\0');
    else if (h.extraBytes < 0)
        out.resize(out.size() - size_t(-h.extraBytes));
    if (h.truncateTo)
        out.resize(h.truncateTo);
    return out;
}

int OpenCode(const std::string& path, EdfFileInfo& info)
{
    int rc = EdfOpenRead(path, info);
    if (rc == 0) {
        EXPECT_EQ(EdfClose(info.handle), 0);
    }
    return rc == 0 ? 0 : info.fileType;
}

}  // namespace

TEST(EdfReader, ReadsHandWrittenFilesOfEachKind)
{
    TempDir dir;
    struct Case {
        const char* kind;
        const char* file;
        int type;
        int64_t offset;
        double digScale;
    };
    for (auto c : {Case{"edf", "a.edf", kEdfTypeEdf, 0, 1}, Case{"edfplus", "b.edf", kEdfTypeEdfPlus, 2500000, 1},
                   Case{"bdf", "c.bdf", kEdfTypeBdf, 0, 100}}) {
        SCOPED_TRACE(c.kind);
        std::string path = dir.file(c.file);
        auto r = RunProcess({MEDRA_PYTHON, kMakeEdf, path, c.kind, "4"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EdfFileInfo info;
        ASSERT_EQ(EdfOpenRead(path, info), 0) << info.fileType;
        EXPECT_EQ(info.fileType, c.type);
        ASSERT_EQ(info.signalCount, 2);  // the annotation signal is hidden
        EXPECT_EQ(info.signals[0].label, "EEG Fpz         ");
        EXPECT_EQ(info.signals[1].dimension, "%       ");
        EXPECT_EQ(info.signals[0].samplesPerRecord, 128);
        EXPECT_EQ(info.recordDuration, 5000000);
        EXPECT_EQ(info.recordCount, 4);
        EXPECT_EQ(info.startYear, 2024);
        EXPECT_EQ(info.startMonth, 3);
        EXPECT_EQ(info.startDay, 2);
        EXPECT_EQ(info.startHour, 13);
        EXPECT_EQ(info.startSecond, 15);
        EXPECT_EQ(info.startOffset, c.offset);
        const double pmin[2] = {-500.5, 0}, pmax[2] = {499.5, 201};
        const double dmin = -32768 * c.digScale, dmax = 32767 * c.digScale + (c.digScale > 1 ? 99 + 1 : 0);
        for (int s = 0; s < 2; ++s) {
            // BDF uses the full 24-bit range.
            double lo = c.digScale > 1 ? -8388608 : dmin, hi = c.digScale > 1 ? 8388607 : dmax;
            std::vector<double> values(2000);
            int n = EdfReadSamples(info.handle, s, 2000, values.data());
            ASSERT_EQ(n, 4 * info.signals[s].samplesPerRecord);
            for (int k = 0; k < n; ++k) {
                double d = PeerDigital(k, s) * c.digScale;
                double expected = (d - lo) * (pmax[s] - pmin[s]) / (hi - lo) + pmin[s];
                ASSERT_NEAR(values[k], expected, 1e-9) << "sample " << k;
            }
            EXPECT_EQ(EdfReadSamples(info.handle, s, 10, values.data()), 0);
        }
        EXPECT_EQ(EdfClose(info.handle), 0);
        EXPECT_EQ(EdfClose(info.handle), -1);
    }
}

TEST(EdfReader, ReadsBiosigConversions)
{
    TempDir dir;
    std::string src = dir.file("src.edf");
    ASSERT_EQ(RunProcess({MEDRA_PYTHON, kMakeEdf, src, "edf", "4"}).exitCode, 0);
    auto convert = [&](const char* fmt, const std::string& out) {
        auto r = RunProcess(
            {"/bin/sh", "-c",
             std::string("ulimit -v 1000000; exec timeout 60 save2gdf -f=") + fmt + " '" + src + "' '" + out + "'"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    };
    // biosig writes BDF with records of 0.25 s: the values must come back
    // within one quantisation step of the source.
    std::string bdf = dir.file("biosig.bdf");
    convert("BDF", bdf);
    EdfFileInfo info;
    // Every sample of both signals within one quantisation step of the source.
    auto expectSourceSamples = [&] {
        const double pmin[2] = {-500.5, 0}, pmax[2] = {499.5, 201};
        for (int s = 0; s < 2; ++s) {
            double step = (pmax[s] - pmin[s]) / 65535.0;
            std::vector<double> values(1000);
            int n = EdfReadSamples(info.handle, s, 1000, values.data());
            ASSERT_EQ(n, s == 0 ? 512 : 200);
            for (int k = 0; k < n; ++k) {
                double expected = (PeerDigital(k, s) + 32768.0) * step + pmin[s];
                ASSERT_NEAR(values[k], expected, step * 1.000001) << "signal " << s << " sample " << k;
            }
        }
    };
    ASSERT_EQ(EdfOpenRead(bdf, info), 0) << info.fileType;
    EXPECT_EQ(info.fileType, kEdfTypeBdf);
    ASSERT_EQ(info.signalCount, 2);
    EXPECT_EQ(info.recordCount * info.recordDuration, 2 * kEdfUnitsPerSecond);
    expectSourceSamples();
    EdfClose(info.handle);

    // biosig 2.5 marks its EDF output "EDF+C" without any annotation signal and
    // with a lower-case month in the identification: read as plain EDF, every
    // sample as the source has it.
    std::string edf = dir.file("biosig.edf");
    convert("EDF", edf);
    ASSERT_EQ(EdfOpenRead(edf, info), 0) << info.errorText;
    EXPECT_EQ(info.fileType, kEdfTypeEdf);
    EXPECT_TRUE(info.plusWithoutAnnotations);
    ASSERT_EQ(info.signalCount, 2);
    EXPECT_EQ(info.startYear, 2024);
    expectSourceSamples();
    EdfClose(info.handle);
}

TEST(EdfReader, ResultCodesAndReasonsOfRefusedHeaders)
{
    TempDir dir;
    struct Case {
        const char* what;
        std::function<void(HeaderSpec&)> change;
        int code;
        const char* why;  // part of the reason in words
    };
    std::vector<Case> cases = {
        {"valid EDF+", [](HeaderSpec&) {}, 0, ""},
        {"plain EDF", [](HeaderSpec& h) { h.reserved = ""; }, 0, ""},
        {"0 then not seven blanks", [](HeaderSpec& h) { h.version = "0      x"; }, kEdfErrBadHeader,
         "does not begin as an EDF or BDF file"},
        {"lower-case biosemi",
         [](HeaderSpec& h) {
             h.version = "\xff"
                         "biosemi";
         },
         kEdfErrBadHeader, "does not begin"},
        // Bytes after the last record are ignored (and counted).
        {"one byte longer", [](HeaderSpec& h) { h.extraBytes = 1; }, 0, ""},
        {"one byte shorter", [](HeaderSpec& h) { h.extraBytes = -1; }, kEdfErrBadHeader,
         "shorter than its header says: it holds 1 of 2 data records"},
        {"records -2", [](HeaderSpec& h) { h.records = "-2"; }, kEdfErrBadHeader, "number of data records \"-2\""},
        {"records 0", [](HeaderSpec& h) { h.records = "0"; }, kEdfErrBadHeader, "number of data records"},
        {"blank before digits", [](HeaderSpec& h) { h.records = " 2"; }, kEdfErrBadHeader, "number of data records"},
        {"day 32", [](HeaderSpec& h) { h.date = "32.03.24"; }, kEdfErrBadHeader, "start date \"32.03.24\""},
        {"hour 24", [](HeaderSpec& h) { h.time = "24.00.00"; }, kEdfErrBadHeader, "start time \"24.00.00\""},
        {"non-printable patient", [](HeaderSpec& h) { h.patient = "X X X X\x01"; }, kEdfErrBadHeader,
         "control characters"},
        {"physical equal", [](HeaderSpec& h) { h.physMax = "0"; }, kEdfErrBadHeader,
         "physical minimum and maximum of signal 1 \"EEG\" are equal"},
        {"digital max not above min", [](HeaderSpec& h) { h.digMax = "-32768"; }, kEdfErrBadHeader,
         "digital maximum of signal 1 \"EEG\" is not above its minimum"},
        {"digital out of EDF range", [](HeaderSpec& h) { h.digMin = "-32769"; }, kEdfErrBadHeader,
         "range of -32768 to 32767"},
        {"physical not a number", [](HeaderSpec& h) { h.physMin = "1.2.3"; }, kEdfErrBadHeader,
         "physical minimum \"1.2.3\""},
        // Marked EDF+ without an annotation signal (biosig writes such files): plain EDF.
        {"EDF+ without annotation signal", [](HeaderSpec& h) { h.labels = {"EEG"}; }, 0, ""},
        {"EDF+D without annotation signal",
         [](HeaderSpec& h) {
             h.labels = {"EEG"};
             h.reserved = "EDF+D";
         },
         kEdfErrDiscontinuous, "no annotation signal"},
        {"plain EDF: annotation label is data",
         [](HeaderSpec& h) {
             h.reserved = "";
             h.labels = {"EDF Annotations "};
         },
         0, ""},
        // The identification subfields of EDF+ are informational.
        {"two blanks in patient", [](HeaderSpec& h) { h.patient = "X  X X X"; }, 0, ""},
        {"two blanks in recording", [](HeaderSpec& h) { h.recording = "Startdate X  X X X"; }, 0, ""},
        {"startdate X", [](HeaderSpec& h) { h.recording = "Startdate X X X X"; }, 0, ""},
        {"recording before 1970", [](HeaderSpec& h) { h.recording = "Startdate 02-MAR-1924 X X X"; }, 0, ""},
        {"recording date disagrees", [](HeaderSpec& h) { h.recording = "Startdate 03-MAR-2024 X X X"; }, 0, ""},
        {"lower-case month", [](HeaderSpec& h) { h.recording = "Startdate 02-Mar-2024 X X X"; }, 0, ""},
        {"birthdate given", [](HeaderSpec& h) { h.patient = "P1 M 02-MAY-1951 Name"; }, 0, ""},
        {"discontinuous", [](HeaderSpec& h) { h.reserved = "EDF+D"; }, 0, ""},
        {"unit beyond ASCII", [](HeaderSpec& h) { h.unit = "\xb5V"; }, 0, ""},
        {"unit with a control character", [](HeaderSpec& h) { h.unit = "u\x07"; }, kEdfErrBadHeader,
         "physical dimension of signal 1"},
        {"label with a control character",
         [](HeaderSpec& h) {
             h.labels = {"E\x01G", "EDF Annotations "};
         },
         kEdfErrBadHeader, "the label of signal 1 holds control characters"},
        {"no samples", [](HeaderSpec& h) { h.samples = 0; }, kEdfErrBadHeader,
         "the samples per record \"0\" of signal 1 \"EEG\""},
        {"duration 0", [](HeaderSpec& h) { h.duration = "0"; }, kEdfErrBadHeader, "record duration \"0\""},
        {"duration 1e308", [](HeaderSpec& h) { h.duration = "1e308"; }, kEdfErrBadHeader,
         "record duration \"1e308\" is out of range"},
        {"duration 1e9: 2 records span 63 years", [](HeaderSpec& h) { h.duration = "1e9"; }, 0, ""},
        {"duration 1e9 over 4 records",
         [](HeaderSpec& h) {
             h.duration = "1e9";
             h.records = "4";
         },
         kEdfErrBadHeader, "span more than 100 years"},
        {"rate above 1 MHz", [](HeaderSpec& h) { h.duration = "1e-6"; }, kEdfErrBadHeader, "a rate above 1 MHz"},
        {"exponent duration", [](HeaderSpec& h) { h.duration = "1E0"; }, 0, ""},
        {"BDF",
         [](HeaderSpec& h) {
             h.bdf = true;
             h.reserved = "BDF+C";
             h.labels = {"EEG", "BDF Annotations "};
             h.digMin = "-8388608";
             h.digMax = "8388607";
         },
         0, ""},
        {"ends in fixed header", [](HeaderSpec& h) { h.truncateTo = 200; }, kEdfErrShortHeader,
         "ends inside its header (200 bytes)"},
        {"ends in signal header", [](HeaderSpec& h) { h.truncateTo = 600; }, kEdfErrShortHeader,
         "ends inside its header (600 of 768 bytes)"},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeaderSpec spec;
        c.change(spec);
        std::string path = dir.file("h" + std::to_string(i++) + ".edf");
        WriteFile(path, BuildFile(spec));
        EdfFileInfo info;
        EXPECT_EQ(OpenCode(path, info), c.code);
        if (c.code != 0)
            EXPECT_NE(info.errorText.find(c.why), std::string::npos) << info.errorText;
        else
            EXPECT_TRUE(info.errorText.empty()) << info.errorText;
    }
    EdfFileInfo info;
    EXPECT_EQ(OpenCode(dir.file("missing.edf"), info), kEdfErrCannotOpen);

    // 256 signals are accepted, 257 refused.
    for (int n : {256, 257}) {
        HeaderSpec spec;
        spec.reserved = "";
        spec.labels.assign(size_t(n), "EEG");
        std::string path = dir.file("n" + std::to_string(n) + ".edf");
        WriteFile(path, BuildFile(spec));
        EXPECT_EQ(OpenCode(path, info), n == 256 ? 0 : kEdfErrBadHeader) << n;
    }
}

TEST(EdfReader, DiscontinuousOnsetsAndTrailingBytes)
{
    TempDir dir;
    HeaderSpec spec;
    spec.reserved = "EDF+D";
    spec.records = "3";
    spec.onsets = {"+0", "+1", "+10.5"};
    spec.extraBytes = 5;
    std::string path = dir.file("d.edf");
    WriteFile(path, BuildFile(spec));
    EdfFileInfo info;
    ASSERT_EQ(EdfOpenRead(path, info), 0) << info.errorText;
    EXPECT_TRUE(info.discontinuous);
    EXPECT_EQ(info.trailingBytes, 5);
    int64_t onset = -1;
    ASSERT_EQ(EdfReadRecordOnset(info.handle, 2, onset), 0);
    EXPECT_EQ(onset, 105000000);
    ASSERT_EQ(EdfReadRecordOnset(info.handle, 1, onset), 0);
    EXPECT_EQ(onset, 10000000);
    EXPECT_EQ(EdfReadRecordOnset(info.handle, 3, onset), -1);
    // Reading the samples after the onsets: the stream is placed again.
    double v[12];
    ASSERT_EQ(EdfReadSamples(info.handle, 0, 12, v), 12);
    EXPECT_DOUBLE_EQ(v[4], 201.0);
    EXPECT_DOUBLE_EQ(v[9], 0.0);
    EdfClose(info.handle);
}

TEST(EdfReader, YearsOffsetsPathsAndPartialReads)
{
    TempDir dir;
    EdfFileInfo info;
    // Start dates: the two-digit rule of EDF (85-99: 19yy, 00-84: 20yy),
    // the four-digit year of the EDF+ recording field (also before 1970, and
    // after 2084 where the header says "yy"); a day the month does not have
    // is refused, naming the field, never rolled into the next month.
    struct DateCase {
        const char* date;
        const char* recording;  // nullptr: a plain EDF file
        int year;               // 0: refused
        const char* why;
    };
    const DateCase dates[] = {
        {"02.03.84", nullptr, 2084, ""},
        {"02.03.85", nullptr, 1985, ""},
        {"02.03.00", nullptr, 2000, ""},
        {"29.02.24", nullptr, 2024, ""},
        {"29.02.25", nullptr, 0, "start date \"29.02.25\" is not a date: month 2 of 2025 has 28 days"},
        {"31.04.26", nullptr, 0, "start date \"31.04.26\" is not a date: month 4 of 2026 has 30 days"},
        {"29.02.00", "Startdate 29-FEB-2000 X X X", 2000, ""},
        {"02.03.60", "Startdate 02-MAR-1960 X X X", 1960, ""},
        {"02.03.60", "Startdate 02-MAR-2060 X X X", 2060, ""},
        {"02.03.yy", "Startdate 02-MAR-2100 X X X", 2100, ""},
        {"29.02.yy", "Startdate 29-FEB-2096 X X X", 2096, ""},
        {"29.02.yy", "Startdate 29-FEB-2100 X X X", 0, "month 2 of 2100 has 28 days"},
        {"02.03.yy", "Startdate X X X X", 0, "start date \"02.03.yy\" gives its year as \"yy\""},
        {"02.03.yy", nullptr, 0, "gives its year as \"yy\""},
    };
    for (const DateCase& c : dates) {
        HeaderSpec spec;
        spec.date = c.date;
        if (c.recording) {
            spec.recording = c.recording;
        } else {
            spec.reserved = "";
        }
        std::string path = dir.file("date.edf");
        WriteFile(path, BuildFile(spec));
        const int rc = EdfOpenRead(path, info);
        if (c.year == 0) {
            EXPECT_EQ(rc, -1) << c.date;
            EXPECT_NE(info.errorText.find(c.why), std::string::npos) << c.date << ": " << info.errorText;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.date << " " << (c.recording ? c.recording : "") << ": " << info.errorText;
        EXPECT_EQ(info.startYear, c.year) << c.date;
        EdfClose(info.handle);
    }
    HeaderSpec spec;  // physical 0..201 over the full 16-bit range
    std::string path = dir.file("p.edf");
    WriteFile(path, BuildFile(spec));
    ASSERT_EQ(EdfOpenRead(path, info), 0);
    int first = info.handle;
    EdfFileInfo again;
    EXPECT_EQ(EdfOpenRead(path, again), -1);
    EXPECT_EQ(again.fileType, kEdfErrAlreadyOpen);
    double v[8];
    ASSERT_EQ(EdfReadSamples(first, 0, 2, v), 2);
    EXPECT_DOUBLE_EQ(v[0], 201.0);
    EXPECT_DOUBLE_EQ(v[1], 0.0);
    EXPECT_EQ(EdfReadSamples(first, 0, 100, v + 0), 6);  // 8 in all, 2 read
    EXPECT_EQ(EdfReadSamples(first, 0, 100, v), 0);
    EXPECT_EQ(EdfReadSamples(first, 1, 1, v), -1);  // annotation signals are hidden
    EXPECT_EQ(EdfReadSamples(first, 0, -1, v), -1);
    EXPECT_EQ(EdfClose(first), 0);
    ASSERT_EQ(EdfOpenRead(path, again), 0);
    EdfClose(again.handle);
}

TEST(EdfWriter, FormatsTextsAndDigitalValues)
{
    EXPECT_EQ(EdfFormatReal(2.5), "2.5");
    EXPECT_EQ(EdfFormatReal(-0.25), "-0.25");
    EXPECT_EQ(EdfFormatReal(100), "100");
    EXPECT_EQ(EdfFormatReal(0.1), "0.1");
    EXPECT_EQ(EdfFormatReal(2.3), "2.3");
    EXPECT_EQ(EdfFormatReal(double(1.2f)), "1.2");
    EXPECT_EQ(EdfFormatReal(-0.000123456), "-0.00012");
    EXPECT_EQ(EdfFormatReal(123456.789), "123456.8");
    EXPECT_EQ(EdfFormatReal(-1e12), "-9999999");
    std::string s = "caf\xe9 \xc4\x01";  // Windows-1252 bytes
    EdfTransliterate(s);
    EXPECT_EQ(s, "cafe A ");
    s = "Caf\xc3\xa9 \xe2\x80\x9cSp\xc3\x96\xe2\x80\x9d \xe2\x82\xac \xe4\xb8\xad";  // UTF-8
    EdfTransliterate(s);
    EXPECT_EQ(s, "Cafe \"SpO\" EUR  ");
    // Units keep their meaning: the degree sign and micro sign (UTF-8, or one
    // Latin-1 byte) and the Greek mu.
    for (auto [from, to] : {std::pair<std::string, std::string>{"\xc2\xb0"
                                                                "C",
                                                                "degC"},
                            {"\xb0"
                             "C",
                             "degC"},
                            {"\xc2\xb5V", "uV"},
                            {"\xb5V", "uV"},
                            {"\xce\xbcV", "uV"},
                            {"k\xce\xa9", "kOhm"}}) {
        EdfTransliterate(from);
        EXPECT_EQ(from, to);
    }
    // -100..100 over -32768..32767: rounding to nearest, clamping, gaps.
    double bv = 200.0 / 65535.0;
    EXPECT_EQ(EdfPhysToDig(100, -100, bv, -32768, 32767), 32767);
    EXPECT_EQ(EdfPhysToDig(-100, -100, bv, -32768, 32767), -32768);
    EXPECT_EQ(EdfPhysToDig(1e9, -100, bv, -32768, 32767), 32767);
    EXPECT_EQ(EdfPhysToDig(-1e9, -100, bv, -32768, 32767), -32768);
    EXPECT_EQ(EdfPhysToDig(-100 + 2.6 * bv, -100, bv, -32768, 32767), -32765);
    EXPECT_EQ(EdfPhysToDig(NAN, -100, bv, -32768, 32767), -32768);
}

namespace {
struct Written {
    std::string path;
    std::vector<std::vector<float>> values;  // per signal, all records
};

// Writes n signals (rates 256 and 10 a record) for `records` seconds.
Written WriteSample(const std::string& path, int records, int64_t offset = 0)
{
    Written w{path, {{}, {}}};
    int h = EdfCreateFile(path, 2);
    EXPECT_GE(h, 0);
    EXPECT_EQ(EdfSetStart(h, 2024, 3, 5, 14, 7, 9), 0);
    EXPECT_EQ(EdfSetStartOffset(h, offset), 0);
    EXPECT_EQ(EdfSetSignal(h, 0, 256, -32768, 32767, "  ECG II  ", -2.3, 5.1, "mV"), 0);
    EXPECT_EQ(EdfSetSignal(h, 1, 10, -32768, 32767, "HR", 0, 201, "bpm"), 0);
    for (int r = 0; r < records; ++r) {
        std::vector<float> a(256), b(10);
        for (int k = 0; k < 256; ++k)
            a[k] = float(1.4 + 3.6 * std::sin((r * 256 + k) * 0.05));
        for (int k = 0; k < 10; ++k)
            b[k] = float(60 + (r * 10 + k) % 50);
        EXPECT_EQ(EdfWriteSamples(h, a.data()), 0);
        EXPECT_EQ(EdfWriteSamples(h, b.data()), 0);
        w.values[0].insert(w.values[0].end(), a.begin(), a.end());
        w.values[1].insert(w.values[1].end(), b.begin(), b.end());
    }
    EXPECT_EQ(EdfClose(h), 0);
    return w;
}
}  // namespace

TEST(EdfWriter, WritesFilesItsReaderAcceptsWithinOneStep)
{
    TempDir dir;
    auto w = WriteSample(dir.file("w.edf"), 12, 7000000);
    std::string bytes = ReadFile(w.path);
    ASSERT_EQ(bytes.size(), size_t(4 * 256 + 12 * (2 * (256 + 10 + 57))));
    EXPECT_EQ(bytes.substr(0, 8), "0       ");
    EXPECT_EQ(bytes.substr(168, 16), "05.03.2414.07.09");
    EXPECT_EQ(bytes.substr(88, 40), Field("Startdate 05-MAR-2024 X X X", 40));
    EXPECT_EQ(bytes.substr(192, 5), "EDF+C");
    EXPECT_EQ(bytes.substr(236, 8), "12      ");
    EXPECT_EQ(bytes.substr(256, 48), "ECG II          HR              EDF Annotations ");
    EXPECT_EQ(bytes.substr(256 + 3 * 16 + 3 * 80, 16), "mV      bpm     ");
    size_t rec = 4 * 256, recBytes = 2 * (256 + 10 + 57);
    EXPECT_EQ(bytes.substr(rec + 2 * 266, 7), std::string("+0.7\x14\x14\0", 7));
    EXPECT_EQ(bytes.substr(rec + 10 * recBytes + 2 * 266, 7), std::string("+10.7\x14\x14", 7));

    EdfFileInfo info;
    ASSERT_EQ(EdfOpenRead(w.path, info), 0) << info.fileType;
    EXPECT_EQ(info.fileType, kEdfTypeEdfPlus);
    EXPECT_EQ(info.startOffset, 7000000);
    EXPECT_EQ(info.signals[0].physMin, -2.3);
    EXPECT_EQ(info.signals[0].physMax, 5.1);
    for (int s = 0; s < 2; ++s) {
        double step = (info.signals[s].physMax - info.signals[s].physMin) / 65535.0;
        std::vector<double> back(w.values[s].size());
        ASSERT_EQ(EdfReadSamples(info.handle, s, int(back.size()), back.data()), int(back.size()));
        for (size_t k = 0; k < back.size(); ++k)
            ASSERT_NEAR(back[k], w.values[s][k], step / 2 + 1e-9) << s << " " << k;
    }
    EdfClose(info.handle);
}

TEST(EdfWriter, RefusesWhatItsReaderWouldRefuse)
{
    TempDir dir;
    EXPECT_EQ(EdfCreateFile(dir.file("a.edf"), 256), -1);
    int h = EdfCreateFile(dir.file("a.edf"), 255);  // 256 signals in the file
    ASSERT_GE(h, 0);
    EXPECT_EQ(EdfCreateFile(dir.file("a.edf"), 1), -1);  // already open
    std::vector<float> zeros(10, 0.f);
    for (int i = 0; i < 255; ++i)
        EdfSetSignal(h, i, 10, -32768, 32767, "S" + std::to_string(i), 0, 1, "");
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(EdfWriteSamples(h, zeros.data()), 0);
    EXPECT_EQ(EdfClose(h), 0);
    EdfFileInfo info;
    ASSERT_EQ(EdfOpenRead(dir.file("a.edf"), info), 0) << info.fileType;
    EXPECT_EQ(info.signalCount, 255);
    EdfClose(info.handle);

    // No record: no file. Equal physical limits: a header code, then no file.
    h = EdfCreateFile(dir.file("b.edf"), 1);
    EdfSetSignal(h, 0, 10, -32768, 32767, "X", 0, 1, "");
    EXPECT_EQ(EdfClose(h), -1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.edf")));
    h = EdfCreateFile(dir.file("c.edf"), 1);
    EdfSetSignal(h, 0, 10, -32768, 32767, "X", 5, 5, "");
    EXPECT_EQ(EdfWriteSamples(h, zeros.data()), kEdfErrPhysicalEqual);
    EXPECT_EQ(EdfClose(h), -1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.edf")));
    h = EdfCreateFile(dir.file("d.edf"), 1);
    EXPECT_EQ(EdfWriteSamples(h, zeros.data()), kEdfErrNoSamples);
    EdfClose(h);
    h = EdfCreateFile(dir.file("e.edf"), 0);
    EXPECT_EQ(EdfWriteSamples(h, zeros.data()), -1);
    EdfClose(h);
    // A start date never set, or set wrongly (month 13), takes the clock.
    h = EdfCreateFile(dir.file("f.edf"), 1);
    EXPECT_EQ(EdfSetStart(h, 2024, 13, 1, 0, 0, 0), -1);
    EdfSetSignal(h, 0, 10, -32768, 32767, "X", 0, 1, "");
    EdfWriteSamples(h, zeros.data());
    EXPECT_EQ(EdfClose(h), 0);
    ASSERT_EQ(EdfOpenRead(dir.file("f.edf"), info), 0);
    EXPECT_GE(info.startYear, 2024);
    EdfClose(info.handle);
}

TEST(EdfWriter, FilesReadBackByMneAndBiosig)
{
    TempDir dir;
    auto w = WriteSample(dir.file("w.edf"), 5, 7000000);
    // mne: labels, rates, values within one quantisation step, start second.
    auto r = RunPython(R"(
import sys, mne, numpy as np
raw = mne.io.read_raw_edf(sys.argv[1], preload=True, verbose="error")
print(raw.ch_names)
print(raw.info["sfreq"], raw.n_times)
print(raw.info["meas_date"].strftime("%Y-%m-%d %H:%M:%S"))
d = raw.get_data()
np.savetxt(sys.stdout, d[:, :8], fmt="%.6f")
np.save(sys.argv[2], d)
)",
                       {w.path, dir.file("d.npy")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("['ECG II', 'HR']"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2024-03-05 14:07:09"), std::string::npos) << r.out;
    // Compare every value in python against the values we wrote.
    std::string expected;
    for (int s = 0; s < 2; ++s)
        for (float v : w.values[s])
            expected += std::to_string(v) + "\n";
    WriteFile(dir.file("expected.txt"), expected);
    r = RunPython(R"(
import sys, numpy as np
d = np.load(sys.argv[1]); e = np.loadtxt(sys.argv[2])
ecg = e[:5 * 256]; hr = e[5 * 256:]
# mne reads a 10-per-second signal beside a 256 Hz one at 256 Hz: compare the first.
scale = 1e-3  # mne reads mV as volts
step = (5.1 + 2.3) / 65535
err = np.max(np.abs(d[0] / scale - ecg))
print("ecg", err, step)
sys.exit(0 if err <= step / 2 + 1e-6 else 1)
)",
                  {dir.file("d.npy"), dir.file("expected.txt")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // biosig: the start with its fraction, the channel set.
    r = RunProcess({"/bin/sh", "-c", "ulimit -v 1000000; exec timeout 60 save2gdf -JSON '" + w.path + "'"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // biosig prints the start through a float: 09.7 comes out as 09.699996.
    auto at = r.out.find("\"StartOfRecording\"\t: \"2024-03-05 14:07:09.");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_NEAR(std::stod(r.out.substr(at + 39, 9)), 9.7, 1e-4) << r.out.substr(at, 60);
    EXPECT_NE(r.out.find("\"Label\"\t: \"ECG II\""), std::string::npos);
    EXPECT_NE(r.out.find("\"NumberOfRecords\"\t: 5"), std::string::npos);

    // biosig's values (it writes every channel at one common rate).
    std::string csv = dir.file("biosig.csv");
    r = RunProcess(
        {"/bin/sh", "-c", "ulimit -v 1000000; exec timeout 60 save2gdf -CSV '" + w.path + "' '" + csv + "'"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunPython(R"(
import sys, numpy as np
d = np.loadtxt(sys.argv[1], delimiter=",", skiprows=1)
e = np.loadtxt(sys.argv[2])[:5 * 256]
n = d.shape[0]
idx = (np.arange(n) * (5 * 256) // n)
err = np.max(np.abs(d[:, 0] - e[idx]))
step = (5.1 + 2.3) / 65535
print(n, err, step)
sys.exit(0 if err <= step / 2 + 1e-4 else 1)
)",
                  {csv, dir.file("expected.txt")});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(EdfWriter, LabelsCutAfterLookAlikesAndLateYears)
{
    TempDir dir;
    std::string path = dir.file("l.edf");
    int h = EdfCreateFile(path, 1);
    ASSERT_GE(h, 0);
    // 2100: the start-date field says "yy" (two digits end at 2084), the
    // recording identification 2100.
    EXPECT_EQ(EdfSetStart(h, 2100, 1, 1, 0, 0, 0), 0);
    EdfSetSignal(h, 0, 1, -32768, 32767, "  Sp\xc3\x96\xe2\x82\x82 with a long name  ", -1, 1, "\xc2\xb5V");
    float v = 0.5f;
    ASSERT_EQ(EdfWriteSamples(h, &v), 0);
    ASSERT_EQ(EdfClose(h), 0);
    std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.substr(256, 16), "SpO  with a lo  ");  // cut to 16, then trimmed
    EXPECT_EQ(bytes.substr(168, 8), "01.01.yy");
    EdfFileInfo info;
    ASSERT_EQ(EdfOpenRead(path, info), 0) << info.fileType;
    EXPECT_EQ(info.startYear, 2100);
    EXPECT_EQ(info.signals[0].dimension, "uV      ");
    EdfClose(info.handle);
}

namespace {
class MessageCatcher : public UiHooks {
public:
    void MessageBox(DISPLAY*, const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};

struct CatchMessages {
    std::shared_ptr<MessageCatcher> catcher = std::make_shared<MessageCatcher>();
    CatchMessages() { SetUiHooks(catcher); }
    ~CatchMessages() { SetUiHooks(nullptr); }
};

// A plain EDF of one signal with one sample per record of 0.01 s: the shape
// that took a record object per sample.
std::string OneSampleRecords(int records)
{
    HeaderSpec spec;
    spec.reserved = "";
    spec.labels = {"Pleth"};
    spec.samples = 1;
    spec.duration = "0.01";
    spec.records = std::to_string(records);
    return BuildFile(spec);
}
}  // namespace

// A 1.2 kB EDF+D whose two records lie 30 years apart opens, and says why
// its span is what it is; exporting it again is refused with its size.
TEST(EdfBed, RecordsYearsApartAreNotedWhenOpened)
{
    TempDir dir;
    const std::string path = dir.file("far.edf");
    ASSERT_EQ(RunProcess({MEDRA_PYTHON, kMakeEdf, path, "edfplusd", "2"}).exitCode, 0);
    CatchMessages catchMessages;
    DISPLAY bed;
    bed.SetUtcOffset(0);
    ASSERT_TRUE(ImportEdf(&bed, path));
    ASSERT_EQ(catchMessages.catcher->messages.size(), 1u);
    EXPECT_EQ(catchMessages.catcher->messages[0],
              path +
                  ": the recording spans 10950 d 0 h 0 m 0 s but holds 1 s of signal; its parts lie far apart in time");
    std::string error;
    EXPECT_FALSE(ExportEdfTo(&bed, dir.file("again.edf"), bed.GetTrackOrder(), error));
    EXPECT_NE(error.find("spans 10950 d"), std::string::npos) << error;
}

TEST(EdfBed, ConsecutiveRecordsMergeWithinBoundedMemory)
{
    TempDir dir;
    const int records = 200000;
    std::string path = dir.file("one.edf");
    WriteFile(path, OneSampleRecords(records));
    const size_t fileBytes = size_t(std::filesystem::file_size(path));
    DISPLAY bed;
    bed.SetUtcOffset(0);
    const size_t before = medra::test::HeapBytesInUse();
    ASSERT_TRUE(ImportEdf(&bed, path));
    const size_t held = medra::test::HeapBytesInUse() - before;
    // 4 bytes a sample against 2 in the file, and little besides (a record
    // object per sample took over 50 bytes per byte of the file).
    EXPECT_LT(held, 4 * fileBytes) << held << " bytes held for " << fileBytes;
    TRACK* t = bed.GetTrackOrder().at(0);
    EXPECT_EQ(t->srate, 100);
    ASSERT_EQ(t->recs.size(), size_t((records + 1023) / 1024));
    size_t samples = 0;
    const double start = double(CalendarToSeconds(2024, 3, 2, 13, 14, 15));
    for (size_t i = 0; i < t->recs.size(); ++i) {
        EXPECT_NEAR(t->recs[i]->dt, start + double(i) * 10.24, 1e-6) << i;
        samples += t->recs[i]->GetCount();
    }
    EXPECT_EQ(samples, size_t(records));
    // Sample 0 of each record is the digital maximum (201).
    EXPECT_EQ(static_cast<const WAV&>(*t->recs[0]).samples[5], 201.0f);
}

TEST(EdfBed, DiscontinuousRecordsStandAtTheirOnsetsUnitsKeepTheirLettersTrailingBytesAreIgnored)
{
    TempDir dir;
    HeaderSpec spec;
    spec.reserved = "EDF+D";
    spec.records = "4";
    spec.onsets = {"+0.5", "+1.5", "+10", "+11"};
    spec.unit = "\xb5V";  // Latin-1, as written by many recorders
    spec.extraBytes = 3;  // bytes after the last record: ignored, and said so
    std::string path = dir.file("d.edf");
    WriteFile(path, BuildFile(spec));
    DISPLAY bed;
    bed.SetUtcOffset(0);
    medra::test::LogCapture log;
    ASSERT_TRUE(ImportEdf(&bed, path));
    EXPECT_TRUE(log.Contains(path + ": 3 bytes after the last data record are not part of the recording"));
    TRACK* t = bed.GetTrackOrder().at(0);
    EXPECT_EQ(t->unit, "\xc2\xb5V");
    const double start = double(CalendarToSeconds(2024, 3, 2, 13, 14, 15));
    // Records 0-1 and 2-3 continue each other: two blocks of 8 samples.
    ASSERT_EQ(t->recs.size(), 2u);
    EXPECT_DOUBLE_EQ(t->recs[0]->dt, start + 0.5);
    EXPECT_DOUBLE_EQ(t->recs[1]->dt, start + 10);
    EXPECT_EQ(t->recs[0]->GetCount(), 8u);
    EXPECT_EQ(t->recs[1]->GetCount(), 8u);
}

// A label holding "/" names a device only where the file says so: the
// program's mark beside "device/track" in the transducer field, or (in
// files written before the mark) a label cut from a longer "device/track"
// there. Bipolar leads of other writers keep their whole label, whatever
// their transducer field says.
TEST(EdfBed, SlashedLabelsNameADeviceOnlyWhereTheFileSaysSo)
{
    TempDir dir;
    const std::string mark = "Medra device/track";
    const std::string whole = "Medra track %", wholeDevice = "Medra device/track %";
    const std::string eighty(80, 'x');
    struct Case {
        std::string label;
        std::string transducer;
        std::string reserved;
        std::string device;  // "" for none
        std::string track;
        std::string prefilter = "";
    };
    const Case cases[] = {
        // Other writers' bipolar leads.
        {"C3/A2", "", "", "", "C3/A2"},
        {"O1/A2", "O1/A2", "", "", "O1/A2"},
        {"C3/A2", "C3/A2 AgCl cup electrode", "", "", "C3/A2"},
        {"EEG Fpz-Cz/Pz-O", "EEG Fpz-Cz/Pz-O", "", "", "EEG Fpz-Cz/Pz-O"},
        {"Mon/ECG", "Monitor long name/ECG", "", "", "Mon/ECG"},
        // Marked by the export, cut or whole.
        {"Int 1/PLETH_SPO2", "IntelliVue MX800 1/PLETH_SPO2", mark, "IntelliVue MX800 1", "PLETH_SPO2"},
        {"Monitor/ECG", "Monitor/ECG", mark, "Monitor", "ECG"},
        {"M/A/B", "Monitor/A/B", mark, "Monitor", "A/B"},
        // The mark without a device and a track to read keeps the label.
        {"C3/A2", "", mark, "", "C3/A2"},
        {"C3/A2", "C3/", mark, "", "C3/A2"},
        // Written before the mark: labels cut from the transducer's text as
        // those builds cut it, numbered in the device's part or at the end.
        {"Inte 2/PLETH_SPO", "IntelliVue MX800 2/PLETH_SPO2", "", "IntelliVue MX800 2", "PLETH_SPO2"},
        {"Phili/PLETH_SP 1", "Philips IntelliVue MX800/PLETH_SPO2", "", "Philips IntelliVue MX800", "PLETH_SPO2"},
        {"Philips Inte/ECG", "Philips IntelliVue MX800/ECG", "", "Philips IntelliVue MX800", "ECG"},
        // Other writers' labels that the transducer goes on from.
        {"EEG Fpz-Cz/Pz-Oz", "EEG Fpz-Cz/Pz-Oz AgCl cup electrodes", "", "", "EEG Fpz-Cz/Pz-Oz"},
        {"Philips Inte/EC", "Philips IntelliVue MX800/ECG", "", "", "Philips Inte/EC"},
        {"Resp/Thorax belt", "Resp/Thorax belt piezo sensor", "", "", "Resp/Thorax belt"},
        {"EEG/F3-M2 refere", "EEG/F3-M2 referential", "", "", "EEG/F3-M2 refere"},
        {"Pos/Body positio", "Pos/Body position sensor", "", "", "Pos/Body positio"},
        // The whole name where the file carries the mark of it: the label
        // as read anywhere else.
        {"Arterial blood p", "Arterial blood pressure, radial", whole, "", "Arterial blood pressure, radial"},
        {"Arterial blood p", "Arterial blood pressure, radial", "", "", "Arterial blood p"},
        {"Arterial blood p", "Arterial blood pressure, radial", mark, "", "Arterial blood p"},
        {"C3/A2 bipolar le", "C3/A2 bipolar lead, 100%25 gain", whole, "", "C3/A2 bipolar lead, 100% gain"},
        {"Temperature", "Temp%C3%A9rature", whole, "", "Temp\xc3\xa9rature"},
        {"Temperature", "Temp%C3%A9rature", "", "", "Temperature"},
        {"Device/ECG II", "%D0%9C%D0%BE%D0%BD/ECG II", wholeDevice, "\xd0\x9c\xd0\xbe\xd0\xbd", "ECG II"},
        {"Mon-X/ECG", "Mon%2FX/ECG", wholeDevice, "Mon/X", "ECG"},
        {"Mon-X/ECG", "Mon%2FX/ECG", mark, "Mon%2FX", "ECG"},
        // Continued in the prefiltering field, a blank at the seam kept.
        {"xxxxxxxxxxxxxxxx", eighty.substr(0, 79) + " ", whole, "", eighty.substr(0, 79) + " yz", "yz"},
        {"D/xxxxxxxxxxxxxx", "D/" + eighty.substr(0, 78), wholeDevice, "D", eighty.substr(0, 78) + "yz", "yz"},
        {"xxxxxxxxxxxxxxxx", eighty, "", "", "xxxxxxxxxxxxxxxx", "yz"},
        // The prefiltering field's leading blanks are the name's.
        {"xxxxxxxxxxxxxxxx", eighty, whole, "", eighty + " yz", " yz"},
        {"xxxxxxxxxxxxxxxx", eighty, whole, "", eighty + "  y z", "  y z  "},
        {"D/xxxxxxxxxxxxxx", "D/" + eighty.substr(0, 78), wholeDevice, "D", eighty.substr(0, 78) + " yz", " yz"},
        // Marked, but not what the mark says: the label.
        {"Temperature", "Temp%C3%Ature", whole, "", "Temperature"},
        {"Temperature", "Temp%C", whole, "", "Temperature"},
        {"Mon/ECG", "/ECG", wholeDevice, "", "Mon/ECG"},
        {"Mon/ECG", "MonECG", wholeDevice, "", "Mon/ECG"},
        {"Mon/ECG", "Mon/", wholeDevice, "", "Mon/ECG"},
        // Bytes no track's name holds (a control character, no UTF-8,
        // only blanks): the label.
        {"ECG", "EC%00G", whole, "", "ECG"},
        {"ECG", "EC%0AG", whole, "", "ECG"},
        {"ECG", "EC%7FG", whole, "", "ECG"},
        {"ECG", "%FF%FE", whole, "", "ECG"},
        {"ECG", "%C3", whole, "", "ECG"},
        {"ECG", "%20%20", whole, "", "ECG"},
        {"Mon/ECG", "M%09n/ECG", wholeDevice, "", "Mon/ECG"},
        {"Mon/ECG", "%20/ECG", wholeDevice, "", "Mon/ECG"},
        {"Mon/ECG", "Mon/%0D", wholeDevice, "", "Mon/ECG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label + " | " + c.transducer + " | " + c.prefilter + " | " + c.reserved);
        HeaderSpec spec;
        spec.labels = {c.label, "EDF Annotations "};
        spec.transducers = {c.transducer};
        spec.prefilters = {c.prefilter};
        spec.signalReserved = {c.reserved};
        const std::string path = dir.file("slashed.edf");
        WriteFile(path, BuildFile(spec));
        DISPLAY bed;
        ASSERT_TRUE(ImportEdf(&bed, path));
        auto hold = bed.LockTracksShared();
        ASSERT_EQ(bed.GetTrackOrder().size(), 1u);
        const TRACK* t = bed.GetTrackOrder()[0];
        EXPECT_EQ(t->name, c.track);
        EXPECT_EQ(t->device ? t->device->GetName() : std::string(), c.device);
    }
}

TEST(EdfBed, RefusedFilesSayWhyWithTheirName)
{
    TempDir dir;
    CatchMessages hooks;
    struct Case {
        const char* name;
        std::function<void(HeaderSpec&)> change;
        const char* why;
    };
    std::vector<Case> cases = {
        {"huge-duration.edf", [](HeaderSpec& h) { h.duration = "1e308"; }, "record duration \"1e308\" is out of range"},
        {"short.edf", [](HeaderSpec& h) { h.extraBytes = -3; }, "shorter than its header says"},
        {"cut.edf", [](HeaderSpec& h) { h.truncateTo = 100; }, "ends inside its header"},
        {"d-without-times.edf",
         [](HeaderSpec& h) {
             h.reserved = "EDF+D";
             h.onsets = {"x", "y"};
         },
         "data record 1 of the discontinuous file has no time"},
        {"d-far-onset.edf",
         [](HeaderSpec& h) {
             h.reserved = "EDF+D";
             h.onsets = {"+0", "+999999999999"};
         },
         "data record 2 of the discontinuous file has no time"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeaderSpec spec;
        c.change(spec);
        std::string path = dir.file(c.name);
        WriteFile(path, BuildFile(spec));
        hooks.catcher->messages.clear();
        DISPLAY bed;
        EXPECT_FALSE(ImportEdf(&bed, path));
        ASSERT_EQ(hooks.catcher->messages.size(), 1u);
        const std::string& m = hooks.catcher->messages[0];
        EXPECT_EQ(m.rfind("Cannot open " + path + ": ", 0), 0u) << m;
        EXPECT_NE(m.find(c.why), std::string::npos) << m;
    }
    hooks.catcher->messages.clear();
    DISPLAY bed;
    EXPECT_FALSE(ImportEdf(&bed, dir.file("missing.edf")));
    ASSERT_EQ(hooks.catcher->messages.size(), 1u);
    EXPECT_EQ(hooks.catcher->messages[0], "Cannot open " + dir.file("missing.edf") + ": No such file or directory");
}

TEST(EdfBed, FilesOverTheLoadLimitAreRefused)
{
    TempDir dir;
    CatchMessages hooks;
    std::string path = dir.file("big.edf");
    WriteFile(path, OneSampleRecords(20000));
    SetLoadMemoryLimit(40000);  // 10000 samples
    DISPLAY bed;
    EXPECT_FALSE(ImportEdf(&bed, path));
    SetLoadMemoryLimit(0);
    ASSERT_EQ(hooks.catcher->messages.size(), 1u);
    EXPECT_NE(hooks.catcher->messages[0].find("more data than this program may keep in memory"), std::string::npos)
        << hooks.catcher->messages[0];
}

// A number of data records of -1 (not known: a writer that stopped before
// closing the file) reads the whole records present and says so; a record
// cut short is left out, and said too. Without a whole record the file is
// refused.
TEST(EdfBed, AnUnknownRecordCountReadsTheRecordsPresent)
{
    TempDir dir;
    CatchMessages hooks;
    for (bool bdf : {false, true}) {
        for (int64_t cut : {0, 5}) {
            SCOPED_TRACE(std::string(bdf ? "BDF" : "EDF") + ", cut " + std::to_string(cut));
            HeaderSpec spec;
            spec.records = "3";
            spec.extraBytes = cut;
            if (bdf) {
                spec.bdf = true;
                spec.reserved = "BDF+C";
                spec.labels = {"EEG", "BDF Annotations "};
                spec.digMin = "-8388608";
                spec.digMax = "8388607";
            }
            std::string bytes = BuildFile(spec);
            bytes.replace(236, 8, Field("-1", 8));
            const std::string path = dir.file(bdf ? "open.bdf" : "open.edf");
            WriteFile(path, bytes);
            hooks.catcher->messages.clear();
            DISPLAY bed;
            bed.SetUtcOffset(0);
            ASSERT_TRUE(ImportEdf(&bed, path));
            TRACK* t = bed.GetTrackOrder().at(0);
            size_t samples = 0;
            for (const auto& r : t->recs)
                samples += r->GetCount();
            EXPECT_EQ(samples, 12u);
            EXPECT_DOUBLE_EQ(t->recs[0]->dt, double(CalendarToSeconds(2024, 3, 2, 13, 14, 15)));
            ASSERT_EQ(hooks.catcher->messages.size(), 1u);
            std::string said = path +
                               ": the number of data records is given as -1 (not known, as a recording that was not "
                               "closed leaves it); the 3 whole data records the file holds were read";
            if (cut)
                said += "; 5 bytes after them, a data record cut short, were not read";
            EXPECT_EQ(hooks.catcher->messages[0], said);
        }
    }
    HeaderSpec none;
    none.records = "0";
    std::string bytes = BuildFile(none);
    bytes.replace(236, 8, Field("-1", 8));
    bytes += std::string(10, '\0');  // less than a record
    WriteFile(dir.file("none.edf"), bytes);
    hooks.catcher->messages.clear();
    DISPLAY bed;
    EXPECT_FALSE(ImportEdf(&bed, dir.file("none.edf")));
    ASSERT_EQ(hooks.catcher->messages.size(), 1u);
    EXPECT_NE(hooks.catcher->messages[0].find("the number of data records \"-1\" is -1 (not known) and the file holds "
                                              "no whole data record"),
              std::string::npos)
        << hooks.catcher->messages[0];
}
