// The dialog that sets or clears the patient id of the current bed.
#pragma once
#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;

class CDlgID : public QDialog {
public:
    // `text` is the bed's patient id; "UNSET" shows as an empty box.
    CDlgID(QWidget* parent, const std::string& text);

    std::string text;
    QLineEdit* edit = nullptr;  // digits only
    QPushButton* clear = nullptr;

    // Clear: empties the text and closes with OK (the caller sets "UNSET").
    void OnClear();
    void accept() override;
};

bool RunDlgID(QWidget* parent, std::string& patientId);
