// MEKICS central-station gateway. The recorder is the TCP server (port 6002);
// the gateway sends SOH ... EOT messages of VT-separated records of
// TAB-separated fields carrying one bed's numerics, pressures and waves.
// Data messages are acknowledged, "P" messages echoed as "O"; "SY-OPT" sets
// the wave options and an "AL" message is answered with a wave request.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/DropLog.h"
#include "devices/Serial.h"
#include "devices/StreamClock.h"

class MEKICS : public Serial {
public:
    static constexpr size_t kMaxBase64Bytes = 256;
    // A message that grows beyond this without its EOT is dropped.
    static constexpr size_t kMaxMessageBytes = 1 << 20;

    using Record = std::vector<std::string>;

    MEKICS();
    void InitTracks() override;
    bool Open() override;
    void ProcessInput() override;

    // Standard Base64; other characters count as 0; at most 256 bytes.
    static std::vector<uint8_t> Base64ToBytes(const std::string& text);
    // Standard Base64 without the trailing "=".
    static std::string BytesToBase64(const std::vector<uint8_t>& bytes);
    // The samples of a wave record's field 2 (two characters per sample).
    static std::vector<int16_t> WaveSamples(const std::string& text);
    // s, d and m of "s/d(m)"; a part without a number is none.
    struct Pressure {
        std::optional<double> s, d, m;
    };
    static Pressure SplitPressure(const std::string& text);
    // The wave numbers of the request, from the options.
    std::vector<uint8_t> WaveList() const;

    std::array<uint8_t, 256> options{};
    std::array<std::string, 4> labels;

private:
    void HandleMessage();
    void ParseMessage();
    // Every numeric and pressure record of the message in its form.
    bool RecordsWhole() const;
    void SendAck(const std::string& id);
    void SendWaveRequest();
    void EndField();
    void EndRecord();
    // Where a wave block of n samples of the message placed at w starts in
    // its track: at w, or right after the track's last block when that ends
    // later (a wave whose rate is no whole number of samples a message, as
    // the 25-Hz respiration, fills the messages unevenly: its blocks tile).
    // NaN when the track already runs more than a message ahead of w (the
    // block would lie over one recorded).
    double WaveStart(TRACK* track, double w, size_t n);

    // Each message carries a tenth of a second of every wave: the messages
    // are placed back to back against the clock, ten a second.
    StreamClock clock_{10};
    // The end of each wave track's last block in this connection.
    std::vector<std::pair<TRACK*, double>> waveEnds_;
    std::vector<Record> message_;
    Record record_;
    std::string field_;
    size_t messageBytes_ = 0;
    bool dropping_ = false;
    DropLog oversized_{*this, "messages over 1 MiB"};
    DropLog aheadWaves_{*this, "wave messages ahead of the clock"};
    DropLog cutShort_{*this, "messages cut short by the next message's start"};
    DropLog damaged_{*this, "messages with a damaged value or a record run into the next"};
};
