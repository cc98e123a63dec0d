// The real program under a virtual X server, driven by xdotool: its
// questions and file dialogs are the real ones (Open shows its dialog, a
// modified file asks before it is closed, Cancel and No do what they say),
// signals end it in order without asking and never write over a file, and a
// recording bed asks before its tab (and its configuration) goes.
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "ui_support.h"

namespace {

const std::string& kProgram = medra::test::kMedraProgram;
const std::string kHarness = std::string(MEDRA_BINARY_DIR) + "/tests/medra-harness";

using medra::test::HaveTool;
using medra::test::ReadFile;

// Shell functions of the scripts: a window by its title, its disappearance,
// and a modified file bed (the whole recording selected and erased).
const std::string kPrelude = medra::test::kWindowScript + medra::test::kSettleScript + R"SH(
    # gone PATTERN: no visible window with such a title any more
    gone() {
        for i in $(seq 1 200); do
            [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null)" ] && return 0
            sleep 0.1
        done
        return 1
    }
    # ended PID: the process has ended (its code in $code)
    ended() {
        for i in $(seq 1 300); do
            kill -0 "$1" 2>/dev/null || { wait "$1"; code=$?; return 0; }
            sleep 0.1
        done
        return 1
    }
    # edit WID: keypad 0 fits the file; a drag in the time axis selects; Delete erases
    edit() {
        focus "$1"
        xdotool key --window "$1" KP_0
        settle "$1" || return 1
        xdotool mousemove --window "$1" 400 145 mousedown 1
        xdotool mousemove --window "$1" 450 145
        xdotool mousemove --window "$1" 560 145 mouseup 1
        xdotool key --window "$1" Delete
        win '\*$' > /dev/null
    }
    # viewer: the program on "$file", its window in $wid
    viewer() {
        QT_QPA_PLATFORM=xcb "$prog" "$file" &
        pid=$!
        wid=$(win DEMO) || { kill "$pid"; exit 3; }
        settle "$wid" || { kill "$pid"; exit 4; }
    }
    # nobox: no message box any more
    nobox() {
        for i in $(seq 1 200); do
            boxnow > /dev/null || return 0
            sleep 0.1
        done
        return 1
    }
    # ask WID KEY: the key that asks a question, once more if the first was
    # lost (a key sent while a closing box still blocks the window); the box
    ask() {
        for try in 1 2 3; do
            key "$1" "$2"
            for i in $(seq 1 80); do
                b=$(boxnow)
                [ -n "$b" ] && { echo "$b"; return 0; }
                sleep 0.1
            done
        done
        return 1
    }
    # answer BOX KEY: the key to the box until it has gone (a key that comes
    # before the new box takes input is lost); then the window ($wid, while it
    # shows) has taken what the answer did
    answer() {
        for try in 1 2 3 4 5; do
            key "$1" "$2" 2>/dev/null
            for i in $(seq 1 20); do
                xdotool search --onlyvisible --name '^Medra$' 2>/dev/null | grep -qx "$1" || { settle "$wid"; return 0; }
                sleep 0.1
            done
        done
        return 1
    }
)SH";

// The recording files of the folder, each checked to be whole (gzip reads
// it to its end).
int WholeRecordings(const std::string& folder)
{
    int files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (e.path().extension() != ".medra")
            continue;
        ++files;
        const auto test = medra::test::RunProcess({"gzip", "-t", e.path().string()});
        EXPECT_EQ(test.exitCode, 0) << e.path() << " " << test.err;
    }
    return files;
}

