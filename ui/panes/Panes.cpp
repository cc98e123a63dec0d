#include "ui/panes/Panes.h"

#include "ui/CMRWnd.h"
#include "ui/panes/WndDevice.h"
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
}
