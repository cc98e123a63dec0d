// Where and how the main window opens at start-up.
#pragma once

struct StartRect {
    int left = 100, top = 100, right = 900, bottom = 700;
};

enum class StartShow { Normal, Maximized, Minimized };

struct StartPlacement {
    StartRect rect;  // where the window opens (and its restore rectangle)
    StartShow show = StartShow::Normal;
    bool restoreMaximized = false;  // minimised: restore to maximised
};

// minimized: WIN_MIN or START_MINIMIZED; maximized: WIN_MAX or
// START_MAXIMIZED; alwaysOnTop: OPTION_ALWAYS_ON_TOP.
inline StartPlacement ComputeStartPlacement(int screenWidth, int screenHeight, bool minimized, bool maximized,
                                            bool alwaysOnTop)
{
    StartPlacement p;
    if (p.rect.left + 200 > screenWidth)
        p.rect.left = screenWidth - 200;
    if (p.rect.top + 100 > screenHeight)
        p.rect.top = screenHeight - 100;
    if (minimized) {
        p.show = StartShow::Minimized;
        p.restoreMaximized = true;
        return p;
    }
    if (alwaysOnTop) {
        // An always-on-top window never maximises: it covers the screen instead.
        p.show = StartShow::Normal;
        if (maximized)
            p.rect = {0, 0, screenWidth, screenHeight};
        return p;
    }
    p.show = maximized ? StartShow::Maximized : StartShow::Normal;
    return p;
}
