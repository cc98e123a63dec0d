// The recorder's profile (recent files, monitor-view flag): an INI file,
// "profile.ini" beside mr.conf, with one "[Global]" section.
#pragma once
#include <map>
#include <string>
#include <string_view>

using ProfileMap = std::map<std::string, std::map<std::string, std::string>>;

ProfileMap ParseProfileText(std::string_view text);
std::string BuildProfileText(const ProfileMap& profile);
// Empty map when the file is missing or unreadable.
ProfileMap ReadProfile(const std::string& path);
// Written whole through a temporary file; values with line breaks are left out.
bool WriteProfile(const std::string& path, const ProfileMap& profile);
// The profile path beside mr.conf, or empty.
std::string GetProfilePath();
