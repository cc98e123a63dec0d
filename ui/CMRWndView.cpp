// View and window commands of the main window: the monitor view, the side
// and log panes, the caption commands with minimising to the tray and the
// always-on-top option, the zoom menu and the fixed zoom levels, selecting
// all or nothing, and starting outside programs.
#include "app/ConfigFile.h"
#include "app/MRApp.h"
#include "app/Profile.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/Prompts.h"
#include "core/StrUtil.h"
#include "core/Track.h"

#include "ui/CMRWnd.h"

#include <QAction>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <iterator>

#include "ui/CommandIds.h"
#include "ui/Resources.h"

#ifndef MEDRA_HOMEPAGE
// A build may set its own address, which has to be a plain string literal because OnVisitHomepage
// wraps it in QStringLiteral.
#define MEDRA_HOMEPAGE "https://www.medra.example.org/"
#endif

namespace {

constexpr int kTrayIconId = 1;
// Five recording frames at 500 ms each make a cycle of 2.5 seconds.
constexpr int kTrayAnimationMs = 500;
constexpr const char* kCompanionProgram = "MedraUtils";
// The program icon (idle), then the frames of the recording animation.
constexpr int kTrayIcons[] = {279, 265, 266, 267, 268, 269};

struct ZoomLevel {
    uint64_t id;
    double pixelsPerSec;
};
// OnZoomMenu compares these values with the bed's scale by ==, so a level is ticked only when the
// scale is exactly the number listed here.
constexpr ZoomLevel kZoomLevels[] = {{851, 500}, {852, 200}, {853, 100},  {854, 50},   {855, 20},
                                     {856, 10},  {857, 5},   {858, 2},    {859, 1},    {860, 0.5},
                                     {861, 0.2}, {862, 0.1}, {863, 0.05}, {864, 0.02}, {865, 0.01}};

// The profile beside the configuration file the application reads.
std::string ProfileFile()
{
    // "/a/b.conf" gives "/a/profile.ini", and "/b.conf" gives "/profile.ini". A bare file name
    // gives a path relative to the working directory.
    const std::string& conf = App().ConfigPath();
    if (conf.empty())
        return GetProfilePath();
    const int slash = FindLastSlash(conf);
    return slash < 0 ? std::string("profile.ini") : conf.substr(0, static_cast<size_t>(slash)) + "/profile.ini";
}

// Any id other than the three side panes yields the log pane, so callers must filter ids first, as
// OnShowPane does. The result is null until AttachPanes has supplied the widget.
QWidget* PaneOf(CMRWnd& w, uint64_t id)
{
    switch (id) {
    case ID_SHOW_DEVICES: return w.DevicePane();
    case ID_SHOW_FILTERS: return w.FilterPane();
    case ID_SHOW_EVENTS: return w.EventsPane();
    default: return w.LogPane();
    }
}

}  // namespace

// Returns 0 for an id outside the table; OnZoomLevel relies on this to leave the scale alone.
double CMRWnd::ZoomLevelScale(uint64_t id)
{
    for (const ZoomLevel& z : kZoomLevels)
        if (z.id == id)
            return z.pixelsPerSec;
    return 0;
}

void CMRWnd::OnMonitorView(uint64_t)
{
    MRApp& app = App();
    app.monitorView = !app.monitorView;
    const std::string path = ProfileFile();
    if (!path.empty()) {
        // The whole map is read first because WriteProfile is handed a complete profile, not a
        // single key.
        ProfileMap profile = ReadProfile(path);
        profile["Global"]["MONITOR_VIEW"] = app.monitorView ? "1" : "0";
        WriteProfile(path, profile);
    }
    if (app.monitorView) {
        // Only the side pane is put aside; logShown keeps its value. A pane opened during monitor
        // view is replaced by the saved one on leaving it.
        savedPaneMode = paneMode;
        paneMode = PaneMode::None;
    } else {
        paneMode = savedPaneMode;
    }
    RecalcLayout(true);
    if (ButtonPtr b = toolButtons.Find(ID_MONITOR_VIEW))
        b->active = app.monitorView;
    for (QWidget* pane : {paneDevice, paneFilter, paneEvents, paneLog})
        if (pane)
            pane->update();
    update();
}

