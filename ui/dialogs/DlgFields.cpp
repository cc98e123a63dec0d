/*
 * Turns the text of dialog edits into checked numbers or strings and back again. The readers trim
 * and parse the text, and on a bad entry go through one refusal path that warns, selects the text
 * and returns false. The caller's variable is written only on success, so a dialog can read
 * straight into its own fields.
 */
#include "ui/dialogs/DlgFields.h"

#include "core/Prompts.h"

#include <QLineEdit>
#include <QRegularExpressionValidator>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

std::string TrimmedField(const QLineEdit* edit)
{
    return edit->text().trimmed().toStdString();
}

// The whole text as one number (a leading '+' allowed); false otherwise.
template <typename T>
bool ParseWhole(const std::string& text, T& value)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // std::from_chars takes no leading '+' itself, so it is skipped here; a lone "+" then counts
    // as empty.
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return false;
    auto r = std::from_chars(first, last, value);
    // Parsing must reach the end of the text: "12.5" read as an int stops at the point and is
    // refused.
    return r.ec == std::errc() && r.ptr == last;
}

bool Refuse(QLineEdit* edit, const std::string& message)
{
    ShowMessageBox(message, "", MB_OK | MB_ICONWARNING);
    edit->setFocus();
    edit->selectAll();
    return false;
}

std::string RangeText(double v)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

}  // namespace

bool ReadIntField(QLineEdit* edit, int& value, int min, int max)
{
    int v = 0;
    if (!ParseWhole(TrimmedField(edit), v) || v < min || v > max)
        return Refuse(edit,
                      "Please enter an integer between " + std::to_string(min) + " and " + std::to_string(max) + ".");
    value = v;
    return true;
}

bool ReadDoubleField(QLineEdit* edit, double& value)
{
    double v = 0;
    // std::from_chars also accepts "inf" and "nan", which the finite check turns away.
    if (!ParseWhole(TrimmedField(edit), v) || !std::isfinite(v))
        return Refuse(edit, "Please enter a number.");
    value = v;
    return true;
}

bool ReadDoubleField(QLineEdit* edit, double& value, double min, double max)
{
    double v = 0;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!ParseWhole(TrimmedField(edit), v) || !(v >= min && v <= max))
        return Refuse(edit, "Please enter a number between " + RangeText(min) + " and " + RangeText(max) + ".");
    value = v;
    return true;
}

QString NumberFieldText(double value)
{
    return QString::fromStdString(RangeText(value));
}

void AllowDigitsOnly(QLineEdit* edit)
{
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
}

std::string FieldText(const QLineEdit* edit)
{
    return edit->text().toStdString();
}

QString ToFieldText(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
