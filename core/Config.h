// The global configuration map (keys of mr.conf outside the bed sections).
// The application loads and saves the file; core code only reads and sets keys.
#pragma once
#include <functional>
#include <map>
#include <string>

// Value of a global key; empty when absent (no entry is created).
std::string GetConfig(const std::string& key);
// True exactly when the value is "1".
bool GetConfigBool(const std::string& key);
// Stores value unless it is empty or equal to the stored one. A value holding
// a carriage return or line feed, or a key holding one of those or "=" (or
// beginning with "["), is refused and logged: it could inject lines or
// sections into mr.conf.
void SetConfig(const std::string& key, const std::string& value);
bool IsStorableConfigKey(const std::string& key);
bool IsStorableConfigValue(const std::string& value);
// Writes the configuration file through the saver the application installed
// (does nothing when none is installed, e.g. in viewer mode and in tests).
void SaveConfig();

// A copy of the whole global map, and replacing it (used by the loader).
std::map<std::string, std::string> GetConfigMap();
void ReplaceConfigMap(std::map<std::string, std::string> map);
void SetConfigSaver(std::function<void()> saver);
