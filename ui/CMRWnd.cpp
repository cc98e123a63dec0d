// The main window: construction, painting with the caption strip, the
// window's own events, and the hooks through which the beds reach it.
#include "app/AppBeds.h"
#include "app/MRApp.h"
#include "core/Clock.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/Prompts.h"
#include "core/StrUtil.h"
#include "core/TimeText.h"
#include "core/Track.h"
#include "core/TrackView.h"
#include "core/UiHooks.h"

#include "ui/CMRWnd.h"
#include "ui/panes/WndEvents.h"
#include "ui/panes/WndFilter.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/CommandEvent.h"
#include "ui/CommandIds.h"
#include "ui/Fonts.h"
#include "ui/KeyPresses.h"
#include "ui/LayoutDump.h"
#include "ui/Resources.h"
#include "ui/Sounds.h"
#include "ui/Tooltip.h"
#include "ui/WindowFocus.h"
#include "ui/panes/Panes.h"
#include "ui/view/MonitorView.h"
#include "ui/view/TrackViewPaint.h"

namespace {

constexpr uint32_t kBackground = 0x1E1E1E;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kVersionColour = 0xC8C8C8;
constexpr uint32_t kRecordingRed = 0xED315A;
constexpr uint32_t kPatientIdColour = 0xE6E6E6;
constexpr uint32_t kPatientBoxHover = 0x323232;
constexpr int kBitmapLogo = 322;
constexpr int kBitmapFile = 104;
constexpr int kBitmapPatient = 317;
constexpr int kBitmapNoPatient = 102;
constexpr int kMinStripWidth = 80;
constexpr int kMinClockRoom = 210;
constexpr int kInitialPaneWidth = 250;
constexpr int kInitialLogHeight = 200;
constexpr int kInitialNameColumn = 200;
constexpr int kWheelNotch = 120;
constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

CMRWnd* instance = nullptr;

const Canvas& Bitmap(int id)
{
    static std::map<int, std::unique_ptr<Canvas>> cache;
    auto& slot = cache[id];
    if (!slot) {
        slot = std::make_unique<Canvas>();
        slot->LoadBitmapResource(id);
    }
    return *slot;
}

// Draws a button group with what falls outside `clip` undone.
void DrawClipped(Canvas& c, BTNSET& buttons, const RECT& clip)
{
    RECT extent{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const ButtonPtr& b : buttons) {
        if (!b->visible || b->groupHidden)
            continue;
        // Rounded buttons reach one pixel further right and down.
        extent = RECT{std::min(extent.left, b->rect.left), std::min(extent.top, b->rect.top),
                      std::max(extent.right, b->rect.right + 1), std::max(extent.bottom, b->rect.bottom + 1)};
    }
    if (extent.IsEmpty())
        return;
    ClipGuard guard(c, clip, extent);
    buttons.Draw(c);
}

// The bed still exists (queued calls may arrive after it was closed).
bool IsBed(DISPLAY* bed)
{
    const std::vector<DISPLAY*> beds = App().Beds().Snapshot();
    return std::find(beds.begin(), beds.end(), bed) != beds.end();
}

// What the beds ask of the window, from any thread: each call is queued onto
// the GUI thread, where the window and the bed are looked up again before
// they are touched. Installed before any file starts loading, so that what
// a bed says before the window exists waits in the queue for it.
class MainWndHooks : public UiHooks {
public:
    void OnRecordingStarted(DISPLAY* bed) override
    {
        Post([bed] {
            CMRWnd* wnd = CMRWnd::Instance();
            if (!wnd || !IsBed(bed) || App().CurrentBed() != bed)
                return;
            wnd->ScrollToTime(ClockNow());
            const RECT& a = wnd->TrackArea();
            wnd->SetScaleAt((a.left + bed->View().nameColumnWidth + a.right) / 2, 100);
        });
    }
    // A bed that tells about its file names it, unless the text does.
    void MessageBox(DISPLAY* bed, const std::string& text) override
    {
        std::string shown = text;
        if (bed && bed->IsLoading()) {
            const std::string path = bed->GetFilePath();
            const std::string name = path.substr(static_cast<size_t>(FindLastSlash(path) + 1));
            if (!name.empty() && text.find(name) == std::string::npos)
                shown = name + ": " + text;
        }
        Post([shown] {
            // One box at a time: a message that comes while one is shown
            // (its box runs the event loop) waits for it to be closed.
            static std::deque<std::string> waiting;
            static bool showing = false;
            waiting.push_back(shown);
            if (showing)
                return;
            showing = true;
            while (!waiting.empty()) {
                const std::string next = std::move(waiting.front());
                waiting.pop_front();
                ShowMessageBox(next);
            }
            showing = false;
        });
    }
    // An event marker opens the events pane, which shows it at its end.
    // Markers that come while one is queued join it (a server may send
    // thousands at once): the window then plays the sound once and adds the
    // rows of every new event in one go.
    void OnEventMarker(DISPLAY* bed) override
    {
        {
            std::lock_guard lock(markers_->mutex);
            std::vector<DISPLAY*>& queued = markers_->beds;
            if (std::find(queued.begin(), queued.end(), bed) != queued.end())
                return;
            queued.push_back(bed);
            if (queued.size() > 1)
                return;  // the queued call takes this bed too
        }
        Post([markers = markers_] {
            std::vector<DISPLAY*> beds;
            {
                std::lock_guard lock(markers->mutex);
                beds.swap(markers->beds);
            }
            if (App().StopSignal().IsSet())
                return;  // the program is ending
            PlayEventSound();
            CMRWnd* wnd = CMRWnd::Instance();
            DISPLAY* bed = App().CurrentBed();
            if (!wnd || !bed || std::find(beds.begin(), beds.end(), bed) == beds.end())
                return;
            auto* events = qobject_cast<CWndEvents*>(wnd->EventsPane());
            if (events)
                events->HideApplyButton();
            if (!App().monitorView && wnd->WantedPane() != PaneMode::Events)
                wnd->ShowSidePane(PaneMode::Events);
            wnd->PostNewEvents();
        });
    }
    void ClearEventsEditor(DISPLAY* bed) override
    {
        Post([bed] {
            CMRWnd* wnd = CMRWnd::Instance();
            if (!wnd || !IsBed(bed) || App().CurrentBed() != bed)
                return;
            wnd->PostEventsRefill(0);
        });
    }
    void OnEventsMoved(DISPLAY* bed) override
    {
        Post([bed] {
            CMRWnd* wnd = CMRWnd::Instance();
            if (!wnd || !IsBed(bed) || App().CurrentBed() != bed)
                return;
            if (auto* events = qobject_cast<CWndEvents*>(wnd->EventsPane()))
                events->HideApplyButton();
            wnd->PostEventsRefill(1);
        });
    }
    // A filter's worker ended: found again by ids, on the GUI thread.
    void OnFilterStopped(uint64_t bedId, uint64_t filterId) override
    {
        Post([bedId, filterId] {
            CMRWnd* wnd = CMRWnd::Instance();
            if (!wnd || !FindBedById(bedId))
                return;
            if (auto* filters = qobject_cast<CWndFilter*>(wnd->FilterPane()))
                filters->OnFilterStopped(filterId);
        });
    }
    // Commands, files and tabs: the loaded bed travels by its id and is
    // looked up under the bed-list lock (it may have been closed meanwhile).
    void OnFileLoaded(DISPLAY* bed) override
    {
        PostToWindow(bed, [](CMRWnd& wnd, DISPLAY* loaded) { wnd.OnFileLoaded(loaded); });
    }
    void OnLoadShown(DISPLAY* bed) override
    {
        PostToWindow(bed, [](CMRWnd& wnd, DISPLAY* loading) { wnd.OnLoadShown(loading); });
    }
    void RemoveRecentFile(const std::string& path) override
    {
        Post([path] { ::RemoveRecentFile(path); });
    }

private:
    // The beds whose event markers wait for the window's queued call.
    struct QueuedMarkers {
        std::mutex mutex;
        std::vector<DISPLAY*> beds;
    };
    std::shared_ptr<QueuedMarkers> markers_ = std::make_shared<QueuedMarkers>();
    template <class F>
    void Post(F f)
    {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, std::move(f), Qt::QueuedConnection);
    }
    // Calls f(window, bed) on the GUI thread when both are still there.
    template <class F>
    void PostToWindow(DISPLAY* bed, F f)
    {
        const uint64_t id = bed->Id();
        Post([id, f] {
            CMRWnd* wnd = CMRWnd::Instance();
            if (!wnd)
                return;
            if (DISPLAY* found = FindBedById(id))
                f(*wnd, found);
        });
    }
};

}  // namespace

