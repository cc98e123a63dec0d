// Geometry of a bed's track view: the one mapping between time and pixels,
// the zoom steps, the coupling of the view to its two scroll bars, and the
// hit tests of the track area. Nothing here draws.
//
// In the track area a time t stands at x(t) = right - trunc((view end - t) x
// scale) - 1, so that the view end lands on the area's last pixel column.
#pragma once
#include <cstdint>

#include "core/Rect.h"
#include "core/ScrBar.h"

class DISPLAY;
class TRACK;

inline constexpr double kZoomStep = 1.4142135623730951;  // two steps double the scale
inline constexpr double kMaxPixelsPerSec = 102400;
inline constexpr double kMinPixelsPerSec = 0.006103515625;  // one pixel for 163.84 s
inline constexpr double kMonitorViewPixelsPerSec = 100;
inline constexpr int kTimeAxisHeight = 30;
inline constexpr int kEventRulerHeight = 23;
inline constexpr int kTrackBarWidth = 14;

// x of time t in an area whose right edge is `right` (see above). Times too
// far off for a pixel are pinned well outside any surface.
int ViewTimeToX(int right, double viewEnd, double scale, double t);
// Time at column x: view end - (right - x - 1) / scale.
double ViewXToTime(int right, double viewEnd, double scale, int x);
// Seconds the data area shows: (area width - name column) / scale.
double VisibleSpan(const RECT& area, int nameColumnWidth, double scale);

// One zoom step from the scale in use, within the limits.
double ZoomInScale(double scale);
double ZoomOutScale(double scale);
// The view end after a zoom at x that keeps the time under x in place.
double ViewEndAfterZoom(int right, int x, double viewEnd, double oldScale, double newScale);

// The view end that centres the data area on the time under x of the
// overview bar; 0 for an empty or reversed time range.
double ViewEndAtOverviewX(const DISPLAY& bed, const RECT& area, int x, double scale);
// The track whose row holds the point; none over a device header row, below
// the last row or outside the area.
TRACK* TrackAt(const DISPLAY& bed, const RECT& area, int x, int y);

// Major step of the time axis in seconds at a scale, and its table index
// k = floor(log2(25 / scale)) + 3.
int TimeAxisIndex(double scale);
double TimeAxisStep(double scale);

// The bed's two scroll states as SCRBAR values, and back. Storing the time
// bar writes page, position and rectangle; its total belongs to the record
// intake. The drag flag is read from the view's drag mode, which only the
// mouse handlers change.
SCRBAR GetTimeBar(const DISPLAY& bed);
void StoreTimeBar(DISPLAY& bed, const SCRBAR& bar);
SCRBAR GetTrackBar(const DISPLAY& bed);
void StoreTrackBar(DISPLAY& bed, const SCRBAR& bar);
