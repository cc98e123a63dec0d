// Reading numbers from the edits of a dialog as its OK checks them: a text
// that is no number, or a number outside the field's range, is refused with a
// message box, the edit gets the focus with its text selected, and the dialog
// stays open.
#pragma once
#include <QString>
#include <string>

class QLineEdit;

// A whole number from min to max.
bool ReadIntField(QLineEdit* edit, int& value, int min, int max);
// Any finite number.
bool ReadDoubleField(QLineEdit* edit, double& value);
// A number from min to max.
bool ReadDoubleField(QLineEdit* edit, double& value, double min, double max);
// A number as a dialog shows it: up to 15 significant digits ("20", "0.5").
QString NumberFieldText(double value);
// Only digits can be typed into the edit.
void AllowDigitsOnly(QLineEdit* edit);
// The edit's text as UTF-8 and back.
std::string FieldText(const QLineEdit* edit);
QString ToFieldText(const std::string& text);
