/*
 * Presents export options as a modal form and hands them back only after they pass validation. The
 * base constructor builds the widgets for the CSV, MAT or copy kind and ends in ShowOptions, which
 * fills them from options_. List and check box states flow back through ReadControls, while typed
 * numbers are parsed only in OnOK, into a copy that replaces options_ once AcceptOptions returns
 * no message. Widgets are looked up by the decimal id in their object name, so a control the kind
 * lacks comes back as null. InstallFormatDialogs registers the dialogs as the options prompt.
 */
#include "formats/qt/ExportDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "core/AppState.h"
#include "core/Display.h"
#include "formats/Epochs.h"

namespace {
// Control ids of the dialogs.
constexpr int kIdOk = 1;
constexpr int kIdExportTime = 1001;
constexpr int kIdIncludeDevice = 1002;
constexpr int kIdEpochUnit = 1016;
constexpr int kIdNumAggregation = 1017;
constexpr int kIdBlankFill = 1018;
constexpr int kIdEpochValue = 1020;
constexpr int kIdStartFirst = 1021;  // year, month, day, hour, minute, second
// The same six fields for the end of the period, ids 1027 to 1032. The start fields run up to
// 1026, so there is no room for a seventh between them.
constexpr int kIdEndFirst = 1027;
constexpr int kIdTimeFormatText = 1123;
constexpr int kIdTextAggregation = 1140;
constexpr int kIdTimeFormat = 1228;
constexpr int kIdCopyFormat = 1229;

QString Id(int id)
{
    return QString::number(id);
}

// The item texts double as option values: Select finds an item by its text and ReadControls stores
// the text shown, so rewording an item changes what ends up in the options.
template <size_t N>
QComboBox* MakeCombo(int id, const char* const (&items)[N])
{
    auto* c = new QComboBox;
    c->setObjectName(Id(id));
    for (const char* item : items)
        c->addItem(QString::fromUtf8(item));
    return c;
}

void Select(QComboBox* c, const std::string& text)
{
    if (!c)
        return;
    // The match is exact and case-sensitive. A text that is not in the list gives -1 and leaves
    // the current item, which the next ReadControls then stores in its place.
    int i = c->findText(QString::fromStdString(text));
    if (i >= 0)
        c->setCurrentIndex(i);
}

QLineEdit* MakeEdit(int id, int width)
{
    auto* e = new QLineEdit;
    e->setObjectName(Id(id));
    e->setFixedWidth(width);
    return e;
}

QString SecondsText(double s)
{
    return QString::fromStdString(DoubleToText(s));
}
}  // namespace

// Returned by reference to one static function, so assigning through it changes the message for
// every dialog from then on.
std::function<void(QWidget*, const QString&)>& ExportOptionsDialogBase::RangeMessage()
{
    static std::function<void(QWidget*, const QString&)> show = [](QWidget* parent, const QString& text) {
        QMessageBox::warning(parent, QApplication::applicationName(), text);
    };
    return show;
}

