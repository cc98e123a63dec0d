#include "ui/dialogs/DlgAddDevice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "app/ConfigFile.h"
#include "app/MRApp.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/Prompts.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"
#include "devices/MissingDriver.h"
#include "devices/Registry.h"
#include "platform/SerialPorts.h"
#include "ui/ScreenFit.h"
#include "ui/dialogs/DlgDevice.h"

namespace {

QString FromUtf8(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string ToUtf8(const QString& s)
{
    return s.toUtf8().toStdString();
}

constexpr int kNameEditWidth = 220;
constexpr int kTreeWidth = 300;
constexpr int kTreeHeight = 440;

// A new device of the type; a stand-in that keeps its settings when the
// type's driver is not built.
DEVICE* MakeTypeDevice(DISPLAY* bed, const std::string& label)
{
    return HasDriver(label) ? CreateDevice(bed, label) : CreateMissingDriverDevice(bed, label);
}

}  // namespace

std::vector<std::string> DevicePortEntries()
{
    std::vector<std::string> entries = ListSerialPorts();
    for (const std::string& bridge : App().GetLanNames())
        entries.push_back(bridge);
    return entries;
}

CDlgAddDevice::CDlgAddDevice(QWidget* parent, DEVICE* editedDevice, DISPLAY* forBed,
                             const std::vector<std::string>& portEntries)
    : QDialog(parent), edited(editedDevice), bed(forBed)
{
    // The type list and the device's pages scroll on a screen too small for
    // them (a monitor's pages are tall); OK stays in view below them.
    auto* content = new QWidget;
    auto* outer = new QHBoxLayout(content);
    auto* left = new QVBoxLayout;
    typeLabel = new QLabel("Device Type");
    tree = new QTreeWidget;
    tree->setObjectName("types");
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setFixedSize(kTreeWidth, kTreeHeight);
    left->addWidget(typeLabel);
    left->addWidget(tree);
    left->addStretch(1);
    outer->addLayout(left);

    pageColumn_ = new QVBoxLayout;
    nameLabel = new QLabel("Device Name");
    nameEdit = new QLineEdit;
    nameEdit->setObjectName("name");
    nameEdit->setFixedWidth(kNameEditWidth);
    pageColumn_->addWidget(nameLabel);
    pageColumn_->addWidget(nameEdit);
    pageColumn_->addSpacing(7);

    // Every page, in creation order; each hides itself until shown.
    std::vector<CDlgDevice*> made = {
        new CDlgDeviceADC(this, edited),
        new CDlgDeviceSerial(this, portEntries, edited ? edited->GetPort() : std::string()),
        new CDlgDeviceDemo(this),
        new CDlgDeviceS5(this),
        new CDlgDeviceIntellivue(this),
        new CDlgDeviceDI(this),
        new CDlgDeviceBedname(this),
        new CDlgDeviceLineIn(this),
    };
    for (CDlgDevice* page : made) {
        page->onChange = [this] { CheckOK(); };
        pages[page->PageId()] = page;
        pageColumn_->addWidget(page);
    }
    pageColumn_->addStretch(1);
    ok = new QPushButton("OK");
    ok->setObjectName("ok");
    ok->setDefault(true);
    ok->setEnabled(false);
    outer->addLayout(pageColumn_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    scroll_ = ScrolledDialogLayout(*this, content, buttons);

    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });

    if (edited) {
        tree->hide();
        typeLabel->hide();
        setWindowTitle("Edit Device");
        ShowPages(edited);
        label = edited->GetFullName();
        name = edited->name.empty() ? edited->model : edited->name;
        nameEdit->setText(FromUtf8(name));
        // The name is what is edited most: it has the keyboard from the start.
        nameEdit->selectAll();
        nameEdit->setFocus();
    } else {
        for (const auto& category : GetDeviceCatalogue().categories) {
            auto* item = new QTreeWidgetItem(tree, QStringList(FromUtf8(category.name)));
            for (const std::string& type : category.labels)
                new QTreeWidgetItem(item, QStringList(FromUtf8(type)));
            item->setExpanded(true);
        }
        tree->scrollToTop();
        connect(tree, &QTreeWidget::currentItemChanged, this, [this] { OnSelChanged(); });
        if (tree->topLevelItemCount() > 0)
            tree->setCurrentItem(tree->topLevelItem(0));
        setWindowTitle("Add Device");
        OnSelChanged();
    }
    CheckOK();
}

CDlgAddDevice::~CDlgAddDevice()
{
    // A result nobody took was never added to its bed.
    delete result_;
}