std::string FileStem(const DISPLAY& bed)
{
    const std::string path = bed.GetFilePath();
    std::string name = path.substr(static_cast<size_t>(FindLastSlash(path) + 1));
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

void InstallMainWindowHooks()
{
    SetUiHooks(std::make_shared<MainWndHooks>());
    StartLoadHold();
}

QWidget* CreateMainWindow()
{
    auto* wnd = new CMRWnd;
    // The program installed the hooks before its files started loading
    // (their notices are queued for the window); tests make the window alone.
    if (!dynamic_cast<MainWndHooks*>(&GetUiHooks()))
        InstallMainWindowHooks();
    return wnd;
}

void ZoomIn(DISPLAY& bed, int x)
{
    if (CMRWnd* w = CMRWnd::Instance())
        w->SetScaleAt(x, ZoomInScale(w->ScaleInUse(bed)));
}

void ZoomOut(DISPLAY& bed, int x)
{
    if (CMRWnd* w = CMRWnd::Instance())
        w->SetScaleAt(x, ZoomOutScale(w->ScaleInUse(bed)));
}

CMRWnd* CMRWnd::Instance()
{
    return instance;
}

CMRWnd::CMRWnd() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint)
{
    InitUiResources();
    InstallCommandTooltips();
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setWindowIcon(LoadIconResource(128));
    paneSplitter.sizeAfter = kInitialPaneWidth;
    logSplitter.vertical = 1;
    logSplitter.sizeAfter = kInitialLogHeight;
    nameSplitter.sizeBefore = kInitialNameColumn;
    lastInputTime = ClockNow();
    maximized = isMaximized();
    if (App().IsRecorderMode()) {
        if (App().monitorView)
            savedPaneMode = PaneMode::Devices;
        else
            paneMode = PaneMode::Devices;
    }
    CreateButtons();
    CreateMainWindowPanes(*this);
    InstallWindowFocus();
    InstallKeyPresses();
    StartLayoutDump(*this);
    instance = this;
    RecalcLayout(true);
}

