// Where and how the main window opens at start-up.
#pragma once

#include <algorithm>

struct StartRect {
    int left = 100, top = 100, right = 900, bottom = 700;
};

enum class StartShow { Normal, Maximized, Minimized };

struct StartPlacement {
    StartRect rect;  // where the window opens (and its restore rectangle)
    StartShow show = StartShow::Normal;
    bool restoreMaximized = false;  // minimised: restore to maximised
};

// screenWidth, screenHeight: the size of the screen's available area (the
// caller adds its origin); minimized: WIN_MIN or START_MINIMIZED; maximized: WIN_MAX or
// START_MAXIMIZED; alwaysOnTop: OPTION_ALWAYS_ON_TOP.
inline StartPlacement ComputeStartPlacement(int screenWidth, int screenHeight, bool minimized, bool maximized,
                                            bool alwaysOnTop)
{
    StartPlacement p;
    // The window lies inside the screen's area: moved up and left as far as
    // it needs, then cut to the area where it is larger.
    const int width = std::min(p.rect.right - p.rect.left, std::max(screenWidth, 1));
    const int height = std::min(p.rect.bottom - p.rect.top, std::max(screenHeight, 1));
    p.rect.left = std::max(0, std::min(p.rect.left, screenWidth - width));
    p.rect.top = std::max(0, std::min(p.rect.top, screenHeight - height));
    p.rect.right = p.rect.left + width;
    p.rect.bottom = p.rect.top + height;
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
