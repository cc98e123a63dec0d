// The recording-file reader on damaged compressed files: a real recording
// (a demonstration device through a bed, 20 s with a restart point every
// second) is made once; each input is a list of damage operations on its
// compressed bytes, 4 bytes each: the kind (flip, zero run, deletion, cut),
// a place (16 bits, scaled to the file) and an amount. The damaged file is
// read into a bed, and no record it brings may be one that was never
// recorded in its shape: none holds more values than the recording's records
// of its kind (a packet that took in the packets after it) or lies beyond
// the reader's bound of 1e10 s from 1970. Values and times may change where
// the damage leaves the deflate data valid: nothing but the whole stream's
// checksum shows it, and a cut file or one read on from a restart point has
// none to check. Such a change can move every time of one stretch (zlib's
// copies spread one changed byte to each record), which the reader cannot
// tell from a device clock set while recording. The normal suite's sweep
// checks values and times where the reader can notice damage
// (tests/drivers/recording_damage_test.cpp).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    size_t records = 0;
    size_t mostValues[6] = {};
};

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
        const char* scratch = std::getenv("MEDRA_FUZZ_SCRATCH");
        SetConfig("SAVEDIR", scratch && *scratch ? scratch : "/tmp");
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
        size_t records = 0;
        EachRecord(back, [&](const TRACK& t, const REC& r) {
            ++records;
            size_t& most = out.mostValues[t.rectype % 6];
            most = std::max<size_t>(most, r.GetCount());
        });
        if (records < 1000)
            std::abort();
        out.records = records;
        return out;
    }();
    return rec;
}

// The reader takes no record further than this from 1970.
constexpr double kRecordTimeBoundSec = 1e10;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const medra::fuzz::InputScope scope;
    const Recorded& rec = Recording();
    std::string bytes = rec.bytes;
    constexpr size_t kMaxOps = 8;
    bool cut = false;
    size_t ops = 0;
    for (size_t i = 0; i + 4 <= size && i / 4 < kMaxOps && !bytes.empty(); i += 4, ++ops) {
        const size_t at = ((size_t(data[i + 1]) << 8) | data[i + 2]) * bytes.size() / 65536;
        const size_t amount = size_t(data[i + 3]) + 1;
        // A file whose gzip magic is damaged is refused as no recording.
        cut = cut || at < 2;
        switch (data[i] % 4) {
        case 0: bytes[at] = char(bytes[at] ^ (amount & 0xFF ? amount & 0xFF : 1)); break;
        case 1: std::memset(bytes.data() + at, 0, std::min(amount, bytes.size() - at)); break;
        case 2: bytes.erase(at, amount); break;
        default:
            bytes.resize(at);
            cut = true;
            break;
        }
    }
    const std::string path =
        medra::fuzz::WriteScratch(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ".medra");
    DISPLAY bed("", {});
    bed.ReadRecordingFile(path, false);
    size_t read = 0;
    EachRecord(bed, [&](const TRACK& t, const REC& r) {
        ++read;
        if (std::fabs(r.dt) <= kRecordTimeBoundSec && std::fabs(r.GetEndTime()) <= kRecordTimeBoundSec &&
            r.GetCount() <= rec.mostValues[t.rectype % 6])
            return;
        std::fprintf(stderr, "a record that was never recorded: %s at %.6f, %u values\n", t.name.c_str(), r.dt,
                     unsigned(r.GetCount()));
        std::abort();
    });
    // Without a cut, each damaged place costs at most about 2.5 s of the
    // 20 s recorded.
    const size_t bound = ops * rec.records / 8;
    if (!cut && read + bound < rec.records) {
        std::fprintf(stderr, "%zu of %zu records read after %zu damaged places\n", read, rec.records, ops);
        std::abort();
    }
    return 0;
}
