// The real program under a virtual X server, driven by xdotool: the option
// dialogs of the CSV/TSV and MAT exports and of "Copy values to clipboard",
// each combination set through the dialog's own controls (Tab to the
// control the layout file names as focused, Home/Down in a list, typing in a
// field, Space on a box), and the file written or the clipboard's text
// compared with what that combination must give.
#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/medra_writer.h"
#include "ui_support.h"

namespace {

using medra::test::HaveTool;
using medra::test::ReadFile;

// 1700000000 is 2023-11-14 22:13:20 UTC.
constexpr double kOptionsStart = 1700000000.0;

// Four seconds of a 10-Hz wave "W" whose samples count up (second i holds
// 10i .. 10i+9), a number "N" twice a second (100+10i at i s, 104+10i at
// i+0.5 s) with no value in second 2, and a text "T" with "a" at 0.2 s and
// "b" at 0.7 s, of the device "MON".
bool WriteOptionsFile(const std::string& path)
{
    medra::test::MedraSpec s;
    s.Device(1, "M1", "MON")
        .Track(1, 1, "W", "mV", 10, 1, -100, 100)
        .Track(2, 2, "N", "/min", 0, 1, 0, 200)
        .Track(3, 5, "T", "", 0, 1);
    s.Order({1, 2, 3});
    for (int i = 0; i < 4; ++i) {
        std::vector<float> v(10);
        for (int k = 0; k < 10; ++k)
            v[size_t(k)] = float(10 * i + k);
        s.Wave(1, kOptionsStart + i, v);
        if (i != 2)
            s.Num(2, kOptionsStart + i, 100 + 10 * i).Num(2, kOptionsStart + i + 0.5, 104 + 10 * i);
    }
    s.Text(3, kOptionsStart + 0.2, "a").Text(3, kOptionsStart + 0.7, "b");
    return s.Write(path);
}

// The folder as the program's home, with the options file in it; empty
// when the file cannot be written.
std::string OptionsFileInHome(const medra::test::TempDir& dir)
{
    medra::test::UseHomeIn(dir.path().string());
    const std::string file = dir.file("options.medra");
    return WriteOptionsFile(file) ? file : std::string();
}

// Shell functions of the scripts (besides those of kWindowScript,
// kSettleScript and kFocusedScript). Dialogs are named by their titles.
const std::string kOptionsPrelude =
    medra::test::kWindowScript + medra::test::kSettleScript + medra::test::kFocusedScript + R"SH(
    T=$(printf '\t')
    focusof() { awk -F "$T" -v t="$1" '$1 == "focus" && $2 == t { print $3 }' "$out/layout" 2>/dev/null; }
    # opened TITLE: the dialog shows and has the keyboard
    opened() {
        d=$(win "^$1\$") || return 1
        focus "$d"
        focused "$d"
    }
    # changed CMD OLD: waits up to 10 s until CMD prints other than OLD
    c_differs() { [ "$($1)" != "$2" ]; }
    changed() { w_until 10 c_differs "$1" "$2"; }
    # keys_of KEY N: the key's name N times
    keys_of() {
        t_keys=""; t_i=0
        while [ "$t_i" -lt "$2" ]; do t_keys="$t_keys $1"; t_i=$((t_i + 1)); done
        echo "$t_keys"
    }
    # to TITLE NAME: Tab until that control of the dialog ($d) has the
    # keyboard. Once every key sent is marked as handled, as many Tabs at
    # once as the layout file says reach it; then, should they not, one at a
    # time (the next is sent when the layout shows what the last one did).
    to() {
        s_mark "$d" || return 1
        f_title=$1
        f_now() { focusof "$f_title"; }
        cur=$(f_now)
        [ "$cur" = "$2" ] && return 0
        n=$(awk -F "$T" -v t="$1" -v c="$2" '$1 == "tabto" && $2 == t && $3 == c { print $4; exit }' "$out/layout")
        if [ -n "$n" ]; then
            xdotool key $(keys_of Tab "$n")
            s_mark "$d" || return 1
            cur=$(f_now)
        fi
        for n in $(seq 1 40); do
            [ "$cur" = "$2" ] && return 0
            xdotool key Tab
            changed f_now "$cur" || return 1
            cur=$(f_now)
        done
        return 1
    }
    # pick TITLE NAME TEXT: the list's item TEXT, reached from its first one
    # (Home, then Down as many times as the layout file places it below)
    pick() {
        to "$1" "$2" || return 1
        c_title=$1; c_name=$2
        c_now() { awk -F "$T" -v t="$c_title" -v c="$c_name" '$1 == "combo" && $2 == t && $3 == c { print $6 }' "$out/layout"; }
        n=$(awk -F "$T" -v t="$1" -v c="$2" -v x="$3" '$1 == "comboitem" && $2 == t && $3 == c && $5 == x { print $4; exit }' "$out/layout")
        xdotool key Home $(keys_of Down "${n:-0}")
        s_mark "$d" || return 1
        cur=$(c_now)
        [ "$cur" = "$3" ] && return 0
        xdotool key Home
        s_mark "$d" || return 1
        cur=$(c_now)
        for n in $(seq 1 10); do
            [ "$cur" = "$3" ] && return 0
            xdotool key Down
            changed c_now "$cur" || return 1
            cur=$(c_now)
        done
        return 1
    }
    # typein TITLE NAME TEXT: the field's text replaced
    typein() {
        to "$1" "$2" || return 1
        xdotool key ctrl+a
        xdotool type --delay 20 "$3"
    }
    # tick TITLE NAME: the box toggled
    tick() { to "$1" "$2" && xdotool key space; }
    # ok TITLE: OK clicked, until the dialog has gone
    # (the layout file may show the dialog's buttons a moment after the
    # dialog itself: waited for)
    ok_at() {
        at=$(awk -F "$T" -v t="$1" '$1 == "button" && $2 == t && $3 == "OK" { print $4 + int($6 / 2), $5 + int($7 / 2); exit }' "$out/layout")
        [ -n "$at" ]
    }
    ok() {
        w_until 10 ok_at "$1" || return 1
        xdotool mousemove $at click 1
        w_until 20 no_dialog "$1"
    }
    # no_dialog TITLE: the layout shows no dialog of that title
    no_dialog() { ! grep -q "^dialog$T$1$T" "$out/layout"; }
    # saveas NAME: the "Save as" tool button of the window ($wid), NAME typed
    # in the save dialog and confirmed (the first Return may only close the
    # list of names the dialog offers)
    saveas() {
        tool=$(awk -F "$T" '$1 == "tool" && $2 == "1831" && $7 == "shown" { print $3 + 6, $4 + 6 }' "$out/layout")
        xdotool mousemove --window "$wid" $tool click 1
        opened 'Save As' && xdotool key ctrl+a && xdotool type --delay 20 "$1" && settle "$wid"
        for try in 1 2 3; do
            xdotool key Return
            gone
            [ -z "$saveas" ] && break
        done
    }
    # closebox WID: Return to a message box until it has gone (a key lost on
    # a busy server is sent again)
    closebox() {
        for i in $(seq 1 50); do
            xdotool windowfocus --sync "$1" 2>/dev/null; xdotool key --window "$1" Return
            w_until 3 shown_not "$1" && return 0
        done
        return 1
    }
    # clipboard_to FILE: the clipboard's text written to the file, not empty
    clipboard_to() { xsel --clipboard --output > "$1" 2>/dev/null; [ -s "$1" ]; }
    # shown_not WID: no window titled like the program is WID
    shown_not() { ! xdotool search --onlyvisible --name '^Medra$' | grep -qx "$1"; }
    # gone: waits up to 2 s for the save dialog to close ($saveas empty then)
    saveas_gone() {
        saveas=$(xdotool search --onlyvisible --name '^Save As$' 2>/dev/null)
        [ -z "$saveas" ]
    }
    gone() { w_until 2 saveas_gone; }
)SH";

