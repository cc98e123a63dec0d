/*
 * Asks for one number in a modal dialog, with a read-only prompt above and a unit beside the edit.
 * OK parses the text into the dialog's own value and closes only if that succeeds; the caller's
 * variable changes after an accepted run.
 */
#include "ui/dialogs/DlgInputNumber.h"

#include "ui/dialogs/DlgFields.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

CDlgInputNumber::CDlgInputNumber(QWidget* parent, std::string prompt_, std::string title_, double value_,
                                 std::string unit_)
    : QDialog(parent), title(std::move(title_)), prompt(std::move(prompt_)), unit(std::move(unit_)), value(value_)
{
    setWindowTitle(ToFieldText(title));
    auto* layout = new QVBoxLayout(this);
    promptText = new QPlainTextEdit(ToFieldText(prompt));
    promptText->setReadOnly(true);
    // Room for three text lines plus 12 pixels: a line spacing of 16 gives a height of 60.
    promptText->setFixedHeight(promptText->fontMetrics().lineSpacing() * 3 + 12);
    edit = new QLineEdit(NumberFieldText(value));
    AllowDigitsOnly(edit);
    unitLabel = new QLabel(ToFieldText(unit));
    auto* row = new QHBoxLayout;
    row->addWidget(edit, 1);
    row->addWidget(unitLabel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(promptText);
    layout->addLayout(row);
    layout->addWidget(buttons);
    edit->setFocus();
    edit->selectAll();
}

void CDlgInputNumber::accept()
{
    // The digit filter still lets the edit be empty, which is refused here.
    if (!ReadDoubleField(edit, value))
        return;
    QDialog::accept();
}

bool RunDlgInputNumber(QWidget* parent, const std::string& title, const std::string& prompt, const std::string& unit,
                       double& value)
{
    // The constructor takes the prompt before the title, the reverse of this function; both are
    // strings, so a swap would compile unnoticed.
    CDlgInputNumber dlg(parent, prompt, title, value, unit);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    value = dlg.value;
    return true;
}