// The side panes share paneMode, so opening one replaces another, and pressing the shown one's
// command again closes it. The log has its own flag and can be open beside any of them.
void CMRWnd::OnShowPane(uint64_t id)
{
    switch (id) {
    case ID_SHOW_DEVICES: paneMode = paneMode != PaneMode::Devices ? PaneMode::Devices : PaneMode::None; break;
    case ID_SHOW_FILTERS: paneMode = paneMode == PaneMode::Filters ? PaneMode::None : PaneMode::Filters; break;
    case ID_SHOW_EVENTS: paneMode = paneMode == PaneMode::Events ? PaneMode::None : PaneMode::Events; break;
    case ID_SHOW_LOG: logShown = !logShown; break;
    default: return;
    }
    RecalcLayout(true);
    update();
    if (QWidget* pane = PaneOf(*this, id))
        pane->update();
}

QMenu* CMRWnd::ZoomMenu() const
{
    return zoomMenu;
}

QMenu* CMRWnd::TrackMenu() const
{
    return trackMenu;
}

// The log comes second here, unlike in the other pane lists. All four are QWidget pointers, so the
// compiler won't notice a swap.
void CMRWnd::AttachPanes(QWidget* devices, QWidget* log, QWidget* filters, QWidget* events)
{
    paneDevice = devices;
    paneLog = log;
    paneFilter = filters;
    paneEvents = events;
}

// Sets the mode instead of toggling it, so a repeated call leaves the pane open.
void CMRWnd::ShowSidePane(PaneMode mode)
{
    paneMode = mode;
    RecalcLayout(true);
    update();
}

void CMRWnd::ShowLogPane()
{
    logShown = 1;
    RecalcLayout(true);
    update();
}

void CMRWnd::ClosePane(const QWidget* pane)
{
    // Without the null test, a null argument would match a log pane not yet attached and clear
    // logShown. As written, null closes the side pane.
    if (pane && pane == paneLog)
        logShown = 0;
    else
        paneMode = PaneMode::None;
    RecalcLayout(true);
    update();
}

void CMRWnd::OnMinimize(uint64_t)
{
    if (!GetConfigBool("OPTION_MIN_TO_TRAY")) {
        showMinimized();
        return;
    }
    // The tray icon does not own its context menu, so the previous one is deleted here before a
    // new one is built.
    delete trayMenu;
    trayMenu = BuildMenu(kMenuTray, this, this);
    if (!trayMenu)
        ShowMessageBox("Unabled to Load menu");
    if (!trayIcon) {
        trayIcon = new QSystemTrayIcon(this);
        connect(trayIcon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) { OnTrayNotify(static_cast<int>(reason)); });
    }
    trayIcon->setIcon(LoadIconResource(kTrayIcons[0]));
    trayIcon->setContextMenu(trayMenu);
    // Leaves before hide(): without a tray, a hidden window would offer no icon to bring it back.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        delete trayIcon;
        trayIcon = nullptr;
        ShowMessageBox("Unable to Set Tary Icon");
        return;
    }
    trayIcon->show();
    // Matches the idle icon set above, since OnTrayTimer loads an icon only when the index
    // changes.
    trayIconIndex = 0;
    if (!trayTimer) {
        trayTimer = new QTimer(this);
        connect(trayTimer, &QTimer::timeout, this, &CMRWnd::OnTrayTimer);
    }
    trayTimer->start(kTrayAnimationMs);
    showMinimized();
    hide();
}

void CMRWnd::OnTrayNotify(int reason)
{
    // The context menu opens by itself; a left click restores the window.
    if (reason != QSystemTrayIcon::Trigger)
        return;
    showNormal();
    raise();
    activateWindow();
    if (trayIcon) {
        trayIcon->hide();
        // This runs inside the icon's own activated signal, so deletion waits for the event loop.
        // Clearing the pointer makes the next OnMinimize create a new icon.
        trayIcon->deleteLater();
        trayIcon = nullptr;
    }
    if (trayTimer)
        trayTimer->stop();
}

void CMRWnd::OnTrayTimer()
{
    const int n = static_cast<int>(std::size(kTrayIcons));
    DISPLAY* bed = App().CurrentBed();
    // With six icons, recording steps 0, 1, 2, 3, 4, 5 and then back to 1, so the idle icon at 0
    // is not part of the animation.
    const int next = !bed || !bed->IsRecording() ? 0 : trayIconIndex % (n - 1) + 1;
    if (next == trayIconIndex)
        return;
    trayIconIndex = next;
    if (trayIcon)
        trayIcon->setIcon(LoadIconResource(kTrayIcons[next]));
}

