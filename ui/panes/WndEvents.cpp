#include "ui/panes/WndEvents.h"

#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QWheelEvent>

#include <chrono>

#include "app/EventPresets.h"
#include "app/MRApp.h"
#include "core/BedView.h"
#include "core/Clock.h"
#include "core/Display.h"
#include "core/Prompts.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/Track.h"
#include "formats/DateTime.h"
#include "ui/CMRWnd.h"
#include "ui/DialogExchange.h"
#include "ui/Fonts.h"
#include "ui/dialogs/DlgEditEvtPreset.h"

namespace {

constexpr int kEventsTickMs = 1000;
constexpr int kEventsEditorId = 1000;
constexpr int kEventsItemHeight = 50;
constexpr int kEventsFontHeight = 16;
constexpr const char* kEventsWhite = " \r\n\v\t";

QTextCharFormat ColourFormat(uint32_t rgb)
{
    QTextCharFormat f;
    f.setForeground(QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
    return f;
}

ButtonPtr EventsButton(uint64_t command, int bitmap, const char* text, RECT rect, bool visible)
{
    auto b = std::make_shared<BTN>(command, static_cast<uint16_t>(bitmap), GetUiFont(14), text, 0xFFFFFF);
    b->align = kAlignCentre | kAlignMiddle;
    b->normalColour = 0x3C3C3C;
    b->hoverColour = 0x505050;
    b->rect = rect;
    b->visible = visible;
    b->Compose();
    return b;
}

// The time of a line of the pane's text, or 0 when it is no time line.
double LineTime(DISPLAY& bed, const QString& line)
{
    const std::string trimmed = Trim(line.toStdString(), kEventsWhite);
    return trimmed.empty() ? 0 : ParseDateTime(&bed, trimmed, bed.GetStartTime());
}

}  // namespace

CWndEvents::CWndEvents(QWidget* parent) : CWndBarList(parent)
{
    topButtons.Add(EventsButton(ID_EVENTS_ADD, 296, "Add Event", RECT{1, 0, 100, 47}, true));
    topButtons.Add(EventsButton(ID_EVENTS_PRESET, 337, "Preset", RECT{101, 0, 180, 47}, true));
    topButtons.Add(EventsButton(ID_EVENTS_APPLY, 297, "Apply", RECT{181, 0, 250, 47}, false));

    editor_ = new QTextEdit(this);
    editor_->setObjectName(QStringLiteral("eventsEditor"));
    editor_->setProperty("childId", kEventsEditorId);
    editor_->setAcceptRichText(false);
    StylePaneEditor(*editor_, GetUiFont(kEventsFontHeight));
    editor_->setCurrentCharFormat(ColourFormat(kEventTextColour));
    editor_->viewport()->installEventFilter(this);
    // The text takes the keyboard only when clicked: a window that shows or
    // becomes active keeps its keys for the view.
    editor_->setFocusPolicy(Qt::ClickFocus);
    connect(editor_, &QTextEdit::textChanged, this, &CWndEvents::OnTextChanged);
    RecalcLayout();

    FollowCurrentBed(kEventsTickMs, false);
}

CWndEvents::~CWndEvents()
{
    Clear();
}

int CWndEvents::ItemHeight(int) const
{
    return kEventsItemHeight;
}

void CWndEvents::RecalcLayout()
{
    CWndBarList::RecalcLayout();
    if (editor_)
        editor_->setGeometry(content.left, content.top, std::max(0, content.Width()), std::max(0, content.Height()));
}

void CWndEvents::ShowBed()
{
    // A text already written from this bed's events (new events brought it
    // before the pane's timer came) is kept and goes on.
    DISPLAY* bed = App().CurrentBed();
    if (bed && bed->Id() == shownBedId_ && textIsOurs_) {
        toEnd_ = false;
        FillStep();
    } else {
        StartFill(false, 0);
    }
    editor_->verticalScrollBar()->setValue(0);
}

void CWndEvents::Refill(bool scrollToEnd)
{
    StartFill(scrollToEnd, editor_->verticalScrollBar()->value());
}

void CWndEvents::StartFill(bool toEnd, int keptScroll)
{
    restart_ = true;
    toEnd_ = toEnd;
    keptScroll_ = keptScroll;
    FillStep();
}

void CWndEvents::ShowNewEvents()
{
    toEnd_ = true;
    FillStep();
}

void CWndEvents::QueueFillStep()
{
    if (stepQueued_)
        return;
    stepQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        stepQueued_ = false;
        FillStep();
    });
}

