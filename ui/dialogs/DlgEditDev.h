// The dialog that renames a device of a bed.
#pragma once
#include <QDialog>
#include <string>

class DEVICE;
class DISPLAY;
class QLineEdit;

class CDlgEditDev : public QDialog {
public:
    static constexpr int kMaxNameChars = 20;

    // The bed may be none (then names are not compared).
    CDlgEditDev(QWidget* parent, const DISPLAY* bed, const DEVICE* device, std::string name);

    std::string name;
    QLineEdit* edit = nullptr;

    // OK: a name with a character a name may not hold gives "DEVICE name is
    // not valid"; the name (or, without one, the model) of another device of
    // the bed gives "Already used name!"; the dialog stays open in both cases.
    void accept() override;

private:
    const DISPLAY* bed_;
    const DEVICE* device_;
};

// Runs the dialog for the device of the bed; true with OK, `name` then holds the name.
bool RunDlgEditDev(QWidget* parent, const DISPLAY* bed, const DEVICE& device, std::string& name);
