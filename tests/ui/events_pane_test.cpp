// The events pane on a bed with events: the text it shows, typed text
// applied back to the event track, typed times written out in full, the
// one-hour refusal, Backspace's removal; a long list written in steps, new
// events adding their rows only, a burst of markers costing the window one
// refill, the end stopping the steps; the event dialog's save, cancel and
// delete; the preset dialog; and the filter pane's boxes and buttons over a
// bed's filters.
#include "app/EventPresets.h"
#include "app/MRApp.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/FilterBase.h"
#include "core/Prompts.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/UiHooks.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <memory>

#include "ui/CMRWnd.h"
#include "ui/Sounds.h"
#include "ui/dialogs/DlgEditEvtPreset.h"
#include "ui/dialogs/DlgEvent.h"
#include "ui/panes/WndEvents.h"
#include "ui/panes/WndFilter.h"
#include "ui_support.h"

namespace {

constexpr double kPaneStart = 1709373903.0;  // 2024-03-02 10:05:03 UTC

using EventList = std::vector<std::pair<double, std::string>>;

EventList EventsOf(const DISPLAY& bed)
{
    EventList out;
    const TRACK* ev = bed.GetEventTrack();
    const auto lock = ev->LockShared();
    for (const auto& r : ev->recs)
        out.emplace_back(r->dt, static_cast<const STR*>(r.get())->text);
    return out;
}

// A current bed with an hour of data from 10:05:03 (UTC is local time here)
// and message boxes answered by the test.
class EventsPaneTest : public testing::Test {
protected:
    DISPLAY* bed = nullptr;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::shared_ptr<Prompts> previousPrompts;

    void SetUp() override
    {
        previousPrompts = SetPrompts(prompts);
        bed = new DISPLAY("Bed1", SectionMap());
        bed->SetUtcOffset(0);
        bed->SetTimeRange(kPaneStart, kPaneStart + 3600);
        App().SetDisplays({bed});
    }
    void TearDown() override
    {
        App().SetDisplays({});
        delete bed;
        SetPrompts(previousPrompts);
    }
    void AddEvent(double t, const std::string& text)
    {
        bed->GetEventTrack()->AddRec(std::make_unique<STR>(t, text), true);
    }
};

// The colour of the characters of a block of the editor.
QColor BlockColour(QTextEdit& editor, int blockNumber)
{
    const QTextBlock block = editor.document()->findBlockByNumber(blockNumber);
    QTextCursor c(block);
    c.movePosition(QTextCursor::NextCharacter);
    return c.charFormat().foreground().color();
}

}  // namespace

TEST_F(EventsPaneTest, ShowsEachEventAsATimeLineAndItsText)
{
    AddEvent(kPaneStart + 0.25, "Intubation");
    AddEvent(kPaneStart + 600, "Skin incision\nlong");
    CWndEvents pane;
    pane.resize(250, 400);
    pane.show();
    pane.Tick();
    QTextEdit& editor = *pane.Editor();
    EXPECT_EQ(editor.toPlainText().toStdString(),
              "2024-03-02 10:05:03\nIntubation\n\n2024-03-02 10:15:03\nSkin incision\nlong\n\n");
    EXPECT_EQ(BlockColour(editor, 0), QColor(173, 213, 255)) << "time line";
    EXPECT_EQ(BlockColour(editor, 1), QColor(255, 255, 255)) << "text";
    EXPECT_FALSE(pane.ApplyVisible()) << "a refill is no edit";
    EXPECT_EQ(editor.geometry().top(), 50) << "the editor fills the pane below its buttons";
    medra::test::SaveWidgetPng(pane, "events_pane");
}

TEST_F(EventsPaneTest, TypedEventsAreAppliedToTheEventTrack)
{
    AddEvent(kPaneStart + 5, "old");
    CWndEvents pane;
    pane.resize(250, 400);
    pane.show();
    pane.Tick();
    QTextEdit& editor = *pane.Editor();
    editor.setPlainText("Before the first\n2024-03-02 10:10:00\nFirst\n\n10:30\nSecond");
    EXPECT_TRUE(pane.ApplyVisible()) << "an edit shows Apply";
    pane.Apply();
    EXPECT_EQ(
        EventsOf(*bed),
        (EventList{{kPaneStart, "Before the first"}, {kPaneStart + 297, "First"}, {kPaneStart + 1497, "Second"}}));
    EXPECT_FALSE(pane.ApplyVisible());
    EXPECT_TRUE(bed->IsModified());
    EXPECT_NE(editor.toPlainText().toStdString().find("2024-03-02 10:30:00\nSecond"), std::string::npos)
        << "the text is rebuilt from the track";
}

