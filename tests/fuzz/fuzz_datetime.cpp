// Typed and stored date-and-time texts. The first 8 bytes choose the bias.
#include <cstdint>
#include <cstring>
#include <string>

#include "formats/DateTime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    double bias = 0;
    if (size >= 1) {
        // A bias of whole quarter hours within a day either way, as beds have.
        bias = (static_cast<int>(data[0]) - 128) * 900.0 / 2.0;
        ++data;
        --size;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    ParseDateTimeBias(text, bias, 1709647629.0);
    ParseDateTimeBias(text, bias, 0);
    return 0;
}
