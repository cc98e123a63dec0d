// medra-harness as the acceptance checks run it: dump and edit over files
// written by the independent python writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

#include "core/Rec.h"
#include "support/bed_support.h"
#include "support/medra_writer.h"
#include "support/support.h"

using namespace medra::test;

namespace {
constexpr double kT0 = 1700000000.0;
const std::string kHarness = std::string(MEDRA_BINARY_DIR) + "/tests/medra-harness";

ProcessResult Harness(std::vector<std::string> args)
{
    args.insert(args.begin(), kHarness);
    return RunProcess(args);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::vector<std::string> Fields(const std::string& line)
{
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t tab = line.find('\t', from);
        out.push_back(line.substr(from, tab - from));
        if (tab == std::string::npos)
            return out;
        from = tab + 1;
    }
}

// The REC lines under the TRACK line of that name.
std::vector<std::string> Recs(const std::string& dump, const std::string& track)
{
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : Lines(dump)) {
        if (l.rfind("TRACK\t", 0) == 0)
            in = Fields(l)[1] == track;
        else if (in)
            out.push_back(l);
    }
    return out;
}

// All wave samples of a track, record after record.
std::string Samples(const std::string& dump, const std::string& track)
{
    std::string out;
    for (const std::string& l : Recs(dump, track))
        out += (out.empty() ? "" : ",") + Fields(l)[2];
    return out;
}

std::string TimeText(double t)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.6f", t);
    return b;
}

struct HarnessTest : ::testing::Test {
    TempDir dir;

    // An EDF of that kind and number of records, written by the peer script.
    std::string Edf(const std::string& name, const std::string& kind, int records)
    {
        std::string path = dir.file(name);
        EXPECT_EQ(RunProcess({MEDRA_PYTHON, std::string(MEDRA_TEST_DIR) + "/peers/make_edf.py", path, kind,
                              std::to_string(records)})
                      .exitCode,
                  0);
        return path;
    }

    std::string Recording(const std::string& name, double start, int base = 0)
    {
        std::vector<float> a, b;
        for (int i = 0; i < 10; ++i) {
            a.push_back(float(base + i) + 0.5f);
            b.push_back(float(base + 10 + i) + 0.5f);
        }
        MedraSpec s;
        s.Device(1, "M1", "MON")
            .Track(1, REC_WAV, "ECG", "mV", 10, 1, -1, 1)
            .Track(2, REC_NUM, "HR", "/min", 0, 1, 0, 200)
            .Track(3, REC_STR, "EVENT", "", 0, 0)
            .Order({1, 2})
            .Wave(1, start, a)
            .Num(2, start + 0.5, 60.25 + base)
            .Text(3, start + 0.7, "Drug\tgiven")
            .Wave(1, start + 1, b);
        std::string path = dir.file(name);
        EXPECT_TRUE(s.Write(path));
        return path;
    }
};
}  // namespace