// Widgets are created without a parent and get one when their layout is attached to the dialog;
// only then can the id lookups find them. The signals are connected before ShowOptions runs, so
// filling the controls can already call a handler.
ExportOptionsDialogBase::ExportOptionsDialogBase(QWidget* parent, OptionsDialog kind, DISPLAY* bed,
                                                 const ExportOptions& options)
    : QDialog(parent), kind_(kind), bed_(bed), options_(options)
{
    const bool csv = kind == OptionsDialog::Csv;
    switch (kind) {
    case OptionsDialog::Csv:
        setObjectName("144");
        setWindowTitle("Save Options");
        break;
    case OptionsDialog::Mat:
        setObjectName("293");
        setWindowTitle("Export Mat file options");
        break;
    case OptionsDialog::Copy:
        setObjectName("294");
        setWindowTitle("Copy options");
        break;
    }
    auto* layout = new QVBoxLayout(this);

    auto* period = new QGroupBox("Export period");
    auto* grid = new QGridLayout(period);
    for (int row = 0; row < 2; ++row) {
        grid->addWidget(new QLabel(row == 0 ? "From" : "To"), row, 0);
        const int first = row == 0 ? kIdStartFirst : kIdEndFirst;
        for (int f = 0; f < 6; ++f) {
            // Ids follow from row and column: the end's seconds, row 1 and f = 5, get 1027 + 5 =
            // 1032. ShowOptions and OnOK count the same way.
            QLineEdit* field = MakeEdit(first + f, f == 0 ? 48 : f == 5 ? 64 : 32);
            // Seconds with their six decimals fit whole.
            if (f == 5)
                field->setFixedWidth(
                    std::max(64, field->fontMetrics().horizontalAdvance(QStringLiteral("00.000000")) + 16));
            grid->addWidget(field, row, f + 1);
        }
    }
    grid->addWidget(new QLabel("YYYY/MM/DD HH:mm:SS.SSS"), 2, 1, 1, 6);
    layout->addWidget(period);

    if (kind == OptionsDialog::Copy) {
        auto* format = new QGroupBox("Format");
        auto* h = new QHBoxLayout(format);
        h->addWidget(MakeCombo(kIdCopyFormat, kCopyFormats));
        layout->addWidget(format);
    }

    auto* epoch = new QGroupBox("Epoch size or sampling frequency");
    auto* eh = new QHBoxLayout(epoch);
    eh->addWidget(MakeEdit(kIdEpochValue, 80));
    eh->addWidget(MakeCombo(kIdEpochUnit, kEpochUnits));
    layout->addWidget(epoch);

    auto* data = new QGroupBox("Data representation");
    auto* dg = new QGridLayout(data);
    // Advanced by the last cell of each line, so the optional headings push the rest down: the two
    // numeric lines sit in rows 1 and 2 for CSV, but in 0 and 1 otherwise.
    int row = 0;
    if (csv)
        dg->addWidget(new QLabel("For numerical track"), row++, 0, 1, 3);
    dg->addWidget(new QLabel("If many values exist in an epoch, use the"), row, 0);
    dg->addWidget(MakeCombo(kIdNumAggregation, kNumAggregations), row, 1);
    dg->addWidget(new QLabel("value"), row++, 2);
    dg->addWidget(new QLabel("Fill a blank with the"), row, 0);
    dg->addWidget(MakeCombo(kIdBlankFill, kBlankFills), row, 1);
    dg->addWidget(new QLabel("value"), row++, 2);
    if (csv) {
        dg->addWidget(new QLabel("For string track"), row++, 0, 1, 3);
        dg->addWidget(new QLabel("If many values exist in an epoch, use the"), row, 0);
        dg->addWidget(MakeCombo(kIdTextAggregation, kTextAggregations), row, 1);
        dg->addWidget(new QLabel("value"), row++, 2);
    }
    layout->addWidget(data);

    if (csv) {
        auto* other = new QGroupBox("Other options");
        auto* og = new QGridLayout(other);
        auto* time = new QCheckBox("Export time in the first column");
        time->setObjectName(Id(kIdExportTime));
        auto* device = new QCheckBox("Include device name in track name");
        device->setObjectName(Id(kIdIncludeDevice));
        auto* description = new QLabel;
        description->setObjectName(Id(kIdTimeFormatText));
        og->addWidget(time, 0, 0, 1, 2);
        og->addWidget(device, 1, 0, 1, 2);
        og->addWidget(new QLabel("Time format"), 2, 0);
        og->addWidget(MakeCombo(kIdTimeFormat, kTimeFormats), 2, 1);
        og->addWidget(description, 3, 0, 1, 2);
        // Has to come before the Combo lookup below, which searches the dialog's children and
        // would find nothing while the group is still detached.
        layout->addWidget(other);
        connect(time, &QCheckBox::clicked, this, [this] { OnExportTimeClicked(); });
        connect(Combo(kIdTimeFormat), &QComboBox::currentIndexChanged, this, [this] { OnTimeFormatChange(); });
    }

    auto* ok = new QPushButton("OK");
    ok->setObjectName(Id(kIdOk));
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // OK goes through OnOK rather than straight to accept, so the dialog stays open when an entry
    // is refused.
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });

    ShowOptions();
}

