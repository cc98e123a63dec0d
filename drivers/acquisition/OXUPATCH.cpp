#include "drivers/acquisition/OXUPATCH.h"

#include <cmath>
#include <vector>

#include "core/Clock.h"
#include "core/Rec.h"
#include "devices/MarkedUnits.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("ZAPRI : OXUPATCH", OXUPATCH);

float PatchValue(const uint8_t* r, int t)
{
    if (t < 5) {
        const uint8_t* p = r + 1 + 3 * t;
        const int32_t raw = int32_t((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]);
        return float(raw - 0x800000);
    }
    return float(r[17 + (t - 5)]);
}

OXUPATCH::OXUPATCH()
{
    TakeDeviceTypeDefaults(this, "ZAPRI : OXUPATCH");
}

void OXUPATCH::InitTracks()
{
    struct Row {
        const char* name;
        float lo, hi;
        uint32_t colour;
    };
    static const Row rows[8] = {
        {"PPG1", -8388608, 8388607, 0xFF87CEFA},
        {"PPG2", -8388608, 8388607, 0xFF87CEFA},
        {"PPG3", -8388608, 8388607, 0xFF87CEFA},
        {"SCG", -8388608, 8388607, 0xFF87CEFA},
        {"ECG", 10000, 30000, 0xFF00FF00},
        {"AB1", 0, 255, 0xFFFFFFFF},
        {"AB2", 0, 255, 0xFFFFFFFF},
        {"AB3", 0, 255, 0xFFFFFFFF},
    };
    for (int t = 0; t < 8; ++t)
        tracks_[t] = AddTrack(REC_WAV, rows[t].name, "", rows[t].lo, rows[t].hi, rows[t].colour, 0, kRate);
}

bool OXUPATCH::Open()
{
    if (!Serial::Open())
        return false;
    clock_.Reset();
    run_.inStep = false;
    skipped_.Reset();
    ahead_.Reset();
    return true;
}

void OXUPATCH::OnClosing()
{
    run_.last = true;
    ProcessInput();
    run_.last = false;
}

void OXUPATCH::ProcessInput()
{
    static constexpr uint8_t kMarker[1] = {'J'};
    // A record cut short by lost bytes runs into the next one: a record
    // counts only when the next one's marker follows it (or it ends the
    // bytes received); anything else is dropped byte by byte up to the next
    // marker, so that the records after it are read in step. Out of step
    // (at the open, after a damaged record) the stream realigns only where
    // kRunRecords records in a row are each followed by a marker, so that
    // noise, where the marker turns up every 256 bytes, makes no record.
    std::vector<uint8_t> bytes;
    uint8_t r[kRecordBytes];
    MarkedDrops drops;
    while (NextMarkedUnit(*this, kRecordBytes, kMarker, sizeof kMarker, drops, nullptr, &run_)) {
        Read(kRecordBytes, r);
        bytes.insert(bytes.end(), r, r + kRecordBytes);
    }
    skipped_.Add(GetName(), drops.bytes);
    const size_t n = bytes.size() / kRecordBytes;
    if (n == 0)
        return;
    // Records beyond what the rate allows (a flood, or a device far ahead
    // of the clock) are dropped, so that line noise can never make more
    // samples than the patch sends.
    // A record the damaged bytes held is lost: its slot may become a
    // missing sample. A line that only falls behind loses none.
    const size_t lost = (drops.bytes + kRecordBytes / 2) / kRecordBytes;
    const StreamClock::Step step = clock_.Arrive(n, ReceivedAt(), lost);
    ahead_.Add(GetName(), step.dropped);
    const size_t slots = step.missing + step.keep;
    if (slots == 0)
        return;
    const double start = clock_.At(-double(step.missing));
    // The records the line lost keep their time slots as missing samples.
    std::vector<float> values(slots, NAN);
    for (int t = 0; t < 8; ++t) {
        for (size_t j = 0; j < step.keep; ++j)
            values[step.missing + j] = PatchValue(&bytes[j * kRecordBytes], t);
        AddWav(tracks_[t], start, values);
    }
    clock_.Advance(step.keep);
}