class WindowQuestions : public testing::Test {
protected:
    medra::test::TempDir dir;
    std::string file;
    std::string before;
    void SetUp() override
    {
        MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("xdotool"), "Xvfb or xdotool missing (tools/install-deps.sh)");
        ASSERT_TRUE(std::filesystem::exists(kProgram));
        std::filesystem::create_directory(dir.file("run"));
        std::filesystem::permissions(dir.file("run"), std::filesystem::perms::owner_all);
        setenv("HOME", dir.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.file("run").c_str(), 1);
    }
    void MakeRecording()
    {
        const auto rec = medra::test::RunProcess({kHarness, "record-demo", "3", dir.file("rec")});
        ASSERT_EQ(rec.exitCode, 0) << rec.err;
        file = rec.out;
        while (!file.empty() && (file.back() == '\n' || file.back() == '\r'))
            file.pop_back();
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        // The bytes as recorded, for the scripts to compare with.
        before = ReadFile(file);
        medra::test::WriteFile(dir.file("before"), before);
    }
    medra::test::ProcessResult Run(const std::string& script, const std::vector<std::string>& args = {})
    {
        std::vector<std::string> argv{"timeout",         "300", medra::test::kWithXvfb, "/bin/sh", "-c",
                                      kPrelude + script, "sh",  dir.path().string(),    kProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        return medra::test::RunProcess(argv);
    }
    std::string Steps() { return ReadFile(dir.file("steps")); }
};

}  // namespace

TEST_F(WindowQuestions, OpenDialogAndTheQuestionOnClosingAModifiedFile)
{
    MakeRecording();
    const auto run = Run(R"SH(
        out="$1"; prog="$2"; file="$3"
        viewer
        # Ctrl+O shows the Open dialog; Escape cancels it.
        key "$wid" ctrl+o
        d=$(win '^Open$') && log open-dialog
        [ -n "$d" ] && key "$d" Escape
        gone '^Open$' && log open-cancelled
        settle "$wid" || { kill "$pid"; exit 5; }
        edit "$wid" && log modified
        # F4 on the only, modified file: "Save changes to ... and exit program?"
        b=$(ask "$wid" F4) && log asked-1
        [ -n "$b" ] && answer "$b" Escape && kill -0 "$pid" && log cancel-kept-running
        cmp -s "$file" "$out/before" && log cancel-kept-file
        b=$(ask "$wid" F4) && log asked-2
        [ -n "$b" ] && answer "$b" n
        ended "$pid" && log ended-$code
        kill "$pid" 2>/dev/null
        exit 0)SH",
                         {file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Steps(), "open-dialog\nopen-cancelled\nmodified\nasked-1\ncancel-kept-running\ncancel-kept-file\n"
                       "asked-2\nended-0\n")
        << run.err;
    EXPECT_TRUE(ReadFile(file) == before) << "No must leave the file as it was";
}

// Ctrl+S pressed twice on a modified file and Y typed right after, all at
// once: one question "Overwrite the previous file?", which the Y typed ahead
// answers; the file is saved and no second question is left.
TEST_F(WindowQuestions, ASaveKeyPressedTwiceAsksOnce)
{
    MakeRecording();
    const auto run = Run(R"SH(
        out="$1"; prog="$2"; file="$3"
        viewer
        edit "$wid" && log modified
        focus "$wid"
        xdotool key --delay 0 ctrl+s ctrl+s y
        win 'DEMO.*[^*]$' > /dev/null && log saved
        cmp -s "$file" "$out/before" || log file-written
        settle "$wid" && ! boxnow > /dev/null && log asked-once
        kill "$pid"
        wait "$pid"
        exit 0)SH",
                         {file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Steps(), "modified\nsaved\nfile-written\nasked-once\n") << run.err;
}

TEST_F(WindowQuestions, SignalsEndTheProgramWithoutAskingOrWritingTheFile)
{
    MakeRecording();
    // SIGTERM arrives while the close question is open; SIGINT and SIGHUP
    // with the changes unsaved and nothing asked.
    const auto run = Run(R"SH(
        out="$1"; prog="$2"; file="$3"
        for sig in TERM INT HUP; do
            viewer
            edit "$wid" || log $sig-not-modified
            if [ $sig = TERM ]; then
                ask "$wid" F4 > /dev/null || log $sig-no-question
            fi
            kill -$sig "$pid"
            ended "$pid" && log $sig-ended-$code
            kill -9 "$pid" 2>/dev/null
            cmp -s "$file" "$out/before" || log $sig-file-changed
        done
        exit 0)SH",
                         {file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Steps(), "TERM-ended-0\nINT-ended-0\nHUP-ended-0\n") << run.err;
    EXPECT_TRUE(ReadFile(file) == before);
}

