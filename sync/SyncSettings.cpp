/*
 * Holds an INI file as sorted maps in memory: the constructor reads and parses it once, and Get
 * and Set touch only the maps. Changes reach the disk only through Save, which writes all sections
 * and keys back in name order, so the order of the file read is not kept.
 */
#include "sync/SyncSettings.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/StrUtil.h"
#include "platform/AtomicFile.h"
#include "platform/Folders.h"

SyncSettings::SyncSettings(std::string path) : path_(std::move(path))
{
    std::ifstream in(path_, std::ios::binary);
    if (!in)
        return;
    std::ostringstream text;
    text << in.rdbuf();
    sections_ = Parse(text.str());
}

std::string SyncSettings::Get(const std::string& section, const std::string& key) const
{
    const auto s = sections_.find(section);
    if (s == sections_.end())
        return {};
    const auto v = s->second.find(key);
    return v == s->second.end() ? std::string() : v->second;
}

void SyncSettings::Set(const std::string& section, const std::string& key, const std::string& value)
{
    // A line break would end the value early on the next read and turn the
    // rest into a line of its own: it is cut there.
    sections_[section][key] = value.substr(0, value.find_first_of("\r\n"));
}

std::map<std::string, SyncSettings::Section> SyncSettings::Parse(std::string_view text)
{
    std::map<std::string, Section> sections;
    Section* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line(text.substr(pos, end - pos));
        // A last line without a line break puts pos past the end, which ends the loop.
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::string trimmed = Trim(line);
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            // A section named twice continues the first one; the pointer stays valid because a
            // std::map never moves its entries.
            current = &sections[trimmed.substr(1, trimmed.size() - 2)];
            continue;
        }
        // The untrimmed line is split at its first '=', so a value keeps its blanks and further
        // signs: "a = b=c" gives key "a" and value " b=c".
        const size_t eq = line.find('=');
        if (current == nullptr || eq == std::string::npos)
            continue;
        (*current)[Trim(line.substr(0, eq))] = line.substr(eq + 1);
    }
    return sections;
}

std::string SyncSettings::ToText() const
{
    std::string text;
    for (const auto& [name, keys] : sections_) {
        text += "[" + name + "]\n";
        for (const auto& [key, value] : keys)
            text += key + "=" + value + "\n";
    }
    return text;
}

bool SyncSettings::Save(std::string& error) const
{
    if (path_.empty()) {
        error = "no configuration folder is known";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    AtomicFile file(path_, 0600, true);
    const std::string text = ToText();
    // The first failure stops the chain, so Commit runs only after a complete write.
    return file.Open(error) && file.Write(text.data(), text.size(), error) && file.Commit(error);
}

std::string SyncSettingsPath()
{
    const std::string config = ConfigHomeFolder();
    // Without a home the path stays empty, which Save refuses, instead of becoming a folder at the
    // root.
    return config.empty() ? std::string() : config + "/MedraSync/MedraSync.ini";
}
