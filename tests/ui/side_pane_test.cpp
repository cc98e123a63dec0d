// The pane frame (content rectangle, list layout and scroll bar, hover,
// clicks, keys) on a small list pane of its own, and the log pane: the
// queue's lines within a tick, the 1000-line cap, following, a selection
// that survives appends, saving, and the pane inside the main window.
#include "app/MRApp.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/Prompts.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "ui/CMRWnd.h"
#include "ui/CommandIds.h"
#include "ui/ScrBarWnd.h"
#include "ui/panes/WndBar.h"
#include "ui/panes/WndLog.h"
#include "ui_support.h"

namespace {

// The click test sets this id on an item's button and then looks for it in NumberPane::commands.
constexpr uint64_t kItemButtonCommand = 1861;

// Delivers the event straight to the widget and returns once it has been handled, so checks may
// follow at once. Qt keeps apart the button that caused an event and the buttons held down: a move
// has neither, and a press has the left one as both.
void PaneMouse(QWidget& w, QEvent::Type type, QPoint p)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(p), w.mapToGlobal(QPointF(p)), button,
                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// Only a key press is sent, with no release. It goes directly to the widget, so the test does not
// depend on which window has the keyboard focus.
void PaneKey(QWidget& w, int key)
{
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&w, &e);
}

// A list pane of plain numbers that records its activations and commands.
class NumberPane : public CWndBarList {
public:
    // One entry per activation, in order; a click on empty space is recorded as nullptr.
    std::vector<void*> activated;
    std::vector<uint64_t> commands;
    void OnItemActivate(void* item) override { activated.push_back(item); }
    // Records the id first and then lets the base class act and decide the result, so the pane
    // behaves as it would without the recording.
    bool OnCommand(uint64_t id) override
    {
        commands.push_back(id);
        return CWndBarList::OnCommand(id);
    }
};

// The pane and the memory its items point to live together here, so no item pointer outlasts its
// number while a test runs.
struct PaneListFixture {
    NumberPane pane;
    // Items are told apart by address alone; the values stay zero. The constructor does not check
    // its count against the 20 places.
    int numbers[20] = {};
    PaneListFixture(int count, int height)
    {
        pane.resize(250, height);
        for (int i = 0; i < count; ++i)
            pane.AddItem(&numbers[i]);
        // Qt reports a child as visible only when its parent is shown, so the scroll bar checks
        // need the pane on screen and its pending events handled.
        pane.show();
        QApplication::processEvents();
    }
};

// Drops the alpha byte so that a canvas pixel can be compared with a plain 0xRRGGBB value.
uint32_t PaneRgb(uint32_t pixel)
{
    return pixel & 0xFFFFFF;
}

// Compares channel by channel and allows a difference of 2. 0x505050 and 0x4F4F4F match, while
// 0x505050 and 0x3C3C3C differ by 20 per channel and do not, so hovered and plain items stay
// distinguishable.
bool PaneNear(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 2)
            return false;
    return true;
}

}  // namespace

// The pane is never shown here, so the layout is requested by hand after each change. The content
// top is the button's bottom edge plus a 3-pixel gap, 47 + 3 = 50, and falls back to 0 once the
// only button is hidden.
TEST(PaneFrame, ContentStartsBelowTheVisibleButtonsOrAtTheTop)
{
    CWndBar pane;
    pane.resize(200, 300);
    pane.RecalcLayout();
    EXPECT_EQ(pane.content, (RECT{0, 0, 200, 300})) << "no buttons: the whole client";
    auto add = std::make_shared<BTN>(1860, 0);
    add->rect = RECT{5, 0, 41, 47};
    pane.topButtons.Add(add);
    pane.RecalcLayout();
    EXPECT_EQ(pane.content, (RECT{0, 50, 200, 300})) << "47-pixel button: content 50 below the top";
    add->visible = false;
    pane.RecalcLayout();
    EXPECT_EQ(pane.content, (RECT{0, 0, 200, 300})) << "a hidden button takes no room";
}

