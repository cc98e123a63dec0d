// The main window's button groups: which buttons exist (CreateButtons) and
// how they follow the current bed after every layout (UpdateButtons).
#include "app/MRApp.h"
#include "core/Display.h"
#include "core/Track.h"
#include "devices/Device.h"

#include "ui/CMRWnd.h"

#include <QMenu>

#include <algorithm>
#include <vector>

#include "ui/CommandEvent.h"
#include "ui/CommandIds.h"
#include "ui/Fonts.h"
#include "ui/Resources.h"

namespace {

// The tables give window-system colour values (0x00BBGGRR); buttons take 0x00RRGGBB.
constexpr uint32_t Bgr(uint32_t v)
{
    // Swaps the lowest and third bytes and keeps the middle one: 0x503CC7 becomes 0xC73C50. Greys
    // such as 0x282828 come out unchanged, so the plain grey literals below are passed without
    // this conversion.
    return ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
}

constexpr uint32_t kBarNormal = Bgr(0x282828);
constexpr uint32_t kRedHover = Bgr(0x503CC7);
constexpr uint32_t kBlueHover = Bgr(0xB36536);
constexpr uint32_t kTrackButtonSelected = Bgr(0x98866F);
constexpr uint32_t kTrackButtonNormal = Bgr(0x726758);
constexpr uint16_t kSeparatorBitmap = 194;

// Colours are set before Compose; code that changes normalColour later composes again, as
// UpdateButtons does for the track buttons.
ButtonPtr Make(uint64_t id, uint16_t bitmap, uint32_t normal, uint32_t hover = 0x505050, uint16_t activeBitmap = 0)
{
    auto b = std::make_shared<BTN>(id, bitmap, activeBitmap);
    b->normalColour = normal;
    b->hoverColour = hover;
    b->Compose();
    return b;
}

// Separators all carry ID_NONE, so they cannot be told apart by id. UpdateButtons loops over them
// for that reason, and FitToolButtons recognises them by the same id.
ButtonPtr Separator()
{
    auto b = std::make_shared<BTN>(ID_NONE, kSeparatorBitmap);
    b->hasImage = false;
    b->keyColour = 0;
    b->normalColour = kBarNormal;
    return b;
}

}  // namespace