TEST_F(WindowQuestions, RecordingBedAsksBeforeItsTabAndConfigurationGo)
{
    ASSERT_NO_FATAL_FAILURE(medra::test::WriteDemoConfig(dir.file("recordings")));
    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    ASSERT_NE(ReadFile(conf).find("[BED/Demo]"), std::string::npos);
    // F4 asks "stop recording and close this tab?"; No keeps bed and
    // recording. The close button then asks "stop recording?": Escape keeps
    // it running, and a closed terminal (SIGHUP) ends it in order. A second
    // start closes through the button: Yes, then No to saving what the
    // stopped bed still shows, ends it.
    const auto run = Run(R"SH(
        out="$1"; prog="$2"; conf="$3"
        QT_QPA_PLATFORM=xcb "$prog" &
        pid=$!
        wid=$(win '^Demo') || { kill "$pid"; exit 3; }
        settle "$wid" || { kill "$pid"; exit 4; }
        b=$(ask "$wid" F4) && log asked-tab
        [ -n "$b" ] && answer "$b" n && kill -0 "$pid" && log kept-running
        grep -q '^\[BED/Demo\]' "$conf" && grep -q '^\[DEV/Demo\]' "$conf" && log kept-configuration
        w=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
        xdotool mousemove --window "$wid" $((w - 15)) 12 click 1
        b=$(box) && log asked-close
        [ -n "$b" ] && answer "$b" Escape && kill -0 "$pid" && log close-refused
        kill -HUP "$pid"
        ended "$pid" && log hup-ended-$code
        kill -9 "$pid" 2>/dev/null

        QT_QPA_PLATFORM=xcb "$prog" &
        pid=$!
        wid=$(win '^Demo') || { kill "$pid"; exit 3; }
        settle "$wid" || { kill "$pid"; exit 5; }
        w=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
        xdotool mousemove --window "$wid" $((w - 15)) 12 click 1
        b=$(box) && log asked-stop
        [ -n "$b" ] && answer "$b" y
        # The stopped bed may hold new data: "Save Changes?" is answered No.
        for i in $(seq 1 50); do
            kill -0 "$pid" 2>/dev/null || break
            b=$(boxnow) && key "$b" n
            sleep 0.2
        done
        ended "$pid" && log closed-$code
        kill -9 "$pid" 2>/dev/null
        exit 0)SH",
                         {conf});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Steps(), "asked-tab\nkept-running\nkept-configuration\nasked-close\nclose-refused\nhup-ended-0\n"
                       "asked-stop\nclosed-0\n")
        << run.err;
    EXPECT_NE(ReadFile(conf).find("[BED/Demo]"), std::string::npos);
    // Every recording file was closed whole: gzip reads each to its end.
    EXPECT_GE(WholeRecordings(dir.file("recordings")), 1);
}

TEST_F(WindowQuestions, ErrorsOfFilesNamedOnTheCommandLineAreShown)
{
    // A file that is no recording, and a name that does not exist: each
    // says so in a box of its own once the window is there, one after the
    // other. (Space presses OK on its release: a Return held long enough to
    // repeat under load would also close the next box.)
    medra::test::WriteFile(dir.file("bad.medra"), "not a recording");
    const auto run = Run(R"SH(
        out="$1"; prog="$2"; bad="$3"; missing="$4"
        QT_QPA_PLATFORM=xcb "$prog" "$bad" "$missing" &
        pid=$!
        for n in 1 2; do
            b=$(box) && log box-$n
            [ -n "$b" ] && answer "$b" space
        done
        nobox && kill -0 "$pid" && log running
        kill "$pid"
        ended "$pid" && log ended-$code
        exit 0)SH",
                         {dir.file("bad.medra"), dir.file("missing.medra")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Steps(), "box-1\nbox-2\nrunning\nended-0\n") << run.err;
}

