// The main window driven by synthesised mouse, wheel and key events at
// 1280 x 800 with a fixed clock: time selections and their handles, panning,
// wheel zoom and scroll, selecting, reordering and resizing rows, placing and
// moving events, the time strip, typed patient ids, keypad presets and bed
// switching, and the view and window commands.
#include "app/AppBeds.h"
#include "app/MRApp.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Prompts.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackView.h"
#include "support/DisplayProbe.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/bed_support.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDesktopServices>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/Profile.h"
#include "core/UiHooks.h"
#include "ui/CMRWnd.h"
#include "ui/CommandEvent.h"
#include "ui/CommandIds.h"
#include "ui/KeyPresses.h"
#include "ui/Sounds.h"
#include "ui_support.h"

namespace {

constexpr double kNow = 1700000000.0;
constexpr double kStart = kNow - 60;
constexpr int kWidth = 1280, kHeight = 800;
// Rows of the fixture (track area top 185): device header 185..209, HR
// 209..233, ECG 233..283, TEMP 283..307.
constexpr int kHrY = 221, kEcgY = 258, kTempY = 295, kHeaderY = 197;
constexpr int kNameX = 60;

class MainWindowInput : public testing::Test {
protected:
    medra::test::FakeClock clock{kNow};
    DISPLAY* bed = nullptr;
    TRACK* hr = nullptr;
    TRACK* ecg = nullptr;
    TRACK* temp = nullptr;
    std::unique_ptr<CMRWnd> wnd;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();

    void SetUp() override
    {
        App().SetBedOps(MakeDisplayBedOps());
        App().monitorView = false;
        SetPrompts(prompts);
        bed = new DISPLAY("Bed1", SectionMap());
        auto* monitor = new medra::test::FakeDevice("MON");
        bed->AddDevice(monitor);
        hr = new TRACK(bed, monitor, REC_NUM, "HR", "bpm", 0, 200, 0xFF00FF00, 0);
        ecg = new TRACK(bed, monitor, REC_WAV, "ECG", "mV", -1, 1, 0xFF00FF00, 0);
        temp = new TRACK(bed, nullptr, REC_NUM, "TEMP", "C", 30, 40, 0xFFFFFF00, 0);
        ecg->srate = 100;
        ecg->height = TRACK::kWaveHeight;
        for (int s = 0; s < 60; ++s) {
            ecg->AddRec(std::make_unique<WAV>(kStart + s, std::vector<float>(100, 0.5f), 100.0f), true);
            hr->AddRec(std::make_unique<NUM>(kStart + s, 70.0f), true);
            temp->AddRec(std::make_unique<NUM>(kStart + s, 37.0f), true);
        }
        for (TRACK* t : {hr, ecg, temp})
            bed->AddTrack(t);
        bed->SetTrackOrder({hr, ecg, temp});
        bed->SetTimeRange(kStart, kNow);
        bed->SetPlayTime(kNow);
        App().SetDisplays({bed});
        wnd = std::make_unique<CMRWnd>();
        wnd->resize(kWidth, kHeight);
        wnd->show();
        QApplication::processEvents();
        wnd->RecalcLayout(true);
    }
    void TearDown() override
    {
        wnd.reset();
        App().SetDisplays({});
        SetPrompts(nullptr);
    }

    void Send(QEvent& e) { QApplication::sendEvent(wnd.get(), &e); }
    void Press(int x, int y, Qt::KeyboardModifiers m = {})
    {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(x, y), wnd->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      Qt::LeftButton, m);
        Send(e);
    }
    void Move(int x, int y, bool leftDown = true)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(x, y), wnd->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                      leftDown ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        Send(e);
    }
    void Release(int x, int y)
    {
        QMouseEvent e(QEvent::MouseButtonRelease, QPointF(x, y), wnd->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
        Send(e);
    }
    void Click(int x, int y, Qt::KeyboardModifiers m = {})
    {
        Press(x, y, m);
        Release(x, y);
    }
    void DoubleClick(int x, int y)
    {
        Click(x, y);
        QMouseEvent e(QEvent::MouseButtonDblClick, QPointF(x, y), wnd->mapToGlobal(QPointF(x, y)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        Send(e);
        Release(x, y);
    }
    void Wheel(int x, int y, int delta, Qt::KeyboardModifiers m = {})
    {
        QWheelEvent e(QPointF(x, y), wnd->mapToGlobal(QPointF(x, y)), QPoint(), QPoint(0, delta), Qt::NoButton, m,
                      Qt::NoScrollPhase, false);
        Send(e);
    }
    void Key(int key, Qt::KeyboardModifiers m = {})
    {
        QKeyEvent e(QEvent::KeyPress, key, m);
        Send(e);
    }
    double T(int x) const { return wnd->TimeAtX(*bed, x); }
    std::vector<std::string> Selected() const
    {
        std::vector<std::string> names;
        for (TRACK* t : bed->GetSelectedTracks())
            names.push_back(t->name);
        return names;
    }
    std::vector<std::string> Order() const
    {
        std::vector<std::string> names;
        for (TRACK* t : bed->GetTrackOrder())
            names.push_back(t->name);
        return names;
    }
    std::vector<std::string> Events() const
    {
        std::vector<std::string> texts;
        const TRACK* ev = bed->GetEventTrack();
        const auto lock = ev->LockShared();
        for (const auto& r : ev->recs)
            texts.push_back(static_cast<const STR*>(r.get())->text);
        return texts;
    }
};

using Strings = std::vector<std::string>;

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls.push_back(url); }
};

}  // namespace

TEST_F(MainWindowInput, FixtureRows)
{
    const auto rows = bed->HitTestTracks(wnd->TrackArea().left, wnd->TrackArea().top, wnd->TrackArea().right);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_TRUE(rows[0].device && rows[0].top == 185);
    EXPECT_EQ(rows[1].track, hr);
    EXPECT_EQ(rows[1].top, 209);
    EXPECT_EQ(rows[3].track, temp);
    EXPECT_EQ(rows[3].bottom, 307);
}

