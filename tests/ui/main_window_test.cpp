// The main window rendered off-screen at 1280 x 800 and a fixed clock: the
// layout rectangles, the tab strip, the name column, the time axis ticks,
// the cursor readout, the status hint, the caption clock and the command
// routing.
#include "app/AppBeds.h"
#include "app/MRApp.h"
#include "core/Cmd.h"
#include "core/Display.h"
#include "core/FileFormats.h"
#include "core/Prompts.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/Track.h"
#include "core/TrackStats.h"
#include "core/TrackView.h"
#include "core/UiHooks.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "support/DisplayProbe.h"
#include "ui/CMRWnd.h"
#include "ui/Canvas.h"
#include "ui/CommandIds.h"
#include "ui/Fonts.h"
#include "ui/Tooltip.h"
#include "ui/dialogs/MainDialogs.h"
#include "ui/view/TrackViewPaint.h"
#include "ui_support.h"

namespace {

constexpr double kNow = 1700000000.0;  // 2023-11-14 22:13:20 UTC, a whole even second
constexpr double kStart = kNow - 60;
constexpr int kWidth = 1280, kHeight = 800;

uint32_t Filled(uint32_t colour)
{
    uint32_t out = 0xFF000000;
    for (int shift = 0; shift <= 16; shift += 8)
        out |= ((((colour >> shift) & 0xFF) * 255) >> 8) << shift;
    return out;
}

int CountIf(const Canvas& c, const RECT& r, bool (*pred)(uint32_t))
{
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            n += pred(c.GetPixel(x, y));
    return n;
}

bool IsReddish(uint32_t p)
{
    const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return r > 150 && r > g + 80 && r > b + 60;
}

bool IsLightGrey(uint32_t p)
{
    return ((p >> 16) & 0xFF) > 150 && ((p >> 8) & 0xFF) > 150 && (p & 0xFF) > 150;
}

bool IsWhitish(uint32_t p)
{
    return ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200;
}

class MainWindow : public testing::Test {
protected:
    medra::test::FakeClock clock{kNow};
    DISPLAY* bed = nullptr;
    std::unique_ptr<CMRWnd> wnd;

    void SetUp() override
    {
        ASSERT_TRUE(medra::test::HasFontFamily("Liberation Sans"));
        App().SetBedOps(MakeDisplayBedOps());
        App().monitorView = false;
        bed = new DISPLAY("Bed1", SectionMap());
        auto* hr = new TRACK(bed, nullptr, REC_NUM, "HR", "bpm", 0, 200, 0xFF00FF00, 0);
        auto* ecg = new TRACK(bed, nullptr, REC_WAV, "ECG", "mV", -1, 1, 0xFF00FF00, 0);
        ecg->srate = 100;
        ecg->height = TRACK::kWaveHeight;
        for (int s = 0; s < 60; ++s) {
            std::vector<float> v(100);
            for (int k = 0; k < 100; ++k)
                v[size_t(k)] = float(std::sin((s * 100 + k) * 0.1));
            ecg->AddRec(std::make_unique<WAV>(kStart + s, std::move(v), 100.0f), true);
            hr->AddRec(std::make_unique<NUM>(kStart + s, 70.0f), true);
        }
        bed->AddTrack(hr);
        bed->AddTrack(ecg);
        bed->SetTrackOrder({hr, ecg});
        bed->SetTimeRange(kStart, kNow);
        bed->SetPlayTime(kNow);
        App().SetDisplays({bed});
        wnd = std::make_unique<CMRWnd>();
        wnd->resize(kWidth, kHeight);
        wnd->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        wnd.reset();
        App().SetDisplays({});
    }
    const Canvas& Frame()
    {
        wnd->Render();
        return wnd->BackBuffer();
    }
};

}  // namespace

TEST_F(MainWindow, LayoutRectangles)
{
    const Canvas& c = Frame();
    medra::test::SaveCanvasPng(c, "main_window");
    ASSERT_EQ(c.Width(), kWidth);
    int buttons = 0;
    for (uint64_t id : {ID_CLOSE, ID_MAXIMIZE, ID_MINIMIZE})
        buttons += wnd->WindowButtons().Find(id)->image.Width();
    EXPECT_EQ(wnd->CaptionRect(), (RECT{0, 0, kWidth - 1 - buttons, 30}))
        << "caption strip 30 high, up to the caption buttons";
    EXPECT_EQ(wnd->WindowButtons().Find(ID_CLOSE)->rect.right, kWidth - 1);
    // No pane shows and its toggles are hidden: the tool bar has the width.
    EXPECT_EQ(wnd->SideBarRect(), (RECT{1270, 30, 1270, 97}));
    EXPECT_EQ(wnd->ToolbarRect(), (RECT{5, 30, 1270, 95}));
    EXPECT_EQ(wnd->TabBarRect(), (RECT{5, 97, 1270, 132}));
    EXPECT_EQ(wnd->RulerRect(), (RECT{10, 132, 1270, 162}));
    EXPECT_EQ(wnd->EventRowRect(), (RECT{10, 162, 1270, 185}));
    EXPECT_EQ(wnd->TrackArea(), (RECT{10, 185, 1270, 733}));
    EXPECT_EQ(bed->View().timeBarRect.top, 738);
    EXPECT_EQ(bed->View().timeBarRect.bottom, 795);
    EXPECT_EQ(bed->View().nameColumnWidth, 200);
    EXPECT_NEAR(bed->TimePage(), 10.6, 1e-9) << "(1260 - 200) pixels at 100 pixels per second";

    // One tab for the bed: 10 + (4 + 15) x 6 = 124, filled as the current tab.
    const auto tabs = wnd->ListTabs();
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0].second, (RECT{10, 97, 124, 132}));
    EXPECT_EQ(c.GetPixel(10, 99), Filled(0x505050));
    EXPECT_EQ(c.GetPixel(123, 99), Filled(0x505050));
    EXPECT_EQ(c.GetPixel(9, 99), 0xFF1E1E1Eu);
    EXPECT_EQ(c.GetPixel(124, 99), 0xFF1E1E1Eu);
    EXPECT_EQ(c.GetPixel(600, 131), Filled(0x505050)) << "the strip's bottom line";
    EXPECT_EQ(c.GetPixel(600, 130), 0xFF1E1E1Eu);

    // The name column is 200 wide in the time axis and the event ruler.
    EXPECT_EQ(c.GetPixel(10 + 199, 134), Filled(0x464646));
    EXPECT_EQ(c.GetPixel(10 + 200, 134), Filled(0x323232));
    EXPECT_EQ(c.GetPixel(10 + 199, 180), Filled(0x464646));
}