TEST_F(EventsPaneTest, ATypedTimeIsWrittenOutOnceTheCaretLeavesIt)
{
    CWndEvents pane;
    pane.resize(250, 400);
    pane.show();
    pane.Tick();
    QTextEdit& editor = *pane.Editor();
    editor.setFocus();
    QTextCursor c = editor.textCursor();
    c.insertText("10:30");
    editor.setTextCursor(c);
    EXPECT_EQ(editor.toPlainText().toStdString(), "10:30") << "the caret is on the line: left as typed";
    c.insertText("\nText");
    editor.setTextCursor(c);
    EXPECT_EQ(editor.toPlainText().toStdString(), "2024-03-02 10:30:00\nText");
    EXPECT_EQ(BlockColour(editor, 0), QColor(173, 213, 255));
    EXPECT_EQ(editor.textCursor().position(), editor.toPlainText().size()) << "the caret stays at its text";
}

TEST_F(EventsPaneTest, ATimeTwoHoursAfterTheDataIsRefused)
{
    AddEvent(kPaneStart + 5, "kept");
    CWndEvents pane;
    pane.resize(250, 400);
    pane.Tick();
    pane.Editor()->setPlainText("2024-03-02 13:05:04\nlate");
    pane.Apply();
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, "Cannot create event 1 hour before and after recording");
    EXPECT_EQ(EventsOf(*bed), (EventList{{kPaneStart + 5, "kept"}}));
    EXPECT_TRUE(pane.ApplyVisible()) << "the user's text stays unapplied";
    EXPECT_EQ(pane.Editor()->toPlainText().toStdString(), "2024-03-02 13:05:04\nlate");
}

TEST_F(EventsPaneTest, AddEventStartsALineForNowAndBackspaceRemovesTheNewest)
{
    CWndEvents pane;
    pane.resize(250, 400);
    pane.Tick();
    pane.DeleteLastEvent();
    EXPECT_FALSE(bed->IsModified()) << "no event: nothing changes";
    AddEvent(kPaneStart + 10, "one");
    AddEvent(kPaneStart + 20, "two");
    pane.Refill(false);
    pane.DeleteLastEvent();
    EXPECT_EQ(EventsOf(*bed), (EventList{{kPaneStart + 10, "one"}}));
    EXPECT_EQ(pane.Editor()->toPlainText().toStdString(), "2024-03-02 10:05:13\none\n\n");

    pane.AddEventLine();
    const std::string text = pane.Editor()->toPlainText().toStdString();
    EXPECT_EQ(text.rfind("2024-03-02 10:05:13\none\n\n", 0), 0u);
    EXPECT_EQ(text.size(), std::string("2024-03-02 10:05:13\none\n\n").size() + 20) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_TRUE(pane.ApplyVisible());
}

TEST_F(EventsPaneTest, TheEventDialogSavesANewEventAndEditsOrDeletesAnOldOne)
{
    CDlgEvent dialog;
    dialog.Edit(std::make_unique<STR>(kPaneStart + 30, "EVT #1"), nullptr);
    EXPECT_FALSE(dialog.InTrack());
    EXPECT_FALSE(dialog.DeleteButton()->isVisibleTo(&dialog)) << "no Delete for a new event";
    EXPECT_EQ(dialog.TimeLabel()->text().toStdString(), "2024-03-02 10:05:33.000");
    EXPECT_EQ(dialog.TextEdit()->textCursor().selectedText().toStdString(), "EVT #1") << "selected for typing over";
    dialog.Cancel();
    EXPECT_TRUE(EventsOf(*bed).empty()) << "Cancel on a new event";

    dialog.Edit(std::make_unique<STR>(kPaneStart + 30, "EVT #1"), nullptr);
    dialog.TextEdit()->setPlainText("  Ephedrine\n");
    dialog.Save();
    EXPECT_EQ(EventsOf(*bed), (EventList{{kPaneStart + 30, "Ephedrine"}}));
    EXPECT_FALSE(dialog.isVisible());

    const REC* saved = bed->GetEventTrack()->recs[0].get();
    dialog.Edit(nullptr, saved);
    EXPECT_TRUE(dialog.InTrack());
    EXPECT_TRUE(dialog.DeleteButton()->isVisibleTo(&dialog));
    dialog.TextEdit()->setPlainText("not kept");
    dialog.reject();
    EXPECT_EQ(EventsOf(*bed), (EventList{{kPaneStart + 30, "Ephedrine"}})) << "Esc leaves it";

    dialog.Edit(nullptr, saved);
    dialog.TextEdit()->setPlainText("");
    dialog.Save();
    EXPECT_EQ(EventsOf(*bed), (EventList{{kPaneStart + 30, ""}})) << "an empty text is allowed";

    dialog.Edit(nullptr, bed->GetEventTrack()->recs[0].get());
    // The event goes while the dialog is open: Delete finds nothing.
    bed->GetEventTrack()->Clear();
    AddEvent(kPaneStart + 40, "other");
    dialog.Delete();
    EXPECT_EQ(EventsOf(*bed), (EventList{{kPaneStart + 40, "other"}}));

    dialog.Edit(nullptr, bed->GetEventTrack()->recs[0].get());
    dialog.Delete();
    EXPECT_TRUE(EventsOf(*bed).empty());
}

