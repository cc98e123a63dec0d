#include "ui/dialogs/DlgDownload.h"

#include "app/Http.h"
#include "app/Update.h"
#include "core/Log.h"
#include "core/Prompts.h"
#include "core/ThreadGuard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

CDlgDownload::CDlgDownload(QWidget* parent, Http& http, std::string remotePath, std::string localFile)
    : CDlgDownload(parent, http, remotePath,
                   [&http, remotePath, localFile = std::move(localFile)](const UpdateProgress& progress) {
                       return DownloadUpdateFile(http, remotePath, localFile, progress);
                   })
{
}

CDlgDownload::CDlgDownload(QWidget* parent, Http& http, std::string remotePath, UpdateJob job)
    : QDialog(parent), http_(http), remotePath_(std::move(remotePath)), job_(std::move(job))
{
    setObjectName("252");
    setWindowTitle("Downloading");
    auto* layout = new QVBoxLayout(this);
    const std::string hostText =
        http.host + (http.port == 80 || http.port == 443 ? "" : ":" + std::to_string(http.port));
    text = new QLabel(QString::fromStdString(hostText + remotePath_));
    text->setObjectName(QString::number(kIdText));
    progress = new QProgressBar;
    progress->setObjectName(QString::number(kIdProgress));
    progress->setRange(0, 100);
    progress->setValue(0);
    auto* cancelButton = new QPushButton("Cancel");
    cancelButton->setObjectName("2");
    connect(cancelButton, &QPushButton::clicked, this, &CDlgDownload::reject);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cancelButton);
    layout->addWidget(text);
    layout->addWidget(progress);
    layout->addLayout(row);
    setMinimumWidth(420);
    worker_ = std::thread([this] { Work(); });
}

CDlgDownload::~CDlgDownload()
{
    cancel = true;
    if (worker_.joinable())
        worker_.join();
}

void CDlgDownload::reject()
{
    cancel = true;
    QDialog::reject();
}

void CDlgDownload::Work()
{
    AddLog("Download started");
    // Cancel ends the transfer also while the server is silent, and so does
    // what ended the client's requests before (the program's shut-down).
    const std::function<bool()> before = http_.keepGoing;
    http_.keepGoing = [this, before] { return !cancel.load() && (!before || before()); };
    bool ok = false;
    RunGuarded("the download", [&] {
        ok = job_([this](uint64_t done, uint64_t total) {
            if (total > 0) {
                const int percent = int(std::min<uint64_t>(done * 100 / total, 100));
                if (percent >= shownPercent_.load() + 3) {
                    shownPercent_ = percent;
                    QMetaObject::invokeMethod(
                        this, [this, percent] { progress->setValue(percent); }, Qt::QueuedConnection);
                }
            }
            return !cancel.load();
        });
    });
    http_.keepGoing = before;  // the client outlives the dialog
    if (ok) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                progress->setValue(100);  // the whole file is there
                accept();
            },
            Qt::QueuedConnection);
        AddLog("Download finished");
    } else {
        QMetaObject::invokeMethod(
            this, [this] { reject(); }, Qt::QueuedConnection);
    }
}

bool RunDlgDownload(QWidget* parent, Http& http, const std::string& remotePath, const UpdateJob& job)
{
    CDlgDownload dlg(parent, http, remotePath, job);
    return dlg.exec() == QDialog::Accepted;
}

UpdateHooks DialogUpdateHooks()
{
    UpdateHooks hooks;
    hooks.download = [](Http& http, const std::string& path, const UpdateJob& job) {
        return RunDlgDownload(nullptr, http, path, job);
    };
    hooks.message = [](const std::string& text) { ShowMessageBox(text); };
    return hooks;
}
