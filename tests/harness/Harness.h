// medra-harness: a command-line driver of the recording core for acceptance
// checks, without a window. Subcommands register themselves by name; each
// lives in its own .cpp file in this folder and registers at start-up:
//
//     static int RunFoo(const std::vector<std::string>& args) { ... }
//     MEDRA_HARNESS_SUBCOMMAND("foo", "foo ARG...", RunFoo);
//
// `args` holds the words after the subcommand's name. The return value is
// the process's exit code (0 success, 1 failure, 2 wrong usage).
#pragma once
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

class DISPLAY;

namespace harness {

using SubcommandFn = int (*)(const std::vector<std::string>& args);

struct Subcommand {
    std::string name;
    std::string usage;  // one line: the name and its arguments
    SubcommandFn run = nullptr;
};

// Adds a subcommand to the table (a later registration of the same name
// replaces the earlier one). Returns true, so that it can initialise a static.
bool RegisterSubcommand(const std::string& name, const std::string& usage, SubcommandFn run);
// The table, sorted by name.
std::vector<Subcommand> Subcommands();

// Helpers the subcommands share.
// Loads the files into one bed as the viewer does and waits for the loading
// thread. The bed's ShowsFile() tells whether the load succeeded.
std::unique_ptr<DISPLAY> LoadBed(const std::vector<std::string>& paths);
// LoadBed, then the status on standard error; nothing (with "load failed"
// on standard error) when the load failed.
std::unique_ptr<DISPLAY> LoadBedOrSay(const std::vector<std::string>& paths);
// LoadBed for a subcommand's FILE... arguments, with its status printed;
// nullptr (exitCode 2 without files, 1 when the load failed) when there is
// nothing to print.
std::unique_ptr<DISPLAY> LoadFiles(const char* subcommand, const std::vector<std::string>& args, int& exitCode);
// Writes the bed's tracks and records in the dump format (README.md).
void PrintBed(DISPLAY& bed, FILE* out);
// Writes the bed's current status text to standard error ("status: ...")
// when it is not empty.
void PrintStatus(DISPLAY& bed);
// Parses a number in the "C" locale; false when the whole text is not one.
bool ParseNumber(const std::string& text, double& value);

// What a bed holds, counted over every track (the event track included):
// samples are wave samples plus one per number or text record; first is the
// earliest record time, last the latest record end (0 and 0 when empty).
struct BedSummary {
    size_t tracks = 0, records = 0, samples = 0;
    double first = 0, last = 0;
    std::map<std::string, size_t> samplesByTrack;  // by track name
};
BedSummary Summarize(DISPLAY& bed);

}  // namespace harness

#define MEDRA_HARNESS_CONCAT2(a, b) a##b
#define MEDRA_HARNESS_CONCAT(a, b) MEDRA_HARNESS_CONCAT2(a, b)
#define MEDRA_HARNESS_SUBCOMMAND(name, usage, fn)                                                                      \
    static const bool MEDRA_HARNESS_CONCAT(kHarnessRegistered_, __COUNTER__) =                                         \
        ::harness::RegisterSubcommand(name, usage, fn)
