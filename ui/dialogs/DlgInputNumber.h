// The dialog that asks for a number with its unit beside it (the track height).
#pragma once
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

class CDlgInputNumber : public QDialog {
public:
    CDlgInputNumber(QWidget* parent, std::string prompt, std::string title, double value, std::string unit);

    std::string title, prompt, unit;
    double value = 0;
    QPlainTextEdit* promptText = nullptr;  // read-only, several lines
    QLineEdit* edit = nullptr;             // digits only
    QLabel* unitLabel = nullptr;

    // OK: a text that is no number is refused and the dialog stays open.
    void accept() override;
};

// Runs the dialog modally; true with OK, `value` then holds the number.
bool RunDlgInputNumber(QWidget* parent, const std::string& title, const std::string& prompt, const std::string& unit,
                       double& value);