CMRWnd::~CMRWnd()
{
    if (instance == this)
        instance = nullptr;
    HideTooltip();
}

// ---------------------------------------------------------------- painting

void CMRWnd::paintEvent(QPaintEvent*)
{
    Render();
    if (backBuffer.IsEmpty())
        return;
    QPainter p(this);
    backBuffer.Blit(p, 0, 0);
}

void CMRWnd::Render()
{
    if (backBuffer.IsEmpty())
        return;
    MRApp& app = App();
    // The layout follows the bed (new tracks, recording started, the bars
    // hidden or shown) at every frame; it is cheap and touches no window.
    const bool hidden = IsAutoHidden();
    autoHiddenState = hidden;
    RecalcLayout(true);

    Canvas& c = backBuffer;
    c.Fill(kBackground);
    const QFont previous = c.SelectFont(GetUiFont(14));
    DrawHeader(c, captionRect);
    DISPLAY* bed = app.CurrentBed();
    if (bed)
        RefitAfterEdit(*bed);
    // A file being loaded is placed at its start once its first records are
    // in, also when its tab is chosen after they came.
    if (bed && bed->IsLoading() && bed->LoadShown() && !bed->View().placedWhileLoading)
        OnLoadShown(bed);
    const bool monitor = app.monitorView;
    if (bed) {
        if (bed->GetStartTime() != 0) {
            if (!monitor) {
                PaintTrackView(*bed, c, trackArea, rulerRect, eventRowRect, mousePoint);
                const SCRBAR trackBar = GetTrackBar(*bed);
                trackBar.Draw(c, trackBar.HitThumb(mousePoint.x, mousePoint.y));
            } else {
                PaintMonitorView(*bed, c, trackArea);
            }
            const bool stripHidden =
                app.IsRecorderMode() && monitor && bed->IsRecording() && ClockNow() - lastInputTime > kAutoHideAfterSec;
            if (bed->View().timeBarRect.Width() > kMinStripWidth && !bed->IsLoading() && !stripHidden)
                DrawOverviewBar(*bed, c, mousePoint);
        }
        DrawStatus(*bed, c, trackArea);
        DrawStatusBand(*bed, c, statusRect);
    }
    if (!(monitor && app.Beds().Snapshot().size() <= 1))
        DrawTabs(c, tabBarRect);
    c.DrawRect(0, 0, c.Width() - 1, c.Height() - 1, 0);
    DrawClipped(c, paneButtons, sideBarRect);
    DrawClipped(c, toolButtons, toolbarRect);
    DrawClipped(c, trackButtons, trackArea);
    DrawClipped(c, deviceButtons, trackArea);
    // The bottom bar is laid out for a bed only.
    if (!monitor && bed)
        fitButtons.Draw(c);
    if (!hidden) {
        if (bed)
            transportButtons.Draw(c);
        windowButtons.Draw(c);
        tabButtons.Draw(c);
    }
    if (bed && bed->IsPlaying() && bed->View().followPause != 0) {
        const double n = std::trunc(bed->View().followPause - ClockNow());
        if (n >= 1 && n <= 4) {
            if (ButtonPtr play = transportButtons.Find(ID_PLAY)) {
                c.SelectFont(GetUiFont(12));
                c.DrawText(std::to_string(static_cast<int>(n)), kWhite, play->rect,
                           DT_SINGLELINE | DT_RIGHT | DT_BOTTOM);
            }
        }
    }
    if (bed && !monitor)
        DrawCursorReadout(*bed, c, trackArea, rulerRect, mousePoint);
    if (bed && monitor)
        DrawDeviceStates(*bed, c, DeviceStripRect(hidden));
    c.SelectFont(previous);
    lastFrameKey = FrameKey();
}

