// The in-house sensor patch: 20-byte records ('J', five 24-bit big-endian
// signals offset by 0x800000, an unused byte, three auxiliary bytes) at 100
// records a second. It only sends.
#pragma once
#include <cstdint>

#include "devices/DropLog.h"
#include "devices/MarkedUnits.h"
#include "devices/Serial.h"
#include "devices/StreamClock.h"

class TRACK;

// Value t (0-7: PPG1, PPG2, PPG3, SCG, ECG, AB1, AB2, AB3) of a 20-byte record.
float PatchValue(const uint8_t* record, int t);

class OXUPATCH : public Serial {
public:
    static constexpr double kRate = 100;
    static constexpr size_t kRecordBytes = 20;
    // Records in a row, each followed by the next one's marker, to realign
    // on: a one-byte marker turns up in noise every 256 bytes.
    static constexpr size_t kRunRecords = 3;

    OXUPATCH();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    // The records that came before the close, realigned on a run that
    // reaches the end of what came.
    void OnClosing() override;

private:
    TRACK* tracks_[8] = {};
    StreamClock clock_{kRate};
    MarkedRun run_{kRunRecords, false};
    DropLog skipped_{*this, "bytes outside records"};
    DropLog ahead_{*this, "records ahead of the clock"};
};
