// The real program under a virtual X server with the demonstration
// configuration: the recorder shows the device pane with the demonstration
// device's box, badge and status line; F12 opens the log pane at the bottom
// of the window, and the line the program logged at start ("recorder mode")
// shows in it.
#include "support/support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "ui_support.h"

namespace {

using medra::test::CountPixels;
using medra::test::HaveTool;
using medra::test::PixelsNear;
using medra::test::WindowRect;

// Light pixels (the log's white text, anti-aliased).
bool IsLightPixel(QRgb p)
{
    return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
}

}  // namespace

TEST(SidePanesUnderX, RecorderShowsTheDevicePaneAndF12TheLogPane)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import") && HaveTool("xdotool"),
                     "Xvfb, ImageMagick import or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    ASSERT_NO_FATAL_FAILURE(medra::test::WriteDemoConfig(dir.file("recordings")));

    const std::string script = medra::test::kSettleScript + medra::test::kStartProgramScript + R"(
        recorded "$wid" 2 || { kill "$pid"; exit 4; }
        import -window root "$out/before.png"
        xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
        xdotool key --window "$wid" F12
        settle "$wid" || { kill "$pid"; exit 5; }
        import -window root "$out/log.png"
        kill "$pid"
        wait "$pid"
        exit 0)";
    const auto run = medra::test::RunProcess({"timeout", "120", medra::test::kWithXvfb, "/bin/sh", "-c", script, "sh",
                                              dir.path().string(), medra::test::kMedraProgram});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    QImage before(QString::fromStdString(dir.file("before.png")));
    QImage shown(QString::fromStdString(dir.file("log.png")));
    ASSERT_FALSE(before.isNull());
    ASSERT_FALSE(shown.isNull());
    const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
    std::filesystem::create_directories(shots);
    before.save(QString::fromStdString(shots + "xvfb_device_pane.png"));
    shown.save(QString::fromStdString(shots + "xvfb_log_pane.png"));

    // The device pane: 250 wide, 10 in from the right, below the caption
    // and the tool bar; its first box starts 50 below the pane's top.
    const QRect start = WindowRect(before);
    ASSERT_GT(start.width(), 500) << "the window is on the screen";
    const QPoint pane = medra::test::DevicePaneOrigin(start);
    const QRect box(pane + QPoint(8, 50), pane + QPoint(160, 100));
    EXPECT_GT(PixelsNear(before, box, qRgb(60, 60, 60)), box.width() * box.height() / 3) << "the device's box";
    EXPECT_GT(CountPixels(before, QRect(pane + QPoint(12, 54), pane + QPoint(40, 74)), medra::test::IsBadgeGreenPixel),
              20)
        << "the ON badge";
    EXPECT_GT(CountPixels(before, QRect(pane + QPoint(40, 54), pane + QPoint(160, 72)), IsLightPixel), 20)
        << "the name";

    const QRect w = WindowRect(shown);
    ASSERT_GT(w.width(), 500) << "the window is on the screen";
    // The log pane: 200 pixels high at the bottom, inset by 5; its text
    // area stops 40 pixels short of the pane's right edge.
    const QRect text(QPoint(w.left() + 10, w.bottom() - 195), QPoint(w.right() - 50, w.bottom() - 10));
    EXPECT_LT(PixelsNear(before, text, qRgb(50, 50, 50)), text.width() * text.height() / 4) << "no log pane before F12";
    EXPECT_GT(PixelsNear(shown, text, qRgb(50, 50, 50)), text.width() * text.height() / 2)
        << "the log pane's text area shows after F12";
    // The first line of the pane holds the time-stamped "recorder mode".
    const QRect firstLine(QPoint(text.left(), text.top()), QPoint(text.right(), text.top() + 25));
    EXPECT_GT(CountPixels(shown, firstLine, IsLightPixel), 100) << "a logged line shows in the pane";
    EXPECT_NE(medra::test::ReadFile(dir.file("stderr.txt")).find("recorder mode"), std::string::npos);
}