std::vector<double> CMRWnd::FrameKey() const
{
    MRApp& app = App();
    const std::vector<DISPLAY*> beds = app.Beds().Snapshot();
    DISPLAY* bed = app.CurrentBed();
    std::vector<double> key{std::floor(ClockNow()),
                            static_cast<double>(beds.size()),
                            static_cast<double>(reinterpret_cast<uintptr_t>(bed)),
                            app.monitorView ? 1.0 : 0.0,
                            IsAutoHidden() ? 1.0 : 0.0,
                            app.UtcOffset()};
    if (bed)
        key.insert(key.end(),
                   {static_cast<double>(bed->DataVersion()), bed->GetStartTime(), bed->GetEndTime(), bed->PlayTime(),
                    bed->TimeTotal(), bed->TimePage(), bed->TimePos(), bed->IsModified() ? 1.0 : 0.0,
                    bed->View().hscale, bed->UtcOffset(), static_cast<double>(bed->View().statsJob.Made())});
    return key;
}

bool CMRWnd::WantsFrame() const
{
    MRApp& app = App();
    if (app.monitorView)
        return true;
    for (DISPLAY* bed : app.Beds().Snapshot())
        if (!bed->IsFile() || bed->IsLive() || bed->IsLoading() || bed->IsSaving() || bed->IsEditing() ||
            bed->IsPlaying() || bed->IsRecording())
            return true;
    return FrameKey() != lastFrameKey;
}

bool MainWindowWantsFrame()
{
    CMRWnd* wnd = CMRWnd::Instance();
    return !wnd || wnd->WantsFrame();
}

// Where the monitor view's device badges stand: right of the visible tool
// buttons on the tool bar's line, or under the caption while the bars are hidden.
RECT CMRWnd::DeviceStripRect(bool barsHidden)
{
    if (barsHidden)
        return RECT{captionRect.left + 10, captionRect.bottom, trackArea.right, trackArea.top};
    int x = toolbarRect.left;
    for (const ButtonPtr& b : toolButtons)
        if (b->visible && !b->groupHidden)
            x = std::max(x, b->rect.right);
    return RECT{x + 20, toolbarRect.top + 4, trackArea.right, trackArea.top};
}

