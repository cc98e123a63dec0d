// The download run: the checked files that are not yet on the disk, fetched
// one after the other into the dated folder tree, with a stop flag and
// progress that the dialog reads once a second, and the progress fields the
// status display composes from it.
#pragma once
#include "sync/core/Cloud.h"
#include "sync/core/RemoteFile.h"
#include "sync/core/Selection.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// State shared between the download worker (writes) and the dialog (reads on
// its status refresh). Numbers are atomics; the two texts sit behind a lock.
class SyncProgress {
public:
    // A run is going; clearing it stops the run at once (its transfer too).
    std::atomic<bool> running{false};
    // The dialog is hidden in the tray: per-block progress is not stored.
    std::atomic<bool> inTray{false};

    std::atomic<uint32_t> runFiles{0};       // files fetched in this run
    std::atomic<uint64_t> runBytes{0};       // their listed sizes
    std::atomic<uint32_t> queueFiles{0};     // files the run has to fetch
    std::atomic<uint64_t> queueBytes{0};     // their listed sizes
    std::atomic<uint32_t> failedFiles{0};    // files that failed in this run
    std::atomic<uint64_t> fileBytesDone{0};  // bytes of the current file so far
    std::atomic<double> runStartTime{0};     // seconds since 1970
    std::atomic<double> fileStartTime{0};
    std::atomic<double> totalPercent{0};  // 0..100
    std::atomic<double> filePercent{0};

    void SetCurrentFile(const std::string& name);
    std::string CurrentFile() const;
    void SetStatus(const std::string& text);
    std::string Status() const;

    // The per-block report of a transfer: stores the percents unless the
    // dialog is in the tray or nothing is announced; returns `running`.
    bool Report(uint64_t done, uint64_t total);

private:
    mutable std::mutex textLock_;
    std::string currentFile_;
    std::string status_;
};

// What the run tells the dialog; every call is on the worker's thread, and
// each may be empty.
struct DownloadHooks {
    // The download folder, read anew for each file.
    std::function<std::string()> targetFolder;
    // The status text changed (or a file finished): post a status refresh.
    std::function<void()> changed;
    // A file was fetched and stored (totals grow by its listed size).
    std::function<void(const REMOTE_FILE&)> fetched;
    // A file failed, with the reason (also written to the log).
    std::function<void(const REMOTE_FILE&, const std::string& why)> failed;
};

struct DownloadResult {
    uint32_t fetched = 0;
    uint64_t fetchedBytes = 0;
    uint32_t failed = 0;
    bool stopped = false;  // ended by clearing `running`
};

// Fetches each entry of `list` in order with
// "GET /api/download?access_token=<token>&filename=<name>" into a temporary
// file beside its place (LocalPath), made with its missing folders, and
// renames it to its name only when the reply was 200 and its length equals
// both the announced and the listed size; otherwise the temporary file is
// removed and the file counted as failed. Stops between blocks when
// `progress.running` is cleared (the partial file is removed, nothing
// counted). Sets the run members of `progress` (the queue pair from the
// list), and at the end its status to "Download done" (with the number of
// failures when there were any) or leaves it to the dialog when stopped.
// An empty download folder fails every file (nothing is written at the root).
// Blocking: run it on the download worker; it never waits for the dialog.
DownloadResult RunDownloads(const CloudSettings& settings, const std::string& accessToken,
                            const std::vector<REMOTE_FILE>& list, SyncProgress& progress, const DownloadHooks& hooks);

// The status at the end of a run that was not stopped: "Download done", and
// the number of files that failed when there were any.
std::string DownloadDoneText(uint32_t failed);

// The request path of one file: the token as the service gave it (blanks and
// control bytes encoded), the name form-encoded.
std::string DownloadPath(const std::string& accessToken, const std::string& filename);

// The progress fields of the status display for one refresh.
struct StatusFields {
    std::string fileName;      // the file being downloaded
    std::string totalPercent;  // "48%"
    std::string filePercent;
    std::string totalRemaining;  // "1m 40s", or empty
    std::string fileRemaining;
    std::string byteLine;  // "0 Byte / 4.8 MB" (finished files only)
    std::string fileLine;  // "0 / 1,234"
    int totalBar = 0;      // 0..100, the percent cut to a whole number
    int fileBar = 0;
};

// The fields while a run is going, at `now` (seconds since 1970). The run's
// estimate uses the fresh percent (bytes done of the current file counted)
// when it is above 10; the file's when its percent is above 10. With no run
// going, every text but fileName and totalPercent is empty and both bars 0.
StatusFields ComposeStatus(const SyncProgress& progress, double now);

// The wall clock in seconds since 1970.
double SyncNow();
