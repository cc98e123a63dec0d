// NirsitON: the OBELAB near-infrared monitor. It connects to the recorder
// over TCP (port 5525 by default) and streams 124-byte records: a marker
// FF FF FF FF, its own time (float64) and ten values of two channels.
#pragma once
#include <cstdint>

#include "devices/DropLog.h"
#include "devices/Serial.h"

class NirsitON : public Serial {
public:
    static constexpr size_t kRecordBytes = 124;
    // A record whose device time puts it further than this from its arrival
    // re-anchors the device's time to the arrival.
    static constexpr double kClockStepSec = 10.0;

    NirsitON();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;
    // The computer's clock stepped: the offset from the device's clock and
    // the last record's time move with it (kept across a reopen too), so
    // that the records after the step follow the clock they come in by.
    void OnClockStep(double step) override;
    // One record of 124 bytes that starts with the marker.
    void OnRecord(const uint8_t* record);

private:
    // Device time + offset = recorder time; fixed by the first record and
    // again whenever the device's clock steps.
    double timeOffset_ = 0;
    bool clockStepLogged_ = false;  // the step is logged once an open
    double lastTime_ = 0;           // recorder time of the last record placed, across opens
    DropLog skipped_{*this, "bytes outside records"};
    DropLog behind_{*this, "records at or before the time of the record before them"};
    DropLog badRecords_{*this, "records without a marker or a valid time"};
};
