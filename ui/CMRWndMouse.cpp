// Mouse interaction of the main window: buttons, tabs, splitters, row
// borders, the time strip and the track list's bar, selection of track
// names and reordering, panning the view, time selections in the axis with
// their two handles, placing and moving events, the right button's menu and
// the wheel. Every drag begins at a left press and ends at its release; in
// between Qt delivers the moves to this window even outside it.
#include "app/MRApp.h"
#include "core/Clock.h"
#include "core/Display.h"
#include "core/Prompts.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "core/TrackView.h"
#include "devices/Device.h"

#include "ui/CMRWnd.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "ui/CommandIds.h"
#include "ui/Resources.h"
#include "ui/Tooltip.h"
#include "ui/view/TrackViewPaint.h"

namespace {

constexpr double kFollowPauseSec = 3;  // playback waits this long after the user moved the view
constexpr int kEventHitPx = 4;         // an event marker is hit within this many pixels
constexpr int kEventClickSlopPx = 3;   // an event moved this far or less was clicked
constexpr int kHandleReachPx = 10;     // the selection's handles reach this far out
constexpr int kClickSlopPx = 5;        // a wave-area press that moved less is a click
constexpr int kMinRowHeight = 20;
constexpr int kListAutoScrollPx = 10;
constexpr int kMinThumbPx = 20;

bool IsZero(POINT p)
{
    return p.x == 0 && p.y == 0;
}

POINT ToPoint(QPointF p)
{
    const QPoint q = p.toPoint();
    return POINT{q.x(), q.y()};
}

void PauseFollowing(DISPLAY& bed)
{
    if (bed.IsPlaying())
        bed.View().followPause = ClockNow() + kFollowPauseSec;
}

// Selects exactly the tracks of the display order from a to b, both
// included, whichever comes first. Nothing when either is not shown.
void SelectOrderRange(DISPLAY& bed, const TRACK* a, const TRACK* b)
{
    const auto lock = bed.LockTrackList();
    const std::vector<TRACK*>& order = bed.TrackOrderLocked();
    const auto ia = std::find(order.begin(), order.end(), a), ib = std::find(order.begin(), order.end(), b);
    if (ia == order.end() || ib == order.end())
        return;
    const auto lo = std::min(ia, ib), hi = std::max(ia, ib);
    for (auto it = order.begin(); it != order.end(); ++it)
        (*it)->selected = it >= lo && it <= hi ? 1 : 0;
}

// The event record under x: the first (or, with last, the last) in time
// order whose marker stands less than kEventHitPx from x.
const REC* EventAtX(const CMRWnd& wnd, const DISPLAY& bed, int x, bool last)
{
    const TRACK* events = bed.GetEventTrack();
    if (!events)
        return nullptr;
    const REC* found = nullptr;
    const auto lock = events->LockShared();
    for (const auto& r : events->recs) {
        if (std::abs(wnd.XAtTime(bed, r->dt) - x) < kEventHitPx) {
            found = r.get();
            if (!last)
                break;
        }
    }
    return found;
}

}  // namespace

bool SPLITTER::Begin(POINT point)
{
    if (!rect.Contains(point.x, point.y))
        return false;
    dragging = 1;
    dragStart = point;
    sizeAtDragStart = sizeAfter + sizeBefore;
    return true;
}

void SPLITTER::Drag(POINT point)
{
    if (!dragging)
        return;
    const int c = vertical ? point.y : point.x;
    const int b = vertical ? dragStart.y : dragStart.x;
    auto limit = [this](int v) {
        v = std::max(v, 1);
        return maximum != 0 ? std::min(v, maximum) : v;
    };
    if (sizeAfter != 0)
        sizeAfter = limit(b + sizeAtDragStart - c);
    if (sizeBefore != 0)
        sizeBefore = limit(sizeAtDragStart + c - b);
}

uint32_t CMRWnd::MouseFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    uint32_t flags = 0;
    if (buttons & Qt::LeftButton)
        flags |= MK_LBUTTON;
    if (modifiers & Qt::ShiftModifier)
        flags |= MK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        flags |= MK_CONTROL;
    return flags;
}

double CMRWnd::TimeAtX(const DISPLAY& bed, int x) const
{
    return ViewXToTime(trackArea.right, bed.PlayTime(), ScaleInUse(bed), x);
}

