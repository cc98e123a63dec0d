// One action per physical key press. A key held down repeats: the X server
// sends a release and a press of the same instant for every repeat (or only
// presses, where the client asked for detectable repeats), and a busy
// program may get them unflagged, or a release without its press. Keys that
// add, change or delete data (Enter, the keypad's digits and "+",
// Backspace, Delete) act only on a press that starts a new physical press.
//
// On X the program also reads the server's raw key events (XInput 2), which
// report every physical press and release whatever window has the keyboard,
// in order with the key events of its own windows: a press is new exactly
// when the key went down at its time. A release that went to a dialog that
// was closing, or to no window at all, then never leaves a key down. Where
// there are no raw events, a press that would count as a repeat only
// because no release was seen asks the server whether the key is down.
//
// The watcher sees every key event once, where it reaches one of the
// program's windows (before it is handed to a widget), so that the main
// window and its dialogs share one state per key: the Enter that opened the
// event dialog is still down in the dialog until it is released.
//
// A held key never types into a window its press did not go to: where a
// key event reaches the widget that gets it (after the keyboard's hand-over
// between windows, ui/WindowFocus.h), a repeat is dropped when the key's
// last new press went to another window. A pop-up is the window it was
// opened from: a held Backspace goes on deleting in a file dialog's name
// field while the field's completion list shows. So whatever key opens a
// dialog (Enter or keypad "+" the event dialog, F4 a question, Ctrl+O the
// Open dialog), the dialog gets none of its repeats until it is pressed
// again, and a key held to close a dialog never acts on the window under
// it. Copies of a press the program hands to another window
// (ui/WindowFocus.h) are that press.
#pragma once
#include <cstdint>
#include <functional>
#include <unordered_map>

class QKeyEvent;
class QWidget;

// The state of every key (plain logic, no Qt). Keys are numbered by the
// caller (the X key code); times are the server's milliseconds.
class KeyPressTracker {
public:
    // The server's raw report of the keyboard itself, seen in order with
    // the key events: the key went down or up at that time.
    void RawPress(uint32_t key, uint64_t timeMs);
    void RawRelease(uint32_t key, uint64_t timeMs);
    // True when this press starts a new physical press; false for a repeat
    // of a key that is still down. `repeatFlag`: the platform said so.
    // `sent`: another program sent the press (no key of this keyboard is
    // behind it): a press of its own, which leaves the key's state as it
    // was. `serverDown`: asked whether the server has the key down when the
    // press would be a repeat only because no release was seen (none: the
    // key counts as still down).
    bool Press(uint32_t key, uint64_t timeMs, bool repeatFlag, bool sent = false,
               const std::function<bool(uint32_t)>& serverDown = nullptr);
    void Release(uint32_t key, uint64_t timeMs);
    bool IsDown(uint32_t key) const;
    // After the keyboard was with another program: keys whose release went
    // there are up again; `stillDown` tells which ones are held now.
    void Reconcile(const std::function<bool(uint32_t)>& stillDown);

private:
    struct State {
        bool down = false;
        bool released = false;
        uint64_t releasedMs = 0;
        bool rawKnown = false;  // a raw event of the key was seen
        bool rawDown = false;
        uint64_t rawPressMs = 0;
    };
    std::unordered_map<uint32_t, State> keys_;
};

// Installs the watcher on the application once (later calls do nothing).
void InstallKeyPresses();
// Whether the press `e` starts a new physical press (false: a held key
// repeats). A key event that did not come through one of the program's
// windows (sent to a widget directly) counts as new unless it is flagged
// as a repeat.
bool IsNewPress(const QKeyEvent& e);
// The keys whose presses act once: Enter, keypad digits and "+",
// Backspace, Delete.
bool IsActionKey(const QKeyEvent& e);
// The window a key that reaches `target` is for: the widget's window, and
// for a pop-up (a completion list, a combo box's list, a menu) the window
// it was opened from, through pop-ups opened from pop-ups: keys typed while
// a field's completion list shows are the dialog's.
QWidget* KeyWindow(QWidget& target);
// Where a key press (or the question whether a shortcut takes it) reaches
// the widget that gets it: true when it is a repeat of a key whose last new
// press went to another window, and so dropped (see above). Counts the
// presses the widget's window takes.
bool DropRepeatElsewhere(QWidget& target, QKeyEvent& key);
// The presses of named keys the widgets of the window have taken since it
// last showed (repeats dropped there not counted), for the tests' layout file.
int KeyPressesTaken(const QWidget& window);
// `copy` is `original` handed to another widget: the same press.
void SamePress(const QKeyEvent& original, const QKeyEvent& copy);
