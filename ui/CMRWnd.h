// The program's one top-level window. It has no frame of the window system:
// it lays out its whole client area itself (caption strip with clock, tool
// bar, tabs, track view, bottom bar, panes), paints every frame into one
// off-screen Canvas that is copied to the screen in one transfer, and is
// repainted by the application's 50 ms timer.
//
// Commands (buttons, accelerators, menus) arrive as CommandEvent and are
// dispatched through one table of command-id ranges to member handlers
// (CommandRoutes, in CMRWndCommands.cpp); ids are in ui/CommandIds.h.
//
// Files: CMRWnd.cpp (construction, painting, caption, events, the hooks the
// beds call), CMRWndLayout.cpp (division of the client area, tabs, hit test,
// cursor, hover rows), CMRWndButtons.cpp (button groups), CMRWndCommands.cpp
// (command table), CMRWndSave.cpp (save routine), CMRWndFiles.cpp (tabs,
// opening, merging and closing files, the recent files, the save commands
// and saves in the background), CMRWndEdit.cpp (navigation, play, record,
// erase, crop, time shift, undo, device and track commands, the picture of a
// selection); the dialogs these open are called through
// ui/dialogs/MainDialogs.h. The track view painters are
// ui/view/TrackViewPaint.h, its geometry core/TrackView.h.
//
// The mouse handlers here do what the frame needs (hover, button clicks,
// moving and sizing the window, the wheel's zoom and scroll); presses in the
// track area, splitters, tabs and rows are the mouse code's to add in
// mousePressEvent / mouseMoveEvent / mouseReleaseEvent, setting the drag
// mode of the bed's view (BedView, core/BedView.h) that the painters read.
#pragma once
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Rect.h"
#include "ui/Button.h"
#include "ui/Canvas.h"

class DISPLAY;
class TRACK;
class QTimer;
class DEVICE;
class REC;
class STR;
class QKeyEvent;
class QMenu;
class QSystemTrayIcon;
class QTimer;

// A draggable divider: controls the side whose size is not 0.
struct SPLITTER {
    RECT rect;             // hit rectangle; empty when not shown
    uint8_t vertical = 0;  // drags along y when set
    uint8_t dragging = 0;
    POINT dragStart;
    int32_t sizeAtDragStart = 0;
    int32_t sizeBefore = 0;  // size of the area before the splitter (grows with the pointer)
    int32_t sizeAfter = 0;   // size of the area after it (shrinks with the pointer)
    int32_t maximum = 0;     // 0 = none

    // Starts a drag when point lies in the hit rectangle (CMRWndMouse.cpp).
    bool Begin(POINT point);
    // Resizes the controlled side while dragging.
    void Drag(POINT point);
};

// Results of the window's own hit test (the window system's codes).
enum HitCode : int {
    HT_NOWHERE = 0,
    HT_CLIENT = 1,
    HT_CAPTION = 2,
    HT_LEFT = 10,
    HT_RIGHT = 11,
    HT_TOP = 12,
    HT_TOPLEFT = 13,
    HT_TOPRIGHT = 14,
    HT_BOTTOM = 15,
    HT_BOTTOMLEFT = 16,
    HT_BOTTOMRIGHT = 17
};

inline constexpr int kCaptionHeight = 30;
inline constexpr int kToolbarHeight = 67;
inline constexpr int kTabStripHeight = 35;
inline constexpr int kBottomBarHeight = 62;
inline constexpr int kTimeStripHeight = 57;
inline constexpr int kAutoHideAfterSec = 10;

// The side pane shown beside the track view.
enum class PaneMode : int32_t { None = 0, Devices = 1, Filters = 2, Events = 3 };

class QMimeData;
class QDragEnterEvent;
class QDropEvent;

class CMRWnd : public QWidget {
    Q_OBJECT
public:
    CMRWnd();
    ~CMRWnd() override;

    // The one main window, or null (the bed's zoom asks for it).
    static CMRWnd* Instance();

    // Runs one command (a button's, a key's, a menu's) through the window's
    // command table; false when no route knows the id.
    bool OnCommand(uint64_t commandId);