int CMRWnd::XAtTime(const DISPLAY& bed, double t) const
{
    return ViewTimeToX(trackArea.right, bed.PlayTime(), ScaleInUse(bed), t);
}

void CMRWnd::DeselectAll(DISPLAY& bed)
{
    const auto lock = bed.LockTrackList();
    for (TRACK* t : bed.TrackListLocked())
        t->selected = 0;
}

void CMRWnd::ShowEventDialog(std::unique_ptr<STR> fresh, const REC* existing)
{
    // The panes install the dialog with the window; a window made without
    // them (a test's) has none and marks nothing.
    if (eventDialog)
        eventDialog(std::move(fresh), existing);
}

// ---------------------------------------------------------------- Qt events

void CMRWnd::mousePressEvent(QMouseEvent* e)
{
    const POINT p = ToPoint(e->position());
    const uint32_t flags = MouseFlags(e->buttons(), e->modifiers());
    // A press anywhere on the window (bars, tabs, buttons, tracks) gives the
    // keys back to the view.
    setFocus(Qt::MouseFocusReason);
    inputPane = nullptr;
    if (e->button() == Qt::RightButton) {
        OnRButtonDown(flags, p);
        return;
    }
    if (e->button() != Qt::LeftButton)
        return;
    const int code = HitTest(QPoint(p.x, p.y));
    if (code != HT_CLIENT)
        OnNcLButtonDown(code, p);
    else
        OnLButtonDown(flags, p);
}

void CMRWnd::mouseMoveEvent(QMouseEvent* e)
{
    OnMouseMove(MouseFlags(e->buttons(), e->modifiers()), ToPoint(e->position()));
}

void CMRWnd::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonUp(MouseFlags(e->buttons(), e->modifiers()), ToPoint(e->position()));
}

void CMRWnd::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const POINT p = ToPoint(e->position());
    const int code = HitTest(QPoint(p.x, p.y));
    if (code != HT_CLIENT)
        OnNcLButtonDblClk(code);
    else
        OnLButtonDblClk(MouseFlags(e->buttons(), e->modifiers()), p);
}

void CMRWnd::wheelEvent(QWheelEvent* e)
{
    const QPoint a = e->angleDelta();
    // Some systems turn Shift+wheel into a horizontal wheel.
    const int delta = a.y() != 0 ? a.y() : a.x();
    OnMouseWheel(MouseFlags(e->buttons(), e->modifiers()), delta, ToPoint(e->position()));
}

// ---------------------------------------------------------------- handlers

void CMRWnd::OnNcLButtonDown(int code, POINT p)
{
    MRApp& app = App();
    const bool patientBox = patientBoxRect.Contains(p.x, p.y) && app.IsOnline();
    if (patientBox && app.IsRecorderMode()) {
        OnCommand(ID_PATIENT_ID);
        return;
    }
    // While the bars are hidden the caption only moves the window.
    const bool hidden = !patientBox && IsAutoHidden();
    if (!hidden && code == HT_CAPTION && windowButtons.OnClick(this, QPoint(p.x, p.y)))
        return;
    // The window system moves and sizes the frameless window.
    QWindow* win = windowHandle();
    if (!win)
        return;
    switch (code) {
    case HT_CAPTION: win->startSystemMove(); break;
    case HT_LEFT: win->startSystemResize(Qt::LeftEdge); break;
    case HT_RIGHT: win->startSystemResize(Qt::RightEdge); break;
    case HT_TOP: win->startSystemResize(Qt::TopEdge); break;
    case HT_BOTTOM: win->startSystemResize(Qt::BottomEdge); break;
    case HT_TOPLEFT: win->startSystemResize(Qt::TopEdge | Qt::LeftEdge); break;
    case HT_TOPRIGHT: win->startSystemResize(Qt::TopEdge | Qt::RightEdge); break;
    case HT_BOTTOMLEFT: win->startSystemResize(Qt::BottomEdge | Qt::LeftEdge); break;
    case HT_BOTTOMRIGHT: win->startSystemResize(Qt::BottomEdge | Qt::RightEdge); break;
    default: break;
    }
}

void CMRWnd::OnNcLButtonDblClk(int code)
{
    if (IsAutoHidden()) {
        lastInputTime = ClockNow();
        RecalcLayout(true);
        return;
    }
    if (code != HT_CAPTION)
        return;
    OnCommand(maximized ? ID_NORMALIZE : ID_MAXIMIZE);
}

