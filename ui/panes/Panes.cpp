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
    const bool devicesMade = CreatePaneWindow(*devices, "Devices", &window);
    auto* log = new CWndLog(&window);
    const bool logMade = CreatePaneWindow(*log, "Logs", &window);
    auto* filters = new CWndFilter(&window);
    const bool filtersMade = CreatePaneWindow(*filters, "Filters", &window);
    auto* events = new CWndEvents(&window);
    const bool eventsMade = CreatePaneWindow(*events, "Events", &window);
    window.AttachPanes(devicesMade ? devices : nullptr, logMade ? log : nullptr, filtersMade ? filters : nullptr,
                       eventsMade ? events : nullptr);

    // The event dialog lives, hidden, as long as the window.
    auto* eventDialog = new CDlgEvent(&window);
    window.SetEventDialog([eventDialog](std::unique_ptr<STR> fresh, const REC* existing) {
        eventDialog->Edit(std::move(fresh), existing);
    });
}
