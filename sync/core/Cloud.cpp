#include "sync/core/Cloud.h"

Https::Https(const std::string& server, const std::string& user, const std::string& password, const std::string& caFile)
    : Http(server, user, password)
{
    this->caFile = caFile;
}
std::string EffectiveServer(const std::string& serverField)
{
    return serverField.empty() ? kCloudHost : serverField;
}
LoginResult LoginAndList(const CloudSettings&, const std::string&, const std::string&, const SyncStatusFn&)
{
    return {};
}
int FindAccessToken(const std::string&, std::string&)
{
    return 1;
}
bool FileListText(const std::vector<uint8_t>&, std::string&)
{
    return false;
}
bool ParseFileList(const std::string&, std::vector<REMOTE_FILE>&, uint32_t&)
{
    return false;
}
