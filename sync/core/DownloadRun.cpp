#include "sync/core/DownloadRun.h"

#include "core/Credentials.h"
#include "core/Log.h"
#include "sync/core/SyncText.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

void SyncProgress::SetCurrentFile(const std::string& name)
{
    std::lock_guard<std::mutex> lock(textLock_);
    currentFile_ = name;
}

std::string SyncProgress::CurrentFile() const
{
    std::lock_guard<std::mutex> lock(textLock_);
    return currentFile_;
}

void SyncProgress::SetStatus(const std::string& text)
{
    // Every status text shown passes here: no credential, and none of the
    // secrets this sign-in sent, whoever wrote the text.
    std::string shown = WithoutCredentials(text);
    std::lock_guard<std::mutex> lock(textLock_);
    status_ = std::move(shown);
}

std::string SyncProgress::Status() const
{
    std::lock_guard<std::mutex> lock(textLock_);
    return status_;
}

bool SyncProgress::Report(uint64_t done, uint64_t total)
{
    if (inTray || !running || total == 0)
        return running;
    fileBytesDone = done;
    const uint64_t queue = queueBytes;
    if (queue != 0)
        totalPercent = double(runBytes + done) * 100.0 / double(queue);
    const double x = double(done) * 100.0 / double(total);
    if (std::trunc(double(filePercent)) != std::trunc(x))
        filePercent = x;
    return running;
}

std::string DownloadPath(const std::string& accessToken, const std::string& filename)
{
    // Names are encoded as a form value: a '&' or '#' in a name cannot cut the query.
    return "/api/download?access_token=" + PathSafe(accessToken) + "&filename=" + UrlEncode(filename);
}

std::string DownloadDoneText(uint32_t failed)
{
    if (failed == 0)
        return "Download done";
    return "Download done, " + FormatThousands(failed) + (failed == 1 ? " file" : " files") + " failed";
}

namespace {

// One file of the run: fetched into a temporary file beside its place and
// renamed only when it arrived whole. Returns the reason of a failure, or
// an empty text on success (and when the run was stopped: see `stopped`).
std::string FetchOne(Https& http, const std::string& accessToken, const REMOTE_FILE& entry, const std::string& path,
                     SyncProgress& progress, bool& stopped)
{
    const fs::path target(path);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        return "the folder " + target.parent_path().string() + " cannot be made: " + ec.message();
    if (!progress.running) {
        stopped = true;
        return {};
    }
    // A hidden name of this process in the same folder: never a listed name,
    // and the rename stays on one file system.
    const std::string temp = (target.parent_path() / (".medrasync-" + std::to_string(::getpid()) + ".part")).string();
    uint64_t announced = 0;
    bool announcedSeen = false;
    bool wrongLength = false;
    // Never more than the listed size arrives.
    http.maxReplyBytes = entry.filesize;
    const bool ok = http.Download(DownloadPath(accessToken, entry.filename), temp, [&](uint64_t done, uint64_t total) {
        announced = total;
        announcedSeen = true;
        // A reply that cannot be the listed file is cut off at once: its
        // announced length differs, or it brings more than the listed size.
        if ((total != 0 && total != entry.filesize) || done > entry.filesize) {
            wrongLength = true;
            return false;
        }
        return progress.Report(done, total);
    });
    std::string why;
    if (!progress.running && !wrongLength) {
        stopped = true;
    } else if (wrongLength) {
        why = "the reply announced " + std::to_string(announced) + " bytes for " + std::to_string(entry.filesize);
    } else if (!ok) {
        why = http.statusCode != 200 && http.statusCode != 0
                  ? "the service answered " + std::to_string(http.statusCode)
                  : (http.lastError.empty() ? std::string("the transfer failed") : http.lastError);
    } else {
        const uintmax_t size = fs::file_size(temp, ec);
        if (ec)
            why = "the received file cannot be read: " + ec.message();
        else if (size != entry.filesize)
            why = "received " + std::to_string(size) + " bytes of " + std::to_string(entry.filesize);
        else if (announcedSeen && announced != size)
            why = "the reply announced no length";
        else {
            fs::rename(temp, target, ec);
            if (ec)
                why = "the file cannot be stored as " + path + ": " + ec.message();
            else
                return {};
        }
    }
    fs::remove(temp, ec);
    return why;
}

}  // namespace

