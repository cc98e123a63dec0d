// The EDF/BDF header check on raw header bytes (the whole input is the file).
#include <cstdint>

#include "formats/Edf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int error = 0;
    auto h = EdfCheckHeaderBytes(data, size, static_cast<int64_t>(size), error);
    (void)h;
    return 0;
}
