// The division of the main window's client area, the tab strip, the hit
// test that makes the frameless window movable and resizable, the cursor,
// and the hover rows of the track view.
#include "app/AppBeds.h"
#include "app/MRApp.h"
#include "core/Clock.h"
#include "core/Display.h"
#include "core/Track.h"
#include "core/TrackView.h"
#include "devices/Device.h"

#include "ui/CMRWnd.h"

#include <QCursor>

#include <algorithm>
#include <cstdlib>

#include "ui/CommandIds.h"
#include "ui/Fonts.h"
#include "ui/Resources.h"
#include "ui/view/TrackViewPaint.h"

namespace {

constexpr int kMaximizedInset = 5;
constexpr int kLogMinRest = 180;  // the log pane leaves at least this much above it
constexpr int kMargin = 10;
constexpr int kGap = 5;
// Four pixels on each side: in a window 800 wide HitTest takes x 0 to 3 as the left edge and 796
// to 799 as the right.
constexpr int kBorder = 4;
// In a narrower window the step buttons are still laid out from x = 500 leftwards, so they run
// past the window's edge instead of sliding over the record, play and stop buttons.
constexpr int kBottomBarMinRight = 500;
constexpr int kTabCharWidth = 6;
constexpr int kTabPadChars = 15;
constexpr int kTabRoomForButtons = 88;
constexpr int kTrackBorderSlop = 5;
constexpr int kTrackBorderGripRight = 50;
constexpr uint32_t kTabHover = 0x646464;
constexpr uint32_t kTabCurrent = 0x505050;
constexpr int kBitmapFile = 104;
constexpr int kBitmapPatient = 317;
constexpr int kBitmapNoPatient = 102;

// A window too small for its strips gives rectangles with negative sizes; they are cut to zero
// here so that Qt gets a valid geometry.
void MovePane(QWidget* pane, const RECT& r)
{
    if (pane)
        pane->setGeometry(r.left, r.top, std::max(0, r.Width()), std::max(0, r.Height()));
}

// Runs on every layout, so a pane already in the wanted state is left alone.
void ShowPane(QWidget* pane, bool show)
{
    if (!pane || pane->isVisible() == show)
        return;
    pane->setVisible(show);
    if (show)
        pane->update();
}

}  // namespace

// True after kAutoHideAfterSec without input, in recorder mode with the monitor view on, while the
// current bed records or there is no bed. The answer depends on the clock and can change between
// two calls, which is why RecalcLayout asks once and passes the result on.
bool CMRWnd::IsAutoHidden() const
{
    MRApp& app = App();
    if (!app.IsRecorderMode() || !app.monitorView)
        return false;
    if (DISPLAY* bed = app.CurrentBed(); bed && !bed->IsRecording())
        return false;
    return ClockNow() - lastInputTime > kAutoHideAfterSec;
}

// The monitor view has one fixed scale and leaves the bed's own hscale untouched, so the zoom is
// still there when that view is left.
double CMRWnd::ScaleInUse(const DISPLAY& bed) const
{
    return App().monitorView ? kMonitorViewPixelsPerSec : bed.View().hscale;
}

