// The program's place in the desktop: the recording file type registered
// for the user (a .desktop entry and a shared-mime-info type under the
// user's data folder), and starting other programs without a shell.
#pragma once
#include <string>
#include <vector>

// What RegisterFileType writes, for the given extension (without dot),
// program id and program path.
std::string DesktopEntryText(const std::string& extension, const std::string& programPath);
std::string MimeTypeText(const std::string& extension);
// The value of a .desktop Exec key that starts the program with one file.
// Empty when the path holds a character no Exec key may carry (a line end
// or another control character).
std::string DesktopExecValue(const std::string& programPath);

// Registers the extension for the program with the current user:
// <data>/applications/<programId>.desktop and <data>/mime/packages/<programId>.xml,
// then runs update-mime-database and update-desktop-database on those
// folders when they are installed (only when a file changed). Blanks in
// both texts and dots in the extension are removed first; false when either
// is empty then, or when a file could not be written (logged).
bool RegisterFileType(const std::string& extension, const std::string& programId, const std::string& programPath);

// Starts a program in a session of its own, without a shell: argv[0] is a
// path, or a name looked up on PATH. The child is reaped in the background
// unless pid is given (the caller then waits for it). The environment is
// `env` when given, and `handDown` is handed down (see SpawnInSession).
// False when it could not be started.
bool SpawnDetached(const std::vector<std::string>& argv, int* pid = nullptr,
                   const std::vector<std::string>* env = nullptr, int handDown = -1);
// A program's full path from PATH; empty when none is executable.
std::string FindOnPath(const std::string& name);
