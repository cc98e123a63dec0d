#include "ui/dialogs/DlgAddFilter.h"

#include "app/ConfigFile.h"
#include "app/FilterServer.h"
#include "core/Display.h"
#include "core/FilterBase.h"
#include "core/Prompts.h"
#include "ui/CMRWnd.h"
#include "ui/dialogs/DlgFields.h"

#include <QApplication>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The dialog's template in dialog units of its 8-point font.
QRect FromDialogUnits(int x, int y, int w, int h)
{
    auto dx = [](int v) { return v * 3 / 2; };
    auto dy = [](int v) { return v * 13 / 8; };
    return QRect(dx(x), dy(y), dx(w), dy(h));
}

}  // namespace

std::string CDlgAddFilter::TitleFor(const std::string& configFolder)
{
    std::error_code ec;
    if (configFolder.empty())
        return "Add Filter";
    if (fs::is_directory(configFolder + "/filters", ec))
        return "Add Filter (user filters)";
    // The environment's site-packages: python/lib/python3.X/site-packages.
    for (const auto& lib : fs::directory_iterator(configFolder + "/python/lib", ec)) {
        std::error_code inner;
        for (const auto& entry : fs::directory_iterator(lib.path() / "site-packages", inner)) {
            const std::string name = entry.path().filename().string();
            const std::string head = "pymedra-", tail = ".dist-info";
            if (name.size() > head.size() + tail.size() && name.rfind(head, 0) == 0 &&
                name.compare(name.size() - tail.size(), tail.size(), tail) == 0 && entry.is_directory(inner))
                return "Add Filter (pymedra " + name.substr(head.size(), name.size() - head.size() - tail.size()) + ")";
        }
    }
    return "Add Filter";
}

CDlgAddFilter::CDlgAddFilter(QWidget* parent, FilterServer& server, DISPLAY* bed) : QDialog(parent), server_(server)
{
    // The filters the bed runs now are not offered (the list may come later:
    // the names are taken while the bed is surely there).
    if (bed)
        for (FilterBase* f : bed->GetFilters())
            running_.push_back(f->DisplayName());
    setWindowTitle("Add Filter");
    setFixedSize(FromDialogUnits(0, 0, 181, 113).size());
    combo = new QComboBox(this);
    combo->setObjectName("filterCombo");
    combo->setGeometry(FromDialogUnits(10, 8, 158, 14));
    desc = new QPlainTextEdit(this);
    desc->setObjectName("filterDesc");
    desc->setReadOnly(true);
    desc->setGeometry(FromDialogUnits(11, 26, 153, 53));
    ok = new QPushButton("OK", this);
    ok->setObjectName("ok");
    ok->setDefault(true);
    ok->setEnabled(false);
    ok->setGeometry(FromDialogUnits(99, 85, 68, 18));
    upgrade = new QPushButton("Upgrade pymedra", this);
    upgrade->setObjectName("upgrade");
    upgrade->setGeometry(FromDialogUnits(11, 85, 68, 18));
    // The caption whole, whatever the font: the button grows to its text.
    upgrade->resize(std::max(upgrade->width(), upgrade->sizeHint().width()), upgrade->height());
    ok->resize(std::max(ok->width(), ok->sizeHint().width()), ok->height());
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(upgrade, &QPushButton::clicked, this, &CDlgAddFilter::OnUpgrade);
    connect(combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0)
            OnSelChange();
    });

    if (!server_.FilterList().empty()) {
        FillList();
        return;
    }
    // The list comes from the filter server, which may take half a minute
    // to start: it is fetched on a thread of its own while the dialog says so.
    bool install = false;
    if (server_.NeedsPython()) {
        if (ShowMessageBox(server_.PythonQuestion(), "", MB_YESNO | MB_ICONQUESTION) != IDYES) {
            ShowNoList("No filter list: filters need the Python environment, which was not made.");
            return;
        }
        install = true;
    }
    combo->setEnabled(false);
    upgrade->hide();
    desc->setPlainText(
        QStringLiteral("Starting the filter server\u2026 The filters are listed here as soon as it answers."));
    listing_ = true;
    QPointer<CDlgAddFilter> self(this);
    server_.LoadFilterListInBackground(install, [self](bool loaded) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, loaded] {
                if (!self)
                    return;
                self->listing_ = false;
                self->combo->setEnabled(true);
                if (loaded)
                    self->FillList();
                else
                    self->ShowNoList("No filter list: the filter server did not answer (the log pane says why). "
                                     "Open Add Filter again in a minute.");
            },
            Qt::QueuedConnection);
    });
}

void CDlgAddFilter::ShowNoList(const std::string& why)
{
    desc->setPlainText(ToFieldText(why));
    // The reason is in the log: the main window shows its log pane.
    if (auto* w = dynamic_cast<CMRWnd*>(parentWidget()))
        w->ShowLogPane();
}

void CDlgAddFilter::FillList()
{
    desc->clear();
    const std::string folder = server_.configFolder.empty() ? GetConfigFolder() : server_.configFolder;
    setWindowTitle(ToFieldText(TitleFor(folder)));
    upgrade->setVisible(!server_.GetPythonPath().empty());
    {
        const QSignalBlocker quiet(combo);
        combo->clear();
        for (const FILTER_INFO& f : server_.FilterList()) {
            const std::string shown = f.name.empty() ? f.modname : f.name;
            if (std::find(running_.begin(), running_.end(), shown) == running_.end())
                combo->addItem(ToFieldText(f.name));
        }
        combo->setCurrentIndex(combo->count() > 0 ? 0 : -1);
    }
    // The first filter is chosen at the start: OK adds it at once.
    if (combo->currentIndex() >= 0)
        OnSelChange();
    combo->setFocus();
}

void CDlgAddFilter::OnSelChange()
{
    ok->setEnabled(true);
    chosenModule.clear();
    const std::string text = combo->currentText().toStdString();
    std::string description;
    for (const FILTER_INFO& f : server_.FilterList())
        if (f.name == text) {
            chosenModule = f.modname;
            description = f.desc;
            break;
        }
    desc->setPlainText(ToFieldText(description));
}

void CDlgAddFilter::OnUpgrade()
{
    server_.UpgradePymedra();
}
