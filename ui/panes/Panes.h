// The main window's panes and its event dialog, made once while the main
// window is made.
#pragma once

class CMRWnd;

// Creates the panes that exist, as hidden children of the window, and
// records them in its pane pointers; the window's layout shows them.
void CreateMainWindowPanes(CMRWnd& window);