TEST_F(MainWindow, TimeAxisTicksAtOneHundredPixelsPerSecond)
{
    const Canvas& c = Frame();
    const RECT T = wnd->RulerRect();
    const int right = wnd->TrackArea().right;
    const uint32_t tick = 0xFFF0F0F0;
    // Major ticks every 2 s = 200 pixels, the view end (an even second) on the last column.
    for (int x = right - 1; x > T.left + 200; x -= 200) {
        EXPECT_EQ(c.GetPixel(x, T.top + 17), tick) << x;
        EXPECT_EQ(c.GetPixel(x, T.top + 27), tick) << x;
    }
    // Minor ticks every 0.2 s; the half-way one is longer.
    EXPECT_EQ(c.GetPixel(right - 1 - 20, T.top + 26), tick);
    EXPECT_NE(c.GetPixel(right - 1 - 20, T.top + 23), tick);
    EXPECT_EQ(c.GetPixel(right - 1 - 100, T.top + 23), tick);
    EXPECT_NE(c.GetPixel(right - 1 - 10, T.top + 26), tick);
    EXPECT_NE(c.GetPixel(right - 1, T.top + 28), tick) << "ticks end at top + 28";
    // Labels: seconds in red-pink at the major ticks.
    EXPECT_GT(CountIf(c, RECT{right - 201, T.top, right - 140, T.top + 16}, IsReddish), 5);
}

TEST_F(MainWindow, CursorReadoutFollowsThePointerOverTheData)
{
    const RECT A = wnd->TrackArea(), T = wnd->RulerRect();
    wnd->PointerAt(POINT{700, A.top + 10});
    const Canvas& c = Frame();
    medra::test::SaveCanvasPng(c, "main_window_cursor");
    EXPECT_EQ(c.GetPixel(702, T.top - 16), Filled(0xF1F2F7)) << "clock time box above the axis";
    EXPECT_EQ(c.GetPixel(701, T.top - 18), 0xFF505050u) << "its outline";
    // A value box on the numeric row (HR 70 bpm of 0..200, row 185..209).
    bool valueBox = false;
    for (int x = 700; x < 760 && !valueBox; ++x)
        for (int y = A.top; y < A.top + 24 && !valueBox; ++y)
            valueBox = c.GetPixel(x, y) == Filled(0xFFFFE1);
    EXPECT_TRUE(valueBox);

    wnd->PointerAt(POINT{100, A.top + 10});  // over the name column: no readout
    const Canvas& d = Frame();
    EXPECT_NE(d.GetPixel(102, T.top - 16), Filled(0xF1F2F7));
}

TEST_F(MainWindow, CursorReadoutGoesWhenThePointerLeaves)
{
    const RECT A = wnd->TrackArea(), T = wnd->RulerRect();
    wnd->PointerAt(POINT{700, A.top + 10});
    EXPECT_EQ(Frame().GetPixel(702, T.top - 16), Filled(0xF1F2F7));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(wnd.get(), &leave);
    EXPECT_NE(Frame().GetPixel(702, T.top - 16), Filled(0xF1F2F7)) << "no clock box once the pointer is gone";
}

// The statistics box of a file asks the bed's statistics job and shows a
// placeholder until the text is there; an edit makes it stale again.
TEST_F(MainWindow, StatisticsBoxWaitsForItsText)
{
    bed->MarkShowsFile();
    TRACK* ecg = bed->GetTrackOrder()[1];
    const RECT A = wnd->TrackArea();
    int y = 0;
    for (const TRACK_ROW& r : bed->HitTestTracks(A.left, A.top, A.right))
        if (r.track == ecg)
            y = (r.top + r.bottom) / 2;
    ASSERT_GT(y, 0);
    const int x = 500;
    wnd->PointerAt(POINT{x, y});
    // The box's fill right of the pointer (the box starts 90 pixels right of it).
    const auto boxPixels = [&](const Canvas& c) {
        return CountIf(c, RECT{x + 90, y, std::min(A.right, x + 400), std::min(A.bottom, y + 140)},
                       [](uint32_t p) { return p == Filled(0xF1F2F7); });
    };
    const int pending = boxPixels(Frame());
    EXPECT_GT(pending, 0) << "a box with the placeholder";
    ASSERT_TRUE(bed->View().statsJob.WaitReady(20000));
    const Canvas& ready = Frame();
    medra::test::SaveCanvasPng(ready, "main_window_statistics_box");
    const int full = boxPixels(ready);
    EXPECT_GT(full, 3 * pending) << "six lines of statistics";
    EXPECT_EQ(bed->View().statsJob.Request(*ecg, bed->GetStartTime(), bed->GetEndTime()),
              TrackStatsText(*ecg, bed->GetStartTime(), bed->GetEndTime()));

    ASSERT_TRUE(
        bed->DoCommand(std::make_unique<CMD_ERASE_RANGE>(bed, std::vector<TRACK*>{ecg}, kStart + 10, kStart + 20)));
    EXPECT_EQ(boxPixels(Frame()), pending) << "the old numbers are gone after the edit";
    ASSERT_TRUE(bed->View().statsJob.WaitReady(20000));
    EXPECT_GT(boxPixels(Frame()), 3 * pending) << "the statistics of what is left";
}

