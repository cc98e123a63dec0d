// Helpers of the user-interface tests: one QApplication on the offscreen
// platform for the whole test program, and pictures of what was drawn.
#pragma once
#include <QApplication>
#include <QImage>
#include <QRect>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/json.h>

#include "support/Tools.h"
#include "support/support.h"

class Canvas;
class CMRWnd;
class QWidget;

namespace medra::test {

// Runs `act` on the dialog of type Dialog once it is open modally (a test
// calls this, then the command that runs the dialog).
template <class Dialog>
void WhenModalOpens(std::function<void(Dialog&)> act)
{
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [poll, act] {
        if (auto* dlg = dynamic_cast<Dialog*>(QApplication::activeModalWidget())) {
            act(*dlg);
            *poll = nullptr;  // ends the cycle
            return;
        }
        QTimer::singleShot(10, [poll] {
            if (*poll)
                (*poll)();
        });
    };
    QTimer::singleShot(0, [poll] { (*poll)(); });
}

// True when the font family is installed (tests that look at text check this first).
bool HasFontFamily(const QString& family);
// Writes the surface or the widget as PNG under <build>/ui-shots/<name>.png
// and returns the path, for a person to look at after a run.
std::string SaveCanvasPng(const Canvas& canvas, const std::string& name);
std::string SaveWidgetPng(QWidget& widget, const std::string& name);

// The program under test, and the script that runs a command on an Xvfb
// server of its own (tests/support/with-xvfb.sh; keys held repeat, as on a user's display).
inline const std::string kMedraProgram = std::string(MEDRA_BINARY_DIR) + "/Medra";
inline const std::string kWithXvfb = std::string(MEDRA_SOURCE_DIR) + "/tests/support/with-xvfb.sh";

// HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR (made, owner-only) under the
// folder, for a real program started by the test.
void UseHomeIn(const std::string& folder);
// The recording dump tool, and the texts of the event track's records in
// every recording under the folder (read with it).
inline const std::string kEventHarness = std::string(MEDRA_BINARY_DIR) + "/tests/medra-harness";
std::vector<std::string> RecordedEvents(const std::string& folder);
// Writes the demonstration configuration (README's first run: one bed
// "Demo" recording the demonstration device) into the current HOME's
// configuration folder, recordings going to the folder given.
void WriteDemoConfig(const std::string& recordings);
// The main window's rectangle in a screenshot: the extent of its background
// colour 0x1E1E1E (an empty rectangle when there is none).
QRect WindowRect(const QImage& shot);

// Green pixels (the device pane's "ON" badge).
bool IsBadgeGreenPixel(QRgb p);
// The device pane's top-left corner in a screenshot, given the window's
// rectangle: 250 wide, 10 in from the right edge, below the caption and the
// tool bar. Its first device box starts 50 below it.
QPoint DevicePaneOrigin(const QRect& window);

// Pixels of the rectangle (both edges included) that the test accepts.
int CountPixels(const QImage& shot, const QRect& r, const std::function<bool(QRgb)>& accept);
// Pixels within `tolerance` of the colour in each channel (the drawing
// kit's fills round the channels down a little).
int PixelsNear(const QImage& shot, const QRect& r, QRgb colour, int tolerance = 3);

// Writes a recording file of `seconds` of a 100 Hz sine wave "ECG" (range
// -1 to 1) in 1-s records and a numeric "HR" from `start`; false on failure.
bool WriteWaveFile(const std::string& path, double start, int seconds);

// Lets every bed's loading and saving threads finish and the queued notices
// reach the window, then lets it look at the saves it asked for.
void SettleWindow(CMRWnd& wnd);

// Gives the programs this test starts a home of their own inside `home`:
// HOME, XDG_CONFIG_HOME (with its MedraRecorder folder) and an owner-only
// XDG_RUNTIME_DIR, plus a "rec" folder for recordings.
void UseProgramHome(const std::string& home);

// A recording file under the folder, read by the independent reader
// (tests/peers/medra_file.py dump) into doc; false when there is none or it
// cannot be read.
bool DumpRecordingIn(const std::string& recordings, Json::Value& doc);
// The values of the records of the named track in such a dump (a number, a
// text, or an array of wave samples each).
std::vector<Json::Value> RecordedValues(const Json::Value& doc, const std::string& track);

// The function the helpers below call when a wait runs out of its
// fail-safe: `ran_out WHAT` writes "WHAT: fail-safe ran out" to standard
// error (the test prints it with its failure) and returns false. With
// MEDRA_WAIT_TRACE set to a file, `w_trace WHAT` there appends each wait's
// end with the time, to find slow waits.
inline const std::string kRanOutScript = R"sh(
        ran_out() {
            echo "medra test script: $*: fail-safe ran out" >&2
            w_trace "$* RAN OUT"
            return 1
        }
        w_trace() { [ -z "${MEDRA_WAIT_TRACE:-}" ] || echo "$(date +%T.%N) $$ $*" >> "$MEDRA_WAIT_TRACE"; }
        # mods_up: every modifier key up, after a chord sent with
        # `xdotool key --window W ctrl+...`. xdotool presses each key through
        # the server (XTEST) while W has the keyboard focus and sends it to W
        # directly otherwise: a chord that opens a dialog or box lets go of
        # its modifier by the direct way, which the server never sees, and
        # Ctrl stayed down for every key after it (letters typed as Ctrl+
        # letters, a box's Y or N not taken). A key that is not down is
        # not released again.
        mods_up() { xdotool keyup Control_L Control_R Shift_L Shift_R Alt_L Alt_R Super_L Super_R 2>/dev/null; }
        # w_until SECONDS COMMAND...: runs COMMAND until it succeeds, looking
        # again after 0.05 s, then after twice as long each time up to 0.4 s:
        # a wait that lasts looks seldom and leaves a busy machine to the
        # program it waits for (each look starts processes). False once
        # SECONDS of pauses have passed: the time the looks themselves take,
        # long on a busy machine, adds to the fail-safe. $w_looks: the looks.
        w_until() {
            w_ms=$(($1 * 1000)); shift; w_step=50; w_looks=0
            while :; do
                w_looks=$((w_looks + 1))
                "$@" && return 0
                [ "$w_ms" -gt 0 ] || return 1
                case $w_step in 50) sleep 0.05 ;; 100) sleep 0.1 ;; 200) sleep 0.2 ;; *) sleep 0.4 ;; esac
                w_ms=$((w_ms - w_step))
                [ "$w_step" -lt 400 ] && w_step=$((w_step * 2))
            done
        }
)sh";

