// WFDB records: the input up to its first NUL byte is the header, the rest
// the signal file "f.dat" it may name; imported as the program opens a
// ".hea" file, then the header alone through ParseWfdbHeader.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "FuzzSupport.h"
#include "formats/Wfdb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const medra::fuzz::InputScope scope;
    static const std::string dir = [] {
        const char* base = std::getenv("MEDRA_FUZZ_SCRATCH");
        std::string d = std::string(base && *base ? base : "/tmp") + "/medra-fuzz-wfdb-" + std::to_string(getpid());
        std::filesystem::create_directories(d);
        return d + "/";
    }();
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t headerSize = nul ? size_t(nul - data) : size;
    medra::fuzz::WriteBytes(dir + "r.hea", data, headerSize);
    medra::fuzz::WriteBytes(dir + "f.dat", data + headerSize, size - headerSize);
    medra::fuzz::LoadLikeTheProgram(dir + "r.hea");
    WfdbHeader h;
    std::string error;
    ParseWfdbHeader(std::string(reinterpret_cast<const char*>(data), headerSize), h, error);
    return 0;
}
