// The real recorder under a virtual X server, its load held after the first
// records reach the window (MEDRA_TEST_LOAD_HOLD_FILE): a zoom key pressed
// while the file loads gives the view the file shows once it has loaded,
// instead of the whole file fitted into the window.
#include "support/support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/LayoutDump.h"
#include "ui_support.h"
#include "x_program.h"

namespace {

using medra::test::Layout;
using medra::test::XProgram;

constexpr double kHeldT0 = 1700000000.0;
constexpr int kHeldSeconds = 600;

// Field i of the layout's view line as a number (NaN without one).
double ViewField(const Layout& l, size_t i)
{
    const auto v = l.First("view");
    return i < v.size() ? std::strtod(v[i].c_str(), nullptr) : std::nan("");
}

}  // namespace

TEST(LoadViewUnderX, AZoomKeyPressedWhileTheFileLoadsIsTheViewAfterIt)
{
    MEDRA_NEED_TOOLS(medra::test::HaveTool("Xvfb") && medra::test::HaveTool("xdotool"),
                     "Xvfb or xdotool missing (tools/install-deps.sh)");
    ASSERT_TRUE(std::filesystem::exists(medra::test::kMedraProgram));
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());

    // Ten minutes of a 100 Hz wave and a numeric track.
    const std::string file = dir.file("ten-minutes.medra");
    ASSERT_TRUE(medra::test::WriteWaveFile(file, kHeldT0, kHeldSeconds));

    const std::string release = dir.file("release-load");
    setenv(kLoadHoldFileEnv, release.c_str(), 1);
    XProgram program(dir.path().string(), {file});
    const bool window = program.WaitForWindow();
    unsetenv(kLoadHoldFileEnv);
    ASSERT_TRUE(window) << program.Log();

    // Held: the window shows the file's start while it loads.
    ASSERT_TRUE(program.WaitFor([](const Layout& l) {
        return Layout::Int(l.First("state"), 1) == 1 && Layout::Int(l.First("view"), 1) == 1;
    })) << program.Log();
    const double placed = ViewField(program.Now(), 2);
    ASSERT_GT(placed, 0) << program.Log();

    // The zoom key, pressed in the window.
    program.X({"xdotool", "windowfocus", "--sync", program.Window()});
    program.X({"xdotool", "key", "KP_Add"});
    ASSERT_TRUE(program.WaitFor([&](const Layout& l) { return ViewField(l, 2) > placed * 1.2; }, 30000))
        << "the zoom key did not reach the view\n"
        << program.Log();
    const Layout chosen = program.Now();
    ASSERT_EQ(Layout::Int(chosen.First("state"), 1), 1) << "still loading";

    // Released: the load ends with the view the key gave.
    medra::test::WriteFile(release, "");
    // (SHOWN goes back to 0 once the window has taken the loaded file.)
    ASSERT_TRUE(program.WaitFor([](const Layout& l) {
        return Layout::Int(l.First("state"), 1) == 0 && Layout::Int(l.First("view"), 1) == 0;
    })) << "the load never ended\n"
        << program.Log();
    const Layout after = program.Now();
    EXPECT_NEAR(ViewField(after, 5), kHeldT0 + kHeldSeconds, 1e-6) << "the whole file is in";
    EXPECT_DOUBLE_EQ(ViewField(after, 2), ViewField(chosen, 2)) << program.Log();
    EXPECT_NEAR(ViewField(after, 3), ViewField(chosen, 3), 1e-6) << program.Log();
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}
