// The real recorder under a virtual X server without a window manager,
// driven with xdotool as a user would: the keyboard stays with the dialog
// that shows however the focus is given to it (the note typed after Enter is
// the note saved, and no key adds a marker of its own), and a device renamed
// with its pencil leaves one section in mr.conf, also after a restart.
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/CommandIds.h"
#include "ui_support.h"
#include "x_program.h"

namespace fs = std::filesystem;

namespace {

using medra::test::DialogShows;
using medra::test::FirstLine;
using medra::test::HasRecording;
using medra::test::Layout;
using medra::test::Occurrences;
using medra::test::XProgram;

// The X window that has the keyboard is the one given, within a minute.
bool Focused(const XProgram& program, const std::string& window)
{
    return medra::test::PollUntil(
        [&] {
            return FirstLine(program.X({"xdotool", "getwindowfocus"}).out) == window;
        },
        60000);
}

}  // namespace

TEST(WindowFocusUnderX, DialogKeepsTheKeyboardAndARenameKeepsOneSection)
{
    MEDRA_NEED_TOOLS(medra::test::HaveTool("Xvfb") && medra::test::HaveTool("xdotool"),
                     "Xvfb or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(medra::test::kMedraProgram));
    ASSERT_TRUE(fs::exists(medra::test::kEventHarness));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    const std::string recordings = dir.file("rec");
    ASSERT_NO_FATAL_FAILURE(medra::test::WriteDemoConfig(recordings));
    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    ASSERT_EQ(Occurrences(medra::test::ReadFile(conf), "[DEV/"), 1u) << medra::test::ReadFile(conf);
    fs::create_directories(dir.file("run1"));
    fs::create_directories(dir.file("run2"));
    {
        XProgram program(dir.file("run1"));
        ASSERT_TRUE(program.WaitForWindow()) << program.Log();
        ASSERT_TRUE(Focused(program, program.Window())) << program.Log();
        // Enter adds a marker only while the bed records.
        ASSERT_TRUE(medra::test::PollUntil([&] { return HasRecording(recordings); }, 60000)) << program.Log();

        // Enter shows the event dialog; the focus is then given to it from
        // outside, as a click on its frame or a window manager does.
        program.X({"xdotool", "key", "Return"});
        ASSERT_TRUE(DialogShows(program, "Event")) << program.Log();
        const std::string dialog =
            FirstLine(program.X({"xdotool", "search", "--onlyvisible", "--name", "^Event$"}).out);
        ASSERT_FALSE(dialog.empty());
        program.X({"xdotool", "windowfocus", "--sync", dialog});
        program.X({"xdotool", "type", "--delay", "30", "xy 42"});
        EXPECT_EQ(FirstLine(program.X({"xdotool", "getwindowfocus"}).out), dialog) << "the dialog lost the keyboard";
        program.X({"xdotool", "key", "Return"});
        ASSERT_TRUE(DialogShows(program, "Event", false)) << program.Log();
        ASSERT_TRUE(Focused(program, program.Window())) << "the window did not get the keyboard back";

        // The device's pencil in the device pane (the saved event showed
        // the events pane; Ctrl+D shows the devices): Edit Device, whose name
        // field has the keyboard; the typed name replaces the old one.
        program.X({"xdotool", "key", "ctrl+d"});
        std::vector<std::string> pencil;
        ASSERT_TRUE(program.WaitFor([&](const Layout& l) {
            pencil = l.First("itembutton", {std::to_string(ID_EDIT_DEVICE)});
            return !pencil.empty();
        })) << program.Log();
        const auto w = program.Now().First("window");
        const int x = Layout::Int(w, 1) + (Layout::Int(pencil, 2) + Layout::Int(pencil, 4)) / 2;
        const int y = Layout::Int(w, 2) + (Layout::Int(pencil, 3) + Layout::Int(pencil, 5)) / 2;
        // The pointer over the item first: its buttons show while it is there.
        program.X({"xdotool", "mousemove", std::to_string(x - 30), std::to_string(y)});
        program.Click(x, y);
        ASSERT_TRUE(DialogShows(program, "Edit Device")) << program.Log();
        // The recorder itself gives the keyboard to the dialog it shows; a
        // key typed before the X server moved it would reach the window the
        // dialog blocks, as for any modal dialog.
        const std::string edit =
            FirstLine(program.X({"xdotool", "search", "--onlyvisible", "--name", "^Edit Device$"}).out);
        ASSERT_FALSE(edit.empty());
        ASSERT_TRUE(Focused(program, edit)) << "the dialog shown did not get the keyboard";
        program.X({"xdotool", "type", "--delay", "30", "Bedside"});
        program.X({"xdotool", "key", "Return"});
        ASSERT_TRUE(DialogShows(program, "Edit Device", false)) << program.Log();
        ASSERT_TRUE(medra::test::PollUntil(
            [&] { return medra::test::ReadFile(conf).find("[DEV/Bedside]") != std::string::npos; }, 60000))
            << medra::test::ReadFile(conf) << program.Log();
        EXPECT_EQ(program.Stop(), 0) << program.Log();
    }
    std::string text = medra::test::ReadFile(conf);
    EXPECT_EQ(Occurrences(text, "[DEV/"), 1u) << text;
    EXPECT_EQ(Occurrences(text, "[BED/"), 1u) << text;

    // The note typed is the one event of the recording.
    EXPECT_EQ(medra::test::RecordedEvents(recordings), std::vector<std::string>{"xy 42"});

    // After a restart the bed has one device, under the new name.
    {
        XProgram program(dir.file("run2"));
        ASSERT_TRUE(program.WaitForWindow()) << program.Log();
        ASSERT_TRUE(program.WaitFor([](const Layout& l) { return !l.All("itembutton").empty(); })) << program.Log();
        EXPECT_EQ(program.Now().All("itembutton", {std::to_string(ID_EDIT_DEVICE)}).size(), 1u) << program.Log();
        EXPECT_EQ(program.Stop(), 0) << program.Log();
    }
    text = medra::test::ReadFile(conf);
    EXPECT_EQ(Occurrences(text, "[DEV/"), 1u) << text;
    EXPECT_NE(text.find("[DEV/Bedside]"), std::string::npos) << text;
}