void CMRWnd::OnMaximize(uint64_t)
{
    maximized = true;
    if (GetConfigBool("OPTION_ALWAYS_ON_TOP")) {
        const QRect g = geometry();
        // Right and bottom are one past the last pixel: left 100 and width 800 store 900, where
        // QRect::right() would give 899. OnNormalize turns them back into a width and height.
        restoreRect = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
        RecalcLayout(true);
        QRect screen(0, 0, 1024, 768);
        if (QScreen* s = QGuiApplication::primaryScreen())
            screen = s->geometry();
        setGeometry(QRect(0, 0, screen.width(), screen.height()));
    } else {
        showMaximized();
    }
    RecalcLayout(true);
    update();
}

void CMRWnd::OnNormalize(uint64_t)
{
    maximized = false;
    if (GetConfigBool("OPTION_ALWAYS_ON_TOP")) {
        RecalcLayout(true);
        // The rectangle is empty if OnMaximize has not stored one, for example when the option was
        // off at that time; the geometry then stays as it is.
        if (!restoreRect.IsEmpty())
            setGeometry(QRect(restoreRect.left, restoreRect.top, restoreRect.Width(), restoreRect.Height()));
    } else {
        showNormal();
    }
    RecalcLayout(true);
    update();
}

void CMRWnd::OnExit(uint64_t)
{
    // Queued, so that the window closes only after the command handler has returned.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void CMRWnd::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Changing the flag re-creates the platform window: not from inside its
    // own show.
    QMetaObject::invokeMethod(this, &CMRWnd::ApplyAlwaysOnTop, Qt::QueuedConnection);
}

void CMRWnd::ApplyAlwaysOnTop()
{
    const bool onTop = GetConfigBool("OPTION_ALWAYS_ON_TOP");
    // This also ends a loop: show() below triggers showEvent, which queues this method again, and
    // that second call finds the flag already right.
    if (static_cast<bool>(windowFlags() & Qt::WindowStaysOnTopHint) == onTop)
        return;
    // Read before the change, because setWindowFlag hides the widget.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (wasVisible)
        show();
}

void CMRWnd::OnZoomMenu(uint64_t)
{
    if (zoomMenuOpen) {
        if (zoomMenu)
            zoomMenu->close();
        zoomMenuOpen = false;
        return;
    }
    QMenu* menu = BuildMenu(kMenuScale, this, this);
    if (!menu)
        return;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (DISPLAY* bed = App().CurrentBed()) {
        for (QAction* a : menu->actions()) {
            const uint64_t id = a->data().toULongLong();
            // In fit mode only the fit entry can be ticked. Entries without data have id 0, for
            // which ZoomLevelScale also returns 0, so they are ruled out explicitly.
            const bool mark =
                fitToWindow != 0 ? id == ID_FIT_MENU : id != 0 && ZoomLevelScale(id) == bed->View().hscale;
            if (mark) {
                a->setCheckable(true);
                a->setChecked(true);
            }
        }
    }
    // Dismissed without a choice the flag stays set, so that the press on
    // the scale label that dismissed it does not open it again; a chosen
    // level clears it when its command arrives.
    connect(menu, &QMenu::aboutToHide, this, [this] { zoomMenuOpen = true; });
    zoomMenu = menu;
    menu->popup(mapToGlobal(QPoint(0, rulerRect.bottom)));
}

void CMRWnd::OnZoomLevel(uint64_t id)
{
    zoomMenuOpen = false;
    const double pps = ZoomLevelScale(id);
    // Passes the middle of the track area as the zoom position: edges at 100 and 900 give x = 500.
    if (pps > 0)
        SetScaleAt((trackArea.left + trackArea.right) / 2, pps);
}

void CMRWnd::OnSelectAll(uint64_t)
{
    if (DISPLAY* bed = App().CurrentBed()) {
        // Only the time range is set, from the bed's start to its end; OnSelectNone resets that
        // range and also calls DeselectAll.
        bed->View().selStart = bed->GetStartTime();
        bed->View().selEnd = bed->GetEndTime();
        update();
    }
}

void CMRWnd::OnSelectNone(uint64_t)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    DeselectAll(*bed);
    bed->View().selStart = bed->View().selEnd = 0;
    update();
}

void CMRWnd::OnVisitHomepage(uint64_t)
{
    QDesktopServices::openUrl(QUrl(QStringLiteral(MEDRA_HOMEPAGE)));
}

// Started detached, so the program keeps running after this one exits.
void CMRWnd::OnRunUtils(uint64_t)
{
    // Found on the search path; a failure is not reported.
    QProcess::startDetached(QString::fromLatin1(kCompanionProgram), {});
}
