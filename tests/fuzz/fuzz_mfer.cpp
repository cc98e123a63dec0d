// MFER streams: ParseMfer on the bytes as the network delivers them, then
// the file imported as the program opens a ".mwf" file.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/Mfer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const medra::fuzz::InputScope scope;
    MferResult r;
    ParseMfer(data, size, r);
    medra::fuzz::LoadLikeTheProgram(medra::fuzz::WriteScratch(data, size, ".mwf"));
    return 0;
}
