// One row of the track view: background, the curve or the numeric and text
// points, the spectral array of EEG-like tracks, and the labels (name, device
// colour, rate, display range).
#pragma once
#include <cstdint>
#include <optional>

#include "core/Rect.h"

class Canvas;
class TRACK;

inline constexpr uint32_t kTrackRowSelected = 0xFF4D667B;
inline constexpr uint32_t kTrackRowHover = 0xFF36444F;
inline constexpr uint32_t kTrackRowNormal = 0xFF1E1E1E;
inline constexpr uint32_t kTrackBorderNormal = 0xFF505050;
inline constexpr uint32_t kTrackLabelSelected = 0xFF6F8698;
inline constexpr uint32_t kTrackLabelHover = 0xFF586772;
inline constexpr uint32_t kTrackLabelNormal = 0xFF464646;
inline constexpr uint32_t kTrackSmallText = 0xFFB4B4B4;

// Draws the row (left, top, right, bottom) with a label column labelWidth wide,
// at pps pixels per second with the right edge at the time tright. The bed
// painter calls it with the bed's track list held shared; the track's own
// lock is taken here. deviceColour: the colour of the track's device (none
// for a track without a device).
void DrawTrack(const TRACK& track, Canvas& canvas, const RECT& row, int labelWidth, double pps, double tright,
               bool mouseOver, bool selected, std::optional<uint32_t> deviceColour);

// The colour of spectral power p at scale for drawing: TRACK::DsaColour to
// within one step of each colour channel, without a logarithm per call.
uint32_t SpectralColour(float p, float scale);
