/*
 * Turns a listed name and size into a record and gives records their relative folders.
 * MakeRemoteFile cuts bed and date out of the name and refuses parts that could climb out, so
 * ComposeFolder joins them without checking again. AssignFolders can run again for another layout,
 * because it rebuilds each folder from the stored parts.
 */
#include "sync/core/RemoteFile.h"

#include "core/StrUtil.h"

namespace {

// A part of a local path that names no folder of its own.
bool IsDotPart(const std::string& part)
{
    return part == "." || part == "..";
}

}  // namespace

bool IsSafeFileName(const std::string& name)
{
    if (name.empty() || name.size() > kMaxRemoteNameBytes || IsDotPart(name))
        return false;
    // Unsigned, so that bytes from 0x80 up cannot turn negative and be refused as control
    // characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || c == '/' || c == '\\')
            return false;
    return true;
}

std::string MakeDateKey(const std::string& name)
{
    // A position before the start wraps to a huge one, which SubstrOrEmpty
    // turns into an empty piece.
    const size_t n = name.size();
    // BED1_240105_101530.medra has 24 bytes: the pieces start at 5, 7 and 9 and give 20240105.
    return "20" + SubstrOrEmpty(name, n - 19, 2) + SubstrOrEmpty(name, n - 17, 2) + SubstrOrEmpty(name, n - 15, 2);
}

bool MakeRemoteFile(const std::string& name, uint64_t size, REMOTE_FILE& out)
{
    static const std::string kEnding = ".medra";
    if (name.size() < kEnding.size() || name.compare(name.size() - kEnding.size(), kEnding.size(), kEnding) != 0)
        return false;
    const size_t last = name.rfind('_');
    // With `last` at 0, `last - 1` would wrap to npos and the next search would find the same '_'
    // again.
    if (last == std::string::npos || last == 0)
        return false;
    const size_t secondLast = name.rfind('_', last - 1);
    if (secondLast == std::string::npos)
        return false;
    REMOTE_FILE file;
    file.filename = name;
    file.datekey = MakeDateKey(name);
    file.bed = name.substr(0, secondLast);
    file.filesize = size;
    // The bed and the date parts become folders: none may climb out.
    if (!IsSafeFileName(name) || IsDotPart(file.bed) || IsDotPart(SubstrOrEmpty(file.datekey, 2)))
        return false;
    out = std::move(file);
    return true;
}

std::string ComposeFolder(const REMOTE_FILE& file, int layout)
{
    // Begins with "20" from MakeDateKey, so unlike bed and day it can never be "." or "..".
    const std::string month = SubstrOrEmpty(file.datekey, 0, 6);
    const std::string day = SubstrOrEmpty(file.datekey, 2);
    if (layout == kLayoutMonthBedDay)
        return month + "/" + file.bed + "/" + day;
    return file.bed + "/" + month + "/" + day;
}

std::set<std::string> AssignFolders(std::vector<REMOTE_FILE>& files, int layout)
{
    std::set<std::string> folders;
    for (REMOTE_FILE& f : files) {
        f.folder = ComposeFolder(f, layout);
        folders.insert(f.folder);
    }
    return folders;
}

std::string TrimSlashes(std::string text)
{
    const size_t first = text.find_first_not_of('/');
    if (first == std::string::npos)
        return {};
    return TrimRightChar(text.substr(first), '/');
}