TEST_F(MainWindowInput, TimeSelectionInTheAxisAndItsHandles)
{
    const int y = wnd->RulerRect().top + 10;
    Press(700, y);
    Move(800, y);
    Move(900, y);
    EXPECT_TRUE(bed->View().Dragging(DragMode::Selection));
    Release(900, y);
    EXPECT_FALSE(bed->View().Dragging(DragMode::Selection));
    EXPECT_DOUBLE_EQ(bed->View().selStart, T(700));
    EXPECT_DOUBLE_EQ(bed->View().selEnd, T(900));
    // Drawn leftwards the two ends are swapped.
    Press(600, y);
    Move(500, y);
    Release(500, y);
    EXPECT_DOUBLE_EQ(bed->View().selStart, T(500));
    EXPECT_DOUBLE_EQ(bed->View().selEnd, T(600));

    // 9 pixels left of the start line drags the start; 9 right of the end
    // drags the end; exactly on a line starts a new selection.
    struct Case {
        int pressDx;  // from the line
        bool atEnd;   // the end line rather than the start line
        int moveTo;
        double start, end;  // expected, as x
    };
    for (const Case& k : {Case{-9, false, 450, 450, 600}, Case{9, true, 700, 500, 700}, Case{0, false, 580, 500, 580},
                          Case{0, true, 650, 600, 650}}) {
        bed->View().selStart = T(500);
        bed->View().selEnd = T(600);
        const int line = k.atEnd ? 600 : 500;
        Press(line + k.pressDx, y);
        Move(k.moveTo, y);
        Release(k.moveTo, y);
        EXPECT_NEAR(bed->View().selStart, T(int(k.start)), 1e-6) << k.pressDx << " " << k.atEnd;
        EXPECT_NEAR(bed->View().selEnd, T(int(k.end)), 1e-6) << k.pressDx << " " << k.atEnd;
        EXPECT_FALSE(bed->View().DraggingSelection());
    }
}

TEST_F(MainWindowInput, WaveAreaClickClearsTheSelectionAndADragPans)
{
    bed->View().selStart = kNow - 5;
    bed->View().selEnd = kNow - 4;
    Click(kNameX, kHrY);
    ASSERT_EQ(Selected(), Strings{"HR"});
    Press(800, kEcgY);
    Move(803, kEcgY + 2);
    Release(803, kEcgY + 2);
    EXPECT_EQ(bed->View().selStart, 0);
    EXPECT_EQ(bed->View().selEnd, 0);
    EXPECT_TRUE(Selected().empty());
    EXPECT_NEAR(bed->PlayTime(), kNow - 0.03, 1e-6) << "the 3 pixels moved the view too";
    bed->SetPlayTime(kNow);

    bed->View().selStart = kNow - 5;
    bed->View().selEnd = kNow - 4;
    Press(800, kEcgY);
    Move(820, kEcgY);
    Move(850, kEcgY);
    Release(850, kEcgY);
    EXPECT_NEAR(bed->PlayTime(), kNow - 0.5, 1e-6) << "50 pixels at 100 pixels per second";
    EXPECT_NEAR(bed->TimePos(), kNow - 0.5 - kStart - bed->TimePage(), 1e-6);
    EXPECT_EQ(bed->View().selStart, kNow - 5) << "a pan keeps the selection";
    EXPECT_EQ(wnd->DragStart(), (POINT{0, 0}));
}

TEST_F(MainWindowInput, WheelZoomsScrollsAndScalesTheSpectralArray)
{
    const int x = 600;
    const double under = T(x);
    Wheel(x, kEcgY, 120);
    EXPECT_NEAR(bed->View().hscale, 100 * kZoomStep, 1e-9);
    EXPECT_LT(std::fabs(T(x) - under) * bed->View().hscale, 1.0) << "the time under the pointer stays";
    Wheel(x, kEcgY, -120);
    EXPECT_NEAR(bed->View().hscale, 100, 1e-9);

    // Shift: 100 pixels of time per message whatever the delta.
    for (int delta : {120, 360, -15}) {
        const double before = bed->PlayTime();
        Wheel(x, kEcgY, delta, Qt::ShiftModifier);
        EXPECT_NEAR(bed->PlayTime() - before, delta > 0 ? 1.0 : -1.0, 1e-9) << delta;
    }
    EXPECT_NEAR(bed->View().hscale, 100, 1e-9);

    // Outside the track area nothing happens.
    Wheel(x, wnd->RulerRect().top + 5, 120);
    EXPECT_NEAR(bed->View().hscale, 100, 1e-9);

    // Lower half of a spectral-array row: its colour scale, no zoom.
    ecg->showdsa = 1;
    Wheel(x, 275, 120);
    Wheel(x, 275, 120);
    EXPECT_NEAR(ecg->dsascale, 1.21f, 1e-5);
    Wheel(x, 275, -120);
    EXPECT_NEAR(ecg->dsascale, 1.089f, 1e-5);
    EXPECT_NEAR(bed->View().hscale, 100, 1e-9);
    Wheel(x, 240, 120);
    EXPECT_NEAR(bed->View().hscale, 100 * kZoomStep, 1e-9) << "upper half zooms";

    // Ctrl, or over the name column: the track list scrolls.
    for (TRACK* t : {hr, ecg, temp})
        t->height = 300;
    wnd->RecalcLayout(true);
    ASSERT_GT(bed->View().trackTotal, bed->View().trackPage);
    Wheel(x, kEcgY, -120, Qt::ControlModifier);
    EXPECT_EQ(bed->View().trackScrollPos, 120);
    Wheel(kNameX, kEcgY, -240);
    EXPECT_EQ(bed->View().trackScrollPos, 360);
}

TEST_F(MainWindowInput, SelectingTrackNames)
{
    Click(kNameX, kHrY);
    EXPECT_EQ(Selected(), Strings{"HR"});
    Click(kNameX, kTempY, Qt::ControlModifier);
    EXPECT_EQ(Selected(), (Strings{"HR", "TEMP"}));
    // Shift with two selected changes nothing.
    Click(kNameX, kEcgY, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (Strings{"HR", "TEMP"}));
    Click(kNameX, kTempY, Qt::ControlModifier);
    EXPECT_EQ(Selected(), Strings{"HR"});
    Click(kNameX, kTempY, Qt::ShiftModifier);
    EXPECT_EQ(Selected(), (Strings{"HR", "ECG", "TEMP"}));

    // A device header selects the device's tracks and deselects the rest.
    Click(kNameX, kTempY + 0);  // TEMP selected: a pending press, released at once
    EXPECT_EQ(Selected(), Strings{"TEMP"});
    Click(kNameX, kHeaderY);
    EXPECT_EQ(Selected(), (Strings{"HR", "ECG"}));

    // Sweeping a range of names, past the bottom of the area.
    wnd->OnCommand(ID_SELECT_NONE);
    Press(kNameX, kEcgY);
    Move(kNameX, kTempY);
    Move(kNameX, 2000);
    EXPECT_EQ(Selected(), (Strings{"ECG", "TEMP"}));
    Release(kNameX, 2000);
    EXPECT_FALSE(bed->View().Dragging(DragMode::NameRange));
}

TEST_F(MainWindowInput, ReorderingSelectedTracksByAHeldPress)
{
    Click(kNameX, kHrY);
    // Released after 0.4 s: only the track under the pointer stays selected.
    Click(kNameX, kTempY, Qt::ControlModifier);
    Press(kNameX, kHrY);
    EXPECT_TRUE(bed->View().Dragging(DragMode::Reorder));
    clock.Advance(0.4);
    Release(kNameX, kHrY);
    EXPECT_EQ(Selected(), Strings{"HR"});
    EXPECT_EQ(Order(), (Strings{"HR", "ECG", "TEMP"}));
    EXPECT_FALSE(bed->View().Dragging(DragMode::Reorder));

    // After 0.6 s the selected tracks move after the last unselected row
    // that ends above the pointer.
    Press(kNameX, kHrY);
    clock.Advance(0.6);
    Move(kNameX, 300);
    Release(kNameX, 300);
    EXPECT_EQ(Order(), (Strings{"ECG", "HR", "TEMP"}));
    EXPECT_TRUE(bed->IsModified());

    // Dropped above every unselected row: to the top.
    Click(kNameX, kTempY);
    ASSERT_EQ(Selected(), Strings{"TEMP"});
    Press(kNameX, kTempY);
    clock.Advance(0.6);
    Release(kNameX, 200);
    EXPECT_EQ(Order(), (Strings{"TEMP", "ECG", "HR"}));
}

