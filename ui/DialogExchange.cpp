/*
 * Converts between the UTF-16 text of Qt controls and the program's UTF-8 strings. The length
 * check looks at the string and not at the control, so when storing it has to run after the DDX
 * call that filled that string. The context menu and clipboard functions stand apart from this
 * exchange, and nothing here keeps state between calls.
 */
#include "ui/DialogExchange.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <memory>

namespace {

// Passes the length along, so a NUL inside the string does not cut it short.
QString FromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

void DDX_String(bool save, QLineEdit* edit, std::string& value)
{
    if (!edit)
        return;
    if (save)
        value = edit->text().toStdString();
    else
        edit->setText(FromUtf8(value));
}

void DDX_ComboString(bool save, QComboBox* combo, std::string& value)
{
    if (!combo)
        return;
    if (save) {
        value = combo->currentText().toStdString();
        return;
    }
    const QString text = FromUtf8(value);
    const int index = combo->findText(text, Qt::MatchExactly);
    if (index >= 0)
        combo->setCurrentIndex(index);
    else if (combo->isEditable())
        combo->setEditText(text);
}

bool DDV_MaxCharsString(bool save, QLineEdit* edit, const std::string& value, int maxChars)
{
    if (!save) {
        // setMaxLength also cuts text already in the control, while the string keeps its full
        // length.
        if (edit)
            edit->setMaxLength(maxChars);
        return true;
    }
    // Counts UTF-16 units, not bytes: an e with an acute accent is two bytes but counts 1, while
    // an emoji outside the basic plane counts 2, so six of them exceed a maximum of 10.
    if (FromUtf8(value).size() <= maxChars)
        return true;
    QWidget* parent = edit ? edit->window() : nullptr;
    QMessageBox::warning(parent, QApplication::applicationDisplayName(),
                         QObject::tr("Please enter no more than %1 characters.").arg(maxChars));
    if (edit) {
        edit->setFocus();
        edit->selectAll();
    }
    return false;
}

void ShowEditContextMenu(QWidget* edit, const QPoint& globalPos)
{
    // The caller owns a standard context menu; exec blocks until it closes, and the pointer then
    // deletes it. A null or other widget fails all three casts and leaves no menu.
    std::unique_ptr<QMenu> menu;
    if (auto* line = qobject_cast<QLineEdit*>(edit))
        menu.reset(line->createStandardContextMenu());
    else if (auto* text = qobject_cast<QTextEdit*>(edit))
        menu.reset(text->createStandardContextMenu());
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(edit))
        menu.reset(plain->createStandardContextMenu());
    if (menu)
        menu->exec(globalPos);
}

void ShowEditContextMenu(QWidget* edit)
{
    ShowEditContextMenu(edit, QCursor::pos());
}

std::string GetClipboardText()
{
    if (!QGuiApplication::instance())
        return {};
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text().toStdString() : std::string();
}

bool SetClipboardText(const std::string& text)
{
    if (!QGuiApplication::instance())
        return false;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(QString::fromUtf8(text.c_str()));
    return true;
}