QLineEdit* ExportOptionsDialogBase::Edit(int id) const
{
    // Searches nested children too, and matches the widget type as well as the name: an id that
    // belongs to another type also gives null.
    return findChild<QLineEdit*>(Id(id));
}
QComboBox* ExportOptionsDialogBase::Combo(int id) const
{
    return findChild<QComboBox*>(Id(id));
}
QCheckBox* ExportOptionsDialogBase::Check(int id) const
{
    return findChild<QCheckBox*>(Id(id));
}
QLabel* ExportOptionsDialogBase::Static(int id) const
{
    return findChild<QLabel*>(Id(id));
}

// The period and epoch edits exist in every kind and are used unchecked; the lists may be missing,
// which Select tolerates.
void ExportOptionsDialogBase::ShowOptions()
{
    const PeriodFields* ends[2] = {&options_.start, &options_.end};
    for (int row = 0; row < 2; ++row) {
        const int first = row == 0 ? kIdStartFirst : kIdEndFirst;
        const PeriodFields& f = *ends[row];
        const int ints[5] = {f.year, f.month, f.day, f.hour, f.minute};
        for (int i = 0; i < 5; ++i)
            Edit(first + i)->setText(QString::number(ints[i]));
        Edit(first + 5)->setText(SecondsText(f.second));
    }
    Edit(kIdEpochValue)->setText(QString::fromStdString(DoubleToText(options_.epochValue)));
    Select(Combo(kIdEpochUnit), options_.epochUnit);
    Select(Combo(kIdNumAggregation), options_.numAggregation);
    Select(Combo(kIdBlankFill), options_.blankFill);
    Select(Combo(kIdTextAggregation), options_.textAggregation);
    Select(Combo(kIdCopyFormat), options_.format);
    // The export time box stands for the whole CSV-only group: when it exists, so do the other
    // controls used in this block.
    if (auto* c = Check(kIdExportTime)) {
        // setChecked does not emit clicked, so OnExportTimeClicked is not run and the list's
        // enabled state is set explicitly below.
        c->setChecked(options_.exportTime);
        Check(kIdIncludeDevice)->setChecked(options_.includeDevice);
        // Must follow the check boxes and the other lists. A changed index runs
        // OnTimeFormatChange, whose ReadControls overwrites options_ from the controls; boxes not
        // yet set would replace the options meant to be shown.
        Select(Combo(kIdTimeFormat), options_.timeFormat);
        Combo(kIdTimeFormat)->setEnabled(options_.exportTime);
        // Needed although the handler does the same: selecting the item that is already current
        // emits no signal.
        Static(kIdTimeFormatText)->setText(QString::fromStdString(TimeFormatDescription(options_.timeFormat)));
    }
}

// Copies lists and check boxes only; the typed fields wait for OnOK, since they can fail to parse.
// An option whose control is missing keeps its value.
void ExportOptionsDialogBase::ReadControls()
{
    auto text = [](QComboBox* c, std::string& out) {
        if (c)
            out = c->currentText().toStdString();
    };
    text(Combo(kIdEpochUnit), options_.epochUnit);
    text(Combo(kIdNumAggregation), options_.numAggregation);
    text(Combo(kIdBlankFill), options_.blankFill);
    text(Combo(kIdTextAggregation), options_.textAggregation);
    text(Combo(kIdCopyFormat), options_.format);
    text(Combo(kIdTimeFormat), options_.timeFormat);
    if (auto* c = Check(kIdExportTime)) {
        options_.exportTime = c->isChecked();
        options_.includeDevice = Check(kIdIncludeDevice)->isChecked();
    }
}

void ExportOptionsDialogBase::OnTimeFormatChange()
{
    // Brings the new choice into options_ first, as the description is made from there.
    ReadControls();
    if (auto* s = Static(kIdTimeFormatText))
        s->setText(QString::fromStdString(TimeFormatDescription(options_.timeFormat)));
}

