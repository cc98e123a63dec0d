// Filter replies as the worker gets them: the first byte's low bit sends
// the rest through gzip and FilterReplyText (as the server's bytes), else
// the rest is the reply's text; then ApplyFilterOutput on a fresh bed with
// a filter of a waveform, a numeric and a text output over a 10 s window.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/Filter.h"
#include "app/FilterServer.h"
#include "core/Compression.h"
#include "core/Display.h"

namespace {

const FILTER_INFO& Info()
{
    static const FILTER_INFO info = [] {
        std::vector<FILTER_INFO> list;
        ParseFilterList(R"([{"modname":"m","name":"M","interval":10,"overlap":2,"outputs":[
            {"type":"wav","name":"W"},{"type":"num","name":"N"},{"type":"str","name":"S"}]}])",
                        list);
        return list.at(0);
    }();
    return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const medra::fuzz::InputScope scope;
    if (size < 1)
        return 0;
    std::string text;
    if (data[0] & 1) {
        std::vector<uint8_t> packed;
        if (!GzipCompress(data + 1, size - 1, packed))
            return 0;
        if (data[0] & 2)
            packed.resize(packed.size() - (data[0] >> 2) % 8);  // a cut reply
        if (!FilterReplyText(packed, text))
            return 0;
    } else {
        text.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    }
    DISPLAY bed;
    auto* filter = new FILTER(&bed, Info());
    bed.AddFilter(filter);
    const double from = 1700000000;
    ApplyFilterOutput(bed, *filter, text, from, from + 10);
    return 0;
}
