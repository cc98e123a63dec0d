// Whole .acq files, imported into a bed as the program opens them.
#include <cstdint>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const medra::fuzz::InputScope scope;
    medra::fuzz::LoadLikeTheProgram(medra::fuzz::WriteScratch(data, size, ".acq"));
    return 0;
}
