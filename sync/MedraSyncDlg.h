// The download tool's one dialog: login, the check-box tree of the listed
// recording files, the target folder, the download run with its progress,
// the status line, the field images and the tray icon. It owns all of the
// tool's state and its two workers (login and download), which never touch
// a widget nor the dialog itself: they store into a shared part that lives
// as long as the last of them and post queued calls to the dialog's thread,
// which reach the dialog only while it lives. Closing the dialog or logging
// out never waits for a worker.
#pragma once
#include <QDialog>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Thread.h"

#include "sync/SyncSettings.h"
#include "sync/core/Cloud.h"
#include "sync/core/DownloadRun.h"
#include "sync/core/RemoteFile.h"
#include "sync/core/Selection.h"
#include "ui/Canvas.h"

class FileTree;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class CMedraSyncDlg;

// What the dialog shares with its workers: the run's counters and texts and
// the totals. Each worker holds it, so a worker still ending after the
// dialog has gone touches nothing freed.
struct SyncShared {
    SyncProgress progress;
    std::mutex totalsLock;
    SelectionTotals totals;
    // Runs fn on the dialog's thread if the dialog is still there by then.
    void Post(std::function<void(CMedraSyncDlg&)> fn);
    // Stores a status text and asks the dialog to show it.
    void SetStatus(const std::string& text);
    // The dialog is going: nothing is posted to it any more.
    void Forget();

private:
    std::mutex dialogLock_;
    CMedraSyncDlg* dialog_ = nullptr;
    friend class CMedraSyncDlg;
};

// Workers of dialogs that have gone, told to stop: the program joins them
// before it ends (also when it ends without calling this).
void JoinEndedSyncWorkers();

class CMedraSyncDlg : public QDialog {
    Q_OBJECT
public:
    // Reads its settings from the INI file at the path (section "Global").
    explicit CMedraSyncDlg(std::string settingsPath, QWidget* parent = nullptr);
    ~CMedraSyncDlg() override;

    // Handlers (the dialog's own thread).
    void OnLogin();
    void OnStartDownload();
    void OnStopDownload();
    void OnTrayExit();
    void OnBrowseFolder();
    void OnLayoutChange();
    // Takes a chosen folder as the browse button does (shown, stored at once).
    void SetChosenFolder(const std::string& folder);
    // Rebuilds the tree from the listing in the chosen layout.
    void OnFileListReady();
    // Takes a new listing and shows it (the end of a successful login).
    void ShowListing(std::vector<REMOTE_FILE> files);
    // Brings the progress texts, bars and the status line up to date. It
    // writes only those controls: what the user typed stays as it is.
    void OnUpdateStatus();
    // The end of a download run (the worker's last message).
    void OnDownloadDone(DownloadResult result);
    // Minimise to the notification area, and back.
    void GoToTray();
    void RestoreFromTray();
    void OnTrayTimer();

    // State for tests and the status display.
    bool IsRunning() const { return m_progress.running.load(); }
    bool InTray() const { return m_progress.inTray.load(); }
    std::string StatusText() const { return m_progress.Status(); }
    const std::vector<REMOTE_FILE>& RemoteFiles() const { return m_remoteFiles; }
    const std::set<std::string>& CheckedFolders() const { return m_checkedFolders; }
    SelectionTotals Totals() const;
    uint8_t TrayIconIndex() const { return m_trayIconIndex; }
    // A control by its id.
    QWidget* Control(int id) const;
    // A test hook: with MEDRA_TEST_SYNC_STATE_FILE set to a path, the dialog
    // writes there, whenever it changes, what a test driving the program
    // under X waits for before its next key:
    //   focus ID       the control that has the keyboard (0 none)
    //   listed N       the files of the last listing
    //   queued N       the files the ticked folders hold
    //   logins N       login outcomes shown in the window
    //   runs N         download runs ended and shown
    //   status TEXT    the status line as it shows
    void WriteTestState();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    void CreateControls();
    void LoadFieldImages();
    void ReadSettings();
    void WriteSettings();
    // Controls to members.
    void TakeControls();
    void EnableLoginControls();
    void SetLoginControlsEnabled(bool enabled);
    // Tells the workers to stop without waiting for them: their requests
    // end at once and they post their ends to this thread. A login that was
    // told to stop is set aside (its outcome is ignored) so that a new one
    // may start.
    void StopWorkers();
    // Stops the workers, leaves Stop disabled and Start as asked (enabled
    // once a stopped run has ended), both percents at 0 and the status line
    // saying so.
    void StopRun(bool startEnabled, const std::string& status);
    void PostStatusUpdate();
    void SetStatus(const std::string& text);
    // Recounts the selection against the disk and shows the totals line.
    void CollectSelectionHere();
    void OnTreeChecksChanged();
    void ShowProgressGroup(bool shown);
    // The workers' bodies: they reach the dialog only through `shared`.
    static void LoginThread(std::shared_ptr<SyncShared> shared, CloudSettings settings, std::string userId,
                            std::string password, uint64_t run, std::shared_ptr<std::atomic<bool>> going);
    static void DownloadThread(std::shared_ptr<SyncShared> shared, CloudSettings settings, std::string token,
                               std::vector<REMOTE_FILE> files, std::set<std::string> checked, std::string folder);
    CloudSettings Cloud() const;