// Works from the edges inwards: w starts as the room under the caption, each strip is cut off it
// in turn, and what is left becomes trackArea. Every rectangle depends on the cuts before it, so
// moving a step moves everything after it. The argument is ignored.
void CMRWnd::RecalcLayout(bool)
{
    MRApp& app = App();
    // Without a bed the strips are still laid out, so that the caption, the
    // tab strip and the window's buttons show.
    DISPLAY* bed = app.CurrentBed();
    const bool hidden = IsAutoHidden();
    const bool monitor = app.monitorView;
    RECT client{0, 0, width(), height()};
    if (isMaximized())
        client = RECT{client.left + kMaximizedInset, client.top + kMaximizedInset, client.right - kMaximizedInset,
                      client.bottom - kMaximizedInset};
    const int L = client.left, T = client.top, R = client.right, B = client.bottom;

    logSplitter.maximum = B - T - kLogMinRest;
    RECT w{L, T + kCaptionHeight, R, B};

    // Log pane at the bottom.
    RECT logRect;
    if (logShown) {
        const int h = logSplitter.sizeAfter;
        // With B = 800 and a log height of 200 the pane spans 600 to 795, the splitter 590 to 595,
        // and the rest of the window ends at 595.
        logRect = RECT{L + kGap, B - h, R - kGap, B - kGap};
        w.bottom = B - kGap - h;
        logSplitter.rect = RECT{L, w.bottom - kGap, R, w.bottom};
    } else {
        logSplitter.rect = RECT{};
    }
    if (logRect != logPaneRect) {
        MovePane(paneLog, logRect);
        logPaneRect = logRect;
    }
    ShowPane(paneLog, logShown != 0);

    w.left += kMargin;
    w.right -= kMargin;

    // Tool bar with the pane toggles at its right. The toggles' strip is as
    // wide as the pane under it while a pane shows, else as the toggles.
    const int s = paneSplitter.sizeAfter;
    const PaneMode pane = paneMode;
    if (!hidden) {
        // The buttons must be placed first, since the left end of the strip is read from their
        // rectangles.
        paneButtons.LayoutRight(w.right, w.top + 7);
        int barLeft = w.right;
        for (const ButtonPtr& b : paneButtons)
            if (b->visible && !b->groupHidden)
                barLeft = std::min(barLeft, b->rect.left - kGap);
        if (pane != PaneMode::None)
            barLeft = std::min(barLeft, w.right - s);
        sideBarRect = RECT{barLeft, w.top, w.right, w.top + kToolbarHeight};
        toolbarRect = RECT{w.left - kGap, w.top, sideBarRect.left, w.top + kToolbarHeight - 2};
        w.top += kToolbarHeight;
    } else {
        // While the bars are hidden, sideBarRect and toolbarRect are not updated, so their values
        // say nothing about what shows.
        w.top += kCaptionHeight;
    }
    w.bottom -= kGap;

    // Side pane.
    RECT paneRect;
    if (pane != PaneMode::None) {
        paneRect = RECT{w.right - s, w.top, w.right, w.bottom};
        // With w.right = 990 and a pane width of 300 the pane spans 690 to 990, the tracks end at
        // 680, and the splitter lies in the margin between, 680 to 685.
        w.right = w.right - kMargin - s;
        paneSplitter.rect = RECT{w.right, w.top, w.right + kGap, w.bottom};
    } else {
        paneSplitter.rect = RECT{};
    }
    // The three panes share one rectangle and are moved together, hidden ones too, so changing
    // from one to another needs no move.
    if (paneRect != sidePaneRect) {
        MovePane(paneDevice, paneRect);
        MovePane(paneFilter, paneRect);
        MovePane(paneEvents, paneRect);
        sidePaneRect = paneRect;
    }
    // A file has no device pane, yet the room for it stays reserved as long as the mode is
    // Devices.
    ShowPane(paneDevice, pane == PaneMode::Devices && bed && !bed->IsFile());
    ShowPane(paneFilter, pane == PaneMode::Filters);
    ShowPane(paneEvents, pane == PaneMode::Events);

    // The width belongs to the window's splitter and is copied to whichever bed is current, so it
    // carries over when beds are switched. The time page and the splitter's rectangle below read
    // it from the bed.
    if (bed)
        bed->View().nameColumnWidth = nameSplitter.sizeBefore;

    // Tabs.
    if (monitor && app.Beds().Snapshot().size() <= 1) {
        tabBarRect = RECT{};
    } else {
        tabBarRect = RECT{w.left - kGap, w.top, w.right, w.top + kTabStripHeight};
        w.top += kTabStripHeight;
    }

    // The status text of a bed with data (a recording's folder, a file
    // opened, a save under way) stands in a band of its own above the
    // tracks, so that it covers no trace; the band grows with the text up
    // to a quarter of the room below it.
    statusRect = RECT{};
    if (bed) {
        const size_t most = StatusBandMostLines(w.Height());
        if (const int h = StatusBandHeight(StatusBandLines(*bed, w.Width(), most).lines.size()); h > 0) {
            statusRect = RECT{w.left, w.top, w.right, w.top + h};
            w.top += h + kGap;
        }
    }

    // Time axis and event ruler.
    if (monitor) {
        rulerRect = RECT{};
        eventRowRect = RECT{};
    } else {
        rulerRect = RECT{w.left, w.top, w.right, w.top + kTimeAxisHeight};
        eventRowRect = RECT{w.left, w.top + kTimeAxisHeight, w.right, w.top + kTimeAxisHeight + kEventRulerHeight};
        w.top += kTimeAxisHeight + kEventRulerHeight;
    }

    // PlaceBottomBar takes the bar's height off w itself; without a bed the same height is taken
    // here, so the track area ends at the same place. With the bars hidden nothing is taken.
    if (!hidden && bed)
        PlaceBottomBar(*bed, w);
    else if (!hidden)
        w.bottom -= kBottomBarHeight;

    if (!bed) {
        trackArea = w;
        PlaceCaptionButtons(hidden, L, T, R);
        return;
    }
    // Track list scroll bar.
    SCRBAR trackBar = GetTrackBar(*bed);
    if (monitor) {
        trackBar.rect = RECT{};
    } else {
        // Rows are measured at full width, before a scroll bar narrows w. The content height is
        // the distance from the first row's top to the last row's bottom, zero without rows.
        const std::vector<TRACK_ROW> rows = bed->HitTestTracks(w.left, w.top, w.right, bed->View().placedWhileLoading);
        const int content = rows.empty() ? 0 : rows.back().bottom - rows.front().top;
        trackBar.SetTotal(content);
        trackBar.SetPage(w.bottom - w.top);
        if (trackBar.total > trackBar.page) {
            trackBar.rect = RECT{w.right - kTrackBarWidth, w.top, w.right, w.bottom - 2};
            // Must happen before trackArea is set, or the traces would run under the scroll bar.
            w.right -= kTrackBarWidth;
        } else {
            trackBar.rect = RECT{};
        }
    }
    // trackBar is a local copy; its new range and rectangle take effect when stored.
    StoreTrackBar(*bed, trackBar);

    trackArea = w;

    // Time scroll: the view's right edge is the play head.
    SCRBAR timeBar = GetTimeBar(*bed);
    // The page is the time that fits right of the name column at the scale in use. It has to be
    // set before the position, which is computed from it.
    timeBar.SetPage(VisibleSpan(trackArea, bed->View().nameColumnWidth, ScaleInUse(*bed)));
    const double start = bed->GetStartTime(), head = bed->PlayTime();
    // A start or head of zero means there is no time to place, and the position stays. Otherwise,
    // with start 1000, head 1600 and a page of 60, the position is 540, so the view covers 540 to
    // 600 and ends at the head.
    if (start != 0 && head != 0)
        timeBar.SetPos(head - start - timeBar.page);
    StoreTimeBar(*bed, timeBar);

    const int n = bed->View().nameColumnWidth;
    nameSplitter.rect = RECT{trackArea.left + n - 5, rulerRect.top, trackArea.left + n + 5, trackArea.bottom};

    PlaceCaptionButtons(hidden, L, T, R);
    UpdateButtons();
}