// A press on the frame around the track view: the tabs, hidden bars and the
// buttons. True when the press ends there.
bool CMRWnd::PressFrame(POINT p)
{
    MRApp& app = App();
    const int x = p.x, y = p.y;
    const QPoint qp(x, y);
    if (tabBarRect.Contains(x, y)) {
        if (!tabButtons.OnClick(this, qp) && hoverTab)
            app.Beds().SetCurrent(hoverTab);
        RecalcLayout(true);
        update();
        return true;
    }
    if (IsAutoHidden())
        return true;
    lastInputTime = ClockNow();
    mousePoint = p;
    setFocus(Qt::MouseFocusReason);
    inputPane = nullptr;

    if (windowButtons.OnClick(this, qp) || transportButtons.OnClick(this, qp) || fitButtons.OnClick(this, qp))
        return true;
    if (toolbarRect.Contains(x, y) && toolButtons.OnClick(this, qp))
        return true;
    if (sideBarRect.Contains(x, y) && paneButtons.OnClick(this, qp))
        return true;
    return trackArea.Contains(x, y) && (trackButtons.OnClick(this, qp) || deviceButtons.OnClick(this, qp));
}

// A press on a row border in the name column or on a splitter starts
// resizing it. Rows scrolled above the track area have their borders
// outside it: those are not dragged.
bool CMRWnd::PressBorder(DISPLAY& bed, POINT p)
{
    if (p.x < bed.View().nameColumnWidth && trackArea.Contains(p.x, p.y)) {
        if (TRACK* t = HitTrackBorder(p.y)) {
            resizeTrack = t;
            bed.View().drag = DragMode::RowHeight;
            return true;
        }
    }
    for (SPLITTER* s : {&nameSplitter, &paneSplitter, &logSplitter}) {
        // The name column has no divider in monitor view.
        if (s == &nameSplitter && App().monitorView)
            continue;
        if (s->Begin(p)) {
            RecalcLayout(true);
            update();
            return true;
        }
    }
    return false;
}

// The time bar: its thumb is dragged; elsewhere the view centres on the
// clicked time.
void CMRWnd::PressTimeBar(DISPLAY& bed, uint32_t flags, POINT p)
{
    SCRBAR timeBar = GetTimeBar(bed);
    const double start = bed.GetStartTime();
    if (timeBar.HitThumb(p.x, p.y)) {
        const double head = bed.PlayTime();
        PauseFollowing(bed);
        bed.AnchorPlay(ClockNow(), head);
        bed.View().pressRef = head;
        dragStart = p;
        bed.View().drag = DragMode::TimeBar;
    } else if (timeBar.page < timeBar.total) {
        timeBar.SetPos(ViewEndAtOverviewX(bed, trackArea, p.x, ScaleInUse(bed)) - start - timeBar.page);
        StoreTimeBar(bed, timeBar);
        ScrollToTime(start + timeBar.position + timeBar.page);
    }
    OnMouseMove(flags, p);
}

// The track list's bar: its thumb is dragged; elsewhere the list jumps so
// that the thumb centres on the press.
void CMRWnd::PressTrackBar(DISPLAY& bed, uint32_t flags, POINT p)
{
    SCRBAR listBar = GetTrackBar(bed);
    if (listBar.HitThumb(p.x, p.y)) {
        listPosAtDrag = static_cast<int32_t>(listBar.position);
        dragStart = p;
        bed.View().drag = DragMode::TrackBar;
    } else if (listBar.page > 0 && listBar.total > 0) {
        const double thumb = listBar.Length() * listBar.page / listBar.total;
        listBar.SetPos((p.y - thumb / 2 - listBar.rect.top) * listBar.total / listBar.page);
        StoreTrackBar(bed, listBar);
    }
    OnMouseMove(flags, p);
}

// A pan of the view (or, released in place, a click); the list scrolls
// with it from listPos.
void CMRWnd::BeginPan(DISPLAY& bed, POINT p, int32_t listPos)
{
    bed.View().drag = DragMode::Pan;
    bed.View().pressRef = bed.PlayTime();
    dragStart = p;
    dragPoint = POINT{};
    listPosAtDrag = listPos;
}

