/*
 * Puts each input on disk, raw or as a gzip stream, and loads it from there through a bed that
 * lives for that one load. A scratch path is rewritten in place, so an input must be loaded before
 * the next with the same suffix is written. A failed open or short write aborts the process rather
 * than let the run go on with other bytes.
 */
#include "FuzzSupport.h"

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>

#include "core/Config.h"
#include "core/Display.h"
#include "core/Log.h"
#include "formats/Formats.h"

namespace medra::fuzz {
namespace {
std::string ScratchPath(const std::string& suffix)
{
    const char* dir = std::getenv("MEDRA_FUZZ_SCRATCH");
    std::string base = dir && *dir ? dir : "/tmp";
    // The process id keeps fuzzers running side by side off each other's file; the suffix stays
    // last as the extension that picks the reader.
    return base + "/medra-fuzz-" + std::to_string(getpid()) + suffix;
}
}  // namespace

std::string WriteScratch(const uint8_t* data, size_t size, const std::string& suffix)
{
    std::string path = ScratchPath(suffix);
    WriteBytes(path, data, size);
    return path;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    // An empty input skips fwrite and leaves an empty file.
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
}

std::string WriteScratchGz(const uint8_t* data, size_t size, const std::string& suffix)
{
    std::string path = ScratchPath(suffix);
    gzFile f = gzopen(path.c_str(), "wb1");
    if (!f)
        std::abort();
    if (size && gzwrite(f, data, static_cast<unsigned>(size)) != static_cast<int>(size))
        std::abort();
    gzclose(f);
    return path;
}

void QuietProgram()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Log lines of hostile inputs stay in the (bounded) queue, off the fuzzer's output.
    SetLogToStderr(false);
    SetConfig("SAVEDIR", "/tmp");
    RegisterBuiltinFormats();
}

InputScope::~InputScope()
{
    TakeLogLines();
}

void LoadLikeTheProgram(const std::string& path)
{
    DISPLAY bed("", {});
    bed.SetFilePath(path);
    bed.LoadThread();
}
}  // namespace medra::fuzz
