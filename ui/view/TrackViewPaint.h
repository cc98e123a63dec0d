// The painters of a bed's track view: rows with the name column, the
// ten-minute grid, the drop marker, the selection band, the event ruler, the
// time axis with the scale label and the selection handles, the overview bar
// with its end times, the centred status text, and the cursor readout.
//
// Every painter maps time to pixels with ViewTimeToX (core/TrackView.h) at
// the bed's own scale (the monitor view, which uses another scale, has its
// own painter). They run on the user-interface thread and read the bed under
// its shared locks.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/Rect.h"

class Canvas;
class DISPLAY;

// Everything of the track view but the track bar, the overview bar and the
// status text. A: track area; T: time axis; E: event ruler; P: pointer.
// Called only for a bed with a start time, outside the monitor view.
void PaintTrackView(DISPLAY& bed, Canvas& canvas, const RECT& A, const RECT& T, const RECT& E, POINT P);
// Ticks and labels of the time axis (part of PaintTrackView).
void DrawTimeAxis(DISPLAY& bed, Canvas& canvas, const RECT& A, const RECT& T);
// The selection's handles and duration label (part of PaintTrackView for a file bed).
void DrawSelectionHandles(DISPLAY& bed, Canvas& canvas, const RECT& A, const RECT& T, POINT P);
// The text of a value label of the cursor readout: DisplayNumber of the
// value (with the scale given) and the unit: "56.64 mmHg", "-0.157 mV";
// "-" for a value that is not finite.
std::string ValueLabel(float value, const std::string& unit, float scale = 0);
// What the statistics box shows while its text is being computed.
inline constexpr const char* kStatsPending = "\u2026";

// Pointer line, times, y values, statistics and the values under the
// cursor: the last drawing of a frame.
void DrawCursorReadout(DISPLAY& bed, Canvas& canvas, const RECT& A, const RECT& T, POINT P);
// The labels of the recording's two ends under the time bar: the clock
// times ("09:00:00"), with the date in front ("2026-03-01 09:00:00") when
// the two lie on different days. `bias`: the bed's UTC offset. On a bar
// `width` pixels wide on which the two (as wide as `measure` says) would
// come closer than kOverviewLabelsGap, shorter forms: across days without
// the year ("03-01 09:00:00"), then without the seconds ("03-01 09:00"),
// then the dates alone ("03-01"); within a day without the seconds; when
// even those do not fit, the start's label alone (the second is empty).
inline constexpr int kOverviewLabelsGap = 12;
std::pair<std::string, std::string> OverviewEndLabels(double start, double end, double bias, int width = 1 << 30,
                                                      const std::function<int(const std::string&)>& measure = nullptr);
// The time bar and the clock times of the recording's two ends.
void DrawOverviewBar(DISPLAY& bed, Canvas& canvas, POINT P);
// The hint of a bed without data ("Open File or Add Device"), centred in
// its empty track area A, with the progress bar of a file that loads. A bed
// with data shows its status text in the status band instead, above the
// tracks, so that it never stands over a trace.
void DrawStatus(DISPLAY& bed, Canvas& canvas, const RECT& A);
// What the status band of that width shows in at most `most` lines: none
// while the bed has no data or shows no status text (none set, or a timed
// one expired); the text whole when it fits; else the status's brief (its
// counts first) when it has one, else the text; the last line cut short
// with "\u2026" when that goes on. `whole`: the text shows whole.
struct StatusBandText {
    std::vector<std::string> lines;
    bool whole = true;
};
StatusBandText StatusBandLines(DISPLAY& bed, int width, size_t most);
// The most lines the band takes with `height` pixels below its top (for the
// band, the ruler and the tracks): as many as a quarter of them holds, and
// never fewer than two.
size_t StatusBandMostLines(int height);
// The height of the band for that many lines (0 for none), with room under
// them for the progress bar.
int StatusBandHeight(size_t lines);
// What the band draws: the lines that its height holds.
StatusBandText StatusBandShown(DISPLAY& bed, const RECT& band);
// The status text and its progress bar in the band.
void DrawStatusBand(DISPLAY& bed, Canvas& canvas, const RECT& band);
// The whole status text broken into lines of the band's width, for the
// tooltip over a band that shows less of it (empty when it shows it whole).
std::string StatusBandTooltip(DISPLAY& bed, const RECT& band);
// The lines of a status text as DrawStatus draws them: broken at spaces (and
// at its own line feeds) so that each line measures at most width; a single
// word wider than that keeps its two ends around "\u2026".
std::vector<std::string> FitStatusLines(const std::string& text, int width,
                                        const std::function<int(const std::string&)>& measure);

// The text pieces of a major tick label at local time t for a major step,
// each with its colour (0x00RRGGBB), left to right.
struct TickPiece {
    std::string text;
    uint32_t colour;
};
// With withDate (an axis that spans a day or more, where clock times repeat)
// a label below a day's step begins with the month and day.
std::vector<TickPiece> TickLabel(double localTime, double step, bool withDate = false);

// One tick of the time axis: every tenth is a major tick with its label,
// every fifth a half tick.
struct TimeAxisTick {
    int x;
    bool major;
    bool half;
    std::vector<TickPiece> label;
};
// The ticks of the time axis in T, right to left.
std::vector<TimeAxisTick> TimeAxisTicks(DISPLAY& bed, const RECT& A, const RECT& T);
// Keeps the labels that stand whole between left and right (measured by
// `measure`) with a gap to the label right of them; the others lose theirs.
void FitTickLabels(std::vector<TimeAxisTick>& ticks, int left, int right,
                   const std::function<int(const std::string&)>& measure);

// Fills a polygon (pixel centres inside, even-odd rule).
void FillPolygon(Canvas& canvas, const std::vector<POINT>& points, uint32_t colour);

// Keeps the pixels of `bounds` outside `clip` as they are while it lives:
// what is drawn there meanwhile is undone when it goes (the kit has no clip).
class ClipGuard {
public:
    ClipGuard(Canvas& canvas, const RECT& clip, const RECT& bounds);
    ~ClipGuard();
    ClipGuard(const ClipGuard&) = delete;
    ClipGuard& operator=(const ClipGuard&) = delete;

private:
    struct Band {
        RECT rect;
        std::vector<uint32_t> pixels;
    };
    void Save(const RECT& r);
    Canvas& canvas_;
    std::vector<Band> bands_;
};
