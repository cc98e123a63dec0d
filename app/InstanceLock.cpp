#include "app/InstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

std::string InstanceLock::LockPath()
{
    std::string folder;
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/')
        folder = run;
    else
        folder = std::filesystem::temp_directory_path().string();
    // One lock per user: the temporary folder is shared by every user.
    return folder + "/OXUH_MR_RUNNING." + std::to_string(getuid()) + ".lock";
}

bool InstanceLock::Acquire()
{
    if (fd_ >= 0)
        return true;
    // Close-on-exec: a restarted program must not inherit the lock.
    int fd = open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void InstanceLock::Release()
{
    if (fd_ < 0)
        return;
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
}
