// The program's settings dialog: fourteen global keys of mr.conf and the two
// opt-ins of remote control, the three
// presets, the MR code and the ways to the configuration file, its folder,
// the recording folder, the web site and the bridge set-up.
#pragma once
#include <QDialog>
#include <functional>
#include <map>
#include <string>

class CImageButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

using SettingsMap = std::map<std::string, std::string>;

class CDlgSetting : public QDialog {
public:
    explicit CDlgSetting(QWidget* parent);

    // Shows the values of the map (the code is never taken from it; an empty
    // SAVEDIR keeps the field as it is).
    void LoadControls(SettingsMap map);
    // The fourteen keys as the controls hold them.
    SettingsMap SaveControls() const;
    // Stores the fourteen keys into the global configuration and saves it.
    // False (and the user told) when a value could not be stored.
    bool Apply();
    void accept() override;

    // Handlers of the controls.
    void OnAbsenceRule();  // record-when-start and cut-hourly clicks, and every showing
    void OnCutFileClick();
    void OnCodeRule();  // web monitoring click, and every showing
    void OnMinutesCheck();
    void OnPreset(const SettingsMap& preset, bool minutesEnabled);
    void OnRenew();
    void OnCopy();
    void OnChooseFolder();
    void OnEditConfig();
    void OnOpenConfigFolder();
    void OnHome();
    void OnMCConf();

    // Opens a file, folder or web address with the desktop's program for it
    // (tests replace it).
    static std::function<bool(const std::string& url)>& OpenExternal();

    QLineEdit* configPath = nullptr;
    QLineEdit* saveDir = nullptr;
    QLineEdit* minutes = nullptr;
    QLabel* minutesLabel = nullptr;
    QPlainTextEdit* code = nullptr;
    QCheckBox *minToTray = nullptr, *alwaysOnTop = nullptr, *startMaximized = nullptr, *startMinimized = nullptr,
              *showDsa = nullptr, *playSound = nullptr, *cutFile = nullptr, *cutHourly = nullptr,
              *recordWhenStart = nullptr, *cloudUpload = nullptr, *sendWeb = nullptr;
    // ALLOW_PLAIN_REMOTE_CONTROL and ALLOW_REMOTE_REBOOT.
    QCheckBox *plainRemoteControl = nullptr, *remoteReboot = nullptr;
    // Why the cloud upload sends nothing (hidden when nothing stands in the way).
    QLabel* uploadStatus = nullptr;
    QPushButton *loadOR = nullptr, *loadPACU = nullptr, *loadICU = nullptr, *chooseFolder = nullptr;
    CImageButton *editConfig = nullptr, *openConfig = nullptr, *copyCode = nullptr, *renewCode = nullptr,
                 *home = nullptr, *mcConf = nullptr;
    QPushButton *ok = nullptr, *cancel = nullptr, *apply = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Runs the dialog modally; the global configuration changes only by Apply or OK.
void RunDlgSetting(QWidget* parent);