    // --- layout and painting ---
    virtual void RecalcLayout(bool all = true);
    // The tabs shown on the current tab page, with their rectangles.
    std::vector<std::pair<DISPLAY*, RECT>> ListTabs();
    // Hit test of a client point: caption, borders (4 pixels, not when
    // maximised by the caption button) or client.
    int HitTest(QPoint client) const;
    // Draws one whole frame into the back buffer (what a paint copies out).
    void Render();
    const Canvas& BackBuffer() const { return backBuffer; }
    // Whether a timer tick has something new to show: a bed that changes by
    // itself (live, recording, playing, loading, saving, being edited) always,
    // else only when what the frame is drawn from moved since the last one
    // (a statistics text made meanwhile and the clock's second included, so
    // the window redraws at most once a second when nothing else happens).
    bool WantsFrame() const;
    // Where the next frame draws the pointer (its readout, the statistics
    // box, the event row's mark), as a move of the pointer leaves it; hover
    // and drags are not touched.
    void PointerAt(POINT client) { mousePoint = client; }

    // What the last layout placed (panes, the layout file and tests read it).
    const RECT& CaptionRect() const { return captionRect; }
    const RECT& ToolbarRect() const { return toolbarRect; }
    const RECT& TabBarRect() const { return tabBarRect; }
    const RECT& TrackArea() const { return trackArea; }
    const RECT& StatusRect() const { return statusRect; }
    const RECT& RulerRect() const { return rulerRect; }
    const RECT& EventRowRect() const { return eventRowRect; }
    const RECT& SideBarRect() const { return sideBarRect; }
    const RECT& SidePaneRect() const { return sidePaneRect; }
    const SPLITTER& NameSplitter() const { return nameSplitter; }
    const SPLITTER& LogSplitter() const { return logSplitter; }
    int TabPageCount() const { return tabPageCount; }
    // The button groups as the last layout left them.
    const BTNSET& WindowButtons() const { return windowButtons; }
    const BTNSET& TabButtons() const { return tabButtons; }
    const BTNSET& ToolButtons() const { return toolButtons; }
    const BTNSET& PaneButtons() const { return paneButtons; }
    // Commands of the tool buttons that moved into the "more" menu.
    const std::vector<uint64_t>& ToolOverflow() const { return toolOverflow; }
    bool IsMaximized() const { return maximized; }

    // --- the panes and the dialogs that work with the window ---
    // The panes, once made (null where one could not be made).
    void AttachPanes(QWidget* devices, QWidget* log, QWidget* filters, QWidget* events);
    QWidget* DevicePane() const { return paneDevice; }
    QWidget* FilterPane() const { return paneFilter; }
    QWidget* LogPane() const { return paneLog; }
    QWidget* EventsPane() const { return paneEvents; }
    // The side pane wanted beside the track view.
    PaneMode WantedPane() const { return paneMode; }
    bool LogShown() const { return logShown != 0; }
    // Shows that side pane (or none) and lays the window out again.
    void ShowSidePane(PaneMode mode);
    // Shows the log pane and lays the window out again.
    void ShowLogPane();
    // The close button of a pane: the log pane hides, a side pane gives
    // its room back to the track view.
    void ClosePane(const QWidget* pane);
    // A pane's text field that was clicked takes the keys: the window's
    // accelerators are off until the keys are given back (a press elsewhere).
    void GiveKeysTo(QWidget* field) { inputPane = field; }
    void TakeKeysBack() { inputPane = nullptr; }
    QWidget* KeysTakenBy() const { return inputPane; }
    // The event dialog: a new event not yet in the bed, or an existing one.
    // The window's panes install the event dialog here (tests replace it);
    // without one the window says it is not available.
    using EventDialog = std::function<void(std::unique_ptr<STR> fresh, const REC* existing)>;
    void SetEventDialog(EventDialog dialog) { eventDialog = std::move(dialog); }
    // Refill of the events pane's editor from the current bed's events
    // (queued onto the GUI thread, as the pane's refill message was). Asks
    // that come while one is queued join it: one refill serves them all.
    void PostEventsRefill(int fromKeyboard);
    // New events of the current bed for the events pane: their rows are
    // added (queued like a refill, and joined the same way).
    void PostNewEvents();
    // Refills asked of the events pane so far.
    int EventsRefills() const { return eventsRefills; }

    // --- view of the current bed ---
    // Keeps the time under x fixed while the scale changes (not in monitor view).
    void SetScaleAt(int x, double pixelsPerSec);
    // Moves the view so that it ends at t and lays the window out again.
    void ScrollToTime(double t);
    double ScaleInUse(const DISPLAY& bed) const;
    // x(t) and t(x) of the track area at the scale in use.
    double TimeAtX(const DISPLAY& bed, int x) const;
    int XAtTime(const DISPLAY& bed, double t) const;
    // Whether the view is fitted to the window (the zoom menu checks the fit).
    bool FitsToWindow() const { return fitToWindow != 0; }

