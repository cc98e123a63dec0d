// The recorder's command line: no argument starts the recorder; a lone
// "--version", "-v" or "--ver" ends at once; "--help" or "-h" prints the
// usage and ends; "/u" runs the updater and ends; any other arguments are
// files to open in viewer mode.
#pragma once
#include <functional>
#include <string>
#include <vector>

enum class StartMode { Recorder, Version, Help, Viewer, Update };

struct CommandLine {
    StartMode mode = StartMode::Recorder;
    std::vector<std::string> files;    // Viewer: existing paths to open, in order
    std::vector<std::string> missing;  // Viewer: arguments taken as paths that do not exist
};

// `args` excludes the program name. `exists` tells whether a path exists
// (injected so the rule can be tested without files).
CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::function<bool(const std::string&)>& exists);
bool PathExists(const std::string& path);
// The text "--help" prints (several lines, ending in a line feed).
std::string UsageText();
