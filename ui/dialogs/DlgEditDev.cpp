#include "ui/dialogs/DlgEditDev.h"

#include "app/ConfigFile.h"
#include "core/Display.h"
#include "core/Prompts.h"
#include "core/Track.h"
#include "devices/Device.h"

#include "ui/dialogs/DlgFields.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CDlgEditDev::CDlgEditDev(QWidget* parent, const DISPLAY* bed, const DEVICE* device, std::string name_)
    : QDialog(parent), name(std::move(name_)), bed_(bed), device_(device)
{
    setWindowTitle("Edit Device");
    auto* layout = new QVBoxLayout(this);
    edit = new QLineEdit(ToFieldText(name));
    edit->setMaxLength(kMaxNameChars);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(new QLabel("Input new device name"));
    layout->addWidget(edit);
    layout->addWidget(buttons);
    edit->setFocus();
    edit->selectAll();
}

void CDlgEditDev::accept()
{
    // Taken as the configuration reads the device's section back; blanks
    // only leave the name as it is.
    const std::string typed = NameAsRead("DEV/", FieldText(edit));
    if (!typed.empty() && !NameProblem(typed).empty()) {
        ShowMessageBox("DEVICE name is not valid");
        return;
    }
    bool used = false;
    if (bed_) {
        // The message waits for the user: it is shown after the lock is released.
        auto hold = bed_->LockTrackList();
        for (const TRACK* t : bed_->TrackOrderLocked()) {
            const DEVICE* other = t->device;
            if (other && other != device_ && typed == (other->name.empty() ? other->model : other->name))
                used = true;
        }
    }
    if (used) {
        ShowMessageBox("Already used name!");
        return;
    }
    name = typed;
    QDialog::accept();
}

bool RunDlgEditDev(QWidget* parent, const DISPLAY* bed, const DEVICE& device, std::string& name)
{
    CDlgEditDev dlg(parent, bed, &device, name);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    name = dlg.name;
    return true;
}
