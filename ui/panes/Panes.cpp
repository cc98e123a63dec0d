#include "ui/panes/Panes.h"

#include "ui/CMRWnd.h"
#include "ui/panes/WndLog.h"

void CreateMainWindowPanes(CMRWnd& window)
{
    auto* log = new CWndLog(&window);
    if (CreatePaneWindow(*log, "Logs", &window))
        window.paneLog = log;
}
