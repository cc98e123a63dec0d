// The keyboard follows the windows as they show: the main window and every
// dialog ask for the input focus when they appear (window managers do this
// on their own; without one nobody else would), and a dialog's first field
// has the focus. A dialog that closes gives the keyboard back to its window
// at once, before it leaves the screen (so that no key meanwhile goes to a
// window of nobody or of the window manager). While a dialog of the main window shows, keys that reach the
// main window go to the dialog (the X focus may move under it); keys that
// still reach a dialog after it closed go to the window it was opened from.
// A key handed to another window keeps its place among the keys typed after
// it; a pop-up (a completion list, a combo box's list, a menu) takes its
// keys itself whatever dialog shows.
// Where a key lands after that, a held key's repeats that reach a window
// its press did not go to are dropped (ui/KeyPresses.h).
#pragma once

class QWidget;

// Installs the watcher on the application once; later calls do nothing.
void InstallWindowFocus();
// Moves the X keyboard focus from `from` (or from nowhere: the root window,
// none) to `to` at once, on the program's own connection and so in order
// after the requests before it (a dialog's map or unmap), stamped with the
// server's current time: a request stamped with the program's last event
// would lose to the revert of the focus an unmap makes. A window manager
// that moved the focus already, or another program that took it, keeps it;
// a window not yet mapped (a window manager maps it) is left to the window
// manager. Nothing off X.
void MoveKeyboard(QWidget& from, QWidget& to);
// How many key events (presses and releases) the watcher has sent again
// through the X server to a modal dialog that blocked the window they
// reached (the test build's layout file shows it).
int KeysHandedToModal();
// What the watcher does for one window that just showed: activates it and,
// when nothing in it has the focus yet, focuses its first field (a dialog)
// or itself (any other window).
void FocusShownWindow(QWidget* window);