// The opening lines of a shell script run under Xvfb with "$1" the output
// folder and "$2" the program: starts the program (standard error to
// $out/stderr.txt, its pid in $pid) and waits up to 30 s for its window
// ($wid); without one the script ends with 3.
inline const std::string kStartProgramScript = kRanOutScript + R"(
        out="$1"; prog="$2"
        QT_QPA_PLATFORM=xcb "$prog" 2>"$out/stderr.txt" &
        pid=$!
        wid=""
        for i in $(seq 1 150); do
            wid=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1)
            [ -n "$wid" ] && break
            sleep 0.2
        done
        [ -n "$wid" ] || { ran_out "the program's window"; kill "$pid"; exit 3; }
)";

// A shell function for scripts that run the program until a condition:
// `wait_or_end PID POLLS SECONDS COMMAND...` runs COMMAND every SECONDS until
// it succeeds; if the program PID ends first or POLLS polls pass, it ends
// the program and the script with 3.
inline const std::string kWaitOrEndScript = kRanOutScript + R"sh(
        wait_or_end() {
            w_pid=$1; w_max=$2; w_every=$3; shift 3
            w_n=0
            until "$@"; do
                w_n=$((w_n + 1))
                if [ "$w_n" -gt "$w_max" ] || ! kill -0 "$w_pid" 2>/dev/null; then
                    if [ "$w_n" -gt "$w_max" ]; then ran_out "wait_or_end $*"; else echo "medra test script: the program ended before $*" >&2; fi
                    kill "$w_pid" 2>/dev/null
                    wait "$w_pid"
                    exit 3
                fi
                sleep "$w_every"
            done
        }
)sh";

