// The real program under a virtual X server, started as README's run command
// starts it (demonstration configuration, "Demo" bed recording): two
// screenshots a second of data apart show the waveforms moving in the track
// area.
#include "support/support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "ui_support.h"

namespace {

const std::string& kProgram = medra::test::kMedraProgram;

using medra::test::HaveTool;
using medra::test::WindowRect;

int DifferingPixels(const QImage& a, const QImage& b, const QRect& r)
{
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

}  // namespace

TEST(WindowUnderX, DemonstrationBedShowsMovingWaveforms)
{
    MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import"),
                     "Xvfb or ImageMagick import missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(kProgram));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    ASSERT_NO_FATAL_FAILURE(medra::test::WriteDemoConfig(dir.file("recordings")));

    // Pairs of shots a second of data apart (the layout file tells when the
    // bed has recorded and drawn it), a few times, so that a pair taken
    // while the window still rearranges is not the only one.
    const std::string script = medra::test::kSettleScript + medra::test::kStartProgramScript + R"(
        recorded "$wid" 1 || { kill "$pid"; exit 4; }
        for n in 1 2 3; do
            import -window root "$out/a$n.png"
            grown "$wid" 1 || { kill "$pid"; exit 5; }
            import -window root "$out/b$n.png"
        done
        kill "$pid"
        wait "$pid"
        exit 0)";
    const auto run = medra::test::RunProcess(
        {"timeout", "300", medra::test::kWithXvfb, "/bin/sh", "-c", script, "sh", dir.path().string(), kProgram});
    ASSERT_EQ(run.exitCode, 0) << run.err << medra::test::ReadFile(dir.file("stderr.txt"));

    bool moving = false;
    for (int n = 1; n <= 3 && !moving; ++n) {
        QImage a(QString::fromStdString(dir.file("a" + std::to_string(n) + ".png")));
        QImage b(QString::fromStdString(dir.file("b" + std::to_string(n) + ".png")));
        ASSERT_FALSE(a.isNull());
        ASSERT_FALSE(b.isNull());
        const QRect w = WindowRect(a);
        ASSERT_GT(w.width(), 500) << "the window is on the screen";
        // The data area of the track rows: right of the name column, below
        // the tab strip, time axis and event ruler, above the bottom bar,
        // left of the side pane the recorder reserves.
        const QRect tracks(QPoint(w.left() + 10 + 200 + 5, w.top() + 30 + 67 + 35 + 53 + 5),
                           QPoint(w.right() - 10 - 250 - 30, w.bottom() - 5 - 62 - 5));
        ASSERT_TRUE(tracks.isValid());
        moving = DifferingPixels(a, b, tracks) > 200;
        if (moving || n == 3) {
            a.save(QString::fromStdString(std::string(MEDRA_BINARY_DIR) + "/ui-shots/xvfb_demo_a.png"));
            b.save(QString::fromStdString(std::string(MEDRA_BINARY_DIR) + "/ui-shots/xvfb_demo_b.png"));
        }
    }
    EXPECT_TRUE(moving) << "the waveforms did not move between the shots";
}