// The event row: a marker under the press is dragged, elsewhere a new event
// is proposed at the pressed time.
void CMRWnd::PressEventRow(DISPLAY& bed, POINT p)
{
    PauseFollowing(bed);
    if (bed.View().drag == DragMode::NameRange)
        bed.View().drag = DragMode::None;
    if (ActiveEvent(bed))
        return;
    if (const REC* hit = EventAtX(*this, bed, p.x, false)) {
        SetActiveEvent(bed, hit);
        bed.View().drag = DragMode::Event;
        dragStart = p;
    } else {
        ShowEventDialog(std::make_unique<STR>(TimeAtX(bed, p.x), bed.NextEventName()), nullptr);
    }
}

// The name column: Shift extends the one selected track to the pressed one,
// Control toggles it, a press on a selected name may move the selection
// (Reorder), any other press selects the pressed track (or the device's
// tracks) and drags the selection on.
void CMRWnd::PressNames(DISPLAY& bed, uint32_t flags, POINT p)
{
    TRACK* track = nullptr;
    DEVICE* device = nullptr;
    for (const TRACK_ROW& r : bed.HitTestTracks(trackArea.left, trackArea.top, trackArea.right)) {
        if (r.Contains(p.x, p.y)) {
            track = r.track;
            device = r.device;
            break;
        }
    }
    if (flags & MK_SHIFT) {
        const std::vector<TRACK*> selected = bed.GetSelectedTracks();
        if (track && selected.size() == 1)
            SelectOrderRange(bed, selected.front(), track);
    } else if (flags & MK_CONTROL) {
        if (track) {
            const auto lock = bed.LockTrackList();
            track->selected = track->selected ? 0 : 1;
        }
    } else if (track && track->selected) {
        bed.View().drag = DragMode::Reorder;
        bed.View().pressRef = ClockNow();
        setCursor(Qt::SizeAllCursor);
    } else {
        bed.View().drag = DragMode::NameRange;
        DeselectAll(bed);
        dragPoint = dragStart = p;
        const auto lock = bed.LockTrackList();
        for (TRACK* t : bed.TrackOrderLocked())
            if ((track && t == track) || (device && t->device == device))
                t->selected = 1;
    }
}

// The track area, its event row and (while recording) the time axis.
void CMRWnd::PressTracks(DISPLAY& bed, uint32_t flags, POINT p)
{
    const int x = p.x, y = p.y;
    const int ncw = bed.View().nameColumnWidth;
    if (eventRowRect.Contains(x, y) && x > eventRowRect.left + ncw) {
        PressEventRow(bed, p);
    } else if (trackArea.Contains(x, y)) {
        PauseFollowing(bed);
        if (bed.View().drag == DragMode::Selection)
            bed.View().drag = DragMode::None;
        if (x >= trackArea.left + ncw)
            BeginPan(bed, p, static_cast<int32_t>(bed.View().trackScrollPos));
        else
            PressNames(bed, flags, p);
    } else if (flags & MK_SHIFT) {
        PauseFollowing(bed);
        if (bed.View().selStart != 0)
            bed.View().selEnd = TimeAtX(bed, x);
        DeselectAll(bed);
    } else {
        DeselectAll(bed);
        if (bed.View().drag == DragMode::Selection || bed.View().drag == DragMode::NameRange)
            bed.View().drag = DragMode::None;
        dragPoint = dragStart = POINT{};
        bed.View().selStart = bed.View().selEnd = 0;
    }
}

// The time axis of a bed that does not record: the selection's handles, the
// scale menu, or a new selection.
void CMRWnd::PressTimeAxis(DISPLAY& bed, POINT p)
{
    const int x = p.x;
    if (bed.View().drag == DragMode::NameRange)
        bed.View().drag = DragMode::None;
    const int xs = XAtTime(bed, bed.View().selStart), xe = XAtTime(bed, bed.View().selEnd);
    if (xs - kHandleReachPx < x && x < xs) {
        bed.View().drag = DragMode::SelectionStart;
        dragStart = p;
        bed.View().selStart = TimeAtX(bed, x);
    } else if (xe < x && x < xe + kHandleReachPx) {
        bed.View().drag = DragMode::SelectionEnd;
        dragPoint = p;
        bed.View().selEnd = TimeAtX(bed, x);
    } else if (x < rulerRect.left + bed.View().nameColumnWidth) {
        OnCommand(ID_SCALE_MENU);
        return;
    } else {
        bed.View().drag = DragMode::Selection;
        dragPoint = dragStart = p;
        bed.View().selStart = bed.View().selEnd = TimeAtX(bed, x);
    }
    // The selection is of what the user looks at: the end of a load keeps that view.
    NoteViewChosen(bed);
}

