/*
 * Finds the user's folders from environment variables, the password entry and the user-dirs.dirs
 * file, falling back step by step. A relative path from the environment counts as not set. The
 * configuration and data folders build on HomeFolder, and DesktopFolder passes the text found in
 * the configuration folder through UserDirFromText. A home of "/" becomes an empty prefix when a
 * subfolder is appended, which gives "/.config" and not "//.config".
 */
#include "platform/Folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

constexpr size_t kMaxUserDirsBytes = 64 * 1024;

// Keeps a lone "/": "/home/a//" becomes "/home/a", and "///" becomes "/".
std::string WithoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The variable's value when it holds an absolute path, else empty.
std::string AbsoluteFromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? WithoutTrailingSlashes(value) : std::string();
}

}  // namespace

std::string TemporaryFolder()
{
    std::error_code ec;
    std::string folder = std::filesystem::temp_directory_path(ec).string();
    // temp_directory_path reports an error when the folder is missing or is no directory; that
    // leads to /tmp, as a relative path does.
    return ec || folder.empty() || folder[0] != '/' ? std::string("/tmp") : WithoutTrailingSlashes(folder);
}

std::string HomeFolder()
{
    if (std::string home = AbsoluteFromEnvironment("HOME"); !home.empty())
        return home;
    // getpwuid returns storage that a later call may overwrite, so the path is copied into a
    // string at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
        return WithoutTrailingSlashes(pw->pw_dir);
    return {};
}

std::string ConfigHomeFolder()
{
    if (std::string config = AbsoluteFromEnvironment("XDG_CONFIG_HOME"); !config.empty())
        return config;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : (home == "/" ? std::string() : home) + "/.config";
}

std::string DataHomeFolder()
{
    if (std::string data = AbsoluteFromEnvironment("XDG_DATA_HOME"); !data.empty())
        return data;
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : (home == "/" ? std::string() : home) + "/.local/share";
}

std::string RuntimeFolder()
{
    if (std::string run = AbsoluteFromEnvironment("XDG_RUNTIME_DIR"); !run.empty())
        return run;
    return TemporaryFolder();
}

// Lines of the form written by xdg-user-dirs-update: optional blanks, KEY,
// optional blanks, '=', optional blanks, then a double-quoted value that
// starts with "$HOME" (followed by '/' or the closing quote) or with '/'; a
// backslash takes the next character as it is. Other lines (comments, other
// keys, relative paths) count as no assignment.
std::string UserDirFromText(const std::string& text, const std::string& key, const std::string& home)
{
    // Each valid assignment overwrites the one before; a malformed later line leaves the earlier
    // value standing.
    std::string found;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::string_view rest(line);
        auto skipBlanks = [&rest] {
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
                rest.remove_prefix(1);
        };
        skipBlanks();
        if (!rest.starts_with(key))
            continue;
        rest.remove_prefix(key.size());
        skipBlanks();
        // Also turns away longer keys that merely begin with this one: after "XDG_DESKTOP_DIR" in
        // "XDG_DESKTOP_DIR_OLD=" comes '_', not '='.
        if (!rest.starts_with('='))
            continue;
        rest.remove_prefix(1);
        skipBlanks();
        if (!rest.starts_with('"'))
            continue;
        rest.remove_prefix(1);
        std::string value;
        if (rest.starts_with("$HOME")) {
            rest.remove_prefix(5);
            // The '/' or closing quote stays in rest for the loop below: "$HOME/Desktop" with home
            // "/home/a" gives "/home/a" plus "/Desktop", while "$HOMES/x" is refused.
            if (!rest.starts_with('/') && !rest.starts_with('"'))
                continue;
            if (home.empty())
                continue;
            value = home == "/" ? std::string() : home;
        } else if (!rest.starts_with('/')) {
            continue;
        }
        bool closed = false;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '"') {
                closed = true;
                break;
            }
            // Steps over the backslash and takes the next character, so an escaped quote becomes
            // part of the value and does not end it.
            if (rest[i] == '\\' && i + 1 < rest.size())
                ++i;
            value += rest[i];
        }
        if (!closed)
            continue;
        // The value is empty only for "$HOME" alone with home "/", which means the root itself.
        found = value.empty() ? std::string("/") : WithoutTrailingSlashes(value);
    }
    return found;
}

std::string DesktopFolder()
{
    const std::string home = HomeFolder();
    if (const std::string config = ConfigHomeFolder(); !config.empty()) {
        std::ifstream in(config + "/user-dirs.dirs", std::ios::binary);
        if (in) {
            // The file holds a handful of short lines; more is not read.
            std::string text(kMaxUserDirsBytes, '\0');
            in.read(text.data(), std::streamsize(text.size()));
            // A file shorter than the buffer makes read set the stream's fail state, so gcount,
            // not the stream, tells how much arrived.
            text.resize(size_t(in.gcount()));
            if (std::string desktop = UserDirFromText(text, "XDG_DESKTOP_DIR", home); !desktop.empty())
                return desktop;
        }
    }
    if (std::string desktop = AbsoluteFromEnvironment("XDG_DESKTOP_DIR"); !desktop.empty())
        return desktop;
    if (!home.empty())
        return (home == "/" ? std::string() : home) + "/Desktop";
    return TemporaryFolder() + "/Desktop";
}