TEST_F(MainWindowInput, ResizingARowByItsBorder)
{
    Press(kNameX, 232);  // HR's bottom border is at 233
    EXPECT_EQ(wnd->ResizingTrack(), hr);
    Move(kNameX, 280);
    EXPECT_EQ(hr->height, 280 - 209);
    Move(kNameX, 100);
    EXPECT_EQ(hr->height, 20) << "dragged past its top the row stays 20 high";
    Release(kNameX, 100);
    EXPECT_EQ(wnd->ResizingTrack(), nullptr);
    // In the wave area the border is no grip.
    Press(800, 232);
    EXPECT_EQ(wnd->ResizingTrack(), nullptr);
    Release(800, 232);
}

TEST_F(MainWindowInput, PlacingAndMovingEvents)
{
    std::vector<std::pair<std::string, double>> opened;
    const REC* openedExisting = nullptr;
    wnd->SetEventDialog([&](std::unique_ptr<STR> fresh, const REC* existing) {
        if (fresh)
            opened.emplace_back(fresh->text, fresh->dt);
        openedExisting = existing;
    });
    const int y = wnd->EventRowRect().top + 10;
    TRACK* events = bed->GetEventTrack();
    events->AddRec(std::make_unique<STR>(kNow - 3, "EVT #4"), true);
    const int xe = wnd->XAtTime(*bed, kNow - 3);

    // A press away from any marker proposes a new event there.
    Click(500, y);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, "EVT #5");
    EXPECT_DOUBLE_EQ(opened[0].second, T(500));
    EXPECT_EQ(Events(), Strings{"EVT #4"}) << "only the dialog adds it";

    // Pressed and released within 3 pixels: the dialog opens for it.
    Press(xe + 2, y);
    Release(xe + 3, y);
    EXPECT_EQ(openedExisting, events->recs.front().get());
    EXPECT_EQ(opened.size(), 1u);
    openedExisting = nullptr;

    // Dragged: it takes the new time, the track stays sorted.
    events->AddRec(std::make_unique<STR>(kNow - 2, "later"), true);
    Press(xe, y);
    Move(xe + 50, y);
    Move(xe + 200, y);
    Release(xe + 200, y);
    EXPECT_EQ(Events(), (Strings{"later", "EVT #4"}));
    EXPECT_NEAR(events->recs.back()->dt, kNow - 1, 0.011);
    EXPECT_TRUE(bed->IsModified());
    EXPECT_EQ(openedExisting, nullptr);
    EXPECT_EQ(ActiveEvent(*bed), nullptr);
    QApplication::processEvents();
    EXPECT_GE(wnd->EventsRefills(), 1) << "the events pane refills after a move";
}

TEST_F(MainWindowInput, RightButtonSelectsTheTrackUnderItAndOpensTheMenu)
{
    Click(kNameX, kHrY);
    QMouseEvent e(QEvent::MouseButtonPress, QPointF(700, kTempY), wnd->mapToGlobal(QPointF(700, kTempY)),
                  Qt::RightButton, Qt::RightButton, Qt::NoModifier);
    Send(e);
    EXPECT_EQ(Selected(), Strings{"TEMP"});
    ASSERT_NE(wnd->TrackMenu(), nullptr);
    // The menu's seven entries, then Edit Track for the track under the
    // pointer (a live bed has no row buttons) and Device Information.
    const QList<QAction*> actions = wnd->TrackMenu()->actions();
    ASSERT_EQ(actions.size(), 10);
    EXPECT_EQ(actions[8]->text(), "Edit Track");
    EXPECT_EQ(actions[9]->text(), "Device Information");
    wnd->TrackMenu()->close();
    // With a time selection the track selection stays.
    bed->View().selStart = kNow - 5;
    bed->View().selEnd = kNow - 4;
    QMouseEvent f(QEvent::MouseButtonPress, QPointF(700, kHrY), wnd->mapToGlobal(QPointF(700, kHrY)), Qt::RightButton,
                  Qt::RightButton, Qt::NoModifier);
    Send(f);
    EXPECT_EQ(Selected(), Strings{"TEMP"});
    wnd->TrackMenu()->close();
}

TEST_F(MainWindowInput, TrackListBar)
{
    for (TRACK* t : {hr, ecg, temp})
        t->height = 400;
    wnd->RecalcLayout(true);
    SCRBAR bar = GetTrackBar(*bed);
    ASSERT_FALSE(bar.rect.IsEmpty());
    ASSERT_EQ(bar.position, 0);
    // A press below the thumb centres the thumb on it.
    const int x = (bar.rect.left + bar.rect.right) / 2, y = bar.rect.top + 300;
    Click(x, y);
    const double thumb = bar.Length() * bar.page / bar.total;
    EXPECT_NEAR(bed->View().trackScrollPos, (y - thumb / 2 - bar.rect.top) * bar.total / bar.page, 1e-9);
    // Dragging the thumb by the free length moves over the whole range.
    wnd->RecalcLayout(true);
    bar = GetTrackBar(*bed);
    const RECT t = bar.GetThumbRect();
    const double pos = bar.position;
    const int ty = (t.top + t.bottom) / 2;
    Press(x, ty);
    Move(x, ty + 40);
    Release(x, ty + 40);
    EXPECT_NEAR(bed->View().trackScrollPos, pos + (bar.total - bar.page) * 40 / (bar.Length() - bar.ThumbLength()),
                1e-6);
    EXPECT_FALSE(bed->View().Dragging(DragMode::TrackBar));
}