void CMRWnd::DrawHeader(Canvas& c, const RECT& r)
{
    MRApp& app = App();
    const QFont previous = c.SelectFont(GetUiFont(16));
    const Canvas& logo = Bitmap(kBitmapLogo);
    // Our bitmaps key their background with the top-left pixel.
    logo.BlitTransparent(c, r.left, r.top + 4);
    char version[32];
    std::snprintf(version, sizeof version, "%d.%d.%d", MRApp::kVersion[0], MRApp::kVersion[1], MRApp::kVersion[2]);
    const int versionX = r.left + logo.Width() - 2;
    c.TextOut(versionX, r.top + 10, kVersionColour, version);
    int x = versionX + c.GetTextSize(version).width();

    DISPLAY* bed = app.CurrentBed();
    std::string caption;
    if (bed) {
        std::string stem = FileStem(*bed);
        caption = " " + (stem.empty() ? bed->GetName() : stem);
        if (bed->IsModified())
            caption += "*";
    }
    if (caption != captionText) {
        captionText = caption;
        setWindowTitle(QString::fromStdString(caption.empty() ? std::string("Medra") : Trim(caption)));
    }
    c.SelectFont(GetUiFont(18));
    c.TextOut(x, r.top + 7, kWhite, caption);
    const int captionEnd = x + c.GetTextSize(caption).width();

    // Patient box: state symbol, patient id and recording duration, centred.
    int u = r.left;
    if (bed && !bed->IsLoading() && bed->GetStartTime() != 0 && bed->GetEndTime() != 0 && r.Width() > 177) {
        const QFont big = GetUiFont(24), mid = GetUiFont(16);
        const std::string duration = FormatDuration(std::trunc(bed->GetEndTime() - bed->GetStartTime()));
        std::string id = bed->GetPatientId();
        if (id == "UNSET")
            id.clear();
        const int durationWidth = GetFontTextSize(big, duration).width();
        const int idWidth = id.empty() ? 0 : GetFontTextSize(mid, id).width();
        const int g = durationWidth + (id.empty() ? 0 : idWidth + 10);
        const int centre = (r.left + r.right) / 2;
        int bx = std::max(captionEnd + 5, centre - g / 2);
        u = bx + 5;
        if (centre > 150 && bx > r.left) {
            if (app.IsOnline() && app.IsRecorderMode() && patientBoxRect.Contains(mousePoint.x, mousePoint.y))
                c.FillRect(patientBoxRect.left, patientBoxRect.top, patientBoxRect.right, patientBoxRect.bottom,
                           kPatientBoxHover, 255);
            const int boxLeft = bx - 5;
            const Canvas* symbol = nullptr;
            int symbolY = r.top + 6;
            if (bed->IsFile()) {
                symbol = &Bitmap(kBitmapFile);
                symbolY = r.top + 5;
            } else if (bed->HasDevice()) {
                symbol = &Bitmap(bed->IsPatientPresent() ? kBitmapPatient : kBitmapNoPatient);
            }
            if (symbol) {
                symbol->BlitTransparent(c, bx, symbolY);
                bx += symbol->Width() + 5;
            }
            if (!id.empty()) {
                c.SelectFont(mid);
                c.TextOut(bx - 2, r.top + 10, kPatientIdColour, id);
                bx += idWidth + 3;
            }
            c.SelectFont(big);
            c.TextOut(bx, r.top + 5, bed->IsRecording() ? kRecordingRed : kWhite, duration);
            bx += 5 + durationWidth;
            patientBoxRect = RECT{boxLeft, r.top + 4, bx, r.top + 31};
            u = bx + 5;
        }
    }

    // The clock: now, or the play head of a bed with data.
    if (r.right - u > kMinClockRoom) {
        double shown = ClockNow();
        if (bed && !bed->IsLoading() && bed->GetStartTime() != 0 && bed->GetEndTime() != 0)
            shown = bed->PlayTime();
        const double utcOffset = app.UtcOffset();
        const TimeFields f = SplitTime(shown - utcOffset);
        const QFont big = GetUiFont(24), small = GetUiFont(14);
        char hh[8], mm[8], ss[8];
        std::snprintf(hh, sizeof hh, "%02d", f.hour);
        std::snprintf(mm, sizeof mm, "%02d", f.minute);
        std::snprintf(ss, sizeof ss, "%02d", static_cast<int>(f.seconds));
        const int bigTop = r.bottom - GetFontTextSize(big, "0").height();
        const int s = r.right - 10 - GetFontTextSize(big, ss).width();
        const int minutesX = s - 5 - GetFontTextSize(big, mm).width();
        const int colon2 = s - 10 - GetFontTextSize(big, mm).width();
        const int hoursX = colon2 - GetFontTextSize(big, hh).width();
        c.SelectFont(big);
        c.TextOut(s, bigTop, f.seconds >= 55 ? kRecordingRed : kWhite, ss);
        c.TextOut(s - 5, bigTop, kWhite, ":");
        c.TextOut(minutesX, bigTop, f.minute >= 55 ? kRecordingRed : kWhite, mm);
        c.TextOut(colon2, bigTop, kWhite, ":");
        c.TextOut(hoursX, bigTop, f.hour >= 23 ? kRecordingRed : kWhite, hh);
        // A time the calendar cannot show has no month: no date then.
        if (f.month >= 1 && f.month <= 12) {
            char date[32];
            std::snprintf(date, sizeof date, "%s %d", kMonthNames[f.month - 1], f.day);
            c.SelectFont(small);
            const QSize ds = c.GetTextSize(date);
            const int dateX = hoursX - 5 - ds.width();
            const int smallTop = r.bottom - ds.height() - 2;
            c.TextOut(dateX, smallTop, kWhite, date);
            if (bed && bed->IsFile()) {
                const std::string zone =
                    std::string("GMT") + (utcOffset <= 0 ? '+' : '-') + DoubleToString(std::fabs(utcOffset) / 3600);
                c.TextOut(dateX - 5 - c.GetTextSize(zone).width(), smallTop, kVersionColour, zone);
            }
        }
    }
    c.SelectFont(previous);
}