// Over forty rows with value boxes, the statistics box is drawn last and
// stays inside the track area: its left outline is whole from top to bottom
// (no value box of a later row over it), right of the pointer or pushed in
// from the right edge and up from the bottom bar.
TEST_F(MainWindow, StatisticsBoxIsOnTopAndInsideTheTrackArea)
{
    bed->MarkShowsFile();
    std::vector<TRACK*> order = bed->GetTrackOrder();
    for (int i = 0; i < 38; ++i) {
        auto* t = new TRACK(bed, nullptr, REC_NUM, "P" + std::to_string(i), "mmHg", 0, 200, 0xFFFF0000, 0);
        for (int s = 0; s < 60; ++s)
            t->AddRec(std::make_unique<NUM>(kStart + s, 78.929634f + float(i)), true);
        bed->AddTrack(t);
        order.push_back(t);
    }
    bed->SetTrackOrder(order);
    wnd->RecalcLayout(true);
    const RECT A = wnd->TrackArea();
    const uint32_t outline = 0xFF505050u, fill = Filled(0xF1F2F7);
    struct Case {
        const char* name;
        POINT pointer;
    } cases[] = {{"middle", {(A.left + A.right) / 2, (A.top + A.bottom) / 2}},
                 {"right edge", {A.right - 30, (A.top + A.bottom) / 2}},
                 {"bottom right", {A.right - 30, A.bottom - 12}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        wnd->PointerAt(k.pointer);
        Frame();
        ASSERT_TRUE(bed->View().statsJob.WaitReady(20000));
        const Canvas& c = Frame();
        medra::test::SaveCanvasPng(c, std::string("main_window_statistics_") + k.name);
        // The box's top-left corner: the first outline pixel with the box's
        // fill diagonally inside, searched right of the name column.
        int left = -1, top = -1;
        for (int y = A.top; y < A.bottom - 1 && left < 0; ++y)
            for (int x = A.left + bed->View().nameColumnWidth; x < A.right - 1 && left < 0; ++x)
                if (c.GetPixel(x, y) == outline && c.GetPixel(x + 1, y + 1) == fill &&
                    c.GetPixel(x + 1, y) == outline && c.GetPixel(x, y + 1) == outline &&
                    c.GetPixel(x + 2, y + 2) == fill)
                    left = x, top = y;
        ASSERT_GE(left, 0) << "no statistics box";
        int bottom = top;
        while (bottom + 1 < c.Height() && c.GetPixel(left, bottom + 1) == outline)
            ++bottom;
        EXPECT_GT(bottom - top, 70) << "six lines high, its left edge whole";
        EXPECT_LE(bottom, A.bottom - 1) << "above the bottom bar";
        int right = left;
        while (right + 1 < c.Width() && c.GetPixel(right + 1, top) == outline)
            ++right;
        EXPECT_LE(right, A.right - 1) << "inside the track area";
        EXPECT_GT(right - left, 60);
        for (int y = top; y <= bottom; ++y)
            ASSERT_EQ(c.GetPixel(left, y), outline) << "left edge covered at " << y;
    }
}

// At 800 x 600 with any side pane, every tool button is whole on the tool
// bar left of the pane toggles, or listed in the "more" button's menu.
TEST_F(MainWindow, ToolButtonsFitAt800x600WithEveryPane)
{
    bed->MarkShowsFile();
    bed->MarkModified();
    bed->View().selStart = kStart + 10;
    bed->View().selEnd = kStart + 20;
    // 800 wide, and narrower still so that some buttons go into the menu.
    for (auto [pane, width] : {std::pair{PaneMode::None, 800}, std::pair{PaneMode::Events, 800},
                               std::pair{PaneMode::Filters, 800}, std::pair{PaneMode::Events, 560}}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(pane)) + " at " + std::to_string(width));
        wnd->resize(width, 600);
        QApplication::processEvents();
        wnd->ShowSidePane(pane);
        medra::test::SaveCanvasPng(Frame(), "main_window_toolbar_" + std::to_string(width) + "_" +
                                                std::to_string(static_cast<int>(pane)));
        int togglesLeft = wnd->width();
        for (const ButtonPtr& b : wnd->PaneButtons())
            if (b->visible && !b->groupHidden)
                togglesLeft = std::min(togglesLeft, b->rect.left);
        std::vector<uint64_t> offered;
        for (const ButtonPtr& b : wnd->ToolButtons()) {
            if (!b->visible || b->commandId == ID_NONE)
                continue;
            if (b->groupHidden) {
                offered.push_back(b->commandId);
                continue;
            }
            EXPECT_LT(b->rect.right, togglesLeft) << b->commandId;
            EXPECT_LE(b->rect.right, wnd->ToolbarRect().right) << b->commandId;
            EXPECT_GE(b->rect.left, wnd->ToolbarRect().left) << b->commandId;
            if (b->commandId != ID_TOOL_MORE)
                offered.push_back(b->commandId);
        }
        // Everything the bed offers is there or in the menu.
        for (uint64_t id : {ID_OPEN_FILE, ID_SAVE_FILE, ID_SAVE_AS, ID_EXPORT_CSV, ID_SAVE_SELECTION, ID_TIME_SHIFT,
                            ID_CROP, ID_DELETE})
            EXPECT_NE(std::find(offered.begin(), offered.end(), id), offered.end()) << id;
        const ButtonPtr more = wnd->ToolButtons().Find(ID_TOOL_MORE);
        ASSERT_TRUE(more);
        EXPECT_EQ(more->visible && !more->groupHidden, !wnd->ToolOverflow().empty());
        if (width < 800)
            EXPECT_FALSE(wnd->ToolOverflow().empty()) << "the narrow window needs the menu";
        for (uint64_t id : wnd->ToolOverflow()) {
            const ButtonPtr b = wnd->ToolButtons().Find(id);
            ASSERT_TRUE(b);
            EXPECT_TRUE(b->groupHidden) << id;
        }
    }
}

TEST(TrackViewTexts, ValueLabelsHaveNoFloatNoise)
{
    EXPECT_EQ(ValueLabel(56.642f, "mmHg"), "56.64 mmHg");
    EXPECT_EQ(ValueLabel(-0.15701458f, "mV"), "-0.157 mV");
    EXPECT_EQ(ValueLabel(41.666668f, "bpm", 200), "41.7 bpm");
    EXPECT_EQ(ValueLabel(0.1f, "mV"), "0.1 mV");
    EXPECT_EQ(ValueLabel(-0.0f, "mV"), "0 mV");
    EXPECT_EQ(ValueLabel(std::nanf(""), "bpm"), "- bpm");
}

// The time bar's end labels: clock times within a day, with the date where
// the span crosses midnight (local time, here one hour ahead of UTC).
TEST(TrackViewTexts, OverviewEndsCarryTheDateAcrossDays)
{
    const double nine = 1772355600;  // 2026-03-01 09:00:00 UTC
    const double hour = 3600;
    struct Case {
        double start, end, bias;
        std::string first, last;
    } cases[] = {
        {nine, nine + 2 * hour, 0, "09:00:00", "11:00:00"},
        {nine, nine + 24 * hour, 0, "2026-03-01 09:00:00", "2026-03-02 09:00:00"},
        {nine, nine + 14 * hour, 0, "09:00:00", "23:00:00"},
        {nine, nine + 14 * hour, -hour, "2026-03-01 10:00:00", "2026-03-02 00:00:00"},
        {nine, nine + 15 * hour, 0, "2026-03-01 09:00:00", "2026-03-02 00:00:00"},
    };
    for (const Case& c : cases) {
        const auto [first, last] = OverviewEndLabels(c.start, c.end, c.bias);
        EXPECT_EQ(first, c.first) << c.end - c.start;
        EXPECT_EQ(last, c.last) << c.end - c.start;
    }

    // On a narrow bar (7 pixels a character) the labels get shorter until
    // the two fit with room between them.
    const auto measure = [](const std::string& s) { return int(s.size()) * 7; };
    struct Narrow {
        double end;
        int width;
        std::string first, last;
    } narrow[] = {
        {nine + 24 * hour, 19 * 14 + kOverviewLabelsGap, "2026-03-01 09:00:00", "2026-03-02 09:00:00"},
        {nine + 24 * hour, 19 * 14 + kOverviewLabelsGap - 1, "03-01 09:00:00", "03-02 09:00:00"},
        {nine + 24 * hour, 170, "03-01 09:00", "03-02 09:00"},
        {nine + 24 * hour, 100, "03-01", "03-02"},
        {nine + 24 * hour, 60, "03-01", ""},
        {nine + 2 * hour, 130, "09:00:00", "11:00:00"},
        {nine + 2 * hour, 90, "09:00", "11:00"},
        {nine + 2 * hour, 40, "09:00", ""},
    };
    for (const Narrow& c : narrow) {
        const auto [first, last] = OverviewEndLabels(nine, c.end, 0, c.width, measure);
        EXPECT_EQ(first, c.first) << c.width;
        EXPECT_EQ(last, c.last) << c.width;
    }
}

