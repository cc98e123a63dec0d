// The Add Device dialog: the device catalogue as a tree of categories and
// types, the device's name and the setting pages its type asks for. OK
// builds a new device of the chosen type, named and configured by the pages;
// the caller adds it to the bed (and, when editing, puts it in place of the
// old device). The dialog itself never adds or removes devices.
#pragma once
#include <QDialog>
#include <map>
#include <string>
#include <vector>

class CDlgDevice;
class DEVICE;
class DISPLAY;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QVBoxLayout;
class FittingScrollArea;

class CDlgAddDevice : public QDialog {
public:
    // edited: the device to change, or none to add one. bed: the bed the
    // device is for (none: OK does nothing). portEntries: the port page's
    // list ("port description" lines, then bridge names).
    CDlgAddDevice(QWidget* parent, DEVICE* edited, DISPLAY* bed, const std::vector<std::string>& portEntries);
    ~CDlgAddDevice() override;

    // Choosing a tree item: a type shows its name and pages, a category
    // hides them.
    void OnSelChanged();
    // Builds the device; the dialog closes with Accepted when it exists.
    void OnOK();
    // OK is enabled while a type is chosen and every shown page is complete.
    void CheckOK();

    // The device built by OK; the caller owns it from then on (it is set up
    // for the bed, with its tracks declared there, and must be added to it).
    DEVICE* TakeResult();

    std::string label;  // "vendor : model" of the chosen type; empty while none
    std::string name;
    DEVICE* const edited;
    DISPLAY* const bed;
    QTreeWidget* tree = nullptr;
    QPushButton* ok = nullptr;
    QLabel* nameLabel = nullptr;
    QLineEdit* nameEdit = nullptr;
    QLabel* typeLabel = nullptr;
    std::map<int, CDlgDevice*> pages;  // by page id; children of the dialog

    // The page with that id when it is shown, else none.
    CDlgDevice* ShownPage(int id) const;

private:
    // Stacks, fills and shows the pages the device asks for; hides the others.
    void ShowPages(DEVICE* device);
    void HidePages();

    DEVICE* result_ = nullptr;
    QVBoxLayout* pageColumn_ = nullptr;
    FittingScrollArea* scroll_ = nullptr;
};

// The port page's list: the machine's serial ports, then the bridges heard
// on the local network.
std::vector<std::string> DevicePortEntries();

// Runs the dialog for the current bed; the new device on OK (the caller
// owns it), none when cancelled.
DEVICE* RunAddDeviceDialog(QWidget* parent, DEVICE* edited);
