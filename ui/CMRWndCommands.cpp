// The main window's command table. Every command id the window knows has a
// route here; the handlers of this file cover the window's own commands
// (zoom, caption buttons); the file, tab and editing commands are in
// CMRWndFiles.cpp and CMRWndEdit.cpp; the rest report that they are not yet
// there.
#include "app/MRApp.h"
#include "core/Display.h"
#include "core/Log.h"

#include "ui/CMRWnd.h"

#include "ui/CommandIds.h"
#include "ui/Resources.h"

#include <QApplication>

const std::vector<CMRWnd::CommandRoute>& CMRWnd::CommandRoutes()
{
    static const std::vector<CommandRoute> routes = {
        // View of the current bed.
        {ID_ZOOM_IN, ID_ZOOM_IN, &CMRWnd::OnZoomCommand},
        {ID_ZOOM_OUT, ID_ZOOM_OUT, &CMRWnd::OnZoomCommand},
        // Caption buttons.
        {ID_MAXIMIZE, ID_MAXIMIZE, &CMRWnd::OnMaximize},
        {ID_MINIMIZE, ID_MINIMIZE, &CMRWnd::OnMinimize},
        {ID_NORMALIZE, ID_NORMALIZE, &CMRWnd::OnNormalize},
        {ID_CLOSE, ID_CLOSE, &CMRWnd::OnExit},
        // File, navigation, record and play, crop and delete.
        {ID_TIME_SHIFT, ID_TIME_SHIFT, &CMRWnd::OnTimeShift},
        {ID_FIT_MENU, ID_FIT_MENU, &CMRWnd::OnFitToWindow},
        {ID_LIST_TOP, ID_LIST_BOTTOM, &CMRWnd::OnListCommand},
        {ID_GO_PREV, ID_GO_PREV, &CMRWnd::OnPrevScreen},
        {ID_GO_NEXT, ID_GO_NEXT, &CMRWnd::OnNextScreen},
        {ID_LIST_PAGE_UP, ID_LIST_PAGE_DOWN, &CMRWnd::OnListCommand},
        {ID_EXPORT_CSV, ID_EXPORT_CSV, &CMRWnd::OnExportCsv},
        {ID_STOP_RECORDING, ID_STOP_RECORDING, &CMRWnd::OnStopRecording},
        {ID_PLAY, ID_PLAY, &CMRWnd::OnPlay},
        {ID_TAB_FIRST, ID_TAB_LAST, &CMRWnd::OnSelectTab},
        {ID_START_RECORDING, ID_START_RECORDING, &CMRWnd::OnRecord},
        {ID_SAVE_JPEG, ID_SAVE_JPEG, &CMRWnd::OnSaveAsJpeg},
        {ID_OPEN_FILE, ID_OPEN_FILE, &CMRWnd::OnOpen},
        {ID_SAVE_FILE, ID_SAVE_FILE, &CMRWnd::OnSave},
        {ID_CROP, ID_CROP, &CMRWnd::OnCrop},
        {ID_SAVE_SELECTION, ID_SAVE_SELECTION, &CMRWnd::OnSaveSelection},
        {ID_SAVE_AS, ID_SAVE_AS, &CMRWnd::OnSaveAs},
        {ID_GO_FIRST, ID_GO_FIRST, &CMRWnd::OnGoFirst},
        {ID_GO_LAST, ID_GO_LAST, &CMRWnd::OnGoLast},
        {ID_FIT_TO_WINDOW, ID_FIT_TO_WINDOW, &CMRWnd::OnFitToWindow},
        {ID_ACTUAL_SIZE, ID_ACTUAL_SIZE, &CMRWnd::OnActualSize},
        {ID_DELETE, ID_DELETE, &CMRWnd::OnDelete},
        {ID_RECENT_FILES, ID_RECENT_FILES, &CMRWnd::OnRecentMenu},
        {ID_TOOL_MORE, ID_TOOL_MORE, &CMRWnd::OnToolMore},
        {ID_RECENT_FIRST, ID_RECENT_LAST, &CMRWnd::OnRecentFile},
        // View and window commands.
        {ID_RUN_UTILS, ID_RUN_UTILS, &CMRWnd::OnRunUtils},
        {ID_SCALE_FIRST, ID_SCALE_LAST, &CMRWnd::OnZoomLevel},
        {ID_MONITOR_VIEW, ID_MONITOR_VIEW, &CMRWnd::OnMonitorView},
        {ID_SHOW_DEVICES, ID_SHOW_EVENTS, &CMRWnd::OnShowPane},
        {ID_SHOW_FILTERS, ID_SHOW_FILTERS, &CMRWnd::OnShowPane},
        {ID_SHOW_LOG, ID_SHOW_LOG, &CMRWnd::OnShowPane},
        {ID_SELECT_ALL, ID_SELECT_ALL, &CMRWnd::OnSelectAll},
        {ID_SELECT_NONE, ID_SELECT_NONE, &CMRWnd::OnSelectNone},
        {ID_HOMEPAGE, ID_HOMEPAGE, &CMRWnd::OnVisitHomepage},
        {ID_SCALE_MENU, ID_SCALE_MENU, &CMRWnd::OnZoomMenu},
        // Device, track, event and undo commands.
        {ID_HIDE_DEVICE, ID_HIDE_DEVICE, &CMRWnd::OnHideDevice},
        {ID_RESTORE_DEVICE, ID_RESTORE_DEVICE, &CMRWnd::OnRestoreDevice},
        {ID_TRACK_HEIGHT, ID_TRACK_HEIGHT, &CMRWnd::OnTrackHeight},
        {ID_UNDO, ID_UNDO, &CMRWnd::OnUndo},
        {ID_REDO, ID_REDO, &CMRWnd::OnRedo},
        {ID_PATIENT_ID, ID_PATIENT_ID, &CMRWnd::OnPatientId},
        {ID_ADD_EVENT, ID_ADD_EVENT, &CMRWnd::OnEventMarker},
        {ID_SETTINGS, ID_SETTINGS, &CMRWnd::OnSettings},
        {ID_DELETE_TRACK, ID_DELETE_TRACK, &CMRWnd::OnDeleteTrack},
        {ID_DELETE_DEVICE, ID_DELETE_DEVICE, &CMRWnd::OnDeleteDevice},
        {ID_EDIT_DEVICE, ID_EDIT_DEVICE, &CMRWnd::OnEditDevice},
        {ID_EDIT_TRACK, ID_EDIT_TRACK, &CMRWnd::OnEditTrack},
        {ID_DEVICE_INFO, ID_DEVICE_INFO, &CMRWnd::OnDeviceInfo},
        // Copying values.
        {ID_COPY_VALUES, ID_COPY_VALUES, &CMRWnd::OnCopyValues},
        // Tabs and opened files.
        {ID_CLOSE_CURRENT_TAB, ID_CLOSE_CURRENT_TAB, &CMRWnd::OnCloseTab},
        {ID_CLOSE_TAB, ID_CLOSE_TAB, &CMRWnd::OnCloseHoverTab},
        {ID_EDIT_TAB, ID_EDIT_TAB, &CMRWnd::OnBedName},
        {ID_NEW_TAB, ID_NEW_TAB, &CMRWnd::OnNewTab},
        {ID_TAB_PAGE_PREV, ID_TAB_PAGE_PREV, &CMRWnd::OnPrevTabPage},
        {ID_TAB_PAGE_NEXT, ID_TAB_PAGE_NEXT, &CMRWnd::OnNextTabPage},
    };
    return routes;
}

