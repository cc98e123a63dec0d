/*
 * Tests write access by trying it, with a probe file in a folder or by opening a regular file, and
 * returns errno's text as the reason.
 */
#include "platform/FileAccess.h"

#include "platform/Fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

bool HasWriteAccess(const std::string& path)
{
    return WriteAccessProblem(path).empty();
}

std::string WriteAccessProblem(const std::string& path)
{
    if (path.empty())
        return "No file name given";
    struct stat st {};
    // AT_EACCESS checks the effective user, as open does, not the real one.
    if (stat(path.c_str(), &st) != 0 || faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) {
        std::string probe = path;
        if (probe.back() != '/')
            probe += '/';
        probe += ".medra-write-test-XXXXXX";
        // mkostemp writes the name it chose into probe, which unlink then needs.
        if (!UniqueFd(mkostemp(probe.data(), O_CLOEXEC)).Valid())
            return std::strerror(errno);
        unlink(probe.c_str());
        return {};
    }
    // Opening a file for writing without truncating changes nothing in it.
    if (S_ISREG(st.st_mode) && !UniqueFd(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY)).Valid())
        return std::strerror(errno);
    return {};
}
