// The option dialogs of the tabular exports and of the copy-values command.
// Their logic (presets, range checks, times) is in formats/ExportOptions.h;
// these classes map it onto widgets. Controls carry their dialog ids as
// object names ("1021" ...), the dialogs theirs ("144", "293", "294").
#pragma once
#include <QDialog>
#include <functional>

#include "formats/ExportOptions.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class ExportOptionsDialogBase : public QDialog {
public:
    ExportOptionsDialogBase(QWidget* parent, OptionsDialog kind, DISPLAY* bed, const ExportOptions& options);

    const ExportOptions& Options() const { return options_; }
    // Reads and validates the controls; closes with OK when they are in range,
    // else tells the range and stays open.
    void OnOK();
    // Time format list changed: the description follows.
    void OnTimeFormatChange();
    // Time column switched: the time format list is enabled with it.
    void OnExportTimeClicked();

    QLineEdit* Edit(int id) const;
    QComboBox* Combo(int id) const;
    QCheckBox* Check(int id) const;
    QLabel* Static(int id) const;

    // How a range message is shown (a warning box; tests replace it).
    static std::function<void(QWidget*, const QString&)>& RangeMessage();

protected:
    void ShowOptions();
    void ReadControls();

    OptionsDialog kind_;
    DISPLAY* bed_;
    ExportOptions options_;
};

// Dialog 144 "Save Options" of the CSV/TSV export.
class CDlgExpTxt : public ExportOptionsDialogBase {
public:
    CDlgExpTxt(QWidget* parent, DISPLAY* bed, const ExportOptions& options)
        : ExportOptionsDialogBase(parent, OptionsDialog::Csv, bed, options)
    {
    }
};

// Dialog 293 "Export Mat file options".
class CDlgExpMat : public ExportOptionsDialogBase {
public:
    CDlgExpMat(QWidget* parent, DISPLAY* bed, const ExportOptions& options)
        : ExportOptionsDialogBase(parent, OptionsDialog::Mat, bed, options)
    {
    }
};

// Dialog 294 "Copy options": opens with format "TSV", 100 hz, "first",
// "blank" and the current bed's selection (else its whole range) as period.
class CDlgCopyOption : public ExportOptionsDialogBase {
public:
    explicit CDlgCopyOption(QWidget* parent = nullptr);
    ~CDlgCopyOption() override = default;
    void OnInitDialog();
};

// Installs the dialogs as the prompt of ExportCsv and ExportMat.
void InstallFormatDialogs();