// Runs the script on the program opened on `file` (in UTC) under Xvfb;
// "$wid" is its window. The steps logged are returned.
medra::test::ProcessResult RunOptionsScript(const std::string& folder, const std::string& file, const std::string& body)
{
    return medra::test::RunProcess({"timeout", "300", medra::test::kWithXvfb, "/bin/sh", "-c", kOptionsPrelude + R"SH(
        out="$1"; prog="$2"; file="$3"
        TZ=UTC QT_QPA_PLATFORM=xcb "$prog" "$file" 2>"$out/stderr.txt" &
        pid=$!
        wid=$(win '^options$') || { kill "$pid"; exit 3; }
        settle "$wid" || { kill "$pid"; exit 4; }
        log opened
)SH" + body + R"SH(
        kill "$pid"
        wait "$pid"
        exit 0)SH",
                                    "sh", folder, medra::test::kMedraProgram, file});
}

// An export case: the name typed in the save dialog, then the options set
// in the dialog that follows (its title), and what the file must hold (for
// a MAT file, its matrix as scipy reads it).
struct ExportCase {
    std::string name, dialog, settings, expected;
};
const std::string kCsvDialog = "Save Options", kMatDialog = "Export Mat file options";

// Runs the cases in one program run, each from the "Save as" tool button.
void RunExportCases(const std::vector<ExportCase>& cases)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("xdotool"), "Xvfb or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    const std::string file = OptionsFileInHome(dir);
    ASSERT_FALSE(file.empty());
    std::string body;
    std::string expectedSteps = "opened\n";
    for (const ExportCase& c : cases) {
        // A matrix holds no text: the box that says so is closed.
        const std::string said =
            c.dialog == kMatDialog ? " && b=$(box) && closebox \"$b\" && settle \"$wid\" && focus \"$wid\"" : "";
        body += "saveas '" + c.name + "'\nopened '" + c.dialog + "' && " + c.settings + " && ok '" + c.dialog +
                "' && waitfile \"$out/" + c.name + "\"" + said + " && log " + c.name + "\n";
        expectedSteps += c.name + "\n";
    }
    const auto run = RunOptionsScript(dir.path().string(), file, body);
    ASSERT_EQ(run.exitCode, 0) << run.err << ReadFile(dir.file("stderr.txt"));
    EXPECT_EQ(ReadFile(dir.file("steps")), expectedSteps) << run.err << ReadFile(dir.file("layout"));

    for (const ExportCase& c : cases) {
        if (c.dialog == kCsvDialog) {
            EXPECT_EQ(ReadFile(dir.file(c.name)), c.expected) << c.name;
            continue;
        }
        // The matrix as scipy reads it, column by column.
        const auto read = medra::test::RunProcess(
            {MEDRA_PYTHON, "-c",
             "import sys, scipy.io\nm = scipy.io.loadmat(sys.argv[1])['data']\nprint(m.shape, m.T.tolist())",
             dir.file(c.name)});
        EXPECT_EQ(read.out, c.expected + "\n") << c.name << read.err;
    }
}

}  // namespace

