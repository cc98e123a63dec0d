#include "sync/core/DownloadRun.h"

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
    std::lock_guard<std::mutex> lock(textLock_);
    status_ = text;
}
std::string SyncProgress::Status() const
{
    std::lock_guard<std::mutex> lock(textLock_);
    return status_;
}
bool SyncProgress::Report(uint64_t, uint64_t)
{
    return running;
}
DownloadResult RunDownloads(const CloudSettings&, const std::string&, const std::vector<REMOTE_FILE>&, SyncProgress&,
                            const DownloadHooks&)
{
    return {};
}
std::string DownloadPath(const std::string&, const std::string&)
{
    return {};
}
StatusFields ComposeStatus(const SyncProgress&, double)
{
    return {};
}
double SyncNow()
{
    return 0;
}
