// Replacing a file only once its new content is whole: the content goes to
// a hidden temporary file in the target's folder (so the final rename stays
// within one file system), is forced to the disk, and then renamed over the
// target in one step. A write that fails part way (disk full, file-size
// limit, removed folder) leaves the old file as it was and no temporary
// file behind.
#pragma once
#include <cstddef>
#include <string>

class AtomicFile {
public:
    explicit AtomicFile(std::string target);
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
    const std::string& Target() const { return target_; }
    // Appends bytes; false with the reason in `error`.
    bool Write(const void* data, size_t size, std::string& error);
    // Forces the temporary file to the disk and renames it over the target.
    // False with the reason in `error`; the temporary file is then removed.
    bool Commit(std::string& error);
    // Drops the temporary file (also what the destructor does).
    void Discard();

private:
    std::string Reason(const std::string& what) const;

    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool committed_ = false;
};
