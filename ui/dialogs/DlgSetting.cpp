#include "ui/dialogs/DlgSetting.h"

#include "app/AppPlatform.h"
#include "app/CloudUpload.h"
#include "app/ConfigFile.h"
#include "app/RemoteCommands.h"
#include "core/Config.h"
#include "core/Log.h"
#include "core/Prompts.h"

#include "ui/CMRWnd.h"
#include "ui/CommandIds.h"
#include "ui/DialogExchange.h"
#include "ui/dialogs/DlgFields.h"
#include "ui/dialogs/ImageButton.h"
#include "ui/dialogs/MainDialogs.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/ScreenFit.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Bitmaps of the image buttons.
constexpr int kBitmapEdit = 116;
constexpr int kBitmapOpen = 117;
constexpr int kBitmapHome = 275;
constexpr int kBitmapMC = 346;
constexpr int kBitmapCopy = 1014;
constexpr int kBitmapRenew = 1015;
constexpr int kCodeFontPixels = 32;
constexpr int kMinutesMin = 1;
constexpr int kMinutesMax = 30;
constexpr int kMinutesDefault = 5;

// The eleven flags in the order the map lists them.
struct FlagKey {
    const char* key;
    QCheckBox* CDlgSetting::*box;
};
const FlagKey kFlags[] = {
    {"OPTION_MIN_TO_TRAY", &CDlgSetting::minToTray},
    {"OPTION_ALWAYS_ON_TOP", &CDlgSetting::alwaysOnTop},
    {"START_MAXIMIZED", &CDlgSetting::startMaximized},
    {"START_MINIMIZED", &CDlgSetting::startMinimized},
    {"SHOW_DSA", &CDlgSetting::showDsa},
    {"PLAY_SOUND", &CDlgSetting::playSound},
    {"CUT_FILE", &CDlgSetting::cutFile},
    {"CUT_HOURLY", &CDlgSetting::cutHourly},
    {"RECORD_WHEN_START", &CDlgSetting::recordWhenStart},
    {"SEND_WEB", &CDlgSetting::sendWeb},
    {"CLOUD_UPLOAD", &CDlgSetting::cloudUpload},
};

// The opt-ins of remote control (off unless the configuration says "1").
const FlagKey kRemoteFlags[] = {
    {kAllowPlainRemoteControlKey, &CDlgSetting::plainRemoteControl},
    {kAllowRemoteRebootKey, &CDlgSetting::remoteReboot},
};

// The decimal number a text starts with; 0 when it starts with none.
int LeadingInt(const std::string& text)
{
    int v = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+')
        ++first;
    if (std::from_chars(first, last, v).ec != std::errc())
        return 0;
    return v;
}

std::string Lookup(const SettingsMap& map, const char* key)
{
    const auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

bool HoldsLineBreak(const std::string& text)
{
    return text.find_first_of("\r\n") != std::string::npos;
}

CImageButton* MakeImageButton(int bitmap, const char* name)
{
    auto* b = new CImageButton;
    b->LoadImage(bitmap);
    b->setToolTip(name);
    b->setAccessibleName(name);
    b->setMinimumSize(std::max(40, b->Image().Width() + 12), std::max(28, b->Image().Height() + 10));
    return b;
}

}  // namespace

std::function<bool(const std::string& url)>& CDlgSetting::OpenExternal()
{
    static std::function<bool(const std::string&)> open = [](const std::string& url) {
        return QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(url)));
    };
    return open;
}