TEST_F(MainWindowInput, TimeStripAndNameSplitter)
{
    const RECT s = bed->View().timeBarRect;
    ASSERT_FALSE(s.IsEmpty());
    // A press on the strip away from the thumb centres the view on that time.
    for (int x : {(s.left + s.right) / 3, s.left + 2}) {
        // Near the strip's start the view stops at the recording's start.
        const double expected = std::max(ViewEndAtOverviewX(*bed, wnd->TrackArea(), x, 100), kStart + bed->TimePage());
        Click(x, (s.top + s.bottom) / 2);
        EXPECT_NEAR(bed->PlayTime(), expected, 1e-6) << x;
    }
    bed->SetPlayTime(kNow - 20);
    wnd->RecalcLayout(true);

    // The thumb follows the pointer: the whole bar's length moves the view
    // over the whole scrollable range.
    SCRBAR bar = GetTimeBar(*bed);
    const RECT thumb = bar.GetThumbRect();
    const int tx = (thumb.left + thumb.right) / 2, ty = (thumb.top + thumb.bottom) / 2;
    const double pos = bed->TimePos();
    Press(tx, ty);
    EXPECT_TRUE(bed->View().Dragging(DragMode::TimeBar));
    const int span = bar.Length() - bar.ThumbLength();
    Move(tx + span / 4, ty);
    Release(tx + span / 4, ty);
    EXPECT_NEAR(bed->TimePos() - pos, (bar.total - bar.page) * (span / 4) / span, 1e-6);
    EXPECT_FALSE(bed->View().Dragging(DragMode::TimeBar));

    // The name column's divider.
    const RECT n = wnd->NameSplitter().rect;
    Press(n.left + 5, kEcgY);
    Move(n.left + 55, kEcgY);
    Release(n.left + 55, kEcgY);
    EXPECT_EQ(bed->View().nameColumnWidth, 250);
}

TEST_F(MainWindowInput, DoubleClicks)
{
    DoubleClick(800, wnd->RulerRect().top + 10);
    EXPECT_EQ(bed->View().selStart, kStart);
    EXPECT_EQ(bed->View().selEnd, kNow);

    struct Case {
        TRACK* track;
        int y;
        int expected;
    };
    for (const Case& k : {Case{hr, kHrY, 24}, Case{ecg, kEcgY, 50}}) {
        k.track->height = 300;
        wnd->RecalcLayout(true);
        Move(kNameX + 80, k.y, false);
        DoubleClick(kNameX + 80, k.y);
        EXPECT_EQ(k.track->height, k.expected) << k.track->name;
    }
    Move(kNameX + 80, kHrY, false);
    DoubleClick(kNameX + 80, kHrY);
    EXPECT_EQ(hr->height, 300);
}

// ------------------------------------------------------------------ keys

TEST_F(MainWindowInput, TypedPatientIdAndEnter)
{
    medra::test::LogCapture log;
    for (int k : {Qt::Key_1, Qt::Key_2, Qt::Key_3}) {
        Key(k);
        clock.Advance(0.3);
    }
    Key(Qt::Key_Return);
    EXPECT_EQ(bed->GetPatientId(), "123");

    // Letters by key: Shift makes no difference.
    Key(Qt::Key_A);
    clock.Advance(0.1);
    Key(Qt::Key_B, Qt::ShiftModifier);
    clock.Advance(0.1);
    Key(Qt::Key_C);
    clock.Advance(0.1);
    Key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(bed->GetPatientId(), "ABC");

    // Enter 0.6 s after the last digit marks an event instead (in a bed
    // waiting for its patient: the event dialog opens with a new event).
    std::string marked;
    wnd->SetEventDialog([&](std::unique_ptr<STR> fresh, const REC*) { marked = fresh ? fresh->text : "?"; });
    bed->StartWaitingForPatient();
    Key(Qt::Key_7);
    clock.Advance(0.6);
    Key(Qt::Key_Return);
    EXPECT_EQ(bed->GetPatientId(), "ABC");
    EXPECT_EQ(marked, bed->NextEventName()) << "the event marker command ran";
    DisplayProbe::StopWaitingForPatient(*bed);

    // A text of 16 characters is dropped.
    for (int i = 0; i < 16; ++i)
        Key(Qt::Key_9);
    Key(Qt::Key_Return);
    EXPECT_EQ(bed->GetPatientId(), "ABC");
}

// Keys that carry the time they were typed: the 0.5-s rule measures between
// those times, not between the moments the window handles the keys (a
// program that fell behind handles a whole run of keys at once).
TEST_F(MainWindowInput, APatientIdIsTypedWithinHalfASecondWhenEverItIsHandled)
{
    std::string marked;
    wnd->SetEventDialog([&](std::unique_ptr<STR> fresh, const REC*) { marked = fresh ? fresh->text : "?"; });
    bed->StartWaitingForPatient();
    const auto key = [&](int k, uint64_t typedMs) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        e.setTimestamp(typedMs);
        Send(e);
    };
    // Typed 0.2 s apart, handled a second apart: the patient id.
    key(Qt::Key_4, 10000);
    clock.Advance(1);
    key(Qt::Key_2, 10200);
    clock.Advance(1);
    key(Qt::Key_Return, 10400);
    EXPECT_EQ(bed->GetPatientId(), "42");
    EXPECT_TRUE(marked.empty());
    // Typed 2 s apart, handled at the same moment: a letter, then an event
    // marker; the id stays.
    key(Qt::Key_Z, 20000);
    key(Qt::Key_Return, 22000);
    EXPECT_EQ(bed->GetPatientId(), "42");
    EXPECT_EQ(marked, bed->NextEventName()) << "the event marker command ran";
    // Across the wrap of the window system's 32-bit milliseconds.
    key(Qt::Key_7, 0xFFFFFF00u);
    key(Qt::Key_Return, 0x00000050u);
    EXPECT_EQ(bed->GetPatientId(), "7");
    DisplayProbe::StopWaitingForPatient(*bed);
}

// Keys the platform still hands to a dialog that has closed (the X server
// sent them there before the keyboard moved back) belong to the window the
// dialog was opened from: typed digits and Enter set the patient id there,
// and nothing goes into the closed dialog's field.
TEST_F(MainWindowInput, KeysReachingAClosedDialogGoToItsWindow)
{
    QDialog dialog(wnd.get());
    auto* field = new QLineEdit(&dialog);
    dialog.show();
    field->setFocus();
    QApplication::processEvents();
    dialog.hide();
    for (int k : {Qt::Key_4, Qt::Key_5, Qt::Key_6, Qt::Key_Return}) {
        const QString text = k == Qt::Key_Return ? QStringLiteral("\r") : QString(QChar(k));
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier, text);
        QApplication::sendEvent(field, &e);
        clock.Advance(0.1);
    }
    EXPECT_EQ(bed->GetPatientId(), "456");
    EXPECT_TRUE(field->text().isEmpty()) << field->text().toStdString();
}

namespace {

// Notes whether a key press reached the widget it was sent to (the
// program's key watchers run before it).
class PressSeen : public QObject {
public:
    bool seen = false;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        seen = seen || e->type() == QEvent::KeyPress;
        return false;
    }
};

}  // namespace

