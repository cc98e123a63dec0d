// Exchange of texts between dialog controls and the byte strings (UTF-8) the
// rest of the program keeps, the edit controls' context menu and the
// clipboard. A dialog's load step calls these with save = false (string to
// control), its store step with save = true (control to string).
#pragma once
#include <QPoint>
#include <string>

class QComboBox;
class QLineEdit;
class QWidget;

// The text of an edit control and the string, in the direction of the exchange.
void DDX_String(bool save, QLineEdit* edit, std::string& value);

// The same for a combo box. Loading selects the entry equal to the string;
// when there is none, an editable combo box shows the string as its text and
// a fixed one keeps its selection.
void DDX_ComboString(bool save, QComboBox* combo, std::string& value);

// The maximum-length check of a string (in characters). Saving a longer text
// warns the user, puts the focus on the control and gives false; loading
// limits the control to the maximum.
bool DDV_MaxCharsString(bool save, QLineEdit* edit, const std::string& value, int maxChars);

// The edit menu of an edit control (Undo, Cut, Copy, Paste, Delete, Select
// All, in the system language) at the given screen position, carrying out the
// chosen command. Does nothing for a widget that is not an edit control.
void ShowEditContextMenu(QWidget* edit, const QPoint& globalPos);
void ShowEditContextMenu(QWidget* edit);  // at the mouse

// The clipboard's plain text; empty when there is none (or no application).
// Both run on the user-interface thread.
std::string GetClipboardText();
// Puts the text (up to its first NUL) on the clipboard as plain text; false
// when there is no clipboard.
bool SetClipboardText(const std::string& text);
