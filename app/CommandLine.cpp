/*
 * Sorts the program's arguments into a start mode and, for the viewer, into paths that exist and
 * paths that do not.
 */
#include "app/CommandLine.h"

#include <sys/stat.h>

namespace {
// Shorter arguments are never taken as paths.
constexpr size_t kMinPathBytes = 4;
}  // namespace

bool PathExists(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a dangling link counts as missing, while a folder counts as
    // existing.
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
    // This scan runs before "/u" is looked at, so help wins wherever it stands.
    for (const auto& a : args)
        if (a == "--help" || a == "-h") {
            cl.mode = StartMode::Help;
            return cl;
        }
    cl.mode = StartMode::Viewer;
    for (const auto& a : args) {
        if (a == "/u") {
            cl.mode = StartMode::Update;
            // Paths gathered before "/u" are dropped, so an update carries no files.
            cl.files.clear();
            cl.missing.clear();
            return cl;
        }
        // "a.b" has 3 bytes and lands in neither list.
        if (a.size() < kMinPathBytes)
            continue;
        // A name the user typed wrong is said, not dropped in silence.
        (exists(a) ? cl.files : cl.missing).push_back(a);
    }
    return cl;
}

std::string UsageText()
{
    return "Usage: Medra [FILE...]\n"
           "  Without arguments Medra is the bedside recorder (one per user and machine).\n"
           "  FILE...        open recordings (.medra, .edf, .bdf, .csv, .hea, ...) in a viewer\n"
           "  -h, --help     print this text and exit\n"
           "  -v, --version  print the version and exit\n";
}