DEVICE* CDlgAddDevice::TakeResult()
{
    DEVICE* d = result_;
    result_ = nullptr;
    return d;
}

CDlgDevice* CDlgAddDevice::ShownPage(int id) const
{
    const auto it = pages.find(id);
    return it != pages.end() && !it->second->isHidden() ? it->second : nullptr;
}

void CDlgAddDevice::HidePages()
{
    for (auto& [id, page] : pages)
        page->hide();
}

void CDlgAddDevice::ShowPages(DEVICE* device)
{
    std::vector<int> wanted;
    device->GetSettingPages(wanted);
    HidePages();
    // Stacked in the device's order, under the name.
    int position = pageColumn_->indexOf(nameEdit) + 2;
    for (int id : wanted) {
        const auto it = pages.find(id);
        if (it == pages.end() || !it->second->isHidden())
            continue;
        pageColumn_->removeWidget(it->second);
        pageColumn_->insertWidget(position++, it->second);
        it->second->LoadFromDevice(device);
        it->second->show();
    }
    scroll_->Refit();
    CheckOK();
}

void CDlgAddDevice::OnSelChanged()
{
    if (edited)
        return;
    QTreeWidgetItem* item = tree->currentItem();
    if (item && item->parent()) {
        label = ToUtf8(item->text(0));
        nameEdit->show();
        nameLabel->show();
        name = DeviceModelPart(label);
        nameEdit->setText(FromUtf8(name));
        // A probe of the type shows its defaults and detected port. It
        // belongs to no bed: its tracks go with it.
        std::unique_ptr<DEVICE> probe(MakeTypeDevice(nullptr, label));
        if (probe) {
            probe->DetectPort();
            ShowPages(probe.get());
        } else {
            HidePages();
            scroll_->Refit();
        }
    } else {
        name.clear();
        HidePages();
        nameEdit->hide();
        nameLabel->hide();
        label.clear();
        scroll_->Refit();
    }
    CheckOK();
}

void CDlgAddDevice::CheckOK()
{
    bool enable = !label.empty();
    for (auto& [id, page] : pages)
        if (enable && !page->isHidden() && !page->Validate())
            enable = false;
    ok->setEnabled(enable);
}

void CDlgAddDevice::OnOK()
{
    // Taken as the configuration reads the device's section back: a name
    // the file could not hold is refused here, not lost at the next start.
    // An empty name leaves the device named after its model.
    name = NameAsRead("DEV/", ToUtf8(nameEdit->text()));
    if (!bed || label.empty())
        return;
    if (!name.empty() && !NameProblem(name).empty()) {
        ShowMessageBox("DEVICE name is not valid", "", MB_OK);
        nameEdit->selectAll();
        nameEdit->setFocus();
        return;
    }
    for (DEVICE* other : bed->GetDevices()) {
        if (other == edited || other->GetName() != name)
            continue;
        ShowMessageBox("DEVICE name '" + name + "' already exists!", "", MB_OK);
        nameEdit->selectAll();
        nameEdit->setFocus();
        return;
    }
    // The pages store into a device of no bed first: one they refuse leaves
    // nothing behind. The device for the bed is then made from its settings,
    // as the bed makes its devices from the configuration.
    std::unique_ptr<DEVICE> draft(MakeTypeDevice(nullptr, label));
    if (!draft) {
        ShowMessageBox("The device type " + label + " is not known.", "", MB_OK | MB_ICONERROR);
        return;
    }
    draft->name = name;
    for (auto& [id, page] : pages)
        if (!page->isHidden() && !page->SaveToDevice(draft.get()))
            return;
    DEVICE* made = nullptr;
    if (HasDriver(label)) {
        made = CreateDeviceFromSettings(bed, name, draft->SaveSettings());
    } else if ((made = CreateMissingDriverDevice(bed, label)) != nullptr) {
        made->name = name;
        made->LoadSettings(draft->SaveSettings());
        if (made->name.empty())
            made->name = made->model;
    }
    if (!made) {
        ShowMessageBox("The device " + label + " could not be made.", "", MB_OK | MB_ICONERROR);
        return;
    }
    delete result_;
    result_ = made;
    accept();
}

DEVICE* RunAddDeviceDialog(QWidget* parent, DEVICE* edited)
{
    CDlgAddDevice dlg(parent, edited, App().CurrentBed(), DevicePortEntries());
    if (dlg.exec() != QDialog::Accepted)
        return nullptr;
    return dlg.TakeResult();
}