    // --- files and the end of the program ---
    // The paths of a drop: local files only, at most kMaxDropPathChars each.
    static std::vector<std::string> DroppedPaths(const QMimeData& data);
    void OnDropFiles(std::vector<std::string> paths);
    // Opens files as beds (merged when the user agrees); takes the list over.
    void MergeFiles(std::vector<std::string> paths);
    // A bed finished loading; -1 without a bed.
    int OnFileLoaded(DISPLAY* bed);
    // The first records of a file being loaded are in: its start is shown.
    void OnLoadShown(DISPLAY* bed);
    // Writes the current bed's shown tracks to path (asked for with the save
    // dialog when empty) by the writer of its extension; the bed then shows
    // that file when it showed a recording file or a file of the same kind.
    bool SaveAs(const std::string& extension, std::string path);
    // Finishes the saves in the background whose saving thread has ended.
    void CheckPendingSaves();
    // Moves the selected tracks to the drop point (end of a reorder drag).
    void DropTracks(int y);
    // Ends the program after asking about every modified bed and saving
    // those the user wants saved; false when the user cancelled. A bed that
    // records is not asked about (its data is in its recording file); its
    // recording stops when the program ends.
    bool ExitProgram();
    // How the program ends (tests replace it): by default the window goes
    // and the event loop is asked to quit.
    void SetProgramEnd(std::function<void()> end) { endProgram = std::move(end); }

    // --- the state of the user's input (read by tests) ---
    // The patient id or time being typed, and its digits so far.
    const std::string& TypedText() const { return typedText; }
    int TypedDigit() const { return typedDigit; }
    double TypedTime() const { return typedTime; }
    uint64_t TypedKeyMs() const { return typedKeyMs; }
    // The row whose height a drag changes, the row under the pointer.
    TRACK* ResizingTrack() const { return resizeTrack; }
    TRACK* HoverTrack() const { return hoverTrack; }
    DEVICE* HoverDevice() const { return hoverDevice; }
    // Takes the row under the client point as the one the row commands act
    // on (as a move of the pointer does); true when it changed.
    bool UpdateHoverRow(POINT point);
    // Where the window last saw the pointer (client coordinates).
    POINT PointerPoint() const { return mousePoint; }
    // Where the last press began and where its drag is now.
    POINT DragStart() const { return dragStart; }
    POINT DragPoint() const { return dragPoint; }
    // The zoom menu and the track menu while shown.
    QMenu* ZoomMenu() const;
    bool ZoomMenuOpen() const { return zoomMenuOpen; }
    QMenu* TrackMenu() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Commands, files and tabs: closing the window asks about the recording
    // and about every modified bed, and ends the program once the saves the
    // user asked for are written.
    void closeEvent(QCloseEvent* event) override;
    // Files dropped on the window open as the Open command opens them.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Mouse, keyboard and view.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // --- command routing ---
    using CommandHandler = void (CMRWnd::*)(uint64_t commandId);
    struct CommandRoute {
        uint64_t first, last;  // id range, both included
        CommandHandler handler;
    };
    // The window's command table: the first route whose range holds an id
    // handles it.
    static const std::vector<CommandRoute>& CommandRoutes();

    // --- layout (the window's own division of its client area) ---
    void UpdateButtons();
    // Moves the tool buttons that do not fit left of the pane toggles into
    // the "more" button's menu (after the strip over a side pane gave up its room).
    void FitToolButtons();
    void DrawTabs(Canvas& canvas, const RECT& strip);
    bool IsAutoHidden() const;
    TRACK* HitTrackBorder(int y);
    void CreateButtons();
    void UpdateCursor(int hitCode);
    void PlaceBottomBar(DISPLAY& bed, RECT& w);
    void PlaceCaptionButtons(bool hidden, int left, int top, int right);
    RECT DeviceStripRect(bool barsHidden);

    // --- painting and the view ---
    std::vector<double> FrameKey() const;
    // The window's own placing of the view (ScrollToTime is the user's).
    void PlaceViewEnd(DISPLAY& bed, double t);
    // A view of a file being loaded, changed by the user: kept when the load ends.
    static void NoteViewChosen(DISPLAY& bed);

    void DrawHeader(Canvas& canvas, const RECT& r);

