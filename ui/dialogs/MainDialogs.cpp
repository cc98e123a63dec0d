// The small input dialogs of the main window (bed name, track height, time
// shift, device name) and the table of dialog calls.
#include "core/Display.h"
#include "core/Log.h"
#include "core/Prompts.h"

#include "ui/dialogs/MainDialogs.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cfloat>
#include <cmath>

namespace {

constexpr int kMillisPerSecond = 1000;

// A dialog with a prompt, one field and OK / Cancel.
class PromptDialog : public QDialog {
public:
    PromptDialog(QWidget* parent, const std::string& title, const std::string& prompt) : QDialog(parent)
    {
        setWindowTitle(QString::fromStdString(title));
        layout_ = new QVBoxLayout(this);
        if (!prompt.empty())
            layout_->addWidget(new QLabel(QString::fromStdString(prompt)));
    }
    void AddField(QWidget* field, const std::string& unit = std::string())
    {
        auto* row = new QHBoxLayout;
        row->addWidget(field, 1);
        if (!unit.empty())
            row->addWidget(new QLabel(QString::fromStdString(unit)));
        layout_->addLayout(row);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout_->addWidget(buttons);
        field->setFocus();
    }

private:
    QVBoxLayout* layout_;
};

// CDlgInput (dialog 283).
bool RunInput(QWidget* parent, const std::string& title, const std::string& prompt, std::string& text)
{
    PromptDialog dlg(parent, title, prompt);
    auto* edit = new QLineEdit(QString::fromStdString(text));
    dlg.AddField(edit);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    text = edit->text().toStdString();
    return true;
}

// CDlgInputNumber (dialog 292).
bool RunInputNumber(QWidget* parent, const std::string& caption, const std::string& prompt, const std::string& unit,
                    double& value)
{
    PromptDialog dlg(parent, caption, prompt);
    auto* spin = new QDoubleSpinBox;
    spin->setRange(-1e9, 1e9);
    spin->setDecimals(0);
    spin->setValue(value);
    dlg.AddField(spin, unit);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    value = spin->value();
    return true;
}

// CDlgTimeShift (dialog 300): the new start in the bed's local time.
bool RunTimeShift(QWidget* parent, const DISPLAY& bed, double& newStart)
{
    PromptDialog dlg(parent, "Time Shift", "New start time of the recording");
    const double offset = bed.utcOffset.load();
    const double start = bed.GetStartTime();
    auto* edit = new QDateTimeEdit;
    edit->setTimeSpec(Qt::UTC);
    edit->setDisplayFormat("yyyy-MM-dd HH:mm:ss.zzz");
    edit->setDateTime(QDateTime::fromMSecsSinceEpoch(std::llround((start - offset) * kMillisPerSecond), Qt::UTC));
    dlg.AddField(edit);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    newStart = double(edit->dateTime().toMSecsSinceEpoch()) / kMillisPerSecond + offset;
    return true;
}

// CDlgEditDev (dialog 291).
bool RunEditDevice(QWidget* parent, std::string& name)
{
    PromptDialog dlg(parent, "Edit Device", "Device name");
    auto* edit = new QLineEdit(QString::fromStdString(name));
    dlg.AddField(edit);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    name = edit->text().toStdString();
    return true;
}

MainDialogs Defaults()
{
    MainDialogs d;
    d.input = RunInput;
    d.inputNumber = RunInputNumber;
    d.timeShift = RunTimeShift;
    d.editDevice = RunEditDevice;
    return d;
}

MainDialogs& Table()
{
    static MainDialogs dialogs = Defaults();
    return dialogs;
}

}  // namespace

MainDialogs& GetMainDialogs()
{
    return Table();
}

void ResetMainDialogs()
{
    Table() = Defaults();
}

void DialogNotAvailable(const std::string& name)
{
    const std::string text = "The " + name + " dialog is not available yet";
    AddLog(text + "\n");
    ShowMessageBox(text);
}
