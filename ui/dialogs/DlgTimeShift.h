// The dialog that asks for a new start time of a recording: the current start
// (read-only) above the new one, each as year / month / day hour : minute :
// seconds in the bed's local time.
#pragma once
#include <QDialog>
#include <array>

class DISPLAY;
class QLineEdit;

class CDlgTimeShift : public QDialog {
public:
    // Fields in the order year, month, day, hour, minute, seconds.
    enum Field { kYear, kMonth, kDay, kHour, kMinute, kSeconds, kFieldCount };

    // Without a bed every field starts at 0 (and OK refuses the year).
    CDlgTimeShift(QWidget* parent, const DISPLAY* bed);

    std::array<QLineEdit*, kFieldCount> current{};
    std::array<QLineEdit*, kFieldCount> next{};
    double newStartTime = 0;  // seconds since 1970, set by OK

    // OK: every field within its range (the read-only ones too), else the
    // range message and the dialog stays open. Days beyond the month's end
    // roll over into the next month.
    void accept() override;

private:
    const DISPLAY* bed_;
    double shownSeconds_ = 0;  // the start's seconds, exact, behind their rounded text
};

// Runs the dialog for the bed; true with OK, `newStart` then holds the new start.
bool RunDlgTimeShift(QWidget* parent, const DISPLAY& bed, double& newStart);