// A pop-up of a dialog is that dialog for a held key: a field's or an
// editable combo box's completion list, a combo box's list, a menu and a
// menu opened from it take the repeats of a key whose press went to the
// dialog's field, and none of a key whose press went to another window. A
// menu that no window opened is a window of its own.
TEST_F(MainWindowInput, APopUpOfADialogTakesTheRepeatsOfTheDialogsKeys)
{
    QDialog dialog(wnd.get());
    auto* field = new QLineEdit(&dialog);
    auto* completer = new QCompleter(QStringList{"hour.medra", "house.medra"}, field);
    field->setCompleter(completer);
    auto* combo = new QComboBox(&dialog);
    combo->addItems({"one", "two", "three"});
    auto* editable = new QComboBox(&dialog);
    editable->setEditable(true);
    editable->addItems({"twelve", "twenty"});
    editable->completer()->setCompletionMode(QCompleter::PopupCompletion);
    auto* button = new QPushButton("Menu", &dialog);
    auto* menu = new QMenu(button);
    menu->addAction("First");
    QMenu* submenu = menu->addMenu("More");
    submenu->addAction("Second");
    auto* layout = new QVBoxLayout(&dialog);
    for (QWidget* w : std::initializer_list<QWidget*>{field, combo, editable, button})
        layout->addWidget(w);
    dialog.show();
    QWidget other;
    other.show();
    QApplication::processEvents();

    // A menu nobody opened (no parent): a window of its own.
    QMenu stray;
    stray.addAction("Third");

    const struct {
        const char* name;
        std::function<void()> open;
        bool dialogs = true;
    } popups[] = {
        {"completion list",
         [&] {
             field->setFocus();
             completer->setCompletionPrefix("ho");
             completer->complete();
         }},
        {"editable combo's completion list",
         [&] {
             editable->setFocus();
             editable->completer()->setCompletionPrefix("tw");
             editable->completer()->complete();
         }},
        {"combo list", [&] { combo->showPopup(); }},
        {"menu", [&] { menu->popup(button->mapToGlobal(QPoint(0, 0))); }},
        {"submenu",
         [&] {
             menu->popup(button->mapToGlobal(QPoint(0, 0)));
             submenu->popup(button->mapToGlobal(QPoint(40, 0)));
         }},
        {"menu without a parent",
         [&] {
             field->setFocus();
             stray.popup(button->mapToGlobal(QPoint(0, 0)));
         },
         false},
    };
    for (const auto& p : popups) {
        for (QWidget* pressedIn : {static_cast<QWidget*>(field), &other}) {
            SCOPED_TRACE(std::string(p.name) + (pressedIn == field ? ", pressed in the field" : ", pressed elsewhere"));
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QApplication::sendEvent(pressedIn, &press);
            p.open();
            QWidget* popup = QApplication::activePopupWidget();
            ASSERT_NE(popup, nullptr);
            EXPECT_EQ(KeyWindow(*popup), p.dialogs ? &dialog : popup);
            // Where Qt hands a key while the pop-up shows.
            QWidget* receiver = popup->focusWidget() ? popup->focusWidget() : popup;
            PressSeen spy;
            receiver->installEventFilter(&spy);
            QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(receiver, &repeat);
            receiver->removeEventFilter(&spy);
            EXPECT_EQ(spy.seen, p.dialogs && pressedIn == field);
            while (QWidget* open = QApplication::activePopupWidget())
                open->close();
        }
    }
}

// A key the main window gets while the application's focus is still in a
// text field of another of its windows (a dialog that has just closed on the
// Enter ending a note, before the window system moved the activation back):
// the window's keyboard layer acts on it (the next note's Enter opens the
// event dialog); only a text field of the main window itself keeps its keys.
TEST_F(MainWindowInput, KeysForTheWindowActWhileAnotherWindowsFieldHasTheFocus)
{
    std::string marked;
    wnd->SetEventDialog([&](std::unique_ptr<STR> fresh, const REC*) { marked = fresh ? fresh->text : "?"; });
    bed->StartWaitingForPatient();
    QWidget other;
    auto* field = new QTextEdit(&other);
    other.show();
    QApplication::processEvents();
    QApplication::setActiveWindow(&other);
    field->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), field);
    Key(Qt::Key_Return);
    EXPECT_EQ(marked, bed->NextEventName()) << "the event marker command ran";
    DisplayProbe::StopWaitingForPatient(*bed);
}

