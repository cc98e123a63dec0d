// The bed's events as the events pane and the event dialog edit them, and
// the thirty preset event texts: plain functions on a bed and on texts, so
// that they run and are tested without a window.
#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class DISPLAY;
class REC;
class STR;

inline constexpr int kEventPresetCount = 30;  // "EVT_TEXT_0" .. "EVT_TEXT_29"
using EventPresetTexts = std::array<std::string, kEventPresetCount>;

// ---- presets ----

// True when n is a preset number and its configuration text is not empty.
bool HasEventPreset(int n);
// Adds the text of preset n as an event at now; false when there is no such
// preset or the bed refused the record.
bool InsertEventPreset(DISPLAY& bed, int n);
// The stored texts ("EVT_TEXT_0" .. "EVT_TEXT_29", empty when absent).
EventPresetTexts LoadEventPresets();
// Stores every text that is not empty and differs from the stored one (an
// emptied text keeps its stored value), then saves the configuration.
void StoreEventPresets(const EventPresetTexts& texts);
// The six default texts followed by 24 empty ones.
EventPresetTexts DefaultEventPresets();
// The text without the run of c at its start and the run at its end.
std::string TrimChar(const std::string& text, char c);
// Copy All: cleans each text (runs of CR, then LF, off both ends, blank lines
// inside folded to one line break) and joins them with "\r\n\r\n".
std::string PresetsToClipboardText(EventPresetTexts& texts);
// Paste All: part k of the text (parts separated by "\r\n\r\n") becomes text
// k for k below 30; the texts beyond the parts stay as they are.
void PresetsFromClipboardText(const std::string& text, EventPresetTexts& texts);

// ---- events ----

// Removes the newest event of the bed. While the bed records or waits for a
// patient the events are written again to the recording file (a reset
// packet and the whole event track). False when there was no event.
bool DeleteLastEvent(DISPLAY& bed);

// The time line of an event: its local time "YYYY-MM-DD hh:mm:ss".
std::string EventTimeLine(const DISPLAY& bed, double t);
// The events pane shows at most this many bytes of an event's text; a
// longer text ends in the mark. Apply keeps the whole text of an event whose
// shown text was left as it stood.
inline constexpr size_t kShownEventTextBytes = 4096;
inline constexpr const char* kEventCutMark = " \xE2\x80\xA6";  // " ..." as one character
std::string ShownEventText(const std::string& text);
// One event as the events pane shows it: its time line (empty for time 0)
// and its text without white space at both ends (cut as above).
struct EventBlock {
    std::string timeLine;
    std::string text;
};
std::vector<EventBlock> EventBlocks(const DISPLAY& bed);

// One event read from the pane's text.
struct ParsedEvent {
    double time = 0;
    std::string text;  // each line followed by "\n"
};
enum class EventsTextResult { Applied, NoEventTrack, OutOfRange };
inline constexpr const char* kEventOutOfRangeMessage = "Cannot create event 1 hour before and after recording";
// Reads the pane's text (lines separated by "\n" or "\r"): a line that
// parses as a date and time starts an event (also one left without text),
// the other lines are its text; text before the first time line, when there
// is any, is an event at the bed's start time. A time
// more than an hour outside the bed's data gives OutOfRange.
EventsTextResult ParseEventsText(DISPLAY& bed, const std::string& text, std::vector<ParsedEvent>& out);
// Apply of the events pane: replaces the bed's events by those of the text
// (nothing changes unless the result is Applied); while recording, the
// whole event track goes to the recording file again.
EventsTextResult ApplyEventsText(DISPLAY& bed, const std::string& text);

// ---- one event of the event dialog ----

// Names an event of a bed without holding on to it: the record is looked up
// again under the track's lock, by address and time, whenever it is used.
struct EventRef {
    uint64_t bedId = 0;
    const void* address = nullptr;
    double time = 0;
};
// The event's reference, when it is one of the bed's event records now.
bool FindEvent(const DISPLAY& bed, const REC* event, EventRef& ref);
// Whether the referenced record is still in the bed's event track, and its text.
bool EventStillThere(const DISPLAY& bed, const EventRef& ref, std::string* text = nullptr);
// Save of the event dialog. A new event (fresh) is handed to the bed with the
// text; an existing one (ref) gets the text under the track's lock, and
// while recording the event track goes to the file again. The text keeps no
// white space at its ends; an empty text is kept. False when an existing
// event is gone or the bed refused the new one.
bool SaveEvent(DISPLAY& bed, std::unique_ptr<STR> fresh, const EventRef* ref, const std::string& text);
// Delete of the event dialog: removes the referenced event; while recording
// the event track goes to the file again. False when it is gone.
bool DeleteEvent(DISPLAY& bed, const EventRef& ref);