    // Field images beside the inputs.
    Canvas m_folderImage;
    Canvas m_userIdImage;
    Canvas m_passwordImage;
    Canvas m_serverImage;

    // The part the workers share; the members below refer into it.
    std::shared_ptr<SyncShared> m_shared = std::make_shared<SyncShared>();

    GuardedThread m_loginThread;
    // Cleared to end the current login's requests.
    std::shared_ptr<std::atomic<bool>> m_loginGoing;
    // Counts logins; a login's outcome is shown only while it is the last.
    uint64_t m_loginRun = 0;
    // The download worker, joined when it has posted its end.
    GuardedThread m_downloadThread;
    // Start is enabled when the stopped run has ended.
    bool m_startAfterStop = false;
    QSystemTrayIcon* m_tray = nullptr;
    QMenu* m_trayMenu = nullptr;
    uint8_t m_trayIconIndex = 0;
    int m_statusTimer = 0;
    int m_trayTimer = 0;
    bool m_destroyed = false;
    // The test hook's file (empty without it), what it last wrote, counts.
    std::string m_testStateFile;
    std::string m_testState;
    uint64_t m_loginsShown = 0;
    uint64_t m_runsEnded = 0;

    // The run's counters, percents, texts and the status line, shared with
    // the workers (numbers atomic, texts behind the object's lock).
    SyncProgress& m_progress = m_shared->progress;
    // The totals of the last count; the download worker grows the
    // downloaded pair, so they sit behind a lock of their own.
    std::mutex& m_totalsLock = m_shared->totalsLock;
    SelectionTotals& m_totals = m_shared->totals;

    std::string m_accessToken;
    std::vector<REMOTE_FILE> m_remoteFiles;
    std::set<std::string> m_checkedFolders;

    // Settings and the values exchanged with the controls.
    SyncSettings m_settings;
    std::string m_server;
    std::string m_userId;
    std::string m_password;
    std::string m_folder;
    std::string m_caFile;
    bool m_saveId = false;
    bool m_savePw = false;

    QLineEdit* m_userIdEdit = nullptr;
    QLineEdit* m_passwordEdit = nullptr;
    QCheckBox* m_saveIdCheck = nullptr;
    QCheckBox* m_savePwCheck = nullptr;
    QPushButton* m_loginButton = nullptr;
    FileTree* m_fileTree = nullptr;
    QLineEdit* m_folderEdit = nullptr;
    QPushButton* m_browseButton = nullptr;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QProgressBar* m_totalProgress = nullptr;
    QProgressBar* m_fileProgress = nullptr;
    QLabel* m_fileNameText = nullptr;
    QLabel* m_filePercentText = nullptr;
    QLabel* m_totalPercentText = nullptr;
    QLabel* m_fileRemainingText = nullptr;
    QLabel* m_totalRemainingText = nullptr;
    QLabel* m_byteCountText = nullptr;
    QLabel* m_fileCountText = nullptr;
    QLabel* m_statusLine = nullptr;
    QComboBox* m_layoutCombo = nullptr;
    QComboBox* m_serverCombo = nullptr;
};

// Fills a canvas with an icon's picture at the given size (the picture's
// top-left pixel is its transparent colour when drawn).
bool LoadCanvasFromIcon(Canvas& canvas, const QIcon& icon, int width, int height);
