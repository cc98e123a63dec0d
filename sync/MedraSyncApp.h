// The download tool's application object: the tray icons (the idle symbol
// and the five frames of its animation), the index of the icon the tray
// shows, the settings file, and the one modal run of the main dialog that
// is the program's whole life.
#pragma once
#include <QIcon>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CMedraSyncApp {
public:
    // Loads the tray icons (134, then 135 to 139), runs the dialog until it
    // closes and returns false: the program then ends.
    bool InitInstance();

    // Index 0: icon 134 (idle); 1..5: icons 135..139 (animation frames).
    std::vector<QIcon> m_trayIcons;
    uint8_t m_trayIconIndex = 0;
    // The settings file (section "Global").
    std::string m_settingsPath;

    void LoadTrayIcons();
};

extern CMedraSyncApp theApp;

// The tray icon after a tick of the animation timer: the frames 1..count-1
// in a ring while a run is going, the idle icon 0 otherwise.
uint8_t NextTrayIconIndex(uint8_t index, size_t count, bool running);

// Registers the compiled-in pictures (once; any thread may call it first).
void InitSyncResources();
// An icon of the program's resources (":/icons/<id>.png").
QIcon SyncIcon(int id);
