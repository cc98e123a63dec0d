// The keyboard follows the windows as they show: the main window and every
// dialog ask for the input focus when they appear (window managers do this
// on their own; without one nobody else would), and a dialog's first field
// has the focus. A dialog that closes gives the keyboard back to its window.
// While a dialog of the main window shows, keys that reach the main window
// go to the dialog (the X focus may move under it).
#pragma once

class QWidget;

// Installs the watcher on the application once; later calls do nothing.
void InstallWindowFocus();
// What the watcher does for one window that just showed: activates it and,
// when nothing in it has the focus yet, focuses its first field (a dialog)
// or itself (any other window).
void FocusShownWindow(QWidget* window);
