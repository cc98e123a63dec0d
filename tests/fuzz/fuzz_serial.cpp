// The byte-stream side of the device base: the frame cutter with marker
// bytes chosen by the input, and the receive-buffer operations driven by the
// input as a little program and checked against a plain model of the buffer.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "devices/SerialFramed.h"

namespace {
class Probe : public SerialFramed {
public:
    using Serial::AppendReceived;
    size_t frames = 0;
    void OnFrame(const std::string& f) override
    {
        if (f.size() > maxFrameBytes)
            std::abort();  // the cutter promised to drop overlong frames
        ++frames;
    }
};

void Fail(int line)
{
    std::fprintf(stderr, "receive-buffer check failed at line %d\n", line);
    std::abort();
}
#define Check(ok) ((ok) ? void() : Fail(__LINE__))

int16_t Marker(uint8_t b)
{
    return b >= 0xF0 ? int16_t(-1) : int16_t(b);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    Probe p;
    p.skipByte = Marker(data[0]);
    p.startByte = Marker(data[1]);
    p.endByte = Marker(data[2]);
    p.maxFrameBytes = 1 + data[3] % 64;
    bool program = data[4] & 1;
    data += 5;
    size -= 5;
    if (!program) {
        p.CutFrames(data, size);
        // The same bytes through the receive buffer and the chunked parser.
        p.frame.clear();
        p.AppendReceived(data, size);
        p.ProcessInput();
        Check(p.BytesWaiting() == 0);
        return 0;
    }
    // Program: each op byte, then its argument byte(s).
    std::deque<uint8_t> model;
    bool gap = false;  // bytes were dropped: appending stays refused
    size_t i = 0;
    auto arg = [&]() -> size_t { return i < size ? data[i++] : 0; };
    std::vector<uint8_t> out(512);
    while (i < size) {
        uint8_t op = data[i++] % 6;
        switch (op) {
        case 0: {  // append the next n bytes
            size_t n = std::min(arg(), size - i);
            const bool ok = p.AppendReceived(data + i, n);
            // Refused while more than the bound waits, and from then on
            // until the gap is ended.
            Check(ok == (n == 0 || (!gap && model.size() <= Serial::kMaxReceiveBytes)));
            if (ok)
                model.insert(model.end(), data + i, data + i + n);
            else
                gap = true;
            i += n;
            break;
        }
        case 1: {
            uint8_t b = uint8_t(arg());
            int64_t at = p.FindByte(b);
            int64_t want = -1;
            for (size_t k = 0; k < model.size(); ++k)
                if (model[k] == b) {
                    want = int64_t(k);
                    break;
                }
            Check(at == want);
            break;
        }
        case 2: {
            size_t pos = arg(), n = arg();
            bool ok = p.PeekAt(pos, n, out.data());
            Check(ok == (pos <= model.size() && n <= model.size() - pos));
            for (size_t k = 0; ok && k < n; ++k)
                Check(out[k] == model[pos + k]);
            break;
        }
        case 3: {
            size_t n = arg();
            bool ok = p.Discard(n);
            Check(ok == (n <= model.size()));
            if (ok)
                model.erase(model.begin(), model.begin() + ptrdiff_t(n));
            break;
        }
        case 4: {
            size_t n = arg();
            bool ok = p.Read(n, out.data());
            Check(ok == (n <= model.size()));
            for (size_t k = 0; ok && k < n; ++k)
                Check(out[k] == model[k]);
            if (ok)
                model.erase(model.begin(), model.begin() + ptrdiff_t(n));
            break;
        }
        case 5: {  // a big append to reach compaction and the overflow bound
            size_t n = (arg() + 1) * 4096;
            std::vector<uint8_t> big(n, uint8_t(n));
            bool ok = p.AppendReceived(big.data(), n);
            Check(ok == (!gap && model.size() <= Serial::kMaxReceiveBytes));
            if (ok)
                model.insert(model.end(), big.begin(), big.end());
            else
                gap = true;
            break;
        }
        }
        Check(p.BytesWaiting() == model.size());
    }
    return 0;
}
