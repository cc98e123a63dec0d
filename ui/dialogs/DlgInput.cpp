/*
 * Asks for one line of text in a modal dialog. The dialog works on its own copy, which takes the
 * edit's content on OK, and the run function copies it back to the caller only then, so Cancel
 * leaves the caller's string unchanged.
 */
#include "ui/dialogs/DlgInput.h"

#include "ui/dialogs/DlgFields.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CDlgInput::CDlgInput(QWidget* parent, std::string title_, std::string prompt_, std::string text_)
    : QDialog(parent), title(std::move(title_)), prompt(std::move(prompt_)), text(std::move(text_))
{
    // The program's name stands in the caption until a title replaces it.
    setWindowTitle(title.empty() ? QString("MedraRecorder") : ToFieldText(title));
    auto* layout = new QVBoxLayout(this);
    promptLabel = new QLabel(ToFieldText(prompt));
    edit = new QLineEdit(ToFieldText(text));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(promptLabel);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    edit->setFocus();
    // With the old text selected, typing replaces it at once.
    edit->selectAll();
}

void CDlgInput::accept()
{
    text = FieldText(edit);
    QDialog::accept();
}

bool RunDlgInput(QWidget* parent, const std::string& title, const std::string& prompt, std::string& text)
{
    CDlgInput dlg(parent, title, prompt, text);
    // Closing the window counts as a rejection, just like Cancel.
    if (dlg.exec() != QDialog::Accepted)
        return false;
    text = dlg.text;
    return true;
}
