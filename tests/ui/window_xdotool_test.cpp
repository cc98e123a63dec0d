// The real program under a virtual X server, driven by xdotool: it opens a
// recording named on the command line; keypad 0 fits the recording into the
// window, so its waveforms show; a drag in the time axis draws a selection
// with its two handles.
#include "support/support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "ui_support.h"

namespace {

const std::string& kProgram = medra::test::kMedraProgram;
const std::string kHarness = std::string(MEDRA_BINARY_DIR) + "/tests/medra-harness";

using medra::test::HaveTool;
using medra::test::WindowRect;

// Pixels of a saturated colour (a waveform) in the rectangle.
int ColouredPixels(const QImage& shot, const QRect& r)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = shot.pixel(x, y);
            const int hi = std::max({qRed(p), qGreen(p), qBlue(p)}), lo = std::min({qRed(p), qGreen(p), qBlue(p)});
            n += hi - lo > 100;
        }
    return n;
}

// Shell lines that start the program on the file ("$prog", "$file") and
// wait until its window, titled with the file's stem, shows and the file
// is loaded and drawn: its id in $wid, the program's pid in $pid (exit 3
// when it never shows). With the settle function (kSettleScript).
const std::string kStartAndFindWindow = medra::test::kSettleScript + R"(
        QT_QPA_PLATFORM=xcb "$prog" "$file" &
        pid=$!
        wid=""
        for i in $(seq 1 150); do
            wid=$(xdotool search --onlyvisible --name DEMO 2>/dev/null | head -1)
            [ -n "$wid" ] && break
            sleep 0.2
        done
        [ -n "$wid" ] || { kill "$pid"; exit 3; }
        settle "$wid" || { kill "$pid"; exit 4; }
)";

// A three-second demonstration recording made by the harness; its path.
std::string RecordDemo(const medra::test::TempDir& dir)
{
    const auto rec = medra::test::RunProcess({kHarness, "record-demo", "3", dir.file("rec")});
    EXPECT_EQ(rec.exitCode, 0) << rec.err;
    std::string file = rec.out;
    while (!file.empty() && (file.back() == '\n' || file.back() == '\r'))
        file.pop_back();
    return file;
}

}  // namespace

TEST(WindowUnderXdotool, OpensAFileFitsItAndSelectsWithTheMouse)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import") && HaveTool("xdotool"),
                     "Xvfb, ImageMagick import or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(kProgram));
    ASSERT_TRUE(std::filesystem::exists(kHarness));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    const std::string file = RecordDemo(dir);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;

    // The window's title is the file's stem; xdotool waits for it, then the
    // keys and the drag go to the window (coordinates inside it).
    const std::string script = std::string(R"(
        out="$1"; prog="$2"; file="$3"
)") + kStartAndFindWindow + R"(
        import -window root "$out/opened.png"
        xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
        xdotool key --window "$wid" KP_0
        settle "$wid" || { kill "$pid"; exit 5; }
        import -window root "$out/fitted.png"
        xdotool mousemove --window "$wid" 400 145 mousedown 1
        xdotool mousemove --window "$wid" 450 145
        xdotool mousemove --window "$wid" 560 145 mouseup 1
        xdotool mousemove --window "$wid" 500 400
        settle "$wid" || { kill "$pid"; exit 6; }
        import -window root "$out/selected.png"
        kill "$pid"
        wait "$pid"
        exit 0)";
    const auto run = medra::test::RunProcess(
        {"timeout", "120", medra::test::kWithXvfb, "/bin/sh", "-c", script, "sh", dir.path().string(), kProgram, file});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    QImage opened(QString::fromStdString(dir.file("opened.png")));
    QImage fitted(QString::fromStdString(dir.file("fitted.png")));
    QImage selected(QString::fromStdString(dir.file("selected.png")));
    ASSERT_FALSE(opened.isNull() || fitted.isNull() || selected.isNull());
    const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
    std::filesystem::create_directories(shots);
    opened.save(QString::fromStdString(shots + "xdotool_opened.png"));
    fitted.save(QString::fromStdString(shots + "xdotool_fitted.png"));
    selected.save(QString::fromStdString(shots + "xdotool_selected.png"));

    const QRect w = WindowRect(fitted);
    ASSERT_GT(w.width(), 500) << "the window is on the screen";
    // The data area: right of the name column, below the tab strip, time
    // axis, event ruler and the device's header row, above the bottom bar.
    const QRect tracks(QPoint(w.left() + 10 + 200 + 5, w.top() + 30 + 67 + 35 + 53 + 24 + 5),
                       QPoint(w.right() - 30, w.bottom() - 5 - 62 - 5));
    ASSERT_TRUE(tracks.isValid());
    // A file named on the command line opens fitted to the window, as the
    // Open command does; keypad 0 keeps it fitted.
    EXPECT_GT(ColouredPixels(opened, tracks), 1000) << "the file's waveforms show at once";
    EXPECT_GT(ColouredPixels(fitted, tracks), 1000);

    // The selection's handles (0x007ACC) left of its start and right of its end.
    const QRect axis(QPoint(w.left() + 210, w.top() + 132), QPoint(w.right() - 10, w.top() + 161));
    EXPECT_EQ(medra::test::PixelsNear(fitted, axis, 0x007ACC), 0);
    EXPECT_GT(medra::test::PixelsNear(
                  selected, QRect(QPoint(w.left() + 385, axis.top()), QPoint(w.left() + 400, axis.bottom())), 0x007ACC),
              20);
    EXPECT_GT(medra::test::PixelsNear(
                  selected, QRect(QPoint(w.left() + 560, axis.top()), QPoint(w.left() + 575, axis.bottom())), 0x007ACC),
              20);
}

