// Which listed files a download run fetches, counted against the local disk,
// and the totals line of the status bar.
#pragma once
#include "sync/core/RemoteFile.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct SelectionTotals {
    uint32_t totalFiles = 0;  // every listed record
    uint64_t totalBytes = 0;
    uint32_t selectedFiles = 0;  // records whose folder is checked
    uint64_t selectedBytes = 0;
    uint32_t downloadedFiles = 0;  // selected and present with exactly the listed size
    uint64_t downloadedBytes = 0;
    uint32_t queueFiles = 0;  // selected and not present: the download list
    uint64_t queueBytes = 0;
};

// Where a record is stored: target folder, "/", folder, "/", filename. The
// name and the folder's parts were checked when the record was made, so the
// path stays inside the target folder.
std::string LocalPath(const std::string& targetFolder, const REMOTE_FILE& file);

// Recounts all totals and returns the download list: copies of the selected
// records (folder in `checked`) that are not present under the target folder
// with exactly their listed size, in listing order. Asks the disk once per
// selected record (a path that cannot be read counts as missing).
std::vector<REMOTE_FILE> CollectSelection(const std::vector<REMOTE_FILE>& files, const std::set<std::string>& checked,
                                          const std::string& targetFolder, SelectionTotals& totals);

// "Total 1,234 (4.7 GB), Selected 12 (50 MB), Downloaded 3 (2 KB)".
std::string TotalsLine(const SelectionTotals& totals);
