#include "core/Config.h"

#include "core/Log.h"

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

bool GetConfigBool(const std::string& key)
{
    return GetConfig(key) == "1";
}

bool IsStorableConfigKey(const std::string& key)
{
    if (key.find_first_of("\r\n=") != std::string::npos)
        return false;
    return key.empty() || key[0] != '[';
}

bool IsStorableConfigValue(const std::string& value)
{
    return value.find_first_of("\r\n") == std::string::npos;
}

void SetConfig(const std::string& key, const std::string& value)
{
    if (value.empty())
        return;
    // A line break would add lines or sections of its own to mr.conf.
    if (!IsStorableConfigKey(key) || !IsStorableConfigValue(value)) {
        AddLog("configuration: refused a key or value with a line break");
        return;
    }
    std::unique_lock lock(configLock);
    auto& slot = configMap[key];
    if (slot != value)
        slot = value;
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
