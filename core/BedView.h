// BedView: the main window's view of one bed. The scale, the name column,
// the time selection, where the layout put the two bars, the track list's
// scroll state, the drag in progress and the statistics box.
//
// Owned by the GUI thread: only the window, its painters and what they call
// on that thread (fitting the view, the track hit test, the export options,
// the event presets, the playback timer) read or write it; no thread of the
// bed touches it. What the bed's threads move stays in DISPLAY: the time
// range and the time bar's scroll state (timeTotal, timePage, timePos) and
// the play head. A bed carries one BedView for as long as it lives, so that
// each tab keeps its own view.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/Rect.h"
#include "core/StatsJob.h"

class DISPLAY;
class REC;

// What a left press in the main window started; it lasts until the release.
enum class DragMode : uint8_t {
    None,
    TimeBar,         // the time bar's thumb
    TrackBar,        // the track list bar's thumb
    Pan,             // the view follows the pointer (released in place: a click)
    NameRange,       // from a name, the track selection extends to the pointer
    Reorder,         // selected names held: moved when released after kReorderAfterSec
    Selection,       // a new time selection in the time axis
    SelectionStart,  // the selection's start handle
    SelectionEnd,    // the selection's end handle
    Event,           // an event marker (activeEvent)
    RowHeight,       // a row border in the name column
};

// A press held longer than this on selected names moves them when released
// (until then the release only selects the name under it).
inline constexpr double kReorderAfterSec = 0.5;

struct BedView {
    explicit BedView(const std::atomic<uint64_t>& dataVersion) : statsJob(dataVersion) {}

    int nameColumnWidth = 200;
    double hscale = 100;              // pixels per second
    double selStart = 0, selEnd = 0;  // time selection; 0 = none
    // The window has placed the view of the file being loaded at its start
    // (with its first records): from then on the loaded part is drawn, until
    // the window takes the loaded file.
    bool placedWhileLoading = false;
    // The user zoomed or moved that view (or pressed on its time axis)
    // before the load ended: the end of the load keeps it instead of
    // fitting the whole file into the window.
    bool chosenWhileLoading = false;
    // The rectangles are where the layout put the two bars; the track
    // list's scroll state is trackTotal / trackPage / trackScrollPos (pixels).
    RECT timeBarRect;   // the overview bar under the tracks
    RECT trackBarRect;  // the track list's bar at the right of the tracks, or empty
    double trackTotal = 0;
    double trackPage = 0;
    double trackScrollPos = 0;

    DragMode drag = DragMode::None;
    bool Dragging(DragMode mode) const { return drag == mode; }
    // A new time selection or one of its handles is dragged.
    bool DraggingSelection() const
    {
        return drag == DragMode::Selection || drag == DragMode::SelectionStart || drag == DragMode::SelectionEnd;
    }
    double pressRef = 0;  // clock time of a reorder press; view end at a pan's start
    // The event marker dragged or opened for editing; read it through
    // ActiveEvent(), which forgets it once the bed starts a new case.
    const REC* activeEvent = nullptr;
    uint64_t activeEventCase = 0;  // DISPLAY::caseCount when it was taken
    double lastPointerMove = 0;    // clock time of the last pointer move over the view
    double followPause = 0;        // playback does not move the view before this clock time

    // The painter's statistics box: computed on the job's own thread for one
    // track, range and data version at a time.
    StatsJob statsJob;
};

// The event marker the window works on, or null (also after a new case
// cleared the bed's events).
const REC* ActiveEvent(const DISPLAY& bed);
void SetActiveEvent(DISPLAY& bed, const REC* event);