DownloadResult RunDownloads(const CloudSettings& settings, const std::string& accessToken,
                            const std::vector<REMOTE_FILE>& list, SyncProgress& progress, const DownloadHooks& hooks)
{
    DownloadResult result;
    uint64_t queueBytes = 0;
    for (const REMOTE_FILE& f : list)
        queueBytes += f.filesize;
    progress.queueFiles = uint32_t(list.size());
    progress.queueBytes = queueBytes;
    progress.totalPercent = 0;
    progress.runStartTime = SyncNow();
    progress.runFiles = 0;
    progress.runBytes = 0;
    progress.failedFiles = 0;
    Https http(settings);
    http.logFailures = false;  // a file's failure is logged once, with why
    // Clearing `running` ends the transfer at once, also while the server
    // is silent.
    http.keepGoing = [&progress] { return progress.running.load(); };
    for (const REMOTE_FILE& entry : list) {
        progress.fileStartTime = SyncNow();
        progress.fileBytesDone = 0;
        progress.SetCurrentFile(entry.filename);
        const std::string folder = hooks.targetFolder ? hooks.targetFolder() : std::string();
        const std::string path = LocalPath(folder, entry);
        bool stopped = false;
        // Without a download folder the path would start at the root.
        const std::string why =
            folder.empty() ? "no download folder is set" : FetchOne(http, accessToken, entry, path, progress, stopped);
        if (stopped) {
            result.stopped = true;
            break;
        }
        if (!why.empty()) {
            ++result.failed;
            ++progress.failedFiles;
            AddLog("MedraSync: " + entry.filename + " was not downloaded: " + why);
            if (hooks.failed)
                hooks.failed(entry, why);
            if (hooks.changed)
                hooks.changed();
            continue;
        }
        ++result.fetched;
        result.fetchedBytes += entry.filesize;
        ++progress.runFiles;
        progress.runBytes += entry.filesize;
        if (hooks.fetched)
            hooks.fetched(entry);
        if (hooks.changed)
            hooks.changed();
        if (!progress.running) {
            result.stopped = true;
            break;
        }
    }
    if (!result.stopped) {
        progress.SetStatus(DownloadDoneText(result.failed));
        if (hooks.changed)
            hooks.changed();
    }
    return result;
}

StatusFields ComposeStatus(const SyncProgress& progress, double now)
{
    StatusFields f;
    f.fileName = progress.CurrentFile();
    f.totalPercent = PercentText(progress.totalPercent);
    if (!progress.running)
        return f;
    const double totalPercent = progress.totalPercent;
    const double filePercent = progress.filePercent;
    f.filePercent = PercentText(filePercent);
    const uint64_t runBytes = progress.runBytes;
    const uint64_t queueBytes = progress.queueBytes;
    const double fresh = double(progress.fileBytesDone + runBytes) * 100.0 / double(queueBytes);
    // Estimates from less than a tenth of the work are noise; a percent of
    // 0 (nothing stored while in the tray) gives no estimate.
    if (fresh > 10 && totalPercent > 0)
        f.totalRemaining = FormatRemainingTime((now - progress.runStartTime) * (100 - fresh) / totalPercent);
    if (filePercent > 10)
        f.fileRemaining = FormatRemainingTime((now - progress.fileStartTime) * (100 - filePercent) / filePercent);
    f.byteLine = FormatByteSize(runBytes) + " / " + FormatByteSize(queueBytes);
    f.fileLine = FormatThousands(progress.runFiles) + " / " + FormatThousands(progress.queueFiles);
    auto bar = [](double p) { return std::isfinite(p) ? int(std::clamp(p, 0.0, 100.0)) : 0; };
    f.totalBar = bar(totalPercent);
    f.fileBar = bar(filePercent);
    return f;
}

double SyncNow()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