TEST_F(HarnessTest, DumpPrintsTracksAndRecordsInItsFormat)
{
    auto r = Harness({"dump", Recording("a.medra", kT0)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[0], "TRACK\tECG\tmV\t1\t1\t10\t1\t0\t-1\t1\tFFFFFFFF\t0\tMON");
    EXPECT_EQ(lines[1], "REC\t1700000000.000000\t0.5,1.5,2.5,3.5,4.5,5.5,6.5,7.5,8.5,9.5");
    EXPECT_EQ(lines[3], "TRACK\tHR\t/min\t2\t1\t0\t1\t0\t0\t200\tFFFFFFFF\t0\tMON");
    EXPECT_EQ(lines[4], "REC\t1700000000.500000\t60.25");
    EXPECT_EQ(lines[5], "TRACK\tEVENT\t\t5\t1\t0\t1\t0\t0\t0\tFFFFFFFF\t0\t-");
    EXPECT_EQ(lines[6], "REC\t1700000000.700000\tDrug\\tgiven");
}

TEST_F(HarnessTest, DumpMergesThreeFiles)
{
    auto c = Recording("c.medra", kT0 + 72000, 200);
    auto a = Recording("a.medra", kT0, 0);
    auto b = Recording("b.medra", kT0 + 36000, 100);
    auto r = Harness({"dump", c, b, a});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> tracks;
    for (const std::string& l : Lines(r.out))
        if (l.rfind("TRACK\t", 0) == 0)
            tracks.push_back(Fields(l)[1]);
    EXPECT_EQ(tracks, (std::vector<std::string>{"ECG", "HR", "EVENT"}));
    auto ecg = Recs(r.out, "ECG");
    ASSERT_EQ(ecg.size(), 6u);
    EXPECT_EQ(Fields(ecg[0])[1], TimeText(kT0));
    EXPECT_EQ(Fields(ecg[2])[1], TimeText(kT0 + 36000));
    EXPECT_EQ(Fields(ecg[5])[1], TimeText(kT0 + 72001));
    EXPECT_EQ(Recs(r.out, "HR").size(), 3u);
    EXPECT_EQ(Recs(r.out, "EVENT").size(), 3u);
}

TEST_F(HarnessTest, RefusedLoadsExitWithOne)
{
    auto a = Recording("a.medra", kT0);
    auto late = Recording("late.medra", kT0 + 172801);
    std::string csv = dir.file("b.csv");
    WriteFile(csv, "time,HR\n");
    auto r = Harness({"dump", a, late});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("Error : Merged file has length > 48 hrs"), std::string::npos) << r.err;
    r = Harness({"dump", a, csv});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Merging files are supported on medra files only"), std::string::npos) << r.err;
    r = Harness({"dump", dir.file("missing.medra")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("message: Cannot open " + dir.file("missing.medra")), std::string::npos) << r.err;
    EXPECT_EQ(Harness({"nonsense"}).exitCode, 2);
}

// Every refused file says why, with its name, through the core's message
// hook: EDF and CSV refusals used to open an empty bed in silence, as did a
// recording cut before its header.
TEST_F(HarnessTest, RefusedFilesGiveTheirReasonAsAMessage)
{
    std::string edf = dir.file("huge.edf");
    ASSERT_EQ(RunProcess({MEDRA_PYTHON, std::string(MEDRA_TEST_DIR) + "/peers/make_edf.py", edf, "edf", "2"}).exitCode,
              0);
    std::string bytes = ReadFile(edf);
    bytes.replace(244, 8, "1e308   ");  // the record duration
    WriteFile(edf, bytes);
    std::string csv = dir.file("wide.csv");
    WriteFile(csv, "Time" + std::string(100000, ',') + "\n");
    std::string cut = dir.file("cut.medra");
    WriteFile(cut, ReadFile(Recording("a.medra", kT0)).substr(0, 12));
    struct Case {
        std::string path, why;
    };
    for (const Case& c :
         {Case{edf, "the record duration \"1e308\" is out of range"}, Case{csv, "row 1 has more than 4097 fields"},
          Case{cut, "the file ends before its header is complete"}}) {
        SCOPED_TRACE(c.path);
        auto r = Harness({"dump", c.path});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("message: Cannot open " + c.path + ": " + c.why), std::string::npos) << r.err;
    }
}

