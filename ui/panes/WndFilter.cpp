/*
 * Lists the current bed's filters, one row each with name, ports and timing, and turns button
 * clicks into adding, starting, stopping and deleting them. The bed owns the filters; the list
 * holds bare pointers, which pass through Live before a filter is used. Refill builds the rows and
 * buttons, RecalcLayout places the buttons and matches them to the running state, and DrawItem
 * paints the text. A worker's end comes back through OnFilterStopped, by id.
 */
#include "ui/panes/WndFilter.h"

#include <algorithm>

#include "app/Filter.h"
#include "app/FilterServer.h"
#include "app/MRApp.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/FilterBase.h"
#include "core/Log.h"
#include "core/Prompts.h"
#include "core/StrUtil.h"
#include "ui/CMRWnd.h"
#include "ui/Fonts.h"
#include "ui/dialogs/DlgAddFilter.h"

namespace {

constexpr int kFilterItemHeight = 90;
constexpr int kFilterTickMs = 1000;
// Width kept free at the right of a row, so that the text ends before the buttons.
constexpr int kFilterTextRightRoom = 85;
constexpr uint32_t kFilterWhite = 0xFFFFFF;
constexpr uint32_t kFilterGrey = 0xA0A0A0;  // (160, 160, 160)

}  // namespace

CWndFilter::CWndFilter(QWidget* parent) : CWndBarList(parent)
{
    input_.LoadBitmapResource(212);
    output_.LoadBitmapResource(213);
    topButtons.Add(MakeAddButton(ID_FILTER_ADD, 287, "Add Filter"));
    RecalcLayout();
    FollowCurrentBed(kFilterTickMs, true);
}

CWndFilter::~CWndFilter()
{
    // The bed owns the filters: the list only forgets them.
    Clear();
}

int CWndFilter::ItemHeight(int) const
{
    return kFilterItemHeight;
}

// Compares only the bed and the number of filters. Starting or stopping a filter changes neither,
// so those paths update the buttons themselves.
bool CWndFilter::OutOfDate(DISPLAY& bed) const
{
    return &bed != shownBed || bed.GetFilters().size() != static_cast<size_t>(ItemCount());
}

void CWndFilter::Refill()
{
    // Each filter gets both a Start and a Stop button, of which one is visible at a time.
    RefillWith<FilterBase>([](DISPLAY& bed) { return bed.GetFilters(); },
                           [this](FilterBase* filter) {
                               const bool running = filter->IsRunning();
                               itemButtons.Add(MakeItemButton(ID_FILTER_START, 333, 0x646464, filter, !running));
                               itemButtons.Add(MakeItemButton(ID_FILTER_STOP, 332, 0x646464, filter, running));
                               itemButtons.Add(MakeItemButton(ID_FILTER_DELETE, 330, 0xC73C50, filter, true));
                           });
}

void CWndFilter::RecalcLayout()
{
    CWndBarList::RecalcLayout();
    // Start and Stop share one place, left of Delete. With content.right at 300 and w at 30,
    // Delete begins at 265 and the other two at 232.
    PlaceItemButtons([this](const BTN& b, int w) {
        return b.commandId == ID_FILTER_DELETE ? content.right - w - 5 : content.right - 2 * w - 8;
    });
    // The comparison shows Stop for a running filter and Start for an idle one; Delete is left
    // alone.
    for (const ButtonPtr& b : itemButtons)
        if (b->commandId != ID_FILTER_DELETE)
            if (FilterBase* filter = Live(b->item))
                b->visible = (b->commandId == ID_FILTER_STOP) == filter->IsRunning();
}

// Null when the item is no longer found, so callers test the result before using it.
FilterBase* CWndFilter::Live(const void* item) const
{
    return LiveItem(item, [](DISPLAY& bed) { return bed.GetFilters(); });
}

// A port of type 0 adds no name but keeps its comma, so the positions stay readable: A, an unset
// port and C give "A, , C".
std::string CWndFilter::InputsText(const FilterBase& filter)
{
    std::string text;
    bool first = true;
    for (const FilterBase::Port& p : filter.Inputs()) {
        if (!first)
            text += ", ";
        first = false;
        if (p.type != 0)
            text += p.track;
    }
    return text;
}

// The comma depends on the text so far, unlike in InputsText: an unset first port leaves no trace,
// so unset then B gives "B".
std::string CWndFilter::OutputsText(const FilterBase& filter)
{
    std::string text;
    for (const FilterBase::Port& p : filter.Outputs()) {
        if (!text.empty())
            text += ", ";
        if (p.type != 0)
            text += p.track;
    }
    return text;
}

std::string CWndFilter::IntervalText(const FilterBase& filter)
{
    const double overlap = filter.Overlap();
    return DoubleToString(filter.Interval()) + " sec interval, " +
           (overlap != 0 ? DoubleToString(overlap) + " sec" : std::string("no")) + " overlap";
}

