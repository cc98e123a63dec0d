#include "sync/core/RemoteFile.h"

bool IsSafeFileName(const std::string&)
{
    return false;
}
std::string MakeDateKey(const std::string&)
{
    return {};
}
bool MakeRemoteFile(const std::string&, uint64_t, REMOTE_FILE&)
{
    return false;
}
std::string ComposeFolder(const REMOTE_FILE&, int)
{
    return {};
}
std::set<std::string> AssignFolders(std::vector<REMOTE_FILE>&, int)
{
    return {};
}
std::string TrimSlashes(std::string text)
{
    return text;
}
