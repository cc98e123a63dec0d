// LAN announcement datagrams.
#include <cstdint>
#include <string_view>

#include "app/LanListener.h"

// Parses the bytes as one announcement; only a name that parsed is noted under a fixed address and
// looked up.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto name = ParseLanAnnouncement(std::string_view(reinterpret_cast<const char*>(data), size));
    if (name) {
        LanListener l;
        l.Heard(*name, 0x0100A8C0u);
        l.FindAddress(*name);
    }
    return 0;
}
