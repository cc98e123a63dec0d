// The real recorder under a virtual X server without a window manager,
// driven with xdotool, its layout read from its test layout file and its
// pixels from screenshots:
// - over a 40-track file the statistics box of a span selected on a low row,
//   and of the top row, is whole: its left outline from top to bottom, its
//   fill over its whole rectangle, inside the track area;
// - at 800 x 600 every tool button is whole on the tool bar or in the "»"
//   menu, with no pane and with each side pane, on a live bed and on a file;
// - the Open dialog's columns show their texts whole (a 999.9 MiB file's
//   size too), at its first size, at 800 x 600 and at 1920 x 1080;
// - the first Add Filter of a new configuration says it starts the filter
//   server and then lists the filters.
// - a file whose eight wave tracks are described without a usable rate
//   opens with the count of the records that could not be placed in the
//   status band: in the whole message at 800 x 600, first in its brief at
//   560 x 400.
#include "support/DevicePeer.h"
#include "support/medra_writer.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/BedView.h"
#include "ui/CommandIds.h"
#include "ui/panes/WndFilter.h"
#include "ui_support.h"
#include "x_program.h"

namespace fs = std::filesystem;

namespace {

using medra::test::HaveTool;
using medra::test::Layout;
using medra::test::XProgram;

constexpr QRgb kStatsOutline = qRgb(80, 80, 80);
constexpr QRgb kStatsFill = qRgb(241, 242, 247);

// A file of 40 numeric tracks "P0".."P39" (a value a second for ten minutes).
std::string WriteFortyTrackFile(const medra::test::TempDir& dir)
{
    medra::test::MedraSpec spec;
    spec.Device(1, "Demo", "Bed");
    std::vector<int> order;
    for (int k = 1; k <= 40; ++k) {
        spec.Track(k, 2, "P" + std::to_string(k - 1), "mmHg", 0, 1, 0, 200);
        order.push_back(k);
    }
    spec.Order(order);
    const double t0 = 1700000000;
    for (int s = 0; s < 600; ++s)
        for (int k = 1; k <= 40; ++k)
            spec.Num(k, t0 + s, 78.929634 + k + (s % 7));
    const std::string path = dir.file("forty.medra");
    EXPECT_TRUE(spec.Write(path));
    return path;
}

// A rectangle of the layout file (fields from `at`) in screen coordinates.
QRect ScreenRect(const Layout& layout, const std::vector<std::string>& item, size_t at)
{
    const auto w = layout.First("window");
    const QPoint origin(Layout::Int(w, 1), Layout::Int(w, 2));
    return QRect(QPoint(Layout::Int(item, at), Layout::Int(item, at + 1)) + origin,
                 QPoint(Layout::Int(item, at + 2) - 1, Layout::Int(item, at + 3) - 1) + origin);
}

// The statistics box of a screenshot: its top-left corner is the first
// outline pixel with the box's fill diagonally inside, right of the name
// column (the pointer's value label left of it has the same colours); its
// left outline and top edge are followed down and right as far as they go.
QRect FindStatsBox(const QImage& shot, const QRect& search)
{
    // The drawing kit's fills round the channels down a little.
    const auto is = [&](int x, int y, QRgb colour) {
        const QRgb p = shot.pixel(x, y);
        return std::abs(qRed(p) - qRed(colour)) <= 3 && std::abs(qGreen(p) - qGreen(colour)) <= 3 &&
               std::abs(qBlue(p) - qBlue(colour)) <= 3;
    };
    for (int y = search.top(); y < search.bottom() - 2; ++y)
        for (int x = search.left(); x < search.right() - 2; ++x)
            if (is(x, y, kStatsOutline) && is(x + 1, y, kStatsOutline) && is(x, y + 1, kStatsOutline) &&
                is(x + 1, y + 1, kStatsFill) && is(x + 2, y + 2, kStatsFill)) {
                int bottom = y, right = x;
                while (bottom + 1 < shot.height() && is(x, bottom + 1, kStatsOutline))
                    ++bottom;
                while (right + 1 < shot.width() && is(right + 1, y, kStatsOutline))
                    ++right;
                return QRect(QPoint(x, y), QPoint(right, bottom));
            }
    return {};
}

// Inside the box only its fill and its black text blended into it: no other
// row's value box, wave or label over it.
bool IsStatsInterior(QRgb p)
{
    return qRed(p) <= 241 && qGreen(p) <= 242 && qBlue(p) <= 247 && std::abs(qBlue(p) - qRed(p)) <= 8 &&
           std::abs(qGreen(p) - qRed(p)) <= 4;
}

// Checks the box in the newest screenshot with the pointer at `pointer`
// (screen coordinates), waiting for its six lines of statistics.
void CheckStatsBoxAt(XProgram& program, const QPoint& pointer, const std::string& name)
{
    SCOPED_TRACE(name);
    const Layout layout = program.Now();
    const auto tracks = layout.First("tracks");
    const QRect area = ScreenRect(layout, tracks, 1);
    const QRect search(QPoint(area.left() + Layout::Int(tracks, 5) + 1, area.top()), area.bottomRight());
    program.X({"xdotool", "mousemove", std::to_string(pointer.x()), std::to_string(pointer.y())});
    QImage shot;
    QRect box;
    const bool found = medra::test::PollUntil(
        [&] {
            shot = program.Shot(name);
            box = shot.isNull() ? QRect() : FindStatsBox(shot, search);
            return box.height() > 70;
        },
        90000);
    const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
    fs::create_directories(shots);
    shot.save(QString::fromStdString(shots + "xvfb_statistics_" + name + ".png"));
    ASSERT_TRUE(found) << "no statistics box of six lines; the last one found: " << box.height() << " high";

    EXPECT_TRUE(area.contains(box)) << "the box inside the track area";
    EXPECT_GT(box.width(), 60);
    // The left outline reaches the bottom edge, and the bottom and right
    // edges are whole too (their far corner aside): nothing covers them.
    EXPECT_GE(medra::test::PixelsNear(shot, QRect(box.left(), box.bottom(), box.width() - 1, 1), kStatsOutline),
              box.width() - 2);
    EXPECT_GE(medra::test::PixelsNear(shot, QRect(box.right(), box.top(), 1, box.height() - 1), kStatsOutline),
              box.height() - 2);
    const QRect inside = box.adjusted(1, 1, -1, -1);
    const int fill = medra::test::PixelsNear(shot, inside, kStatsFill);
    const int foreign = medra::test::CountPixels(shot, inside, [](QRgb p) { return !IsStatsInterior(p); });
    EXPECT_EQ(foreign, 0) << "pixels of something else over the box";
    EXPECT_GT(fill, inside.width() * inside.height() / 2) << "the box's fill over its rectangle";
}

// The tool bar of a window of the size given: every tool button whole,
// left of the pane toggles and inside the window, or in the "»" menu;
// `wanted`: commands the bed offers, which must be on the bar or in the menu.
void CheckToolBar(const XProgram& program, const std::vector<uint64_t>& wanted, const std::string& name,
                  QSize size = QSize(800, 600))
{
    SCOPED_TRACE(name);
    const Layout layout = program.Now();
    const QImage shot = program.Shot(name);
    ASSERT_FALSE(shot.isNull());
    const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
    fs::create_directories(shots);
    shot.save(QString::fromStdString(shots + "xvfb_toolbar_" + name + ".png"));
    const auto window = layout.First("window");
    const QRect win(Layout::Int(window, 1), Layout::Int(window, 2), Layout::Int(window, 3), Layout::Int(window, 4));
    ASSERT_EQ(win.size(), size);
    const QRect bar = ScreenRect(layout, layout.First("toolbar"), 1);
    int togglesLeft = win.right() + 1;
    for (const auto& t : layout.All("toggle"))
        togglesLeft = std::min(togglesLeft, ScreenRect(layout, t, 2).left());
    std::vector<uint64_t> offered;
    bool inMenu = false, moreShown = false;
    for (const auto& t : layout.All("tool")) {
        const uint64_t id = std::stoull(t[1]);
        if (t[6] == "menu") {
            inMenu = true;
            offered.push_back(id);
            continue;
        }
        const QRect r = ScreenRect(layout, t, 2);
        SCOPED_TRACE("button " + t[1]);
        EXPECT_TRUE(win.contains(r));
        EXPECT_GE(r.left(), bar.left());
        EXPECT_LE(r.right(), bar.right()) << "not cut by the bar's end";
        EXPECT_LT(r.right(), togglesLeft) << "left of the pane toggles";
        // Its right end is drawn: the button's face, not the window's background.
        int face = 0;
        for (int x = r.right() - 4; x <= r.right() - 1; ++x)
            for (int y = r.top() + r.height() / 4; y <= r.bottom() - r.height() / 4; ++y)
                face += (shot.pixel(x, y) & 0xFFFFFF) != 0x1E1E1E;
        EXPECT_GT(face, 8) << "the button's right end is not drawn";
        if (id == ID_TOOL_MORE)
            moreShown = true;
        else
            offered.push_back(id);
    }
    EXPECT_EQ(moreShown, inMenu) << "the \u00bb button shows when a button is in its menu";
    for (uint64_t id : wanted)
        EXPECT_NE(std::find(offered.begin(), offered.end(), id), offered.end()) << id;
}

// Drags along the time axis from x `from` to x `to` (screen coordinates):
// the span between is selected. Each step goes out once the window took the
// one before (the pointer where it was sent, the drag begun), so that a
// machine too busy to keep up is waited for, and a step it never took is
// named. Empty when a span is selected; otherwise what went wrong.
std::string SelectSpan(XProgram& program, int from, int to)
{
    const Layout layout = program.Now();
    const int y = ScreenRect(layout, layout.First("ruler"), 1).center().y();
    const auto pointerAt = [y](int x) {
        return [x, y](const Layout& l) {
            const auto p = l.First("pointer");
            return Layout::Int(p, 1) == x && Layout::Int(p, 2) == y;
        };
    };
    const auto drag = [](const Layout& l) { return static_cast<DragMode>(Layout::Int(l.First("pointer"), 3)); };
    const auto spanSelected = [](const Layout& l) { return Layout::Int(l.First("state"), 2) == 1; };
    const auto send = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        const medra::test::ProcessResult r = program.X(args);
        return r.exitCode == 0 ? std::string() : "xdotool failed (" + std::to_string(r.exitCode) + "): " + r.err;
    };
    const auto step = [&](std::vector<std::string> args, const std::function<bool(const Layout&)>& taken,
                          const std::string& what) {
        std::string failed = send(std::move(args));
        if (failed.empty() && !program.WaitFor(taken))
            failed = "the window never took " + what;
        return failed.empty() ? failed : failed + "\n[layout]\n" + program.Log();
    };
    const std::string X0 = std::to_string(from), X1 = std::to_string(to), Y = std::to_string(y);
    if (std::string f = step({"mousemove", X0, Y}, pointerAt(from), "the pointer at the drag's start"); !f.empty())
        return f;
    if (std::string f = step(
            {"mousedown", "1"}, [&](const Layout& l) { return drag(l) == DragMode::Selection; },
            "the press on the time axis");
        !f.empty())
        return f;
    const auto moved = [&](const Layout& l) { return pointerAt(to)(l) && spanSelected(l); };
    if (std::string f =
            step({"mousemove", std::to_string((from + to) / 2), Y, "mousemove", X1, Y}, moved, "the drag to its end");
        !f.empty())
        return f;
    return step(
        {"mouseup", "1"}, [&](const Layout& l) { return drag(l) == DragMode::None && spanSelected(l); }, "the release");
}

