// Buffered output of the exports into a temporary file beside the target,
// which replaces the target only when every byte is written: a failed export
// leaves an existing file of that name as it was. The first failure's reason
// is kept.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/LoadLimits.h"
#include "core/TimeText.h"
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

// The bound of the exports that have no tighter one of their own: a month
// of recording and 8 GB of output. A bed whose span is absurd for its
// records (two records years apart) would otherwise write for hours.
constexpr double kMaxExportSpanSec = 31 * 86400.0;
constexpr double kMaxExportBytes = 8e9;

// True when an export of `spanSec` seconds and about `bytes` bytes stays
// within the bound; otherwise false with both figures and the bound in
// `error`.
inline bool ExportSizeAllowed(const std::string& kind, double spanSec, double bytes, std::string& error)
{
    if (spanSec <= kMaxExportSpanSec && bytes <= kMaxExportBytes)
        return true;
    auto size = [](double b) {
        if (!(b < 1e18))
            return std::string("more than 1 EB");
        if (b < 1e9)
            return ByteSizeText(uint64_t(b));
        char text[32];
        std::snprintf(text, sizeof text, "%.1f GB", b / 1e9);
        return std::string(text);
    };
    error = "This " + kind + " export spans " + FormatDuration(spanSec) + " and would write about " + size(bytes) +
            "; an export holds at most " + FormatDuration(kMaxExportSpanSec) + " and " + size(kMaxExportBytes) +
            ": choose a shorter part or fewer tracks";
    return false;
}
