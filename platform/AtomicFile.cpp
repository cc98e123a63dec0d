#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
}  // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {}

AtomicFile::~AtomicFile() { Discard(); }

std::string AtomicFile::Reason(const std::string& what) const
{
    return what + " " + target_ + ": " + std::strerror(errno);
}

bool AtomicFile::Open(std::string& error)
{
    static std::atomic<unsigned> counter{0};
    Discard();
    committed_ = false;
    if (target_.empty() || target_.back() == '/') {
        error = "No file name given";
        return false;
    }
    // The target's permissions when it exists, else what the umask allows.
    mode_t mode = 0666;
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = target_ + " is a folder";
            return false;
        }
        mode = st.st_mode & 07777;
    }
    const std::string stem = FolderOf(target_) + "." + NameOf(target_) + "." + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_ = stem + std::to_string(counter.fetch_add(1)) + ".part";
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            // The umask may have narrowed the target's own permissions.
            if (mode != 0666)
                ::fchmod(fd_, mode);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    error = Reason("Cannot write");
    temp_.clear();
    return false;
}

bool AtomicFile::Write(const void* data, size_t size, std::string& error)
{
    if (fd_ < 0) {
        errno = EBADF;
        error = Reason("Cannot write");
        return false;
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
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

bool AtomicFile::Commit(std::string& error)
{
    if (fd_ < 0) {
        errno = EBADF;
        error = Reason("Cannot write");
        return false;
    }
    bool ok = true;
    if (::fsync(fd_) != 0) {
        error = Reason("Cannot write");
        ok = false;
    }
    if (::close(fd_) != 0 && ok) {
        error = Reason("Cannot write");
        ok = false;
    }
    fd_ = -1;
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
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

void AtomicFile::Discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}
