// Helpers shared by the test suites.
#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace medra::test {

// A fresh temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct ProcessResult {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs a program (no shell) with the given arguments and collects its output.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = "");

// Runs /usr/bin/python3 with a script text and arguments.
ProcessResult RunPython(const std::string& script, const std::vector<std::string>& args = {});

// Polls the condition every 20 ms until it holds (true) or the time is up
// (false after one last look).
bool PollUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// Sets (or, without a value, removes) an environment variable for the
// lifetime of the object; the earlier state comes back on destruction.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Bytes of heap memory in use by the process now (the sanitizer's count under
// AddressSanitizer), to check what a load holds per byte of its file.
size_t HeapBytesInUse();

// n bytes of a fixed pseudo-random sequence (the same for the same seed).
std::string PseudoRandomBytes(size_t n, unsigned seed);

}  // namespace medra::test
