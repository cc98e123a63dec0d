// The preset event texts of the keypad and the newest-event removal of
// Backspace: what the events pane offers to the keyboard layer of the main
// window. Plain functions on a bed, so that they run without the pane.
#pragma once
#include <string>

class DISPLAY;

inline constexpr int kEventPresetCount = 30;  // "EVT_TEXT_0" .. "EVT_TEXT_29"

// True when n is a preset number and its configuration text is not empty.
bool HasEventPreset(int n);
// Adds the text of preset n as an event at now; false when there is no such
// preset or the bed refused the record.
bool InsertEventPreset(DISPLAY& bed, int n);
// Removes the newest event of the bed. While the bed records or waits for a
// patient the events are written again to the recording file (a reset
// packet and the whole event track). False when there was no event.
bool DeleteLastEvent(DISPLAY& bed);
