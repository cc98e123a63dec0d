#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "core/Display.h"
#include "core/LoadLimits.h"
#include "core/StrUtil.h"
#include "core/Track.h"
#include "formats/Csv.h"
#include "formats/DateTime.h"
#include "formats/Formats.h"
#include "import_collector.h"
#include "support/support.h"

using medra::test::Collector;
using medra::test::TempDir;
using medra::test::WriteFile;

namespace {
// A value as the tests compare it: its shortest text.
std::string StrUtilNumberText(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(v));
    return text;
}
bool ReadsAsNumber(const std::string& text, double& v)
{
    char* end = nullptr;
    v = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size();
}

Collector Import(const std::string& text, bool* ok = nullptr)
{
    TempDir dir;
    WriteFile(dir.file("a.csv"), text);
    Collector c;
    bool r = ImportCsvTo(c, dir.file("a.csv"));
    if (ok)
        *ok = r;
    return c;
}
}  // namespace

TEST(CsvParser, SplitsQuotedFieldsAndLastRow)
{
    TempDir dir;
    WriteFile(dir.file("q.csv"), "a,\"b,c\",\"say \"\"hi\"\"\"\r\n\"multi\nline\",,x\r\nlast,row");
    CsvParser p(dir.file("q.csv"), ',');
    std::vector<std::string> row;
    ASSERT_TRUE(p.ReadRow(row));
    EXPECT_EQ(row, (std::vector<std::string>{"a", "b,c", "say \"hi\""}));
    ASSERT_TRUE(p.ReadRow(row));
    EXPECT_EQ(row, (std::vector<std::string>{"multi\nline", "", "x"}));
    ASSERT_TRUE(p.ReadRow(row));
    EXPECT_EQ(row, (std::vector<std::string>{"last", "row"}));
    EXPECT_FALSE(p.ReadRow(row));
    EXPECT_TRUE(row.empty());
}

// A quote that is never closed, or whose closing quote lines later is
// followed by text, did not open a quoted field: the rest of its line is read
// as plain text, the next line is a row again, and the row is named; with
// every kind of line end.
TEST(CsvParser, AnUnclosedQuoteHoldsTheRestOfItsLine)
{
    using Rows = std::vector<std::vector<std::string>>;
    struct Case {
        const char* text;
        Rows rows;
        uint64_t unclosed;
        const char* note;
    };
    const Case cases[] = {
        {"a,\"b\nc,d\ne,f", {{"a", "b"}, {"c", "d"}, {"e", "f"}}, 1, "row 1, column 2"},
        {"t,v\n1,\"note\n2,x\n3,\"y\"\n4,z\n",
         {{"t", "v"}, {"1", "note"}, {"2", "x"}, {"3", "y"}, {"4", "z"}},
         1,
         "row 2, column 2"},
        {"1,\"2,3\r\n4,5,6\r\n", {{"1", "2", "3"}, {"4", "5", "6"}}, 1, "row 1, column 2"},
        // Legal forms stay as they were read.
        {"\"multi\nline\",x\n", {{"multi\nline", "x"}}, 0, ""},
        {"\"ab\"cd,e\n", {{"abcd", "e"}}, 0, ""},
        {"\"x\n\"\"y\"\"\",z\n", {{"x\n\"y\"", "z"}}, 0, ""},
    };
    TempDir dir;
    for (const std::string eol : {"\n", "\r\n", "\r", "\r\r\n"}) {
        for (const Case& c : cases) {
            // The line ends as written, those inside quoted fields kept.
            const std::string text = ReplaceAll(c.text, "\n", eol);
            Rows expected = c.rows;
            for (auto& r : expected)
                for (auto& field : r)
                    field = ReplaceAll(field, "\n", eol);
            WriteFile(dir.file("q.csv"), text);
            CsvParser p(dir.file("q.csv"), ',');
            Rows rows;
            std::vector<std::string> row;
            while (p.ReadRow(row))
                rows.push_back(row);
            EXPECT_EQ(rows, expected) << c.text << " with line ends of " << eol.size() << " bytes";
            EXPECT_EQ(p.UnclosedQuotes(), c.unclosed) << c.text;
            if (c.unclosed) {
                ASSERT_FALSE(p.Notes().empty());
                EXPECT_NE(p.Notes()[0].find(c.note), std::string::npos) << p.Notes()[0];
            }
        }
    }
}

TEST(CsvImport, ReadsOwnExportWithRelativeTimes)
{
    std::string text = "#dtstart,2024-03-05 14:07:09.250\r\nTime,Mon/ECG,HR,Event\r\n";
    for (int k = 0; k < 300; ++k) {
        char line[96];
        std::snprintf(line, sizeof line, "%.3f,%d,%s,%s,\r\n", k * 0.01, k % 7, k % 100 == 0 ? "60" : "",
                      k == 150 ? "\"a, b\"" : "");
        text += line;
    }
    auto c = Import(text);
    // The last column, "Event", holds the bed's events: no track of its own.
    ASSERT_EQ(c.tracks.size(), 2u);
    EXPECT_TRUE(c.shown);
    EXPECT_EQ(c.tracks[0].spec.name, "ECG");
    EXPECT_EQ(c.tracks[0].spec.kind, 1);
    EXPECT_EQ(c.tracks[0].spec.rate, 100);
    EXPECT_EQ(c.tracks[1].spec.kind, 2);
    const double base = double(CalendarToSeconds(2024, 3, 5, 14, 7, 9)) + 0.25 - 3600;
    ASSERT_EQ(c.tracks[0].waves.size(), 3u);  // 100 samples a record
    EXPECT_NEAR(c.tracks[0].waves[1].time, base + 1.0, 1e-6);
    EXPECT_EQ(c.tracks[0].waves[1].samples[3], 103 % 7);
    ASSERT_EQ(c.tracks[1].nums.size(), 3u);
    EXPECT_NEAR(c.tracks[1].nums[2].time, base + 2.0, 1e-6);
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0].text, "a, b");
    EXPECT_NEAR(c.events[0].time, base + 1.5, 1e-6);
    EXPECT_EQ(c.bias, -3600);  // a start was given: the bias stays
}

TEST(CsvImport, GapsStartNewRecordsAtTheirTime)
{
    // 10 Hz samples with an empty cell at 0.3 and a jump from 0.5 to 2.0.
    std::string text = "t,W\n";
    for (double t : {0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 2.0, 2.1, 2.2, 2.3, 2.4}) {
        char line[64];
        std::snprintf(line, sizeof line, "%.1f,%s\n", t, std::fabs(t - 0.3) < 1e-9 ? "" : "1");
        text += line;
    }
    auto c = Import(text);
    ASSERT_EQ(c.tracks.size(), 1u);
    EXPECT_EQ(c.tracks[0].spec.rate, 10);
    auto& w = c.tracks[0].waves;
    ASSERT_EQ(w.size(), 3u);
    EXPECT_NEAR(w[0].time - kCsvDefaultTimeBase, 0.0, 1e-6);
    EXPECT_EQ(w[0].samples.size(), 3u);
    EXPECT_NEAR(w[1].time - kCsvDefaultTimeBase, 0.4, 1e-6);
    EXPECT_EQ(w[1].samples.size(), 2u);
    EXPECT_NEAR(w[2].time - kCsvDefaultTimeBase, 2.0, 1e-6);
    EXPECT_EQ(c.bias, 0);  // no start given: 2100-01-01 shown as UTC
}