// x is the left end of the buttons placed so far and finally the right end of the caption. Hidden
// bars leave it at R, so the caption then spans the full width.
void CMRWnd::PlaceCaptionButtons(bool hidden, int L, int T, int R)
{
    // Caption buttons, right to left without gaps.
    int x = R;
    if (!hidden) {
        x = R - 1;
        const int y = T + 1;
        // An id without a button leaves x alone, so its neighbours close up.
        auto place = [&](uint64_t id, bool visible, bool advance) {
            ButtonPtr b = windowButtons.Find(id);
            if (!b)
                return;
            b->visible = visible;
            const int bw = b->image.Width(), bh = b->image.Height();
            if (advance)
                x -= bw;
            b->rect = RECT{x, y, x + bw, y + bh};
        };
        place(ID_CLOSE, true, true);
        place(ID_NORMALIZE, maximized, true);
        // Shares the slot of the normalize button, which has already moved x whether visible or
        // not. With R = 1000 and images 30 wide, close starts at 969, both of these at 939 and
        // minimize at 909.
        place(ID_MAXIMIZE, !maximized, false);
        place(ID_MINIMIZE, true, true);
    }
    captionRect = RECT{L, T, x, T + kCaptionHeight};
}

// One group of buttons grows from the left, the other from the right, and the time strip gets the
// room between them. All heights are measured from the old w.bottom, so the bar is cut off w last.
void CMRWnd::PlaceBottomBar(DISPLAY& bed, RECT& w)
{
    const int y = w.bottom - 55;
    int x = w.left;
    auto placeAt = [&](const ButtonPtr& b, int left) {
        b->rect = RECT{};
        const int bw = b->GetWidth(), bh = b->GetHeight();
        b->rect = RECT{left, y, left + bw, y + bh};
        return bw;
    };
    if (ButtonPtr rec = transportButtons.Find(ID_START_RECORDING)) {
        if (bed.IsLive()) {
            rec->visible = true;
            x += placeAt(rec, x) + kGap;
            rec->active = bed.IsRecording() || bed.IsWaitingForPatient();
        } else {
            // x does not advance here, so the play button moves into the free place.
            rec->visible = false;
        }
    }
    if (ButtonPtr play = transportButtons.Find(ID_PLAY)) {
        x += placeAt(play, x) + kGap;
        play->active = bed.IsPlaying();
    }
    if (ButtonPtr stop = transportButtons.Find(ID_STOP_RECORDING)) {
        x += placeAt(stop, x) + kGap;
        stop->active = !bed.IsRecording() && !bed.IsPlaying();
    }
    const int stripLeft = x + kGap;
    int r = std::max(w.right, kBottomBarMinRight);
    if (!App().monitorView && bed.ShowsFile()) {
        if (ButtonPtr fit = fitButtons.Find(ID_FIT_TO_WINDOW, 234)) {
            // The left position passed to placeAt is computed from GetWidth before placeAt empties
            // the rectangle, so it is emptied here already.
            fit->rect = RECT{};
            r -= placeAt(fit, r - fit->GetWidth()) + kGap;
        }
    }
    // Placed from right to left, hence the reverse order: on screen they read first, previous,
    // next, last.
    for (uint64_t id : {ID_GO_LAST, ID_GO_NEXT, ID_GO_PREV, ID_GO_FIRST}) {
        if (ButtonPtr b = transportButtons.Find(id)) {
            b->rect = RECT{};
            r -= placeAt(b, r - b->GetWidth()) + kGap;
        }
    }
    bed.View().timeBarRect = RECT{stripLeft, w.bottom - kTimeStripHeight, r - kGap, w.bottom};
    w.bottom -= kBottomBarHeight;
}