// A file tab current while the bed records: closing the window by Alt+F4 or
// by its close button asks "stop recording?" (never to save the recording
// over itself). No keeps the recording going and the window; Yes stops it
// and the program ends, its recording whole. Without a window manager
// Alt+F4 is the program's own key; with openbox it is the manager's close.
TEST_F(WindowQuestions, ClosingWithAFileTabCurrentAsksToStopTheRecording)
{
    MEDRA_NEED_TOOLS(HaveTool("openbox") && HaveTool("xprop"), "openbox or xprop missing (tools/install-deps.sh)");
    MakeRecording();
    ASSERT_NO_FATAL_FAILURE(medra::test::WriteDemoConfig(dir.file("recordings")));
    const std::string stem = std::filesystem::path(file).stem().string();
    const auto run = Run(R"SH(
        out="$1"; prog="$2"; file="$3"; stem="$4"
        newest() { ls -t $(find "$out/recordings" -name '*.medra') 2>/dev/null | head -1; }
        bigger() { [ "$(stat -c %s "$1")" -gt "$2" ]; }
        # grows: the newest recording file grows (the bed records on)
        grows() { f=$(newest); [ -n "$f" ] && w_until 30 bigger "$f" "$(stat -c %s "$f")"; }
        # shut WAY: Alt+F4 at the focused window, or a click on the close button
        shut() {
            focus "$wid"
            if [ "$1" = alt ]; then
                xdotool key alt+F4
            else
                w=$(xdotool getwindowgeometry "$wid" | sed -n 's/.*Geometry: \([0-9]*\)x.*/\1/p')
                xdotool mousemove --window "$wid" $((w - 15)) 12 click 1
            fi
        }
        for wm in 0 1; do
            if [ $wm = 1 ]; then
                openbox --sm-disable >"$out/openbox.log" 2>&1 &
                wmpid=$!
                w_until 60 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"' || log no-wm
            fi
            for way in alt button; do
                tag=$wm-$way
                QT_QPA_PLATFORM=xcb "$prog" 2>>"$out/medra.err" &
                pid=$!
                wid=$(win '^Demo') || { kill "$pid"; wait "$pid"; exit 3; }
                # A window manager gives the new window the keyboard in its own time.
                focus "$wid"
                settle "$wid" || { kill "$pid"; wait "$pid"; exit 4; }
                grows && log $tag-recording
                key "$wid" ctrl+o
                d=$(win '^Open$') && pathto "$d" "$file"
                if ! win "^$stem" > /dev/null; then
                    # On a loaded X server the dialog's completion list can take
                    # keys of the typed path: what it opened instead is said in a
                    # box, and the open is tried once more.
                    log $tag-open-again
                    boxnow && b=$(box) && answer "$b" Return
                    key "$wid" ctrl+o
                    d=$(win '^Open$') && pathto "$d" "$file"
                    win "^$stem" > /dev/null
                fi && settle "$wid" && log $tag-file-tab
                for answer in n y; do
                    shut $way
                    b=$(box) && shows 'message\t.*\tstop recording?$' && log $tag-asked-$answer
                    [ -n "$b" ] && answer "$b" $answer
                    if [ $answer = n ]; then
                        nobox && kill -0 "$pid" && grows && log $tag-kept
                    fi
                done
                ended "$pid" && log $tag-ended-$code
                kill -9 "$pid" 2>/dev/null
            done
            [ -z "${wmpid:-}" ] || { kill "$wmpid"; wait "$wmpid"; }
        done
        exit 0)SH",
                         {file, stem});
    ASSERT_EQ(run.exitCode, 0) << Steps() << run.err << ReadFile(dir.file("medra.err"));
    std::string expected;
    for (const char* tag : {"0-alt", "0-button", "1-alt", "1-button"})
        for (const char* step : {"-recording", "-file-tab", "-asked-n", "-kept", "-asked-y", "-ended-0"})
            expected += std::string(tag) + step + "\n";
    std::string steps = Steps();
    // A second open after keys lost to the dialog is no fault of the program.
    for (size_t at; (at = steps.find("-open-again\n")) != std::string::npos;)
        steps.erase(steps.rfind('\n', at) + 1, steps.find('\n', at) - steps.rfind('\n', at));
    EXPECT_EQ(steps, expected) << Steps() << run.err << ReadFile(dir.file("medra.err"));
    // Every recording was closed whole, and the file shown was never written.
    EXPECT_GE(WholeRecordings(dir.file("recordings")), 4);
    EXPECT_TRUE(ReadFile(file) == before);
}