// Shell functions for scripts that drive the program's windows: `log TEXT`
// appends a step to "$out/steps"; `waitfile PATH` waits up to 20 s for the
// file, not empty; `win PATTERN` prints the first visible
// window whose title matches, waiting up to 30 s (false if none comes);
// `focus WID` and `key WID KEY...` give a window the keyboard and press keys
// there; `boxnow` prints a message box shown now and `box` waits up to 30 s
// for one. A message box is titled with the program's name like the main
// window while it shows no bed, and like the tooltip window: it is told from
// the first by its width and from the second by its place (the tooltip is
// parked above the screen) and height (a line or two high where the
// pointer rests).
inline const std::string kWindowScript = kRanOutScript + R"sh(
        log() { echo "$*" >> "$out/steps"; }
        # waitfile PATH: waits up to 20 s until the file is there, not empty
        waitfile() { w_until 20 test -s "$1"; }
        w_found() {
            w=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
            [ -n "$w" ]
        }
        win() {
            w_until 30 w_found "$1" && { w_trace "win $1 after $w_looks"; echo "$w"; return 0; }
            ran_out "win $1"
        }
        focus() { xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1"; }
        key() { w=$1; shift; focus "$w"; xdotool key --window "$w" "$@"; mods_up; }
        boxnow() {
            for w in $(xdotool search --onlyvisible --name '^Medra$' 2>/dev/null); do
                g=$(xdotool getwindowgeometry "$w" 2>/dev/null)
                width=$(echo "$g" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
                height=$(echo "$g" | sed -n 's/.*Geometry: [0-9]*x\([0-9]*\).*/\1/p')
                y=$(echo "$g" | sed -n 's/.*Position: [-0-9]*,\([-0-9]*\).*/\1/p')
                [ -n "$width" ] && [ -n "$height" ] && [ -n "$y" ] && [ "$width" -lt 700 ] && [ "$height" -ge 60 ] &&
                    [ "$y" -ge 0 ] && { echo "$w"; return 0; }
            done
            return 1
        }
        box() {
            w_until 30 boxnow && { w_trace "box after $w_looks"; return 0; }
            ran_out "box"
        }
)sh";

// Shell lines for scripts that act on the program and then look at it,
// placed before the program starts: the program writes its layout file
// (ui/LayoutDump.h) to "$out/layout" (or "$1/layout" before $out is set), and `settle WID` waits until it has
// handled every key and click sent so far, no file load and no edit runs,
// and the main window has been drawn after all of that. It presses the
// marker key XF86Tools at the window and waits for the program to count it (sent
// again while it does not), then for the load or edit that the input
// started to end, then marks once more so that what the end changed is
// drawn too. False when the program does
// not get there within its fail-safe (60 s a step). `shows REGEX` waits
// for a line of the layout file ("\t" stands for a tab). `grown WID SECONDS`
// waits until the shown bed's data reaches that much further. `recorded WID SECONDS`
// waits until the bed shown holds that much data (a recorder's first
// values), then settles. `pathto DIALOG NAME` types a name into a file
// dialog and takes it.
inline const std::string kSettleScript = kRanOutScript + R"sh(
        s_layout="${out:-$1}/layout"
        export MEDRA_TEST_LAYOUT_FILE="$s_layout"
        s_tab=$(printf '\t')
        # the marker count, read by the shell itself (no process started)
        s_count() {
            [ -f "$s_layout" ] || return 0
            while IFS="$s_tab" read -r s_kind s_value s_rest; do
                [ "$s_kind" = sync ] && { echo "$s_value"; return 0; }
            done < "$s_layout"
        }
        s_past() { s_now=$(s_count); [ -n "$s_now" ] && [ "$s_now" -gt "$s_before" ]; }
        s_mark() {
            s_before=$(s_count); s_before=${s_before:-0}
            # Sent again every 2 s: a key sent while the window is being
            # resized can be lost before the program sees it.
            for s_i in $(seq 1 30); do
                xdotool getwindowname "$1" > /dev/null 2>&1 || return 1  # the window has gone
                xdotool key --window "$1" XF86Tools 2>/dev/null
                w_until 2 s_past && { w_trace "mark after $s_i sent, $w_looks looks"; return 0; }
            done
            ran_out "settle (the marker key)"
        }
        s_idle() {
            w_until 60 grep -q "^state${s_tab}0${s_tab}[01]${s_tab}0\$" "$s_layout" 2>/dev/null &&
                { w_trace "idle after $w_looks"; return 0; }
            ran_out "settle (no load or edit running)"
        }
        settle() { s_mark "$1" && s_idle && s_mark "$1"; }
        # shows REGEX: a line of the layout file matches (tabs as \t)
        shows() {
            s_re=$(printf '%s' "$1" | sed "s/\\\\t/$s_tab/g")
            w_until 60 grep -q -- "$s_re" "$s_layout" 2>/dev/null && { w_trace "shows $1 after $w_looks"; return 0; }
            ran_out "shows $1"
        }
        # grown WID SECONDS: the shown bed's data reaches SECONDS further than
        # it did when called, drawn
        s_grown() {
            awk -F "$s_tab" -v e="${s_end:-0}" -v s="$1" '$1 == "view" && $6 >= e + s { ok = 1 } END { exit !ok }' \
                "$s_layout" 2>/dev/null
        }
        grown() {
            s_end=$(awk -F "$s_tab" '$1 == "view" { print $6 }' "$s_layout" 2>/dev/null)
            w_until 120 s_grown "$2" && { w_trace "data $2 after $w_looks"; settle "$1"; return; }
            ran_out "data of $2 s"
        }
        # recorded WID SECONDS: the shown bed holds SECONDS of data, drawn
        s_recorded() {
            awk -F "$s_tab" -v s="$1" '$1 == "view" && $6 - $5 >= s { ok = 1 } END { exit !ok }' "$s_layout" 2>/dev/null
        }
        recorded() {
            w_until 120 s_recorded "$2" && { w_trace "data $2 after $w_looks"; settle "$1"; return; }
            ran_out "data of $2 s"
        }
        # pathto DIALOG NAME: a file name typed into a file dialog (which
        # starts in the folder of the bed's file), then Return until the
        # dialog has gone (the first may only close its list of
        # completions). The name is typed again, up to three times, until
        # the dialog's name field holds it as typed (the layout file's
        # "line" of fileNameEdit): a key lost on a loaded X server would
        # otherwise open another file.
        p_typed() {
            awk -F "$s_tab" -v t="$1" '$1 == "line" && $3 == "fileNameEdit" && $4 == t { ok = 1 } END { exit !ok }' \
                "$s_layout" 2>/dev/null
        }
        pathto() {
            for p_try in 1 2 3; do
                settle "$1" || return 1
                focus "$1"
                xdotool key --window "$1" ctrl+a
                mods_up
                xdotool type --window "$1" --delay 20 "$2"
                mods_up
                settle "$1" || return 1
                p_typed "$2" && break
                w_trace "pathto: the name field does not hold $2"
                [ "$p_try" = 3 ] && { ran_out "pathto $2 (the name typed)"; return 1; }
            done
            for try in 1 2 3; do
                xdotool key --window "$1" Return
                w_until 2 file_dialog_gone "$1" && return 0
            done
            return 1
        }
        file_dialog_gone() { ! xdotool search --onlyvisible --name '^(Open|Save As)$' 2>/dev/null | grep -qx "$1"; }
)sh";