// A day's file across midnight in an 800-pixel window with the events pane
// shown: the two dated ends of the time bar stand apart.
TEST_F(MainWindow, TimeBarEndsStandApartAt800Pixels)
{
    bed->MarkShowsFile();
    bed->SetUtcOffset(-3 * 3600.0);  // local time three hours ahead of UTC: the day ends at 21:00 UTC
    bed->SetTimeRange(kNow - 23 * 3600, kNow);
    wnd->resize(800, 600);
    QApplication::processEvents();
    wnd->ShowSidePane(PaneMode::Events);
    const Canvas& c = Frame();
    medra::test::SaveCanvasPng(c, "main_window_time_bar_800_events");
    const RECT B = GetTimeBar(*bed).rect;
    ASSERT_GT(B.Width(), 100);
    // The columns of the labels' row that hold text (grey on the dark
    // background): two groups, the start's at the left end, the end's at the
    // right, with a gap between them.
    std::vector<bool> text(size_t(B.Width()), false);
    for (int x = B.left; x < B.right; ++x)
        for (int y = B.bottom - 12; y < B.bottom + 6 && y < c.Height(); ++y) {
            const QRgb p = c.GetPixel(x, y);
            if (qRed(p) > 70 && std::abs(qRed(p) - qGreen(p)) < 12 && std::abs(qRed(p) - qBlue(p)) < 12)
                text[size_t(x - B.left)] = true;
        }
    int gap = 0, widest = 0, firstText = -1, lastText = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!text[i]) {
            ++gap;
            continue;
        }
        if (firstText >= 0)
            widest = std::max(widest, gap);
        gap = 0;
        firstText = firstText < 0 ? int(i) : firstText;
        lastText = int(i);
    }
    EXPECT_LT(firstText, 10) << "the start's label at the left end";
    EXPECT_GT(lastText, B.Width() - 10) << "the end's label at the right end";
    EXPECT_GE(widest, kOverviewLabelsGap - 4) << "the two labels run into each other";
    const auto measure = [&c](const std::string& s) { return c.GetTextSize(s).width() + 3; };
    const auto [first, last] =
        OverviewEndLabels(bed->GetStartTime(), bed->GetEndTime(), -3 * 3600.0, B.Width(), measure);
    EXPECT_NE(first.find("11-14"), std::string::npos) << first;
    EXPECT_NE(last.find("11-15"), std::string::npos) << last;
}

TEST(TrackViewTexts, StatusLinesFitTheirWidth)
{
    const auto measure = [](const std::string& s) { return int(QString::fromStdString(s).size()) * 10; };
    EXPECT_EQ(FitStatusLines("Parsing", 200, measure), std::vector<std::string>{"Parsing"});
    const std::string text = "The file night-recording-2024-01-02.medra was incomplete; showing what could be read";
    const auto lines = FitStatusLines(text, 300, measure);
    ASSERT_GT(lines.size(), 2u);
    std::string joined;
    for (const std::string& l : lines) {
        EXPECT_LE(measure(l), 300) << l;
        joined += (joined.empty() ? "" : " ") + l;
    }
    // The file name is wider than a line: its two ends stay.
    EXPECT_NE(joined.find("was incomplete; showing what could be read"), std::string::npos) << joined;
    EXPECT_NE(joined.find("night-rec"), std::string::npos) << joined;
    EXPECT_NE(joined.find("02.medra"), std::string::npos) << joined;
    EXPECT_EQ(FitStatusLines("a\nb", 300, measure), (std::vector<std::string>{"a", "b"}));
}

// A status text of a bed with data (the recording's folder, a file that
// was incomplete) stands in its band above the ruler at both window sizes:
// nothing of it over the tracks, every line inside the band.
TEST_F(MainWindow, StatusTextStandsInItsBandAboveTheTracks)
{
    const RECT before = wnd->TrackArea();
    for (const QSize size : {QSize(800, 600), QSize(1280, 800)}) {
        wnd->resize(size);
        QApplication::processEvents();
        bed->SetStatus("Recording to /home/nurse-on-ward-12/Desktop for now: no recording folder is set", -1);
        const Canvas& c = Frame();
        medra::test::SaveCanvasPng(c, "main_window_status_" + std::to_string(size.width()));
        const RECT S = wnd->StatusRect(), T = wnd->RulerRect(), A = wnd->TrackArea();
        ASSERT_GT(S.Height(), 0);
        EXPECT_LE(S.bottom, T.top) << "the band stands above the ruler";
        EXPECT_EQ(S.left, T.left);
        EXPECT_EQ(S.right, T.right);
        EXPECT_GT(CountIf(c, RECT{S.left + 10, S.top, S.right - 10, S.bottom}, IsWhitish), 200);
        EXPECT_LE(T.bottom, A.top);
        // Its text stays inside: no white at its two ends.
        for (int x : {S.left, S.left + 1, S.right - 2, S.right - 1})
            for (int y = S.top; y < S.bottom; ++y)
                EXPECT_FALSE(IsWhitish(c.GetPixel(x, y))) << x << "," << y;
    }
    // Once it has gone the band goes and the tracks take its room again.
    bed->ShowMessage("", 0);
    wnd->resize(kWidth, kHeight);
    QApplication::processEvents();
    Frame();
    EXPECT_EQ(wnd->StatusRect().Height(), 0);
    EXPECT_EQ(wnd->TrackArea().top, before.top);
}

namespace {

// A lost description as the recording-file reader words it: `tracks`
// tracks named "Invasive arterial pressure k" (at most 12 named, the others
// counted).
std::string LostDescription(size_t tracks, uint64_t records)
{
    std::string names;
    for (size_t k = 1; k <= std::min<size_t>(tracks, 12); ++k)
        names += (names.empty() ? "" : ", ") +
                 ("\"Invasive arterial pressure " + std::to_string(k) + "\" (track " + std::to_string(k) + ")");
    if (tracks > 12)
        names += " and " + std::to_string(tracks - 12) + " more";
    return "the description of " + std::to_string(tracks) + (tracks == 1 ? " track" : " tracks") + " (" + names +
           ") could not be read: " + std::to_string(records) + (records == 1 ? " record" : " records") +
           " could not be placed";
}

}  // namespace

