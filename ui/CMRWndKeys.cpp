// The keyboard layer of the main window and its remaining window messages.
// At the bedside the recorder is run mostly from the keyboard: digits and
// letters typed quickly and Enter set the patient id, keypad digits insert
// preset events, Backspace takes back the last event, Ctrl with a digit or
// Tab switches beds; what is left goes to the accelerator table.
#include "app/EventPresets.h"
#include "app/MRApp.h"
#include "core/Clock.h"
#include "core/Display.h"
#include "core/Prompts.h"
#include "core/Track.h"

#include "ui/CMRWnd.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <utility>

#include "ui/CommandEvent.h"
#include "ui/CommandIds.h"
#include "ui/KeyPresses.h"
#include "ui/Resources.h"
#include "ui/Sounds.h"
#include "ui/Tooltip.h"
#include "ui/panes/WndEvents.h"

namespace {

constexpr double kTypedKeyGapSec = 0.5;    // keys closer than this belong to one entry
constexpr size_t kMaxPatientIdChars = 16;  // a typed id this long or longer is dropped
constexpr double kWakeBarsAfterSec = 10;
constexpr int kTallRowHeight = 300;
constexpr int kNoProgress = -1;  // status percent of a bed without a progress bar

// Keys typed into an edit field of the window are that field's, not the
// keyboard entry's. The field that has the focus within the window that got
// the key, not the application's: right after a dialog closed (the event
// dialog on the Enter that ends a note) the application's focus stays in the
// dialog's text until the window system has moved the activation back, and
// the keys meanwhile (the next note's Enter) are the window's.
bool FocusIsEdit(const QWidget& window)
{
    QWidget* f = window.focusWidget();
    if (!f)
        return false;
    return qobject_cast<QLineEdit*>(f) || qobject_cast<QTextEdit*>(f) || qobject_cast<QPlainTextEdit*>(f) ||
           qobject_cast<QAbstractSpinBox*>(f) || QString(f->metaObject()->className()).contains("Edit");
}

// The keypad's presets and Backspace go through the events pane, which
// also hides its Apply button; without the pane they change the bed alone.
// Whether the key belongs to the keyboard entry under way (the last key of
// the entry came less than kTypedKeyGapSec before it). Measured between the
// times the two keys were typed where the window system gives them, so that
// a program that falls behind and handles keys in a bunch neither joins keys
// typed apart nor parts a scan; otherwise by the clock when they are handled.
bool InEntry(const CMRWnd& w, const QKeyEvent& e, double now)
{
    if (w.TypedTime() == 0)
        return false;
    if (e.timestamp() != 0 && w.TypedKeyMs() != 0) {
        // The window system's 32-bit milliseconds, which wrap.
        const uint32_t gapMs = static_cast<uint32_t>(e.timestamp()) - static_cast<uint32_t>(w.TypedKeyMs());
        return gapMs < static_cast<uint32_t>(kTypedKeyGapSec * 1000);
    }
    return now < w.TypedTime() + kTypedKeyGapSec;
}

void KeyInsertPreset(CMRWnd& w, DISPLAY& bed, int n)
{
    if (auto* events = qobject_cast<CWndEvents*>(w.EventsPane()))
        events->InsertPreset(n);
    else
        InsertEventPreset(bed, n);
}

void KeyDeleteLastEvent(CMRWnd& w, DISPLAY& bed)
{
    if (auto* events = qobject_cast<CWndEvents*>(w.EventsPane()))
        events->DeleteLastEvent();
    else
        DeleteLastEvent(bed);
}

}  // namespace

void CMRWnd::keyPressEvent(QKeyEvent* e)
{
    if (PreTranslateKey(*e))
        return;
    QWidget::keyPressEvent(e);
}