TEST(PaneFrame, ScrollBarShowsOnlyWhenTheItemsOverflow)
{
    // 60-pixel items in a 300-pixel pane: five fit exactly, six do not.
    PaneListFixture fits(5, 300);
    EXPECT_FALSE(fits.pane.scrollBar->isVisible());
    EXPECT_EQ(fits.pane.content.right, 250);
    // Item 4 spans 4 * 60 = 240 to 300, so its bottom edge meets the pane's exactly. That must not
    // count as overflow.
    EXPECT_EQ(fits.pane.ItemRect(4), (RECT{0, 240, 250, 300}));

    PaneListFixture over(6, 300);
    ASSERT_TRUE(over.pane.scrollBar->isVisible());
    // The bar takes the rightmost 10 of 250 pixels, and the content ends 2 pixels before it, at
    // 238. The bar's total is 6 * 60 = 360 against a page of 300.
    EXPECT_EQ(over.pane.scrollBar->geometry(), QRect(240, 0, 10, 300));
    EXPECT_EQ(over.pane.content.right, 238);
    EXPECT_EQ(over.pane.scrollBar->bar.total, 360);
    EXPECT_EQ(over.pane.scrollBar->bar.page, 300);
}

TEST(PaneFrame, HoverHighlightsTheItemUnderThePointerUntilItLeaves)
{
    PaneListFixture f(3, 300);
    // y 70 falls into the second 60-pixel item, 60 to 120, hence index 1.
    PaneMouse(f.pane, QEvent::MouseMove, QPoint(50, 70));
    EXPECT_EQ(f.pane.hoverItem, &f.numbers[1]);
    EXPECT_TRUE(f.pane.pointerCaptured);
    // The back buffer is read directly, so the pane has to be rendered after the move for the
    // highlight to be in it.
    f.pane.Render();
    const Canvas& c = f.pane.BackBuffer();
    medra::test::SaveCanvasPng(c, "pane_list_hover");
    EXPECT_TRUE(PaneNear(PaneRgb(c.GetPixel(50, 70)), 0x505050)) << std::hex << c.GetPixel(50, 70);
    EXPECT_TRUE(PaneNear(PaneRgb(c.GetPixel(50, 10)), 0x3C3C3C)) << std::hex << c.GetPixel(50, 10);
    EXPECT_TRUE(PaneNear(PaneRgb(c.GetPixel(50, 58)), 0x1E1E1E)) << "3-pixel gap below every item";
    EXPECT_TRUE(PaneNear(PaneRgb(c.GetPixel(50, 250)), 0x1E1E1E)) << "pane background below the list";

    // The pointer here exists only as sent events, so its departure has to be sent as well.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&f.pane, &leave);
    EXPECT_EQ(f.pane.hoverItem, nullptr);
    EXPECT_FALSE(f.pane.pointerCaptured);
}

TEST(PaneFrame, ClicksSelectActivateAndSpareTheSelectionOnItemButtons)
{
    // Each press below is preceded by a move to the same point, because activation takes the
    // hovered item and a press alone would not set up that state.
    PaneListFixture f(3, 300);
    auto del = std::make_shared<BTN>(kItemButtonCommand, 0);
    del->rect = RECT{200, 70, 236, 106};  // inside item 1, list coordinates
    // Ties the button to its item. The press at (210, 80) then lies inside both the button and
    // item 1, and the button has to win over selecting the item.
    del->item = &f.numbers[1];
    f.pane.itemButtons.Add(del);

    PaneMouse(f.pane, QEvent::MouseMove, QPoint(50, 10));
    PaneMouse(f.pane, QEvent::MouseButtonPress, QPoint(50, 10));
    EXPECT_EQ(f.pane.selectedItem, &f.numbers[0]);
    ASSERT_EQ(f.pane.activated.size(), 1u);
    EXPECT_EQ(f.pane.activated[0], &f.numbers[0]);

    // The item's own button: activation with the hovered item, selection kept.
    PaneMouse(f.pane, QEvent::MouseMove, QPoint(210, 80));
    PaneMouse(f.pane, QEvent::MouseButtonPress, QPoint(210, 80));
    EXPECT_EQ(f.pane.selectedItem, &f.numbers[0]);
    ASSERT_EQ(f.pane.activated.size(), 2u);
    EXPECT_EQ(f.pane.activated[1], &f.numbers[1]);
    // The command is checked only after events have been processed, which gives a posted command
    // time to arrive. Comparing the whole vector also shows that it came exactly once.
    QApplication::processEvents();
    EXPECT_EQ(f.pane.commands, std::vector<uint64_t>{kItemButtonCommand});

    // Empty space below the last item: activation with none, no selection.
    PaneMouse(f.pane, QEvent::MouseMove, QPoint(50, 250));
    PaneMouse(f.pane, QEvent::MouseButtonPress, QPoint(50, 250));
    // Three items end at 180, so y 250 hits none. Unlike the press on an item button, this one
    // drops the selection.
    EXPECT_EQ(f.pane.selectedItem, nullptr);
    ASSERT_EQ(f.pane.activated.size(), 3u);
    EXPECT_EQ(f.pane.activated[2], nullptr);
}