void CWndEvents::FillStep()
{
    // Once the program is ending nothing more is written: the window's
    // thread goes on to the end.
    if (App().StopSignal().IsSet())
        return;
    DISPLAY* bed = App().CurrentBed();
    const TRACK* track = bed ? bed->GetEventTrack() : nullptr;
    bool rebuild = restart_ || !textIsOurs_ || (bed ? bed->Id() : 0) != shownBedId_ || track != shownTrack_;
    // The rows of this step, taken under the track's lock and written after
    // it is let go. The events the text shows must still stand first in the
    // track, as they were; else the text is written anew.
    struct Row {
        EventBlock block;
        size_t index;  // of its record
        const REC* rec;
    };
    std::vector<Row> rows;
    size_t next = 0, total = 0;
    const void* last = nullptr;
    uint64_t reorders = 0;
    if (track) {
        const auto lock = track->LockShared();
        const auto& recs = track->recs;
        total = recs.size();
        reorders = track->Reorders();
        if (!rebuild && (reorders != shownReorders_ || shownRecs_ > total ||
                         (shownRecs_ > 0 && recs[shownRecs_ - 1].get() != lastShownRec_)))
            rebuild = true;
        next = rebuild ? 0 : shownRecs_;
        last = rebuild ? nullptr : lastShownRec_;
        size_t bytes = 0;
        for (; next < total && rows.size() < kRowsPerStep && bytes < kBytesPerStep; ++next) {
            const REC* r = recs[next].get();
            last = r;
            if (r->GetType() != REC_STR)
                continue;
            Row row{{}, next, r};
            if (r->dt != 0)
                row.block.timeLine = EventTimeLine(*bed, r->dt);
            row.block.text = ShownEventText(static_cast<const STR&>(*r).text);
            bytes += row.block.timeLine.size() + row.block.text.size();
            rows.push_back(std::move(row));
        }
    }
    if (!rebuild && rows.empty() && next == shownRecs_)
        return;  // nothing new

    quiet_ = true;
    QTextDocument* doc = editor_->document();
    editor_->setUpdatesEnabled(false);
    // What the pane writes is no edit the user could take back.
    doc->setUndoRedoEnabled(false);
    const QTextCharFormat timeFormat = ColourFormat(kEventTimeLineColour);
    const QTextCharFormat textFormat = ColourFormat(kEventTextColour);
    if (rebuild) {
        editor_->clear();
        shownEvents_ = 0;
        restart_ = false;
        rebuilt_ = true;
        shownBedId_ = bed ? bed->Id() : 0;
        shownTrack_ = track;
        textIsOurs_ = true;
    }
    // The editor lays out what a step wrote once, at its end; a step ends
    // once its time is used (the editor is slow to take many rows on a busy
    // machine), the rows it did not write left to the next.
    size_t written = 0;
    if (!rows.empty()) {
        const auto start = std::chrono::steady_clock::now();
        QTextCursor at(doc);
        at.movePosition(QTextCursor::End);
        at.beginEditBlock();
        for (const Row& row : rows) {
            if (written >= kMinRowsPerStep && written % kMinRowsPerStep == 0 &&
                std::chrono::steady_clock::now() - start > std::chrono::milliseconds(kStepBudgetMs))
                break;
            if (!row.block.timeLine.empty())
                at.insertText(QString::fromStdString(row.block.timeLine + "\n"), timeFormat);
            at.insertText(QString::fromStdString(row.block.text + "\n\n"), textFormat);
            ++written;
        }
        at.endEditBlock();
        shownEvents_ += int(written);
        rowsWritten_ += written;
    }
    if (written < rows.size()) {
        next = rows[written - 1].index + 1;
        last = rows[written - 1].rec;
    }
    shownRecs_ = next;
    lastShownRec_ = last;
    shownReorders_ = reorders;
    editor_->setCurrentCharFormat(textFormat);
    doc->setUndoRedoEnabled(true);
    editor_->setUpdatesEnabled(true);
    // While steps are to come the text takes no typing: it is not whole.
    const bool more = next < total;
    editor_->setReadOnly(more);
    quiet_ = false;
    if (more) {
        QueueFillStep();
        return;
    }
    // The whole text is there: the last event comes into view, or after a
    // rebuild the view stays at its line. The editor lays a long text out
    // in steps, so its scroll range may still be short now: the line is set
    // again once the layout has caught up.
    QScrollBar* bar = editor_->verticalScrollBar();
    if (toEnd_) {
        bar->setValue(bar->maximum());
    } else if (rebuilt_) {
        const int kept = keptScroll_;
        bar->setValue(std::min(kept, bar->maximum()));
        if (kept > bar->maximum()) {
            QPointer<QScrollBar> later(bar);
            QTimer::singleShot(0, this, [later, kept] {
                if (later)
                    later->setValue(std::min(kept, later->maximum()));
            });
        }
    }
    toEnd_ = false;
    rebuilt_ = false;
}

