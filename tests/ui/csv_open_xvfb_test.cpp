// The real program under a virtual X server opens spreadsheet CSV files
// named on its command line: one separated by semicolons with decimal
// commas and one whose times are written 05.03.2024 14:07:09 each bring up a
// message box naming what the reader found, and leave no bed of garbage;
// the program's own CSV after a UTF-8 byte-order mark opens with its tracks
// and no box.
#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ui_support.h"

namespace {

using medra::test::HaveTool;
using medra::test::ReadFile;

}  // namespace

TEST(CsvOpenUnderX, UnreadFormsShowABoxAndAMarkedFileLoads)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("xdotool"), "Xvfb or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    const std::string data = dir.file("data");
    std::filesystem::create_directories(data);
    std::string semicolons = "Time;ECG;HR\r\n", dates = "Time,ECG,HR\r\n";
    std::string own = "\xEF\xBB\xBF#dtstart,2024-03-05 14:07:09.000000\r\nTime,ECG,HR,Event\r\n";
    for (int k = 0; k < 300; ++k) {
        const std::string value = std::to_string(k % 50);
        char t[32];
        std::snprintf(t, sizeof t, "%d,%03d", k / 100, k % 100 * 10);
        semicolons += std::string(t) + ";" + value + ",5;72\r\n";
        std::snprintf(t, sizeof t, "05.03.2024 14:07:%02d", k / 100);
        dates += std::string(t) + "," + value + ",72\r\n";
        std::snprintf(t, sizeof t, "%.3f", k * 0.01);
        own += std::string(t) + "," + value + "," + (k % 100 == 0 ? "72" : "") + ",\r\n";
    }
    medra::test::WriteFile(data + "/semicolons.csv", semicolons);
    medra::test::WriteFile(data + "/dates.csv", dates);
    medra::test::WriteFile(data + "/marked.csv", own);

    // open NAME: the program on the file; its window in $wid, its pid in
    // $pid, its layout file in $out/layout.
    const std::string script = medra::test::kWaitOrEndScript + medra::test::kSettleScript + R"SH(
        out="$1"; prog="$2"; data="$3"
        open() {
            rm -f "$out/layout"
            QT_QPA_PLATFORM=xcb "$prog" "$data/$1" 2>>"$out/stderr.txt" &
            pid=$!
            wid=""
            wait_or_end "$pid" 300 0.1 sh -c "xdotool search --onlyvisible --pid $pid > '$out/wid' 2>/dev/null"
            wid=$(head -1 "$out/wid")
        }
        close() { kill "$pid"; wait "$pid"; }
        for name in semicolons dates; do
            open "$name.csv"
            wait_or_end "$pid" 600 0.1 grep -q "^message" "$out/layout"
            grep "^message" "$out/layout" > "$out/box-$name"
            close
        done
        open marked.csv
        shows '^row\tECG\t' || { close; exit 4; }
        settle "$wid" || { close; exit 5; }
        cp "$out/layout" "$out/layout-marked"
        close
        exit 0)SH";
    const auto run = medra::test::RunProcess({"timeout", "240", medra::test::kWithXvfb, "/bin/sh", "-c", script, "sh",
                                              dir.path().string(), medra::test::kMedraProgram, data});
    ASSERT_EQ(run.exitCode, 0) << run.err << ReadFile(dir.file("stderr.txt"));

    const std::string semicolonBox = ReadFile(dir.file("box-semicolons"));
    EXPECT_NE(semicolonBox.find("Cannot open " + data + "/semicolons.csv: its columns are separated by \";\""),
              std::string::npos)
        << semicolonBox;
    const std::string datesBox = ReadFile(dir.file("box-dates"));
    EXPECT_NE(datesBox.find("Cannot open " + data +
                            "/dates.csv: no row's time could be read: row 2 holds \"05.03.2024 14:07:00\" (a date "
                            "with the year last)"),
              std::string::npos)
        << datesBox;
    const std::string marked = ReadFile(dir.file("layout-marked"));
    EXPECT_EQ(marked.find("\nmessage"), std::string::npos) << marked;
    EXPECT_NE(marked.find("\nrow\tHR\t"), std::string::npos) << marked;
}
