// The polylines that draw a track over a plot rectangle whose right edge
// stands for the time tright, at pps pixels per second: from the track's
// min/max overview when the scale is at most the overview's rate, otherwise
// value by value. The track view draws them, and so do the painter's other
// views. Plain geometry: nothing is drawn here.
#pragma once
#include <vector>

#include "core/Rect.h"

class TRACK;

// Appends the polylines: their points, and one point count per polyline (as
// a multi-polyline call takes them). A run of a single point (one value in
// view, or one left over where records overlap) keeps its point with a count
// of 1: it is drawn as a point, never as a line. The caller holds the track's
// lock shared.
void TrackOverviewPoints(const TRACK& track, const RECT& plot, double pps, double tright, std::vector<POINT>& points,
                         std::vector<int>& counts);

// The whole part of x as a pixel coordinate, kept inside the int range.
int PixelOf(double x);
