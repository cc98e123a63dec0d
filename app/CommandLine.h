// The recorder's command line: no argument starts the recorder; a lone
// "--version", "-v" or "--ver" ends at once; "/u" runs the updater and ends;
// any other arguments are files to open in viewer mode.
#pragma once
#include <functional>
#include <string>
#include <vector>

enum class StartMode { Recorder, Version, Viewer, Update };

struct CommandLine {
    StartMode mode = StartMode::Recorder;
    std::vector<std::string> files;  // Viewer: existing paths to open, in order
};

// `args` excludes the program name. `exists` tells whether a path exists
// (injected so the rule can be tested without files).
CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::function<bool(const std::string&)>& exists);
bool PathExists(const std::string& path);
