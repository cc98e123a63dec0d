// Replacing a file only once its new content is whole: the content goes to
// a hidden temporary file in the target's folder (so the final rename stays
// within one file system), is forced to the disk, and then renamed over the
// target in one step. A write that fails part way (disk full, file-size
// limit, removed folder) leaves the old file as it was and no temporary
// file behind.
#pragma once
#include <cstddef>
#include <string>

#include "platform/Fd.h"

class AtomicFile {
public:
    // Removes the temporary files (".NAME.PID.N.part") that writers killed
    // before they finished left in the folder of `target`: only those of
    // processes that no longer run, so no live writer loses its file.
    // Returns how many went.
    static int RemoveStaleTemporaries(const std::string& target);

    // newFileMode: the permissions when the target does not exist yet
    // (narrowed by the umask); an existing target keeps its own, unless
    // modeAlways says the file always gets newFileMode (files holding secrets).
    explicit AtomicFile(std::string target, unsigned newFileMode = 0666, bool modeAlways = false);
    // Removes the temporary file unless Commit succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file (never touching a file that exists; with
    // the permissions of the target when it exists). False with the reason,
    // naming the target and the system's text, in `error`.
    bool Open(std::string& error);
    // The temporary file, for writers that open a path themselves; they
    // must have closed it again before Commit.
    const std::string& TempPath() const { return temp_; }
    // Appends bytes; false with the reason in `error`.
    bool Write(const void* data, size_t size, std::string& error);
    // Forces what was written so far to the disk (Commit does it too; a
    // writer calls this first when a last check must come right before
    // the rename). False with the reason in `error`.
    bool Sync(std::string& error);
    // Forces the temporary file to the disk and renames it over the target.
    // False with the reason in `error`; the temporary file is then removed.
    bool Commit(std::string& error);
    // Drops the temporary file (also what the destructor does).
    void Discard();

private:
    std::string Reason(const std::string& what) const;

    std::string target_;
    std::string temp_;
    unsigned newFileMode_;
    bool modeAlways_;
    UniqueFd fd_;
    bool committed_ = false;
};
