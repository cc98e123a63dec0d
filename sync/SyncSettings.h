// The download tool's stored settings: an INI file,
// $XDG_CONFIG_HOME/MedraSync/MedraSync.ini, whose section "Global" holds the
// dialog's keys. The file may hold a password, so it is always written with
// owner-only permissions; sections and keys the tool does not use are kept.
#pragma once
#include <map>
#include <string>
#include <string_view>

class SyncSettings {
public:
    using Section = std::map<std::string, std::string>;

    // Reads the file at the path (an empty set when it is missing or unreadable).
    explicit SyncSettings(std::string path);

    const std::string& Path() const { return path_; }
    // A missing key reads as the empty string.
    std::string Get(const std::string& section, const std::string& key) const;
    void Set(const std::string& section, const std::string& key, const std::string& value);
    // Writes the whole file through a temporary file (mode 0600); false with
    // the reason in `error`.
    bool Save(std::string& error) const;

    // The text form, and its reader (lines "[section]" and "key=value";
    // other lines are dropped, a value ends at its line break).
    std::string ToText() const;
    static std::map<std::string, Section> Parse(std::string_view text);

private:
    std::string path_;
    std::map<std::string, Section> sections_;
};

// $XDG_CONFIG_HOME/MedraSync/MedraSync.ini (empty when no home is known).
std::string SyncSettingsPath();
