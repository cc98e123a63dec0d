#include "platform/FileAccess.h"

#include "platform/Fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

bool HasWriteAccess(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return false;
    if (S_ISDIR(st.st_mode)) {
        std::string probe = path;
        if (probe.back() != '/')
            probe += '/';
        probe += ".medra-write-test-XXXXXX";
        if (!UniqueFd(mkostemp(probe.data(), O_CLOEXEC)).Valid())
            return false;
        unlink(probe.c_str());
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        // Opening for writing without truncating changes nothing in the file.
        if (!UniqueFd(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)).Valid())
            return false;
    }
    return true;
}
