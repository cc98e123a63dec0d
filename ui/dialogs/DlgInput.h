// The dialog that asks for one line of text (the bed name of "Edit Tab").
#pragma once
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;

class CDlgInput : public QDialog {
public:
    CDlgInput(QWidget* parent, std::string title, std::string prompt, std::string text);

    std::string title, prompt, text;
    QLabel* promptLabel = nullptr;
    QLineEdit* edit = nullptr;

    // OK: the edit's text becomes `text`; nothing is checked.
    void accept() override;
};

// Runs the dialog modally; true with OK, `text` then holds the edited text.
bool RunDlgInput(QWidget* parent, const std::string& title, const std::string& prompt, std::string& text);