void CWndFilter::DrawItem(Canvas& canvas, const RECT& r, void* item)
{
    FilterBase* filter = Live(item);
    // When the count differs from the list, nothing is drawn until a refill. Live comes first, so
    // shownBed is read only once the filter was found.
    if (!filter || shownBed->GetFilters().size() != static_cast<size_t>(ItemCount()))
        return;
    const int right = r.right - kFilterTextRightRoom;
    const QFont previous = canvas.SelectFont(GetUiFont(18));
    canvas.DrawText(filter->DisplayName(), kFilterWhite, RECT{r.left + 7, r.top + 4, right, r.top + 40}, DT_SINGLELINE);
    input_.BlitTransparent(canvas, r.left + 10, r.top + 30);
    output_.BlitTransparent(canvas, r.left + 10, r.top + 50);
    canvas.SelectFont(GetUiFont(12));
    canvas.DrawText(InputsText(*filter), kFilterGrey, RECT{r.left + 32, r.top + 32, right, r.top + 68}, DT_SINGLELINE);
    canvas.DrawText(OutputsText(*filter), kFilterGrey, RECT{r.left + 32, r.top + 52, right, r.top + 88}, DT_SINGLELINE);
    canvas.DrawText(IntervalText(*filter), kFilterGrey, RECT{r.left + 7, r.top + 72, right, r.top + 108},
                    DT_SINGLELINE);
    canvas.SelectFont(previous);
}

// Matches by id, so a notice for a filter no longer listed changes nothing. The buttons are set
// directly, without asking IsRunning.
void CWndFilter::OnFilterStopped(uint64_t filterId)
{
    for (void* item : Items())
        if (FilterBase* filter = Live(item); filter && filter->id == filterId) {
            if (ButtonPtr start = itemButtons.Find(ID_FILTER_START, 0, item))
                start->visible = true;
            if (ButtonPtr stop = itemButtons.Find(ID_FILTER_STOP, 0, item))
                stop->visible = false;
            update();
        }
}

bool CWndFilter::OnCommand(uint64_t commandId)
{
    // Copied first, because the delete case clears clickedItem before it asks its question.
    const void* target = clickedItem;
    switch (commandId) {
    case ID_FILTER_ADD: {
        CDlgAddFilter dlg(MainWindow(), Filters(), App().CurrentBed());
        if (dlg.exec() != QDialog::Accepted)
            return true;
        // The bed is looked up again: the dialog ran the event loop.
        DISPLAY* bed = App().CurrentBed();
        FILTER_INFO info;
        FilterBase* added = nullptr;
        if (bed && Filters().FindFilter(dlg.chosenModule, info)) {
            added = new FILTER(bed, info);
            bed->AddFilter(added);
        }
        SaveConfig();
        if (added) {
            shownBed = bed;
            Refill();
            // The start command takes its target from clickedItem, so the new filter is put there
            // before the call.
            clickedItem = added;
            return OnCommand(ID_FILTER_START);
        }
        return true;
    }
    case ID_FILTER_START:
        if (FilterBase* filter = Live(target)) {
            // On an opened file the filter runs over the time selection.
            filter->rangeStart = filter->rangeEnd = 0;
            // On a bed that is no file both ends stay 0, which also clears the range of an earlier
            // run.
            if (DISPLAY* bed = App().CurrentBed(); bed && bed->IsFile()) {
                filter->rangeStart = bed->View().selStart;
                filter->rangeEnd = bed->View().selEnd;
            }
            filter->Start();
            // The filter's messages show in the log pane.
            if (CMRWnd* w = MainWindow())
                w->ShowLogPane();
            RecalcLayout();
            update();
        }
        return true;
    case ID_FILTER_STOP:
        if (FilterBase* filter = Live(target)) {
            // The worker ends by itself (its request is cancelled at once) and
            // then tells the pane; the window never waits for it.
            filter->RequestStop();
            // While IsRunning still holds, Stop stays visible; OnFilterStopped then swaps the
            // buttons.
            RecalcLayout();
            update();
        }
        return true;
    case ID_FILTER_DELETE: {
        clickedItem = nullptr;
        if (!target || ShowMessageBox("Are you sure to delete this filter?", "", MB_YESNO | MB_ICONQUESTION) != IDYES)
            return true;
        // Looked up again after the question: the filter may have gone meanwhile.
        FilterBase* filter = Live(target);
        if (!filter)
            return true;
        // Ownership passes from the bed to this pointer. The list is refilled before the filter is
        // destroyed, so no row or button still points to it.
        std::unique_ptr<FilterBase> removed = shownBed->RemoveFilter(filter);
        Refill();
        // Deleting stops and joins the filter's worker.
        removed.reset();
        SaveConfig();
        return true;
    }
    default: return CWndBarList::OnCommand(commandId);
    }
}
