// S5: the S/5 computer interface of GE bedside monitors (model "Bx50"). The
// recorder asks for waveforms and for the displayed numeric values in framed
// little-endian records (flag 0x7E, byte stuffing with 0x7D, a sum
// checksum) and then receives them continuously; the requests are repeated
// every minute, alternating.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "platform/Thread.h"

class TRACK;

class S5 : public Serial {
public:
    static constexpr size_t kHeaderBytes = 40;
    static constexpr size_t kDisplayedValuesBytes = 278;
    static constexpr size_t kWaveListSize = 8;
    static constexpr uint8_t kNoWave = 0xFF;
    // Wave types 0..37 can carry a track.
    static constexpr size_t kWaveTypes = 38;
    // Record lengths are 16-bit: a frame never holds more than this.
    static constexpr size_t kMaxFrameBytes = 0x10000 + 4;
    static constexpr double kRequestPeriodSec = 60.0;
    static constexpr int kSecondRequestPauseMs = 500;
    static constexpr int kRequestTickMs = 100;
    using WaveList = std::array<uint8_t, kWaveListSize>;

    S5();
    ~S5() override;
    void InitTracks() override;
    DeviceSettings SaveSettings() override;
    void LoadSettings(const DeviceSettings& settings) override;
    bool Open() override;
    void Close() override;
    void ProcessInput() override;
    void OnReceiveGap() override;
    // The port page, then the wave choice (296).

    // Builds a request record: waveforms (true) with the wave list, or the
    // displayed values (false).
    static std::vector<uint8_t> BuildRequest(bool waves, const WaveList& list);
    // A record as sent: flags, escaped record and checksum.
    static std::vector<uint8_t> FrameRecord(const std::vector<uint8_t>& record);
    // Feeds received bytes to the frame splitter (protocol tests); 'now' is
    // the arrival time of a frame whose opening flag is among them.
    void Receive(const uint8_t* data, size_t length, double now);
    // Checks one unescaped frame (opening flag, record, checksum) and routes
    // its subrecords.
    void OnRecord(const std::vector<uint8_t>& frame);
    // Decodes one 278-byte displayed-values subrecord at 'time'.
    void ParseDisplayedValues(const uint8_t* sub, double time);

    bool WaveOnly() const { return waveOnly_.load(); }
    void SetWaveOnly(bool on) { waveOnly_.store(on); }
    WaveList GetWaveList() const;
    void SetWaveList(const WaveList& list);
    uint64_t DroppedFrames() const { return drops_.Total(); }

private:
    void SendRequest(bool waves);
    void RequestThread();
    void OnWaves(const std::vector<uint8_t>& frame);
    void PutPressure(double time, int channel, const uint8_t* group);
    void PutTemperature(double time, const uint8_t* group);
    void StopRequestThread();

    std::atomic<bool> waveOnly_{false};
    mutable std::mutex waveListMutex_;
    WaveList waveList_{1, 4, 8, 9, 13, kNoWave, kNoWave, kNoWave};
    std::array<TRACK*, kWaveTypes> waveTracks_{};

    // The processing thread's frame splitter.
    bool escape_ = false;
    bool skipping_ = false;  // an overlong frame is being dropped up to its flag
    std::vector<uint8_t> frame_;
    double arrival_ = 0;
    double nextWaveStart_ = 0;

    // The request thread's schedule (steady seconds of the last request).
    std::atomic<double> lastRequest_{0};
    bool requestToggle_ = true;
    GuardedThread requestThread_;
    DropLog drops_{*this, "frames with a bad checksum or length"};
};