// A shell function for the scripts above: `focused WINDOW` waits up to 30 s
// until the X server's keyboard focus is on that window (false if never).
inline const std::string kFocusedScript = kRanOutScript + R"sh(
        f_is() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
        focused() {
            w_until 30 f_is "$1" && { w_trace "focused after $w_looks"; return 0; }
            ran_out "focused $1"
        }
)sh";

// The recording files under the folder that are no whole gzip stream
// (gzip -t).
std::vector<std::string> BrokenRecordings(const std::string& folder);

// The number a line "KEY\tN" or "KEY N" of a file gives (the layout file,
// the loop probe's file); -1 when there is none.
long LineValue(const std::string& file, const std::string& key);

// A shell that runs the program "$2" on the platform "$1" (its output to
// "$3", the arguments after these given to it) and says "READY pid"; the
// line "TERM" sends it SIGTERM and says "EXIT code milliseconds" once it
// ended. Run under kWithXvfb for the platform "xcb".
inline const std::string kSignalRunnerScript = R"SH(
    platform="$1"; prog="$2"; log="$3"; shift 3
    QT_QPA_PLATFORM="$platform" "$prog" "$@" >"$log" 2>&1 &
    pid=$!
    echo "READY $pid"
    while read -r line; do
        case "$line" in
            TERM) sent=$(date +%s%N); kill "$pid"; wait "$pid"; rc=$?
                  echo "EXIT $rc $(( ($(date +%s%N) - sent) / 1000000 ))"; exit 0 ;;
        esac
    done
    kill "$pid"; wait "$pid"; echo "EXIT $? -1")SH";

// How many times a text occurs in another (a log line, a section name).
inline size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

}  // namespace medra::test