// Clicks the pane toggle and waits until the pane shows (mode 0: none).
bool ChoosePane(XProgram& program, uint64_t toggle, int mode)
{
    const Layout layout = program.Now();
    const auto item = layout.First("toggle", {std::to_string(toggle)});
    if (item.empty())
        return false;
    const QRect r = ScreenRect(layout, item, 2);
    program.Click(r.center().x(), r.center().y());
    return program.WaitFor([&](const Layout& l) { return Layout::Int(l.First("pane"), 1) == mode; });
}

// The tool bar with the events pane, the filter pane and no pane (chosen in
// that order with their toggles); `name` starts the screenshots' names.
void CheckToolBarWithEachPane(XProgram& program, const std::vector<uint64_t>& wanted, const std::string& name)
{
    ASSERT_TRUE(ChoosePane(program, ID_SHOW_EVENTS, 3));
    CheckToolBar(program, wanted, name + "_events");
    ASSERT_TRUE(ChoosePane(program, ID_SHOW_FILTERS, 2));
    CheckToolBar(program, wanted, name + "_filters");
    ASSERT_TRUE(ChoosePane(program, ID_SHOW_FILTERS, 0));
    CheckToolBar(program, wanted, name + "_no_pane");
}

// Resizes the program's window and waits until it is laid out so.
bool ResizeTo(XProgram& program, QSize size)
{
    program.X({"xdotool", "windowsize", program.Window(), std::to_string(size.width()), std::to_string(size.height())});
    return program.WaitFor([&](const Layout& l) {
        const auto w = l.First("window");
        return Layout::Int(w, 3) == size.width() && Layout::Int(w, 4) == size.height();
    });
}