// AddressSanitizer's shadow memory needs more address space than the cap
// below leaves: the sanitized build leaves the test out, the normal build's
// suite runs it.
#if defined(__SANITIZE_ADDRESS__)
#define MEDRA_HARNESS_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MEDRA_HARNESS_TEST_ASAN 1
#endif
#endif
#ifndef MEDRA_HARNESS_TEST_ASAN
// What a limit does not catch (here: memory capped below what the records
// need) fails the load with its reason instead of ending the program.
TEST_F(HarnessTest, MemoryExhaustedWhileLoadingIsReported)
{
    // 2 million numbers, about 110 MB as records, from a 4 MB file.
    std::string csv = dir.file("many.csv");
    std::string row(1, '0');
    for (int c = 0; c < 200; ++c)
        row += ",1";
    std::string text = "Time" + std::string(200, ',') + "\n";
    for (int r = 0; r < 10000; ++r) {
        text += std::to_string(r);
        text.append(row, 1, std::string::npos);
        text += "\n";
    }
    WriteFile(csv, text);
    auto r = RunProcess({"/bin/sh", "-c", "ulimit -v 80000; exec '" + kHarness + "' dump '" + csv + "'"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("message: Cannot open " + csv + ": not enough memory for the file"), std::string::npos)
        << r.err;
}
#endif

TEST_F(HarnessTest, EditEraseCropUndoRedo)
{
    auto in = Recording("a.medra", kT0);
    const std::string original = Harness({"dump", in}).out;
    const std::string t1 = TimeText(kT0 + 0.25), t2 = TimeText(kT0 + 1.35);
    auto dumpOf = [&](std::vector<std::string> ops) {
        std::string out = dir.file("out.medra");
        std::vector<std::string> args = {"edit", in, out};
        args.insert(args.end(), ops.begin(), ops.end());
        auto r = Harness(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("Saving completed"), std::string::npos) << r.err;
        return Harness({"dump", out}).out;
    };
    for (const char* op : {"erase", "crop"}) {
        SCOPED_TRACE(op);
        std::string done = dumpOf({op, t1, t2});
        std::string undone = dumpOf({op, t1, t2, "undo"});
        std::string redone = dumpOf({op, t1, t2, "undo", "redo"});
        EXPECT_NE(Samples(done, "ECG"), Samples(original, "ECG"));
        EXPECT_EQ(Samples(undone, "ECG"), Samples(original, "ECG"));
        EXPECT_EQ(Recs(redone, "ECG"), Recs(done, "ECG"));
    }
    EXPECT_EQ(Samples(dumpOf({"erase", t1, t2}), "ECG"), "0.5,1.5,2.5,14.5,15.5,16.5,17.5,18.5,19.5");
    EXPECT_EQ(Samples(dumpOf({"crop", t1, t2}), "ECG"), "3.5,4.5,5.5,6.5,7.5,8.5,9.5,10.5,11.5,12.5,13.5");
    // Nothing to undo is an error.
    EXPECT_EQ(Harness({"edit", in, dir.file("x.medra"), "undo"}).exitCode, 1);
}

TEST_F(HarnessTest, EditShiftAndRange)
{
    auto in = Recording("a.medra", kT0);
    std::string out = dir.file("out.medra");
    auto r = Harness({"edit", in, out, "shift", "1600000000.5"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto dump = Harness({"dump", out}).out;
    auto ecg = Recs(dump, "ECG");
    ASSERT_EQ(ecg.size(), 2u);
    EXPECT_EQ(Fields(ecg[0])[1], "1600000000.500000");
    EXPECT_EQ(Fields(ecg[1])[1], "1600000001.500000");
    EXPECT_EQ(Fields(Recs(dump, "EVENT")[0])[1], "1600000001.200000");

    // A saved range holds only what lies in it: the wave records that cross
    // its edges are cut there.
    r = Harness({"edit", in, out, "range", TimeText(kT0 + 0.9), TimeText(kT0 + 1.5)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    dump = Harness({"dump", out}).out;
    ecg = Recs(dump, "ECG");
    ASSERT_FALSE(ecg.empty());
    for (const std::string& rec : ecg) {
        const double start = std::stod(Fields(rec)[1]);
        EXPECT_GE(start, kT0 + 0.9 - 1e-6) << rec;
        EXPECT_LE(start, kT0 + 1.5 + 1e-6) << rec;
    }
    EXPECT_TRUE(Recs(dump, "HR").empty());
    EXPECT_TRUE(Recs(dump, "EVENT").empty());
}

TEST_F(HarnessTest, AFailedSaveLeavesTheEarlierFileAlone)
{
    // Enough samples that do not compress away to pass the size limit.
    MedraSpec s;
    s.Track(1, REC_WAV, "ECG", "mV", 1000, 0);
    uint32_t x = 12345;
    for (int k = 0; k < 40; ++k) {
        std::vector<float> v;
        for (int i = 0; i < 1000; ++i) {
            x = x * 1664525u + 1013904223u;
            v.push_back(float(x >> 8) / 65536.0f);
        }
        s.Wave(1, kT0 + k, v);
    }
    std::string in = dir.file("big.medra");
    ASSERT_TRUE(s.Write(in));
    std::string out = dir.file("out.medra");
    WriteFile(out, "earlier");
    auto r = RunProcess({"/usr/bin/prlimit", "--fsize=65536", kHarness, "edit", in, out});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("Saving failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Saving completed"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(out), "earlier");
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file();
    EXPECT_EQ(files, 2u);  // no temporary file left
}

TEST_F(HarnessTest, ACutOffFileIsDumpedWithWhatCouldBeRead)
{
    MedraSpec s;
    s.Track(1, REC_NUM, "HR", "/min", 0, 0);
    for (int i = 0; i < 3000; ++i)
        s.Num(1, kT0 + i, float(i % 97) * 1.37f + float(i));
    std::string whole = dir.file("whole.medra");
    ASSERT_TRUE(s.Write(whole));
    std::string bytes = ReadFile(whole);
    std::string cut = dir.file("cut.medra");
    WriteFile(cut, bytes.substr(0, bytes.size() * 2 / 3));
    auto r = Harness({"dump", cut});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("incomplete"), std::string::npos) << r.err;
    size_t n = Recs(r.out, "HR").size();
    EXPECT_GT(n, 100u);
    EXPECT_LT(n, 3000u);
}

namespace {
// Per wave track of the dump `whole`, the seconds of samples in the records
// (REC lines) that the dump `damaged` lacks; a line of `damaged` that
// `whole` lacks counts in `madeUp`.
std::map<std::string, double> SecondsLost(const std::string& whole, const std::string& damaged, size_t& madeUp)
{
    std::map<std::string, std::multiset<std::string>> recs[2];
    std::map<std::string, double> rate;
    const std::string* dumps[2] = {&whole, &damaged};
    for (int k = 0; k < 2; ++k) {
        std::string track;
        for (const std::string& l : Lines(*dumps[k])) {
            const std::vector<std::string> f = Fields(l);
            if (f[0] == "TRACK") {
                track = f[1];
                rate[track] = std::strtod(f[5].c_str(), nullptr);
            } else {
                recs[k][track].insert(l);
            }
        }
    }
    std::map<std::string, double> lost;
    madeUp = 0;
    for (auto& [track, lines] : recs[0]) {
        if (!(rate[track] > 0))
            continue;
        std::multiset<std::string>& kept = recs[1][track];
        double samples = 0;
        for (const std::string& l : lines) {
            auto it = kept.find(l);
            if (it != kept.end())
                kept.erase(it);
            else
                samples += double(std::count(l.begin(), l.end(), ',') + 1);
        }
        madeUp += kept.size();
        lost[track] = samples / rate[track];
    }
    return lost;
}
}  // namespace

// An EDF of three minutes (each signal held as a few long records) saved as
// a recording file is written in records of at most a second with restart
// points: a byte flipped at any of a few places spread over the saved file
// costs at most about two seconds of any signal.
TEST_F(HarnessTest, AnImportSavedAsARecordingLosesAtMostTwoSecondsPerDamagedPlace)
{
    const std::string edf = Edf("long.edf", "edf", 360);
    const std::string saved = dir.file("long.medra");
    auto r = Harness({"edit", edf, saved});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("Saving completed"), std::string::npos) << r.err;
    const std::string imported = Harness({"dump", edf}).out, whole = Harness({"dump", saved}).out;
    for (const char* signal : {"EEG Fpz", "Resp"}) {
        EXPECT_FALSE(Samples(whole, signal).empty()) << signal;
        EXPECT_EQ(Samples(whole, signal), Samples(imported, signal)) << signal;
    }
    const std::string bytes = ReadFile(saved);
    const std::string damaged = dir.file("damaged.medra");
    std::vector<double> losses;
    constexpr int kPlaces = 6;
    for (int i = 0; i < kPlaces; ++i) {
        size_t at = 0;
        WriteFile(damaged, FlippedAtPlace(bytes, i, kPlaces, at));
        auto d = Harness({"dump", damaged});
        size_t madeUp = 0;
        double worst = 0;
        for (const auto& [signal, seconds] : SecondsLost(whole, d.out, madeUp)) {
            EXPECT_LE(seconds, 2.5) << signal << ", flip at " << at;
            worst = std::max(worst, seconds);
        }
        if (d.err.find("checksum does not match its data") == std::string::npos)
            EXPECT_EQ(madeUp, 0u) << "flip at " << at;
        losses.push_back(worst);
    }
    std::printf("saved EDF import, %d flips: worst signal loss %s\n", kPlaces, MedianAndWorst(losses).c_str());
}

// What the program writes, it reads back: an EDF trend of one sample an
// hour, imported and saved as a recording file, either reads back sample for
// sample or its save fails naming the signal and its rate (when the reader
// does not take that rate); "Saving completed" never stands for a file that
// reads back without it.
TEST_F(HarnessTest, AnHourlyTrendSavedReadsBackWholeOrTheSaveSaysWhy)
{
    const std::string edf = Edf("trend.edf", "trend", 24);
    const std::string saved = dir.file("trend.medra");
    auto r = Harness({"edit", edf, saved});
    if (r.exitCode != 0) {
        EXPECT_NE(r.err.find("Saving failed: EEG Fpz has a rate of 0.000277777785 Hz"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Saving completed"), std::string::npos) << r.err;
        return;
    }
    EXPECT_NE(r.err.find("Saving completed"), std::string::npos) << r.err;
    const std::string imported = Harness({"dump", edf}).out, back = Harness({"dump", saved}).out;
    for (const char* signal : {"EEG Fpz", "Resp"}) {
        const std::string samples = Samples(imported, signal);
        EXPECT_EQ(std::count(samples.begin(), samples.end(), ','), 23) << signal;
        EXPECT_EQ(Samples(back, signal), samples) << signal;
    }
}

TEST(HarnessRecordDemo, RecordsAFileThatDumpReadsBack)
{
    TempDir dir;
    auto r = Harness({"record-demo", "2.5", dir.path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string path = r.out.substr(0, r.out.find('\n'));
    ASSERT_EQ(path.rfind(dir.path().string(), 0), 0u) << path;
    // FOLDER/yymmdd/DEMO_yymmdd_hhmmss.medra
    std::string rel = path.substr(dir.path().string().size() + 1);
    ASSERT_EQ(rel.size(), std::string("261214/DEMO_261214_101500.medra").size()) << rel;
    EXPECT_EQ(rel.substr(6, 6), "/DEMO_");
    EXPECT_EQ(rel.substr(7 + 5, 6), rel.substr(0, 6));

    auto dump = Harness({"dump", path});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    for (const char* track : {"\tECG\tmV\t1\t", "\tART\tmmHg\t1\t", "\tCO2\tmmHg\t1\t"})
        EXPECT_NE(dump.out.find(std::string("TRACK") + track), std::string::npos) << track;
    EXPECT_NE(dump.out.find("\nREC\t"), std::string::npos);

    EXPECT_EQ(Harness({"record-demo", "x", dir.path().string()}).exitCode, 2);
}

TEST_F(HarnessTest, LoadPrintsOneSummaryLine)
{
    auto r = Harness({"load", Recording("a.medra", kT0)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // ECG, HR and the events; two waves of ten samples, a number, a text.
    EXPECT_EQ(r.out, "tracks=3 records=4 samples=22 first=1700000000.000000 last=1700000002.000000\n");
    auto missing = Harness({"load", dir.file("missing.medra")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(Harness({"load"}).exitCode, 2);
}

// A recording that could not be written whole (the file-size limit cuts it)
// fails the subcommand.
TEST(HarnessRecordDemo, AFileNotWrittenWholeFails)
{
    TempDir dir;
    auto r =
        RunProcess({"/bin/sh", "-c", "ulimit -f 8; exec \"$0\" record-demo 3 \"$1\"", kHarness, dir.path().string()});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("record-demo: "), std::string::npos) << r.err;
}

namespace {
class ScopedTz {
public:
    explicit ScopedTz(const char* zone)
    {
        if (const char* v = std::getenv("TZ"))
            old_ = v;
        had_ = std::getenv("TZ") != nullptr;
        setenv("TZ", zone, 1);
    }
    ~ScopedTz()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
    }

private:
    std::string old_;
    bool had_ = false;
};

// Seconds since 1970 of a civil time read as UTC.
double CivilSeconds(int y, int mo, int d, int h, int mi, double s)
{
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    return double(timegm(&t)) + s;
}
}  // namespace

// The harness's beds carry what the program's beds carry: its version, the
// local zone's bias in the header, local times in file names.
TEST(HarnessRecordDemo, RecordsAsTheProgramDoesInTheLocalZone)
{
    TempDir dir;
    ScopedTz tz("Asia/Seoul");  // UTC+9 all year
    const double before = double(std::time(nullptr));
    auto r = Harness({"record-demo", "0.5", dir.path().string()});
    const double after = double(std::time(nullptr));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string path = r.out.substr(0, r.out.find('\n'));
    // FOLDER/yymmdd/DEMO_yymmdd_hhmmss.medra in local time.
    const std::string stamp = path.substr(path.size() - std::string("yymmdd_hhmmss.medra").size(), 13);
    const double named =
        CivilSeconds(2000 + std::stoi(stamp.substr(0, 2)), std::stoi(stamp.substr(2, 2)), std::stoi(stamp.substr(4, 2)),
                     std::stoi(stamp.substr(7, 2)), std::stoi(stamp.substr(9, 2)), std::stoi(stamp.substr(11, 2)));
    EXPECT_GE(named - 9 * 3600, before - 1) << path;
    EXPECT_LE(named - 9 * 3600, after + 1) << path;
    // The header: bias -540 minutes at byte 10, version 1.9.9 at byte 16.
    const std::string h = medra::test::Gunzip(path).substr(0, 20);
    ASSERT_EQ(h.substr(0, 4), "MEDR");
    int16_t bias = 0;
    uint32_t version = 0;
    std::memcpy(&bias, h.data() + 10, 2);
    std::memcpy(&version, h.data() + 16, 4);
    EXPECT_EQ(bias, -540);
    EXPECT_EQ(version, 0x090901u);
}

// Local times of an imported file are read in the local zone.
TEST(HarnessImport, LocalTimesOfACsvFileAreLocal)
{
    TempDir dir;
    ScopedTz tz("Asia/Seoul");
    const std::string csv = dir.file("local.csv");
    WriteFile(csv, "#dtstart,2024-03-05 14:07:09.250\nTime,HR\n0,60\n1,61\n");
    auto r = Harness({"dump", csv});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto recs = Recs(r.out, "HR");
    ASSERT_EQ(recs.size(), 2u) << r.out;
    EXPECT_EQ(Fields(recs[0])[1], TimeText(CivilSeconds(2024, 3, 5, 14 - 9, 7, 9.25))) << r.out;
}

// What the program imports and saves, it reads back whole: a CSV whose two
// blocks lie 40 days apart (the saved copy lost 424 of 2,400 records to the
// reader's 30-day rule), and an EDF trend of one sample an hour (its track
// was refused whole for a rate under 0.001 Hz).
TEST(HarnessImport, ImportedFilesSavedReadBackWhole)
{
    TempDir dir;
    std::string csv = "Time,HR,SpO2\n";
    for (int block = 0; block < 2; ++block)
        for (int i = 0; i < 600; ++i) {
            char row[96];
            const double t = CivilSeconds(2026, 10, 1, 10, 0, 0) + block * 40 * 86400.0 + i;
            const std::time_t whole = std::time_t(t);
            std::tm tm{};
            gmtime_r(&whole, &tm);
            std::strftime(row, sizeof row, "%Y-%m-%d %H:%M:%S", &tm);
            csv += std::string(row) + "," + std::to_string(60 + i % 5) + ",97\n";
        }
    WriteFile(dir.file("gap.csv"), csv);
    // One signal, 48 records of 3600 s holding one sample each.
    auto field = [](const std::string& text, size_t width) { return text + std::string(width - text.size(), ' '); };
    std::string edf = field("0", 8) + field("patient x", 80) + field("recording y", 80) + field("02.03.24", 8) +
                      field("13.14.15", 8) + field("512", 8) + field("", 44) + field("48", 8) + field("3600", 8) +
                      field("1", 4) + field("Trend HR", 16) + field("", 80) + field("bpm", 8) + field("0", 8) +
                      field("300", 8) + field("-32768", 8) + field("32767", 8) + field("", 80) + field("1", 8) +
                      field("", 32);
    for (int i = 0; i < 48; ++i) {
        const int16_t v = int16_t(100 * i);
        edf.append(reinterpret_cast<const char*>(&v), 2);
    }
    WriteFile(dir.file("hourly.edf"), edf);
    ScopedTz tz("UTC");
    for (const char* name : {"gap.csv", "hourly.edf"}) {
        SCOPED_TRACE(name);
        auto imported = Harness({"load", dir.file(name)});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        auto saved = Harness({"edit", dir.file(name), dir.file("saved.medra")});
        ASSERT_EQ(saved.exitCode, 0) << saved.err;
        auto back = Harness({"load", dir.file("saved.medra")});
        ASSERT_EQ(back.exitCode, 0) << back.err;
        // Every sample back at its time; a saved wave comes back in pieces of
        // at most a second each (one sample each here), so the record count
        // may grow, and the last sample's end is summed in single precision.
        struct Summary {
            int tracks = 0;
            long samples = 0;
            double first = 0, last = 0;
        };
        const auto summary = [](const std::string& out) {
            Summary s;
            long records = 0;
            EXPECT_EQ(std::sscanf(out.c_str(), "tracks=%d records=%ld samples=%ld first=%lf last=%lf", &s.tracks,
                                  &records, &s.samples, &s.first, &s.last),
                      5)
                << out;
            return s;
        };
        const Summary a = summary(imported.out), b = summary(back.out);
        EXPECT_EQ(b.tracks, a.tracks) << back.out << imported.out;
        EXPECT_EQ(b.samples, a.samples) << back.out << imported.out;
        EXPECT_DOUBLE_EQ(b.first, a.first) << back.out << imported.out;
        EXPECT_NEAR(b.last, a.last, 0.01) << back.out << imported.out;
        EXPECT_EQ(back.err.find("refused"), std::string::npos) << back.err;
    }
}
