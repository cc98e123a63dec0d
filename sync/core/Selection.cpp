/*
 * Splits a listing in one pass into unselected records, those already on disk and those still to
 * fetch, summing counts and bytes on the way. Nothing is kept between calls, so the list and the
 * totals describe the disk as it was during that call.
 */
#include "sync/core/Selection.h"

#include "sync/core/SyncText.h"

#include <sys/stat.h>

std::string LocalPath(const std::string& targetFolder, const REMOTE_FILE& file)
{
    return targetFolder + "/" + file.folder + "/" + file.filename;
}

std::vector<REMOTE_FILE> CollectSelection(const std::vector<REMOTE_FILE>& files, const std::set<std::string>& checked,
                                          const std::string& targetFolder, SelectionTotals& totals)
{
    // Clears what an earlier call left, since the loop only adds.
    totals = {};
    std::vector<REMOTE_FILE> list;
    for (const REMOTE_FILE& f : files) {
        ++totals.totalFiles;
        totals.totalBytes += f.filesize;
        // Unchecked records count in the totals but leave here, before the disk is asked.
        if (checked.find(f.folder) == checked.end())
            continue;
        ++totals.selectedFiles;
        totals.selectedBytes += f.filesize;
        // Present means a regular file (links followed) of exactly the
        // listed size; anything else at the path is fetched again.
        struct stat st {};
        const std::string path = LocalPath(targetFolder, f);
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == f.filesize) {
            ++totals.downloadedFiles;
            totals.downloadedBytes += f.filesize;
            continue;
        }
        list.push_back(f);
        // A selected record ends as either downloaded or queued, so selected = downloaded + queue,
        // in files and in bytes.
        ++totals.queueFiles;
        totals.queueBytes += f.filesize;
    }
    return list;
}

std::string TotalsLine(const SelectionTotals& t)
{
    return "Total " + FormatThousands(t.totalFiles) + " (" + FormatByteSize(t.totalBytes) + "), Selected " +
           FormatThousands(t.selectedFiles) + " (" + FormatByteSize(t.selectedBytes) + "), Downloaded " +
           FormatThousands(t.downloadedFiles) + " (" + FormatByteSize(t.downloadedBytes) + ")";
}
