#include "ui/dialogs/DlgEditTrk.h"

#include "core/Display.h"
#include "core/Prompts.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/Track.h"
#include "core/TrackNames.h"

#include "ui/dialogs/DlgFields.h"
#include "ui/dialogs/MainDialogs.h"

#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QVBoxLayout>

#include <charconv>
#include <cstdio>

namespace {

// The number a text starts with ("150", "1e-07").
double LeadingDoubleOf(const std::string& text)
{
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos)
        return 0;
    if (text[i] == '+')
        ++i;
    double v = 0;
    const auto r = std::from_chars(text.data() + i, text.data() + text.size(), v, std::chars_format::general);
    return r.ec == std::errc() ? v : 0.0;
}

// The same narrowed to float as the track stores its display range.
float LeadingFloat(const std::string& text)
{
    return static_cast<float>(LeadingDoubleOf(text));
}

}  // namespace

ColourButton::ColourButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] {
        const QColor chosen = QColorDialog::getColor(QColor::fromRgb(colour_), this, "Other");
        if (chosen.isValid())
            SetColour(chosen.rgb() & 0xFFFFFFu);
    });
}

void ColourButton::SetColour(uint32_t rgb)
{
    colour_ = rgb & 0xFFFFFFu;
    QPixmap swatch(40, 14);
    swatch.fill(QColor::fromRgb(colour_));
    setIcon(QIcon(swatch));
    setIconSize(swatch.size());
}

