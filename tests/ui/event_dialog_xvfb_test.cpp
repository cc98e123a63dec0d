// The real recorder under a virtual X server with the demonstration
// configuration and no window manager: the window takes the keyboard when it
// shows, Enter opens the event dialog with the bed's next event name and
// its text field focused, the text typed over it is saved with Enter, the events pane shows
// the event, and the event reaches the recording file (read back with the
// harness after SIGTERM).
#include "support/support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <sstream>

#include "ui_support.h"

namespace fs = std::filesystem;

namespace {

using medra::test::CountPixels;
using medra::test::HaveTool;
using medra::test::kEventHarness;
using medra::test::RecordedEvents;
using medra::test::WindowRect;

// The pixels of the events pane's time lines (173, 213, 255), anti-aliased.
bool IsTimeLineBlue(QRgb p)
{
    return qBlue(p) > 200 && qGreen(p) > 150 && qRed(p) > 110 && qRed(p) < 220 && qBlue(p) > qRed(p) + 30;
}

}  // namespace

TEST(EventDialogUnderX, AnEventSavedWithTheDialogReachesTheRecordingFile)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import") && HaveTool("xdotool"),
                     "Xvfb, ImageMagick import or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(fs::exists(medra::test::kMedraProgram));
    ASSERT_TRUE(fs::exists(kEventHarness));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    const std::string recordings = dir.file("recordings");
    ASSERT_NO_FATAL_FAILURE(medra::test::WriteDemoConfig(recordings));

    // No window manager and no help from the test: the window takes the
    // keyboard when it shows, the dialog's text field has it when the
    // dialog shows, and the keys go where the server's focus is (XTEST).
    const std::string script =
        medra::test::kSettleScript + medra::test::kStartProgramScript + medra::test::kFocusedScript + R"sh(
        focused "$wid" || { echo "the window never took the keyboard" >&2; kill "$pid"; exit 5; }
        xdotool key Return
        did=""
        for i in $(seq 1 100); do
            did=$(xdotool search --onlyvisible --name '^Event$' 2>/dev/null | head -1)
            [ -n "$did" ] && break
            sleep 0.2
        done
        [ -n "$did" ] || { kill "$pid"; exit 4; }
        focused "$did" || { echo "the event dialog never took the keyboard" >&2; kill "$pid"; exit 6; }
        import -window root "$out/dialog.png"
        xdotool type --delay 30 "Drug given"
        xdotool key Return
        for i in $(seq 1 100); do
            [ -z "$(xdotool search --onlyvisible --name '^Event$' 2>/dev/null | head -1)" ] && break
            sleep 0.2
        done
        # The events pane shows the saved event once it refilled.
        shows '^events\t[1-9]' || { echo "the events pane never showed the event" >&2; kill "$pid"; exit 8; }
        settle "$wid" || { kill "$pid"; exit 9; }
        import -window root "$out/saved.png"
        # With the events pane open, keypad minus zooms the view out (the
        # scale label changes) instead of typing into the pane.
        focused "$wid" || { echo "the window did not get the keyboard back" >&2; kill "$pid"; exit 7; }
        scale() { awk -F "$s_tab" '$1 == "view" { print $3 }' "$s_layout"; }
        before=$(scale)
        xdotool key KP_Subtract
        for i in $(seq 1 300); do
            [ "$(scale)" != "$before" ] && break
            sleep 0.1
        done
        [ "$(scale)" != "$before" ] || { echo "keypad minus did not change the view's scale" >&2; kill "$pid"; exit 10; }
        settle "$wid" || { kill "$pid"; exit 11; }
        import -window root "$out/zoomed.png"
        kill "$pid"
        wait "$pid"
        exit 0)sh";
    const auto run = medra::test::RunProcess({"timeout", "120", medra::test::kWithXvfb, "/bin/sh", "-c", script, "sh",
                                              dir.path().string(), medra::test::kMedraProgram});
    ASSERT_EQ(run.exitCode, 0) << run.err << medra::test::ReadFile(dir.file("stderr.txt"));

    QImage dialog(QString::fromStdString(dir.file("dialog.png")));
    QImage saved(QString::fromStdString(dir.file("saved.png")));
    ASSERT_FALSE(dialog.isNull());
    ASSERT_FALSE(saved.isNull());
    const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
    fs::create_directories(shots);
    dialog.save(QString::fromStdString(shots + "xvfb_event_dialog.png"));
    saved.save(QString::fromStdString(shots + "xvfb_event_saved.png"));

    // After the save the events pane (250 wide, 10 in from the right, below
    // the caption and the tool bar) shows the event's time line.
    const QRect w = WindowRect(saved);
    ASSERT_GT(w.width(), 500) << "the window is on the screen";
    const QPoint pane(w.right() - 10 - 250 + 1, w.top() + 30 + 67);
    const QRect firstLine(pane + QPoint(0, 50), pane + QPoint(240, 80));
    EXPECT_GT(CountPixels(saved, firstLine, IsTimeLineBlue), 30) << "the event's time line in the events pane";

    // The scale label at the left of the time axis (below the caption, tool
    // bar and tab strip) changed after keypad minus.
    const QRect label(w.left() + 12, w.top() + 30 + 67 + 35 + 3, 150, 20);
    QImage zoomedShot(QString::fromStdString(dir.file("zoomed.png")));
    ASSERT_FALSE(zoomedShot.isNull());
    zoomedShot.save(QString::fromStdString(shots + "xvfb_event_zoomed.png"));
    int differing = 0;
    for (int y = label.top(); y <= label.bottom(); ++y)
        for (int x = label.left(); x <= label.right(); ++x)
            differing += zoomedShot.pixel(x, y) != saved.pixel(x, y);
    const bool zoomed = differing > 10;
    EXPECT_TRUE(zoomed) << "keypad minus with the events pane open did not zoom";

    const std::vector<std::string> events = RecordedEvents(recordings);
    EXPECT_NE(std::find(events.begin(), events.end(), "Drug given"), events.end())
        << "events in the recording: " << events.size();
}
