/*
 * Edits a patient id in a modal dialog and hands it back through the caller's string, which stays
 * as it was on Cancel. Both OK and Clear end as accepted, so an empty result means the id was
 * cleared.
 */
#include "ui/dialogs/DlgID.h"

#include "ui/dialogs/DlgFields.h"

#include <QFont>
#include <QGridLayout>
#include <QLineEdit>
#include <QPushButton>

CDlgID::CDlgID(QWidget* parent, const std::string& id) : QDialog(parent), text(id == "UNSET" ? std::string() : id)
{
    setWindowTitle("Patient ID");
    edit = new QLineEdit(ToFieldText(text));
    AllowDigitsOnly(edit);
    QFont big = edit->font();
    big.setPixelSize(24);
    edit->setFont(big);
    auto* ok = new QPushButton("OK");
    ok->setDefault(true);
    clear = new QPushButton("Clear");
    clear->setAutoDefault(false);
    // Set by hand because the textChanged handler is connected further down, after the edit got
    // its first text.
    clear->setEnabled(!text.empty());
    auto* grid = new QGridLayout(this);
    grid->addWidget(edit, 0, 0);
    grid->addWidget(ok, 0, 1);
    grid->addWidget(clear, 1, 0, Qt::AlignLeft);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(clear, &QPushButton::clicked, this, &CDlgID::OnClear);
    connect(edit, &QLineEdit::textChanged, this, [this] {
        text = FieldText(edit);
        clear->setEnabled(!text.empty());
    });
    edit->setFocus();
}

void CDlgID::OnClear()
{
    text.clear();
    edit->clear();
    // Closes through the base class, since the text is already emptied and needs no second read
    // from the edit.
    QDialog::accept();
}

void CDlgID::accept()
{
    text = FieldText(edit);
    QDialog::accept();
}

bool RunDlgID(QWidget* parent, std::string& patientId)
{
    CDlgID dlg(parent, patientId);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    patientId = dlg.text;
    return true;
}
