// Drager and MedibusX: Draeger anaesthesia machines (Primus and the
// MedibusX models) speaking Medibus. Text frames are ESC (a command) or SOH
// (a response), a code byte, ASCII data, two hexadecimal checksum digits (the
// byte sum modulo 256) and CR. The machine leads the set-up; once the driver
// has configured the realtime curves it polls measured data and settings
// every 2 s, while realtime sample sets (bytes of 0x80 and above) stream
// between and inside the text frames.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "platform/Thread.h"

class TRACK;

// The two checksum characters of a frame's bytes (start through data).
std::string MedibusChecksum(const std::string& bytes);
// Start byte, code, data, checksum and CR: one frame ready to send.
std::string MedibusFrame(uint8_t start, uint8_t code, const std::string& data);
// Two characters read as a hexadecimal number modulo 256; a character that
// is not a hexadecimal digit ends the number.
uint8_t MedibusHexByte(char high, char low);
// A value field with its blanks removed, read as a decimal number; none
// when it holds no number.
std::optional<float> MedibusValue(const std::string& field);
// True when a value field holds a number and blanks only, or only blanks
// or dashes (no reading); false for "4.5x", "0!2": a field changed on the line.
bool MedibusValueWhole(const std::string& field);
// An integer field (decimal, or hexadecimal for the maximum raw value);
// none when it holds no digit.
std::optional<int32_t> MedibusInteger(const std::string& field, bool hex);

class Drager : public Serial {
public:
    static constexpr uint8_t kSoh = 0x01, kEsc = 0x1B, kCr = 0x0D;
    static constexpr float kCurveRate = 62.5f;
    static constexpr size_t kBlockSamples = 30;
    static constexpr double kClockSlackSec = 5.0;
    static constexpr double kPollIntervalSec = 2.0;
    static constexpr int kPollWaitMs = 500;
    static constexpr size_t kMaxFrameBytes = 64 * 1024;
    // Curves silent this long hand their pending samples to the tracks.
    static constexpr double kSilenceSec = 1.0;

    Drager();
    ~Drager() override;
    void InitTracks() override;
    bool Open() override;
    void Close() override;
    void ProcessInput() override;
    void OnReceiveGap() override;
    void OnProcessTick() override;
    void OnClosing() override;
    // One received byte (the processing thread; protocol tests feed bytes here).
    void TakeByte(uint8_t b);

    void SendCommand(uint8_t code, const std::string& data = std::string());
    void SendResponse(uint8_t code, const std::string& data = std::string());

    uint64_t BadChecksums() const { return badChecksum_.Total(); }

private:
    void OnTextFrame();
    void OnDeviceCommand(uint8_t code);
    void OnResponse(uint8_t code, const std::string& data);
    void MeasuredData(const std::string& data);
    void DeviceSettings(const std::string& data);
    // False (and counted) when a code or value field of the records of
    // recordSize characters in data is no number.
    bool FieldsWhole(const std::string& data, size_t recordSize);
    void RealtimeConfiguration(const std::string& data);
    void RealtimeByte(uint8_t b);
    // Writes the samples held as a block whose last sample came at now.
    void FlushCurves(double now);
    void PollThread();

    TRACK* awp_ = nullptr;
    TRACK* awf_ = nullptr;
    TRACK* co2_ = nullptr;
    std::vector<int32_t> samples_[4];
    std::string text_;
    bool textOverlong_ = false;
    uint8_t halves_[8] = {};
    uint8_t halfCount_ = 0;
    uint8_t curveCount_ = 0;
    uint8_t blockCurves_ = 0;    // curves in the samples held
    double blockTime_ = 0;       // time of the next block; 0 while the stream starts anew
    double handedEnd_ = 0;       // end of the last block handed over; 0 before the first
    double lastSampleAt_ = 0;    // steady time of the last sample set
    double lastSampleWall_ = 0;  // wall time of the last sample set
    WallSteps steps_;
    // Steady time of the last poll request; 0 while polling is off.
    std::atomic<double> pollTime_{0};
    bool askMeasured_ = false;  // the poll thread's alternation
    GuardedThread pollThread_;
    DropLog badChecksum_{*this, "frames with a bad checksum"};
    DropLog overlong_{*this, "overlong frames"};
    DropLog cut_{*this, "frames without an end"};
    DropLog damagedFields_{*this, "frames with a value that is no number"};
    DropLog ahead_{*this, "curve blocks ahead of the clock"};
};

class MedibusX : public Drager {
public:
    MedibusX();
};