class WindowLayoutUnderX : public ::testing::Test {
protected:
    void SetUp() override
    {
        MEDRA_NEED_TOOLS(HaveTool("Xvfb") && HaveTool("import") && HaveTool("xdotool"),
                         "Xvfb, ImageMagick import or xdotool missing (tools/install-deps.sh)");
        ASSERT_TRUE(fs::exists(medra::test::kMedraProgram));
    }

    // Starts the program on the 40-track file (written into the folder,
    // which is its HOME too) and waits until the file's rows show.
    static std::unique_ptr<XProgram> OpenFortyTracks(const medra::test::TempDir& dir)
    {
        medra::test::UseHomeIn(dir.path().string());
        const std::string file = WriteFortyTrackFile(dir);
        auto program = std::make_unique<XProgram>(dir.path().string(), std::vector<std::string>{file});
        EXPECT_TRUE(program->WaitForWindow()) << program->Log();
        EXPECT_TRUE(program->WaitFor(
            [](const Layout& l) { return Layout::Int(l.First("state"), 1) == 0 && l.All("row").size() >= 5; }, 120000))
            << "the file's rows never showed\n"
            << program->Log();
        return program;
    }
};

}  // namespace

TEST_F(WindowLayoutUnderX, StatisticsBoxIsWholeOverFortyTracks)
{
    medra::test::TempDir dir;
    const std::unique_ptr<XProgram> started = OpenFortyTracks(dir);
    ASSERT_FALSE(HasFailure());
    XProgram& program = *started;

    const Layout layout = program.Now();
    const auto tracks = layout.First("tracks");
    const QRect area = ScreenRect(layout, tracks, 1);
    const int dataLeft = area.left() + Layout::Int(tracks, 5);
    std::vector<QRect> rows;
    for (const auto& r : layout.All("row")) {
        const QRect row = ScreenRect(layout, r, 2);
        if (area.contains(row))
            rows.push_back(row);
    }
    ASSERT_GE(rows.size(), 5u);

    // A span selected, the pointer on the lowest whole row near the right
    // edge: the box is pushed in from the right and up from the bottom bar.
    const int from = (dataLeft + area.right()) / 2, to = area.right() - 40;
    ASSERT_EQ(SelectSpan(program, from, to), "") << "the drag selected no span";
    CheckStatsBoxAt(program, QPoint(to, rows.back().center().y()), "bottom_row");
    // The top row, the pointer in the middle of the data.
    CheckStatsBoxAt(program, QPoint((dataLeft + area.right()) / 2, rows.front().center().y()), "top_row");
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

TEST_F(WindowLayoutUnderX, EveryToolButtonIsReachableAt800x600WithEachPane)
{
    {
        SCOPED_TRACE("a live bed");
        medra::test::TempDir dir;
        medra::test::UseHomeIn(dir.path().string());
        ASSERT_NO_FATAL_FAILURE(medra::test::WriteDemoConfig(dir.file("recordings")));
        XProgram program(dir.path().string());
        ASSERT_TRUE(program.WaitForWindow()) << program.Log();
        ASSERT_TRUE(ResizeTo(program, QSize(800, 600))) << program.Now().First("window").size();
        // The recorder opens with the device pane.
        ASSERT_TRUE(program.WaitFor([](const Layout& l) { return Layout::Int(l.First("pane"), 1) == 1; }));
        const std::vector<uint64_t> live = {ID_MONITOR_VIEW, ID_OPEN_FILE, ID_SETTINGS};
        CheckToolBar(program, live, "live_devices");
        CheckToolBarWithEachPane(program, live, "live");
        EXPECT_EQ(program.Stop(), 0) << program.Log();
    }
    {
        SCOPED_TRACE("a file with a selection");
        medra::test::TempDir dir;
        const std::unique_ptr<XProgram> started = OpenFortyTracks(dir);
        ASSERT_FALSE(HasFailure());
        XProgram& program = *started;
        ASSERT_TRUE(ResizeTo(program, QSize(800, 600)));
        // A span selected.
        const Layout layout = program.Now();
        const auto tracks = layout.First("tracks");
        const QRect area = ScreenRect(layout, tracks, 1);
        ASSERT_EQ(SelectSpan(program, area.left() + Layout::Int(tracks, 5) + 40, area.right() - 40), "");
        ASSERT_TRUE(
            program.WaitFor([](const Layout& l) { return !l.First("tool", {std::to_string(ID_CROP)}).empty(); }));
        const std::vector<uint64_t> file_ = {ID_OPEN_FILE,  ID_SAVE_AS, ID_EXPORT_CSV, ID_SAVE_SELECTION,
                                             ID_TIME_SHIFT, ID_CROP,    ID_DELETE};
        const int start = Layout::Int(program.Now().First("pane"), 1);
        CheckToolBar(program, file_, "file_pane_" + std::to_string(start));
        CheckToolBarWithEachPane(program, file_, "file");

        // Narrower still with the events pane: the buttons that do not fit
        // are the "»" button's menu, which lists each of them.
        ASSERT_TRUE(ResizeTo(program, QSize(560, 600)));
        ASSERT_TRUE(ChoosePane(program, ID_SHOW_EVENTS, 3));
        CheckToolBar(program, file_, "file_events_560", QSize(560, 600));
        const Layout narrow = program.Now();
        const auto tools = narrow.All("tool");
        const size_t inMenu = std::count_if(tools.begin(), tools.end(), [](const auto& t) { return t[6] == "menu"; });
        ASSERT_GT(inMenu, 0u) << "the narrow window needs the menu";
        const QRect more = ScreenRect(narrow, narrow.First("tool", {std::to_string(ID_TOOL_MORE)}), 2);
        program.Click(more.center().x(), more.center().y());
        ASSERT_TRUE(program.WaitFor([&](const Layout& l) { return l.All("menuitem").size() == inMenu; }))
            << "the \u00bb menu lists " << program.Now().All("menuitem").size() << " of " << inMenu;
        for (const auto& item : program.Now().All("menuitem"))
            EXPECT_FALSE(item[1].empty());
        EXPECT_EQ(program.Stop(), 0) << program.Log();
    }
}

// A file whose eight wave tracks are described at rate 0: their records
// cannot be placed. The load ends with a message that names the tracks and
// ends with the count of records. The band of an 800 x 600 window grows to
// show it whole; that of a 560 x 400 one has room for two lines and shows
// its brief, whose first words are the count.
TEST_F(WindowLayoutUnderX, TheStatusBandShowsTheCountOfRecordsThatCouldNotBePlaced)
{
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    medra::test::MedraSpec spec;
    spec.Device(1, "Demo", "Bed");
    spec.Track(1, 2, "HR", "/min", 0, 1, 0, 200);
    constexpr int kLost = 8, kRecordsEach = 25;
    for (int k = 2; k < 2 + kLost; ++k)
        spec.Track(k, 1, "Arterial pressure " + std::to_string(k), "mmHg", 0, 1, 0, 200);
    const double t0 = 1700000000;
    for (int s = 0; s < kRecordsEach; ++s) {
        spec.Num(1, t0 + s, 70 + s % 5);
        for (int k = 2; k < 2 + kLost; ++k)
            spec.Wave(k, t0 + s, std::vector<float>(10, float(k)));
    }
    const std::string file = dir.file("lost.medra");
    ASSERT_TRUE(spec.Write(file));
    const std::string count = std::to_string(kLost * kRecordsEach) + " records could not be placed";

    XProgram program(dir.path().string(), std::vector<std::string>{file});
    ASSERT_TRUE(program.WaitForWindow()) << program.Log();
    for (const QSize size : {QSize(800, 600), QSize(560, 400)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        ASSERT_TRUE(ResizeTo(program, size));
        // The band of the loaded file: what it draws, once the window has
        // been laid out at this size.
        std::string shown;
        const bool found = program.WaitFor(
            [&](const Layout& l) {
                const auto band = l.First("status");
                if (Layout::Int(l.First("state"), 1) != 0 || band.size() < 6 ||
                    Layout::Int(l.First("window"), 3) != size.width())
                    return false;
                shown.clear();
                for (const auto& line : l.All("statusline"))
                    shown += (shown.empty() ? "" : " ") + line[1];
                return shown.find("incomplete") != std::string::npos;
            },
            120000);
        ASSERT_TRUE(found) << "no band with the load's message: " << shown << "\n" << program.Log();
        const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
        fs::create_directories(shots);
        program.Shot("band").save(
            QString::fromStdString(shots + "xvfb_status_band_" + std::to_string(size.width()) + ".png"));
        const Layout layout = program.Now();
        const bool whole = size.width() == 800;
        EXPECT_EQ(layout.First("status")[5], whole ? "1" : "0");
        if (whole)
            EXPECT_EQ(shown.substr(shown.size() - std::min(shown.size(), count.size())), count) << shown;
        else
            EXPECT_EQ(shown.rfind(count, 0), 0u) << "the count first: " << shown;
        EXPECT_LE(ScreenRect(layout, layout.First("status"), 1).bottom(),
                  ScreenRect(layout, layout.First("ruler"), 1).top());
    }
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

TEST_F(WindowLayoutUnderX, FirstAddFilterOfANewConfigurationListsTheFilters)
{
    medra::test::TempDir dir;
    const std::string home = dir.path().string();
    medra::test::UseProgramHome(home);
    ASSERT_NO_FATAL_FAILURE(medra::test::WriteDemoConfig(dir.file("rec")));
    // The local server on a port of this test's own; no Python environment yet.
    const std::string conf = dir.file("config/MedraRecorder/mr.conf");
    medra::test::WriteFile(conf, "FILTER_SERVER_IP=127.0.0.1:" + std::to_string(medra::test::FreeTcpPort()) + "\n" +
                                     medra::test::ReadFile(conf));
    ASSERT_FALSE(fs::exists(dir.file("config/MedraRecorder/python")));

    XProgram program(home);
    ASSERT_TRUE(program.WaitForWindow()) << program.Log();
    ASSERT_TRUE(ChoosePane(program, ID_SHOW_FILTERS, 2)) << program.Log();
    ASSERT_TRUE(program.WaitFor([](const Layout& l) { return !l.First("panebutton", {"1858"}).empty(); }));
    {
        const Layout layout = program.Now();
        const QRect add = ScreenRect(layout, layout.First("panebutton", {std::to_string(ID_FILTER_ADD)}), 2);
        program.Click(add.center().x(), add.center().y());
    }
    // The question about the Python environment: Yes.
    std::vector<std::string> yes;
    ASSERT_TRUE(program.WaitFor([&](const Layout& l) {
        for (const auto& b : l.All("button"))
            if (b.size() > 6 && (b[2] == "&Yes" || b[2] == "Yes"))
                yes = b;
        return !yes.empty();
    })) << "no question about the Python environment";
    program.Click(Layout::Int(yes, 3) + Layout::Int(yes, 5) / 2, Layout::Int(yes, 4) + Layout::Int(yes, 6) / 2);

    // The dialog says it starts the server, then lists the filters.
    bool sawStarting = false;
    int listed = 0;
    const bool filled = program.WaitFor(
        [&](const Layout& l) {
            for (const auto& t : l.All("text"))
                if (t.size() > 3 && t[1].rfind("Add Filter", 0) == 0 &&
                    t[3].rfind("Starting the filter server", 0) == 0)
                    sawStarting = true;
            for (const auto& c : l.All("combo"))
                if (c.size() > 4 && c[1].rfind("Add Filter", 0) == 0 && c[2] == "filterCombo" && c[4] == "1")
                    listed = std::atoi(c[3].c_str());
            return listed > 0;
        },
        240000);  // a busy machine's first server may take long to listen
    const std::string log = program.Log();
    EXPECT_TRUE(sawStarting) << "the dialog never said it starts the filter server";
    ASSERT_TRUE(filled) << log;
    EXPECT_EQ(listed, 3) << log;
    EXPECT_NE(log.find("pymedra: serving 3 filters"), std::string::npos) << log;
    EXPECT_EQ(log.find("Filter parsing err"), std::string::npos) << log;
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

TEST_F(WindowLayoutUnderX, OpenDialogColumnsShowTheirTextsWhole)
{
    medra::test::TempDir dir;
    // A sparse file: a big recording's size without its disk space.
    const std::string big = dir.file("a recording of a bed with a long name.medra");
    medra::test::WriteFile(big, "");
    fs::resize_file(big, 1048471142);
    const std::unique_ptr<XProgram> started = OpenFortyTracks(dir);
    ASSERT_FALSE(HasFailure());
    XProgram& program = *started;
    {
        const Layout layout = program.Now();
        const QRect open = ScreenRect(layout, layout.First("tool", {std::to_string(ID_OPEN_FILE)}), 2);
        program.Click(open.center().x(), open.center().y());
    }
    // The dialog lists the folder's files (the forty-track file, the big one).
    const auto listed = [](const Layout& l) {
        const auto columns = l.All("column", {"Open"});
        return columns.size() == 4 && Layout::Int(columns[0], 7) >= 2;
    };
    ASSERT_TRUE(program.WaitFor(listed)) << program.Log();
    const std::string dialog = program.X({"xdotool", "search", "--onlyvisible", "--name", "^Open$"}).out;
    ASSERT_FALSE(dialog.empty());
    const std::string shots = std::string(MEDRA_BINARY_DIR) + "/ui-shots/";
    fs::create_directories(shots);
    for (const QSize size : {QSize(), QSize(800, 600), QSize(1920, 1080)}) {
        const std::string name = size.isEmpty() ? "first" : std::to_string(size.width());
        SCOPED_TRACE(name);
        if (!size.isEmpty()) {
            program.X({"xdotool", "windowsize", dialog.substr(0, dialog.find('\n')), std::to_string(size.width()),
                       std::to_string(size.height())});
            ASSERT_TRUE(program.WaitFor([&](const Layout& l) {
                const auto d = l.First("dialog", {"Open"});
                return Layout::Int(d, 4) == size.width() && Layout::Int(d, 5) == size.height() && listed(l);
            })) << program.Now().First("dialog", {"Open"}).size();
        }
        program.Shot(name).save(QString::fromStdString(shots + "xvfb_open_dialog_" + name + ".png"));
        for (const auto& c : program.Now().All("column", {"Open"})) {
            SCOPED_TRACE("column " + c[2]);
            const int x = Layout::Int(c, 3), width = Layout::Int(c, 4), needed = Layout::Int(c, 5),
                      viewport = Layout::Int(c, 6);
            EXPECT_GE(x, 0);
            EXPECT_LE(x + width, viewport) << "the column inside the list";
            if (c[2] != "0")
                EXPECT_GE(width, needed) << "the column's texts whole";
            else
                EXPECT_GE(width, 150) << "the names have room";
        }
    }
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}

// On an 800x600 screen (no window manager) the main window, its buttons,
// every page of Add Device and Settings lie inside the screen (fields that
// do not fit scroll, their dialog's buttons stay in view, and a dialog
// takes the screen's room before it scrolls).
TEST_F(WindowLayoutUnderX, EveryControlIsOnAn800x600Screen)
{
    const QRect screen(0, 0, 800, 600);
    medra::test::TempDir dir;
    medra::test::UseHomeIn(dir.path().string());
    ASSERT_NO_FATAL_FAILURE(medra::test::WriteDemoConfig(dir.file("recordings")));
    XProgram program(dir.path().string(), {}, "800x600");
    ASSERT_TRUE(program.WaitForWindow()) << program.Log();
    ASSERT_TRUE(program.WaitFor([](const Layout& l) { return !l.First("panebutton").empty(); })) << program.Log();
    const Layout main = program.Now();
    const auto w = main.First("window");
    EXPECT_TRUE(screen.contains(QRect(Layout::Int(w, 1), Layout::Int(w, 2), Layout::Int(w, 3), Layout::Int(w, 4))))
        << "the main window at " << Layout::Int(w, 1) << "," << Layout::Int(w, 2);
    for (const char* kind : {"tool", "toggle", "panebutton"})
        for (const auto& item : main.All(kind))
            if (item.size() < 7 || item[6] != "menu")
                EXPECT_TRUE(screen.contains(ScreenRect(main, item, 2))) << kind << " " << item[1];

    // The dialog and each of its buttons inside the screen.
    const auto inside = [&](const Layout& l, const std::string& title, const std::string& what) {
        const auto d = l.First("dialog", {title});
        ASSERT_FALSE(d.empty()) << title;
        EXPECT_TRUE(screen.contains(QRect(Layout::Int(d, 2), Layout::Int(d, 3), Layout::Int(d, 4), Layout::Int(d, 5))))
            << title << " " << what << ": " << Layout::Int(d, 2) << "," << Layout::Int(d, 3) << " " << Layout::Int(d, 4)
            << "x" << Layout::Int(d, 5);
        // A button of a scroll area is reached by scrolling; the others show.
        bool scrolls = false;
        for (const auto& b : l.All("button", {title}))
            if (b.size() < 8 || b[7] != "scrolls")
                EXPECT_TRUE(
                    screen.contains(QRect(Layout::Int(b, 3), Layout::Int(b, 4), Layout::Int(b, 5), Layout::Int(b, 6))))
                    << title << " " << what << ": button " << b[2];
            else
                scrolls = true;
        // A dialog scrolls only once it takes more than two thirds of the
        // screen (the most a window sized by Qt alone gets).
        if (scrolls)
            EXPECT_TRUE(Layout::Int(d, 4) > screen.width() * 2 / 3 + 1 ||
                        Layout::Int(d, 5) > screen.height() * 2 / 3 + 1)
                << title << " " << what << ": " << Layout::Int(d, 4) << "x" << Layout::Int(d, 5);
    };

    // Add Device, walked through every type of its list with the keyboard.
    const QRect add = ScreenRect(main, main.First("panebutton", {std::to_string(ID_ADD_DEVICE)}), 2);
    program.Click(add.center().x(), add.center().y());
    ASSERT_TRUE(program.WaitFor([](const Layout& l) { return !l.First("current", {"Add Device"}).empty(); }))
        << program.Log();
    std::string shown = program.Now().First("current", {"Add Device"})[2];
    bool sawIntellivue = false;
    for (int step = 0; step < 200; ++step) {
        program.X({"xdotool", "key", "Down"});
        std::string next;
        // The last type: Down changes nothing (the list ends).
        const bool moved = program.WaitFor(
            [&](const Layout& l) {
                const auto c = l.First("current", {"Add Device"});
                next = c.size() > 2 ? c[2] : std::string();
                return next != shown;
            },
            5000);
        if (!moved)
            break;
        shown = next;
        sawIntellivue = sawIntellivue || shown.find("Intellivue") != std::string::npos;
        ASSERT_NO_FATAL_FAILURE(inside(program.Now(), "Add Device", shown));
    }
    EXPECT_TRUE(sawIntellivue) << "the walk ended at " << shown;
    program.X({"xdotool", "key", "Escape"});
    ASSERT_TRUE(program.WaitFor([](const Layout& l) { return l.First("dialog", {"Add Device"}).empty(); }));

    // Settings.
    const QRect settings = ScreenRect(main, main.First("tool", {std::to_string(ID_SETTINGS)}), 2);
    program.Click(settings.center().x(), settings.center().y());
    ASSERT_TRUE(program.WaitFor([](const Layout& l) { return !l.First("dialog", {" Settings"}).empty(); }))
        << program.Log();
    inside(program.Now(), " Settings", "");
    program.Shot("settings_800x600");
    program.X({"xdotool", "key", "Escape"});
    EXPECT_EQ(program.Stop(), 0) << program.Log();
}