void CWndEvents::HideApplyButton()
{
    if (ButtonPtr apply = topButtons.Find(ID_EVENTS_APPLY); apply && apply->visible) {
        apply->visible = false;
        update();
    }
}

bool CWndEvents::ApplyVisible() const
{
    const ButtonPtr apply = topButtons.Find(ID_EVENTS_APPLY);
    return apply && apply->visible;
}

bool CWndEvents::HasPreset(int n)
{
    return HasEventPreset(n);
}

void CWndEvents::InsertPreset(int n)
{
    if (DISPLAY* bed = App().CurrentBed())
        InsertEventPreset(*bed, n);
    HideApplyButton();
}

void CWndEvents::DeleteLastEvent()
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    // Nothing changes without an event.
    if (!::DeleteLastEvent(*bed))
        return;
    Refill(true);
    HideApplyButton();
}

void CWndEvents::OnTextChanged()
{
    if (quiet_)
        return;
    textIsOurs_ = false;
    Highlight();
    if (ButtonPtr apply = topButtons.Find(ID_EVENTS_APPLY); apply && !apply->visible) {
        apply->visible = true;
        update();
    }
}

void CWndEvents::Highlight()
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed || quiet_)
        return;
    quiet_ = true;
    QTextDocument* doc = editor_->document();
    const QTextCursor user = editor_->textCursor();
    const bool caretOnly = !user.hasSelection();
    int caret = user.position();
    const QTextCharFormat timeFormat = ColourFormat(kEventTimeLineColour);
    const QTextCharFormat textFormat = ColourFormat(kEventTextColour);
    QTextCursor edit(doc);
    edit.beginEditBlock();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QString line = block.text();
        if (Trim(line.toStdString(), kEventsWhite).empty())
            continue;
        const int d = block.position();
        const int e = d + static_cast<int>(line.size());
        edit.setPosition(d);
        edit.setPosition(e, QTextCursor::KeepAnchor);
        const double t = LineTime(*bed, line);
        if (t == 0) {
            edit.setCharFormat(textFormat);
            continue;
        }
        // A time line the user is typing in, or any while a range is
        // selected, stays as typed.
        if (!caretOnly || (caret >= d && caret <= e))
            continue;
        edit.setCharFormat(timeFormat);
        const QString normal = QString::fromStdString(EventTimeLine(*bed, t));
        if (line != normal) {
            edit.insertText(normal, timeFormat);
            if (caret > e)
                caret += static_cast<int>(normal.size()) - static_cast<int>(line.size());
        }
    }
    edit.endEditBlock();
    if (caretOnly) {
        QTextCursor back = editor_->textCursor();
        back.setPosition(std::min(caret, doc->characterCount() - 1));
        editor_->setTextCursor(back);
    }
    editor_->setCurrentCharFormat(textFormat);
    quiet_ = false;
}

