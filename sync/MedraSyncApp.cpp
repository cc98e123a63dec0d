#include "sync/MedraSyncApp.h"

#include "sync/MedraSyncDlg.h"
#include "sync/SyncSettings.h"

CMedraSyncApp theApp;

// The compiled-in pictures register once (the library that holds them is
// static, so nothing else would pull them in).
void InitSyncResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(sync);
        return true;
    }();
    (void)done;
}

QIcon SyncIcon(int id)
{
    InitSyncResources();
    return QIcon(QStringLiteral(":/icons/%1.png").arg(id));
}

uint8_t NextTrayIconIndex(uint8_t index, size_t count, bool running)
{
    if (!running || count < 2)
        return 0;
    return static_cast<uint8_t>(index % (count - 1) + 1);
}

void CMedraSyncApp::LoadTrayIcons()
{
    m_trayIcons.clear();
    for (int id = 134; id <= 139; ++id)
        m_trayIcons.push_back(SyncIcon(id));
}

bool CMedraSyncApp::InitInstance()
{
    LoadTrayIcons();
    if (m_settingsPath.empty())
        m_settingsPath = SyncSettingsPath();
    {
        CMedraSyncDlg dlg(m_settingsPath);
        dlg.exec();
    }
    // The window has gone; workers told to stop end before the program does.
    JoinEndedSyncWorkers();
    return false;
}
