// The download progress dialog of the updater: a worker thread runs the
// update's requests over an Http client (the file's download, and what else
// the job asks of the server) while the dialog shows the host and path and a
// progress bar; Cancel stops the transfer at its next piece, and a request
// that waits for the server at once.
#pragma once
#include <QDialog>

#include <atomic>
#include <string>
#include <thread>

#include "app/Update.h"

class Http;
class QLabel;
class QProgressBar;

class CDlgDownload : public QDialog {
public:
    static constexpr int kIdProgress = 1063;
    static constexpr int kIdText = 1064;

    // The client must outlive the dialog. The job runs on the worker with
    // the progress of the file at remotePath.
    CDlgDownload(QWidget* parent, Http& http, std::string remotePath, UpdateJob job);
    // The job downloads the file at remotePath into localFile.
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
    std::string remotePath_;
    UpdateJob job_;
    std::atomic<int> shownPercent_{0};
    std::thread worker_;
};

// Runs the dialog modally; true when the job ended true.
bool RunDlgDownload(QWidget* parent, Http& http, const std::string& remotePath, const UpdateJob& job);

// The updater's hooks of the window: this dialog for the download and a
// message box for what is refused.
UpdateHooks DialogUpdateHooks();