// Lays out every bed's tab but returns those of tabPage, and sets tabPageCount on the way. The
// Ctrl+digit and Ctrl+Tab code relies on both when it steps tabPage to find a bed. A page past the
// last gives an empty list.
std::vector<std::pair<DISPLAY*, RECT>> CMRWnd::ListTabs()
{
    std::vector<std::pair<DISPLAY*, RECT>> tabs;
    int x = tabBarRect.left + 5;
    int page = 0;
    {
        auto holder = App().Beds().LockDisplaysShared();
        for (DISPLAY* bed : holder.Beds()) {
            const std::string title = bed->IsFile() ? FileStem(*bed) : bed->GetName();
            // Estimated from the title's length, not measured with a font, so no canvas is needed:
            // a title of 5 characters gives (5 + 15) * 6 = 120 pixels.
            const int width = (static_cast<int>(title.size()) + kTabPadChars) * kTabCharWidth;
            // With a strip from 0 to 400 the limit is 312: tabs of 120 start at 5 and 125, and a
            // third, which would end at 365, starts the next page at 5.
            if (x + width > tabBarRect.right - kTabRoomForButtons) {
                ++page;
                x = tabBarRect.left + 5;
            }
            if (page == tabPage)
                tabs.emplace_back(bed, RECT{x, tabBarRect.top, x + width, tabBarRect.bottom});
            x += width;
        }
    }
    tabPageCount = page + 1;
    return tabs;
}

void CMRWnd::DrawTabs(Canvas& canvas, const RECT& strip)
{
    // Loaded at the first paint and kept for the life of the program.
    static Canvas fileIcon, patientIcon, noPatientIcon;
    if (fileIcon.IsEmpty()) {
        fileIcon.LoadBitmapResource(kBitmapFile);
        patientIcon.LoadBitmapResource(kBitmapPatient);
        noPatientIcon.LoadBitmapResource(kBitmapNoPatient);
    }
    const QFont previous = canvas.SelectFont(GetUiFont(16));
    DISPLAY* current = App().CurrentBed();
    const bool monitor = App().monitorView;
    for (const auto& [bed, r] : ListTabs()) {
        if (bed == hoverTab)
            canvas.FillRect(r.left, r.top, r.right, r.bottom, kTabHover, 255);
        else if (bed == current)
            canvas.FillRect(r.left, r.top, r.right, r.bottom, kTabCurrent, 255);
        const bool file = bed->IsFile();
        const Canvas& icon = file ? fileIcon : bed->IsPatientPresent() ? patientIcon : noPatientIcon;
        icon.BlitTransparent(canvas, r.left + 8, r.top + 6);
        // The title of the hovered tab is cut shorter, more so for a bed that is not a file; the
        // monitor view keeps the full width.
        int right = r.right - 4;
        if (!monitor && bed == hoverTab)
            right = file ? r.right - 30 : r.right - 53;
        const std::string title = file ? FileStem(*bed) : bed->GetName();
        canvas.DrawText(title, 0xFFFFFF, RECT{r.left + 26, r.top + 8, right, r.bottom}, 0);
    }
    canvas.FillRect(strip.left + 5, strip.bottom - 1, strip.right, strip.bottom, kTabCurrent, 255);
    canvas.SelectFont(previous);
}