TEST_F(EventsPaneTest, ThePresetDialogStoresLoadedDefaultsAndKeepsEmptiedTexts)
{
    SetConfig("EVT_TEXT_3", "Mine");
    SetConfig("EVT_TEXT_12", "Twelve");
    {
        CDlgEditEvtPreset dialog;
        EXPECT_EQ(dialog.Field(3)->toPlainText().toStdString(), "Mine");
        EXPECT_EQ(dialog.Field(12)->property("childId").toInt(), 1158);
        EXPECT_EQ(dialog.Field(9)->property("childId").toInt(), 1146);
        dialog.LoadDefaults();
        EXPECT_EQ(dialog.Field(0)->toPlainText().toStdString(), "Intubation");
        EXPECT_EQ(dialog.Field(12)->toPlainText().toStdString(), "");
        dialog.accept();
    }
    EXPECT_EQ(GetConfig("EVT_TEXT_3"), "Fluid Challenge");
    EXPECT_EQ(GetConfig("EVT_TEXT_12"), "Twelve") << "an emptied text keeps its stored value";

    CDlgEditEvtPreset copy;
    copy.Field(1)->setPlainText("a\n\n\nb");
    copy.CopyAll();
    EXPECT_EQ(copy.Field(1)->toPlainText().toStdString(), "a\nb");
    ASSERT_FALSE(prompts->messages.empty());
    const std::string said = prompts->messages.back().text;
    if (said == "Preset texts have been copyed to the clipboard") {
        copy.Field(1)->setPlainText("changed");
        copy.PasteAll();
        EXPECT_EQ(copy.Field(1)->toPlainText().toStdString(), "a\nb") << "pasted back";
    }
    auto map = GetConfigMap();
    for (int n = 0; n < kEventPresetCount; ++n)
        map.erase("EVT_TEXT_" + std::to_string(n));
    ReplaceConfigMap(map);
}

namespace {

// Lets the pane write the rest of its text (its steps run between turns of
// the event loop).
bool FinishFill(CWndEvents& pane)
{
    return medra::test::PollUntil([&] {
        QApplication::processEvents();
        return !pane.Filling();
    });
}

// The rows the pane writes for events, as the text holds them.
std::string Rows(const DISPLAY& bed, const EventList& events)
{
    std::string out;
    for (const auto& [t, text] : events)
        out += EventTimeLine(bed, t) + "\n" + text + "\n\n";
    return out;
}

}  // namespace