CDlgSetting::CDlgSetting(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(" Settings");
    auto check = [](const char* text) { return new QCheckBox(text); };

    // Configuration File.
    auto* fileBox = new QGroupBox("Configuration File");
    auto* fileRow = new QHBoxLayout(fileBox);
    configPath = new QLineEdit;
    configPath->setReadOnly(true);
    editConfig = MakeImageButton(kBitmapEdit, "Edit");
    openConfig = MakeImageButton(kBitmapOpen, "Open");
    fileRow->addWidget(configPath, 1);
    fileRow->addWidget(editConfig);
    fileRow->addWidget(openConfig);

    // General.
    auto* general = new QGroupBox("General");
    auto* g = new QVBoxLayout(general);
    auto* presets = new QHBoxLayout;
    loadOR = new QPushButton("Load OR default");
    loadPACU = new QPushButton("Load PACU default");
    loadICU = new QPushButton("Load ICU default");
    for (auto* b : {loadOR, loadPACU, loadICU}) {
        b->setAutoDefault(false);
        presets->addWidget(b);
    }
    g->addLayout(presets);
    cutHourly = check("Cut file every hour");
    cutFile = check("Cut file when SpO2 and HR not existing for");
    g->addWidget(cutHourly);
    g->addWidget(cutFile);
    auto* minutesRow = new QHBoxLayout;
    minutes = new QLineEdit;
    AllowDigitsOnly(minutes);
    minutes->setMaximumWidth(60);
    minutes->installEventFilter(this);
    minutesLabel = new QLabel("minutes");
    minutesRow->addSpacing(20);
    minutesRow->addWidget(minutes);
    minutesRow->addWidget(minutesLabel);
    minutesRow->addStretch(1);
    g->addLayout(minutesRow);
    recordWhenStart = check("Start recording automatically when program starts");
    playSound = check("Play sound when adding an event during recording");
    g->addWidget(recordWhenStart);
    g->addWidget(playSound);
    g->addWidget(new QLabel("Recording file location"));
    auto* folderRow = new QHBoxLayout;
    saveDir = new QLineEdit;
    saveDir->setReadOnly(true);
    chooseFolder = new QPushButton("...");
    chooseFolder->setAutoDefault(false);
    folderRow->addWidget(saveDir, 1);
    folderRow->addWidget(chooseFolder);
    g->addLayout(folderRow);

    // Management.
    auto* management = new QGroupBox("Management");
    auto* m = new QVBoxLayout(management);
    sendWeb = check("Enable web monitoring using the MR code below");
    m->addWidget(sendWeb);
    auto* codeRow = new QHBoxLayout;
    code = new QPlainTextEdit;
    code->setReadOnly(true);
    QFont big = code->font();
    big.setPixelSize(kCodeFontPixels);
    code->setFont(big);
    code->setFixedHeight(kCodeFontPixels * 2);
    copyCode = MakeImageButton(kBitmapCopy, "Copy");
    renewCode = MakeImageButton(kBitmapRenew, "Renew");
    codeRow->addWidget(code, 1);
    codeRow->addWidget(copyCode);
    codeRow->addWidget(renewCode);
    m->addLayout(codeRow);
    cloudUpload = check("Upload to cloud storage");
    m->addWidget(cloudUpload);
    uploadStatus = new QLabel(QString::fromStdString(CloudUploadStatus()));
    uploadStatus->setWordWrap(true);
    uploadStatus->setVisible(!uploadStatus->text().isEmpty());
    m->addWidget(uploadStatus);
    auto* note = new QLabel("Uploaded files are accessible from the My Files page on the MedraDB web site and can be "
                            "downloaded using Medra Sync program.");
    note->setWordWrap(true);
    m->addWidget(note);
    // Remote commands over a link whose server is not verified, and the
    // remote reboot: both off unless chosen here.
    plainRemoteControl = check("Accept remote commands without TLS (closed network only)");
    remoteReboot = check("Allow remote reboot");
    m->addWidget(plainRemoteControl);
    m->addWidget(remoteReboot);

    // Display.
    auto* display = new QGroupBox("Display");
    auto* d = new QVBoxLayout(display);
    startMaximized = check("Start maximized");
    startMinimized = check("Start minimized");
    alwaysOnTop = check("Always on top");
    minToTray = check("Minimize to tray icon");
    showDsa = check("Show DSA for ECG, EEG");
    for (auto* b : {startMaximized, startMinimized, alwaysOnTop, minToTray, showDsa})
        d->addWidget(b);

    // Bottom row: Home, MC, OK, Cancel, Apply.
    home = MakeImageButton(kBitmapHome, "Home");
    mcConf = MakeImageButton(kBitmapMC, "MC");
    ok = new QPushButton("OK");
    ok->setDefault(true);
    cancel = new QPushButton("Cancel");
    apply = new QPushButton("Apply");
    for (QPushButton* b : {static_cast<QPushButton*>(home), static_cast<QPushButton*>(mcConf), cancel, apply})
        b->setAutoDefault(false);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(home);
    bottom->addWidget(mcConf);
    bottom->addStretch(1);
    for (auto* b : {ok, cancel, apply})
        bottom->addWidget(b);

    auto* grid = new QGridLayout;
    grid->addWidget(fileBox, 0, 0);
    grid->addWidget(general, 1, 0);
    grid->addWidget(management, 0, 1);
    grid->addWidget(display, 1, 1);
    // The boxes scroll on a screen too small for them; the buttons stay in view.
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    // Narrow margins: the two columns fit an 800-pixel screen.
    contentLayout->setContentsMargins(4, 4, 4, 0);
    grid->setHorizontalSpacing(4);
    contentLayout->addLayout(grid);
    ScrolledDialogLayout(*this, content, bottom);

    connect(recordWhenStart, &QCheckBox::clicked, this, &CDlgSetting::OnAbsenceRule);
    connect(cutHourly, &QCheckBox::clicked, this, &CDlgSetting::OnAbsenceRule);
    connect(cutFile, &QCheckBox::clicked, this, &CDlgSetting::OnCutFileClick);
    connect(sendWeb, &QCheckBox::clicked, this, &CDlgSetting::OnCodeRule);
    connect(loadOR, &QPushButton::clicked, this, [this] { OnPreset(PresetOR(), true); });
    connect(loadPACU, &QPushButton::clicked, this, [this] { OnPreset(PresetPACU(), true); });
    connect(loadICU, &QPushButton::clicked, this, [this] { OnPreset(PresetICU(), false); });
    connect(renewCode, &QPushButton::clicked, this, &CDlgSetting::OnRenew);
    connect(copyCode, &QPushButton::clicked, this, &CDlgSetting::OnCopy);
    connect(chooseFolder, &QPushButton::clicked, this, &CDlgSetting::OnChooseFolder);
    connect(editConfig, &QPushButton::clicked, this, &CDlgSetting::OnEditConfig);
    connect(openConfig, &QPushButton::clicked, this, &CDlgSetting::OnOpenConfigFolder);
    connect(home, &QPushButton::clicked, this, &CDlgSetting::OnHome);
    connect(mcConf, &QPushButton::clicked, this, &CDlgSetting::OnMCConf);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply, &QPushButton::clicked, this, [this] { Apply(); });

    // Tab goes through the groups as they stand: configuration file,
    // general, management, display, then the bottom row.
    QWidget* chain[] = {configPath,
                        editConfig,
                        openConfig,
                        loadOR,
                        loadPACU,
                        loadICU,
                        cutHourly,
                        cutFile,
                        minutes,
                        recordWhenStart,
                        playSound,
                        saveDir,
                        chooseFolder,
                        sendWeb,
                        code,
                        copyCode,
                        renewCode,
                        cloudUpload,
                        plainRemoteControl,
                        remoteReboot,
                        startMaximized,
                        startMinimized,
                        alwaysOnTop,
                        minToTray,
                        showDsa,
                        home,
                        mcConf,
                        ok,
                        cancel,
                        apply};
    for (size_t i = 1; i < std::size(chain); ++i)
        setTabOrder(chain[i - 1], chain[i]);
    configPath->setFocus();

    // Each run starts from the stored code; the other values come at showing.
    code->setPlainText(ToFieldText(GetConfig("MRCODE")));
    minutes->setText(QString::number(kMinutesDefault));
}

