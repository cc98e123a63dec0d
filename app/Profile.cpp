/*
 * Turns INI text into a map of sections and keys and back, so a read followed by a write drops
 * comment lines and sorts the sections and keys.
 */
#include "app/Profile.h"

#include "app/ConfigFile.h"
#include "core/Config.h"
#include "core/StrUtil.h"

ProfileMap ParseProfileText(std::string_view text)
{
    ProfileMap out;
    std::string section;
    size_t pos = 0;
    // With <=, a text ending in a line break gets one last empty pass, which the empty-line check
    // skips.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line = TrimConfigText(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // "[Global]" has its bracket at 7, so 6 characters are taken; without a closing
            // bracket the rest of the line is the name.
            section = TrimConfigText(
                std::string_view(line).substr(1, close == std::string::npos ? std::string::npos : close - 1));
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Only the first "=" splits, so "a=b=c" gives "a" the value "b=c"; a repeated key keeps
        // its last value.
        out[section][TrimConfigText(std::string_view(line).substr(0, eq))] =
            TrimConfigText(std::string_view(line).substr(eq + 1));
    }
    return out;
}

std::string BuildProfileText(const ProfileMap& profile)
{
    std::string text;
    for (const auto& [section, keys] : profile) {
        // A "]" inside the name would cut it short when read back.
        if (!IsStorableConfigValue(section) || section.find(']') != std::string::npos)
            continue;
        text += "[" + section + "]\n";
        for (const auto& [key, value] : keys)
            if (IsStorableConfigKey(key) && IsStorableConfigValue(value))
                text += key + "=" + value + "\n";
    }
    return text;
}

ProfileMap ReadProfile(const std::string& path)
{
    if (path.empty())
        return {};
    bool opened = false;
    const std::string text = ReadFileToString(path, &opened);
    return opened ? ParseProfileText(text) : ProfileMap();
}

bool WriteProfile(const std::string& path, const ProfileMap& profile)
{
    return WriteConfigFile(path, BuildProfileText(profile));
}

std::string GetProfilePath()
{
    std::string folder = GetConfigFolder();
    // An empty folder must stay empty, or the path would point at the root directory.
    return folder.empty() ? std::string() : folder + "/profile.ini";
}
