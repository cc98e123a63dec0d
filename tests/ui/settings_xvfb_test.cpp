// The real program under a virtual X server with the demonstration
// configuration: the tool bar's settings button opens the settings dialog;
// "Load ICU default" and OK typed on the keyboard reach mr.conf.
#include "support/support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ui/Canvas.h"
#include "ui_support.h"

namespace {

constexpr int kSettingsBitmap = 169;

// The centre of the place in the top band of the window where the bitmap
// stands pixel for pixel (its key colour left out); (-1, -1) when nowhere.
QPoint FindBitmap(const QImage& shot, const QRect& window, int bitmapId)
{
    Canvas image;
    if (!image.LoadBitmapResource(bitmapId))
        return {-1, -1};
    // The key colour has no top byte, so screen and bitmap pixels are masked to 24 bits before
    // comparing.
    const uint32_t key = image.KeyColour();
    // Offsets of the drawn pixels, gathered once because every candidate position is tested
    // against the same list.
    std::vector<QPoint> ink;
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x)
            if ((image.GetPixel(x, y) & 0xFFFFFF) != key)
                ink.emplace_back(x, y);
    // A bitmap of nothing but key colour would match at the very first position.
    if (ink.empty())
        return {-1, -1};
    // The last top edge at which the bitmap still fits in the upper 120 pixels: with the window at
    // 0 and a height of 24 that is 96.
    const int bottom = std::min(window.bottom(), window.top() + 120) - image.Height();
    for (int y = window.top(); y <= bottom; ++y)
        for (int x = window.left(); x + image.Width() <= window.right(); ++x) {
            bool all = true;
            for (const QPoint& p : ink)
                if ((shot.pixel(x + p.x(), y + p.y()) & 0xFFFFFF) != (image.GetPixel(p.x(), p.y()) & 0xFFFFFF)) {
                    // One wrong pixel rules the position out, which keeps the search quick, as
                    // most places fail early.
                    all = false;
                    break;
                }
            if (all)
                return {x + image.Width() / 2, y + image.Height() / 2};
        }
    return {-1, -1};
}

}  // namespace

TEST(SettingsUnderX, TheSettingsButtonOpensTheDialogAndAChangeReachesMrConf)
{
    using medra::test::HaveTool;
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import") && HaveTool("xdotool"),
                     "Xvfb, ImageMagick import or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    // A fatal check inside a helper only leaves the helper, so this wrapper is needed to stop the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(medra::test::WriteDemoConfig(dir.file("recordings")));
    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    // The key must be absent at the start, or finding it later would not prove that the dialog
    // wrote it.
    ASSERT_EQ(medra::test::ReadFile(conf).find("PT_WAITING_TIME"), std::string::npos);

    // The script waits for the test to find the button in its first picture.
    const std::string script = medra::test::kSettleScript + medra::test::kStartProgramScript + R"(
        conf="$3"
        finish() { kill "$pid" 2>/dev/null; wait "$pid"; exit "$1"; }
        settle "$wid" || finish 7
        import -window root "$out/before.png"
        mv "$out/before.png" "$out/main.png"
        for i in $(seq 1 300); do [ -e "$out/click.txt" ] && break; sleep 0.1; done
        read x y < "$out/click.txt" || finish 4
        xdotool mousemove "$x" "$y" click 1
        did=""
        for i in $(seq 1 100); do
            did=$(xdotool search --onlyvisible --name "Settings" 2>/dev/null | head -1)
            [ -n "$did" ] && break
            sleep 0.1
        done
        [ -n "$did" ] || finish 5
        settle "$did" || finish 8
        import -window root "$out/dialog.png"
        xdotool windowactivate --sync "$did" 2>/dev/null || xdotool windowfocus --sync "$did"
        xdotool key --delay 100 Tab Tab Tab Tab Tab space
        settle "$did" || finish 9
        xdotool key Return
        for i in $(seq 1 200); do
            grep -q '^PT_WAITING_TIME=10$' "$conf" 2>/dev/null && finish 0
            sleep 0.1
        done
        finish 6)";
    // Becomes $1 of the script, with the program as $2 and mr.conf as $3. The exit code tells how
    // far it got: 4 no click position, 5 no dialog, 6 the value never reached the file, 7 to 9 a
    // window that did not settle.
    const std::string out = dir.path().string();
    medra::test::ProcessResult run;
    // RunProcess blocks until the script ends, yet the script waits halfway for a position that
    // only this test can work out, so it runs on its own thread.
    std::thread program([&] {
        // The limit of 120 seconds also bounds the join below.
        run = medra::test::RunProcess({"timeout", "120", medra::test::kWithXvfb, "/bin/sh", "-c", script, "sh", out,
                                       medra::test::kMedraProgram, conf});
    });
    const std::string mainShot = dir.file("main.png");
    // Waits up to 600 * 100 ms, a minute. The script renames the finished picture to this name, so
    // a file that exists is complete.
    for (int i = 0; i < 600 && !std::filesystem::exists(mainShot); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    QImage shot(QString::fromStdString(mainShot));
    QPoint button(-1, -1);
    if (!shot.isNull())
        button = FindBitmap(shot, medra::test::WindowRect(shot), kSettingsBitmap);
    {
        // Written even when the button was not found, so the script does not sit out its wait. The
        // block closes the stream, and the rename then shows the script a complete file.
        std::ofstream click(dir.file("click.txt.tmp"));
        click << button.x() << " " << button.y() << "\n";
    }
    std::filesystem::rename(dir.file("click.txt.tmp"), dir.file("click.txt"));
    // Must come before any fatal check: returning with the thread still joinable would end the
    // process. Only after it may run be read.
    program.join();
    ASSERT_FALSE(shot.isNull()) << run.err;
    ASSERT_GE(button.x(), 0) << "the settings button is on the tool bar";
    EXPECT_EQ(run.exitCode, 0) << run.err << medra::test::ReadFile(dir.file("stderr.txt"));
    const QImage dialog(QString::fromStdString(dir.file("dialog.png")));
    // Keeps the picture beyond the life of the temporary directory; a missing one does not fail
    // the test.
    if (!dialog.isNull()) {
        const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
        std::filesystem::create_directories(shots);
        dialog.save(QString::fromStdString(shots + "xvfb_settings_dialog.png"));
    }
    const std::string text = medra::test::ReadFile(conf);
    // The line breaks on both sides demand the whole line, so a value of 100 would not pass for
    // 10.
    EXPECT_NE(text.find("\nPT_WAITING_TIME=10\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[DEV/Demo]"), std::string::npos) << "the bed's sections stay" << text;
}
