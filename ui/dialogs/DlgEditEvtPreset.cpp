#include "ui/dialogs/DlgEditEvtPreset.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/Prompts.h"
#include "core/StrUtil.h"
#include "ui/DialogExchange.h"

namespace {

constexpr int kPresetRows = 10;
constexpr int kPresetFirstIds[2] = {1137, 1146};  // presets 0..9, then 10..29 from id 1156
constexpr int kPresetFieldHeight = 44;

// The fields show line breaks as "\n"; the texts keep "\r\n" as the
// clipboard and the configuration have them.
QString PresetToField(const std::string& text)
{
    return QString::fromStdString(ReplaceAll(text, "\r\n", "\n"));
}

std::string PresetFromField(const QString& text)
{
    return ReplaceAll(text.toStdString(), "\n", "\r\n");
}

}  // namespace

CDlgEditEvtPreset::CDlgEditEvtPreset(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Event Text"));
    auto* grid = new QGridLayout;
    for (int n = 0; n < kEventPresetCount; ++n) {
        auto* field = new QPlainTextEdit(this);
        field->setObjectName(QStringLiteral("preset%1").arg(n));
        field->setProperty("childId", FieldId(n));
        field->setFixedHeight(kPresetFieldHeight);
        field->setTabChangesFocus(true);
        fields_[static_cast<size_t>(n)] = field;
        const int column = n / kPresetRows, row = n % kPresetRows;
        grid->addWidget(new QLabel(QString::number(n), this), row, 2 * column);
        grid->addWidget(field, row, 2 * column + 1);
    }
    auto* buttons = new QHBoxLayout;
    auto addButton = [&](const char* text, int id, auto slot) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->setProperty("childId", id);
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, slot);
        buttons->addWidget(b);
        return b;
    };
    addButton("Copy All", ID_PRESET_COPY_ALL, &CDlgEditEvtPreset::CopyAll);
    addButton("Paste All", ID_PRESET_PASTE_ALL, &CDlgEditEvtPreset::PasteAll);
    addButton("Load defaults", ID_PRESET_LOAD_DEFAULTS, &CDlgEditEvtPreset::LoadDefaults);
    buttons->addStretch(1);
    addButton("OK", 1, &CDlgEditEvtPreset::accept)->setDefault(true);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);

    texts = LoadEventPresets();
    Exchange(false);
}

int CDlgEditEvtPreset::FieldId(int n)
{
    return n < kPresetRows ? kPresetFirstIds[0] + n : kPresetFirstIds[1] + n;
}

void CDlgEditEvtPreset::Exchange(bool save)
{
    for (int n = 0; n < kEventPresetCount; ++n) {
        QPlainTextEdit* field = fields_[static_cast<size_t>(n)];
        if (save)
            texts[static_cast<size_t>(n)] = PresetFromField(field->toPlainText());
        else
            field->setPlainText(PresetToField(texts[static_cast<size_t>(n)]));
    }
}

void CDlgEditEvtPreset::CopyAll()
{
    Exchange(true);
    const std::string joined = PresetsToClipboardText(texts);
    Exchange(false);
    if (!SetClipboardText(joined)) {
        ShowMessageBox("The clipboard is not available.", "", MB_OK | MB_ICONWARNING);
        return;
    }
    ShowMessageBox("Preset texts have been copyed to the clipboard", "", MB_OK);
}

void CDlgEditEvtPreset::PasteAll()
{
    Exchange(true);
    // Texts copied on this system break lines with "\n" alone: read them as
    // the "\r\n" the presets keep.
    const std::string clip = ReplaceAll(ReplaceAll(GetClipboardText(), "\r\n", "\n"), "\n", "\r\n");
    PresetsFromClipboardText(clip, texts);
    Exchange(false);
}

void CDlgEditEvtPreset::LoadDefaults()
{
    texts = DefaultEventPresets();
    Exchange(false);
}

void CDlgEditEvtPreset::accept()
{
    Exchange(true);
    StoreEventPresets(texts);
    QDialog::accept();
}