namespace {
// Commands that change or write the current bed's data: they wait for an
// undo or redo running on the bed's edit thread (a save meanwhile would
// write half of it).
bool WaitsForEdit(uint64_t id)
{
    for (uint64_t busy : {ID_DELETE, ID_CROP, ID_TIME_SHIFT, ID_UNDO, ID_REDO, ID_SAVE_FILE, ID_SAVE_AS, ID_EXPORT_CSV,
                          ID_SAVE_SELECTION, ID_CLOSE_TAB, ID_CLOSE_CURRENT_TAB})
        if (id == busy)
            return true;
    return false;
}
// Edits of the current bed's data: they wait for its file to have loaded
// whole (what is drawn while it loads is only part of it).
bool EditsData(uint64_t id)
{
    for (uint64_t edit : {ID_DELETE, ID_CROP, ID_TIME_SHIFT, ID_UNDO, ID_REDO})
        if (id == edit)
            return true;
    return false;
}
}  // namespace

bool CMRWnd::OnCommand(uint64_t id)
{
    if (EditsData(id)) {
        if (DISPLAY* bed = App().CurrentBed(); bed && bed->IsLoading()) {
            AddLog("command " + std::to_string(id) + " refused: " + bed->GetFilePath() + " is still loading\n");
            QApplication::beep();
            return true;
        }
    }
    if (WaitsForEdit(id)) {
        if (DISPLAY* bed = App().CurrentBed(); bed && bed->IsEditing()) {
            QApplication::beep();
            return true;
        }
    }
    for (const CommandRoute& r : CommandRoutes()) {
        if (id >= r.first && id <= r.last) {
            (this->*r.handler)(id);
            return true;
        }
    }
    return false;
}

void CMRWnd::OnZoomCommand(uint64_t id)
{
    DISPLAY* bed = App().CurrentBed();
    if (!bed)
        return;
    const int centre = (trackArea.left + trackArea.right) / 2;
    if (id == ID_ZOOM_IN)
        ZoomIn(*bed, centre);
    else
        ZoomOut(*bed, centre);
}
