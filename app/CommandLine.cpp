#include "app/CommandLine.h"

#include <sys/stat.h>

namespace {
// Shorter arguments are never taken as paths.
constexpr size_t kMinPathBytes = 4;
}  // namespace

bool PathExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::function<bool(const std::string&)>& exists)
{
    CommandLine cl;
    if (args.empty())
        return cl;
    if (args.size() == 1 && (args[0] == "--version" || args[0] == "-v" || args[0] == "--ver")) {
        cl.mode = StartMode::Version;
        return cl;
    }
    cl.mode = StartMode::Viewer;
    for (const auto& a : args) {
        if (a == "/u") {
            cl.mode = StartMode::Update;
            cl.files.clear();
            return cl;
        }
        if (a.size() >= kMinPathBytes && exists(a))
            cl.files.push_back(a);
    }
    return cl;
}
