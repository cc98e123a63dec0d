// Shared pieces of the fuzz targets: a per-process scratch file and a
// quiet program state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace medra::fuzz {
// Writes the bytes to this process's scratch file with the given suffix and
// returns its path (the file is reused by every input).
std::string WriteScratch(const uint8_t* data, size_t size, const std::string& suffix);
// Writes the bytes to the path (the program ends when it cannot).
void WriteBytes(const std::string& path, const uint8_t* data, size_t size);
// The same bytes as one gzip stream (fast level), so that the fuzzer explores
// what is inside the stream rather than the gzip framing.
std::string WriteScratchGz(const uint8_t* data, size_t size, const std::string& suffix);
// Silences the log and points settings away from the user's files; once.
void QuietProgram();
// One input's run: QuietProgram at its start; at its end the log lines the
// input queued are dropped, so that an input gives back what it took. (An
// input that ends with more blocks taken than given makes libFuzzer look
// for a leak, a scan of the whole heap that costs more than most inputs.)
class InputScope {
public:
    InputScope() { QuietProgram(); }
    ~InputScope();
    InputScope(const InputScope&) = delete;
    InputScope& operator=(const InputScope&) = delete;
};
// Opens the file in a new bed as the program's loading thread does: read by
// its extension, then sorted, ranged and given its overviews.
void LoadLikeTheProgram(const std::string& path);
}  // namespace medra::fuzz