// An accelerator's command runs while its key is handled, before the keys
// typed after it (a question it asks takes them): Ctrl+E has shown the
// events pane when the key returns, with no event handled in between.
TEST_F(MainWindowInput, AnAcceleratorRunsItsCommandAtOnce)
{
    wnd->ShowSidePane(PaneMode::None);
    ASSERT_EQ(wnd->WantedPane(), PaneMode::None);
    Key(Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(wnd->WantedPane(), PaneMode::Events);
}

// A question box open over the window (Ctrl+S on an edited file): a command
// posted to the window meanwhile (a second Ctrl+S read before the box
// opened, a click) does not run inside the box's loop (it would stack a
// second box on the first) and is logged as refused; once the box has
// closed, commands run again.
TEST_F(MainWindowInput, CommandsForTheWindowUnderAQuestionAreRefused)
{
    medra::test::LogCapture log;
    const double scale = bed->View().hscale;
    QMessageBox box(QMessageBox::Question, "Medra", "Overwrite the previous file?", QMessageBox::Yes | QMessageBox::No,
                    wnd.get());
    QTimer::singleShot(0, &box, [&] {
        PostCommand(wnd.get(), ID_ZOOM_IN);
        QTimer::singleShot(0, &box, [&] { box.done(QMessageBox::No); });
    });
    EXPECT_EQ(box.exec(), QMessageBox::No);
    QApplication::processEvents();
    EXPECT_EQ(bed->View().hscale, scale) << "the command posted under the box ran";
    EXPECT_TRUE(log.Contains("command " + std::to_string(ID_ZOOM_IN) + " refused: a dialog is open"));
    PostCommand(wnd.get(), ID_ZOOM_IN);
    QApplication::processEvents();
    EXPECT_GT(bed->View().hscale, scale) << "commands run again after the box";
}

TEST_F(MainWindowInput, KeypadPresetsAddEvents)
{
    SetConfig("EVT_TEXT_1", "Intubation");
    SetConfig("EVT_TEXT_12", "Extubation");
    SetConfig("EVT_TEXT_3", "Incision");
    Key(Qt::Key_1, Qt::KeypadModifier);
    EXPECT_EQ(Events(), Strings{"Intubation"});
    EXPECT_EQ(wnd->WantedPane(), PaneMode::Events) << "the events pane opens";
    clock.Advance(0.2);
    Key(Qt::Key_2, Qt::KeypadModifier);
    EXPECT_EQ(Events(), Strings{"Extubation"}) << "preset 1 replaced by preset 12";
    EXPECT_EQ(wnd->TypedDigit(), 0);

    // Keypad 1 then 5: no preset 15, preset 1 stays.
    clock.Advance(1);
    Key(Qt::Key_1, Qt::KeypadModifier);
    clock.Advance(0.2);
    Key(Qt::Key_5, Qt::KeypadModifier);
    EXPECT_EQ(Events(), (Strings{"Extubation", "Intubation"}));
    EXPECT_EQ(wnd->TypedTime(), 0);

    // Keypad 2 without a preset 2: nothing, but 2 is remembered.
    wnd->ShowSidePane(PaneMode::None);
    clock.Advance(1);
    Key(Qt::Key_2, Qt::KeypadModifier);
    EXPECT_EQ(Events().size(), 2u);
    EXPECT_EQ(wnd->TypedDigit(), 2);
    EXPECT_EQ(wnd->WantedPane(), PaneMode::Events);

    // A keypad Enter right after a preset has no typed text: the id stays.
    bed->SetPatientId("P77");
    clock.Advance(1);
    Key(Qt::Key_3, Qt::KeypadModifier);
    clock.Advance(0.1);
    Key(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(bed->GetPatientId(), "P77");
    EXPECT_EQ(Events().back(), "Incision");

    // Backspace takes back the newest event.
    clock.Advance(1);
    Key(Qt::Key_Backspace);
    EXPECT_EQ(Events(), (Strings{"Extubation", "Intubation"}));
    EXPECT_TRUE(bed->IsModified());

    // In a file bed the keypad digits add nothing; 1 sets 100 pixels per
    // second and 0 fits the recording.
    bed->MarkShowsFile();
    bed->View().hscale = 25;
    clock.Advance(1);
    Key(Qt::Key_1, Qt::KeypadModifier);
    EXPECT_EQ(bed->View().hscale, 100);
    EXPECT_EQ(Events().size(), 2u);
    Key(Qt::Key_0, Qt::KeypadModifier);
    EXPECT_TRUE(wnd->FitsToWindow());
    EXPECT_NEAR(bed->View().hscale, (wnd->TrackArea().Width() - 200) / (bed->GetEndTime() - bed->GetStartTime()), 1e-9);
    for (const char* key : {"EVT_TEXT_1", "EVT_TEXT_12", "EVT_TEXT_3"})
        ReplaceConfigMap([&] {
            auto m = GetConfigMap();
            m.erase(key);
            return m;
        }());
}

// One action per physical press: what a held key sends, as the X server
// and a busy program deliver it, and what other programs send.
TEST(KeyPressTracker, AHeldKeyActsOnce)
{
    // Key events as the program reads them: 'P' press, 'R' release, 'F'
    // press flagged as a repeat, 'S' press sent by another program; the
    // server's raw report 'p' key down, 'r' key up; what the server answers
    // when asked: 'D' the key is down, 'U' it is up. The time of each event
    // in milliseconds.
    struct Step {
        char kind;
        uint64_t ms = 0;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int actions;
    } cases[] = {
        {"one press and release", {{'P', 100}, {'R', 180}}, 1},
        {"auto-repeat pairs, unflagged", {{'P', 100}, {'R', 600}, {'P', 600}, {'R', 633}, {'P', 634}, {'R', 900}}, 1},
        {"auto-repeat pairs, flagged", {{'P', 100}, {'R', 600}, {'F', 600}, {'R', 633}, {'F', 633}}, 1},
        {"repeats without releases", {{'D'}, {'P', 100}, {'P', 600}, {'P', 633}, {'P', 666}, {'R', 700}}, 1},
        {"a release whose press is late", {{'P', 100}, {'R', 600}, {'P', 600}, {'R', 633}, {'R', 700}, {'P', 900}}, 2},
        {"two presses", {{'P', 100}, {'R', 180}, {'P', 400}, {'R', 480}}, 2},
        {"a release never seen", {{'P', 100}, {'U'}, {'P', 400}, {'R', 480}, {'P', 700}}, 3},
        {"a release never seen, the key held again", {{'D'}, {'P', 100}, {'P', 400}}, 1},
        {"sent presses", {{'S'}, {'R', 0}, {'S'}, {'R', 0}}, 2},
        {"a sent press without its release, then typed presses",
         {{'S'}, {'D'}, {'P', 400}, {'R', 430}, {'P', 900}, {'R', 930}},
         3},
        {"a sent press while held", {{'D'}, {'P', 100}, {'S'}, {'P', 600}, {'R', 700}}, 2},
        // With the server's raw report, in order with the key events.
        {"held, raw", {{'U'}, {'p', 100}, {'P', 100}, {'P', 600}, {'P', 633}, {'r', 700}, {'R', 700}}, 1},
        {"held, raw, repeat pairs",
         {{'p', 100}, {'P', 100}, {'R', 600}, {'P', 600}, {'R', 633}, {'P', 633}, {'r', 700}, {'R', 700}},
         1},
        {"a release never seen, raw",
         {{'D'}, {'p', 100}, {'P', 100}, {'r', 150}, {'p', 400}, {'P', 400}, {'r', 450}, {'p', 800}, {'P', 800}},
         3},
        {"a sent press without its release, raw",
         {{'D'}, {'S'}, {'p', 400}, {'P', 400}, {'r', 430}, {'R', 430}, {'p', 900}, {'P', 900}},
         3},
        {"held in another window, repeats here, raw", {{'p', 100}, {'P', 700}, {'P', 733}, {'r', 800}, {'R', 800}}, 0},
    };
    for (const Case& c : cases) {
        KeyPressTracker tracker;
        bool serverDown = true;
        const auto server = [&serverDown](uint32_t) { return serverDown; };
        int actions = 0;
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case 'R': tracker.Release(36, s.ms); break;
            case 'p': tracker.RawPress(36, s.ms); break;
            case 'r': tracker.RawRelease(36, s.ms); break;
            case 'D': serverDown = true; break;
            case 'U': serverDown = false; break;
            default: actions += tracker.Press(36, s.ms, s.kind == 'F', s.kind == 'S', server);
            }
        }
        EXPECT_EQ(actions, c.actions) << c.what;
        EXPECT_FALSE(tracker.IsDown(37)) << c.what;
    }

    // A key released while another program had the keyboard is up again
    // when the program gets it back; one still held stays down.
    KeyPressTracker tracker;
    EXPECT_TRUE(tracker.Press(36, 100, false));
    EXPECT_TRUE(tracker.Press(22, 100, false));
    tracker.Reconcile([](uint32_t key) { return key == 22; });
    EXPECT_FALSE(tracker.IsDown(36));
    EXPECT_TRUE(tracker.IsDown(22));
    EXPECT_TRUE(tracker.Press(36, 5000, false));
    EXPECT_FALSE(tracker.Press(22, 5000, false));
}