// Every status a load of incomplete files ends with, in the band of a
// window of 800 x 600 and of narrower and lower ones: the band shows the
// text whole when a quarter of the room below its top holds it (so the
// tester's file with one lost track at 800 x 600), else the brief, whose
// counts come first; every count stands in what is drawn, every line inside
// the band, and the band takes no more than that quarter. Over a band that
// shows less than the whole text, the tooltip shows it whole; over one that
// shows it whole, none.
TEST_F(MainWindow, StatusBandShowsTheCountsOfEveryLoadEnd)
{
    bed->MarkShowsFile();
    const std::string night = "/data/2024-01-02_08-00-00_ICU-Bed-12-night-recording.medra";
    const std::string day = "/data/2024-01-02_20-00-00_ICU-Bed-12-day-recording.medra";
    struct Case {
        const char* what;
        LoadShortfall load;
        std::vector<std::string> counts;  // what the band must show
        bool wholeAt800;
    };
    const Case cases[] = {
        {"one track lost",
         {{night}, 0, {LostDescription(1, 14348)}, 14348},
         {"14348 records could not be placed"},
         true},
        {"one record refused", {{night}, 1, {}, 0}, {"1 record was refused for its time"}, true},
        {"fourteen tracks lost and records refused",
         {{night}, 3, {LostDescription(14, 14348)}, 14348},
         {"14348 records could not be placed", "3 records were refused for their time"},
         false},
        {"two files with lost tracks",
         {{night, day},
          2,
          {GetBaseName(night) + ": " + LostDescription(12, 14000), GetBaseName(day) + ": " + LostDescription(3, 348)},
          14348},
         {"14348 records could not be placed", "2 records were refused for their time"},
         false},
        {"two files cut short", {{night, day}, 0, {}, 0}, {}, true},
        {"the checksum alone failing", {{}, 0, {}, 0, {night}}, {}, true},
        {"the checksum alone failing, records refused",
         {{}, 3, {}, 0, {}, {night}},
         {"3 records were refused for their time"},
         true},
    };
    const QFont font = GetUiFont(16, true);
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        const LoadEndTexts said = IncompleteLoadTexts(c.load);
        bed->SetStatus(said.text, -1, said.brief);
        for (const QSize size : {QSize(800, 600), QSize(560, 600), QSize(640, 400)}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            wnd->resize(size);
            QApplication::processEvents();
            const Canvas& frame = Frame();
            medra::test::SaveCanvasPng(frame, "main_window_status_band_" + std::to_string(n) + "_" +
                                                  std::to_string(size.width()) + "x" + std::to_string(size.height()));
            const RECT S = wnd->StatusRect(), T = wnd->RulerRect();
            ASSERT_GT(S.Height(), 0);
            EXPECT_LE(S.bottom, T.top);
            EXPECT_LE(S.Height(), std::max(StatusBandHeight(2), (size.height() - S.top) / 4)) << "the band's bound";
            const StatusBandText shown = StatusBandShown(*bed, S);
            ASSERT_FALSE(shown.lines.empty());
            std::string joined;
            for (const std::string& line : shown.lines) {
                EXPECT_LE(GetFontTextSize(font, line).width(), S.Width()) << line;
                joined += (joined.empty() ? "" : " ") + line;
            }
            if (shown.whole) {
                EXPECT_EQ(joined, said.text);
            } else {
                EXPECT_EQ(joined.find(said.text), std::string::npos);
                for (const std::string& count : c.counts)
                    EXPECT_NE(joined.find(count), std::string::npos) << count << " not in: " << joined;
            }
            if (size == QSize(800, 600))
                EXPECT_EQ(shown.whole, c.wholeAt800) << joined;
            // Each line is drawn in the band: white text on every line's row.
            const int lineHeight = (S.Height() - 10) / int(shown.lines.size());
            for (size_t k = 0; k < shown.lines.size(); ++k) {
                const int top = S.top + 3 + int(k) * lineHeight;
                EXPECT_GT(CountIf(frame, RECT{S.left, top, S.right, top + lineHeight}, IsWhitish), 20) << k;
            }
            // The pointer over the band, then away from it.
            const auto moveTo = [&](int x, int y) {
                QMouseEvent e(QEvent::MouseMove, QPointF(x, y), wnd->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                              Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(wnd.get(), &e);
            };
            moveTo((S.left + S.right) / 2, (S.top + S.bottom) / 2);
            const CWndTooltip* tip = GetTooltipWindow();
            const bool tipShown = tip && tip->IsOnScreen() && tip->Owner() != nullptr;
            EXPECT_EQ(tipShown, !shown.whole);
            if (tipShown && !shown.whole) {
                std::string text = tip->Text();
                std::replace(text.begin(), text.end(), '\n', ' ');
                EXPECT_EQ(text, said.text);
                // It goes when the pointer leaves the window, and comes back.
                QEvent leave(QEvent::Leave);
                QApplication::sendEvent(wnd.get(), &leave);
                EXPECT_FALSE(tip->IsOnScreen());
                moveTo((S.left + S.right) / 2, (S.top + S.bottom) / 2);
                EXPECT_TRUE(tip->IsOnScreen());
            }
            moveTo((S.left + S.right) / 2, wnd->TrackArea().top + 20);
            EXPECT_FALSE(tip && tip->IsOnScreen() && tip->Text().find("incomplete") != std::string::npos);
        }
    }
}

TEST_F(MainWindow, EmptyBedShowsTheHintOnly)
{
    bed->SetTimeRange(0, 0);
    const Canvas& c = Frame();
    medra::test::SaveCanvasPng(c, "main_window_empty");
    const RECT A = wnd->TrackArea();
    const int cy = (A.top + A.bottom) / 2;
    EXPECT_GT(CountIf(c, RECT{A.left, cy - 20, A.right, cy + 25}, IsWhitish), 300) << "Open File or Add Device";
    EXPECT_EQ(c.GetPixel(wnd->RulerRect().left + 300, wnd->RulerRect().top + 5), 0xFF1E1E1Eu) << "no time axis";
}

TEST_F(MainWindow, CaptionClockColours)
{
    bed->SetTimeRange(0, 0);  // the clock then shows now
    struct Case {
        double t;
        bool red;
    };
    const double midnight = 1699920000.0;  // 2023-11-14 00:00:00 UTC
    for (const Case& k :
         {Case{midnight + 12 * 3600 + 55 * 60 + 7, true}, Case{midnight + 23 * 3600 + 10 * 60 + 59, true},
          Case{midnight + 22 * 3600 + 54 * 60 + 54, false}}) {
        clock.SetWall(k.t);
        const Canvas& c = Frame();
        const RECT r = wnd->CaptionRect();
        EXPECT_EQ(CountIf(c, RECT{r.right - 120, 0, r.right, 30}, IsReddish) > 10, k.red) << k.t;
    }
}

TEST_F(MainWindow, CommandsAreRoutedThroughTheTable)
{
    medra::test::LogCapture log;
    const double scale = bed->View().hscale;
    EXPECT_TRUE(wnd->OnCommand(ID_ZOOM_IN));
    EXPECT_NEAR(bed->View().hscale, scale * kZoomStep, 1e-9);
    EXPECT_TRUE(wnd->OnCommand(ID_ZOOM_OUT));
    EXPECT_NEAR(bed->View().hscale, scale, 1e-9);
    int infoShown = 0;
    GetMainDialogs().deviceInfo = [&](QWidget*) { ++infoShown; };
    EXPECT_TRUE(wnd->OnCommand(ID_DEVICE_INFO));
    EXPECT_EQ(infoShown, 1);
    EXPECT_FALSE(wnd->OnCommand(4242));
    // Every id of the shared tables has a route.
    for (uint64_t id : {ID_COPY_VALUES, ID_SCALE_FIRST + 3, ID_TAB_FIRST + 5, ID_RECENT_FIRST + 2, ID_DEVICE_INFO,
                        ID_SHOW_LOG, ID_UNDO, ID_PLAY})
        EXPECT_TRUE(wnd->OnCommand(id)) << id;
    ResetMainDialogs();
}

TEST_F(MainWindow, ZoomKeepsTheTimeUnderThePointer)
{
    const int right = wnd->TrackArea().right, x = 600;
    const double before = ViewXToTime(right, bed->PlayTime(), bed->View().hscale, x);
    ZoomIn(*bed, x);
    const double after = ViewXToTime(right, bed->PlayTime(), bed->View().hscale, x);
    EXPECT_LT(std::fabs(after - before) * bed->View().hscale, 1.0);
    EXPECT_NEAR(bed->TimePos(), bed->PlayTime() - kStart - bed->TimePage(), 1e-9);
}