// Fills the groups that UpdateButtons later searches by command id. Nothing is cleared first, so a
// second call would add the buttons again.
void CMRWnd::CreateButtons()
{
    MRApp& app = App();
    // The order here matters: FitToolButtons takes the last shown button as the rightmost one and
    // moves buttons into the menu from that end. The bitmap 0 beside ID_NONE is not used, since
    // Separator brings its own.
    for (auto [id, bitmap] : std::initializer_list<std::pair<uint64_t, uint16_t>>{{ID_MONITOR_VIEW, 202},
                                                                                  {ID_PATIENT_ID, 123},
                                                                                  {ID_NONE, 0},
                                                                                  {ID_OPEN_FILE, 170},
                                                                                  {ID_RECENT_FILES, 241},
                                                                                  {ID_SAVE_FILE, 175},
                                                                                  {ID_SAVE_AS, 177},
                                                                                  {ID_EXPORT_CSV, 350},
                                                                                  {ID_SAVE_SELECTION, 181},
                                                                                  {ID_TIME_SHIFT, 101},
                                                                                  {ID_NONE, 0},
                                                                                  {ID_UNDO, 357},
                                                                                  {ID_REDO, 358},
                                                                                  {ID_CROP, 178},
                                                                                  {ID_DELETE, 237},
                                                                                  {ID_NONE, 0},
                                                                                  {ID_SETTINGS, 169}}) {
        toolButtons.Add(id == ID_NONE ? Separator() : Make(id, bitmap, kBarNormal));
    }
    auto more = std::make_shared<BTN>(ID_TOOL_MORE, 0, GetUiFont(20, true), "\u00BB", 0xFFFFFF);
    more->normalColour = kBarNormal;
    more->align = kAlignCentre | kAlignMiddle;
    // Stays hidden until FitToolButtons finds that the buttons do not fit.
    more->visible = false;
    more->Compose();
    toolButtons.Add(more);
    if (ButtonPtr b = toolButtons.Find(ID_MONITOR_VIEW))
        b->active = app.monitorView;
    toolButtons.Show(ID_RECENT_FILES, !app.RecentFiles().empty());
    // These start hidden because UpdateButtons returns early without a current bed; until there is
    // one, the states set here are the ones that hold.
    for (uint64_t id : {ID_CROP, ID_DELETE, ID_SAVE_AS, ID_EXPORT_CSV, ID_SAVE_SELECTION, ID_REDO})
        toolButtons.Show(id, false);

    paneButtons.Add(Make(ID_SHOW_EVENTS, 172, kBarNormal));
    paneButtons.Add(Make(ID_SHOW_FILTERS, 189, kBarNormal));
    // Outside recorder mode this button does not exist, so a Find for it must be checked for null.
    if (app.IsRecorderMode())
        paneButtons.Add(Make(ID_SHOW_DEVICES, 247, kBarNormal));

    fitButtons.Add(Make(ID_FIT_TO_WINDOW, 234, kBarNormal));

    // The default hover colour is spelled out only because the active bitmap is the parameter
    // after it.
    transportButtons.Add(Make(ID_PLAY, 157, kBarNormal, 0x505050, 319));
    transportButtons.Add(Make(ID_STOP_RECORDING, 161, kBarNormal));
    transportButtons.Add(Make(ID_START_RECORDING, 168, kBarNormal, 0x505050, 320));
    transportButtons.Add(Make(ID_GO_PREV, 354, kBarNormal));
    transportButtons.Add(Make(ID_GO_NEXT, 353, kBarNormal));
    transportButtons.Add(Make(ID_GO_FIRST, 305, kBarNormal));
    transportButtons.Add(Make(ID_GO_LAST, 303, kBarNormal));

    deviceButtons.Add(Make(ID_DELETE_DEVICE, 200, 0x505050, kRedHover));
    deviceButtons.Add(Make(ID_HIDE_DEVICE, 205, 0x505050, 0x646464));
    deviceButtons.Add(Make(ID_RESTORE_DEVICE, 206, 0x505050, 0x646464));
    deviceButtons.Add(Make(ID_EDIT_DEVICE, 268, 0x505050, 0x646464));

    trackButtons.Add(Make(ID_EDIT_TRACK, 268, 0x323232, 0x6E6E6E));
    ButtonPtr del = Make(ID_DELETE_TRACK, 200, 0x323232, kRedHover);
    del->visible = false;
    trackButtons.Add(del);

    for (auto [id, bitmap, hover] :
         std::initializer_list<std::tuple<uint64_t, uint16_t, uint32_t>>{{ID_CLOSE, 227, kRedHover},
                                                                         {ID_NORMALIZE, 230, kBlueHover},
                                                                         {ID_MAXIMIZE, 228, kBlueHover},
                                                                         {ID_MINIMIZE, 229, kBlueHover}}) {
        ButtonPtr b = Make(id, bitmap, 0x1E1E1E, hover);
        b->cornerRadius = 0;
        windowButtons.Add(b);
    }

    // The first two are placed on the hovered tab, the other three at the right end of the strip;
    // UpdateButtons computes both sets of positions by hand.
    tabButtons.Add(Make(ID_CLOSE_TAB, 107, 0x646464, kRedHover));
    tabButtons.Add(Make(ID_EDIT_TAB, 108, 0x646464, 0x787878));
    tabButtons.Add(Make(ID_NEW_TAB, 106, 0x3C3C3C, 0x505050));
    tabButtons.Add(Make(ID_TAB_PAGE_PREV, 111, 0x3C3C3C, 0x505050));
    tabButtons.Add(Make(ID_TAB_PAGE_NEXT, 110, 0x3C3C3C, 0x505050));
}