    // --- command handlers (the command table's; the id is the command's own) ---
    void OnGoFirst(uint64_t id = 0);
    void OnGoLast(uint64_t id = 0);
    void OnPrevScreen(uint64_t id = 0);
    void OnNextScreen(uint64_t id = 0);
    void OnListCommand(uint64_t id);  // top, bottom, page up, page down
    void OnActualSize(uint64_t id = 0);
    void OnFitToWindow(uint64_t id = 0);
    void OnPlay(uint64_t id = 0);
    void OnRecord(uint64_t id = 0);
    void OnStopRecording(uint64_t id = 0);
    void OnOpen(uint64_t id = 0);
    void OnRecentMenu(uint64_t id = 0);
    void OnToolMore(uint64_t id = 0);
    void OnRecentFile(uint64_t id);
    void OnSave(uint64_t id = 0);
    void OnSaveAs(uint64_t id = 0);
    void OnExportCsv(uint64_t id = 0);
    void OnSaveSelection(uint64_t id = 0);
    void OnSaveAsJpeg(uint64_t id = 0);
    void OnDelete(uint64_t id = 0);
    void OnCrop(uint64_t id = 0);
    void OnTimeShift(uint64_t id = 0);
    void OnUndo(uint64_t id = 0);
    void OnRedo(uint64_t id = 0);
    void OnHideDevice(uint64_t id = 0);
    void OnRestoreDevice(uint64_t id = 0);
    void OnDeleteDevice(uint64_t id = 0);
    void OnEditDevice(uint64_t id = 0);
    void OnEditTrack(uint64_t id = 0);
    void OnDeleteTrack(uint64_t id = 0);
    void OnTrackHeight(uint64_t id = 0);
    void OnEventMarker(uint64_t id = 0);
    void OnPatientId(uint64_t id = 0);
    void OnSettings(uint64_t id = 0);
    void OnCopyValues(uint64_t id = 0);
    void OnDeviceInfo(uint64_t id = 0);
    void OnSelectTab(uint64_t id);
    void OnNewTab(uint64_t id = 0);
    void OnCloseTab(uint64_t id = 0);
    void OnCloseHoverTab(uint64_t id = 0);
    void OnBedName(uint64_t id = 0);
    void OnPrevTabPage(uint64_t id = 0);
    void OnNextTabPage(uint64_t id = 0);
    // View and window commands.
    void OnMonitorView(uint64_t id);
    void OnShowPane(uint64_t id);
    void OnMinimize(uint64_t id);
    void OnMaximize(uint64_t id);
    void OnNormalize(uint64_t id);
    void OnExit(uint64_t id);
    void OnZoomMenu(uint64_t id);
    void OnZoomLevel(uint64_t id);
    void OnSelectAll(uint64_t id);
    void OnSelectNone(uint64_t id);
    void OnVisitHomepage(uint64_t id);
    void OnRunUtils(uint64_t id);
    void OnZoomCommand(uint64_t id);
    // Pixels per second of a zoom level command; 0 outside the table.
    static double ZoomLevelScale(uint64_t id);

    // --- files, tabs and saves ---
    // Questions and closing of the current bed's tab.
    void ConfirmClose();
    // A save in the background: once the bed's saving thread has finished,
    // the bed takes the path (when `adopt`) and loses its modified flag only
    // when the file was written; then `then` runs with the outcome (with the
    // bed, or null when the bed was closed meanwhile).
    void WatchSave(DISPLAY& bed, const std::string& path, bool adopt,
                   std::function<void(DISPLAY*, bool)> then = nullptr);
    void EndProgram();
    struct PendingSave {
        uint64_t bedId;
        std::string path;
        bool adopt;
        std::function<void(DISPLAY*, bool)> then;
    };
    bool SaveBedForClose(DISPLAY& bed, std::function<void(DISPLAY*, bool)> then);
    // Where a save before closing writes: the bed's file, or empty (a new
    // name is asked for) when it has none or the file is being recorded.
    static std::string CloseSavePath(const DISPLAY& bed);
    // "Save changes to NAME?" for that file, else "Save Changes?"; with
    // " and exit program" before the "?" when the close ends the program.
    static std::string SaveChangesQuestion(const DISPLAY& bed, bool exitsProgram);
    void FinishClose(uint64_t bedId);
    void EraseOrCrop(bool crop);
    void RefitAfterEdit(DISPLAY& bed);

