// The user's folders, each by one rule that every part of the program
// shares: the home folder, the XDG configuration and runtime folders, and
// the desktop folder as `xdg-user-dir DESKTOP` names it. Paths come without
// a trailing '/'; nothing is created here.
#pragma once
#include <string>

// $HOME when it is an absolute path, else the home folder of the user's
// password entry; empty when neither is known.
std::string HomeFolder();

// $XDG_CONFIG_HOME when it is an absolute path, else HomeFolder() +
// "/.config"; empty when no home folder is known.
std::string ConfigHomeFolder();

// $XDG_DATA_HOME when it is an absolute path, else HomeFolder() +
// "/.local/share"; empty when no home folder is known.
std::string DataHomeFolder();

// The temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::string TemporaryFolder();

// $XDG_RUNTIME_DIR when it is an absolute path, else the temporary folder
// ($TMPDIR, else /tmp), which other users share.
std::string RuntimeFolder();

// The desktop folder: XDG_DESKTOP_DIR as ConfigHomeFolder()/user-dirs.dirs
// assigns it ("$HOME/..." or an absolute path; the last assignment counts),
// else $XDG_DESKTOP_DIR of the environment when absolute, else
// HomeFolder() + "/Desktop"; with no home folder at all, "Desktop" in the
// temporary folder.
std::string DesktopFolder();

// The value that a user-dirs.dirs text assigns to `key` (e.g.
// "XDG_DESKTOP_DIR"), with "$HOME" replaced by `home`; empty when the text
// assigns none that is "$HOME", "$HOME/..." or an absolute path.
std::string UserDirFromText(const std::string& text, const std::string& key, const std::string& home);
