// Buffered output of the exports into a temporary file beside the target,
// which replaces the target only when every byte is written: a failed export
// leaves an existing file of that name as it was. The first failure's reason
// is kept.
#pragma once
#include <cstddef>
#include <string>

#include "platform/AtomicFile.h"

class DISPLAY;

class ExportOutput {
public:
    // What an export killed before it finished left in the target's folder
    // goes first.
    explicit ExportOutput(const std::string& path) : file_(path)
    {
        AtomicFile::RemoveStaleTemporaries(path);
        open_ = file_.Open(error_);
    }
    bool IsOpen() const { return open_; }
    const std::string& Error() const { return error_; }
    void Put(const std::string& s) { Put(s.data(), s.size()); }
    void Put(const void* p, size_t n)
    {
        buffer_.append(static_cast<const char*>(p), n);
        if (buffer_.size() >= kChunkBytes)
            Flush();
    }
    void Flush()
    {
        if (open_ && !failed_ && !buffer_.empty() && !file_.Write(buffer_.data(), buffer_.size(), error_))
            failed_ = true;
        buffer_.clear();
    }
    // Writes what is left and puts the file in place; false with the reason
    // in Error() (the target then is untouched and no temporary file stays).
    bool Finish()
    {
        Flush();
        if (!open_ || failed_) {
            file_.Discard();
            return false;
        }
        return file_.Commit(error_);
    }

private:
    static constexpr size_t kChunkBytes = size_t(1) << 20;
    AtomicFile file_;
    std::string error_;
    std::string buffer_;
    bool open_ = false;
    bool failed_ = false;
};

// Logs a failed export ("KIND export failed: ERROR") and tells the user.
void ReportExportFailure(DISPLAY* bed, const std::string& kind, const std::string& error);
