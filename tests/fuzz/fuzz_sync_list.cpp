// MedraSync's answers from the cloud service: the sign-in reply (its access
// token) and the file list, plain or gzip, through FileListText and
// ParseFileList. What is kept stays within the list's bounds: no more files
// than the list has elements or kMaxListedFiles, every name a recording file
// that stays inside the download folder, a token no longer than the reply.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "sync/core/Cloud.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    medra::fuzz::QuietProgram();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string token;
    if (FindAccessToken(text, token) == 0 && token.size() > text.size())
        std::abort();
    std::string json;
    const std::vector<uint8_t> reply(data, data + size);
    if (!FileListText(reply, json))
        return 0;
    if (json.size() > kMaxFileListBytes)
        std::abort();
    // The reply as the list text, and the reply itself (a list that is no
    // array, or that came inflated, takes the same reader).
    const std::string* lists[] = {&json, &text};
    for (const std::string* list : lists) {
        std::vector<REMOTE_FILE> files;
        uint32_t skipped = 0;
        if (!ParseFileList(*list, files, skipped))
            continue;
        if (files.size() > kMaxListedFiles || files.size() + skipped > list->size())
            std::abort();
        for (const REMOTE_FILE& f : files)
            if (!IsSafeFileName(f.filename) || !IsSafeFileName(f.bed))
                std::abort();
    }
    return 0;
}