void CMRWnd::OnLButtonDown(uint32_t flags, POINT p)
{
    if (PressFrame(p))
        return;
    MRApp& app = App();
    DISPLAY* bed = app.CurrentBed();
    if (!bed)
        return;
    const int x = p.x, y = p.y;
    if (!(rulerRect.Contains(x, y) && x <= rulerRect.left + bed->View().nameColumnWidth))
        zoomMenuOpen = false;
    if (PressBorder(*bed, p))
        return;
    if (bed->View().timeBarRect.Contains(x, y))
        PressTimeBar(*bed, flags, p);
    else if (app.monitorView && trackArea.Contains(x, y))
        BeginPan(*bed, p, 0);
    else if (bed->View().trackBarRect.Contains(x, y))
        PressTrackBar(*bed, flags, p);
    else if (!rulerRect.Contains(x, y) || bed->IsRecording())
        PressTracks(*bed, flags, p);
    else
        PressTimeAxis(*bed, p);
    update();
}

// The pointer over the frame: hovered tabs and buttons, splitters being
// dragged, the cursor. The bed whose view the move goes on to, or null when
// the move ends here.
DISPLAY* CMRWnd::MoveOverFrame(POINT p)
{
    const int x = p.x, y = p.y;
    const QPoint qp(x, y);
    DISPLAY* tab = nullptr;
    if (tabBarRect.Contains(x, y))
        for (const auto& [b, r] : ListTabs())
            if (r.Contains(x, y))
                tab = b;
    const bool tabChanged = tab != hoverTab;
    hoverTab = tab;
    if (IsAutoHidden()) {
        if (tab || tabChanged)
            RecalcLayout(true);
        mousePoint = p;
        return nullptr;
    }
    for (SPLITTER* s : {&nameSplitter, &paneSplitter, &logSplitter}) {
        if (s->dragging) {
            s->Drag(p);
            RecalcLayout(true);
            mousePoint = p;
            update();
            return nullptr;
        }
    }
    bool hovered = false;
    for (BTNSET* set : {&windowButtons, &tabButtons, &fitButtons, &transportButtons, &toolButtons, &paneButtons}) {
        if (set->OnMouse(this, qp)) {
            hovered = true;
            break;
        }
    }
    if (!hovered && trackArea.Contains(x, y)) {
        trackButtons.OnMouse(this, qp);
        deviceButtons.OnMouse(this, qp);
    }
    UpdateCursor(HitTest(qp));
    DISPLAY* bed = App().CurrentBed();
    if (hovered || !bed) {
        mousePoint = p;
        update();
        return nullptr;
    }
    return bed;
}

// Dragging selected names near the list's ends scrolls it.
void CMRWnd::ScrollNamesAtEdge(DISPLAY& bed, int y)
{
    SCRBAR bar = GetTrackBar(bed);
    if (bar.total > bar.page) {
        const int third = trackArea.Height() / 3;
        if (y < trackArea.top + third)
            bar.SetPos(bar.position - kListAutoScrollPx);
        else if (y > trackArea.bottom - third)
            bar.SetPos(bar.position + kListAutoScrollPx);
        StoreTrackBar(bed, bar);
    }
}

void CMRWnd::DragTimeBarThumb(DISPLAY& bed, POINT p)
{
    SCRBAR bar = GetTimeBar(bed);
    if (!(bar.page < bar.total))
        return;
    const int length = bar.Length();
    const int thumb = std::max(static_cast<int>(length * bar.page / bar.total), kMinThumbPx);
    const int dx = p.x - dragStart.x;
    dragStart = p;
    // A bar no longer than its thumb cannot be dragged.
    if (length <= thumb)
        return;
    const double start = bed.GetStartTime();
    bar.SetPos(bar.position + (bar.total - bar.page) * dx / (length - thumb));
    PauseFollowing(bed);
    NoteViewChosen(bed);
    const double viewEnd = start + bar.position + bar.page;
    bed.SetPlayTime(viewEnd);
    // Playback goes on from where the thumb was left.
    bed.AnchorPlay(ClockNow(), viewEnd);
    bar.SetPos(viewEnd - start - bar.page);
    StoreTimeBar(bed, bar);
}

