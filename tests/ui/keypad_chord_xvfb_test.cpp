// The keypad chord brings the recorder forward from another program: the
// real recorder under a virtual X server without a window manager, another
// program's window (ImageMagick's display) holding the keyboard, keypad "*"
// and "/" pressed there: the recorder's window takes the keyboard back, also
// after a key was typed in the recorder before.
#include "support/support.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ui_support.h"

namespace fs = std::filesystem;

TEST(KeypadChordUnderX, BringsTheRecorderForwardFromAnotherProgram)
{
    using medra::test::HaveTool;
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("display") && HaveTool("xdotool") && HaveTool("convert"),
                     "Xvfb, ImageMagick or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    ASSERT_NO_FATAL_FAILURE(medra::test::WriteDemoConfig(dir.file("recordings")));

    const std::string script = medra::test::kStartProgramScript + medra::test::kFocusedScript + R"sh(
        focused "$wid" || { echo "the window never took the keyboard" >&2; kill "$pid"; exit 5; }
        # A key typed in the recorder first: its last event's time is then
        # older than the other program's focus.
        xdotool key F12
        # Another program's window takes the keyboard.
        convert -size 200x200 xc:gray "$out/other.png"
        display -geometry +20+20 -title medra-other-program "$out/other.png" &
        other=$!
        oid=""
        for i in $(seq 1 150); do
            oid=$(xdotool search --onlyvisible --name '^medra-other-program$' 2>/dev/null | head -1)
            [ -n "$oid" ] && break
            sleep 0.2
        done
        [ -n "$oid" ] || { echo "the other program has no window" >&2; kill "$pid" "$other"; exit 6; }
        xdotool windowfocus "$oid"
        focused "$oid" || { echo "the other window never took the keyboard" >&2; kill "$pid" "$other"; exit 7; }
        # The chord, pressed while the other program has the keyboard.
        xdotool keydown KP_Multiply keydown KP_Divide keyup KP_Divide keyup KP_Multiply
        focused "$wid" || { echo "the recorder did not come forward" >&2; kill "$pid" "$other"; exit 8; }
        kill "$other"
        kill "$pid"
        wait "$pid"
        exit 0)sh";
    const auto run = medra::test::RunProcess({"timeout", "120", medra::test::kWithXvfb, "/bin/sh", "-c", script, "sh",
                                              dir.path().string(), medra::test::kMedraProgram});
    const std::string log = medra::test::ReadFile(dir.file("stderr.txt"));
    ASSERT_EQ(run.exitCode, 0) << run.err << log;
    EXPECT_NE(log.find("keypad hook: keypad * and / bring the recorder forward from any program"), std::string::npos)
        << log;
    EXPECT_NE(log.find("keypad * and /: the recorder comes to the front"), std::string::npos) << log;
}