TEST(ExportOptionsUnderX, CsvAndTsvTimesColumnsAndNamesShapeTheFile)
{
    const std::string& csv = kCsvDialog;
    RunExportCases({
        // One row a second, the last value of each, the gap filled with the
        // last one before it, times since 1970.
        {"a.csv", csv,
         "typein '" + csv + "' 1020 1; pick '" + csv + "' 1016 second; pick '" + csv + "' 1017 last; pick '" + csv +
             "' 1018 last; pick '" + csv + "' 1140 last; pick '" + csv + "' 1228 'Unix Timestamp'",
         "Time,W,N,T,Event\r\n1700000000.000000,9,104,b,\r\n1700000001.000000,19,114,,\r\n"
         "1700000002.000000,29,114,,\r\n1700000003.000000,39,134,,\r\n"},
        // Two rows a second, the greatest value, no time column, the
        // device's name before each track's.
        {"b.tsv", csv,
         "typein '" + csv + "' 1020 2; pick '" + csv + "' 1017 maximum; tick '" + csv + "' 1001; tick '" + csv +
             "' 1002",
         "MON/W\tMON/N\tMON/T\tEvent\r\n4\t100\ta\t\r\n9\t104\tb\t\r\n14\t110\t\t\r\n19\t114\t\t\r\n"
         "24\t\t\t\r\n29\t\t\t\r\n34\t130\t\t\r\n39\t134\t\t\r\n"},
    });
}