void CMRWnd::DragTrackBarThumb(DISPLAY& bed, POINT p)
{
    SCRBAR bar = GetTrackBar(bed);
    if (!(bar.total > bar.page))
        return;
    const int length = bar.Length();
    const int thumb = std::max(static_cast<int>(length * bar.page / bar.total), kMinThumbPx);
    const int dy = p.y - dragStart.y;
    dragStart = p;
    if (length > thumb) {
        bar.SetPos(bar.position + (bar.total - bar.page) * dy / (length - thumb));
        StoreTrackBar(bed, bar);
    }
}

// The tracks from the pressed name to the one under the pointer (kept
// inside the area) are the selection.
void CMRWnd::DragNameRange(DISPLAY& bed, POINT p)
{
    const RECT& a = trackArea;
    TRACK* from = TrackAt(bed, a, dragStart.x, dragStart.y);
    TRACK* to = TrackAt(bed, a, std::clamp(p.x, a.left + 1, a.right - 1), std::clamp(p.y, a.top + 1, a.bottom - 1));
    SelectOrderRange(bed, from, to);
}

void CMRWnd::DragNewSelection(DISPLAY& bed, POINT p)
{
    dragPoint = p;
    bed.View().selStart = TimeAtX(bed, dragStart.x);
    bed.View().selEnd = TimeAtX(bed, p.x);
    if (bed.View().selStart > bed.View().selEnd)
        std::swap(bed.View().selStart, bed.View().selEnd);
}

// The dragged event takes the time under the pointer.
void CMRWnd::MoveActiveEvent(DISPLAY& bed, int x)
{
    const REC* active = ActiveEvent(bed);
    TRACK* events = bed.GetEventTrack();
    if (!active || !events)
        return;
    const double t = TimeAtX(bed, x);
    if (events->MoveRecord(active, t))
        bed.MarkModified();
}

// The view follows the pointer from where the press found it; outside the
// monitor view the track list follows it vertically.
void CMRWnd::PanView(DISPLAY& bed, POINT p)
{
    const double start = bed.GetStartTime();
    const double viewEnd = bed.View().pressRef - (p.x - dragStart.x) / ScaleInUse(bed);
    NoteViewChosen(bed);
    bed.SetPlayTime(viewEnd);
    SCRBAR timeBar = GetTimeBar(bed);
    timeBar.SetPos(viewEnd - start - timeBar.page);
    StoreTimeBar(bed, timeBar);
    if (!App().monitorView) {
        SCRBAR listBar = GetTrackBar(bed);
        if (listBar.total > listBar.page) {
            listBar.SetPos(listPosAtDrag + dragStart.y - p.y);
            StoreTrackBar(bed, listBar);
        }
    }
}

// The row of the pressed border ends at the pointer (at least kMinRowHeight).
void CMRWnd::ResizeRow(DISPLAY& bed, int y)
{
    int top = 0;
    for (const TRACK_ROW& r : bed.HitTestTracks(trackArea.left, trackArea.top, trackArea.right))
        if (r.track == resizeTrack)
            top = r.top;
    {
        const auto lock = bed.LockTrackList();
        resizeTrack->height = std::max(kMinRowHeight, y - top);
    }
    RecalcLayout(true);
}

// One step of the drag the press started.
void CMRWnd::DragTo(DISPLAY& bed, POINT p)
{
    switch (bed.View().drag) {
    case DragMode::Reorder: ScrollNamesAtEdge(bed, p.y); break;
    case DragMode::TimeBar: DragTimeBarThumb(bed, p); break;
    case DragMode::TrackBar: DragTrackBarThumb(bed, p); break;
    case DragMode::NameRange: DragNameRange(bed, p); break;
    case DragMode::SelectionStart: bed.View().selStart = TimeAtX(bed, p.x); break;
    case DragMode::SelectionEnd: bed.View().selEnd = TimeAtX(bed, p.x); break;
    case DragMode::Selection: DragNewSelection(bed, p); break;
    case DragMode::Event: MoveActiveEvent(bed, p.x); break;
    case DragMode::Pan:
        if (!IsZero(dragStart))
            PanView(bed, p);
        break;
    case DragMode::RowHeight:
        if (resizeTrack)
            ResizeRow(bed, p.y);
        break;
    case DragMode::None: break;
    }
}