// The default window (800 x 600) with a file of which two selections were
// erased and the second brought back: Undo, Redo, Crop and Delete show
// beside the other tool buttons,
// and the whole row of buttons is inside the window. The same window made
// wide draws the row pixel for pixel the same (nothing was cut off) and
// nothing more to its right.
TEST(WindowUnderXdotool, ToolBarFitsTheDefaultWindow)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import") && HaveTool("xdotool"),
                     "Xvfb, ImageMagick import or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(kProgram));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    const std::string file = RecordDemo(dir);
    ASSERT_TRUE(std::filesystem::exists(file)) << file;

    const std::string script = std::string(R"sh(
        out="$1"; prog="$2"; file="$3"
)sh") + kStartAndFindWindow + R"sh(
        xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
        # Selects from x=$1 to x=$2 in the time axis and erases it.
        erase() {
            xdotool mousemove --window "$wid" "$1" 145 mousedown 1
            xdotool mousemove --window "$wid" $(( ($1 + $2) / 2 )) 145
            xdotool mousemove --window "$wid" "$2" 145 mouseup 1
            xdotool key --window "$wid" Delete
            settle "$wid" || { kill "$pid"; exit 5; }
        }
        erase 300 450
        erase 470 540
        xdotool key --window "$wid" ctrl+z; mods_up
        settle "$wid" || { kill "$pid"; exit 6; }
        xdotool mousemove --window "$wid" 400 400
        settle "$wid" || { kill "$pid"; exit 7; }
        import -window root "$out/default.png"
        xdotool windowsize "$wid" 1100 700
        settle "$wid" || { kill "$pid"; exit 8; }
        import -window root "$out/wide.png"
        kill "$pid"
        wait "$pid"
        exit 0)sh";
    const auto run = medra::test::RunProcess(
        {"timeout", "120", medra::test::kWithXvfb, "/bin/sh", "-c", script, "sh", dir.path().string(), kProgram, file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    QImage small(QString::fromStdString(dir.file("default.png")));
    QImage wide(QString::fromStdString(dir.file("wide.png")));
    ASSERT_FALSE(small.isNull() || wide.isNull());
    const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
    std::filesystem::create_directories(shots);
    small.save(QString::fromStdString(shots + "xdotool_toolbar_default.png"));
    wide.save(QString::fromStdString(shots + "xdotool_toolbar_wide.png"));

    const QRect s = WindowRect(small), w = WindowRect(wide);
    ASSERT_NEAR(s.width(), 800, 2) << "the default window (its outline is not counted)";
    ASSERT_GT(w.width(), 1000);
    ASSERT_EQ(s.topLeft(), w.topLeft());
    // The tool bar's band, under the caption strip.
    const int top = s.top() + 30 + 4, bottom = s.top() + 30 + 60;
    const QRgb background = wide.pixel(w.left() + 3, top);
    // The rightmost column with anything drawn in the wide window, left of
    // the pane toggles at the window's right edge (two buttons, 100 pixels).
    int last = -1;
    for (int x = w.left() + 1; x < w.right() - 110; ++x)
        for (int y = top; y <= bottom && last != x; ++y)
            if (wide.pixel(x, y) != background)
                last = x;
    ASSERT_GT(last, w.left() + 540) << "Undo, Redo, Crop and Delete shown: the row reaches past x=540";
    EXPECT_LT(last, s.right() - 5) << "the row of buttons ends inside the default window";
    int differ = 0;
    for (int x = s.left(); x <= std::min(last, s.right()); ++x)
        for (int y = top; y <= bottom; ++y)
            differ += small.pixel(x, y) != wide.pixel(x, y);
    EXPECT_EQ(differ, 0) << "the default window draws the same buttons as the wide one";
}
