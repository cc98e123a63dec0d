#include "core/Config.h"

#include <mutex>
#include <shared_mutex>

namespace {
std::shared_mutex configLock;
std::map<std::string, std::string> configMap;
std::function<void()> configSaver;
}  // namespace

std::string GetConfig(const std::string& key)
{
    std::shared_lock lock(configLock);
    auto it = configMap.find(key);
    return it == configMap.end() ? std::string() : it->second;
}

bool GetConfigBool(const std::string& key) { return GetConfig(key) == "1"; }

void SetConfig(const std::string& key, const std::string& value)
{
    if (value.empty())
        return;
    std::unique_lock lock(configLock);
    configMap[key] = value;
}

void SaveConfig()
{
    std::function<void()> saver;
    {
        std::shared_lock lock(configLock);
        saver = configSaver;
    }
    if (saver)
        saver();
}

std::map<std::string, std::string> GetConfigMap()
{
    std::shared_lock lock(configLock);
    return configMap;
}

void ReplaceConfigMap(std::map<std::string, std::string> map)
{
    std::unique_lock lock(configLock);
    configMap = std::move(map);
}

void SetConfigSaver(std::function<void()> saver)
{
    std::unique_lock lock(configLock);
    configSaver = std::move(saver);
}