TEST_F(MainWindow, HitTestOfTheFramelessWindow)
{
    EXPECT_EQ(wnd->HitTest(QPoint(2, 300)), HT_LEFT);
    EXPECT_EQ(wnd->HitTest(QPoint(kWidth - 2, 300)), HT_RIGHT);
    EXPECT_EQ(wnd->HitTest(QPoint(600, 10)), HT_CAPTION);
    EXPECT_EQ(wnd->HitTest(QPoint(600, 2)), HT_TOP);
    EXPECT_EQ(wnd->HitTest(QPoint(kWidth - 1, kHeight - 1)), HT_BOTTOMRIGHT);
    EXPECT_EQ(wnd->HitTest(QPoint(1, 1)), HT_TOPLEFT);
    EXPECT_EQ(wnd->HitTest(QPoint(600, 400)), HT_CLIENT);
    wnd->OnCommand(ID_MAXIMIZE);
    EXPECT_EQ(wnd->HitTest(QPoint(2, 300)), HT_CLIENT);
    EXPECT_EQ(wnd->HitTest(QPoint(2, 10)), HT_CAPTION);
}

TEST_F(MainWindow, TabsWrapToPages)
{
    std::vector<DISPLAY*> beds;
    for (int i = 0; i < 9; ++i)
        beds.push_back(new DISPLAY("Bed-00000" + std::to_string(i), SectionMap()));  // 10 bytes: 150 wide
    App().SetDisplays(beds);
    wnd->RecalcLayout(true);
    auto tabs = wnd->ListTabs();
    ASSERT_EQ(tabs.size(), 7u) << "the eighth would pass 1270 - 88";
    EXPECT_EQ(tabs[0].second, (RECT{10, 97, 160, 132}));
    EXPECT_EQ(tabs[6].second.right, 1060);
    EXPECT_EQ(wnd->TabPageCount(), 2);
    wnd->OnCommand(ID_TAB_PAGE_NEXT);
    EXPECT_EQ(wnd->ListTabs().size(), 2u);
    EXPECT_TRUE(wnd->TabButtons().Find(ID_TAB_PAGE_PREV)->visible);
    EXPECT_FALSE(wnd->TabButtons().Find(ID_TAB_PAGE_NEXT)->visible);
}

TEST(TickLabel, FractionsCarryIntoTheNextSecond)
{
    const double midnight = 1699920000.0;
    auto text = [](const std::vector<TickPiece>& pieces) {
        std::string s;
        for (const auto& p : pieces)
            s += p.text;
        return s;
    };
    EXPECT_EQ(text(TickLabel(midnight + 3.96, 0.1)), "00:00:04.0");
    EXPECT_EQ(text(TickLabel(midnight + 3.25, 0.05)), "00:00:03.25");
    EXPECT_EQ(text(TickLabel(midnight + 3.0025, 0.0025)), "00:00:03.003");
    EXPECT_EQ(text(TickLabel(midnight + 8 - 1e-7, 2)), "00:00:08") << "a tick a hair before its second";
    EXPECT_EQ(text(TickLabel(midnight + 9 * 3600, 86400)), "2023-11-14 09:00:00");
    const auto hour = TickLabel(midnight + 13 * 3600, 43200);
    ASSERT_EQ(hour.size(), 2u);
    EXPECT_EQ(hour[0].text, "13");
    EXPECT_EQ(hour[0].colour, 0x9ACD32u);
}

TEST(TimeAxis, LabelsOfADayLongSpanCarryTheDateSoNoTwoReadTheSame)
{
    DISPLAY bed("Bed1", SectionMap());
    // Local time 9 h ahead of UTC: the day's ticks fall on 09:00.
    const double end = 1699920000.0;  // 2023-11-14 00:00 UTC
    bed.SetUtcOffset(-9 * 3600.0);
    bed.SetPlayTime(end + 600);
    const RECT T{0, 0, 600, 30};
    auto labels = [&](double span) {
        bed.View().hscale = double(T.right - T.left) / span;
        std::vector<std::string> texts;
        for (const TimeAxisTick& tick : TimeAxisTicks(bed, T, T)) {
            if (!tick.major || tick.x < T.left || tick.x >= T.right)
                continue;
            std::string text;
            for (const TickPiece& piece : tick.label)
                text += piece.text;
            texts.push_back(text);
        }
        return texts;
    };
    // The whole of a 24-h file: the same clock time at both ends, a day apart.
    const std::vector<std::string> day = labels(86400.0 + 1200);
    EXPECT_EQ(day, (std::vector<std::string>{"11-14 09:00", "11-13 21:00", "11-13 09:00"}));
    // An hour: the clock time alone.
    const std::vector<std::string> hour = labels(3600.0);
    ASSERT_GE(hour.size(), 1u);
    EXPECT_EQ(hour.front(), "09:00:00");
    for (const auto& texts : {day, hour})
        EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size())
            << "two labels read the same: " << texts.front() << " ... " << texts.back();
}

// Right to left, a label stands whole between the two edges and keeps a
// gap to the one right of it; the others lose theirs, the ticks stay.
TEST(TimeAxis, LabelsThatDoNotFitWhollyApartAreLeftOut)
{
    const auto measure = [](const std::string& s) { return int(s.size()) * 10; };
    const auto tick = [](int x, const std::string& text) {
        return TimeAxisTick{x, true, false, {TickPiece{text, 0xFFFFFF}}};
    };
    std::vector<TimeAxisTick> ticks{tick(590, "abc"),    tick(500, "12345678"), tick(450, "12345"),
                                    tick(300, "123456"), tick(250, "12345"),    tick(150, "1")};
    FitTickLabels(ticks, 200, 600, measure);
    std::vector<int> kept;
    for (const TimeAxisTick& t : ticks)
        if (!t.label.empty())
            kept.push_back(t.x);
    // 590: past the right edge; 450: runs into 500's; 250: too close to
    // 300's (a gap under 8); 150: left of the name column.
    EXPECT_EQ(kept, (std::vector<int>{500, 300}));
    EXPECT_EQ(ticks.size(), 6u);
}