// Top and bottom are tested before the sides so that the corners come out as corners. A maximized
// window has no resize edges.
int CMRWnd::HitTest(QPoint p) const
{
    const int w = width(), h = height();
    const int code = p.y() < kCaptionHeight ? HT_CAPTION : HT_CLIENT;
    if (maximized || isMaximized())
        return code;
    const bool left = p.x()<kBorder, right = p.x()> w - 1 - kBorder;
    if (p.y() < kBorder)
        return left ? HT_TOPLEFT : right ? HT_TOPRIGHT : HT_TOP;
    if (p.y() > h - 1 - kBorder)
        return left ? HT_BOTTOMLEFT : right ? HT_BOTTOMRIGHT : HT_BOTTOM;
    if (left)
        return HT_LEFT;
    if (right)
        return HT_RIGHT;
    return code;
}

// The first match wins: splitters and track borders come before the window edge given by code. The
// position is read from mousePoint, which must be current when this is called.
void CMRWnd::UpdateCursor(int code)
{
    if (IsAutoHidden()) {
        setCursor(Qt::BlankCursor);
        return;
    }
    const int x = mousePoint.x, y = mousePoint.y;
    const bool monitor = App().monitorView;
    if (!monitor && (nameSplitter.rect.Contains(x, y) || paneSplitter.rect.Contains(x, y))) {
        setCursor(LoadCursorResource(kCursorHorizontalResize));
        return;
    }
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    if (bed->View().Dragging(DragMode::Reorder)) {
        setCursor(Qt::SizeAllCursor);
        return;
    }
    if (logSplitter.rect.Contains(x, y)) {
        setCursor(LoadCursorResource(kCursorVerticalResize));
        return;
    }
    // A resize under way keeps its cursor anywhere in the track area. Otherwise, with a name
    // column of 200, x must be 16 to 149; the rows are searched last, after the cheap tests.
    if (!monitor && trackArea.Contains(x, y) &&
        (resizeTrack || (x >= 16 && x < bed->View().nameColumnWidth - kTrackBorderGripRight && HitTrackBorder(y)))) {
        setCursor(LoadCursorResource(kCursorVerticalResize));
        return;
    }
    switch (code) {
    case HT_LEFT:
    case HT_RIGHT: setCursor(Qt::SizeHorCursor); break;
    case HT_TOPLEFT:
    case HT_BOTTOMRIGHT: setCursor(Qt::SizeFDiagCursor); break;
    case HT_TOPRIGHT:
    case HT_BOTTOMLEFT: setCursor(Qt::SizeBDiagCursor); break;
    case HT_TOP:
    case HT_BOTTOM: setCursor(Qt::SizeVerCursor); break;
    default: setCursor(Qt::ArrowCursor);
    }
}

// Finds the row whose lower edge is less than 5 pixels from y: for an edge at 100, y = 96 to 104
// hits. The first such row in list order wins.
TRACK* CMRWnd::HitTrackBorder(int y)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return nullptr;
    for (const TRACK_ROW& r : bed->HitTestTracks(trackArea.left, trackArea.top, trackArea.right))
        if (std::abs(r.bottom - y) < kTrackBorderSlop)
            return r.track;
    return nullptr;
}

bool CMRWnd::UpdateHoverRow(POINT p)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return false;
    TRACK* track = nullptr;
    DEVICE* device = nullptr;
    // No early exit: if rows overlap, the last one containing the point counts. Outside all rows
    // both stay null, so leaving the rows is reported as a change too.
    for (const TRACK_ROW& r : bed->HitTestTracks(trackArea.left, trackArea.top, trackArea.right)) {
        if (r.Contains(p.x, p.y)) {
            track = r.track;
            device = r.device;
        }
    }
    const bool changed = track != hoverTrack || device != hoverDevice;
    hoverTrack = track;
    hoverDevice = device;
    return changed;
}
