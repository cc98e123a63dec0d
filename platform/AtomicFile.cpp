/*
 * Writes new content to a hidden file beside the target and swaps it in by rename, so the target's
 * name leads either to the old content or to the whole new one. Open has to succeed before Write,
 * Sync or Commit, which otherwise fail with the text for EBADF. They share the descriptor, the
 * temporary path and the committed flag: Discard unlinks the path only while the flag is false,
 * and Commit sets the flag only after the rename. An object can be opened again, because Open
 * first drops what an earlier round left.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {
// The folder part with its trailing '/' ("" for a bare name).
std::string FolderOf(const std::string& path)
{
    return std::filesystem::path(path).remove_filename().string();
}
}  // namespace

AtomicFile::AtomicFile(std::string target, unsigned newFileMode, bool modeAlways)
    : target_(std::move(target)), newFileMode_(newFileMode & 07777), modeAlways_(modeAlways)
{
}

AtomicFile::~AtomicFile()
{
    Discard();
}

// Reads errno, so it must be called before anything else that could change it.
std::string AtomicFile::Reason(const std::string& what) const
{
    return what + " " + target_ + ": " + std::strerror(errno);
}

bool AtomicFile::Open(std::string& error)
{
    // Shared by all objects of the process, so two writers of one target get different names; the
    // process number in the name separates processes.
    static std::atomic<unsigned> counter{0};
    // Comes before the flag is cleared: after a successful Commit the flag keeps Discard from
    // unlinking the name that was renamed away.
    Discard();
    committed_ = false;
    if (target_.empty() || target_.back() == '/') {
        error = "No file name given";
        return false;
    }
    // The target's permissions when it exists, else the new file's narrowed
    // by the umask.
    mode_t mode = newFileMode_;
    bool exists = false;
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = target_ + " is a folder";
            return false;
        }
        if (!modeAlways_)
            mode = st.st_mode & 07777;
        exists = true;
    }
    const std::string name = std::filesystem::path(target_).filename().string();
    // For "/data/a.txt" and process 1234 the first name is "/data/.a.txt.1234.0.part";
    // RemoveStaleTemporaries takes this shape apart again, so the two must change together.
    const std::string stem = FolderOf(target_) + "." + name + "." + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = stem + std::to_string(counter.fetch_add(1)) + ".part";
        fd_.Reset(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (fd_.Valid()) {
            // The umask may have narrowed the target's own permissions.
            if (exists)
                ::fchmod(fd_.Get(), mode);
            return true;
        }
        // Only a name already taken is worth another number. errno is still the one open set,
        // since Reset closes nothing when no descriptor is held.
        if (errno != EEXIST)
            break;
    }
    error = Reason("Cannot write");
    temp_.clear();
    return false;
}

bool AtomicFile::Write(const void* data, size_t size, std::string& error)
{
    if (!fd_.Valid()) {
        errno = EBADF;
        error = Reason("Cannot write");
        return false;
    }
    const char* p = static_cast<const char*>(data);
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (size > 0) {
        const ssize_t n = ::write(fd_.Get(), p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = Reason("Cannot write");
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool AtomicFile::Sync(std::string& error)
{
    if (!fd_.Valid())
        errno = EBADF;
    if (!fd_.Valid() || ::fsync(fd_.Get()) != 0) {
        error = Reason("Cannot write");
        return false;
    }
    return true;
}

bool AtomicFile::Commit(std::string& error)
{
    if (!fd_.Valid()) {
        errno = EBADF;
        error = Reason("Cannot write");
        return false;
    }
    bool ok = Sync(error);
    // The descriptor is closed even when Sync failed, but the first error's text is kept.
    if (!fd_.Close() && ok) {
        error = Reason("Cannot write");
        ok = false;
    }
    if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) {
        error = Reason("Cannot replace");
        ok = false;
    }
    if (!ok) {
        Discard();
        return false;
    }
    committed_ = true;
    // The rename itself reaches the disk with the folder's entry.
    const std::string folder = FolderOf(target_);
    // The target is already replaced here, so a failure to sync the folder does not turn the
    // result into false.
    const UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Valid())
        ::fsync(dir.Get());
    return true;
}

void AtomicFile::Discard()
{
    fd_.Reset();
    if (!committed_ && !temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

// NAME is not compared with the target, so leftovers for other targets in the same folder go too.
// A folder that cannot be read ends the loop through ec.
int AtomicFile::RemoveStaleTemporaries(const std::string& target)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    int removed = 0;
    const std::string folder = FolderOf(target);
    const fs::path dir = folder.empty() ? fs::path(".") : fs::path(folder);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 8 || name[0] != '.' || !name.ends_with(".part"))
            continue;
        // ".NAME.PID.N.part": the last two fields before ".part" are numbers.
        const std::string body = name.substr(0, name.size() - 5);
        // Searching from the right lets NAME hold dots: ".a.txt.1234.0" splits into "1234" and
        // "0". A body such as ".12.3" has no NAME and is skipped.
        const size_t dotN = body.rfind('.');
        const size_t dotPid = dotN == std::string::npos || dotN == 0 ? std::string::npos : body.rfind('.', dotN - 1);
        if (dotPid == std::string::npos || dotPid == 0)
            continue;
        const std::string pid = body.substr(dotPid + 1, dotN - dotPid - 1);
        const std::string n = body.substr(dotN + 1);
        auto digits = [](const std::string& t) {
            // Nine digits at most keep stol and a 32-bit pid_t from overflowing.
            return !t.empty() && t.size() <= 9 && t.find_first_not_of("0123456789") == std::string::npos;
        };
        if (!digits(pid) || !digits(n))
            continue;
        const pid_t owner = pid_t(std::stol(pid));
        // Signal 0 delivers nothing and only tests for the process. Only ESRCH proves that it is
        // gone; EPERM means that it runs under another user, so its file stays.
        if (owner <= 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        std::error_code rc;
        if (it->is_regular_file(rc) && fs::remove(it->path(), rc))
            ++removed;
    }
    return removed;
}