TEST(ExportOptionsUnderX, CsvPeriodMeansAndFillsShapeTheFile)
{
    const std::string& csv = kCsvDialog;
    RunExportCases({
        // One row a second, the mean, dates and times.
        {"c.csv", csv,
         "typein '" + csv + "' 1020 1; pick '" + csv + "' 1016 second; pick '" + csv + "' 1017 mean; pick '" + csv +
             "' 1228 'Absolute time'",
         "Time,W,N,T,Event\r\n2023-11-14 22:13:20.000000,4.5,102,a,\r\n2023-11-14 22:13:21.000000,14.5,112,,\r\n"
         "2023-11-14 22:13:22.000000,24.5,,,\r\n2023-11-14 22:13:23.000000,34.5,132,,\r\n"},
        // The period typed as 21 s to 23 s past the minute, the gap
        // interpolated between 114 at 1.5 s and 130 at 3 s.
        {"f.csv", csv,
         "typein '" + csv + "' 1026 21; typein '" + csv + "' 1032 23; typein '" + csv + "' 1020 1; pick '" + csv +
             "' 1016 second; pick '" + csv + "' 1017 mean; pick '" + csv + "' 1018 interpolated; pick '" + csv +
             "' 1228 'Absolute time'",
         "Time,W,N,T,Event\r\n2023-11-14 22:13:21.000000,14.5,112,,\r\n2023-11-14 "
         "22:13:22.000000,24.5,119.333336,,\r\n"},
    });
}

TEST(ExportOptionsUnderX, MatOptionsShapeTheMatrix)
{
    const std::string& mat = kMatDialog;
    RunExportCases({
        // The default second, the smallest value, the gap filled with the last.
        {"d.mat", mat, "pick '" + mat + "' 1017 minimum; pick '" + mat + "' 1018 last",
         "(4, 2) [[0.0, 10.0, 20.0, 30.0], [100.0, 110.0, 114.0, 130.0]]"},
        // Two rows a second, the median, the gap left blank.
        {"e.mat", mat, "typein '" + mat + "' 1020 2; pick '" + mat + "' 1016 hz; pick '" + mat + "' 1017 median",
         "(8, 2) [[2.0, 7.0, 12.0, 17.0, 22.0, 27.0, 32.0, 37.0], [100.0, 104.0, 110.0, 114.0, nan, nan, 130.0, "
         "134.0]]"},
    });
}

