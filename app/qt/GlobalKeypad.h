// The keypad keys "*" and "/" seen on the whole X display, whichever program
// has the keyboard, so that the chord of both brings the recorder to the
// front from another program. It listens to the display's raw key events
// (XInput 2), which every client may select without taking a key from
// anyone: no key is grabbed or swallowed. Where X11 is not there (Wayland
// gives no client the keys of another), nothing starts and the chord works
// only while a window of the program has the keyboard.
#pragma once
#include <functional>
#include <memory>

#include "app/KeypadChord.h"

class GlobalKeypad {
public:
    GlobalKeypad();
    ~GlobalKeypad();  // stops and joins the listener
    GlobalKeypad(const GlobalKeypad&) = delete;
    GlobalKeypad& operator=(const GlobalKeypad&) = delete;

    // Opens a connection of its own to the X display named by $DISPLAY and
    // starts a thread that calls `onKey` (on that thread) for every press of
    // keypad "*" or "/". False, with a log line, when there is no X display
    // or it has no XInput 2.
    bool Start(std::function<void(KeypadKey)> onKey);
    void Stop();
    bool Running() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Gives the keyboard of the X display named by $DISPLAY to a top-level
// window, on a connection of its own and with the server's current time: a
// request stamped with the time of the program's last event would lose to
// the focus another program took since. Where a window manager runs it is
// asked to activate the window (_NET_ACTIVE_WINDOW); without one the input
// focus is set directly. False when there is no X display.
bool GiveXKeyboardTo(unsigned long window);
