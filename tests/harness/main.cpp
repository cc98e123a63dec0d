// medra-harness entry point: the subcommand table and the dispatch.
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>

#include "app/AppBeds.h"
#include "app/MRApp.h"
#include "core/Display.h"
#include "core/UiHooks.h"
#include "formats/Formats.h"
#include "platform/Allocator.h"
#include "tests/harness/Harness.h"

namespace harness {
namespace {
std::map<std::string, Subcommand>& Table()
{
    static std::map<std::string, Subcommand> table;
    return table;
}

// Message boxes of the core go to standard error, one line each.
class StderrHooks : public UiHooks {
public:
    void MessageBox(DISPLAY*, const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "message: %s\n", OneLine(text).c_str());
    }

private:
    static std::string OneLine(const std::string& text)
    {
        std::string out;
        for (char c : text)
            out += c == '\n' ? std::string("\\n") : std::string(1, c);
        return out;
    }
    std::mutex mutex_;
};

void PrintUsage()
{
    std::fprintf(stderr, "usage: medra-harness SUBCOMMAND ARG...\n");
    for (const Subcommand& s : Subcommands())
        std::fprintf(stderr, "  medra-harness %s\n", s.usage.c_str());
}
}  // namespace

bool RegisterSubcommand(const std::string& name, const std::string& usage, SubcommandFn run)
{
    Table()[name] = Subcommand{name, usage, run};
    return true;
}

std::vector<Subcommand> Subcommands()
{
    std::vector<Subcommand> out;
    for (auto& [name, s] : Table())
        out.push_back(s);
    return out;
}

bool ParseNumber(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && p == end;
}

}  // namespace harness

int main(int argc, char** argv)
{
    TuneAllocator();
    // A file-size limit (tests set one to make a save fail) fails the write
    // instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    // The beds get what the program gives its beds: its version, the local
    // time zone's bias (file names, headers, imported local times).
    InstallAppState(App());
    SetUiHooks(std::make_shared<harness::StderrHooks>());
    RegisterBuiltinFormats();
    if (argc < 2) {
        harness::PrintUsage();
        return 2;
    }
    const std::string name = argv[1];
    auto& table = harness::Table();
    auto it = table.find(name);
    if (it == table.end()) {
        std::fprintf(stderr, "unknown subcommand: %s\n", name.c_str());
        harness::PrintUsage();
        return 2;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    return it->second.run(args);
}