CDlgEditTrk::CDlgEditTrk(QWidget* parent, const DISPLAY* bed, EditTrackFields f)
    : QDialog(parent), fields(std::move(f)), bed_(bed)
{
    setWindowTitle("Edit Track");
    wave_ = fields.track && fields.track->rectype == REC_WAV;
    auto* grid = new QGridLayout;
    int row = 0;
    auto line = [](const std::string& text, bool readOnly) {
        auto* e = new QLineEdit(ToFieldText(text));
        e->setReadOnly(readOnly);
        return e;
    };
    name = line(fields.name, false);
    grid->addWidget(new QLabel("Track name"), row, 0);
    grid->addWidget(name, row++, 1, 1, 2);
    height = line(std::to_string(fields.height), false);
    AllowDigitsOnly(height);
    grid->addWidget(new QLabel("Track height"), row, 0);
    grid->addWidget(height, row++, 1, 1, 2);
    copyFrom = new QComboBox;
    grid->addWidget(new QLabel("Copy properties from "), row, 0);
    grid->addWidget(copyFrom, row++, 1, 1, 2);
    grid->addWidget(new QLabel("Current"), row, 1);
    grid->addWidget(new QLabel("New"), row++, 2);
    struct Pair {
        const char* label;
        QLineEdit** current;
        QLineEdit** edited;
        const std::string* value;
    };
    const Pair pairs[] = {{"Unit", &curUnit, &newUnit, &fields.unit},
                          {"Max display", &curMax, &newMax, &fields.maxdisp},
                          {"Min display", &curMin, &newMin, &fields.mindisp},
                          {"Cnt->Phy gain", &curGain, &newGain, &fields.gain},
                          {"Phy offset", &curOffset, &newOffset, &fields.offset}};
    for (const Pair& p : pairs) {
        *p.current = line(*p.value, true);
        *p.edited = line(*p.value, false);
        grid->addWidget(new QLabel(p.label), row, 0);
        grid->addWidget(*p.current, row, 1);
        grid->addWidget(*p.edited, row++, 2);
    }
    colour = new ColourButton;
    colour->SetColour(fields.colour);
    grid->addWidget(new QLabel("Color"), row, 0);
    grid->addWidget(colour, row++, 1, 1, 2);
    monType = new QComboBox;
    grid->addWidget(new QLabel("Monitor type"), row, 0);
    grid->addWidget(monType, row++, 1, 1, 2);

    QStringList types;
    for (const auto& [id, text] : MonTypeNames())
        types << ToFieldText(text);
    types.sort();
    monType->addItems(types);
    monType->setCurrentIndex(fields.standardName.empty() ? -1 : monType->findText(ToFieldText(fields.standardName)));

    if (bed_ && fields.track) {
        auto hold = bed_->LockTrackList();
        for (TRACK* t : bed_->TrackOrderLocked())
            if (t->device == fields.track->device && t->rectype == REC_WAV)
                copyFrom->addItem(ToFieldText(t->name), QVariant::fromValue(static_cast<void*>(t)));
    }
    copyFrom->model()->sort(0);
    copyFrom->setCurrentIndex(-1);
    connect(copyFrom, &QComboBox::currentIndexChanged, this, [this] { CopyProperties(); });

    if (!wave_) {
        newGain->setText("1");
        newOffset->setText("0");
    }
    newGain->setEnabled(wave_);
    newOffset->setEnabled(wave_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(buttons);
}

void CDlgEditTrk::CopyProperties()
{
    if (copyFrom->currentIndex() < 0 || !bed_)
        return;
    auto* source = static_cast<TRACK*>(copyFrom->currentData().value<void*>());
    auto hold = bed_->LockTrackList();
    // The list was filled when the dialog opened: the track must still be in the bed.
    bool present = false;
    for (TRACK* t : bed_->TrackOrderLocked())
        present = present || t == source;
    if (!present || source->rectype != REC_WAV)
        return;
    newUnit->setText(ToFieldText(source->unit));
    newGain->setText(ToFieldText(ShortestDoubleToString(source->gain)));
    newOffset->setText(ToFieldText(ShortestDoubleToString(source->offset)));
    newMin->setText(ToFieldText(FloatToString(source->mindisp)));
    newMax->setText(ToFieldText(FloatToString(source->maxdisp)));
    colour->SetColour(source->colour & 0xFFFFFFu);
    const std::string* type = MonTypeName(source->montype);
    monType->setCurrentIndex(type ? monType->findText(ToFieldText(*type)) : -1);
}

void CDlgEditTrk::accept()
{
    int rowHeight = 0;
    if (!ReadIntField(height, rowHeight, kMinHeight, kMaxHeight))
        return;
    const std::string newName = FieldText(name);
    // An empty name closes the dialog: the caller then changes nothing.
    if (!newName.empty() && !IsValidName(newName)) {
        ShowMessageBox("Track name is not valid");
        return;
    }
    bool sameName = false;
    if (bed_ && fields.track) {
        auto hold = bed_->LockTrackList();
        for (const TRACK* t : bed_->TrackOrderLocked())
            if (t != fields.track && t->device == fields.track->device && t->name == newName)
                sameName = true;
    }
    if (sameName)
        ShowMessageBox("There is a track with the same name. When you press OK, the two tracks are merged and the data "
                       "is overlapped when you save");
    const std::string maxText = FieldText(newMax), minText = FieldText(newMin);
    if (!maxText.empty() && !minText.empty() && LeadingFloat(maxText) < LeadingFloat(minText)) {
        ShowMessageBox("maxval < minval");
        return;
    }
    const std::string gainText = FieldText(newGain), offsetText = FieldText(newOffset);
    if (wave_ && fields.track && (gainText != fields.gain || offsetText != fields.offset) &&
        GainFlattensTrack(*fields.track, LeadingDoubleOf(gainText), LeadingDoubleOf(offsetText))) {
        ShowMessageBox("With this gain and offset every sample of the track would be one value");
        return;
    }
    fields.name = newName;
    fields.height = rowHeight;
    fields.unit = FieldText(newUnit);
    fields.maxdisp = maxText;
    fields.mindisp = minText;
    fields.gain = FieldText(newGain);
    fields.offset = FieldText(newOffset);
    fields.colour = colour->Colour();
    fields.standardName = monType->currentIndex() >= 0 ? monType->currentText().toStdString() : std::string();
    QDialog::accept();
}

bool RunDlgEditTrk(QWidget* parent, const DISPLAY* bed, EditTrackFields& fields)
{
    CDlgEditTrk dlg(parent, bed, fields);
    if (dlg.exec() != QDialog::Accepted)
        return false;
    fields = dlg.fields;
    return true;
}