// Each case: "Copy values to clipboard" from the menu of a track's row (which
// selects that track), the options set in "Copy options"; the clipboard,
// read by another X client (xsel), must hold what they ask for.
TEST(ExportOptionsUnderX, CopyOptionsShapeTheClipboardText)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("xdotool") && HaveTool("xsel"),
                     "Xvfb, xdotool or xsel missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    const std::string file = OptionsFileInHome(dir);
    ASSERT_FALSE(file.empty());

    const std::string copy = "Copy options";
    struct Case {
        std::string row, settings, expected;
    };
    const std::vector<Case> cases = {
        // A table with its header, one row a second, the greatest value.
        {"W",
         "pick '" + copy + "' 1229 CSV; typein '" + copy + "' 1020 1; pick '" + copy + "' 1016 second; pick '" + copy +
             "' 1017 maximum",
         "W,\n9\n19\n29\n39\n"},
        // A C/C++ initialiser, two values a second, the smallest.
        {"W", "pick '" + copy + "' 1229 C/C++; typein '" + copy + "' 1020 2; pick '" + copy + "' 1017 minimum",
         "{{0,5,10,15,20,25,30,35}};"},
        // A Python list, two values a second, the gap filled with the last.
        {"N", "pick '" + copy + "' 1229 Python; typein '" + copy + "' 1020 2; pick '" + copy + "' 1018 last",
         "[[100,104,110,114,114,114,130,134]]"},
        // A Matlab row, one value a second, the mean, the gap interpolated
        // between 114 at 1.5 s and 130 at 3 s.
        {"N",
         "pick '" + copy + "' 1229 Matlab; typein '" + copy + "' 1020 1; pick '" + copy + "' 1016 second; pick '" +
             copy + "' 1017 mean; pick '" + copy + "' 1018 interpolated",
         "[102,112,119.333336,132]"},
    };
    std::string body;
    std::string expectedSteps = "opened\n";
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        body += R"SH(
        xsel --clipboard --clear
        row=$(awk -F "$T" '$1 == "row" && $2 == ")SH" +
                cases[i].row + R"SH(" { print int(($3 + $5) / 2), int(($4 + $6) / 2) }' "$out/layout")
        focus "$wid"
        xdotool mousemove --window "$wid" $row click 3
        w_until 10 grep -q "^menuitem${T}Copy values to clipboard" "$out/layout"
        xdotool key Down Down Return
        opened ')SH" +
                copy + "' && " + cases[i].settings + " && ok '" + copy +
                R"SH(' && w_until 20 clipboard_to "$out/copy)SH" + n + R"SH(" && log copy)SH" + n + "\n";
        expectedSteps += "copy" + n + "\n";
    }
    const auto run = RunOptionsScript(dir.path().string(), file, body);
    ASSERT_EQ(run.exitCode, 0) << run.err << ReadFile(dir.file("stderr.txt"));
    EXPECT_EQ(ReadFile(dir.file("steps")), expectedSteps) << run.err << ReadFile(dir.file("layout"));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ReadFile(dir.file("copy" + std::to_string(i))), cases[i].expected) << "case " << i;
}

// An options box closed with Escape writes nothing and logs no "Saving"
// line; the same export confirmed logs it once and writes the file.
TEST(ExportOptionsUnderX, ACancelledOptionsBoxLogsNoSaving)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("xdotool"), "Xvfb or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    const std::string file = OptionsFileInHome(dir);
    ASSERT_FALSE(file.empty());
    std::string body;
    for (const char* step : {"cancelled", "kept"}) {
        const std::string name = std::string(step) + ".csv";
        body += "saveas '" + name + "'\nopened 'Save Options' || exit 5\n";
        if (std::string(step) == "cancelled")
            body += R"SH(
        xdotool key Escape
        w_until 20 no_dialog 'Save Options'
        grep -q "^dialog${T}Save Options$T" "$out/layout" && exit 6
        log cancelled
)SH";
        else
            body += "ok 'Save Options' && waitfile \"$out/kept.csv\" && log kept\n";
    }
    const auto run = RunOptionsScript(dir.path().string(), file, body);
    ASSERT_EQ(run.exitCode, 0) << run.err << ReadFile(dir.file("stderr.txt"));
    EXPECT_EQ(ReadFile(dir.file("steps")), "opened\ncancelled\nkept\n") << run.err;
    const std::string log = ReadFile(dir.file("stderr.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("cancelled.csv")));
    EXPECT_EQ(log.find("Saving " + dir.file("cancelled.csv")), std::string::npos) << log;
    EXPECT_NE(log.find("Saving " + dir.file("kept.csv")), std::string::npos) << log;
}