// Works on the rectangles LayoutLeft has just assigned, so it must run after it. It first widens
// the toolbar up to the pane buttons, and only if that is not enough moves buttons into the
// overflow menu. Those are marked with groupHidden, which leaves the visible flags chosen by
// UpdateButtons as they are.
void CMRWnd::FitToolButtons()
{
    constexpr int kGap = 5, kMoreWidth = 26;
    // Cleared before any return, so that OnToolMore finds an empty list when everything fits.
    toolOverflow.clear();
    ButtonPtr more = toolButtons.Find(ID_TOOL_MORE);
    if (!more)
        return;
    // The limit is the left edge of the leftmost shown pane button less the gap, or the side bar's
    // right edge when no pane button is shown.
    int limit = sideBarRect.right;
    for (const ButtonPtr& b : paneButtons)
        if (b->visible && !b->groupHidden)
            limit = std::min(limit, b->rect.left - kGap);
    std::vector<ButtonPtr> shown;
    for (const ButtonPtr& b : toolButtons)
        if (b->visible && !b->groupHidden)
            shown.push_back(b);
    if (shown.empty() || shown.back()->rect.right + kGap <= toolbarRect.right)
        return;
    // First the strip over the side pane gives up what the buttons need.
    const int right = std::min(limit, shown.back()->rect.right + kGap);
    // With the toolbar ending at 500, the last button at 560 and a limit of 600, the toolbar grows
    // to 565. It never shrinks here.
    toolbarRect.right = std::max(toolbarRect.right, right);
    // The side bar now begins exactly where the toolbar ends.
    sideBarRect.left = std::max(toolbarRect.right, std::min(sideBarRect.left, toolbarRect.right));
    if (shown.back()->rect.right <= limit)
        return;
    // Then the last buttons go into the menu, and separators left at the end.
    while (!shown.empty() &&
           (shown.back()->rect.right > limit - kMoreWidth - kGap || shown.back()->commandId == ID_NONE)) {
        // Buttons are taken from right to left, so inserting at the front keeps the menu in
        // toolbar order.
        if (shown.back()->commandId != ID_NONE)
            toolOverflow.insert(toolOverflow.begin(), shown.back()->commandId);
        shown.back()->groupHidden = true;
        shown.pop_back();
    }
    // With a limit of 600 the last button kept may end at 569 (600 - 26 - 5); this button then
    // spans 574 to 600. When no button is left it takes the toolbar's first position, the same
    // origin UpdateButtons gives LayoutLeft.
    const int x = shown.empty() ? toolbarRect.left + 5 : shown.back()->rect.right + kGap;
    const int y = toolbarRect.top + 7;
    more->rect = RECT{x, y, x + kMoreWidth, y + 44};
    more->visible = true;
    more->groupHidden = false;
    more->Compose();
}

void CMRWnd::OnToolMore(uint64_t)
{
    ButtonPtr more = toolButtons.Find(ID_TOOL_MORE);
    if (!more || toolOverflow.empty())
        return;
    // popup returns at once, so the menu has to outlive this method; it deletes itself when it
    // closes.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (uint64_t command : toolOverflow) {
        // Only the first line of the resource text is used as the label; if that is empty, the
        // command number stands in.
        std::string text = LoadResourceString(command);
        if (const size_t newline = text.find('\n'); newline != std::string::npos)
            text.resize(newline);
        // The id is captured by value because a layout may rebuild toolOverflow while the menu is
        // open.
        menu->addAction(QString::fromStdString(text.empty() ? std::to_string(command) : text), this,
                        [this, command] { PostCommand(this, command); });
    }
    menu->popup(mapToGlobal(QPoint(more->rect.left, more->rect.bottom)));
}