    // ---------------------------------------------------------------
    // Mouse, keyboard and view (CMRWndMouse.cpp, CMRWndKeys.cpp,
    // CMRWndView.cpp). The Qt events are turned into these handlers, which
    // work in client coordinates with the key flags of a mouse message.
    static constexpr uint32_t MK_LBUTTON = 0x1;
    static constexpr uint32_t MK_SHIFT = 0x4;
    static constexpr uint32_t MK_CONTROL = 0x8;
    static uint32_t MouseFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);
    void OnLButtonDown(uint32_t flags, POINT point);
    void OnMouseMove(uint32_t flags, POINT point);
    // The whole status text in the tooltip while the pointer is over a band
    // that shows less of it.
    void ShowStatusBandTooltip(DISPLAY& bed, POINT point);
    void OnLButtonUp(uint32_t flags, POINT point);
    void OnRButtonDown(uint32_t flags, POINT point);
    void OnMouseWheel(uint32_t flags, int delta, POINT point);
    void OnLButtonDblClk(uint32_t flags, POINT point);
    // Presses on the caption strip and the borders (the window has no frame).
    void OnNcLButtonDown(int hitCode, POINT point);
    void OnNcLButtonDblClk(int hitCode);
    // Clears the selected flag of every track of the bed.
    void DeselectAll(DISPLAY& bed);
    void ShowEventDialog(std::unique_ptr<STR> fresh, const REC* existing);
    // The keyboard layer: typed patient ids, keypad presets, bed switching,
    // accelerators. True when the key was consumed.
    bool PreTranslateKey(QKeyEvent& event);
    // Shows the events pane after a keypad preset or Backspace.
    void ShowEventsPaneForKeys();
    void OnTrayNotify(int reason);  // QSystemTrayIcon::ActivationReason
    void OnTrayTimer();
    void ApplyAlwaysOnTop();

    // Steps of a left press (CMRWndMouse.cpp): each sets the drag mode of the
    // bed's view that the moves and the release follow.
    bool PressFrame(POINT point);
    bool PressBorder(DISPLAY& bed, POINT point);
    void PressTimeBar(DISPLAY& bed, uint32_t flags, POINT point);
    void PressTrackBar(DISPLAY& bed, uint32_t flags, POINT point);
    void BeginPan(DISPLAY& bed, POINT point, int32_t listPos);
    void PressTracks(DISPLAY& bed, uint32_t flags, POINT point);
    void PressEventRow(DISPLAY& bed, POINT point);
    void PressNames(DISPLAY& bed, uint32_t flags, POINT point);
    void PressTimeAxis(DISPLAY& bed, POINT point);
    // Steps of a move: the frame, then one step per drag mode.
    DISPLAY* MoveOverFrame(POINT point);
    void DragTo(DISPLAY& bed, POINT point);
    void ScrollNamesAtEdge(DISPLAY& bed, int y);
    void DragTimeBarThumb(DISPLAY& bed, POINT point);
    void DragTrackBarThumb(DISPLAY& bed, POINT point);
    void DragNameRange(DISPLAY& bed, POINT point);
    void DragNewSelection(DISPLAY& bed, POINT point);
    void MoveActiveEvent(DISPLAY& bed, int x);
    void PanView(DISPLAY& bed, POINT point);
    void ResizeRow(DISPLAY& bed, int y);

    // --- state ---
    std::vector<double> lastFrameKey;  // FrameKey() when the last frame was drawn
    QWidget* paneDevice = nullptr;     // side panes and the log pane, once they exist
    QWidget* paneFilter = nullptr;
    QWidget* paneLog = nullptr;
    QWidget* paneEvents = nullptr;
    bool autoHiddenState = false;
    PaneMode paneMode = PaneMode::None;       // the side pane wanted
    PaneMode savedPaneMode = PaneMode::None;  // wanted before the monitor view or a keypad preset
    int32_t logShown = 0;
    TRACK* resizeTrack = nullptr;
    BTNSET transportButtons;
    BTNSET windowButtons;
    BTNSET tabButtons;
    BTNSET trackButtons;
    BTNSET deviceButtons;
    BTNSET toolButtons;
    std::vector<uint64_t> toolOverflow;  // commands of the tool buttons in the "more" menu
    BTNSET paneButtons;
    BTNSET fitButtons;
    double typedTime = 0;
    // When that key was typed: the window system's time of the key in
    // milliseconds, 0 for a key that came without one.
    uint64_t typedKeyMs = 0;
    int32_t typedDigit = 0;
    std::string typedText;
    Canvas backBuffer;
    RECT captionRect;
    RECT trackArea;
    RECT toolbarRect;
    RECT tabBarRect;
    int32_t tabPageCount = 0;
    int32_t tabPage = 0;
    DISPLAY* hoverTab = nullptr;
    RECT sideBarRect;
    RECT sidePaneRect;
    RECT logPaneRect;
    RECT statusRect;    // the status band above the ruler while a bed with data shows a status text
    RECT rulerRect;     // time axis above the tracks
    RECT eventRowRect;  // event ruler under it
    RECT patientBoxRect;
    SPLITTER paneSplitter;
    SPLITTER logSplitter;
    SPLITTER nameSplitter;
    int32_t fitToWindow = 0;
    // An undo, redo or crop running on a bed's edit thread, and the bed's
    // time range before it: a step that changed the range (a time shift, a
    // crop) refits the view once it ended, so that the data it put back
    // shows; a crop (`always`) refits whatever the range.
    struct PendingRefit {
        uint64_t bedId = 0;
        double start = 0, end = 0;
        bool always = false;
    } pendingRefit;
    bool zoomMenuOpen = false;
    POINT mousePoint;
    POINT dragStart;
    POINT dragPoint;
    int32_t listPosAtDrag = 0;
    double lastInputTime = 0;
    TRACK* hoverTrack = nullptr;
    DEVICE* hoverDevice = nullptr;
    RECT restoreRect;
    bool maximized = false;
    QPointer<QWidget> inputPane;  // while set, the accelerators are off
    std::string captionText;
    std::function<void()> endProgram;
    bool exiting = false;  // set once the program ends: the window closes without questions
    EventDialog eventDialog;
    QPointer<QMenu> trackMenu;            // popup menu 4 while shown
    QSystemTrayIcon* trayIcon = nullptr;  // while minimised to the tray
    QMenu* trayMenu = nullptr;
    QTimer* trayTimer = nullptr;
    int trayIconIndex = 0;
    QPointer<QMenu> zoomMenu;
    int eventsRefills = 0;  // refills asked of the events pane
    // The refill queued for the events pane: whether one is, whether it
    // rebuilds the text (else it adds new events' rows), whether the last
    // event comes into view.
    bool eventsFillQueued = false;
    bool eventsFillWhole = false;
    bool eventsFillToEnd = false;
    void QueueEventsFill(bool whole, bool toEnd);
    // Saves running in the background.
    std::vector<PendingSave> pendingSaves;
    QTimer* saveWatch = nullptr;
};

