// The dialog that edits one track: name, height, unit, display range, gain
// and offset, colour and monitor type, optionally copied from another
// waveform track of the same device. It only checks; the caller applies the
// fields (ApplyTrackEdit).
#pragma once
#include <QDialog>
#include <QPushButton>
#include <cstdint>

#include "ui/dialogs/MainDialogs.h"

class DISPLAY;
class QComboBox;
class QLineEdit;

// A push button that shows a colour and lets the user pick another.
class ColourButton : public QPushButton {
public:
    explicit ColourButton(QWidget* parent = nullptr);
    uint32_t Colour() const { return colour_; }  // 0x00RRGGBB
    void SetColour(uint32_t rgb);

private:
    uint32_t colour_ = 0;
};

class CDlgEditTrk : public QDialog {
public:
    static constexpr int kMinHeight = 20;
    static constexpr int kMaxHeight = 1000;

    // `fields` comes filled from the track ("%f" texts); the bed may be none.
    CDlgEditTrk(QWidget* parent, const DISPLAY* bed, EditTrackFields fields);

    EditTrackFields fields;  // the new values after OK
    QLineEdit* name = nullptr;
    QLineEdit* height = nullptr;
    QComboBox* copyFrom = nullptr;  // waveform tracks of the same device
    QLineEdit *curUnit = nullptr, *curMax = nullptr, *curMin = nullptr, *curGain = nullptr, *curOffset = nullptr;
    QLineEdit *newUnit = nullptr, *newMax = nullptr, *newMin = nullptr, *newGain = nullptr, *newOffset = nullptr;
    ColourButton* colour = nullptr;
    QComboBox* monType = nullptr;

    // Copies unit, range, gain, offset, colour and monitor type of the
    // waveform track chosen in copyFrom (not its name or height).
    void CopyProperties();
    void accept() override;

private:
    const DISPLAY* bed_;
    bool wave_ = false;
};

bool RunDlgEditTrk(QWidget* parent, const DISPLAY* bed, EditTrackFields& fields);