void CMRWnd::OnMouseMove(uint32_t flags, POINT p)
{
    DISPLAY* bed = MoveOverFrame(p);
    if (!bed)
        return;
    UpdateHoverRow(p);
    RecalcLayout(true);
    if (flags & MK_LBUTTON) {
        HideTooltip();
        DragTo(*bed, p);
    }
    mousePoint = p;
    bed->View().lastPointerMove = ClockNow();
    ShowStatusBandTooltip(*bed, p);
    update();
}

void CMRWnd::ShowStatusBandTooltip(DISPLAY& bed, POINT p)
{
    // Over a band that shows less than its text (its brief, or the text cut
    // short), the tooltip shows the text whole.
    const std::string tip = statusRect.Contains(p.x, p.y) ? StatusBandTooltip(bed, statusRect) : std::string();
    if (tip.empty()) {
        HideTooltip(&statusRect);
        return;
    }
    const QPoint at = mapToGlobal(QPoint(statusRect.left, statusRect.bottom + 2));
    ShowTooltip(&statusRect, tip, at.x(), at.y());
}

void CMRWnd::OnLButtonUp(uint32_t, POINT p)
{
    if (IsAutoHidden())
        return;
    mousePoint = p;
    lastInputTime = ClockNow();
    for (SPLITTER* s : {&nameSplitter, &paneSplitter, &logSplitter}) {
        if (s->dragging) {
            s->dragging = 0;
            s->dragStart = POINT{};
            s->sizeAtDragStart = 0;
            RecalcLayout(true);
            update();
            return;
        }
    }
    MRApp& app = App();
    if (DISPLAY* bed = app.CurrentBed()) {
        BedView& view = bed->View();
        if (view.Dragging(DragMode::Reorder)) {
            if (ClockNow() - view.pressRef > kReorderAfterSec) {
                DropTracks(p.y);
                update();
            } else {
                bed->SelectTrack(TrackAt(*bed, trackArea, p.x, p.y));
            }
            view.pressRef = 0;
        }
        if (resizeTrack) {
            resizeTrack = nullptr;
            view.drag = DragMode::None;
            return;
        }
        if (ActiveEvent(*bed)) {
            if (const REC* hit = EventAtX(*this, *bed, p.x, true)) {
                if (std::abs(p.x - dragStart.x) + std::abs(p.y - dragStart.y) > kEventClickSlopPx) {
                    if (bed->IsRecording())
                        bed->WriteResetEvents();
                    PostEventsRefill(1);
                } else {
                    ShowEventDialog(nullptr, hit);
                }
            }
        }
        if (view.selStart > view.selEnd)
            std::swap(view.selStart, view.selEnd);
        const bool inWave = trackArea.Contains(p.x, p.y) && p.x >= trackArea.left + view.nameColumnWidth;
        if (inWave && !bed->IsRecording() && !app.monitorView && !IsZero(dragStart) &&
            !view.Dragging(DragMode::NameRange) &&
            std::trunc(std::hypot(p.x - dragStart.x, p.y - dragStart.y)) < kClickSlopPx)
            OnCommand(ID_SELECT_NONE);
        SetActiveEvent(*bed, nullptr);
        view.drag = DragMode::None;
        dragStart = dragPoint = POINT{};
    }
    RecalcLayout(true);
    UpdateCursor(HitTest(QPoint(p.x, p.y)));
    update();
}