TEST(CsvImport, AbsoluteTimesNamesAndSingleColumns)
{
    auto c = Import("Time,dev/,,X/Y/Z\n"
                    "2024-03-05 10:00:00,1,a,5\n"
                    "garbage,2,b,6\n"
                    "2024-03-05 10:00:01,3,c,7\n"
                    "2024-03-05 10:00:02,4\n");
    ASSERT_EQ(c.tracks.size(), 3u);
    EXPECT_EQ(c.tracks[0].spec.name, "dev");
    EXPECT_EQ(c.tracks[1].spec.name, "TRK_2");
    EXPECT_EQ(c.tracks[2].spec.name, "Y/Z");  // all after the device
    EXPECT_EQ(c.tracks[0].spec.kind, 2);
    ASSERT_EQ(c.tracks[0].nums.size(), 3u);  // the garbage row is skipped, not placed at 1970
    EXPECT_EQ(c.tracks[0].nums[0].time, double(CalendarToSeconds(2024, 3, 5, 10, 0, 0)) - 3600);
    EXPECT_EQ(c.tracks[2].nums.size(), 2u);

    bool ok = true;
    auto mixed = Import("Time,A\n10:00:00,1\n5.5,2\n", &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(mixed.tracks.empty());
    ASSERT_EQ(mixed.messages.size(), 1u);
    EXPECT_TRUE(mixed.messages[0].starts_with("Cannot open /")) << mixed.messages[0];
    EXPECT_TRUE(mixed.messages[0].ends_with("a.csv: The time formats of the rows are not identical: row 3 holds a "
                                            "number of seconds where the rows before it hold dates"))
        << mixed.messages[0];

    auto single = Import("Pleth\n1\n2\n3");
    ASSERT_EQ(single.tracks.size(), 1u);
    EXPECT_EQ(single.tracks[0].spec.name, "Pleth");
    EXPECT_EQ(single.tracks[0].spec.rate, 100);
    ASSERT_EQ(single.tracks[0].waves.size(), 1u);
    EXPECT_NEAR(single.tracks[0].waves[0].time - kCsvDefaultTimeBase, 0.02, 1e-6);
    EXPECT_EQ(single.tracks[0].waves[0].samples, (std::vector<float>{1, 2, 3}));

    Collector none;
    EXPECT_FALSE(ImportCsvTo(none, "/nonexistent/x.csv"));
    EXPECT_EQ(none.messages, std::vector<std::string>{"Cannot open /nonexistent/x.csv: No such file or directory"});
}

// Found by fuzzing: a header of tens of thousands of empty names made as many
// tracks, and placing each track's first record cost time in the number of
// tracks (seconds for a 80 kB file). The widest file is refused with a message.
TEST(CsvImport, RefusesHeadersWiderThanTheColumnLimit)
{
    auto Wide = [](size_t columns) {
        std::string row = "0";
        for (size_t j = 0; j < columns; ++j)
            row += ",1";
        return "Time" + std::string(columns, ',') + "\n" + row + "\n";
    };
    bool ok = true;
    auto wide = Import(Wide(4097), &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(wide.tracks.empty());
    ASSERT_EQ(wide.messages.size(), 1u);
    EXPECT_TRUE(wide.messages[0].ends_with("a.csv: row 1 has more than 4097 fields")) << wide.messages[0];
    auto widest = Import(Wide(4096), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(widest.tracks.size(), 4096u);
}

// A row of 200 MB of separators was held at about 52 bytes per byte before
// the column check saw it. The reader stops at the limit, having read no
// more of the row than the limit's worth.
TEST(CsvParser, StopsAtTheRowLimitsBeforeHoldingTheRow)
{
    TempDir dir;
    WriteFile(dir.file("sep.csv"), "Time" + std::string(2000000, ',') + "\n");
    CsvParser p(dir.file("sep.csv"), ',');
    p.SetLimits(kMaxCsvColumns + 1, kMaxCsvRowBytes);
    std::vector<std::string> row;
    EXPECT_FALSE(p.ReadRow(row));
    EXPECT_TRUE(row.empty());
    EXPECT_EQ(p.Error(), "row 1 has more than 4097 fields");
    EXPECT_LT(p.BytesRead(), 4200u);
    EXPECT_FALSE(p.ReadRow(row));

    // One field longer than the row limit (a quote never closed, say).
    WriteFile(dir.file("long.csv"), "a,b\n1,\"" + std::string(5000, 'x') + "\n2,3\n");
    CsvParser q(dir.file("long.csv"), ',');
    q.SetLimits(10, 1000);
    ASSERT_TRUE(q.ReadRow(row));
    EXPECT_FALSE(q.ReadRow(row));
    EXPECT_EQ(q.Error(), "row 2 is longer than 1000 bytes");
    EXPECT_LT(q.BytesRead(), 1100u);
}

// Files of many values: the records are counted against the load limit as
// they are made, and the wave blocks hold little beyond their samples.
TEST(CsvImport, RecordsStayWithinTheLoadLimit)
{
    std::string text = "Time,A,B\n";
    for (int k = 0; k < 20000; ++k)
        text += std::to_string(k * 0.01) + "," + std::to_string(k % 97) + "," + std::to_string(k % 89) + "\n";
    TempDir dir;
    WriteFile(dir.file("w.csv"), text);
    {
        DISPLAY bed;
        const size_t before = medra::test::HeapBytesInUse();
        ASSERT_TRUE(ImportCsv(&bed, dir.file("w.csv")));
        const size_t held = medra::test::HeapBytesInUse() - before;
        // 40000 samples of 4 bytes; the file has about 13 bytes a row.
        EXPECT_LT(held, 2 * text.size()) << held << " bytes held for " << text.size();
        EXPECT_EQ(bed.GetTrackOrder().at(0)->srate, 100);
    }
    bool ok = true;
    SetLoadMemoryLimit(50000);
    auto c = Import(text, &ok);
    SetLoadMemoryLimit(0);
    EXPECT_FALSE(ok);
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_NE(c.messages[0].find("more data than this program may keep in memory (more than 48 kB)"), std::string::npos)
        << c.messages[0];
}

// Rates and times no recording has are refused or left out, as by every
// importer; labels lose their blanks.
TEST(CsvImport, ImpossibleRatesAndTimes)
{
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        size_t values;       // read into the first track
        const char* reason;  // of a refusal
    } cases[] = {
        // Near 2100 (the time base) a double's step is half a microsecond.
        {"a step of half a microsecond", "Time,W\n0,1\n0.0000005,2\n0.000001,3\n0.0000015,4\n", false, 0,
         "Hz is outside"},
        {"a step of ten microseconds", "Time,W\n0,1\n0.00001,2\n0.00002,3\n0.00003,4\n", true, 4, ""},
        // A file may span 100 years at most, whichever row is first.
        {"a row a thousand centuries on", "Time,W\n0,1\n1,2\n1e300,3\n2,4\n", false, 0,
         "the time \"1e300\" of row 4 lies so far from the other rows that the file would span more than 100 years"},
        {"130 years about the first row",
         "Time,W\n2000-01-01 00:00:00,1\n1971-01-01 00:00:00,2\n2101-01-01 00:00:00,3\n", false, 0,
         "the time \"2101-01-01 00:00:00\" of row 4 lies so far"},
        {"rows beyond a double", "Time,W\n0,1\n1e400,2\n-1e400,3\n1,4\n", true, 2, ""},
    };
    for (const Case& c : cases) {
        bool ok = false;
        auto r = Import(c.text, &ok);
        EXPECT_EQ(ok, c.ok) << c.what;
        if (!c.ok) {
            ASSERT_EQ(r.messages.size(), 1u) << c.what;
            EXPECT_NE(r.messages[0].find(c.reason), std::string::npos) << r.messages[0];
            EXPECT_TRUE(r.tracks.empty()) << c.what;
            continue;
        }
        ASSERT_FALSE(r.tracks.empty()) << c.what;
        EXPECT_EQ(r.tracks[0].nums.size() + r.tracks[0].Samples().size(), c.values) << c.what;
    }
    auto padded = Import("Time, EEG Fp1   ,Dev/ HR \n0,1,2\n1,2,3\n");
    ASSERT_EQ(padded.tracks.size(), 2u);
    EXPECT_EQ(padded.tracks[0].spec.name, "EEG Fp1");
    EXPECT_EQ(padded.tracks[1].spec.name, "HR");
}

// Every refusal of the importer, each naming the row or column it refused.
TEST(CsvImport, EachRefusalNamesWhatItRefused)
{
    const std::string wideRow = "0" + std::string(kMaxCsvColumns + 1, ',') + "\n";
    std::string manyRows;
    for (int k = 0; k < 5000; ++k)
        manyRows += std::to_string(k) + "," + std::to_string(k % 7) + "\n";
    struct Case {
        const char* what;
        std::string text;
        std::string message;  // after "Cannot open <path>: "; with exact false, a part of it
        bool exact = true;
        bool tracksMade = false;
        uint64_t loadLimit = 0;
    } cases[] = {
        {"a header wider than the column limit", "Time" + std::string(kMaxCsvColumns + 1, ',') + "\n0,1\n",
         "row 1 has more than 4097 fields"},
        {"a data row wider than the column limit", "#dtstart,2024-03-05 10:00:00\nTime,A\n" + wideRow,
         "row 3 has more than 4097 fields"},
        {"a row longer than the byte limit", "Time,A\n0,\"" + std::string(kMaxCsvRowBytes, 'x') + "\"\n",
         "row 2 is longer than " + ByteSizeText(kMaxCsvRowBytes)},
        {"seconds after dates", "Time,A\n2024-03-05 10:00:00,1\n2024-03-05 10:00:01,2\n5.5,3\n",
         "The time formats of the rows are not identical: row 4 holds a number of seconds where the rows before it "
         "hold dates"},
        {"a date after seconds", "#dtstart,2024-03-05 10:00:00\nTime,A\n0,1\n1,2\n2024-03-05 10:00:02,3\n",
         "The time formats of the rows are not identical: row 5 holds a date where the rows before it hold numbers "
         "of seconds"},
        {"a column whose rate no recording has", "Time,HR,W\n0,60,1\n0.0000005,,2\n0.000001,,3\n0.0000015,,4\n",
         "column 3 \"W\": ", false},
        {"records over the load limit", "Time,A\n" + manyRows, "more data than this program may keep in memory", false,
         true, 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLoadMemoryLimit(c.loadLimit);
        bool ok = true;
        auto r = Import(c.text, &ok);
        SetLoadMemoryLimit(0);
        EXPECT_FALSE(ok);
        EXPECT_EQ(r.tracks.empty(), !c.tracksMade);
        ASSERT_EQ(r.messages.size(), 1u);
        const std::string& m = r.messages[0];
        EXPECT_TRUE(m.starts_with("Cannot open /")) << m;
        if (c.exact)
            EXPECT_TRUE(m.ends_with("a.csv: " + c.message)) << m;
        else
            EXPECT_NE(m.find(c.message), std::string::npos) << m;
    }
}

// Spreadsheet CSVs in forms this reader does not read (another separator,
// other date forms, UTF-16) and files without a data row are refused with a
// message naming what was found: none opens as garbage or as nothing.
TEST(CsvImport, UnreadFormsAreRefusedNamingWhatWasFound)
{
    const std::string utf8 = "Time,ECG\n0,1\n0.01,2\n";
    std::string le = "\xFF\xFE", be = "\xFE\xFF", bare;
    for (char c : utf8) {
        le += std::string{c, '\0'};
        be += std::string{'\0', c};
        bare += std::string{c, '\0'};
    }
    const std::string bySemicolon = "its columns are separated by \";\", which this reader does not read: it reads "
                                    "columns separated by \",\" with \".\" as the decimal point";
    const std::string times = ", which this reader does not read; it reads seconds, or a date and time written "
                              "2024-03-05 14:07:09";
    struct Case {
        const char* what;
        std::string text;
        std::string message;  // after "Cannot open <path>: "
        char separator = ',';
    } cases[] = {
        {"semicolons, decimal commas", "Time;ECG;HR\n0,000;1,5;72\n0,010;1,6;72\n", bySemicolon},
        {"semicolons, decimal dots", "Time;ECG;HR\n0.000;1.5;72\n0.010;1.6;72\n", bySemicolon},
        {"semicolons, dates", "Time;ECG\n2024-03-05 14:07:09;1,5\n2024-03-05 14:07:10;1,6\n", bySemicolon},
        {"semicolons without a header", "0.000;1.5;72\n0.010;1.6;72\n", bySemicolon},
        {"semicolons after a start line", "#dtstart;2024-03-05 14:07:09\nTime;ECG\n0;1\n", bySemicolon},
        {"TABs in a CSV", "Time\tECG\n0\t1\n",
         "its columns are separated by TAB, which this reader does not read: it "
         "reads columns separated by \",\" with \".\" as the decimal point"},
        {"commas in a TSV", "Time,ECG\n0,1\n",
         "its columns are separated by \",\", which this reader does not read: it reads columns separated by TAB "
         "with \".\" as the decimal point",
         '\t'},
        {"AM and PM", "Time,ECG\n3/5/2024 2:07:00 PM,1\n3/5/2024 2:07:01 PM,2\n",
         "no row's time could be read: row 2 holds \"3/5/2024 2:07:00 PM\" (a time of day with AM or PM)" + times},
        {"day.month.year", "Time,ECG\n05.03.2024 14:07:09,1\n05.03.2024 14:07:10,2\n",
         "no row's time could be read: row 2 holds \"05.03.2024 14:07:09\" (a date with the year last)" + times},
        {"ISO 8601", "Time,ECG\n2024-03-05T14:07:09Z,1\n2024-03-05T14:07:10Z,2\n",
         "no row's time could be read: row 2 holds \"2024-03-05T14:07:09Z\" (a date and time joined by \"T\")" + times},
        {"a date with a trailing zone letter", "Time,A\n2024-03-05 10:00:00Z,1\n2024-03-05 10:00:01Z,2\n",
         "no row's time could be read: row 2 holds \"2024-03-05 10:00:00Z\" (the time is followed by \"Z\")" + times},
        {"a date with a 12-hour clock", "Time,A\n2024-03-05 1:00:00 PM,1\n2024-03-05 1:00:01 PM,2\n",
         "no row's time could be read: row 2 holds \"2024-03-05 1:00:00 PM\" (the time is followed by \"PM\": a "
         "time of day with AM or PM)" +
             times},
        {"a start time with a zone", "#dtstart,2024-03-05 14:07:09 +01:00\nTime,A\n0,1\n",
         "the start time \"2024-03-05 14:07:09 +01:00\" of its \"#dtstart\" line is followed by \"+01:00\", which "
         "this reader does not read; it reads a date and time written 2024-03-05 14:07:09.250"},
        {"a start time that is no time", "#dtstart,yesterday\nTime,A\n0,1\n",
         "the start time \"yesterday\" of its \"#dtstart\" line is no date and time, which this reader does not "
         "read; it reads a date and time written 2024-03-05 14:07:09.250"},
        {"a start time split at its comma", "#dtstart,2024-03-05 14:07:09,250\nTime,A\n0,1\n",
         "its \"#dtstart\" line holds 2 fields where it holds one, the start time (a time that holds \",\" is "
         "written in quotes)"},
        {"decimal commas in a TSV", "Time\tECG\n0,000\t1\n0,010\t2\n",
         "no row's time could be read: row 2 holds \"0,000\" (a number with a decimal comma)" + times, '\t'},
        {"UTF-16 LE", le,
         "the file is written in UTF-16 (its byte-order mark), which this reader does not read: it "
         "reads UTF-8 or single-byte text"},
        {"UTF-16 BE", be,
         "the file is written in UTF-16 (its byte-order mark), which this reader does not read: it "
         "reads UTF-8 or single-byte text"},
        {"UTF-16 without a mark", bare,
         "the file is written in UTF-16 (a zero byte beside each character), which this reader does not read: it "
         "reads UTF-8 or single-byte text"},
        {"an empty file", "", "the file is empty"},
        {"a header alone", "Time,ECG,HR\r\n", "the file holds a header but no data rows"},
        {"only comment lines", "#dtstart,2024-03-05 14:07:09\n", "the file holds no rows but \"#\" lines"},
        {"only empty lines", "\n \r\n,,\n\n", "the file holds only empty lines"},
        {"a header and empty lines", "Time,ECG\n\n,\n", "the file holds a header but no data rows"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(c.separator == ',' ? "a.csv" : "a.tsv");
        WriteFile(path, c.text);
        Collector r;
        EXPECT_FALSE(ImportCsvTo(r, path, c.separator));
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_EQ(r.messages[0], "Cannot open " + path + ": " + c.message);
    }
}

// What is read other than whole is said: rows whose time could not be read
// among rows that could, and a single column over its row limit. Legal
// neighbours of the refused forms still load.
TEST(CsvImport, RowsLeftOutAreSaidAndLegalNeighboursLoad)
{
    // The second row's time, and why it was not read. A time of blanks is
    // no time, not an empty one that reads as seconds: its row is no row of
    // the table.
    const std::pair<const char*, std::string> skipped[] = {
        {"05.03.2024 10:00:01",
         "1 row whose time could not be read was skipped (row 3 holds \"05.03.2024 10:00:01\" (a date with the year "
         "last))"},
        {"2024-03-05 10:00:01 +01:00",
         "1 row whose time could not be read was skipped (row 3 holds \"2024-03-05 10:00:01 +01:00\" (the time is "
         "followed by \"+01:00\"))"},
        {" ", "1 row without a time was skipped (row 3: \" ,2\")"},
    };
    for (const auto& [time, said] : skipped) {
        auto some = Import("Time,A\n2024-03-05 10:00:00,1\n" + std::string(time) + ",2\n2024-03-05 10:00:02,3\n");
        ASSERT_EQ(some.tracks.size(), 1u);
        EXPECT_EQ(some.tracks[0].nums.size(), 2u);
        ASSERT_EQ(some.messages.size(), 1u);
        EXPECT_TRUE(some.messages[0].ends_with("a.csv: " + said)) << some.messages[0];
    }

    struct Case {
        const char* what;
        std::string text;
        size_t values;
    } legal[] = {
        {"a name holding a semicolon over one column", "a;b\n1\n2\n", 2},
        {"a text cell holding a semicolon", "Time,Note\n0,\"x; y\"\n1,z\n", 2},
        {"slashes in the date", "Time,A\n2024/03/05 10:00:00,1\n2024/3/5 10:00:01,2\n", 2},
        {"blanks after the times", "Time,A\n2024-03-05 10:00:00 ,1\n2024-03-05 10:00:01\t,2\n", 2},
        {"a start line ending with a separator", "#dtstart,2024-03-05 10:00:00,\nTime,A\n0,1\n1,2\n", 2},
        {"a start line ending with a separator and a blank", "#dtstart,2024-03-05 10:00:00, \nTime,A\n0,1\n1,2\n", 2},
    };
    for (const Case& c : legal) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        auto r = Import(c.text, &ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(r.messages.empty()) << r.messages[0];
        ASSERT_EQ(r.tracks.size(), 1u);
        EXPECT_EQ(r.tracks[0].Samples().size() + r.tracks[0].nums.size() + r.tracks[0].strs.size(), c.values);
    }
}

// An empty line (nothing, blanks, or separators alone) before the header,
// between the rows or at the end holds no value and no time: it is read as
// no line, with every time form and line end, and the file's values stand
// at their times with nothing said.
TEST(CsvImport, EmptyLinesAnywhereReadAsNoLine)
{
    // "H" the header, "0" and "1" the data rows, "_" an empty line.
    const char* layouts[] = {"_H01", "H_01", "H0_1", "H01_", "H01__", "_H_0_1_"};
    const char* empties[] = {"", "  ", ",,", "\t", ", ,"};
    // The rows' times: a date, a clock time, seconds from the default start.
    const char* forms[] = {"2024-03-05 12:00:0", "12:00:0", ""};
    const Collector bed;  // its bias
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        for (const char* form : forms) {
            for (const char* layout : layouts) {
                for (const char* empty : empties) {
                    SCOPED_TRACE(std::string(layout) + ", \"" + empty + "\", \"" + form + "\", " +
                                 std::to_string(eol.size()) + " byte line end" + (eol == "\r" ? " (CR)" : ""));
                    std::string text;
                    for (const char* at = layout; *at; ++at) {
                        if (*at == 'H')
                            text += "Time,A,B";
                        else if (*at == '_')
                            text += empty;
                        else
                            text += form + std::string(1, *at) + ",7" + *at + ",9" + *at;
                        text += eol;
                    }
                    bool ok = false;
                    auto r = Import(text, &ok);
                    EXPECT_TRUE(ok);
                    EXPECT_TRUE(r.messages.empty()) << r.messages[0];
                    ASSERT_EQ(r.tracks.size(), 2u);
                    for (size_t j = 0; j < 2; ++j) {
                        EXPECT_EQ(r.tracks[j].spec.name, j == 0 ? "A" : "B");
                        ASSERT_EQ(r.tracks[j].nums.size(), 2u);
                        for (int k = 0; k < 2; ++k) {
                            const double time = *form ? ParseDateTimeBias(form + std::to_string(k), bed.bias, 0)
                                                      : kCsvDefaultTimeBase + k;
                            EXPECT_EQ(r.tracks[j].nums[size_t(k)].value, float((j == 0 ? 70 : 90) + k));
                            EXPECT_EQ(r.tracks[j].nums[size_t(k)].time, time);
                        }
                    }
                }
            }
        }
    }

    // A single column keeps its name and its rows' places.
    auto single = Import("\nPleth\n1\n\n2\n\n");
    EXPECT_TRUE(single.messages.empty()) << single.messages[0];
    ASSERT_EQ(single.tracks.size(), 1u);
    EXPECT_EQ(single.tracks[0].spec.name, "Pleth");
    ASSERT_EQ(single.tracks[0].waves.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(single.tracks[0].waves[k].samples, std::vector<float>{float(k + 1)});
        EXPECT_NEAR(single.tracks[0].waves[k].time - kCsvDefaultTimeBase, 0.03 + 0.02 * double(k), 1e-6);
    }
}

// A single column is read for one day at 100 Hz: the rows after it are left
// out, and the user is told, not only the log.
TEST(CsvImport, ASingleColumnOverItsRowLimitIsSaid)
{
    constexpr size_t kRows = 8640000 + 5;
    std::string text = "V\n";
    text.reserve(2 * kRows + 2);
    for (size_t k = 0; k < kRows; ++k)
        text += "1\n";
    bool ok = false;
    auto r = Import(text, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(r.tracks.size(), 1u);
    // The header is row 1: rows 2 to 8640000 are read.
    EXPECT_EQ(r.tracks[0].Samples().size(), size_t(8640000 - 1));
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_TRUE(r.messages[0].ends_with("a.csv: a single column is read for its first 8640000 rows (one day at 100 "
                                        "Hz); the rest was left out"))
        << r.messages[0];
}

// A UTF-8 byte-order mark is the encoding's mark: the export's own file
// after one reads as without it, its "#dtstart" line included.
TEST(CsvImport, AByteOrderMarkIsNotText)
{
    const std::string own = "#dtstart,2024-03-05 14:07:09.250\r\nTime,ECG,Temp \xC2\xB0"
                            "C,Event\r\n"
                            "0.000,1,36.5,\r\n0.010,2,,\r\n0.020,3,,start\r\n";
    auto plain = Import(own);
    auto marked = Import("\xEF\xBB\xBF" + own);
    EXPECT_TRUE(marked.messages.empty()) << marked.messages[0];
    ASSERT_EQ(marked.tracks.size(), 2u);
    ASSERT_EQ(plain.tracks.size(), 2u);
    const double base = double(CalendarToSeconds(2024, 3, 5, 14, 7, 9)) + 0.25 - 3600;
    for (size_t j = 0; j < 2; ++j) {
        EXPECT_EQ(marked.tracks[j].spec.name, plain.tracks[j].spec.name);
        EXPECT_EQ(marked.tracks[j].spec.kind, plain.tracks[j].spec.kind);
    }
    EXPECT_EQ(marked.tracks[1].spec.name, "Temp \xC2\xB0"
                                          "C");
    EXPECT_EQ(marked.tracks[0].Samples(), (std::vector<float>{1, 2, 3}));
    ASSERT_FALSE(marked.tracks[0].waves.empty());
    EXPECT_NEAR(marked.tracks[0].waves[0].time, base, 1e-6);
    ASSERT_EQ(marked.events.size(), 1u);
    EXPECT_NEAR(marked.events[0].time, base + 0.02, 1e-6);
}

// Every time form the reader takes, followed by what spreadsheets and
// loggers write after a time: a fraction after a comma or a point that
// follows the seconds is read as one; anything else refuses the time,
// naming the text after it, in a row's time as in a "#dtstart" line, in a
// CSV (the time quoted) as in a TSV. None is read as a time it is not.
TEST(CsvImport, TextAfterEveryTimeFormIsReadOrRefusedNamingIt)
{
    struct Form {
        const char* text;
        bool seconds;   // a fraction may follow it
        bool fraction;  // it has one already
    };
    const Form forms[] = {
        {"2024-03-05 14:07:09", true, false},
        {"2024-03-05 14:07:09.250", true, true},
        {"2024/3/5 14:07", false, false},
        {"2024-3/05 1:07:09", true, false},
        {"2024-03-05 12:00:05", true, false},
        {"2024-03-05 00:30", false, false},
        {"14:07:09", true, false},
        {"7:5", false, false},
        {"12:00:05.5", true, true},
    };
    std::vector<std::string> suffixes = {" AM", " PM", "AM", "pm", " a.m.", "+01:00", "-05:00", "Z", " Z", " +0100",
                                         " UTC", " GMT", " CET", " CEST", " (local)", " lunch", ".5", ",5", ",123456",
                                         // Digits beyond the nanosecond are read and ignored.
                                         ".1234567891", ",123456789012"};
    for (int tenths = 1; tenths <= 9; ++tenths)
        suffixes.push_back("," + std::to_string(tenths) + "00");
    const Collector bed;  // its bias
    TempDir dir;
    for (const Form& form : forms) {
        for (const std::string& suffix : suffixes) {
            const std::string text = form.text + suffix;
            SCOPED_TRACE(text);
            const bool fraction = (suffix[0] == ',' || suffix[0] == '.');
            const bool read = fraction && form.seconds && !form.fraction;
            const double expected =
                read ? ParseDateTimeBias(form.text, bed.bias, 0) + StrToDouble("0." + suffix.substr(1)) : 0;
            const std::string named = "the time is followed by \"" + Trim(suffix, " ") + "\"";
            struct File {
                const char* name;
                char separator;
                std::string text;
                bool start;  // the time is the "#dtstart" line's
            } files[] = {
                {"a.csv", ',', "Time,A\n\"" + text + "\",1\n", false},
                {"a.tsv", '\t', "Time\tA\n" + text + "\t1\n", false},
                {"s.csv", ',', "#dtstart,\"" + text + "\"\nTime,A\n0.5,1\n", true},
            };
            for (const File& f : files) {
                SCOPED_TRACE(f.name);
                WriteFile(dir.file(f.name), f.text);
                Collector c;
                const bool ok = ImportCsvTo(c, dir.file(f.name), f.separator);
                EXPECT_EQ(ok, read);
                if (!read) {
                    ASSERT_EQ(c.messages.size(), 1u);
                    const std::string& m = c.messages[0];
                    EXPECT_NE(m.find(f.start ? "\" of its \"#dtstart\" line is followed by \"" + Trim(suffix, " ") +
                                                   "\", which this reader does not read"
                                             : named),
                              std::string::npos)
                        << m;
                    continue;
                }
                EXPECT_TRUE(c.messages.empty()) << c.messages[0];
                ASSERT_EQ(c.tracks.size(), 1u);
                ASSERT_EQ(c.tracks[0].nums.size(), 1u);
                EXPECT_NEAR(c.tracks[0].nums[0].time, expected + (f.start ? 0.5 : 0), 1e-6);
            }
        }
    }
}

// Tables as spreadsheets, loggers and scripts write them, each as a
// comma-separated and as a TAB-separated file, with every line end (a
// byte-order mark before CR LF, as spreadsheets write it) and every time of
// whole seconds: each value is read at its row's time, in its column, and
// nothing is said. An untitled column is a column ("TRK_n"); a blank or a
// TAB after a row's last separator, in one row or in all, holds no value;
// a time with a comma before its fraction reads whole where the comma
// separates no fields (quoted, or in a TAB-separated file).
TEST(CsvImport, LegalTablesReadEachValueAtItsTimeInItsColumn)
{
    struct Case {
        const char* what;
        const char* header;              // "|" stands for the separator
        std::vector<const char*> after;  // each row's text after its values
        std::vector<const char*> notes;  // the untitled column's, row by row
    };
    const Case cases[] = {
        {"an untitled last column of notes", "Time|HR|SpO2|", {"|note one", "|", "|later"}, {"note one", "", "later"}},
        {"an untitled last column of markers", "Time|HR|SpO2|", {"|*", "|", "|M"}, {"*", "", "M"}},
        {"an untitled last column left empty", "Time|HR|SpO2|", {"|", "|", "|"}, {}},
        {"rows ending in a separator", "Time|HR|SpO2", {"|", "|", "|"}, {}},
        {"a blank after one row's last separator", "Time|HR|SpO2", {"|", "| ", "|"}, {}},
        {"a TAB after every row's last separator", "Time|HR|SpO2", {",\t", ",\t", ",\t"}, {}},
        {"blanks after every row's last separator", "Time|HR|SpO2", {"|  ", "| ", "|   "}, {}},
        {"a blank and notes in an untitled column", "Time|HR|SpO2|", {"| ", "|note", "|"}, {"", "note", ""}},
    };
    const char* forms[] = {"2024-03-05 12:00:0", "2024/3/5 12:00:0", "12:00:0"};
    const Collector bed;  // its bias
    TempDir dir;
    for (const std::string sep : {",", "\t"}) {
        for (const std::string eol : {"\n", "\r\n", "\r"}) {
            for (const char* form : forms) {
                for (const Case& c : cases) {
                    // A TAB after a comma belongs to comma-separated rows.
                    if (sep == "\t" && std::string(c.after[0]).starts_with(","))
                        continue;
                    SCOPED_TRACE(std::string(c.what) + (sep == "," ? ", CSV" : ", TSV") + ", " + form +
                                 (eol == "\n"   ? ", LF"
                                  : eol == "\r" ? ", CR"
                                                : ", BOM and CR LF"));
                    std::string text = (eol == "\r\n" ? "\xEF\xBB\xBF" : "") + ReplaceAll(c.header, "|", sep) + eol;
                    std::vector<double> times;
                    for (int k = 0; k < 3; ++k) {
                        const std::string time = form + std::to_string(k);
                        times.push_back(ParseDateTimeBias(time, bed.bias, 0));
                        text += time + sep + std::to_string(70 + k) + sep + std::to_string(95 + k) +
                                ReplaceAll(c.after[size_t(k)], "|", sep) + eol;
                    }
                    const std::string file = dir.file(sep == "," ? "t.csv" : "t.tsv");
                    WriteFile(file, text);
                    Collector r;
                    EXPECT_TRUE(ImportCsvTo(r, file, sep[0]));
                    EXPECT_TRUE(r.messages.empty()) << r.messages[0];
                    ASSERT_EQ(r.tracks.size(), c.notes.empty() ? 2u : 3u);
                    for (size_t j = 0; j < 2; ++j) {
                        EXPECT_EQ(r.tracks[j].spec.name, j == 0 ? "HR" : "SpO2");
                        ASSERT_EQ(r.tracks[j].nums.size(), 3u);
                        for (size_t k = 0; k < 3; ++k) {
                            EXPECT_EQ(r.tracks[j].nums[k].value, float((j == 0 ? 70 : 95) + k));
                            EXPECT_EQ(r.tracks[j].nums[k].time, times[k]);
                        }
                    }
                    if (c.notes.empty())
                        continue;
                    EXPECT_EQ(r.tracks[2].spec.name, "TRK_3");
                    std::vector<std::string> notes;
                    for (size_t k = 0; k < 3; ++k) {
                        if (!*c.notes[k])
                            continue;
                        notes.push_back(c.notes[k]);
                        const auto& s = r.tracks[2].strs;
                        const auto at = std::find_if(s.begin(), s.end(), [&](auto& n) { return n.text == c.notes[k]; });
                        ASSERT_NE(at, s.end()) << c.notes[k];
                        EXPECT_EQ(at->time, times[k]);
                    }
                    EXPECT_EQ(r.tracks[2].strs.size(), notes.size());
                }
            }
        }
    }

    // A comma before the fraction, where it separates no fields: the time
    // holds its fraction.
    const double noon = ParseDateTimeBias("2024-03-05 12:00:00", bed.bias, 0);
    const std::pair<const char*, std::string> fractions[] = {
        {"t.tsv", "Time\tHR\tSpO2\n2024-03-05 12:00:00,250\t70\t95\n2024-03-05 12:00:01,250\t71\t96\n"},
        {"t.tsv", "Time\tHR\tSpO2\t\n2024-03-05 12:00:00,250\t70\t95\t\n2024-03-05 12:00:01,250\t71\t96\t \n"},
        {"t.csv", "Time,HR,SpO2\n\"2024-03-05 12:00:00,250\",70,95\n\"2024-03-05 12:00:01,250\",71,96\n"},
    };
    for (const auto& [name, text] : fractions) {
        SCOPED_TRACE(text);
        WriteFile(dir.file(name), text);
        Collector r;
        EXPECT_TRUE(ImportCsvTo(r, dir.file(name), name[2] == 't' ? '\t' : ','));
        EXPECT_TRUE(r.messages.empty()) << r.messages[0];
        ASSERT_EQ(r.tracks.size(), 2u);
        for (size_t j = 0; j < 2; ++j) {
            ASSERT_EQ(r.tracks[j].nums.size(), 2u);
            for (size_t k = 0; k < 2; ++k) {
                EXPECT_EQ(r.tracks[j].nums[k].value, float((j == 0 ? 70 : 95) + k));
                EXPECT_NEAR(r.tracks[j].nums[k].time, noon + double(k) + 0.25, 1e-6);
            }
        }
    }
}

// A row of a comma-separated file whose time states whole seconds, followed
// by digits, reads two ways: the comma separates its fields, or it stands
// before the time's fraction ("13:00:00,250", as Python's logging writes it
// unquoted) and every value one column to the left. The whole file's facts
// choose: a reading is possible only when every row has that form; then
// the one that gives the titled columns more numbers, then the one whose
// times rise, then the one whose rows hold no more fields than the header.
// A file whose every row holds one field more than the header reads the
// fraction's way, silently; every time form and count of digits. Where no
// fact tells them apart, the rows are read with the comma separating
// fields and the load says so, naming the rows and both readings. A row
// that reads one way only is read so, and its fields past the header's are
// said as such.
TEST(CsvImport, ARowThatReadsTwoWaysIsSaidWithBothReadings)
{
    const std::pair<const char*, bool> forms[] = {
        // The time, and whether it states whole seconds.
        {"2024-03-05 14:07:09", true},
        {"2024/3/5 1:07:09", true},
        {"2024-3/05 14:7:9", true},
        {"14:07:09", true},
        {"7:05:00", true},
        {"2024-03-05 14:07:09.250", false},
        {"2024/3/5 14:07", false},
        {"7:5", false},
    };
    const Collector bed;  // its bias
    for (const auto& [form, wholeSeconds] : forms) {
        for (const std::string digits : {"1", "25", "000", "250", "123456789", "1234567891"}) {
            SCOPED_TRACE(std::string(form) + "," + digits);
            // Three rows, each with the digits and two values.
            std::string text = "Time,A,B\n";
            for (int k = 0; k < 3; ++k)
                text += std::string(form) + "," + digits + "," + std::to_string(10 + k) + "," + std::to_string(20 + k) +
                        "\n";
            bool ok = false;
            auto c = Import(text, &ok);
            EXPECT_TRUE(ok);
            ASSERT_EQ(c.tracks.size(), 2u);
            ASSERT_EQ(c.tracks[0].nums.size(), 3u);
            ASSERT_EQ(c.tracks[1].nums.size(), 3u);
            for (size_t k = 0; k < 3; ++k) {
                if (wholeSeconds) {
                    // Each value in its column at the time with its fraction.
                    EXPECT_EQ(c.tracks[0].nums[k].value, float(10 + k));
                    EXPECT_EQ(c.tracks[1].nums[k].value, float(20 + k));
                    EXPECT_EQ(c.tracks[0].nums[k].time, ParseDateTimeBias(form + ("," + digits), bed.bias, 0));
                } else {
                    EXPECT_EQ(c.tracks[0].nums[k].value, float(StrToDouble(digits)));
                    EXPECT_EQ(c.tracks[1].nums[k].value, float(10 + k));
                    EXPECT_EQ(c.tracks[0].nums[k].time, ParseDateTimeBias(form, bed.bias, 0));
                }
            }
            if (wholeSeconds) {
                EXPECT_TRUE(c.messages.empty()) << c.messages[0];
                continue;
            }
            ASSERT_EQ(c.messages.size(), 1u);
            EXPECT_NE(c.messages[0].find("3 rows hold more fields than the header's 3; their fields after column 3 "
                                         "were not read (row 2 holds \"20\" in column 4"),
                      std::string::npos)
                << c.messages[0];
        }
    }

    struct Case {
        const char* what;
        const char* name;  // the file's; TAB-separated where it ends in "tsv"
        std::string text;
        std::vector<float> a;  // the first column's values, one a second
        const char* said;      // in the one message, or nothing said
        // Each value's fraction of its second, where the rows are read with
        // the comma before the time's fraction.
        std::vector<double> fractions = {};
    };
    const Case cases[] = {
        // Every row holds one field more than the header by its fields, none
        // by the fraction: read the fraction's way, nothing said.
        {"a wave as Python's logging writes it",
         "a.csv",
         "Time,ECG\n13:00:00,000,1\n13:00:01,500,2\n",
         {1, 2},
         nullptr,
         {0, 0.5}},
        // A row with no field past the header rules the fraction out, where
        // its count of numbers would not: the fields' reading, its notes
        // past the header said.
        {"notes after the header's columns",
         "a.csv",
         "Time,HR,SpO2\n13:00:00,72,98,note\n13:00:01,73,97,\n13:00:02,74,96\n",
         {72, 73, 74},
         "1 row holds more fields than the header's 3; its fields after column 3 were not read (row 2 holds \"note\" "
         "in column 4; a time or number holding \",\" is written in quotes)"},
        // A field past the header in every row, one of them left empty
        // (neutral): the fraction's reading, whatever the count of numbers.
        {"a field past the header in every row, one empty",
         "a.csv",
         "Time,HR,SpO2\n13:00:00,72,98,note\n13:00:01,73,97,\n",
         {98, 97},
         nullptr,
         {0.72, 0.73}},
        {"a value past an untitled column",
         "a.csv",
         "Time,,B\n13:00:00,5,6,7\n13:00:01,8,9\n",
         {5, 8},
         "1 row holds more fields than the header's 3; its fields after column 3 were not read (row 2 holds \"7\" in "
         "column 4"},
        {"an untitled column is named by its number",
         "a.csv",
         "Time,,B,\n13:00:00,5,6,7,\n13:00:01,8,9,1,\n",
         {5, 8},
         "as time \"13:00:00\", column 2 \"5\", \"B\" \"6\", column 4 \"7\". With the comma before the time's "
         "fraction it reads as time \"13:00:00,5\", column 2 \"6\", \"B\" \"7\", column 4 \"\"."},
        {"a row past an untitled last column",
         "a.csv",
         "Time,A,\n13:00:00,5,6,7\n13:00:01,8\n",
         {5, 8},
         "1 row holds more fields than the header's 3"},
        {"every line ending in a separator, the header's too",
         "a.csv",
         "Time,A,B,\n13:00:00,250,1,2,\n13:00:01,500,3,4,\n",
         {250, 500},
         "2 rows (rows 2, 3) can be read two ways: a time of whole seconds, then digits, and one field more than the "
         "header's 4. They were read with the comma separating fields: row 2 as time \"13:00:00\", \"A\" \"250\", "
         "\"B\" \"1\", column 4 \"2\". With the comma before the time's fraction it reads as time \"13:00:00,250\", "
         "\"A\" \"1\", \"B\" \"2\", column 4 \"\"."},
        {"some rows",
         "a.csv",
         "Time,A\n13:00:00,250,5\n13:00:01,7\n13:00:02,2,9\n",
         {250, 7, 2},
         "2 rows hold more fields than the header's 2"},
        {"every row one field past the header", "a.csv",
         "Time,A\n" +
             [] {
                 std::string rows;
                 for (int k = 0; k < 12; ++k)
                     rows += "13:00:" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ",1,2\n";
                 return rows;
             }(),
         std::vector<float>(12, 2), nullptr, std::vector<double>(12, 0.1)},
        {"the rows named are the first ten", "a.csv",
         "Time,A,B,\n" +
             [] {
                 std::string rows;
                 for (int k = 0; k < 12; ++k)
                     rows += "13:00:" + std::string(k < 10 ? "0" : "") + std::to_string(k) + ",1,2,3,\n";
                 return rows;
             }(),
         std::vector<float>(12, 1), "12 rows (rows 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 and 2 more) can be read two ways"},
        // Rows that read one way only.
        {"two fields more than the header",
         "a.csv",
         "Time,A\n13:00:00,250,5,6\n13:00:01,7\n",
         {250, 7},
         "1 row holds more fields than the header's 2; its fields after column 2 were not read (row 2 holds \"5\" "
         "in column 3; a time or number holding \",\" is written in quotes)"},
        {"no digits after the time", "a.csv", "Time,A\n13:00:00,-2,5\n13:00:01,7\n", {-2, 7}, "row 2 holds \"5\""},
        {"numbers with a decimal comma, unquoted",
         "a.csv",
         "Time,A\n13:00:00.0,1,5\n13:00:01.0,2,25\n",
         {1, 2},
         "their fields after column 2 were not read"},
        {"separated by TAB", "a.tsv", "Time\tA\n13:00:00\t250\t5\n13:00:01\t7\n", {250, 7}, "row 2 holds \"5\""},
        {"a blank after the time", "a.csv", "Time,A\n13:00:00 ,250,5\n13:00:01,7\n", {250, 7}, "row 2 holds \"5\""},
        {"an empty field after the time", "a.csv", "Time,A\n13:00:00,1\n13:00:01,,5\n", {1}, "row 3 holds \"5\""},
        {"the header's columns hold every field",
         "a.csv",
         "Time,A,B\n13:00:00,500,1,\n13:00:01,2,7\n",
         {500, 2},
         nullptr},
    };
    const double base = ParseDateTimeBias("13:00:00", bed.bias, 0);
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir.file(c.name), c.text);
        Collector r;
        EXPECT_TRUE(ImportCsvTo(r, dir.file(c.name), std::string(c.name).ends_with("tsv") ? '\t' : ','));
        if (!c.said) {
            EXPECT_TRUE(r.messages.empty()) << r.messages[0];
        } else {
            ASSERT_EQ(r.messages.size(), 1u);
            EXPECT_NE(r.messages[0].find(c.said), std::string::npos) << r.messages[0];
        }
        ASSERT_FALSE(r.tracks.empty());
        const auto& a = r.tracks[0];
        ASSERT_EQ(a.nums.size(), c.a.size());
        for (size_t k = 0; k < c.a.size(); ++k) {
            EXPECT_EQ(a.nums[k].value, c.a[k]);
            EXPECT_NEAR(a.nums[k].time, base + double(k) + (c.fractions.empty() ? 0 : c.fractions[k]), 1e-6);
        }
    }
}

// Rows end with LF, CR LF, a CR alone (older spreadsheets) or CR CR LF:
// each reads the same rows, and a line break inside a quoted field stays
// in it.
TEST(CsvImport, EveryKindOfLineEndEndsARow)
{
    for (const std::string eol : {"\n", "\r\n", "\r", "\r\r\n"}) {
        SCOPED_TRACE(eol.size() == 1 && eol[0] == '\r' ? "CR" : std::to_string(eol.size()) + " bytes");
        std::string text = "Time,A,Note" + eol;
        for (int k = 0; k < 300; ++k)
            text += std::to_string(k * 0.01) + "," + std::to_string(k) + "," +
                    (k == 5 ? "\"two" + eol + "lines\"" : "") + eol;
        bool ok = false;
        auto c = Import(text, &ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(c.messages.empty()) << c.messages[0];
        ASSERT_EQ(c.tracks.size(), 2u);
        EXPECT_EQ(c.tracks[0].spec.rate, 100);
        EXPECT_EQ(c.tracks[0].Samples().size(), 300u);
        ASSERT_EQ(c.tracks[1].strs.size(), 1u);
        EXPECT_EQ(c.tracks[1].strs[0].text, "two" + eol + "lines");
        EXPECT_NEAR(c.tracks[1].strs[0].time - kCsvDefaultTimeBase, 0.05, 1e-6);
    }
}

// Numbers written with a decimal comma, quoted in a comma-separated file,
// are no numbers to this reader: their column becomes a text track and the
// user is told which column, with its first such cell. A text column that
// holds other texts too is not named.
TEST(CsvImport, DecimalCommaColumnsAreSaid)
{
    bool ok = false;
    auto c = Import("Time,ECG,Note,HR\n0,\"1,5\",\"a, b\",60\n0.01,\"-1,6\",\"2,5\",\n0.02,2,,\n", &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(c.tracks.size(), 3u);
    EXPECT_EQ(c.tracks[0].spec.kind, 5);
    ASSERT_EQ(c.tracks[0].strs.size(), 3u);
    EXPECT_EQ(c.tracks[0].strs[1].text, "-1,6");
    EXPECT_EQ(c.tracks[1].spec.kind, 5);
    EXPECT_EQ(c.tracks[2].spec.kind, 2);
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_TRUE(
        c.messages[0].ends_with("a.csv: numbers written with a decimal comma were read as text, as this "
                                "reader reads \".\" as the decimal point:\ncolumn 2 \"ECG\" (\"1,5\" in row 2)"))
        << c.messages[0];
}

namespace {
// A file's rows "t,HR,SpO2" one a second from the default start, with
// `mark` standing for HR in every tenth row from the fourth on.
std::string MarkedTable(const std::string& mark, int rows)
{
    std::string text = "Time,HR,SpO2\n";
    for (int k = 0; k < rows; ++k)
        text += std::to_string(k) + "," + (k % 10 == 3 ? mark : std::to_string(60 + k % 30)) + "," +
                std::to_string(90 + k % 10) + "\n";
    return text;
}
}  // namespace

// A cell of a numeric column that holds no number (blank, a dash, a lone
// point or sign, the missing-value words of R, pandas and databases, a
// spreadsheet's error values) is no
// value, never 0, wherever it stands in the file; the column stays numeric
// and the load says how many such cells each column held, with the first.
// Any other word, in any row, makes its column text: every cell kept as
// written, none read as 0.
TEST(CsvImport, CellsWithoutANumberAreNoValue)
{
    const char* marks[] = {"", "-", "--", "---", ".", "+", "NA", "N/A", "n/a", "NaN", "nan", "-nan", "+NaN", "null",
                           "NULL",
                           // A spreadsheet's error values, and pandas' na_rep words.
                           "#N/A", "#DIV/0!", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!", "#n/a", "?", "n.a.",
                           "N.A.", "missing", "Missing"};
    for (const std::string mark : marks) {
        SCOPED_TRACE("\"" + mark + "\"");
        bool ok = false;
        auto c = Import(MarkedTable(mark, 120), &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(c.tracks.size(), 2u);
        EXPECT_EQ(c.tracks[0].spec.kind, 2);
        ASSERT_EQ(c.tracks[0].nums.size(), 108u);
        for (const auto& n : c.tracks[0].nums) {
            const int k = int(std::lround(n.time - kCsvDefaultTimeBase));
            EXPECT_NE(k % 10, 3);
            EXPECT_EQ(n.value, float(60 + k % 30));
        }
        EXPECT_EQ(c.tracks[1].nums.size(), 120u);
        if (mark.empty()) {
            EXPECT_TRUE(c.messages.empty()) << c.messages[0];
            continue;
        }
        ASSERT_EQ(c.messages.size(), 1u);
        EXPECT_TRUE(c.messages[0].ends_with("a.csv: cells that hold no number were read as no value, not as 0:\n"
                                            "column 2 \"HR\": 12 cells (\"" +
                                            mark + "\" in row 5 the first)"))
            << c.messages[0];
    }

    // Past the rows whose steps set the rate: the same.
    std::string late = MarkedTable("1", 10100);
    late = ReplaceAll(late, "\n10050,60,", "\n10050,n/a,");
    late = ReplaceAll(late, "\n10060,70,", "\n10060,NA,");
    auto c = Import(late);
    ASSERT_EQ(c.tracks.size(), 2u);
    EXPECT_EQ(c.tracks[0].spec.kind, 2);
    EXPECT_EQ(c.tracks[0].nums.size(), 10098u);
    for (const auto& n : c.tracks[0].nums)
        EXPECT_NE(n.value, 0);
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_TRUE(c.messages[0].ends_with("column 2 \"HR\": 2 cells (\"n/a\" in row 10052 the first)")) << c.messages[0];
    for (const std::string word : {"error", "--1", " 72", "#NOTE", "#N/A!", "??", "n.a", "missed"}) {
        SCOPED_TRACE(word);
        auto text = Import(ReplaceAll(MarkedTable("1", 10100), "\n10060,70,", "\n10060," + word + ","));
        ASSERT_EQ(text.tracks.size(), 2u);
        EXPECT_EQ(text.tracks[0].spec.kind, 5);
        ASSERT_EQ(text.tracks[0].strs.size(), 10100u);
        EXPECT_EQ(text.tracks[0].strs[10060].text, word);
        EXPECT_EQ(text.tracks[0].strs[10061].text, "71");
        EXPECT_TRUE(text.messages.empty()) << text.messages[0];
    }

    // A column of words stays text, its numbers and marks among its texts;
    // a single column's cell without a number is a missing sample.
    auto notes = Import("Time,Note,Code\n0,start,A1\n1,NA,B2\n2,,7\n3,stop,\n");
    ASSERT_EQ(notes.tracks.size(), 2u);
    EXPECT_EQ(notes.tracks[0].spec.kind, 5);
    EXPECT_EQ(notes.tracks[0].strs.size(), 3u);
    EXPECT_EQ(notes.tracks[1].spec.kind, 5);
    EXPECT_EQ(notes.tracks[1].strs.size(), 3u);
    EXPECT_TRUE(notes.messages.empty()) << notes.messages[0];
    auto single = Import("Pleth\n1\n-\n3\n");
    ASSERT_EQ(single.tracks.size(), 1u);
    EXPECT_EQ(single.tracks[0].Samples(), (std::vector<float>{1, 3}));
    ASSERT_EQ(single.messages.size(), 1u);
    EXPECT_NE(single.messages[0].find("column 1 \"Pleth\": 1 cell (\"-\" in row 3)"), std::string::npos)
        << single.messages[0];
}

// A column that holds marks of no value and no number in any row (an
// exported text track whose texts are "---" or "-") is a text track: its
// texts are kept, in a file of that column alone too. A column that holds a
// number anywhere stays numeric.
TEST(CsvImport, AColumnOfMarksAloneIsText)
{
    bool ok = false;
    auto c = Import("#dtstart,2024-03-05 14:07:09.000000\nTime,HR,Mode,Event\n0.000000,72,---,\n1.000000,,-,\n"
                    "2.000000,74,,\n3.000000,75,---,\n",
                    &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(c.tracks.size(), 2u);
    EXPECT_EQ(c.tracks[0].spec.kind, 2);
    EXPECT_EQ(c.tracks[0].nums.size(), 3u);
    EXPECT_EQ(c.tracks[1].spec.name, "Mode");
    EXPECT_EQ(c.tracks[1].spec.kind, 5);
    ASSERT_EQ(c.tracks[1].strs.size(), 3u);
    EXPECT_EQ(c.tracks[1].strs[0].text, "---");
    EXPECT_EQ(c.tracks[1].strs[1].text, "-");
    EXPECT_EQ(c.tracks[1].strs[2].time, c.tracks[1].strs[0].time + 3);
    EXPECT_TRUE(c.messages.empty()) << c.messages[0];

    auto alone = Import("Time,Mode\n0,---\n1,NA\n", &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(alone.tracks.size(), 1u);
    EXPECT_EQ(alone.tracks[0].spec.kind, 5);
    EXPECT_EQ(alone.tracks[0].strs.size(), 2u);

    auto late = Import("Time,HR\n0,-\n1,-\n2,73\n", &ok);
    ASSERT_EQ(late.tracks.size(), 1u);
    EXPECT_EQ(late.tracks[0].spec.kind, 2);
    ASSERT_EQ(late.tracks[0].nums.size(), 1u);
    EXPECT_EQ(late.tracks[0].nums[0].value, 73);
}

// A number beyond what a track's value holds is no value, said; the other
// cells of its column and file load.
TEST(CsvImport, ACellBeyondATracksRangeIsNoValue)
{
    bool ok = false;
    auto c = Import("Time,HR,X\n0,60,1\n1,61,1e39\n2,62,-5e38\n3,63,2\n4,64,1e400\n5,65,1e-400\n", &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(c.tracks.size(), 2u);
    EXPECT_EQ(c.tracks[0].nums.size(), 6u);
    ASSERT_EQ(c.tracks[1].nums.size(), 3u);
    EXPECT_EQ(c.tracks[1].nums[0].value, 1);
    EXPECT_EQ(c.tracks[1].nums[1].value, 2);
    EXPECT_EQ(c.tracks[1].nums[2].value, 0);
    for (const auto& n : c.tracks[1].nums)
        EXPECT_TRUE(std::isfinite(n.value));
    ASSERT_EQ(c.messages.size(), 1u);
    EXPECT_TRUE(c.messages[0].ends_with("a.csv: cells beyond what a track's value holds (+/-3.4e38) were read as no "
                                        "value:\ncolumn 3 \"X\": 3 cells (\"1e39\" in row 3 the first)"))
        << c.messages[0];

    // An infinity as C, numpy, pandas and R write it is such a number, not
    // a word that would make its column text.
    auto inf =
        Import("Time,HR,X\n0,60,1\n1,61,inf\n2,62,-Inf\n3,63,+INF\n4,64,Infinity\n5,65,-infinity\n6,66,2\n", &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(inf.tracks.size(), 2u);
    EXPECT_EQ(inf.tracks[1].spec.kind, 2);
    ASSERT_EQ(inf.tracks[1].nums.size(), 2u);
    EXPECT_EQ(inf.tracks[1].nums[1].value, 2);
    ASSERT_EQ(inf.messages.size(), 1u);
    EXPECT_TRUE(inf.messages[0].ends_with("column 3 \"X\": 5 cells (\"inf\" in row 3 the first)")) << inf.messages[0];
    // "inf" inside a word is a word.
    auto words = Import("Time,X\n0,1\n1,info\n2,infinite\n");
    ASSERT_EQ(words.tracks.size(), 1u);
    EXPECT_EQ(words.tracks[0].spec.kind, 5);

    // A wave keeps its other samples.
    std::string wave = "Time,W\n";
    for (int k = 0; k < 300; ++k)
        wave += std::to_string(k * 0.01) + "," + (k == 150 ? "3.5e38" : "1") + "\n";
    auto w = Import(wave, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(w.tracks.size(), 1u);
    EXPECT_EQ(w.tracks[0].spec.kind, 1);
    const auto samples = w.tracks[0].Samples();
    EXPECT_EQ(std::count(samples.begin(), samples.end(), 1.0f), 299);
    for (float v : samples)
        EXPECT_TRUE(std::isfinite(v) || std::isnan(v));
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_NE(w.messages[0].find("column 2 \"W\": 1 cell (\"3.5e38\" in row 152)"), std::string::npos) << w.messages[0];
}

// A row whose time cell is empty (a spreadsheet's footnote under the
// table, a row left without its time) is no row of the table: skipped and
// said, in files of dates and of seconds, never a refusal and never a
// value placed at a time.
TEST(CsvImport, ARowWithoutATimeIsSkippedAndSaid)
{
    const Collector bed;  // its bias
    const double at9 = ParseDateTimeBias("2024-03-05 14:07:09", bed.bias, 0);
    struct Case {
        const char* what;
        std::string text;
        std::vector<float> hr;
        std::vector<double> times;  // after the first row's
        const char* said;
    } cases[] = {
        {"a footnote under a spreadsheet's table",
         "\xEF\xBB\xBFTime,HR\r\n2024-03-05 14:07:09,72\r\n2024-03-05 14:07:10,73\r\n,\r\n,,Source: ward export\r\n",
         {72, 73},
         {0, 1},
         "1 row without a time was skipped (row 5: \",,Source: ward export\")"},
        {"an empty time among dates",
         "Time,HR\n2024-03-05 14:07:09,72\n2024-03-05 14:07:10,73\n,74\n2024-03-05 14:07:11,75\n",
         {72, 73, 75},
         {0, 1, 2},
         "1 row without a time was skipped (row 4: \",74\")"},
        {"an empty first time among dates",
         "Time,HR\n,71\n2024-03-05 14:07:09,72\n2024-03-05 14:07:10,73\n",
         {72, 73},
         {0, 1},
         "1 row without a time was skipped (row 2: \",71\")"},
        {"an empty time among seconds",
         "Time,HR\n0,72\n1,73\n,74\n\" \",76\n2,75\n",
         {72, 73, 75},
         {0, 1, 2},
         "2 rows without a time were skipped (row 4: \",74\")"},
        // A word where seconds stand is no time of any kind: its row is
        // skipped, not placed at 0 s nor refused as a date among seconds.
        {"a total under seconds",
         "Time,HR\nTotal,145\n0,72\n1,73\nTotal,145\n-,146\n2,75\n",
         {72, 73, 75},
         {0, 1, 2},
         "3 rows whose time could not be read were skipped (row 2 holds \"Total\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        auto r = Import(c.text, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(r.tracks.size(), 1u);
        ASSERT_EQ(r.tracks[0].nums.size(), c.hr.size());
        const double first = std::string(c.what).find("seconds") != std::string::npos ? kCsvDefaultTimeBase : at9;
        for (size_t k = 0; k < c.hr.size(); ++k) {
            EXPECT_EQ(r.tracks[0].nums[k].value, c.hr[k]);
            EXPECT_NEAR(r.tracks[0].nums[k].time, first + c.times[k], 1e-6);
        }
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_TRUE(r.messages[0].ends_with("a.csv: " + std::string(c.said))) << r.messages[0];
    }
    // No row with a time: refused with that reason.
    bool ok = true;
    auto none = Import("Time,HR\n,72\n,73\n", &ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(none.messages.size(), 1u);
    EXPECT_TRUE(none.messages[0].ends_with("no row under the header holds a time in its first column"))
        << none.messages[0];
}

// Tables written with their row numbers, as pandas' to_csv() and R's
// write.csv() write their index: an untitled first column of rising whole
// numbers beside a column of dates is no time. It is skipped and said, and
// every value stands at its row's date. An untitled first column that does
// not count rows, or counts beside no dates, is read as it stands.
TEST(CsvImport, AColumnOfRowNumbersIsNotTheTime)
{
    const Collector bed;  // its bias
    const double at9 = ParseDateTimeBias("2024-03-05 14:07:09", bed.bias, 0);
    struct Case {
        const char* what;
        std::string text;
        const char* said;
    } cases[] = {
        {"pandas with its index",
         ",time,HR,SpO2\n0,2024-03-05 14:07:09,72.0,98.0\n1,2024-03-05 14:07:10,,97.0\n2,2024-03-05 "
         "14:07:11,74.0,96.0\n",
         "a.csv: the untitled first column holds row numbers (\"0\", \"1\", ...), not times: it was not read, and the "
         "times were read from column 2 \"time\""},
        {"R's write.csv",
         "\"\",\"time\",\"HR\",\"SpO2\"\n\"1\",\"2024-03-05 14:07:09\",72,98\n\"2\",\"2024-03-05 14:07:10\",NA,97\n"
         "\"3\",\"2024-03-05 14:07:11\",74,96\n",
         "a.csv: the untitled first column holds row numbers (\"1\", \"2\", ...), not times: it was not read, and the "
         "times were read from column 2 \"time\"\ncells that hold no number were read as no value, not as 0:\n"
         "column 3 \"HR\": 1 cell (\"NA\" in row 3)"},
        {"pandas filtered",
         ",time,HR,SpO2\n4,2024-03-05 14:07:09,72,98\n7,2024-03-05 14:07:10,,97\n9,2024-03-05 "
         "14:07:11,74,96\n",
         "a.csv: the untitled first column holds row numbers (\"4\", \"7\", ...)"},
        // Row names that do not rise (a frame sorted by another column) are
        // row names all the same: the header's empty title states them.
        {"pandas sorted",
         ",time,HR,SpO2\n5,2024-03-05 14:07:09,72,98\n3,2024-03-05 14:07:10,,97\n2,2024-03-05 "
         "14:07:11,74,96\n",
         "a.csv: the untitled first column holds row numbers (\"5\", \"3\", ...)"},
        {"pandas without its index",
         "time,HR,SpO2\n2024-03-05 14:07:09,72.0,98.0\n2024-03-05 14:07:10,,97.0\n2024-03-05 14:07:11,74.0,96.0\n",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        auto r = Import(c.text, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(r.tracks.size(), 2u);
        EXPECT_EQ(r.tracks[0].spec.name, "HR");
        ASSERT_EQ(r.tracks[0].nums.size(), 2u);
        EXPECT_EQ(r.tracks[0].nums[0].value, 72);
        EXPECT_EQ(r.tracks[0].nums[0].time, at9);
        EXPECT_EQ(r.tracks[0].nums[1].value, 74);
        EXPECT_EQ(r.tracks[0].nums[1].time, at9 + 2);
        ASSERT_EQ(r.tracks[1].nums.size(), 3u);
        EXPECT_EQ(r.tracks[1].nums[1].time, at9 + 1);
        if (!c.said) {
            EXPECT_TRUE(r.messages.empty()) << r.messages[0];
            continue;
        }
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_NE(r.messages[0].find(c.said), std::string::npos) << r.messages[0];
    }

    // A time left out beside its row number (pandas writes NaT as an empty
    // cell, R a missing time as NA) is a row without a time, skipped and
    // said: the row numbers are still no time.
    for (const std::string missing : {"", "NA"}) {
        SCOPED_TRACE("\"" + missing + "\"");
        bool ok = false;
        auto r = Import(",time,HR\n0,2024-03-05 14:07:09,72\n1," + missing +
                            ",73\n2,2024-03-05 14:07:11,74\n3,2024-03-05 14:07:12,75\n",
                        &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(r.tracks.size(), 1u);
        EXPECT_EQ(r.tracks[0].spec.name, "HR");
        ASSERT_EQ(r.tracks[0].nums.size(), 3u);
        EXPECT_EQ(r.tracks[0].nums[0].time, at9);
        EXPECT_EQ(r.tracks[0].nums[1].value, 74);
        EXPECT_EQ(r.tracks[0].nums[1].time, at9 + 2);
        std::string said;
        for (const std::string& m : r.messages)
            said += m + "\n";
        EXPECT_NE(said.find("the untitled first column holds row numbers"), std::string::npos) << said;
        EXPECT_NE(said.find(missing.empty() ? "1 row without a time was skipped"
                                            : "1 row whose time could not be read was skipped (row 3 holds \"NA\")"),
                  std::string::npos)
            << said;
    }
    // Numbers beside no time in any row, or in fewer rows than not (a
    // column of notes that now and then hold a clock time), or beside
    // numbers that go back, are the time: no other column can be.
    const std::pair<const char*, const char*> kept[] = {
        {",time,HR\n0,,72\n1,NA,73\n2,,74\n", "time"},
        {",Note,HR\n0,,72\n1,12:00:05,73\n2,,74\n", "Note"},
        {",SpO2,HR\n0,98,72\n1,97,73\n2,96,74\n", "SpO2"},
    };
    for (const auto& [text, name] : kept) {
        SCOPED_TRACE(text);
        auto r = Import(text);
        ASSERT_EQ(r.tracks.size(), 2u);
        EXPECT_EQ(r.tracks[0].spec.name, name);
        EXPECT_EQ(r.tracks[1].spec.name, "HR");
        ASSERT_EQ(r.tracks[1].nums.size(), 3u);
        EXPECT_EQ(r.tracks[1].nums[2].value, 74);
    }
    auto seconds = Import(",HR,SpO2\n0,72,98\n1,71,97\n");
    ASSERT_EQ(seconds.tracks.size(), 2u);
    EXPECT_EQ(seconds.tracks[0].spec.name, "HR");
    ASSERT_EQ(seconds.tracks[0].nums.size(), 2u);
    EXPECT_EQ(seconds.tracks[0].nums[1].time, kCsvDefaultTimeBase + 1);
    EXPECT_TRUE(seconds.messages.empty()) << seconds.messages[0];

    // pandas' index beside a column its header titles the time, of seconds:
    // the seconds are the times, half a second apart, and the index is said.
    for (const char* title : {"time", "Time (s)", "timestamp"}) {
        SCOPED_TRACE(title);
        auto r = Import(std::string(",") + title + ",HR\n0,0.0,72\n1,0.5,73\n2,1.0,74\n3,1.5,75\n");
        ASSERT_EQ(r.tracks.size(), 1u);
        EXPECT_EQ(r.tracks[0].spec.name, "HR");
        ASSERT_EQ(r.tracks[0].nums.size(), 4u);
        EXPECT_EQ(r.tracks[0].nums[3].value, 75);
        EXPECT_EQ(r.tracks[0].nums[3].time, kCsvDefaultTimeBase + 1.5);
        ASSERT_FALSE(r.messages.empty());
        EXPECT_NE(r.messages[0].find("the untitled first column holds row numbers"), std::string::npos)
            << r.messages[0];
    }
}

// Row names as R and pandas write them: the header's own shape (an empty
// first title, or one field fewer than every row) states them, whatever
// the names are and whatever the columns are titled; the time is the column
// the rest of the file reads as times. Row names are the time only where no
// other column can be, and a first column of seconds since 1970 is a time.
TEST(CsvImport, TheHeadersShapeSaysWhereTheRowNamesAre)
{
    const Collector bed;  // its bias
    const double at9 = ParseDateTimeBias("2024-03-05 14:07:09", bed.bias, 0);
    constexpr int kRows = 60;
    auto date = [](int k) {
        char text[32];
        std::snprintf(text, sizeof text, "2024-03-05 14:%02d:%02d", 7 + (9 + k) / 60, (9 + k) % 60);
        return std::string(text);
    };
    auto hr = [](int k) { return 60 + k % 30; };
    auto spo2 = [](int k) { return 90 + k % 9; };
    struct Expected {
        std::string name;
        std::vector<std::pair<double, float>> values;
    };
    struct Case {
        std::string what;
        std::string file;
        std::string text;
        std::vector<Expected> tracks;
        std::string said;  // in the messages; empty: nothing said
    };
    // HR and SpO2 at the rows' times; R's NA for HR in row 7.
    auto hrAndSpo2 = [&](std::function<double(int)> time) {
        Expected a{"HR", {}}, b{"SpO2", {}};
        for (int k = 0; k < kRows; ++k) {
            if (k != 7)
                a.values.push_back({time(k), float(hr(k))});
            b.values.push_back({time(k), float(spo2(k))});
        }
        return std::vector<Expected>{a, b};
    };
    auto atDate = [&](int k) { return at9 + k; };
    auto rows = [&](std::function<std::string(int)> row) {
        std::string text;
        for (int k = 0; k < kRows; ++k)
            text += row(k) + "\n";
        return text;
    };
    auto hrCell = [&](int k) { return k == 7 ? std::string("NA") : std::to_string(hr(k)); };
    std::vector<Case> cases = {
        {"R write.table, sep \",\"", "a.csv", "\"time\",\"HR\",\"SpO2\"\n" + rows([&](int k) {
                                                  return "\"" + std::to_string(k + 1) + "\",\"" + date(k) + "\"," +
                                                         hrCell(k) + "," + std::to_string(spo2(k));
                                              }),
         hrAndSpo2(atDate),
         "every row holds one field more than the header's 3: the first column holds row numbers (\"1\", \"2\", "
         "...), not times: it was not read, and the times were read from column 2 \"time\"\ncells that hold no "
         "number were read as no value, not as 0:\ncolumn 3 \"HR\": 1 cell (\"NA\" in row 9)"},
        {"R write.table, sep \",\", quote FALSE", "a.csv", "time,HR,SpO2\n" + rows([&](int k) {
                                                               return std::to_string(k + 1) + "," + date(k) + "," +
                                                                      hrCell(k) + "," + std::to_string(spo2(k));
                                                           }),
         hrAndSpo2(atDate), "the first column holds row numbers (\"1\", \"2\", ...), not times"},
        {"R write.table, sep TAB", "a.tsv", "\"time\"\t\"HR\"\t\"SpO2\"\n" + rows([&](int k) {
                                                return "\"" + std::to_string(k + 1) + "\"\t\"" + date(k) + "\"\t" +
                                                       hrCell(k) + "\t" + std::to_string(spo2(k));
                                            }),
         hrAndSpo2(atDate), "the first column holds row numbers (\"1\", \"2\", ...), not times"},
        {"R write.table, sep TAB, quote FALSE", "a.tsv", "time\tHR\tSpO2\n" + rows([&](int k) {
                                                             return std::to_string(k + 1) + "\t" + date(k) + "\t" +
                                                                    hrCell(k) + "\t" + std::to_string(spo2(k));
                                                         }),
         hrAndSpo2(atDate), "the first column holds row numbers (\"1\", \"2\", ...), not times"},
        {"R write.csv, text row names", "a.csv", "\"\",\"time\",\"HR\",\"SpO2\"\n" + rows([&](int k) {
                                                     return "\"bed " + std::to_string(k) + "\",\"" + date(k) + "\"," +
                                                            hrCell(k) + "," + std::to_string(spo2(k));
                                                 }),
         hrAndSpo2(atDate),
         "the untitled first column holds row names (\"bed 0\", \"bed 1\", ...), not times: it was not read, and "
         "the times were read from column 2 \"time\""},
        {"pd.concat: the index restarts", "a.csv", ",time,HR,SpO2\n" + rows([&](int k) {
                                                       return std::to_string(k % 30) + "," + date(k) + "," +
                                                              (k == 7 ? "" : std::to_string(hr(k)) + ".0") + "," +
                                                              std::to_string(spo2(k)) + ".0";
                                                   }),
         hrAndSpo2(atDate), "the untitled first column holds row numbers (\"0\", \"1\", ...), not times"},
        {"R write.table without a time column: the row names are the only time", "a.csv",
         "\"HR\",\"SpO2\"\n" + rows([&](int k) {
             return "\"" + std::to_string(k + 1) + "\"," + hrCell(k) + "," + std::to_string(spo2(k));
         }),
         hrAndSpo2([](int k) { return kCsvDefaultTimeBase + k + 1; }),
         "every row holds one field more than the header's 2: the first column holds row numbers (\"1\", \"2\", "
         "...): they were read as the times"},
        {"an untitled first column of seconds since 1970",
         "a.csv",
         ",count,HR\n" + rows([&](int k) {
             return std::to_string(1709647629 + k) + "," + std::to_string(k) + "," + std::to_string(hr(k));
         }),
         {[&] {
              Expected count{"count", {}};
              for (int k = 0; k < kRows; ++k)
                  count.values.push_back({1709647629.0 + k, float(k)});
              return count;
          }(),
          [&] {
              Expected h{"HR", {}};
              for (int k = 0; k < kRows; ++k)
                  h.values.push_back({1709647629.0 + k, float(hr(k))});
              return h;
          }()},
         ""},
    };
    // A separator after every row's last field adds an empty field, no row
    // name: the first column stays the time beside a rising column.
    {
        Case c{"seconds, every row ending in a separator",
               "a.csv",
               "Time (s),count,HR\n" + rows([&](int k) {
                   return std::to_string(k) + ".5," + std::to_string(k) + "," + std::to_string(hr(k)) + ",";
               }),
               {},
               ""};
        Expected count{"count", {}}, h{"HR", {}};
        for (int k = 0; k < kRows; ++k) {
            count.values.push_back({kCsvDefaultTimeBase + k + 0.5, float(k)});
            h.values.push_back({kCsvDefaultTimeBase + k + 0.5, float(hr(k))});
        }
        c.tracks = {count, h};
        cases.push_back(c);
    }
    // pandas' index beside seconds, under the titles tables give them.
    for (const std::string title : {"t", "sec", "seconds", "elapsed", "Elapsed time", "Zeit", "\"t\""}) {
        const bool r = title.starts_with('"');  // R's write.table: no title over the row names
        Case c{"seconds titled " + title,
               "a.csv",
               (r ? "" : ",") + title + ",HR\n" + rows([&](int k) {
                   char time[32];
                   std::snprintf(time, sizeof time, "%.3f", 0.004 * k);
                   return std::to_string(r ? k + 1 : k) + "," + time + "," + std::to_string(hr(k));
               }),
               {},
               r ? "every row holds one field more than the header's 2: the first column holds row numbers"
                 : "the untitled first column holds row numbers (\"0\", \"1\", ...), not times"};
        Expected h{"HR", {}};
        for (int k = 0; k < kRows; ++k)
            h.values.push_back({kCsvDefaultTimeBase + 0.004 * k, float(hr(k))});
        c.tracks = {h};
        cases.push_back(c);
    }
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(dir.file(c.file), c.text);
        Collector r;
        EXPECT_TRUE(ImportCsvTo(r, dir.file(c.file), c.file.ends_with("tsv") ? '\t' : ','));
        std::string said;
        for (const std::string& m : r.messages)
            said += m + "\n";
        if (c.said.empty())
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
        ASSERT_EQ(r.tracks.size(), c.tracks.size()) << said;
        for (size_t j = 0; j < c.tracks.size(); ++j) {
            const auto& t = r.tracks[j];
            const Expected& e = c.tracks[j];
            EXPECT_EQ(t.spec.name, e.name);
            std::vector<std::pair<double, float>> got;
            for (const auto& n : t.nums)
                got.push_back({n.time, n.value});
            for (const auto& w : t.waves)
                for (size_t i = 0; i < w.samples.size(); ++i)
                    got.push_back({w.time + double(i) / double(w.rate ? w.rate : t.spec.rate), w.samples[i]});
            ASSERT_EQ(got.size(), e.values.size()) << e.name;
            for (size_t k = 0; k < got.size(); ++k) {
                EXPECT_NEAR(got[k].first, e.values[k].first, 1e-3) << e.name << " " << k;
                EXPECT_EQ(got[k].second, e.values[k].second) << e.name << " " << k;
            }
        }
    }
}

// The header is the row the file states as one: numpy's savetxt writes it
// as a "#" line over rows of as many fields; Octave's csvwrite and MATLAB's
// writematrix write none, their first row data like the rest. No row is
// lost, no number becomes a name, and tracks without a name are said.
TEST(CsvImport, AHeaderIsTheRowTheFileStatesAsOne)
{
    constexpr int kRows = 500;
    auto t = [](int k) { return 0.004 * k; };
    auto ecg = [](int k) { return std::sin(0.2 * k); };
    auto resp = [](int k) { return 10 + std::cos(0.01 * k); };
    auto rows = [&](const char* format, int columns) {
        std::string all;
        for (int k = 0; k < kRows; ++k) {
            const double v[3] = {t(k), ecg(k), resp(k)};
            for (int j = 0; j < columns; ++j) {
                char cell[64];
                std::snprintf(cell, sizeof cell, format, v[j]);
                all += (j ? "," : "") + std::string(cell);
            }
            all += "\n";
        }
        return all;
    };
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> names;
        const char* said;  // nullptr: nothing said
    };
    const Case cases[] = {
        {"numpy savetxt, its default comment", "# time,ECG\n" + rows("%.18e", 2), {"ECG"}, nullptr},
        {"numpy savetxt, comments \"#\"", "#time,ECG,Resp\n" + rows("%.18e", 3), {"ECG", "Resp"}, nullptr},
        {"numpy savetxt, a line of its own above the header",
         "# recorded at bed 4\n# time,ECG\n" + rows("%.18e", 2),
         {"ECG"},
         nullptr},
        {"Octave csvwrite",
         rows("%.16g", 3),
         {"TRK_1", "TRK_2"},
         "the file has no header: its first row holds numbers only and was read as data, and the tracks are named "
         "by their column (TRK_1, TRK_2)"},
        {"MATLAB writematrix", rows("%.15g", 2), {"TRK_1"}, "the tracks are named by their column (TRK_1)"},
        // A "#" line of another field count, or of numbers, is a comment:
        // the rows have no header.
        {"a note above rows without a header",
         "# exported 2024-03-05\n" + rows("%.16g", 2),
         {"TRK_1"},
         "the file has no header"},
        {"a \"#\" line of numbers", "# 1,2\n" + rows("%.16g", 2), {"TRK_1"}, "the file has no header"},
        // A header row of names under a "#" line: the header, as ever.
        {"a note above a header", "# exported 2024-03-05\ntime,ECG\n" + rows("%.16g", 2), {"ECG"}, nullptr},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        auto r = Import(c.text, &ok);
        EXPECT_TRUE(ok);
        if (!c.said) {
            EXPECT_TRUE(r.messages.empty()) << r.messages[0];
        } else {
            ASSERT_EQ(r.messages.size(), 1u);
            EXPECT_NE(r.messages[0].find(c.said), std::string::npos) << r.messages[0];
        }
        ASSERT_EQ(r.tracks.size(), c.names.size());
        for (size_t j = 0; j < c.names.size(); ++j) {
            const auto& track = r.tracks[j];
            EXPECT_EQ(track.spec.name, c.names[j]);
            EXPECT_EQ(track.spec.rate, 250);
            ASSERT_FALSE(track.waves.empty());
            EXPECT_NEAR(track.waves[0].time, kCsvDefaultTimeBase, 1e-9);
            const std::vector<float> samples = track.Samples();
            ASSERT_EQ(samples.size(), size_t(kRows));
            for (int k = 0; k < kRows; ++k)
                EXPECT_NEAR(samples[size_t(k)], j == 0 ? ecg(k) : resp(k), 1e-6) << k;
        }
    }
    // Without a header, no title is left empty over row names: a rising
    // second column is a track like the others, the first the time.
    std::string counted;
    for (int k = 0; k < kRows; ++k)
        counted += std::to_string(k) + "," + std::to_string(k * 2) + "," + std::to_string(k % 7) + "\n";
    auto r = Import(counted);
    ASSERT_EQ(r.tracks.size(), 2u);
    EXPECT_EQ(r.tracks[0].spec.name, "TRK_1");
    ASSERT_EQ(r.tracks[0].nums.size(), size_t(kRows));
    EXPECT_EQ(r.tracks[0].nums[3].value, 6);
    EXPECT_EQ(r.tracks[0].nums[3].time, kCsvDefaultTimeBase + 3);
}

// Logs as Python's logging writes them, the time's milliseconds after an
// unquoted comma: the whole file's facts choose the reading, and where they
// do, nothing is asked. Four rows a second, whose whole seconds repeat by
// the fields' reading: every value at its millisecond, in its column. A
// log that appends a word to a few rows: only the fields' reading gives
// SpO2 its numbers, and the words past the header are said.
TEST(CsvImport, ALogsFactsChooseItsReading)
{
    const Collector bed;  // its bias
    const double at9 = ParseDateTimeBias("2024-03-05 14:07:09", bed.bias, 0);
    std::string log = "Time,ECG\n";
    for (int k = 0; k < 200; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "2024-03-05 14:%02d:%02d,%03d,%.2f\n", 7 + (9 + k / 4) / 60, (9 + k / 4) % 60,
                      250 * (k % 4), 0.5 + 0.01 * k);
        log += line;
    }
    bool ok = false;
    auto c = Import(log, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(c.messages.empty()) << c.messages[0];
    ASSERT_EQ(c.tracks.size(), 1u);
    EXPECT_EQ(c.tracks[0].spec.name, "ECG");
    ASSERT_EQ(c.tracks[0].nums.size(), 200u);
    for (size_t k = 0; k < 200; ++k) {
        EXPECT_FLOAT_EQ(c.tracks[0].nums[k].value, float(0.5 + 0.01 * double(k)));
        EXPECT_NEAR(c.tracks[0].nums[k].time, at9 + 0.25 * double(k), 1e-6);
    }

    // Every line ending in a separator, the header's too: both readings
    // give the titled columns their numbers and fit the header; only the
    // fraction's times rise.
    std::string ended = "Time,ECG,Resp,\n";
    for (int k = 0; k < 40; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "2024-03-05 14:07:%02d,%03d,%d,%d,\n", 9 + k / 4, 250 * (k % 4), k, 100 + k);
        ended += line;
    }
    auto e = Import(ended, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(e.messages.empty()) << e.messages[0];
    ASSERT_EQ(e.tracks.size(), 2u);
    ASSERT_EQ(e.tracks[0].nums.size(), 40u);
    for (size_t k = 0; k < 40; ++k) {
        EXPECT_EQ(e.tracks[0].nums[k].value, float(k));
        EXPECT_NEAR(e.tracks[0].nums[k].time, at9 + 0.25 * double(k), 1e-6);
        EXPECT_EQ(e.tracks[1].nums[k].value, float(100 + k));
    }

    std::string words = "Time,HR,SpO2\n";
    for (int k = 0; k < 120; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "2024-03-05 14:%02d:%02d,%d,%d%s\n", 7 + (9 + k) / 60, (9 + k) % 60,
                      60 + k % 30, 90 + k % 10, k % 30 == 7 ? ",alarm" : "");
        words += line;
    }
    auto w = Import(words, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(w.tracks.size(), 2u);
    ASSERT_EQ(w.tracks[0].nums.size(), 120u);
    ASSERT_EQ(w.tracks[1].nums.size(), 120u);
    for (size_t k = 0; k < 120; ++k) {
        EXPECT_EQ(w.tracks[0].nums[k].value, float(60 + k % 30));
        EXPECT_EQ(w.tracks[1].nums[k].value, float(90 + k % 10));
        EXPECT_EQ(w.tracks[0].nums[k].time, at9 + double(k));
    }
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_NE(w.messages[0].find("4 rows hold more fields than the header's 3; their fields after column 3 were "
                                 "not read (row 9 holds \"alarm\" in column 4"),
              std::string::npos)
        << w.messages[0];

    // Digits after the time of varying widths are no fraction, which is
    // written to a fixed width: a header that leaves a column untitled
    // keeps its values in their columns, and the field past it is said.
    auto widths = Import("Time,HR\n2024-03-05 14:07:09,72,98\n2024-03-05 14:07:10,100,97\n"
                         "2024-03-05 14:07:11,99,96\n",
                         &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(widths.tracks.size(), 1u);
    ASSERT_EQ(widths.tracks[0].nums.size(), 3u);
    EXPECT_EQ(widths.tracks[0].nums[0].value, 72);
    EXPECT_EQ(widths.tracks[0].nums[0].time, at9);
    EXPECT_EQ(widths.tracks[0].nums[1].value, 100);
    EXPECT_EQ(widths.tracks[0].nums[1].time, at9 + 1);
    ASSERT_EQ(widths.messages.size(), 1u);
    EXPECT_NE(widths.messages[0].find("3 rows hold more fields than the header's 2"), std::string::npos)
        << widths.messages[0];
}

// Logs as Python's logging writes them, in the shapes real loggers give:
// a cell left empty here and there, a sparse column, a note or level column
// of words, fractions written to varying widths. The facts that rule the
// fields' reading out (whole seconds repeating where the fractions rise; a
// field past the header in every row, an empty one neutral) choose the
// fraction's reading before any count of numbers: every value in its
// column at its millisecond, nothing asked.
TEST(CsvImport, ALogsBlankCellsDoNotTipItsReading)
{
    const Collector bed;  // its bias
    const double at9 = ParseDateTimeBias("2024-03-05 14:07:09", bed.bias, 0);
    // The time of row k at `perSecond` rows a second, its fraction written
    // as `fraction` gives it.
    auto stamp = [](int k, int perSecond, const std::string& fraction) {
        const int s = 9 + k / perSecond;
        char line[64];
        std::snprintf(line, sizeof line, "2024-03-05 14:%02d:%02d,%s", 7 + s / 60, s % 60, fraction.c_str());
        return std::string(line);
    };
    auto ms = [](int k, int perSecond) {
        char text[8];
        std::snprintf(text, sizeof text, "%03d", 1000 / perSecond * (k % perSecond));
        return std::string(text);
    };
    struct Column {
        std::string name;
        std::function<std::string(int)> cell;  // row k's cell, as written
    };
    struct Case {
        const char* what;
        int perSecond;
        std::function<std::string(int)> fraction;  // row k's digits after the comma
        std::vector<Column> columns;
        std::function<double(int)> fractionOf;  // of row k's second
    };
    auto number = [](int base, int skip) {
        return [=](int k) { return k == skip ? std::string() : std::to_string(base + k % 30); };
    };
    const int rows = 200;
    const Case cases[] = {
        {"ECG at 4 rows a second, one cell empty",
         4,
         [&](int k) { return ms(k, 4); },
         {{"ECG", number(100, 57)}},
         [](int k) { return 0.25 * (k % 4); }},
        {"HR and SpO2 at 4 rows a second, one SpO2 empty",
         4,
         [&](int k) { return ms(k, 4); },
         {{"HR", number(60, -1)}, {"SpO2", number(80, 101)}},
         [](int k) { return 0.25 * (k % 4); }},
        {"HR and SpO2 once a second, one SpO2 empty",
         1,
         [](int k) { return std::to_string(100 + k % 900); },
         {{"HR", number(60, -1)}, {"SpO2", number(80, 13)}},
         [](int k) { return 0.001 * (100 + k % 900); }},
        {"a sparse column",
         1,
         [](int k) { return std::to_string(100 + k % 900); },
         {{"HR", number(60, -1)}, {"NIBP", [](int k) { return k % 5 ? std::string() : std::to_string(k); }}},
         [](int k) { return 0.001 * (100 + k % 900); }},
        {"a note column",
         1,
         [](int k) { return std::to_string(100 + k % 900); },
         {{"HR", number(60, -1)}, {"Note", [](int k) { return k % 10 == 3 ? std::string("alarm") : std::string(); }}},
         [](int k) { return 0.001 * (100 + k % 900); }},
        {"Python's own formatter: time, level, message",
         1,
         [](int k) { return std::to_string(100 + k % 900); },
         {{"Level", [](int k) { return std::string(k % 7 ? "INFO" : "WARNING"); }},
          {"Message", [](int k) { return "reading " + std::to_string(k); }}},
         [](int k) { return 0.001 * (100 + k % 900); }},
        // Fractions of varying widths ("0", "25", "5", "75"), and a word
        // past the header in some rows: only the repeating seconds decide.
        {"fractions of varying widths, words past the header",
         4,
         [](int k) {
             return std::string(k % 4 == 0 ? "0" : k % 4 == 1 ? "25" : k % 4 == 2 ? "5" : "75");
         },
         {{"HR", number(60, 8)}, {"SpO2", [](int k) { return std::to_string(80 + k % 20) + (k == 30 ? ",x" : ""); }}},
         [](int k) { return 0.25 * (k % 4); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = "Time";
        for (const Column& col : c.columns)
            text += "," + col.name;
        text += "\n";
        for (int k = 0; k < rows; ++k) {
            text += stamp(k, c.perSecond, c.fraction(k));
            for (const Column& col : c.columns)
                text += "," + col.cell(k);
            text += "\n";
        }
        bool ok = false;
        auto r = Import(text, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(r.tracks.size(), c.columns.size());
        for (size_t j = 0; j < c.columns.size(); ++j) {
            const Column& col = c.columns[j];
            const auto& t = r.tracks[j];
            EXPECT_EQ(t.spec.name, col.name);
            // Every value of the column at its row's time, none other.
            std::vector<std::pair<double, std::string>> got, want;
            for (const auto& n : t.nums)
                got.push_back({n.time, StrUtilNumberText(n.value)});
            for (const auto& s : t.strs)
                got.push_back({s.time, s.text});
            for (const auto& w : t.waves)
                for (size_t i = 0; i < w.samples.size(); ++i)
                    got.push_back(
                        {w.time + double(i) / double(w.rate ? w.rate : t.spec.rate), StrUtilNumberText(w.samples[i])});
            for (int k = 0; k < rows; ++k) {
                std::string cell = col.cell(k);
                if (const size_t comma = cell.find(','); comma != std::string::npos)
                    cell.resize(comma);
                if (cell.empty())
                    continue;
                const double time = at9 + double(k / c.perSecond) + c.fractionOf(k);
                double v = 0;
                want.push_back({time, ReadsAsNumber(cell, v) ? StrUtilNumberText(float(v)) : cell});
            }
            ASSERT_EQ(got.size(), want.size());
            for (size_t k = 0; k < want.size(); ++k) {
                EXPECT_NEAR(got[k].first, want[k].first, 1e-3) << k;
                EXPECT_EQ(got[k].second, want[k].second) << k;
            }
        }
        for (const std::string& m : r.messages)
            EXPECT_EQ(m.find("can be read two ways"), std::string::npos) << m;
        if (std::string(c.what).starts_with("fractions"))
            EXPECT_EQ(r.messages.size(), 1u);  // the word past the header, said
        else
            EXPECT_TRUE(r.messages.empty()) << r.messages[0];
    }
}

// A "/" inside brackets names no device: a unit stays in the track's name.
TEST(CsvImport, AUnitInBracketsStaysInTheName)
{
    auto c = Import("Time,MV (L/min),Flow [L/min],Vent/Paw (cmH2O),Mon/HR,HR\n0,1,2,3,4,5\n1,1,2,3,4,5\n");
    ASSERT_EQ(c.tracks.size(), 5u);
    EXPECT_EQ(c.tracks[0].spec.name, "MV (L/min)");
    EXPECT_EQ(c.tracks[0].spec.device, "");
    EXPECT_EQ(c.tracks[1].spec.name, "Flow [L/min]");
    EXPECT_EQ(c.tracks[2].spec.name, "Paw (cmH2O)");
    EXPECT_EQ(c.tracks[3].spec.name, "HR");
    EXPECT_EQ(c.tracks[3].spec.device, "Mon");
    EXPECT_EQ(c.tracks[4].spec.name, "HR");
    EXPECT_TRUE(c.messages.empty()) << c.messages[0];
}

// A first column that is itself the time stays the time beside a next
// column whose numbers rise: an untitled column of dates (pandas writes a
// frame indexed by its times so), an untitled column of seconds with
// fractions, and seconds under a title that names no time where every row
// holds a field past the header (said as such, the header's names kept).
TEST(CsvImport, AFirstColumnOfTimesIsNoRowNamesBesideRisingNumbers)
{
    const Collector bed;  // its bias
    const double at10 = ParseDateTimeBias("2024-03-05 10:00:00", bed.bias, 0);
    struct Case {
        const char* what;
        std::string text;
        double start, step;
        const char* first;  // the first track's name
        const char* said;   // in the one message, or none
    } cases[] = {
        {"pandas frame indexed by its dates",
         ",Volume,HR\n2024-03-05 10:00:00,0.5,70\n2024-03-05 10:01:00,1.0,71\n2024-03-05 10:02:00,1.5,72\n", at10, 60,
         "Volume", nullptr},
        // Beside a column of dates, an untitled column of dates is row names.
        {"R's write.csv with dates as row names",
         ",time,Volume,HR\n2024-01-01 00:00:00,2024-03-05 10:00:00,0.5,70\n2024-01-01 00:00:01,2024-03-05 "
         "10:01:00,1.0,71\n2024-01-01 00:00:02,2024-03-05 10:02:00,1.5,72\n",
         at10, 60, "Volume", "the untitled first column holds row names"},
        {"untitled seconds with fractions", ",Temp,HR\n0.0,36.0,70\n1.5,36.1,71\n3.0,36.2,72\n", kCsvDefaultTimeBase,
         1.5, "Temp", nullptr},
        {"seconds titled sec, a field past the header", "sec,Temp,HR\n0.0,36.0,70,1\n1.5,36.1,71,0\n3.0,36.2,72,1\n",
         kCsvDefaultTimeBase, 1.5, "Temp", "3 rows hold more fields than the header's 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        auto r = Import(c.text, &ok);
        EXPECT_TRUE(ok);
        ASSERT_EQ(r.tracks.size(), 2u);
        EXPECT_EQ(r.tracks[0].spec.name, c.first);
        EXPECT_EQ(r.tracks[1].spec.name, "HR");
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(r.tracks[k].nums.size(), 3u);
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(r.tracks[k].nums[i].time, c.start + i * c.step);
        }
        EXPECT_EQ(r.tracks[1].nums[2].value, 72);
        if (!c.said) {
            EXPECT_TRUE(r.messages.empty()) << r.messages[0];
            continue;
        }
        ASSERT_EQ(r.messages.size(), 1u);
        EXPECT_NE(r.messages[0].find(c.said), std::string::npos) << r.messages[0];
    }
}

// A row whose time cannot be read (a footnote) is skipped: its words make
// no number column a text track.
TEST(CsvImport, ASkippedRowsWordsLeaveItsColumnsNumbers)
{
    for (const std::string note : {"footnote: HR by hand,see protocol\n", "footnote,abc,def\n"}) {
        SCOPED_TRACE(note);
        auto r = Import("Time,HR\n0,70\n1,71\n" + note);
        ASSERT_EQ(r.tracks.size(), 1u);
        EXPECT_TRUE(r.tracks[0].strs.empty());
        ASSERT_EQ(r.tracks[0].nums.size(), 2u);
        EXPECT_EQ(r.tracks[0].nums[1].value, 71);
        ASSERT_FALSE(r.messages.empty());
        EXPECT_NE(r.messages[0].find("1 row whose time could not be read was skipped (row 4 holds \"footnote"),
                  std::string::npos)
            << r.messages[0];
    }
}

// Whole seconds counting from 0, every row with one untitled field past the
// header: no R row names (R counts its rows from 1), so the header keeps its
// columns and the field past it is said, as for any such file.
TEST(CsvImport, WholeSecondsTitledSecWithAFieldPastTheHeaderKeepTheNames)
{
    auto r = Import("sec,HR\n0,70,1\n1,71,0\n2,72,1\n");
    ASSERT_EQ(r.tracks.size(), 1u);
    EXPECT_EQ(r.tracks[0].spec.name, "HR");
    ASSERT_EQ(r.tracks[0].nums.size(), 3u);
    EXPECT_EQ(r.tracks[0].nums[2].value, 72);
    EXPECT_EQ(r.tracks[0].nums[2].time, r.tracks[0].nums[0].time + 2);
    ASSERT_FALSE(r.messages.empty());
    EXPECT_NE(r.messages[0].find("more fields than the header"), std::string::npos) << r.messages[0];
}

// A first row counting the columns, "0,1,2" (pandas' default column labels
// under to_csv(index=False)) or "1,2,3", is the header only where the rows
// after it state it is no data: their times repeat or go back at it, they
// are dates, or every later value is written with a fraction. Where its
// time stands on the step of the times after it (a counter, numpy's arange
// written "%d") or a later row counts across too, it is data as any first
// row of numbers; with no fact, or facts both ways, it is kept as data and
// the doubt is said. No sample is lost in any case.
TEST(CsvImport, PandasDefaultColumnLabelsAreAHeader)
{
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> names;
        std::vector<float> first;  // the first track's values
        double firstTime;          // the first value's time from the default base
        const char* said;          // in the message
        const char* notSaid;       // nullptr: nothing to look for
    };
    const Case cases[] = {
        // The header.
        {"pandas, a time from 0.00",
         "0,1,2\n0.00,0.5,0.25\n0.01,0.6,0.35\n0.02,0.7,0.45\n",
         {"1", "2"},
         {0.5f, 0.6f, 0.7f},
         0,
         "its first row \"0,1,2\" counts the columns, as pandas writes a frame's default column labels, and the rows "
         "after it state it is no data: their times do not rise from its time 0 but rise after; it was read as the "
         "header",
         "no header"},
        {"pandas, labels from 1 over a time from 0.0",
         "1,2,3\n0.0,5.5,6.5\n0.5,5.6,6.6\n1.0,5.7,6.7\n",
         {"2", "3"},
         {5.5f, 5.6f, 5.7f},
         0,
         "their times do not rise from its time 1",
         "no header"},
        {"pandas, dates",
         "0,1\n2024-03-05 14:07:09,70\n2024-03-05 14:07:10,71\n",
         {"1"},
         {70, 71},
         -1,
         "their first column holds dates or times of day; it was read as the header",
         "no header"},
        {"pandas, fractions from 10.0 s",
         "0,1\n10.0,0.5\n10.5,0.6\n11.0,0.7\n",
         {"1"},
         {0.5f, 0.6f, 0.7f},
         10,
         "every value of theirs is written with a fraction",
         "no header"},
        // Data: the row continues what the rows after it hold.
        {"numpy arange written \"%d\"",
         "0,1,2\n3,4,5\n6,7,8\n",
         {"TRK_1", "TRK_2"},
         {1, 4, 7},
         0,
         "the file has no header",
         "counts the columns"},
        {"two rows counting across",
         "0,1,2\n3,4,5\n",
         {"TRK_1", "TRK_2"},
         {1, 4},
         0,
         "the file has no header",
         "counts the columns"},
        {"a counter column",
         "0,1,2\n1,5,7\n2,6,8\n3,6,9\n",
         {"TRK_1", "TRK_2"},
         {1, 5, 6, 6},
         0,
         "the file has no header",
         "counts the columns"},
        // numpy's savetxt writes every row alike ("%.18e"): a first row
        // counting the columns is written as its data is, so it is data.
        {"numpy savetxt \"%.18e\"",
         "0.000000000000000000e+00,1.000000000000000000e+00,2.000000000000000000e+00\n"
         "0.000000000000000000e+00,5.000000000000000000e-01,2.500000000000000000e-01\n"
         "1.000000000000000000e+00,6.000000000000000000e-01,3.500000000000000000e-01\n",
         {"TRK_1", "TRK_2"},
         {1, 0.5f, 0.6f},
         -1,
         "the file has no header",
         "counts the columns"},
        {"numpy savetxt \"%.2f\"",
         "0.00,1.00,2.00\n0.00,0.50,0.25\n1.00,0.60,0.35\n",
         {"TRK_1", "TRK_2"},
         {1, 0.5f, 0.6f},
         -1,
         "the file has no header",
         "counts the columns"},
        // Doubt: kept as data, said.
        {"a counter from 1 beside fractions",
         "1,2,3\n2,2.5,3.5\n3,2.6,3.6\n",
         {"TRK_1", "TRK_2"},
         {2, 2.5f, 2.6f},
         1,
         "\"1,2,3\" counts the columns",
         nullptr},
        {"pandas, a counter from 1 beside fractions",
         "0,1,2\n1,0.5,0.25\n2,0.6,0.35\n3,0.7,0.45\n",
         {"TRK_1", "TRK_2"},
         {1, 0.5f, 0.6f, 0.7f},
         0,
         "it was kept as data",
         nullptr},
        {"fractions on the row's step",
         "0,1,2\n0.5,1.5,2.5\n1.0,2.5,3.5\n",
         {"TRK_1", "TRK_2"},
         {1, 1.5f, 2.5f},
         0,
         "\"0,1,2\" counts the columns, as pandas writes a frame's default column labels, but the rows after it do "
         "not tell a header from data: it was kept as data",
         nullptr},
        {"whole numbers off the step",
         "0,1,2\n10,5,6\n11,5,7\n",
         {"TRK_1", "TRK_2"},
         {1, 5, 5},
         0,
         "do not tell a header from data: it was kept as data",
         nullptr},
        {"a time that goes back later too",
         "0,1\n0.0,5\n0.5,6\n0.4,7\n",
         {"TRK_1"},
         {1, 5, 6, 7},
         0,
         "it was kept as data",
         nullptr},
        // Header-less files whose first row happens to count its columns,
        // its values whole as such a writer ("%g", R, MATLAB) writes them:
        // times of 300 Hz written to 6 digits stand on their step only to
        // those digits; a logger's times jitter around theirs; a second row
        // alone is no "every later value", nor a rise after it.
        {"%g times of 300 Hz from 0",
         "0,1,2\n0.00333333,0.5,0.25\n0.00666667,0.6,0.35\n0.01,0.7,0.45\n",
         {"TRK_1", "TRK_2"},
         {1, 0.5f, 0.6f, 0.7f},
         0,
         "it was kept as data",
         "read as the header"},
        {"a logger's jittered times from 0",
         "0,1\n0.0045,0.5\n0.0080,0.6\n0.0130,0.7\n",
         {"TRK_1"},
         {1, 0.5f, 0.6f, 0.7f},
         -1,  // a wave of jittered times starts within the jitter
         "it was kept as data",
         "read as the header"},
        {"1/3 s written to 3 digits",
         "0,1\n0.333,0.5\n0.667,0.6\n",
         {"TRK_1"},
         {1, 0.5f, 0.6f},
         0,
         "it was kept as data",
         "read as the header"},
        {"two rows, the second with fractions",
         "0,1,2\n0.5,3.25,4.75\n",
         {"TRK_1", "TRK_2"},
         {1, 3.25f},
         0,
         "it was kept as data",
         "read as the header"},
        {"two rows at one time",
         "1,2,3\n1,5,6\n",
         {"TRK_1", "TRK_2"},
         {2, 5},
         1,
         "it was kept as data",
         "read as the header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        auto r = Import(c.text, &ok);
        ASSERT_TRUE(ok) << (r.messages.empty() ? "" : r.messages[0]);
        ASSERT_EQ(r.tracks.size(), c.names.size());
        for (size_t j = 0; j < c.names.size(); ++j)
            EXPECT_EQ(r.tracks[j].spec.name, c.names[j]);
        std::vector<float> values = r.tracks[0].Samples();
        double firstTime = r.tracks[0].waves.empty() ? 0 : r.tracks[0].waves[0].time;
        for (const auto& n : r.tracks[0].nums)
            values.push_back(n.value);
        if (!r.tracks[0].nums.empty())
            firstTime = r.tracks[0].nums[0].time;
        EXPECT_EQ(values, c.first);
        if (c.firstTime >= 0) {
            EXPECT_NEAR(firstTime, kCsvDefaultTimeBase + c.firstTime, 1e-6);
        }
        ASSERT_FALSE(r.messages.empty());
        EXPECT_NE(r.messages[0].find(c.said), std::string::npos) << r.messages[0];
        if (c.notSaid) {
            EXPECT_EQ(r.messages[0].find(c.notSaid), std::string::npos) << r.messages[0];
        }
    }
    // With the index, the header's empty first title names the row names.
    auto r = Import(",0,1,2\n0,0.00,0.5,0.25\n1,0.01,0.6,0.35\n2,0.02,0.7,0.45\n");
    ASSERT_EQ(r.tracks.size(), 2u);
    EXPECT_EQ(r.tracks[0].spec.name, "1");
    EXPECT_EQ(r.tracks[0].Samples(), (std::vector<float>{0.5f, 0.6f, 0.7f}));
}
