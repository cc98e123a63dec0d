// The monitor view of a bed: sweeping wave rows with the boxes of their
// numerics at the right, a grid of boxes for the other numerics, a box with
// the latest events, and a strip of device badges in the caption. Everything
// is taken at the bed's play head (the view end).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Rect.h"

class Canvas;
class DISPLAY;

// One numeric to show; an empty slot has monitor type 0.
struct NUM_LABEL {
    std::string value;  // the record's display text
    uint32_t colour = 0;
    std::string name;
    uint8_t montype = 0;
};

// One wave row prepared for drawing (the polylines are computed under the
// bed's locks and drawn after they are released).
struct WAVE_ROW {
    std::shared_ptr<std::vector<POINT>> points;
    std::shared_ptr<std::vector<int>> counts;
    uint32_t colour = 0;
    std::string name;
    uint8_t montype = 0;
};

// The rows of the monitor: the first entry is a wave's monitor type (0 for a
// row without a wave), the others the numerics of its box, in slot order.
const std::vector<std::vector<uint8_t>>& MONITOR_GROUPS();

inline constexpr int kMonitorBoxWidth = 140;
inline constexpr int kMonitorBoxHeight = 70;
inline constexpr int kMonitorWaveHeight = 70;
inline constexpr int kMonitorPressureHeight = 140;
inline constexpr int kMonitorSweepPps = 100;
inline constexpr int kMonitorSlowSweepPps = 25;  // CO2 and airway pressure
inline constexpr double kMonitorRecentSec = 60;

// Paints the monitor view of the bed into the track area A.
void PaintMonitorView(DISPLAY& bed, Canvas& canvas, const RECT& A);
// One box of numerics; the layout follows the number of labels (1 to 4).
void DrawNumericBox(Canvas& canvas, const RECT& R, const std::vector<NUM_LABEL>& labels);
// The badges and names of the bed's devices in the strip Q (not for a bed
// that shows or loads a file).
void DrawDeviceStates(DISPLAY& bed, Canvas& canvas, const RECT& Q);