// The factory CMRApp uses to make the main window; installs the hooks
// through which the beds reach the window unless they are installed already.
QWidget* CreateMainWindow();
// Whether the main window shows something else now than at its last frame
// (the timer's repaint is skipped when it does not).
bool MainWindowWantsFrame();
// Installs the hooks through which the beds reach the main window: every call
// is queued onto the GUI thread and finds the window there (the program does
// this before any bed exists, so nothing said before the window is lost).
void InstallMainWindowHooks();

// One zoom step of a bed at x through the main window (nothing without one).
void ZoomIn(DISPLAY& bed, int x);
void ZoomOut(DISPLAY& bed, int x);

// The save dialog's filter for an extension ("medra": every format).
std::string SaveFilter(const std::string& extension);
// Where the file dialogs start: the folder of the bed's file, else the
// recording folder; DialogStartPath adds the file's stem as proposed name.
std::string DialogFolder(const DISPLAY* bed);
std::string DialogStartPath(const DISPLAY& bed);
// A chosen save path without extension gets the extension of the filter
// entry chosen in the dialog (from 1), else `fallback`; others stay as typed.
std::string CompleteSavePath(std::string path, const std::string& filter, int chosenFilter,
                             const std::string& fallback);
// A bed whose file is still loading is not saved, exported or written back
// (half a file is not the file): says so and gives true.
bool RefuseWhileLoading(const DISPLAY& bed);

// The bed's file name without folder and extension.
std::string FileStem(const DISPLAY& bed);

// Commands, files and tabs: the recent-file list of the application.
// Removes every entry equal to the path (same bytes).
void RemoveRecentFile(const std::string& path);
// Puts the path first and keeps exactly ten entries (empty ones at the end).
void AddRecentFile(const std::string& path);
// The items of the recent-files menu: (command id, file name); entries whose
// file is gone (other than web addresses) are left out but keep their id.
std::vector<std::pair<uint64_t, std::string>> RecentMenuItems(const std::vector<std::string>& recent);
// The bed of the list with this id, looked up under the list's lock.
DISPLAY* FindBedById(uint64_t id);