void CWndEvents::AddEventLine()
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    std::string text = RTrim(editor_->toPlainText().toStdString(), kEventsWhite);
    if (!text.empty())
        text += "\n\n";
    text += EventTimeLine(*bed, ClockNow()) + "\n";
    editor_->setPlainText(QString::fromStdString(text));
    QTextCursor end = editor_->textCursor();
    end.movePosition(QTextCursor::End);
    editor_->setTextCursor(end);
    editor_->ensureCursorVisible();
    editor_->setFocus();
    Highlight();
    MakeEditorKeyboardOwner();
    bed->MarkModified();
}

void CWndEvents::Apply()
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed || !bed->GetEventTrack())
        return;
    Highlight();
    const EventsTextResult result = ApplyEventsText(*bed, editor_->toPlainText().toStdString());
    if (result == EventsTextResult::OutOfRange) {
        // The user's text and the Apply button stay.
        ShowMessageBox(kEventOutOfRangeMessage, "", MB_OK);
        return;
    }
    Refill(false);
    editor_->setFocus();
    HideApplyButton();
    MakeEditorKeyboardOwner();
}

void CWndEvents::CentreOnLineAt(int position)
{
    DISPLAY* bed = App().CurrentBed();
    CMRWnd* w = MainWindow();
    if (!bed || !w)
        return;
    double running = bed->GetStartTime();
    for (QTextBlock block = editor_->document()->begin(); block.isValid(); block = block.next()) {
        const QString line = block.text();
        if (Trim(line.toStdString(), kEventsWhite).empty())
            continue;
        if (const double t = LineTime(*bed, line); t != 0)
            running = t;
        const int d = block.position(), e = d + static_cast<int>(line.size());
        if (position < d || position > e)
            continue;
        if (running == 0)
            return;
        const int width = w->TrackArea().Width() - bed->View().nameColumnWidth;
        const double scale = w->ScaleInUse(*bed);
        if (scale > 0)
            w->ScrollToTime(running + (width / 2) / scale);
        w->update();
        return;
    }
}

void CWndEvents::MakeEditorKeyboardOwner()
{
    if (CMRWnd* w = MainWindow())
        w->GiveKeysTo(editor_);
}

bool CWndEvents::OnCommand(uint64_t commandId)
{
    switch (commandId) {
    case ID_EVENTS_ADD: AddEventLine(); return true;
    case ID_EVENTS_APPLY: Apply(); return true;
    case ID_EVENTS_PRESET: {
        CDlgEditEvtPreset dialog(this);
        dialog.exec();
        return true;
    }
    default: return CWndBarList::OnCommand(commandId);
    }
}

void CWndEvents::OnWheel(int delta)
{
    QWheelEvent wheel(QPointF(), QPointF(), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(editor_->viewport(), &wheel);
}

bool CWndEvents::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == editor_->viewport() && e->type() == QEvent::MouseButtonPress) {
        const auto* mouse = static_cast<QMouseEvent*>(e);
        if (mouse->button() == Qt::LeftButton) {
            MakeEditorKeyboardOwner();
            editor_->setFocus();
            CentreOnLineAt(editor_->cursorForPosition(mouse->position().toPoint()).position());
        }
    }
    return CWndBarList::eventFilter(watched, e);
}
