// What the recording core asks of the user interface. The core never calls a
// window itself: it calls these hooks, which the Qt side installs and which
// post the work to the GUI thread (they are called from worker threads and
// must never block). The defaults do nothing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

class DISPLAY;

class UiHooks {
public:
    virtual ~UiHooks() = default;
    // An event marker arrived on the current bed while it records or waits:
    // play the event sound when "PLAY_SOUND" is on, show the events pane
    // (unless in monitor view), refill it and hide its Apply button.
    virtual void OnEventMarker(DISPLAY* bed) {}
    // Recording started or stopped: empty the events pane's editor.
    virtual void ClearEventsEditor(DISPLAY* bed) {}
    // Recording started: scroll the view to end at now and set the scale to
    // 100 pixels per second around the middle of the track area.
    virtual void OnRecordingStarted(DISPLAY* bed) {}
    // A modal message box with an OK button (shown from worker threads too).
    virtual void MessageBox(DISPLAY* bed, const std::string& text) {}
    // A bed finished loading its file(s): the main window shows it.
    virtual void OnFileLoaded(DISPLAY* bed) {}
    // The first records of a file being loaded are in its tracks (the loading
    // thread calls this): the main window shows the start of the file.
    virtual void OnLoadShown(DISPLAY* bed) {}
    // A file could not be opened: it leaves the recent-files list.
    virtual void RemoveRecentFile(const std::string& path) {}
    // The times of the bed's events changed (time shift): refill the events
    // pane and hide its Apply button.
    virtual void OnEventsMoved(DISPLAY* bed) {}
    // A filter's worker ended (its own thread calls this): the filter pane
    // shows the filter's Start button again.
    virtual void OnFilterStopped(uint64_t bedId, uint64_t filterId) {}
};

// The installed hooks (a do-nothing instance until SetUiHooks is called).
UiHooks& GetUiHooks();
void SetUiHooks(std::shared_ptr<UiHooks> hooks);