void CDlgSetting::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    LoadControls(GetConfigMap());
    OnAbsenceRule();
    OnCodeRule();
}

bool CDlgSetting::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == minutes && event->type() == QEvent::FocusOut)
        OnMinutesCheck();
    return QDialog::eventFilter(watched, event);
}

void CDlgSetting::LoadControls(SettingsMap map)
{
    if (const std::string dir = Lookup(map, "SAVEDIR"); !dir.empty())
        saveDir->setText(ToFieldText(dir));
    configPath->setText(ToFieldText(GetConfigPath()));
    for (const FlagKey& f : kFlags)
        (this->*f.box)->setChecked(Lookup(map, f.key) == "1");
    // The presets leave the remote-command choices as they are.
    for (const FlagKey& f : kRemoteFlags)
        if (map.count(f.key))
            (this->*f.box)->setChecked(Lookup(map, f.key) == "1");
    minutes->setText(QString::number(LeadingInt(Lookup(map, "PT_WAITING_TIME"))));
    if (!recordWhenStart->isChecked())
        cutFile->setChecked(false);
}

SettingsMap CDlgSetting::SaveControls() const
{
    SettingsMap map;
    map["MRCODE"] = code->toPlainText().toStdString();
    map["SAVEDIR"] = FieldText(saveDir);
    for (const FlagKey& f : kFlags)
        map[f.key] = (this->*f.box)->isChecked() ? "1" : "0";
    for (const FlagKey& f : kRemoteFlags)
        map[f.key] = (this->*f.box)->isChecked() ? "1" : "0";
    map["PT_WAITING_TIME"] = std::to_string(LeadingInt(FieldText(minutes)));
    return map;
}

