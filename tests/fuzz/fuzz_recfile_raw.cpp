// The recording-file reader on damaged compressed files: a real recording
// (a demonstration device through a bed, 20 s with a restart point every
// second) is made once; each input is a list of damage operations on its
// compressed bytes, 4 bytes each: the kind (flip, zero run, deletion, cut),
// a place (16 bits, scaled to the file) and an amount. The damaged file is
// read into a bed, and every record it brings must be one that was recorded.
// A record's values may differ only where the checksum of the whole stream
// cannot vouch for them (it does not match, the file is cut, or damage was
// skipped: a second damaged place can change values without a trace; the
// reader logs each), and even then its track, time and number of values
// are ones recorded (a description's texts may differ too).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "FuzzSupport.h"
#include "core/Config.h"
#include "core/Display.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "devices/DeviceCatalogue.h"
#include "drivers/demo/Demo.h"
#include "tests/support/FakeClock.h"

namespace {

struct Recorded {
    std::string bytes;
    std::set<std::string> whole, shape;
};

// A record as text: track and device, time and count, with its values; its
// shape (time, kind and count) only when not whole: damage that leaves the
// stream valid may also change a description's texts.
std::string Key(const TRACK& t, const REC& r, bool whole)
{
    std::string k =
        whole ? (t.device ? t.device->name : std::string()) + "/" + t.name + "|" : std::to_string(int(t.rectype)) + "|";
    k.append(reinterpret_cast<const char*>(&r.dt), sizeof r.dt);
    k += "|" + std::to_string(r.GetCount());
    if (!whole)
        return k;
    if (r.GetType() == REC_WAV) {
        const auto& s = static_cast<const WAV&>(r).samples;
        k.append(reinterpret_cast<const char*>(s.data()), s.size() * sizeof(float));
    } else if (r.GetType() == REC_NUM) {
        const float v = static_cast<const NUM&>(r).value;
        k.append(reinterpret_cast<const char*>(&v), sizeof v);
    } else {
        k += static_cast<const STR&>(r).text;
    }
    return k;
}

template <typename F>
void EachRecord(DISPLAY& bed, F f)
{
    for (TRACK* t : bed.GetTracks()) {
        auto hold = t->LockShared();
        for (const auto& r : t->recs)
            f(*t, *r);
    }
}

const Recorded& Recording()
{
    static const Recorded rec = [] {
        Recorded out;
        const std::string dir =
            std::string(std::getenv("MEDRA_FUZZ_SCRATCH") ? std::getenv("MEDRA_FUZZ_SCRATCH") : "/tmp");
        SetConfig("SAVEDIR", dir);
        SetConfig("FILENAME_TEMPLATE", "medra-fuzz-raw-" + std::to_string(getpid()));
        std::string path;
        {
            medra::test::FakeClock clock(1700000000.0);
            DISPLAY bed("RAW", {});
            auto* demo = static_cast<Demo*>(CreateDevice(&bed, "Demo"));
            bed.AddDevice(demo);
            bed.StartRecording();
            path = bed.GetFilePath();
            demo->BeginRun(clock.Wall());
            for (int pass = 1; pass <= 20 * 8; ++pass) {
                clock.Advance(0.125);
                demo->Pass(clock.Wall());
                if (pass % 8 == 0)
                    bed.RecordingPass();
            }
            bed.StopRecording();
        }
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f)
            std::abort();
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            out.bytes.append(buf, n);
        std::fclose(f);
        std::remove(path.c_str());
        DISPLAY back("", {});
        if (!back.ReadRecordingFile(medra::fuzz::WriteScratch(reinterpret_cast<const uint8_t*>(out.bytes.data()),
                                                              out.bytes.size(), ".medra"),
                                    false))
            std::abort();
        EachRecord(back, [&](const TRACK& t, const REC& r) {
            out.whole.insert(Key(t, r, true));
            out.shape.insert(Key(t, r, false));
        });
        if (out.whole.size() < 1000)
            std::abort();
        return out;
    }();
    return rec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    medra::fuzz::QuietProgram();
    const Recorded& rec = Recording();
    std::string bytes = rec.bytes;
    constexpr size_t kMaxOps = 8;
    for (size_t i = 0; i + 4 <= size && i / 4 < kMaxOps && !bytes.empty(); i += 4) {
        const size_t at = ((size_t(data[i + 1]) << 8) | data[i + 2]) * bytes.size() / 65536;
        const size_t amount = size_t(data[i + 3]) + 1;
        switch (data[i] % 4) {
        case 0: bytes[at] = char(bytes[at] ^ (amount & 0xFF ? amount & 0xFF : 1)); break;
        case 1: std::memset(bytes.data() + at, 0, std::min(amount, bytes.size() - at)); break;
        case 2: bytes.erase(at, amount); break;
        default: bytes.resize(at); break;
        }
    }
    const std::string path =
        medra::fuzz::WriteScratch(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ".medra");
    TakeLogLines();
    DISPLAY bed("", {});
    bed.ReadRecordingFile(path, false);
    bool unnoticed = false;
    for (const std::string& line : TakeLogLines())
        unnoticed = unnoticed || line.find("checksum does not match its data") != std::string::npos ||
                    line.find("(unexpected end of file)") != std::string::npos ||
                    line.find(" bytes of it were skipped at ") != std::string::npos;
    EachRecord(bed, [&](const TRACK& t, const REC& r) {
        if (rec.whole.count(Key(t, r, true)))
            return;
        if (unnoticed && rec.shape.count(Key(t, r, false)))
            return;
        std::fprintf(stderr, "a record that was not recorded: %s at %.6f, %u values\n", t.name.c_str(), r.dt,
                     unsigned(r.GetCount()));
        std::abort();
    });
    return 0;
}