// A long list of events is written in steps, the event loop turning between
// them (the text takes no typing until it is whole). New events then cost
// their own rows only; events that changed before them, or an edit in the
// text, have the text written anew (the edit dropped, as every refill does).
TEST_F(EventsPaneTest, ALongListIsWrittenInStepsAndNewEventsAddTheirRowsOnly)
{
    const size_t n = 3 * CWndEvents::kRowsPerStep + 7;
    EventList all;
    for (size_t i = 0; i < n; ++i) {
        all.emplace_back(kPaneStart + double(i), "E" + std::to_string(i));
        AddEvent(all.back().first, all.back().second);
    }
    CWndEvents pane;
    pane.resize(250, 400);
    pane.show();
    pane.Refill(false);
    EXPECT_LE(size_t(pane.ShownEvents()), CWndEvents::kRowsPerStep) << "one step at once";
    EXPECT_GE(size_t(pane.ShownEvents()), CWndEvents::kMinRowsPerStep);
    EXPECT_TRUE(pane.Filling());
    EXPECT_TRUE(pane.Editor()->isReadOnly());
    ASSERT_TRUE(FinishFill(pane));
    EXPECT_EQ(size_t(pane.ShownEvents()), n);
    EXPECT_FALSE(pane.Editor()->isReadOnly());
    EXPECT_EQ(pane.RowsWritten(), n);
    EXPECT_EQ(pane.Editor()->toPlainText().toStdString(), Rows(*bed, all));

    // Two new events: two rows, and the last comes into view.
    for (const char* text : {"new 1", "new 2"}) {
        all.emplace_back(kPaneStart + double(all.size()), text);
        AddEvent(all.back().first, text);
    }
    pane.ShowNewEvents();
    ASSERT_TRUE(FinishFill(pane));
    EXPECT_EQ(pane.RowsWritten(), n + 2);
    EXPECT_EQ(pane.Editor()->toPlainText().toStdString(), Rows(*bed, all));
    EXPECT_EQ(pane.Editor()->verticalScrollBar()->value(), pane.Editor()->verticalScrollBar()->maximum());
    pane.ShowNewEvents();
    EXPECT_EQ(pane.RowsWritten(), n + 2) << "nothing new: nothing written";

    // The newest event removed and another added: the text is written anew.
    ASSERT_TRUE(::DeleteLastEvent(*bed));
    all.back() = {all.back().first, "instead"};
    AddEvent(all.back().first, "instead");
    pane.ShowNewEvents();
    ASSERT_TRUE(FinishFill(pane));
    EXPECT_EQ(pane.RowsWritten(), 2 * (n + 2));
    EXPECT_EQ(pane.Editor()->toPlainText().toStdString(), Rows(*bed, all));

    // An edit in the text, then a new event: written anew, without the edit.
    pane.Editor()->append("typed");
    all.emplace_back(kPaneStart + double(all.size()), "after the edit");
    AddEvent(all.back().first, all.back().second);
    pane.ShowNewEvents();
    ASSERT_TRUE(FinishFill(pane));
    EXPECT_EQ(pane.RowsWritten(), 3 * (n + 2) + 1);
    EXPECT_EQ(pane.Editor()->toPlainText().toStdString(), Rows(*bed, all));
}

// The pane's timer takes the current bed: a text that new events already
// wrote from that bed stays (it is not written again).
TEST_F(EventsPaneTest, ThePanesTimerKeepsATextNewEventsWrote)
{
    for (int i = 0; i < 20; ++i)
        AddEvent(kPaneStart + i, "E");
    CWndEvents pane;
    pane.resize(250, 400);
    pane.ShowNewEvents();
    ASSERT_TRUE(FinishFill(pane));
    EXPECT_EQ(pane.RowsWritten(), 20u);
    pane.Tick();
    EXPECT_EQ(pane.shownBed, bed);
    EXPECT_EQ(pane.ShownEvents(), 20);
    EXPECT_EQ(pane.RowsWritten(), 20u);
}

// Once the program is ending the pane writes no more: the window's thread
// goes on to the end.
TEST_F(EventsPaneTest, TheEndStopsTheSteps)
{
    for (size_t i = 0; i < 2 * CWndEvents::kRowsPerStep; ++i)
        AddEvent(kPaneStart + double(i), "E");
    CWndEvents pane;
    pane.resize(250, 400);
    pane.Refill(false);
    ASSERT_TRUE(pane.Filling());
    const int shown = pane.ShownEvents();
    App().StopSignal().Set();
    ASSERT_TRUE(FinishFill(pane));
    EXPECT_EQ(pane.ShownEvents(), shown);
    pane.ShowNewEvents();
    pane.Refill(true);
    EXPECT_EQ(pane.ShownEvents(), shown);
    App().StopSignal().Reset();
}