TEST(PaneFrame, KeysMoveTheSelectionAndScrollTheList)
{
    PaneListFixture f(10, 300);  // 600 pixels of items in 300
    // The greatest scroll position is 600 - 300 = 300, which End must reach for the last item to
    // be in full view.
    PaneKey(f.pane, Qt::Key_End);
    EXPECT_EQ(f.pane.selectedItem, &f.numbers[9]);
    EXPECT_EQ(f.pane.ScrollPos(), 300);
    PaneKey(f.pane, Qt::Key_Down);
    EXPECT_EQ(f.pane.selectedItem, &f.numbers[9]) << "Down on the last item keeps it";
    PaneKey(f.pane, Qt::Key_Home);
    EXPECT_EQ(f.pane.selectedItem, &f.numbers[0]);
    EXPECT_EQ(f.pane.ScrollPos(), 0);
    PaneKey(f.pane, Qt::Key_Up);
    EXPECT_EQ(f.pane.selectedItem, &f.numbers[9]) << "Up on the first item wraps to the last";
    EXPECT_EQ(f.pane.ScrollPos(), 300) << "the selected item is scrolled into view";
    // From here only the scroll position is checked: one page is enough to cross the whole
    // 300-pixel range in either direction.
    PaneKey(f.pane, Qt::Key_PageUp);
    EXPECT_EQ(f.pane.ScrollPos(), 0);
    PaneKey(f.pane, Qt::Key_PageDown);
    EXPECT_EQ(f.pane.ScrollPos(), 300);

    // A click while scrolled hits the item under the pointer, not the one
    // that would be there unscrolled.
    PaneMouse(f.pane, QEvent::MouseMove, QPoint(50, 10));
    PaneMouse(f.pane, QEvent::MouseButtonPress, QPoint(50, 10));
    // With the list scrolled by 300, pointer y 10 is list y 310, and 310 / 60 gives item 5.
    EXPECT_EQ(f.pane.selectedItem, &f.numbers[5]);

    // With no items there is no first or last one to go to, and Up has nothing to wrap to, so
    // these keys must leave both selection and scroll position alone.
    PaneListFixture empty(0, 300);
    PaneKey(empty.pane, Qt::Key_Home);
    PaneKey(empty.pane, Qt::Key_Up);
    PaneKey(empty.pane, Qt::Key_End);
    EXPECT_EQ(empty.pane.selectedItem, nullptr);
    EXPECT_EQ(empty.pane.ScrollPos(), 0);
}

// The move and press set both pointers before Clear. Keeping either would leave the pane referring
// to an item it no longer lists, and a hit test where item 0 used to be must now answer -1.
TEST(PaneFrame, ClearForgetsHoverAndSelection)
{
    PaneListFixture f(3, 300);
    PaneMouse(f.pane, QEvent::MouseMove, QPoint(50, 10));
    PaneMouse(f.pane, QEvent::MouseButtonPress, QPoint(50, 10));
    ASSERT_NE(f.pane.selectedItem, nullptr);
    f.pane.Clear();
    EXPECT_EQ(f.pane.hoverItem, nullptr);
    EXPECT_EQ(f.pane.selectedItem, nullptr);
    EXPECT_EQ(f.pane.ItemCount(), 0);
    EXPECT_EQ(f.pane.HitItem(POINT{50, 10}), -1);
}

// ---------------------------------------------------------------- log pane

namespace {

// Starts each test with a visible, empty log pane. The log queue and the stderr switch are shared
// by the whole process, so they are put into a known state around every test.
class LogPane : public testing::Test {
protected:
    CWndLog pane;
    void SetUp() override
    {
        SetLogToStderr(false);
        // The result is thrown away on purpose: lines left in the queue by earlier tests would
        // otherwise turn up in this pane and upset the counts.
        TakeLogLines();
        pane.resize(800, 200);
        pane.show();
        QApplication::processEvents();
    }
    void TearDown() override { SetLogToStderr(true); }
    // Splits the pane's text at line feeds and strips the carriage return from each part. The
    // break that ends the last line yields no extra empty entry, so the size equals the number of
    // lines.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(pane.Text());
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            out.push_back(line);
        }
        return out;
    }
};

