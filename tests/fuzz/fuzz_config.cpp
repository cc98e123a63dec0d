// The configuration file text, read and written back and read again.
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "app/ConfigFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const medra::fuzz::InputScope scope;
    // The view borrows the fuzzer's buffer, which has no terminating zero, so parsing must keep to
    // its length.
    std::string_view text(reinterpret_cast<const char*>(data), size);
    ParsedConfig parsed = ParseConfigText(text, ConfigMap());
    MigrateServerKeys(parsed.global);
    std::vector<SectionMap> beds;
    for (auto& b : parsed.beds)
        beds.push_back(b.sections);
    std::string again = BuildConfigText(parsed.global, beds, text);
    // The result is dropped: the second parse only has to survive the rebuilt text, equality is
    // not checked.
    ParseConfigText(again, ConfigMap());
    return 0;
}
