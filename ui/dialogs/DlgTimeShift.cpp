#include "ui/dialogs/DlgTimeShift.h"

#include "core/Display.h"
#include "core/StrUtil.h"
#include "core/TimeText.h"

#include "ui/dialogs/DlgFields.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <charconv>
#include <chrono>
#include <cmath>

namespace {

struct FieldRange {
    int min, max;
};
constexpr FieldRange kTimeFieldRanges[CDlgTimeShift::kFieldCount - 1] = {
    {1970, 2200}, {1, 12}, {1, 31}, {0, 23}, {0, 59}};
constexpr double kMaxSeconds = 59.9999;
constexpr double kSecondsPerDay = 86400;

QString SecondsText(double s)
{
    // Milliseconds at most, trailing zeros dropped: "15.25", "58.546".
    std::string text = FormatNumber(s, 3);
    while (text.find('.') != std::string::npos && (text.back() == '0' || text.back() == '.'))
        text.pop_back();
    return QString::fromStdString(text);
}

}  // namespace

CDlgTimeShift::CDlgTimeShift(QWidget* parent, const DISPLAY* bed) : QDialog(parent), bed_(bed)
{
    setWindowTitle("Time Shift");
    auto* grid = new QGridLayout;
    const char* separators[kFieldCount] = {"/", "/", "", ":", ":", ""};
    for (int row = 0; row < 2; ++row) {
        grid->addWidget(new QLabel(row == 0 ? "Current Start Time" : "Enter New Start Time"), row, 0);
        auto& edits = row == 0 ? current : next;
        for (int f = 0; f < kFieldCount; ++f) {
            auto* e = new QLineEdit;
            e->setMaximumWidth(f == kYear || f == kSeconds ? 80 : 44);
            if (f != kSeconds)
                AllowDigitsOnly(e);
            e->setReadOnly(row == 0);
            edits[size_t(f)] = e;
            grid->addWidget(e, row, 1 + 2 * f);
            if (*separators[f])
                grid->addWidget(new QLabel(separators[f]), row, 2 + 2 * f);
        }
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    TimeFields t;
    if (bed_)
        t = SplitTime(bed_->GetStartTime() - bed_->UtcOffset());
    const int whole[kFieldCount - 1] = {t.year, t.month, t.day, t.hour, t.minute};
    for (auto* edits : {&current, &next}) {
        for (int f = 0; f < kSeconds; ++f)
            (*edits)[size_t(f)]->setText(QString::number(whole[f]));
        (*edits)[kSeconds]->setText(SecondsText(t.seconds));
    }
    shownSeconds_ = t.seconds;
    next[kYear]->setFocus();
}

void CDlgTimeShift::accept()
{
    int values[2][kFieldCount - 1] = {};
    double seconds[2] = {};
    for (int row = 0; row < 2; ++row) {
        auto& edits = row == 0 ? current : next;
        for (int f = 0; f < kSeconds; ++f)
            if (!ReadIntField(edits[size_t(f)], values[row][f], kTimeFieldRanges[f].min, kTimeFieldRanges[f].max))
                return;
        if (!ReadDoubleField(edits[kSeconds], seconds[row], 0, kMaxSeconds))
            return;
    }
    // Seconds left as shown keep the digits their text leaves out.
    if (next[kSeconds]->text() == SecondsText(shownSeconds_))
        seconds[1] = shownSeconds_;
    if (bed_) {
        using namespace std::chrono;
        const int* v = values[1];
        const sys_days first = year{v[kYear]} / month{unsigned(v[kMonth])} / day{1};
        const double days = double(first.time_since_epoch().count()) + (v[kDay] - 1);
        const double whole = std::floor(seconds[1]);
        newStartTime = days * kSecondsPerDay + v[kHour] * 3600.0 + v[kMinute] * 60.0 + whole + bed_->UtcOffset() +
                       (seconds[1] - whole);
    }
    QDialog::accept();
}

bool RunDlgTimeShift(QWidget* parent, const DISPLAY& bed, double& newStart)
{
    CDlgTimeShift dlg(parent, &bed);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    newStart = dlg.newStartTime;
    return true;
}