void CDlgSetting::OnAbsenceRule()
{
    if (cutHourly->isChecked() || !recordWhenStart->isChecked())
        cutFile->setChecked(false);
    cutFile->setEnabled(recordWhenStart->isChecked() && !cutHourly->isChecked());
    const bool minutesOn = cutFile->isChecked() && !cutHourly->isChecked();
    minutes->setEnabled(minutesOn);
    minutesLabel->setEnabled(minutesOn);
}

void CDlgSetting::OnCutFileClick()
{
    if (cutFile->isChecked())
        cutHourly->setChecked(false);
    cutHourly->setEnabled(recordWhenStart->isChecked() && !cutFile->isChecked());
}

void CDlgSetting::OnCodeRule()
{
    const bool on = sendWeb->isChecked() || cloudUpload->isChecked();
    renewCode->setEnabled(on);
    copyCode->setEnabled(on);
    code->setEnabled(on);
}

void CDlgSetting::OnMinutesCheck()
{
    const int value = LeadingInt(FieldText(minutes));
    if (value < kMinutesMin || value > kMinutesMax) {
        minutes->setText(QString::number(kMinutesDefault));
        ShowMessageBox("Please enter a number between 1 and 30");
        minutes->setFocus();
        minutes->selectAll();
        return;
    }
    minutes->setText(QString::number(value));
}

void CDlgSetting::OnPreset(const SettingsMap& preset, bool minutesEnabled)
{
    LoadControls(preset);
    cutFile->setEnabled(true);
    minutes->setEnabled(minutesEnabled);
    minutesLabel->setEnabled(minutesEnabled);
}

void CDlgSetting::OnRenew()
{
    code->setPlainText(ToFieldText(MakeRandomCode()));
}

void CDlgSetting::OnCopy()
{
    SetClipboardText(code->toPlainText().toStdString());
}

void CDlgSetting::OnChooseFolder()
{
    for (;;) {
        const std::string folder = PromptFolder("Please select a saving folder:");
        if (folder.empty())
            return;
        if (HoldsLineBreak(folder)) {
            // The configuration file holds one key a line.
            ShowMessageBox("The name of the saving folder cannot hold a line break");
            continue;
        }
        if (CanWriteFolder(folder)) {
            saveDir->setText(ToFieldText(folder));
            return;
        }
        ShowMessageBox("You don't have write permision for the saving folder");
    }
}

void CDlgSetting::OnEditConfig()
{
    const std::string path = GetConfigPath();
    if (path.empty())
        return;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        std::ofstream create(path, std::ios::app);
        if (!create) {
            AddLog("the configuration file " + path + " could not be created\n");
            ShowMessageBox("The configuration file could not be created: " + path);
            return;
        }
    }
    if (!OpenExternal()(path))
        AddLog("no program opened " + path + "\n");
}

void CDlgSetting::OnOpenConfigFolder()
{
    const std::string path = GetConfigPath();
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return;
    const std::string folder = path.substr(0, slash + 1);
    if (!OpenExternal()(folder))
        AddLog("no program opened " + folder + "\n");
}

void CDlgSetting::OnHome()
{
    if (auto* wnd = dynamic_cast<CMRWnd*>(parentWidget()))
        wnd->OnCommand(ID_HOMEPAGE);
}

void CDlgSetting::OnMCConf()
{
    const auto& dialog = GetMainDialogs().mcConf;
    dialog(this);
}

bool CDlgSetting::Apply()
{
    const SettingsMap map = SaveControls();
    for (const auto& [key, value] : map) {
        if (HoldsLineBreak(value)) {
            AddLog("setting " + key + " not stored: it holds a line break\n");
            ShowMessageBox("The setting " + key + " cannot hold a line break; nothing was stored");
            return false;
        }
    }
    for (const auto& [key, value] : map)
        SetConfig(key, value);
    SaveConfig();
    return true;
}

void CDlgSetting::accept()
{
    if (!Apply())
        return;
    if (auto* wnd = dynamic_cast<CMRWnd*>(parentWidget())) {
        const bool top = GetConfigBool("OPTION_ALWAYS_ON_TOP");
        if (wnd->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != top) {
            wnd->setWindowFlag(Qt::WindowStaysOnTopHint, top);
            wnd->show();
        }
        wnd->RecalcLayout(true);
        wnd->update();
    }
    QDialog::accept();
}

void RunDlgSetting(QWidget* parent)
{
    CDlgSetting dlg(parent);
    dlg.exec();
}