// The keys reach the view while the events pane shows, until its text is
// clicked: keypad minus zooms out instead of typing into the pane.
TEST_F(MainWindowInput, KeysGoToTheViewUnlessATextFieldWasClicked)
{
    wnd->activateWindow();
    wnd->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), wnd.get()) << "the window has no keyboard focus";
    wnd->ShowSidePane(PaneMode::Events);
    QApplication::processEvents();
    auto* editor = wnd->EventsPane()->findChild<QTextEdit*>("eventsEditor");
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->isVisible());
    const auto typeToFocus = [](int key, Qt::KeyboardModifiers m) {
        QKeyEvent e(QEvent::KeyPress, key, m, key == Qt::Key_Minus ? "-" : "1");
        QApplication::sendEvent(QApplication::focusWidget(), &e);
    };
    const QString before = editor->toPlainText();
    // A window that becomes active again keeps the keys for the view.
    QEvent deactivate(QEvent::WindowDeactivate), activate(QEvent::WindowActivate);
    QApplication::sendEvent(wnd.get(), &deactivate);
    QApplication::sendEvent(wnd.get(), &activate);
    bed->View().hscale = 100;
    typeToFocus(Qt::Key_Minus, Qt::KeypadModifier);
    QApplication::processEvents();
    EXPECT_LT(bed->View().hscale, 100) << "keypad minus zoomed out";
    EXPECT_EQ(editor->toPlainText(), before) << "nothing typed into the pane";

    // A press on the pane's own buttons row gives the keys back too.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), wnd->EventsPane()->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(wnd->EventsPane(), &press);
    EXPECT_EQ(wnd->KeysTakenBy(), nullptr);

    // A click into the text: typing is the text's.
    QMouseEvent click(QEvent::MouseButtonPress, QPointF(20, 20), editor->viewport()->mapToGlobal(QPointF(20, 20)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(editor->viewport(), &click);
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), editor);
    const double scale = bed->View().hscale;
    typeToFocus(Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(bed->View().hscale, scale);
    EXPECT_NE(editor->toPlainText(), before);
    // A click on the track area takes the keys back.
    Click(700, kHrY);
    EXPECT_EQ(QApplication::focusWidget(), wnd.get());
}

// The event sound follows "PLAY_SOUND"; Backspace's sound plays whatever it says.
TEST_F(MainWindowInput, EventAndDeleteSoundsAreRequested)
{
    InstallMainWindowHooks();
    std::vector<int> sounds;
    SetSoundObserver([&sounds](int id) { sounds.push_back(id); });
    for (const char* setting : {"1", "0"}) {
        SCOPED_TRACE(setting);
        sounds.clear();
        SetConfig("PLAY_SOUND", setting);
        const int refills = wnd->EventsRefills();
        GetUiHooks().OnEventMarker(bed);
        ASSERT_TRUE(medra::test::PollUntil([&] {
            QApplication::processEvents();
            return wnd->EventsRefills() > refills;
        }));
        EXPECT_EQ(sounds, std::string(setting) == "1" ? std::vector<int>{kEventSoundId} : std::vector<int>{});
        sounds.clear();
        Key(Qt::Key_Backspace);
        EXPECT_EQ(sounds, std::vector<int>{kDeleteSoundId});
    }
    SetSoundObserver(nullptr);
    SetUiHooks(nullptr);
    SetConfig("PLAY_SOUND", "");
}

TEST_F(MainWindowInput, CtrlDigitsAndTabSwitchBeds)
{
    Key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(App().CurrentBed(), bed) << "one bed stays current";
    auto* b2 = new DISPLAY("Bed2", SectionMap());
    auto* b3 = new DISPLAY("Bed3", SectionMap());
    App().AddDisplay(b2);
    App().AddDisplay(b3);
    const std::vector<DISPLAY*> beds = App().Beds().Snapshot();
    ASSERT_EQ(beds.size(), 3u);
    Key(Qt::Key_9, Qt::ControlModifier);
    EXPECT_EQ(App().CurrentBed(), beds[2]);
    Key(Qt::Key_5, Qt::ControlModifier);
    EXPECT_EQ(App().CurrentBed(), beds[2]) << "no fifth bed";
    Key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(App().CurrentBed(), beds[0]) << "cyclic";
    Key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(App().CurrentBed(), beds[2]);
    Key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(App().CurrentBed(), beds[1]);
}

TEST_F(MainWindowInput, EscapeDuringASaveAsks)
{
    bed->SetStatus("Saving", 40);
    DisplayProbe::SetSaving(*bed, true);
    prompts->answers = {IDNO, IDYES};
    Key(Qt::Key_Escape);
    ASSERT_EQ(prompts->messages.size(), 1u);
    EXPECT_EQ(prompts->messages[0].text, "Cancel saving?");
    EXPECT_FALSE(bed->IsCancelled());
    Key(Qt::Key_Escape);
    EXPECT_TRUE(bed->IsCancelled());
    DisplayProbe::SetSaving(*bed, false);
}

TEST_F(MainWindowInput, AcceleratorsAndEditFields)
{
    // Ctrl+M reaches the monitor view command through the accelerators.
    bed->MarkShowsFile();
    const std::string conf = (std::filesystem::temp_directory_path() / "medra-input-accel/mr.conf").string();
    App().SetConfigPath(conf);
    Key(Qt::Key_M, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_TRUE(App().monitorView);
    App().monitorView = false;
    App().SetConfigPath("");
    std::filesystem::remove_all(std::filesystem::path(conf).parent_path());

    // A key typed while an edit field has the focus is the field's.
    DisplayProbe::SetShowsFile(*bed, false);
    auto* edit = new QLineEdit(wnd.get());
    edit->show();
    wnd->activateWindow();
    edit->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), edit) << "the edit field has no keyboard focus";
    Key(Qt::Key_5);
    EXPECT_TRUE(wnd->TypedText().empty());
    edit->clearFocus();
    wnd->setFocus();
    Key(Qt::Key_5);
    EXPECT_EQ(wnd->TypedText(), "5");
}

// ------------------------------------------------------------------ view

TEST_F(MainWindowInput, MonitorViewAndPanes)
{
    medra::test::TempDir dir;
    App().SetConfigPath(dir.file("mr.conf"));
    wnd->ShowSidePane(PaneMode::Events);
    {
        EXPECT_TRUE(wnd->OnCommand(ID_MONITOR_VIEW));
        EXPECT_TRUE(App().monitorView);
        EXPECT_EQ(wnd->WantedPane(), PaneMode::None);
        EXPECT_EQ(ReadProfile(dir.file("profile.ini"))["Global"]["MONITOR_VIEW"], "1");
        EXPECT_TRUE(wnd->RulerRect().IsEmpty()) << "no time axis in monitor view";
        EXPECT_TRUE(wnd->ToolButtons().Find(ID_MONITOR_VIEW)->active);
        wnd->Render();
        medra::test::SaveCanvasPng(wnd->BackBuffer(), "main_window_monitor_view");
        wnd->OnCommand(ID_MONITOR_VIEW);
        EXPECT_FALSE(App().monitorView);
        EXPECT_EQ(wnd->WantedPane(), PaneMode::Events) << "the events pane comes back";
        EXPECT_EQ(ReadProfile(dir.file("profile.ini"))["Global"]["MONITOR_VIEW"], "0");
    }
    App().SetConfigPath("");

    wnd->ShowSidePane(PaneMode::None);
    const int right = wnd->TrackArea().right;
    wnd->OnCommand(ID_SHOW_DEVICES);
    EXPECT_EQ(wnd->WantedPane(), PaneMode::Devices);
    wnd->RecalcLayout(true);
    // The device pane takes its 250 pixels beside the tracks.
    EXPECT_EQ(wnd->SidePaneRect().Width(), 250);
    EXPECT_EQ(wnd->TrackArea().right, right - 10 - 250);
    wnd->OnCommand(ID_SHOW_DEVICES);
    EXPECT_EQ(wnd->WantedPane(), PaneMode::None);
    wnd->OnCommand(ID_SHOW_DEVICES);
    wnd->OnCommand(ID_SHOW_FILTERS);
    EXPECT_EQ(wnd->WantedPane(), PaneMode::Filters);
    wnd->OnCommand(ID_SHOW_EVENTS);
    EXPECT_EQ(wnd->WantedPane(), PaneMode::Events);
    wnd->OnCommand(ID_SHOW_EVENTS);
    EXPECT_EQ(wnd->WantedPane(), PaneMode::None);
    wnd->OnCommand(ID_SHOW_LOG);
    EXPECT_EQ(wnd->LogShown(), 1);
    EXPECT_FALSE(wnd->LogSplitter().rect.IsEmpty());
    wnd->OnCommand(ID_SHOW_LOG);
    EXPECT_EQ(wnd->LogShown(), 0);
}

