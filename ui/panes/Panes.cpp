#include "ui/panes/Panes.h"

#include "core/Rec.h"
#include "ui/CMRWnd.h"
#include "ui/dialogs/DlgEvent.h"
#include "ui/panes/WndDevice.h"
#include "ui/panes/WndEvents.h"
#include "ui/panes/WndFilter.h"
#include "ui/panes/WndLog.h"

void CreateMainWindowPanes(CMRWnd& window)
{
    // Made in this order, so that they get the child ids 10, 11, ...
    auto* devices = new CWndDevice(&window);
    if (CreatePaneWindow(*devices, "Devices", &window))
        window.paneDevice = devices;
    auto* log = new CWndLog(&window);
    if (CreatePaneWindow(*log, "Logs", &window))
        window.paneLog = log;
    auto* filters = new CWndFilter(&window);
    if (CreatePaneWindow(*filters, "Filters", &window))
        window.paneFilter = filters;
    auto* events = new CWndEvents(&window);
    if (CreatePaneWindow(*events, "Events", &window))
        window.paneEvents = events;

    // The event dialog lives, hidden, as long as the window.
    auto* eventDialog = new CDlgEvent(&window);
    window.eventDialog = [eventDialog](std::unique_ptr<STR> fresh, const REC* existing) {
        eventDialog->Edit(std::move(fresh), existing);
    };
}