// The days of a week-long file on the ruler, beside the events pane, at both
// window sizes: each label reads "YYYY-MM-DD hh:mm:ss", stands whole right
// of the name column and inside the ruler, apart from the next one, and no
// part of a label falls beside the ruler.
TEST_F(MainWindow, DayLabelsOfTheRulerStandApartInsideIt)
{
    const double scale = 0.006103515625;  // the smallest scale: a label a day
    const double midnight = std::floor(kNow / 86400) * 86400;
    bed->SetTimeRange(midnight - 7 * 86400, midnight + 86400);
    bed->View().hscale = scale;
    // A day's tick 170 pixels left of the view's right edge (room for its
    // label), then 60 (too little: the label is left out, not cut).
    for (const auto& [size, room] : {std::pair{QSize(800, 600), 170}, std::pair{QSize(1280, 800), 170},
                                     std::pair{QSize(800, 600), 60}, std::pair{QSize(1280, 800), 60}}) {
        bed->SetPlayTime(midnight + room / scale);
        wnd->resize(size);
        QApplication::processEvents();
        wnd->ShowSidePane(PaneMode::Events);
        const Canvas& c = Frame();
        medra::test::SaveCanvasPng(c, "main_window_day_ruler_" + std::to_string(size.width()) + "_" +
                                          std::to_string(room));
        const RECT T = wnd->RulerRect();
        const int from = T.left + bed->View().nameColumnWidth;
        // The columns of the labels' row that hold ink (the labels are white
        // and sky blue on the axis' grey).
        const auto ink = [&](int x) {
            for (int y = T.top + 1; y < T.top + 15; ++y)
                if (qGreen(c.GetPixel(x, y)) > 120)
                    return true;
            return false;
        };
        for (int x = T.right; x < std::min(c.Width(), T.right + 400); ++x)
            ASSERT_FALSE(ink(x)) << "ink beside the ruler at x=" << x;
        // Runs of ink columns; a gap of 7 or more parts two labels.
        std::vector<std::pair<int, int>> labels;
        int gap = 1000;
        for (int x = from; x < T.right; ++x) {
            if (!ink(x)) {
                ++gap;
                continue;
            }
            if (gap >= 7)
                labels.emplace_back(x, x);
            labels.back().second = x;
            gap = 0;
        }
        if (room == 170)
            ASSERT_GE(labels.size(), 1u) << size.width();
        const int width = GetFontTextSize(GetUiFont(16), "2023-11-14 09:00:00").width();
        for (const auto& [left, right] : labels) {
            EXPECT_NEAR(right - left, width, 6) << "a label cut or run into another at x=" << left;
            EXPECT_LT(right, T.right);
        }
    }
}

namespace {

int writes = 0;
bool FakeWriter(DISPLAY*, const std::string&, const std::vector<TRACK*>& tracks)
{
    ++writes;
    return tracks.size() == 2;
}
bool FailingWriter(DISPLAY*, const std::string&, const std::vector<TRACK*>&)
{
    return false;
}

}  // namespace

TEST_F(MainWindow, SaveAsFollowsTheWrittenFileOnlyForItsKind)
{
    const ExportFunc csv = FindExporter("csv"), edf = FindExporter("edf"), mat = FindExporter("mat");
    RegisterExporter("csv", &FakeWriter);
    RegisterExporter("edf", &FakeWriter);
    RegisterExporter("mat", &FailingWriter);
    auto prompts = std::make_shared<ScriptedPrompts>();
    SetPrompts(prompts);
    medra::test::LogCapture log;
    struct Case {
        std::string shown, saved;
        bool follows;
    };
    for (const Case& k : {Case{"/r/a.csv", "/r/b.edf", false}, Case{"/r/a.csv", "/r/b.csv", true},
                          Case{"/r/a.medra", "/r/b.edf", false}, Case{"/r/a.csv", "/r/b.mat", false}}) {
        bed->SetFilePath(k.shown);
        bed->MarkModified();
        wnd->SaveAs("medra", k.saved);
        EXPECT_EQ(bed->GetFilePath(), k.follows ? k.saved : k.shown) << k.saved;
        EXPECT_EQ(bed->IsModified(), !k.follows) << k.saved;
    }
    EXPECT_EQ(writes, 3);
    EXPECT_EQ(log.Count("Saved"), 3u) << "a failed writer logs no Saved line";
    // Written to another format, a recording is exported: it keeps its file
    // and its changes.

    // A path chosen in the dialog: its filter, the proposed name in the
    // file's folder, the default extension; an unknown extension is refused.
    bed->SetFilePath("/r/night.csv");
    prompts->files.push_back({"/r/copy"});
    prompts->files.push_back({"/r/x.png"});
    EXPECT_TRUE(wnd->SaveAs("csv", ""));
    EXPECT_EQ(bed->GetFilePath(), "/r/copy.csv");
    ASSERT_EQ(prompts->fileRequests.size(), 1u);
    EXPECT_EQ(prompts->fileRequests[0].filter, "Comma-Separated Values (*.csv)|*.csv|");
    EXPECT_EQ(prompts->fileRequests[0].initialPath, "/r/night");
    EXPECT_FALSE(wnd->SaveAs("medra", ""));
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, "Unsupported File Format!");
    EXPECT_FALSE(log.Contains("Saving /r/x.png")) << "nothing was written";
    EXPECT_EQ(SaveFilter("medra").rfind("Medra Recording File (*.medra)|*.medra|Comma-Separated", 0), 0u);
    // Save As offers both EDF and 24-bit BDF.
    EXPECT_NE(
        SaveFilter("medra").find("European Data Format (*.edf)|*.edf|BioSemi Data Format, 24 bits (*.bdf)|*.bdf|"),
        std::string::npos);

    // The bed's own format is written by the bed, whole.
    medra::test::TempDir dir;
    bed->SetFilePath(dir.file("a.medra"));
    bed->MarkModified();
    EXPECT_TRUE(wnd->SaveAs("medra", dir.file("b.medra")));
    EXPECT_EQ(bed->GetFilePath(), dir.file("a.medra")) << "not before the file is written";
    bed->WaitFileThreads();
    wnd->CheckPendingSaves();
    EXPECT_FALSE(bed->IsModified());
    EXPECT_TRUE(std::filesystem::file_size(dir.file("b.medra")) > 100);
    EXPECT_EQ(bed->GetFilePath(), dir.file("b.medra"));

    SetPrompts(nullptr);
    RegisterExporter("csv", csv);
    RegisterExporter("edf", edf);
    RegisterExporter("mat", mat);
}

TEST_F(MainWindow, CallsFromOtherThreadsArriveQueuedOnTheGuiThread)
{
    wnd.reset();
    std::unique_ptr<QWidget> main(CreateMainWindow());
    main->resize(kWidth, kHeight);
    main->show();
    QApplication::processEvents();
    auto prompts = std::make_shared<ScriptedPrompts>();
    SetPrompts(prompts);
    bed->View().hscale = 25;
    bed->SetPlayTime(kStart);
    std::thread worker([this] {
        GetUiHooks().OnRecordingStarted(bed);
        GetUiHooks().MessageBox(bed, "Disk full");
        GetUiHooks().OnEventMarker(bed);
    });
    worker.join();
    EXPECT_EQ(bed->View().hscale, 25) << "nothing happens on the worker";
    EXPECT_TRUE(prompts->messages.empty());
    QApplication::processEvents();
    EXPECT_EQ(bed->View().hscale, 100);
    EXPECT_NEAR(bed->PlayTime(), kNow, 60) << "the view moved to now";
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, "Disk full");
    EXPECT_EQ(static_cast<CMRWnd*>(main.get())->WantedPane(), PaneMode::Events)
        << "an event marker opens the events pane";
    SetPrompts(nullptr);
    main.reset();
    SetUiHooks(nullptr);
}

TEST_F(MainWindow, WithoutABedTheCaptionClockAndTabStripStillShow)
{
    App().SetDisplays({});
    bed = nullptr;
    wnd->RecalcLayout(true);
    const Canvas& c = Frame();
    medra::test::SaveCanvasPng(c, "main_window_no_bed");
    const RECT r = wnd->CaptionRect();
    EXPECT_EQ(r.bottom, 30);
    EXPECT_GT(r.right, 1000);
    EXPECT_GT(CountIf(c, RECT{r.right - 120, 0, r.right, 30}, IsWhitish), 20) << "the clock";
    EXPECT_GT(CountIf(c, RECT{80, 0, 130, 30}, IsLightGrey), 5) << "the version";
    EXPECT_EQ(c.GetPixel(600, wnd->TabBarRect().bottom - 1), Filled(0x505050)) << "the tab strip's line";
    EXPECT_TRUE(wnd->WindowButtons().Find(ID_CLOSE)->visible);
}