// A burst of event markers (a server may send thousands at once) costs the
// window one refill: markers that come while one is queued join it, so the
// sound plays once and the rows of every new event come in one go; so do
// refills asked while one is queued.
TEST_F(EventsPaneTest, ABurstOfMarkersCostsTheWindowOneRefill)
{
    InstallMainWindowHooks();
    App().monitorView = false;
    const std::string sound = GetConfig("PLAY_SOUND");
    SetConfig("PLAY_SOUND", "1");
    std::vector<int> sounds;
    SetSoundObserver([&sounds](int id) { sounds.push_back(id); });
    CMRWnd wnd;
    wnd.resize(1280, 800);
    wnd.show();
    QApplication::processEvents();
    auto* pane = qobject_cast<CWndEvents*>(wnd.EventsPane());
    ASSERT_NE(pane, nullptr);
    const auto settled = [&](int refills) {
        return medra::test::PollUntil([&] {
            QApplication::processEvents();
            return wnd.EventsRefills() >= refills && !pane->Filling();
        });
    };

    const int before = wnd.EventsRefills();
    constexpr int kBurst = 500;
    for (int i = 0; i < kBurst; ++i) {
        AddEvent(kPaneStart + i, "burst " + std::to_string(i));
        GetUiHooks().OnEventMarker(bed);
    }
    ASSERT_TRUE(settled(before + 1));
    EXPECT_EQ(wnd.EventsRefills(), before + 1);
    EXPECT_EQ(sounds, std::vector<int>{kEventSoundId});
    EXPECT_EQ(wnd.WantedPane(), PaneMode::Events);
    EXPECT_EQ(pane->ShownEvents(), kBurst);

    for (int i = 0; i < 100; ++i)
        wnd.PostEventsRefill(i % 2);
    ASSERT_TRUE(settled(before + 2));
    EXPECT_EQ(wnd.EventsRefills(), before + 2);
    EXPECT_EQ(pane->ShownEvents(), kBurst);

    SetSoundObserver(nullptr);
    SetConfig("PLAY_SOUND", sound.empty() ? "0" : sound);
    SetUiHooks(nullptr);
}

// ---------------------------------------------------------------- filter pane

namespace {

class PaneFilter : public FilterBase {
public:
    std::string ModuleName() const override { return "hrv"; }
    std::string DisplayName() const override { return "Heart rate variability"; }
    std::vector<Port> Inputs() const override { return {{1, "A"}, {0, "B"}}; }
    std::vector<Port> Outputs() const override { return {{2, "X"}, {3, "Y"}}; }
    double Interval() const override { return 10; }
    double Overlap() const override { return overlap; }
    bool IsRunning() const override { return running; }
    void Start() override { running = true; }
    void Stop() override { running = false; }
    bool running = false;
    double overlap = 2.5;
};

}  // namespace

TEST(FilterPaneText, LinesOfAFilterBox)
{
    PaneFilter f;
    EXPECT_EQ(CWndFilter::InputsText(f), "A, ") << "an unused input keeps its separator";
    EXPECT_EQ(CWndFilter::OutputsText(f), "X, Y");
    EXPECT_EQ(CWndFilter::IntervalText(f), "10 sec interval, 2.5 sec overlap");
    f.overlap = 0;
    EXPECT_EQ(CWndFilter::IntervalText(f), "10 sec interval, no overlap");
}

TEST_F(EventsPaneTest, TheFilterPaneListsStartsStopsAndDeletesFilters)
{
    auto* filter = new PaneFilter;
    bed->AddFilter(filter);
    CWndFilter pane;
    pane.resize(250, 400);
    pane.show();
    pane.Tick();
    ASSERT_EQ(pane.ItemCount(), 1);
    const RECT item = pane.ItemRect(0);
    EXPECT_EQ(item.top, 50);
    EXPECT_EQ(item.Height(), 90);
    ButtonPtr start = pane.itemButtons.Find(ID_FILTER_START, 0, filter);
    ButtonPtr stop = pane.itemButtons.Find(ID_FILTER_STOP, 0, filter);
    ASSERT_TRUE(start && stop);
    EXPECT_TRUE(start->visible);
    EXPECT_FALSE(stop->visible);
    pane.Render();
    medra::test::SaveCanvasPng(pane.BackBuffer(), "filter_pane");

    auto click = [&](const ButtonPtr& b) {
        const QPoint at((b->rect.left + b->rect.right) / 2, (b->rect.top + b->rect.bottom) / 2);
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), pane.mapToGlobal(QPointF(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&pane, &press);
        QApplication::processEvents();
    };
    click(start);
    EXPECT_TRUE(filter->running);
    EXPECT_TRUE(stop->visible);
    EXPECT_FALSE(start->visible);
    filter->running = false;  // the worker ends by itself
    pane.OnFilterStopped(filter->id);
    EXPECT_TRUE(start->visible);

    ButtonPtr del = pane.itemButtons.Find(ID_FILTER_DELETE, 0, filter);
    prompts->answers.push_back(IDNO);
    click(del);
    EXPECT_EQ(bed->GetFilters().size(), 1u) << "No keeps it";
    prompts->answers.push_back(IDYES);
    click(del);
    EXPECT_TRUE(bed->GetFilters().empty());
    EXPECT_EQ(pane.ItemCount(), 0) << "gone from the list at once";
}