void CMRWnd::OnRButtonDown(uint32_t, POINT p)
{
    MRApp& app = App();
    if (app.monitorView)
        return;
    if (dragStart.x != 0 && dragPoint.x != 0) {
        const int lo = std::min(dragStart.x, dragPoint.x), hi = std::max(dragStart.x, dragPoint.x);
        if (hi < 0 || lo > width())
            return;
    }
    TRACK* under = nullptr;
    if (DISPLAY* bed = app.CurrentBed()) {
        under = TrackAt(*bed, trackArea, p.x, p.y);
        if (!(bed->View().selStart != 0 && bed->View().selEnd != 0 && bed->View().selStart != bed->View().selEnd)) {
            TRACK* t = under;
            bool selected = false;
            if (t) {
                const auto lock = bed->LockTrackList();
                selected = t->selected != 0;
            }
            if (t && !selected)
                bed->SelectTrack(t);
        }
    }
    if (trackMenu)
        trackMenu->close();
    trackMenu = BuildMenu(kMenuTrack, this, this);
    if (!trackMenu)
        return;
    trackMenu->setAttribute(Qt::WA_DeleteOnClose);
    // The track under the pointer can be edited from here on any bed (a
    // live bed shows no row buttons), and the device information is here.
    trackMenu->addSeparator();
    if (under) {
        trackMenu->addAction("Edit Track", this, [this, under] {
            DISPLAY* bed = App().CurrentBed();
            if (!bed)
                return;
            {
                const auto lock = bed->LockTrackList();
                const auto& list = bed->TrackListLocked();
                if (std::find(list.begin(), list.end(), under) == list.end())
                    return;  // gone meanwhile
            }
            hoverTrack = under;
            OnCommand(ID_EDIT_TRACK);
        });
    }
    trackMenu->addAction("Device Information", this, [this] { OnCommand(ID_DEVICE_INFO); });
    trackMenu->popup(mapToGlobal(QPoint(p.x, p.y)));
    update();
}

void CMRWnd::OnMouseWheel(uint32_t flags, int delta, POINT p)
{
    MRApp& app = App();
    lastInputTime = ClockNow();
    if (app.monitorView || delta == 0)
        return;
    HideTooltip();
    DISPLAY* bed = app.CurrentBed();
    if (!bed || !trackArea.Contains(p.x, p.y))
        return;
    if ((flags & MK_CONTROL) || p.x < trackArea.left + bed->View().nameColumnWidth) {
        SCRBAR bar = GetTrackBar(*bed);
        bar.SetPos(bar.position - delta);
        StoreTrackBar(*bed, bar);
        UpdateButtons();
        update();
        return;
    }
    const int d = delta >= 0 ? 1 : -1;
    if (flags & MK_SHIFT) {
        // 100 pixels of time per message at any zoom.
        const double viewEnd = bed->PlayTime() + d * 100.0 / ScaleInUse(*bed);
        NoteViewChosen(*bed);
        bed->SetPlayTime(viewEnd);
        SCRBAR bar = GetTimeBar(*bed);
        bar.SetPos(viewEnd - bed->GetStartTime() - bar.page);
        StoreTimeBar(*bed, bar);
    } else if (!bed->IsLoading()) {
        for (const TRACK_ROW& r : bed->HitTestTracks(trackArea.left, trackArea.top, trackArea.right)) {
            if (!r.Contains(p.x, p.y))
                continue;
            if (r.track && r.track->showdsa && p.y > (r.top + r.bottom) / 2) {
                const auto lock = bed->LockTrackList();
                r.track->dsascale *= d > 0 ? 1.1f : 0.9f;
                update();
                return;
            }
            break;
        }
        if (d > 0)
            ZoomIn(*bed, p.x);
        else
            ZoomOut(*bed, p.x);
    }
    update();
}

// ---------------------------------------------------------------- dropped files

namespace {
// Longer paths are not taken from a drop.
constexpr size_t kMaxDropPathChars = 4096;
}  // namespace

std::vector<std::string> CMRWnd::DroppedPaths(const QMimeData& data)
{
    std::vector<std::string> paths;
    if (!data.hasUrls())
        return paths;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile())
            continue;
        std::string path = url.toLocalFile().toStdString();
        if (!path.empty() && path.size() <= kMaxDropPathChars)
            paths.push_back(std::move(path));
    }
    return paths;
}

void CMRWnd::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData() && !DroppedPaths(*event->mimeData()).empty())
        event->acceptProposedAction();
}

void CMRWnd::dropEvent(QDropEvent* event)
{
    if (!event->mimeData())
        return;
    event->acceptProposedAction();
    OnDropFiles(DroppedPaths(*event->mimeData()));
}

void CMRWnd::OnDropFiles(std::vector<std::string> paths)
{
    DISPLAY* bed = App().CurrentBed();
    if (bed && bed->IsSaving()) {
        ShowMessageBox("Cannot drop files while saving");
        return;
    }
    if (paths.empty())
        return;
    setFocus();
    raise();
    activateWindow();
    MergeFiles(std::move(paths));
}