// Binary mode keeps the carriage returns, so the bytes can be compared exactly. A file that cannot
// be opened reads as an empty string.
std::string ReadLogFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(LogPane, OneTickTakesTheQueueAndKeepsTheNewest1000Lines)
{
    for (int i = 1; i <= 1005; ++i)
        AddLog("line " + std::to_string(i) + "\n");
    pane.TakePendingLines();
    EXPECT_TRUE(TakeLogLines().empty()) << "the pane consumed the queue";
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1000u);
    EXPECT_EQ(LogLineText(lines.front()), "line 6");
    EXPECT_EQ(LogLineText(lines.back()), "line 1005");
    EXPECT_EQ(pane.LineCount(), 1000);
    // Only the lines it keeps were written: a burst costs a tick no more.
    EXPECT_EQ(pane.TextsWritten(), 1000u);
}

// Four calls give four lines, but not one each: the empty string adds nothing, "second" also loses
// its trailing blank and tab, and the inner break turns "a" and "b" into separate lines.
TEST_F(LogPane, TrailingBreaksAreDroppedAndInnerOnesSplitLines)
{
    pane.AppendLine("first\r\n");
    pane.AppendLine("");
    pane.AppendLine("second \t\r\n");
    pane.AppendLine("a\r\nb");
    EXPECT_EQ(pane.Text(), "first\r\nsecond\r\na\r\nb\r\n");
    pane.OnCommand(ID_LOG_CLEAR);
    EXPECT_EQ(pane.Text(), "");
    EXPECT_EQ(pane.LineCount(), 0);
}