TEST_F(MainWindowInput, ZoomLevelsAndTheZoomMenu)
{
    const int right = wnd->TrackArea().right;
    EXPECT_TRUE(wnd->OnCommand(ID_SCALE_FIRST + 4));  // 20 pixel/s
    EXPECT_EQ(bed->View().hscale, 20);
    // SetScaleAt at the right edge keeps the play head.
    const double head = bed->PlayTime();
    wnd->SetScaleAt(right, 7);
    EXPECT_DOUBLE_EQ(bed->PlayTime(), head);

    // A selection being drawn on the time axis keeps its two points on the
    // selection's ends.
    const int axisY = wnd->RulerRect().top + 10;
    Press(300, axisY);
    Move(400, axisY);
    bed->View().selStart = kNow - 4;
    bed->View().selEnd = kNow - 2;
    bed->SetPlayTime(kNow);
    wnd->SetScaleAt(right, 100);
    EXPECT_EQ(wnd->DragStart().x, right - 400 - 1);
    EXPECT_EQ(wnd->DragPoint().x, right - 200 - 1);
    Release(wnd->DragPoint().x, axisY);

    auto checked = [&]() {
        if (wnd->ZoomMenuOpen())
            wnd->OnCommand(ID_SCALE_MENU);  // a dismissed menu: this only clears the flag
        wnd->OnCommand(ID_SCALE_MENU);
        std::vector<uint64_t> ids;
        if (QMenu* m = wnd->ZoomMenu())
            for (QAction* a : m->actions())
                if (a->isChecked())
                    ids.push_back(a->data().toULongLong());
        if (wnd->ZoomMenu())
            wnd->ZoomMenu()->close();
        return ids;
    };
    bed->View().hscale = 100;
    EXPECT_EQ(checked(), std::vector<uint64_t>{853});
    bed->View().hscale = 150;
    EXPECT_TRUE(checked().empty());
    wnd->OnCommand(ID_FIT_TO_WINDOW);
    EXPECT_EQ(checked(), std::vector<uint64_t>{ID_FIT_MENU});
    // Another level chosen after fitting: that level is checked, not the fit.
    wnd->OnCommand(853);
    EXPECT_EQ(checked(), std::vector<uint64_t>{853});
    wnd->OnCommand(ID_FIT_TO_WINDOW);
    EXPECT_EQ(checked(), std::vector<uint64_t>{ID_FIT_MENU});
    wnd->OnCommand(ID_ZOOM_IN);
    EXPECT_NE(checked(), std::vector<uint64_t>{ID_FIT_MENU}) << "a zoom step leaves the fit";
    wnd->OnCommand(ID_FIT_TO_WINDOW);
    EXPECT_TRUE(wnd->ZoomMenuOpen()) << "dismissed without a choice";
    wnd->OnCommand(ID_SCALE_MENU);
    EXPECT_FALSE(wnd->ZoomMenuOpen()) << "the next 1898 only clears the flag";
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(wnd->ZoomMenu(), nullptr);

    // A press on the scale label opens it.
    Click(wnd->RulerRect().left + 50, wnd->RulerRect().top + 10);
    EXPECT_NE(wnd->ZoomMenu(), nullptr);
    wnd->ZoomMenu()->close();
}

TEST_F(MainWindowInput, SelectAllAndNone)
{
    auto* hidden = new TRACK(bed, nullptr, REC_NUM, "X", "", 0, 1, 0xFFFFFFFF, 0);
    bed->AddTrack(hidden);  // in the track list, not in the display order
    hidden->selected = 1;
    hr->selected = 1;
    wnd->OnCommand(ID_SELECT_ALL);
    EXPECT_EQ(bed->View().selStart, kStart);
    EXPECT_EQ(bed->View().selEnd, kNow);
    wnd->OnCommand(ID_SELECT_NONE);
    EXPECT_EQ(bed->View().selStart, 0);
    EXPECT_EQ(bed->View().selEnd, 0);
    EXPECT_EQ(hidden->selected, 0);
    EXPECT_EQ(hr->selected, 0);
}

TEST_F(MainWindowInput, MinimiseToTrayMaximiseAndHomepage)
{
    // Only exactly "1" minimises to the tray.
    SetConfig("OPTION_MIN_TO_TRAY", "yes");
    wnd->OnCommand(ID_MINIMIZE);
    EXPECT_TRUE(wnd->isMinimized());
    EXPECT_TRUE(prompts->messages.empty());
    wnd->showNormal();
    QApplication::processEvents();
    SetConfig("OPTION_MIN_TO_TRAY", "1");
    wnd->OnCommand(ID_MINIMIZE);
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        ASSERT_EQ(prompts->messages.size(), 1u);
        EXPECT_EQ(prompts->messages[0].text, "Unable to Set Tary Icon");
        EXPECT_TRUE(wnd->isVisible()) << "the window stays as it was";
    }
    SetConfig("OPTION_MIN_TO_TRAY", "0");
    wnd->showNormal();

    // Always on top: maximise covers the primary screen, normalise returns
    // to the exact previous rectangle.
    SetConfig("OPTION_ALWAYS_ON_TOP", "1");
    wnd->setGeometry(40, 50, 900, 700);
    QApplication::processEvents();
    const QRect before = wnd->geometry();
    wnd->OnCommand(ID_MAXIMIZE);
    EXPECT_TRUE(wnd->IsMaximized());
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    EXPECT_EQ(wnd->geometry(), QRect(QPoint(0, 0), screen));
    wnd->OnCommand(ID_NORMALIZE);
    EXPECT_FALSE(wnd->IsMaximized());
    EXPECT_EQ(wnd->geometry(), before);
    SetConfig("OPTION_ALWAYS_ON_TOP", "0");

    // The maker's web site goes to the desktop's browser.
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "Open");
    wnd->OnCommand(ID_HOMEPAGE);
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_TRUE(catcher.urls[0].isValid());
}

#include "main_window_input_test.moc"
