// The program's own thin scroll bars: a scroll state (page, total, position)
// with the rectangle it is drawn in. A bed holds two (time and track list);
// each side pane has one in its scroll bar window. Drawing needs a Canvas and
// lives on the Qt side; the state and its geometry are plain.
#pragma once
#include <cstdint>

#include "core/Rect.h"

class Canvas;

inline constexpr int kScrollThumbMinLength = 20;
inline constexpr int kScrollThumbHalfWidthV = 7;   // vertical thumb: 14 pixels wide
inline constexpr int kScrollThumbHalfHeightH = 8;  // horizontal thumb: 16 pixels high

struct SCRBAR {
    uint8_t vertical = 0;
    double page = 0;
    double total = 0;
    double position = 0;
    uint8_t dragging = 0;
    RECT rect;

    // page and total set and page < total.
    bool IsScrollable() const { return page != 0 && total != 0 && page < total; }
    // The largest position: total - page, 0 when not scrollable.
    double MaxPos() const { return IsScrollable() ? total - page : 0; }
    // Clamps to 0 .. total - page; nothing (and 0) unless scrollable.
    double SetPos(double x);
    void SetPage(double x);
    void SetTotal(double x);

    // Length of the bar along its direction.
    int Length() const { return vertical ? rect.bottom - rect.top : rect.right - rect.left; }
    // Thumb length on a bar of the current rectangle (never under 20 pixels).
    int ThumbLength() const;
    RECT GetThumbRect() const;
    bool HitThumb(int x, int y) const;
    // Track and thumb (defined on the Qt side).
    void Draw(Canvas& canvas, bool hover) const;
};
