#include "sync/MedraSyncApp.h"

#include "sync/MedraSyncDlg.h"
#include "sync/SyncSettings.h"

CMedraSyncApp theApp;

QIcon SyncIcon(int id)
{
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
    CMedraSyncDlg dlg(m_settingsPath);
    dlg.exec();
    return false;
}
