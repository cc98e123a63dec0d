// The preset event texts dialog ("Event Text"): thirty multi-line fields in
// three columns of ten, Copy All and Paste All through the clipboard, Load
// defaults, and OK, which stores the texts in the configuration.
#pragma once
#include <QDialog>
#include <array>

#include "app/EventPresets.h"

class QPlainTextEdit;

inline constexpr int ID_PRESET_LOAD_DEFAULTS = 1071;
inline constexpr int ID_PRESET_COPY_ALL = 1072;
inline constexpr int ID_PRESET_PASTE_ALL = 1073;

class CDlgEditEvtPreset : public QDialog {
    Q_OBJECT
public:
    explicit CDlgEditEvtPreset(QWidget* parent = nullptr);

    // The control id of preset n's field: 1137..1146, then 1156..1175.
    static int FieldId(int n);
    QPlainTextEdit* Field(int n) const { return fields_[static_cast<size_t>(n)]; }

    void CopyAll();
    void PasteAll();
    void LoadDefaults();
    // Stores the texts (an emptied text keeps its stored value) and closes.
    void accept() override;

    EventPresetTexts texts;

private:
    // The fields to the texts (save) or the texts to the fields.
    void Exchange(bool save);

    std::array<QPlainTextEdit*, kEventPresetCount> fields_{};
};