// ---------------------------------------------------------------- view

void CMRWnd::SetScaleAt(int x, double pps)
{
    DISPLAY* bed = App().CurrentBed();
    if (App().monitorView)
        return;
    if (!bed || !(pps > 0)) {
        update();
        return;
    }
    const double viewEnd = ViewEndAfterZoom(trackArea.right, x, bed->PlayTime(), bed->View().hscale, pps);
    bed->SetPlayTime(viewEnd);
    if (bed->IsPlaying()) {
        const double anchorClock = bed->GetPlayAnchor().clock;
        bed->AnchorPlay(anchorClock, viewEnd - (ClockNow() - anchorClock));
    }
    bed->SetTimePos(viewEnd - bed->GetStartTime() - bed->TimePage());
    bed->View().hscale = pps;
    NoteViewChosen(*bed);
    fitToWindow = 0;  // another zoom level: the view no longer fits the window
    // A selection being drawn keeps its two points on the selection's ends.
    if (dragStart.x != 0 && dragPoint.x != 0) {
        dragStart.x = ViewTimeToX(trackArea.right, viewEnd, pps, bed->View().selStart);
        dragPoint.x = ViewTimeToX(trackArea.right, viewEnd, pps, bed->View().selEnd);
    }
    update();
}

void CMRWnd::NoteViewChosen(DISPLAY& bed)
{
    if (bed.IsLoading() && bed.View().placedWhileLoading)
        bed.View().chosenWhileLoading = true;
}

void CMRWnd::ScrollToTime(double t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    NoteViewChosen(*bed);
    PlaceViewEnd(*bed, t);
}

void CMRWnd::PlaceViewEnd(DISPLAY& bed, double t)
{
    if (bed.IsPlaying()) {
        bed.View().followPause = 0;
        bed.AnchorPlay(ClockNow(), t);
    }
    bed.SetPlayTime(t);
    SCRBAR bar = GetTimeBar(bed);
    bar.SetPos(t - bed.GetStartTime() - bar.page);
    StoreTimeBar(bed, bar);
    RecalcLayout(true);
    update();
}

// ---------------------------------------------------------------- events

bool CMRWnd::event(QEvent* e)
{
    if (e->type() == CommandEvent::EventType()) {
        OnCommand(static_cast<CommandEvent*>(e)->CommandId());
        return true;
    }
    return QWidget::event(e);
}

void CMRWnd::resizeEvent(QResizeEvent*)
{
    if (width() > 0 && height() > 0) {
        backBuffer.Create(width(), height());
        RecalcLayout(true);
    }
    fitToWindow = 0;
}

void CMRWnd::leaveEvent(QEvent*)
{
    for (BTNSET* set : {&toolButtons, &paneButtons, &fitButtons, &transportButtons, &windowButtons, &tabButtons,
                        &trackButtons, &deviceButtons})
        set->OnMouse(this, QPoint(-1000, -1000));
    hoverTab = nullptr;
    HideTooltip(&statusRect);
    // The cursor readout follows the pointer: it goes when the pointer does.
    mousePoint = POINT{-10000, -10000};
    update();
}
