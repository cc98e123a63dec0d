// The real program under a virtual X server with the demonstration
// configuration: Ctrl+M switches the recording demonstration bed to the
// monitor view; two pictures two seconds apart show the waves sweeping and
// the boxes holding numbers that change. A recording whose damage took the
// descriptions of its numerics shows its waves in the monitor view, at the
// file's end and after Home, as its track view does.
#include "support/support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>

#include "ui/view/MonitorView.h"
#include "ui_support.h"
#include "x_program.h"

namespace {

// Coloured pixels: the waves and the numbers (not the grey outlines, the
// white names or the dark background).
bool IsColouredPixel(QRgb p)
{
    const int hi = std::max({qRed(p), qGreen(p), qBlue(p)}), lo = std::min({qRed(p), qGreen(p), qBlue(p)});
    return hi > 120 && hi - lo > 80;
}

int DifferingPixels(const QImage& a, const QImage& b, const QRect& r)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
    return n;
}

}  // namespace

TEST(MonitorViewUnderX, CtrlMShowsWavesSweepingAndNumbersInTheBoxes)
{
    using medra::test::HaveTool;
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import") && HaveTool("xdotool"),
                     "Xvfb, ImageMagick import or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    ASSERT_NO_FATAL_FAILURE(medra::test::WriteDemoConfig(dir.file("recordings")));

    const std::string script = medra::test::kSettleScript + medra::test::kStartProgramScript + R"(
        recorded "$wid" 2 || { kill "$pid"; exit 4; }
        xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
        xdotool key --window "$wid" ctrl+m; mods_up
        grown "$wid" 1 || { kill "$pid"; exit 5; }
        import -window root "$out/first.png"
        grown "$wid" 1.5 || { kill "$pid"; exit 6; }
        import -window root "$out/second.png"
        kill "$pid"
        wait "$pid"
        exit 0)";
    const auto run = medra::test::RunProcess({"timeout", "120", medra::test::kWithXvfb, "/bin/sh", "-c", script, "sh",
                                              dir.path().string(), medra::test::kMedraProgram});
    ASSERT_EQ(run.exitCode, 0) << run.err << medra::test::ReadFile(dir.file("stderr.txt"));

    const QImage first(QString::fromStdString(dir.file("first.png")));
    const QImage second(QString::fromStdString(dir.file("second.png")));
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
    std::filesystem::create_directories(shots);
    first.save(QString::fromStdString(shots + "xvfb_monitor_view_1.png"));
    second.save(QString::fromStdString(shots + "xvfb_monitor_view_2.png"));

    const QRect window = medra::test::WindowRect(first);
    ASSERT_GT(window.width(), 500) << "the window is on the screen";
    // The wave rows: the left part of the window below the tool bar; the
    // boxes: the 140 pixels at the right of the track area.
    const QRect waves(window.left() + 20, window.top() + 100, window.width() - 220, 140);
    const QRect boxes(window.right() - 170, window.top() + 100, 150, 140);
    EXPECT_GT(medra::test::CountPixels(first, waves, IsColouredPixel), 200) << "waves are drawn";
    EXPECT_GT(DifferingPixels(first, second, waves), 200) << "the waves sweep";
    EXPECT_GT(medra::test::CountPixels(first, boxes, IsColouredPixel), 100) << "the boxes hold numbers";
    EXPECT_GT(medra::test::CountPixels(second, boxes, IsColouredPixel), 100);
}

TEST(MonitorViewUnderX, AFileThatLostItsNumericsShowsItsWavesAfterCtrlM)
{
    using medra::test::HaveTool;
    using medra::test::Layout;
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import") && HaveTool("xdotool"),
                     "Xvfb, ImageMagick import or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    // The two-device recording with byte 5000 inverted (tests/ui/fixtures/two-devices).
    std::string bytes = medra::test::ReadFile(std::string(MEDRA_TEST_DIR) + "/ui/fixtures/two-devices/bedA.medra");
    ASSERT_GT(bytes.size(), 5000u);
    bytes[5000] = char(bytes[5000] ^ 0xFF);
    const std::string file = dir.file("bedA-damaged.medra");
    medra::test::WriteFile(file, bytes);

    medra::test::XProgram program(dir.path().string(), {file});
    ASSERT_TRUE(program.WaitForWindow()) << program.Log();
    // Loaded, in the track view: its wave rows are listed.
    ASSERT_TRUE(program.WaitFor([](const Layout& l) {
        return Layout::Int(l.First("state"), 1) == 0 && Layout::Int(l.First("view"), 1) == 0 &&
               !l.First("row", {"ECG"}).empty();
    })) << program.Log();
    program.X({"xdotool", "windowfocus", "--sync", program.Window()});
    program.X({"xdotool", "key", "ctrl+m"});
    // The monitor view lists no track rows.
    ASSERT_TRUE(program.WaitFor([](const Layout& l) { return l.First("row").empty(); })) << program.Log();

    // The wave rows stand left of the boxes' column, from the track area's top.
    const auto waveArea = [](const Layout& l) {
        const auto w = l.First("window"), t = l.First("tracks");
        const QPoint origin(Layout::Int(w, 1), Layout::Int(w, 2));
        return QRect(QPoint(Layout::Int(t, 1), Layout::Int(t, 2)) + origin,
                     QPoint(Layout::Int(t, 3) - kMonitorBoxWidth - 2, Layout::Int(t, 4) - 1) + origin);
    };
    const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
    std::filesystem::create_directories(shots);
    for (const char* key : {"", "Home"}) {
        SCOPED_TRACE(*key ? key : "at the end");
        if (*key)
            program.X({"xdotool", "key", key});
        ASSERT_TRUE(medra::test::KeysHandled(program)) << program.Log();
        const Layout layout = program.Now();
        const QImage shot = program.Shot(*key ? "home" : "end");
        ASSERT_FALSE(shot.isNull());
        shot.save(
            QString::fromStdString(shots + "xvfb_monitor_view_lost_numerics_" + (*key ? "home" : "end") + ".png"));
        const QRect area = waveArea(layout);
        ASSERT_GT(area.width(), 300) << program.Log();
        EXPECT_GT(medra::test::CountPixels(shot, area, IsColouredPixel), 500) << "the waves are drawn\n"
                                                                              << program.Log();
    }
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}