// Settles which buttons are visible first, then computes positions, since the toolbar layout
// depends on the visible set. Without a current bed all groups keep their previous state.
void CMRWnd::UpdateButtons()
{
    MRApp& app = App();
    DISPLAY* bed = app.CurrentBed();
    if (!bed)
        return;
    const bool monitor = app.monitorView;
    const bool file = bed->IsFile();
    const bool recorder = app.IsRecorderMode();

    // Set ahead of the monitor branch, whose ShowAll(false) overrides it.
    toolButtons.Show(ID_TIME_SHIFT, bed->ShowsFile());
    // Hidden up front, so that each early return further down leaves no hover button behind.
    trackButtons.ShowAll(false);
    deviceButtons.ShowAll(false);

    if (monitor) {
        paneButtons.ShowAll(false);
    } else {
        paneButtons.ShowAll(true);
        paneButtons.Show(ID_SHOW_DEVICES, !file);
        const bool panes = bed->ShowsFile() || bed->HasDevice();
        paneButtons.Show(ID_SHOW_FILTERS, panes);
        paneButtons.Show(ID_SHOW_EVENTS, panes);
    }
    if (ButtonPtr b = paneButtons.Find(ID_SHOW_DEVICES))
        b->active = paneMode == PaneMode::Devices;
    if (ButtonPtr b = paneButtons.Find(ID_SHOW_FILTERS))
        b->active = paneMode == PaneMode::Filters;
    if (ButtonPtr b = paneButtons.Find(ID_SHOW_EVENTS))
        b->active = paneMode == PaneMode::Events;

    const bool patientIdShown = app.IsOnline() && recorder && !file;
    if (monitor) {
        toolButtons.ShowAll(false);
        if (!IsAutoHidden()) {
            toolButtons.Show(ID_MONITOR_VIEW, true);
            if (ButtonPtr b = toolButtons.Find(ID_MONITOR_VIEW))
                b->active = true;
            toolButtons.Show(ID_PATIENT_ID, patientIdShown);
        }
    } else {
        toolButtons.Show(ID_MONITOR_VIEW, true);
        if (ButtonPtr b = toolButtons.Find(ID_MONITOR_VIEW))
            b->active = false;
        // Monitor view hides the separators along with everything else, so they have to be
        // switched on again here.
        for (ButtonPtr& b : toolButtons)
            if (b->commandId == ID_NONE)
                b->visible = true;
        toolButtons.Show(ID_PATIENT_ID, patientIdShown);
        // The undo stack belongs to the edit thread while it runs.
        if (!bed->IsEditing()) {
            // While an edit runs, both buttons keep the visibility they had.
            toolButtons.Show(ID_UNDO, bed->CanUndo());
            toolButtons.Show(ID_REDO, bed->CanRedo());
        }
        toolButtons.Show(ID_SETTINGS, recorder);
        toolButtons.Show(ID_OPEN_FILE, true);
        toolButtons.Show(ID_RECENT_FILES, !app.RecentFiles().empty());
        const bool modified = bed->IsModified(), showsFile = bed->ShowsFile();
        // An unmodified file offers Save as and CSV export but not Save. A bed that is recording,
        // unmodified and not showing a file offers only Save as.
        toolButtons.Show(ID_SAVE_FILE, modified && showsFile);
        toolButtons.Show(ID_SAVE_AS, modified || bed->IsRecording() || showsFile);
        toolButtons.Show(ID_EXPORT_CSV, modified || showsFile);
        // A time of 0 means that end is not set, and equal ends are an empty range. A selected
        // track counts as a selection even without a time range.
        const bool selection =
            (bed->View().selStart != 0 && bed->View().selEnd != 0 && bed->View().selStart != bed->View().selEnd) ||
            bed->HasSelectedTrack();
        for (uint64_t id : {ID_CROP, ID_DELETE, ID_SAVE_SELECTION})
            toolButtons.Show(id, selection);
    }
    // Must be hidden before FitToolButtons runs, which would otherwise count it among the buttons
    // to fit.
    toolButtons.Show(ID_TOOL_MORE, false);
    toolButtons.LayoutLeft(toolbarRect.left + 5, toolbarRect.top + 7);
    FitToolButtons();

    // Tab buttons on the hovered tab, then the strip's own buttons from its right end.
    const std::vector<std::pair<DISPLAY*, RECT>> tabs = ListTabs();
    // Points into tabs, which lives to the end of the method. It stays null when hoverTab is not
    // in the list, and hoverTab is dereferenced only once it has been found there.
    const RECT* hovered = nullptr;
    if (hoverTab && !monitor)
        for (const auto& [b, r] : tabs)
            if (b == hoverTab)
                hovered = &r;
    ButtonPtr closeTab = tabButtons.Find(ID_CLOSE_TAB), editTab = tabButtons.Find(ID_EDIT_TAB);
    if (hovered && closeTab && editTab) {
        const int cw = closeTab->image.Width(), ch = closeTab->image.Height();
        const int y = tabBarRect.top + 4;
        // For a tab ending at 300 and images 20 wide, close spans 277 to 297 and edit 254 to 274.
        closeTab->rect = RECT{hovered->right - cw - 3, y, hovered->right - 3, y + ch};
        closeTab->visible = true;
        const int ew = editTab->image.Width(), eh = editTab->image.Height();
        editTab->rect = RECT{closeTab->rect.left - 3 - ew, y, closeTab->rect.left - 3, y + eh};
        editTab->visible = !hoverTab->IsFile();
    } else {
        if (closeTab)
            closeTab->visible = false;
        if (editTab)
            editTab->visible = false;
    }
    int x = tabBarRect.right;
    const int y = tabBarRect.top + 1;
    // Placed from right to left. Hidden buttons take their room too, so the others do not shift
    // when a page arrow comes or goes. Pages count from 0: of three pages, the first shows only
    // the next arrow and the last only the previous one.
    for (auto [id, visible] : std::initializer_list<std::pair<uint64_t, bool>>{
             {ID_NEW_TAB, !monitor}, {ID_TAB_PAGE_NEXT, tabPage < tabPageCount - 1}, {ID_TAB_PAGE_PREV, tabPage > 0}}) {
        if (ButtonPtr b = tabButtons.Find(id)) {
            const int bw = b->image.Width(), bh = b->image.Height();
            b->rect = RECT{x - bw, y, x, y + bh};
            b->visible = visible;
            x -= bw + 4;
        }
    }

    fitButtons.ShowAll(!monitor);
    fitButtons.Show(ID_FIT_TO_WINDOW, !monitor && bed->ShowsFile());

    if (monitor)
        return;
    trackButtons.ShowAll(false);
    deviceButtons.ShowAll(false);
    // Row buttons appear only while the pointer is left of the name column's width, and not during
    // a save.
    if (!bed->ShowsFile() || bed->IsSaving() || mousePoint.x >= bed->View().nameColumnWidth)
        return;
    const std::vector<TRACK_ROW> rows = bed->HitTestTracks(trackArea.left, trackArea.top, trackArea.right);
    // Places a button 2 pixels left of right and moves right to the button's left edge, so
    // successive calls line up leftwards. From 149, a 20 pixel button spans 127 to 147 and the
    // next one 105 to 125.
    auto placeLeft = [](const ButtonPtr& b, int& right, int top) {
        const int bw = b->image.Width(), bh = b->image.Height();
        b->rect = RECT{right - bw - 2, top, right - 2, top + bh};
        right = b->rect.left;
    };
    // A hovered device takes precedence: this branch returns even when no row matches, so track
    // buttons are not shown with it.
    if (hoverDevice) {
        for (const TRACK_ROW& r : rows) {
            if (r.device != hoverDevice)
                continue;
            int right = r.left + bed->View().nameColumnWidth - 1;
            const int top = r.top + 2;
            ButtonPtr del = deviceButtons.Find(ID_DELETE_DEVICE), edit = deviceButtons.Find(ID_EDIT_DEVICE);
            ButtonPtr restore = deviceButtons.Find(ID_RESTORE_DEVICE), hide = deviceButtons.Find(ID_HIDE_DEVICE);
            if (!del || !edit || !restore || !hide)
                return;
            placeLeft(del, right, top);
            placeLeft(edit, right, top);
            // Restore and hide share one place. Each is laid out from its own copy of the edge,
            // and the device's hidden flag decides which of the two is visible.
            int shared = right;
            placeLeft(restore, right, top);
            placeLeft(hide, shared, top);
            del->visible = edit->visible = true;
            restore->visible = hoverDevice->hidden != 0;
            hide->visible = hoverDevice->hidden == 0;
            return;
        }
        return;
    }
    if (!hoverTrack)
        return;
    for (const TRACK_ROW& r : rows) {
        if (r.track != hoverTrack)
            continue;
        const auto lock = bed->LockTrackList();
        // Tested again because hoverTrack may have been cleared while this thread waited for the
        // lock; the selected flag is then read with the lock held.
        if (!hoverTrack)
            return;
        const uint32_t colour = hoverTrack->selected ? kTrackButtonSelected : kTrackButtonNormal;
        int right = r.left + bed->View().nameColumnWidth - 1;
        // Delete comes first and so gets the outer right place, with edit to its left.
        for (uint64_t id : {ID_DELETE_TRACK, ID_EDIT_TRACK}) {
            if (ButtonPtr b = trackButtons.Find(id)) {
                placeLeft(b, right, r.top + 1);
                // The colour follows the row's selection, so the image is composed anew on each
                // update.
                b->normalColour = colour;
                b->Compose();
                b->visible = true;
            }
        }
        return;
    }
}
