// Filter list documents through ParseFilterList: what it keeps stays within
// the list's bounds (filters, inputs and outputs, text lengths).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/FilterServer.h"

// Treats the whole input as one list text and turns a broken bound into an abort, which the fuzzer
// reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const medra::fuzz::InputScope scope;
    std::vector<FILTER_INFO> list;
    // The length is passed, so NUL bytes in the input reach the parser instead of ending the text.
    ParseFilterList(std::string(reinterpret_cast<const char*>(data), size), list);
    if (list.size() > FilterServer::kMaxFilters)
        std::abort();
    for (const FILTER_INFO& f : list) {
        // An overlap equal to the interval passes; only a longer one aborts.
        if (f.inputs.size() > FilterServer::kMaxPorts || f.outputs.size() > FilterServer::kMaxPorts ||
            f.name.size() > FilterServer::kMaxListNameBytes || f.desc.size() > FilterServer::kMaxListTextBytes ||
            f.interval < f.overlap)
            std::abort();
        for (const FILTER_OUTPUT& o : f.outputs)
            if (o.name.size() > FilterServer::kMaxListNameBytes || o.unit.size() > FilterServer::kMaxListNameBytes)
                std::abort();
    }
    return 0;
}
