// A test hook: with MEDRA_TEST_LAYOUT_FILE set to a path, the program
// writes what its windows show there (the main window's bars, buttons and
// track rows, the open dialogs' fields and columns) whenever that changes,
// so that a test driving the real program under X knows where to click and
// what a dialog holds without reading pixels it cannot interpret.
//
// One item a line, fields separated by tabs (tabs and line breaks in texts
// become spaces); rectangles as left, top, right, bottom (right and bottom
// excluded) in the main window's coordinates unless said otherwise:
//   window  X Y W H              the main window (X, Y on the screen)
//   pane    N                    0 none, 1 devices, 2 filters, 3 events
//   state   LOADING SELECTION EDITING   1 while the bed loads; 1 with a time
//           selection; 1 while an edit runs on the bed's edit thread
//   sync    N                    the program has taken N presses of the key
//           XF86Tools (the test's marker: it does nothing else) and repainted the
//           main window after each, so every key and click sent before the
//           Nth has been handled and drawn
//   view    SHOWN PPS VIEWEND START END   the current bed's view: SHOWN 1 from
//           when the window shows a file being loaded until it has taken the
//           loaded file; the scale (pixels a second), the time at the view's
//           right edge, the bed's first and last time
//   patient ID                   the current bed's patient id
//   toolbar L T R B              the tool buttons' strip
//   tracks  L T R B NAMES        the track area, its name column's width
//   ruler   L T R B              the time axis above it (a drag there selects)
//   status  L T R B WHOLE        the band of the bed's status text (while it
//           shows one); WHOLE 1 when it shows the text whole, 0 when its
//           brief or the text cut short
//   statusline TEXT              a line the band draws, top down
//   toggle  ID L T R B           a pane toggle
//   tool    ID L T R B shown|menu   a tool button; "menu": in the "»" menu
//   panebutton ID L T R B        a button of the side pane that shows
//   items   N                    the items the side pane that shows lists
//   events  N                    the events the events pane shows (when it shows)
//   eventrows N                  the rows it has written since it was made
//                                (the work its refills cost)
//   itembutton ID L T R B        a button of an item of a side pane's list
//                                (shown while the pointer is over the item)
//   row     NAME L T R B         a track row inside the track area
//   dialog  TITLE X Y W H        another visible window (screen coordinates)
//   button  TITLE TEXT X Y W H PLACE   one of its buttons (screen coordinates);
//           PLACE "scrolls" in a scroll area of the dialog, else "fixed"
//           TEXT: its text, or its accessible name for a picture
//   message TITLE TEXT           the text of a message box
//   keys    TITLE N              the key presses its controls have taken
//                                since it showed
//   focus   TITLE NAME           the control of the dialog that has the keyboard
//   tabto   TITLE NAME N         Tab pressed N times takes the keyboard from
//                                the control that has it to that one
//   combo   TITLE NAME COUNT ENABLED CURRENT
//   comboitem TITLE NAME INDEX TEXT   an item of its list
//   text    TITLE NAME TEXT      a text box's first line
//   line    TITLE NAME TEXT      a one-line field's text (not a password's)
//   column  TITLE INDEX X W NEEDED VIEWPORT ROWS   a column of a tree view: its
//           position and width in the viewport, the width its header and
//           shown cells need, the viewport's width, the rows it lists
//   current TITLE TEXT           the current item of a tree view
//   menuitem TEXT                an entry of a pop-up menu that shows
//   popup   CLASS                another pop-up that shows (a completion
//                                list, a combo box's list), by its class
#pragma once

class CMRWnd;

inline constexpr const char* kLayoutFileEnv = "MEDRA_TEST_LAYOUT_FILE";
// A test hook too: with MEDRA_TEST_LOAD_HOLD_FILE set to a path, each file
// load stops after handing its first records to the window until that path
// exists (or the bed is closed), so that a test can act while it loads.
inline constexpr const char* kLoadHoldFileEnv = "MEDRA_TEST_LOAD_HOLD_FILE";

// Starts the hook on the window when the variable is set (else nothing).
void StartLayoutDump(CMRWnd& window);
// Installs the load hold when its variable is set (else nothing); before
// any file starts loading.
void StartLoadHold();