TEST_F(MainWindow, EventMarkersSelectionBandAndHandles)
{
    TRACK* events = bed->GetEventTrack();
    ASSERT_NE(events, nullptr);
    events->AddRec(std::make_unique<STR>(kNow - 3, "Intubation"), true);
    events->AddRec(std::make_unique<STR>(0, "no time"), true);
    bed->MarkShowsFile();
    bed->View().selStart = kNow - 5;
    bed->View().selEnd = kNow - 3.5;
    const RECT A = wnd->TrackArea(), T = wnd->RulerRect(), E = wnd->EventRowRect();
    wnd->PointerAt(POINT{400, E.top + 5});  // in the ruler, away from the event
    const Canvas& c = Frame();
    medra::test::SaveCanvasPng(c, "main_window_events");
    const int xe = A.right - 300 - 1;  // 3 s before the view end
    EXPECT_EQ(c.GetPixel(xe, E.top + 2), Filled(0xFFA500)) << "orange marker";
    EXPECT_EQ(c.GetPixel(xe - 1, E.top + 2), Filled(0xFFA500));
    EXPECT_EQ(c.GetPixel(xe + 1, E.top + 2), Filled(0xFFA500));
    EXPECT_NE(c.GetPixel(xe + 2, E.top + 2), Filled(0xFFA500)) << "3 pixels wide";
    EXPECT_GT(CountIf(c, RECT{xe + 7, E.top + 5, xe + 80, E.bottom - 2}, IsWhitish), 10) << "its label";
    EXPECT_EQ(c.GetPixel(399, E.top + 10), Filled(0xFFFF00)) << "where a click would add an event";
    // The band from 5 s to 3.5 s before the view end, and the two handles.
    const int xs = A.right - 500 - 1, xt = A.right - 350 - 1;
    const uint32_t outside = c.GetPixel(xs - 20, A.bottom - 5), inside = c.GetPixel(xs + 20, A.bottom - 5);
    EXPECT_NE(outside, inside) << "selection band";
    EXPECT_EQ(c.GetPixel(xs - 5, T.top + 5), Filled(0x007ACC)) << "start handle left of the start";
    EXPECT_EQ(c.GetPixel(xt + 5, T.top + 5), Filled(0x007ACC)) << "end handle right of the end";
    EXPECT_EQ(c.GetPixel(xt + 14, T.bottom - 3), Filled(0xF6F6F6)) << "duration box right of the end handle";
}

TEST_F(MainWindow, LabelsStayInTheirRowsAndInsideTheWindow)
{
    const RECT A = wnd->TrackArea(), T = wnd->RulerRect(), E = wnd->EventRowRect();
    // An event whose time lies just left of the window: its label starts
    // there but shows only right of the name column.
    TRACK* events = bed->GetEventTrack();
    ASSERT_NE(events, nullptr);
    events->AddRec(std::make_unique<STR>(kNow - (A.right - 1 - (E.left - 20)) / 100.0, "Intubation of the patient"),
                   true);
    bed->MarkShowsFile();
    wnd->PointerAt(POINT{-1, -1});
    const Canvas& frame = Frame();
    medra::test::SaveCanvasPng(frame, "main_window_event_left");
    EXPECT_EQ(CountIf(frame, RECT{0, E.top, E.left, E.bottom}, IsWhitish), 0) << "the label left of the window's area";

    // A track list scrolled so that the first row lies partly under the
    // events row; the pointer in the events row: no value label and no
    // pointer line there.
    const std::vector<TRACK_ROW> rows = bed->HitTestTracks(A.left, A.top, A.right);
    ASSERT_FALSE(rows.empty());
    rows.front().track->height = 60;
    bed->View().trackScrollPos = 40;
    Canvas c;
    ASSERT_TRUE(c.Create(kWidth, kHeight));
    c.Fill(0);
    const POINT P{600, E.top + 10};
    DrawCursorReadout(*bed, c, A, T, P);
    medra::test::SaveCanvasPng(c, "main_window_value_labels");
    int drawn = 0;
    for (int y = E.top; y < A.top; ++y)
        for (int x = A.left; x < A.right; ++x)
            drawn += x != P.x && (c.GetPixel(x, y) & 0xFFFFFF) != 0 ? 1 : 0;
    EXPECT_EQ(drawn, 0) << "pixels drawn on the events row";
    int inArea = 0;
    for (int y = A.top; y < A.top + 40; ++y)
        for (int x = A.left + bed->View().nameColumnWidth; x < A.right; ++x)
            inArea += x != P.x && (c.GetPixel(x, y) & 0xFFFFFF) != 0 ? 1 : 0;
    EXPECT_GT(inArea, 50) << "the row's value label moved into the track area";
}

// The timer's repaint of an idle window: a file whose records lie decades
// apart costs a whole frame each time, so nothing is drawn again until what
// the frame shows moves (at the latest the caption clock's next second),
// while a bed that changes by itself keeps every tick.
TEST_F(MainWindow, AnIdleFileViewAsksForNoFrameUntilWhatItShowsMoves)
{
    constexpr double kThirtyYears = 30 * 365.25 * 86400;
    bed->MarkShowsFile();
    bed->SetTimeRange(kNow - kThirtyYears, kNow);
    wnd->OnCommand(ID_FIT_TO_WINDOW);
    Frame();
    EXPECT_FALSE(MainWindowWantsFrame());
    clock.Advance(0.5);
    EXPECT_FALSE(MainWindowWantsFrame()) << "the same second";

    bed->SetPlayTime(kNow - 86400);
    EXPECT_TRUE(MainWindowWantsFrame()) << "the play head moved";
    Frame();
    EXPECT_FALSE(MainWindowWantsFrame());
    DisplayProbe::BumpDataVersion(*bed);
    EXPECT_TRUE(MainWindowWantsFrame()) << "the data changed";
    Frame();
    bed->MarkModified();
    EXPECT_TRUE(MainWindowWantsFrame()) << "the caption's mark";
    Frame();
    clock.Advance(0.5);
    EXPECT_TRUE(MainWindowWantsFrame()) << "the clock's next second";
    Frame();
    EXPECT_FALSE(MainWindowWantsFrame());

    using Flag = void (*)(DISPLAY&, bool);
    for (Flag moving : {&DisplayProbe::SetPlaying, &DisplayProbe::SetLoading, &DisplayProbe::SetSaving}) {
        moving(*bed, true);
        EXPECT_TRUE(MainWindowWantsFrame());
        Frame();
        EXPECT_TRUE(MainWindowWantsFrame()) << "every tick while it moves";
        moving(*bed, false);
    }
    DisplayProbe::SetShowsFile(*bed, false);
    Frame();
    EXPECT_TRUE(MainWindowWantsFrame()) << "a bed of devices";
}
