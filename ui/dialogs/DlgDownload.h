// The download progress dialog of the updater: a worker thread downloads one
// file over an Http client while the dialog shows the host and path and a
// progress bar; Cancel stops the transfer at its next piece.
#pragma once
#include <QDialog>

#include <atomic>
#include <string>
#include <thread>

class Http;
class QLabel;
class QProgressBar;
struct UpdateHooks;

class CDlgDownload : public QDialog {
public:
    static constexpr int kIdProgress = 1063;
    static constexpr int kIdText = 1064;

    // The client must outlive the dialog.
    CDlgDownload(QWidget* parent, Http& http, std::string remotePath, std::string localFile);
    ~CDlgDownload() override;

    // Cancel (also a failed download): the running transfer stops.
    void reject() override;

    std::atomic<bool> cancel{false};
    QProgressBar* progress = nullptr;
    QLabel* text = nullptr;

private:
    void Work();

    Http& http_;
    std::string remotePath_, localFile_;
    std::atomic<int> shownPercent_{0};
    std::thread worker_;
};

// Runs the dialog modally; true when the whole file arrived.
bool RunDlgDownload(QWidget* parent, Http& http, const std::string& remotePath, const std::string& localFile);

// The updater's hooks of the window: this dialog for the download and a
// message box for what is refused.
UpdateHooks DialogUpdateHooks();