TEST_F(LogPane, FollowKeepsTheNewestLineInViewAndClickingTheTextStopsIt)
{
    for (int i = 0; i < 300; ++i)
        pane.AppendLine("line " + std::to_string(i));
    QScrollBar* bar = pane.Editor()->verticalScrollBar();
    // Without an overflow the value and the maximum would both be 0, and the checks for following
    // would pass without proving anything.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_TRUE(pane.Following());
    EXPECT_EQ(bar->value(), bar->maximum());
    ButtonPtr follow = pane.topButtons.Find(ID_LOG_FOLLOW);
    ASSERT_TRUE(follow);
    EXPECT_TRUE(follow->active);

    // QPlainTextEdit receives its mouse events through the viewport, so the press goes there and
    // not to the editor itself.
    PaneMouse(*pane.Editor()->viewport(), QEvent::MouseButtonPress, QPoint(20, 20));
    EXPECT_FALSE(pane.Following());
    EXPECT_FALSE(follow->active) << "the follow button is no longer shown checked";

    // Position 10 is away from both ends, so any jump would show. The 350 lines stay below the
    // cap, so trimming cannot move the view either.
    bar->setValue(10);
    for (int i = 0; i < 50; ++i)
        pane.AppendLine("more " + std::to_string(i));
    EXPECT_EQ(bar->value(), 10) << "with follow off new lines do not move the view";

    // Turning follow on again must bring the view to the end at once, without waiting for another
    // line.
    pane.OnCommand(ID_LOG_FOLLOW);
    EXPECT_TRUE(pane.Following());
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(LogPane, ASelectionSurvivesAppendsAndTrimming)
{
    for (int i = 0; i < 1000; ++i)
        pane.AppendLine("line " + std::to_string(i));
    pane.SetFollow(false);
    QTextCursor sel = pane.Editor()->textCursor();
    sel.movePosition(QTextCursor::Start);
    sel.movePosition(QTextCursor::Down, QTextCursor::MoveAnchor, 500);
    sel.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    pane.Editor()->setTextCursor(sel);
    ASSERT_EQ(pane.Editor()->textCursor().selectedText(), "line 500");
    for (int i = 0; i < 20; ++i)
        pane.AppendLine("new " + std::to_string(i));
    EXPECT_EQ(pane.LineCount(), 1000);
    EXPECT_EQ(pane.Editor()->textCursor().selectedText(), "line 500");
}

TEST_F(LogPane, SavesThroughTheDialogAddingTheExtensionAndReplacingWhole)
{
    medra::test::TempDir dir;
    auto* bed = new DISPLAY("Bed1", SectionMap());
    // The dialog must propose this recording's name, without its folder and extension, as the name
    // for the log.
    bed->SetFilePath("/data/rec/ICU-3.medra");
    App().SetDisplays({bed});
    auto prompts = std::make_shared<ScriptedPrompts>();
    auto previous = SetPrompts(prompts);
    {
        std::ofstream old(dir.file("out.log"), std::ios::binary);
        // The old file is far longer than the 13 bytes about to be saved, so writing over its
        // beginning only would leave some of the x characters behind.
        old << std::string(5000, 'x');
    }
    pane.AppendLine("alpha");
    pane.AppendLine("beta");
    // The scripted answer has no extension, yet the result is read from out.log, so the pane must
    // have added ".log".
    prompts->files.push_back({dir.file("out")});
    pane.OnCommand(ID_LOG_SAVE);
    ASSERT_EQ(prompts->fileRequests.size(), 1u);
    EXPECT_EQ(prompts->fileRequests[0].initialPath, "ICU-3");
    EXPECT_EQ(prompts->fileRequests[0].kind, FileDialogRequest::Kind::Save);
    EXPECT_EQ(ReadLogFile(dir.file("out.log")), "alpha\r\nbeta\r\n") << "the old, longer content is gone";
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename(), "out.log") << "no temporary file stays behind";

    // A folder that is not there: the user and the log hear of it.
    pane.TakePendingLines();
    EXPECT_FALSE(pane.SaveTo(dir.file("missing/out.log")));
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_NE(prompts->messages[0].text.find("could not be saved"), std::string::npos);
    // The failure is reported to the log queue, so it reaches the pane's text only after another
    // take.
    pane.TakePendingLines();
    EXPECT_NE(pane.Text().find("The log could not be saved"), std::string::npos);

    // A cancelled dialog writes nothing; without a bed nothing is asked.
    pane.OnCommand(ID_LOG_SAVE);
    // The single scripted answer is used up, so this dialog counts as cancelled. The second
    // request shows that it was still asked.
    EXPECT_EQ(prompts->fileRequests.size(), 2u);
    App().SetDisplays({});
    pane.OnCommand(ID_LOG_SAVE);
    EXPECT_EQ(prompts->fileRequests.size(), 2u);
    // The bed is deleted only after the application's display list has been emptied, so that list
    // never holds a dangling pointer.
    delete bed;
    SetPrompts(previous);
}

TEST(LogPaneInWindow, ShowsALoggedLineWithinASecondAndClosesItself)
{
    SetLogToStderr(false);
    App().SetDisplays({});
    CMRWnd wnd;
    wnd.resize(1280, 800);
    wnd.show();
    QApplication::processEvents();
    // The cast gives null if the window's log pane is of another type, which the ASSERT catches
    // before the pointer is used.
    auto* pane = qobject_cast<CWndLog*>(wnd.LogPane());
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->parentWidget(), &wnd);
    EXPECT_EQ(pane->windowTitle(), "Logs");
    EXPECT_FALSE(pane->isVisible());

    wnd.OnCommand(ID_SHOW_LOG);
    ASSERT_TRUE(pane->isVisible());
    // The strip begins at 800 - 200 = 600. The inset takes 5 from the left, right and bottom: 1280
    // - 10 = 1270 wide and 200 - 5 = 195 high.
    EXPECT_EQ(pane->geometry(), QRect(5, 600, 1270, 195)) << "200 high at the bottom, inset by 5";

    AddLog("a line for the log pane\n");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // TakePendingLines is not called here, so the line has to arrive through the event loop alone.
    // The deadline merely keeps a failing run from hanging; the loop ends as soon as the text
    // appears.
    while (pane->Text().find("a line for the log pane") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_NE(pane->Text().find("a line for the log pane"), std::string::npos);
    medra::test::SaveWidgetPng(wnd, "log_pane_in_window");

    // The command goes to the pane, but the window's own record of the log being shown has to
    // change with it.
    pane->OnCommand(ID_LOG_CLOSE);
    EXPECT_EQ(wnd.LogShown(), 0);
    EXPECT_FALSE(pane->isVisible());
    SetLogToStderr(true);
}