bool CMRWnd::PreTranslateKey(QKeyEvent& e)
{
    // Alt+F4 closes the window as its close button does, wherever the
    // focus is (a window manager that binds the key closes it itself, and
    // the key never comes here). A held key closes once.
    if (e.key() == Qt::Key_F4 && (e.modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier) {
        if (IsNewPress(e))
            OnCommand(ID_CLOSE);
        return true;
    }
    MRApp& app = App();
    DISPLAY* bed = app.CurrentBed();
    if (!bed)
        return true;
    if (FocusIsEdit(*this))
        return false;
    const int k = e.key();
    const Qt::KeyboardModifiers mods = e.modifiers();
    const bool keypad = mods & Qt::KeypadModifier;
    const bool ctrl = mods & Qt::ControlModifier;
    // A held key repeats: only its first press adds, changes or deletes
    // (the platform's repeat flag is not enough, see ui/KeyPresses.h).
    // Keypad "+" stands for Enter only in a bed that records from its
    // devices; elsewhere it zooms in, and a held zoom key repeats.
    const bool zoomKey = keypad && k == Qt::Key_Plus && !bed->IsLive();
    if (IsActionKey(e) && !zoomKey && !IsNewPress(e))
        return true;
    const double now = ClockNow();

    // Keyboard entry, only for a bed that records from its devices.
    if (bed->IsLive()) {
        const bool enter = k == Qt::Key_Return || k == Qt::Key_Enter;
        const bool keypadPlus = keypad && k == Qt::Key_Plus;
        if (k == Qt::Key_Backspace) {
            if (auto* events = qobject_cast<CWndEvents*>(paneEvents))
                events->DeleteLastEvent();
            else if (DeleteLastEvent(*bed))
                PostEventsRefill(1);
            // The delete sound plays whatever the event-sound setting says.
            PlaySoundResource(kDeleteSoundId);
            ShowEventsPaneForKeys();
            return true;
        }
        if (keypadPlus && app.IsOnline() && app.IsRecorderMode()) {
            OnCommand(ID_PATIENT_ID);
            return true;
        }
        if (enter || keypadPlus) {
            if (InEntry(*this, e, now)) {
                typedTime = 0;
                typedKeyMs = 0;
                // An Enter right after a keypad preset comes with no text:
                // the patient id stays as it is.
                if (!typedText.empty() && typedText.size() < kMaxPatientIdChars)
                    bed->SetPatientId(typedText);
                typedText.clear();
            } else {
                OnCommand(ID_ADD_EVENT);
            }
            return true;
        }
        if (keypad && k >= Qt::Key_0 && k <= Qt::Key_9) {
            const int d = k - Qt::Key_0;
            if (InEntry(*this, e, now)) {
                const int n = 10 * typedDigit + d;
                if (CWndEvents::HasPreset(n)) {
                    KeyDeleteLastEvent(*this, *bed);
                    KeyInsertPreset(*this, *bed, n);
                    PostEventsRefill(1);
                }
                typedTime = 0;
                typedKeyMs = 0;
                typedDigit = 0;
            } else {
                if (CWndEvents::HasPreset(d)) {
                    KeyInsertPreset(*this, *bed, d);
                    PostEventsRefill(1);
                }
                typedTime = now;
                typedKeyMs = e.timestamp();
                typedDigit = d;
            }
            ShowEventsPaneForKeys();
            return true;
        }
        // Letters by key, so that Shift and Caps Lock make no difference;
        // with Ctrl they are commands, not text.
        if (!keypad && !ctrl && ((k >= Qt::Key_0 && k <= Qt::Key_9) || (k >= Qt::Key_A && k <= Qt::Key_Z))) {
            const char c = static_cast<char>(k);
            if (InEntry(*this, e, now))
                typedText += c;
            else
                typedText = std::string(1, c);
            typedTime = now;
            typedKeyMs = e.timestamp();
            typedDigit = 0;
        }
    }

    if (k == Qt::Key_Escape) {
        const DISPLAY::Status status = bed->GetStatus();
        if (status.percent > kNoProgress) {
            if (bed->IsSaving() || bed->IsLoading()) {
                const char* question = bed->IsSaving() ? "Cancel saving?" : "Cancel loading?";
                if (ShowMessageBox(question, "", MB_YESNO | MB_ICONQUESTION) == IDYES)
                    bed->CancelFileWork();
            } else {
                bed->CancelFileWork();
            }
        } else if (IsAutoHidden()) {
            lastInputTime = now;
        }
    }

    if (bed->ShowsFile() && keypad) {
        if (k == Qt::Key_0 && !app.monitorView) {
            bed->FitTimeRange(trackArea.Width());
            fitToWindow = 1;
            update();
        } else if (k == Qt::Key_1) {
            SetScaleAt((trackArea.left + trackArea.right) / 2, 100);
        }
    }

    if (ctrl) {
        DISPLAY* target = nullptr;
        bool consumed = false;
        {
            auto holder = app.Beds().LockDisplaysShared();
            const std::vector<DISPLAY*>& beds = holder.Beds();
            if (k >= Qt::Key_1 && k <= Qt::Key_8) {
                const size_t i = static_cast<size_t>(k - Qt::Key_1);
                if (i < beds.size())
                    target = beds[i];
            } else if (k == Qt::Key_9) {
                consumed = true;
                if (!beds.empty())
                    target = beds.back();
            } else if (k == Qt::Key_Tab || k == Qt::Key_Backtab) {
                consumed = true;
                const auto it = std::find(beds.begin(), beds.end(), bed);
                if (it != beds.end()) {
                    const size_t i = static_cast<size_t>(it - beds.begin()), n = beds.size();
                    const bool back = k == Qt::Key_Backtab || (mods & Qt::ShiftModifier);
                    target = beds[back ? (i + n - 1) % n : (i + 1) % n];
                }
            }
        }
        if (k == Qt::Key_T) {
            OnCommand(ID_NEW_TAB);
            return true;
        }
        if (target) {
            app.Beds().SetCurrent(target);
            // The page that holds the target's tab.
            const int was = tabPage;
            bool found = false;
            for (tabPage = 0; !found; ++tabPage) {
                for (const auto& [b, r] : ListTabs())
                    found = found || b == target;
                if (found || tabPage + 1 >= tabPageCount)
                    break;
            }
            if (!found)
                tabPage = was;
            RecalcLayout(true);
            update();
            return true;
        }
        if (consumed)
            return true;
    }

    if (!inputPane) {
        // The command runs at once, before the keys typed after it: a
        // question it asks (Ctrl+S on an edited file) takes them.
        if (const unsigned id = TranslateAccelerator(e)) {
            OnCommand(id);
            return true;
        }
    }
    return false;
}

void CMRWnd::ShowEventsPaneForKeys()
{
    if (paneMode == PaneMode::Events || App().monitorView)
        return;
    savedPaneMode = paneMode;
    paneMode = PaneMode::Events;
    RecalcLayout(true);
    PostEventsRefill(1);
    if (paneEvents)
        paneEvents->update();
    update();
}

void CMRWnd::PostEventsRefill(int fromKeyboard)
{
    QueueEventsFill(true, fromKeyboard != 0);
}

void CMRWnd::PostNewEvents()
{
    QueueEventsFill(false, true);
}

void CMRWnd::QueueEventsFill(bool whole, bool toEnd)
{
    // One queued call at a time: a burst of asks costs the window one
    // refill (the pane itself writes a long text in steps).
    eventsFillWhole = eventsFillWhole || whole;
    eventsFillToEnd = eventsFillToEnd || toEnd;
    if (std::exchange(eventsFillQueued, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            const bool rebuild = std::exchange(eventsFillWhole, false);
            const bool end = std::exchange(eventsFillToEnd, false);
            eventsFillQueued = false;
            ++eventsRefills;
            if (auto* events = qobject_cast<CWndEvents*>(paneEvents)) {
                if (rebuild)
                    events->Refill(end);
                else
                    events->ShowNewEvents();
            } else if (paneEvents) {
                paneEvents->update();
            }
        },
        Qt::QueuedConnection);
}

void CMRWnd::OnLButtonDblClk(uint32_t flags, POINT p)
{
    MRApp& app = App();
    DISPLAY* bed = app.CurrentBed();
    if (!bed)
        return;
    const double now = ClockNow();
    // While the bars are hidden a double-click only wakes them.
    if (app.IsRecorderMode() && app.monitorView && bed->IsRecording() && now - lastInputTime > kWakeBarsAfterSec) {
        lastInputTime = now;
        RecalcLayout(true);
        return;
    }
    const QPoint qp(p.x, p.y);
    for (BTNSET* set : {&windowButtons, &transportButtons, &fitButtons, &toolButtons, &paneButtons})
        if (set->OnClick(this, qp))
            return;
    if (!app.monitorView) {
        trackButtons.OnClick(this, qp);
        deviceButtons.OnClick(this, qp);
        if (hoverTrack) {
            {
                const auto lock = bed->LockTrackList();
                TRACK* t = hoverTrack;
                if (t->height < kTallRowHeight)
                    t->height = kTallRowHeight;
                else
                    t->height = t->showdsa              ? TRACK::kDsaHeight
                                : t->rectype == REC_WAV ? TRACK::kWaveHeight
                                                        : TRACK::kOtherHeight;
            }
            RecalcLayout(true);
        }
        if (rulerRect.Contains(p.x, p.y) && p.x > trackArea.left + bed->View().nameColumnWidth) {
            bed->View().selStart = bed->GetStartTime();
            bed->View().selEnd = bed->GetEndTime();
            update();
            return;
        }
    }
    OnLButtonDown(flags, p);
}

void CMRWnd::moveEvent(QMoveEvent* e)
{
    HideTooltip();
    QWidget::moveEvent(e);
}

void CMRWnd::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::ActivationChange && !isActiveWindow())
        HideTooltip();
    QWidget::changeEvent(e);
}