void ExportOptionsDialogBase::OnExportTimeClicked()
{
    ReadControls();
    if (auto* c = Combo(kIdTimeFormat))
        c->setEnabled(options_.exportTime);
}

void ExportOptionsDialogBase::OnOK()
{
    ReadControls();
    // Parsing goes into a copy, so a failure halfway through the period leaves the period and
    // epoch value in options_ as they were. The list and check box choices have already been
    // stored.
    ExportOptions typed = options_;
    PeriodFields* ends[2] = {&typed.start, &typed.end};
    // Without a bed the period fields are not read at all, and the period already in the options
    // stands.
    for (int row = 0; row < 2 && bed_; ++row) {
        const int first = row == 0 ? kIdStartFirst : kIdEndFirst;
        int* ints[5] = {&ends[row]->year, &ends[row]->month, &ends[row]->day, &ends[row]->hour, &ends[row]->minute};
        for (int i = 0; i < 5; ++i) {
            bool ok = false;
            *ints[i] = Edit(first + i)->text().trimmed().toInt(&ok);
            // An empty field or one like "3.5" fails here. The first bad field ends the attempt,
            // so one message appears at a time.
            if (!ok) {
                RangeMessage()(this, "Please enter an integer.");
                return;
            }
        }
        bool ok = false;
        ends[row]->second = Edit(first + 5)->text().trimmed().toDouble(&ok);
        if (!ok) {
            RangeMessage()(this, "Please enter a number.");
            return;
        }
    }
    bool ok = false;
    typed.epochValue = Edit(kIdEpochValue)->text().trimmed().toDouble(&ok);
    if (!ok) {
        RangeMessage()(this, "Please enter a number.");
        return;
    }
    DISPLAY* bed = bed_;
    // An empty message means the options were accepted. Without a bed the UTC offset passed is 0
    // and the last argument is false.
    std::string message = AcceptOptions(typed, bed ? bed->UtcOffset() : 0.0, bed != nullptr);
    if (!message.empty()) {
        RangeMessage()(this, QString::fromStdString(message));
        return;
    }
    // Stored before closing, because the caller reads Options() once exec returns.
    options_ = typed;
    accept();
}

// The base starts with no bed and plain defaults; OnInitDialog then looks up the current bed and
// fills the controls a second time.
CDlgCopyOption::CDlgCopyOption(QWidget* parent)
    : ExportOptionsDialogBase(parent, OptionsDialog::Copy, nullptr, DefaultOptions(OptionsDialog::Copy))
{
    OnInitDialog();
}

void CDlgCopyOption::OnInitDialog()
{
    // Starting over from the defaults means a repeated call drops earlier choices.
    options_ = DefaultOptions(OptionsDialog::Copy);
    const AppState& app = GetAppState();
    // The bed is set before the period is preset from it, and OnOK later uses the same pointer, so
    // the bed has to outlive the dialog.
    bed_ = app.currentBed ? app.currentBed() : nullptr;
    PresetPeriod(bed_, true, options_);
    ShowOptions();
}

void InstallFormatDialogs()
{
    // Returns true only when the dialog was accepted; otherwise the caller's options stay
    // untouched. The copy dialog ignores the bed and options passed in and finds its own, yet its
    // result is written back the same way.
    SetOptionsPrompt([](OptionsDialog kind, DISPLAY* bed, ExportOptions& options) {
        std::unique_ptr<ExportOptionsDialogBase> dlg;
        QWidget* parent = QApplication::activeWindow();
        if (kind == OptionsDialog::Copy)
            dlg = std::make_unique<CDlgCopyOption>(parent);
        else if (kind == OptionsDialog::Mat)
            dlg = std::make_unique<CDlgExpMat>(parent, bed, options);
        else
            dlg = std::make_unique<CDlgExpTxt>(parent, bed, options);
        if (dlg->exec() != QDialog::Accepted)
            return false;
        options = dlg->Options();
        return true;
    });
}
