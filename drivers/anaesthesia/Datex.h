// Datex: a Datex-Ohmeda anaesthesia machine on its serial data interface.
// Records are ASCII lines cut by CR: ":" and a three-letter code lead a data
// record, ESC leads a command of the machine; the byte before the CR is a
// checksum that makes the sum of the line a multiple of 128. At opening the
// driver asks for the ventilation, settings and gas records and for four
// waves (airway pressure, flow, volume, CO2) at 25 samples a second.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/DropLog.h"
#include "devices/SerialFramed.h"

class TRACK;

// The checksum byte of a line: 0x80 minus (lead + text bytes) modulo 128,
// 0x80 rather than 0 when that sum is 0.
uint8_t DatexChecksum(char lead, const std::string& text);
// Lead byte, text, checksum and CR: one line ready to send.
std::string DatexLine(char lead, const std::string& text);
// True when a received line (lead through checksum, CR excluded) sums to a
// multiple of 128 over its seven data bits.
bool DatexChecksumOk(const std::string& line);
// The field of `length` characters at `position` (0 is the lead byte), with
// blanks trimmed, read as a signed decimal integer and divided by `divisor`;
// none when the record is too short or the field holds no digit.
std::optional<float> DatexField(const std::string& record, size_t length, size_t position, float divisor);
// True when the field holds a signed decimal integer and blanks, only
// blanks or dashes (no reading), or lies beyond the record; false for
// anything else ("7a", "0t00"), a field changed on the line.
bool DatexFieldWhole(const std::string& record, size_t length, size_t position);
// The single decimal digit at `position`; none when absent or not a digit.
std::optional<int> DatexDigit(const std::string& record, size_t position);
// The 12-bit sample of three hexadecimal characters at `position`; none when
// a character is not a hexadecimal digit.
std::optional<int32_t> DatexSample(const std::string& record, size_t position);
// Name of an anaesthetic agent code; empty for codes without one.
std::string DatexAgentName(int code);

class Datex : public SerialFramed {
public:
    static constexpr uint8_t kEsc = 0x1B;
    static constexpr float kWaveRate = 25.0f;
    static constexpr size_t kBlockSamples = 30;
    static constexpr double kWaveClockSlackSec = 5.0;
    static constexpr float kNormalAmbient = 760.0f;

    Datex();
    void InitTracks() override;
    bool Open() override;
    void OnFrame(const std::string& line) override;
    void OnReceiveGap() override;

    void SendCommand(const std::string& text);
    void SendReply(const std::string& text);

    float Ambient() const { return ambient_.load(); }
    uint64_t BadChecksums() const { return badChecksum_.Total(); }

private:
    void OnCommand(const std::string& line);
    void OnDataRecord(const std::string& record);
    void VentilationRecord(const std::string& record, bool extended);
    void GasAgents(const std::string& record);
    void SettingsRecord(const std::string& record, char code);
    void WaveRecord(const std::string& record);
    void Post(const std::string& record, size_t position, size_t length, float divisor, const char* track);
    // A record's field, noting a field that is no number; the values of a
    // record are kept until all its fields were read.
    std::optional<float> Field(const std::string& record, size_t length, size_t position, float divisor);
    void Keep(const std::string& track, float value);
    void KeepText(const std::string& track, const std::string& text);

    std::atomic<bool> intelliVue_{false};
    std::atomic<float> ambient_{kNormalAmbient};
    TRACK* awp_ = nullptr;
    TRACK* volume_ = nullptr;
    TRACK* flow_ = nullptr;
    TRACK* co2_ = nullptr;
    std::vector<int32_t> samples_[4];
    double waveClock_ = 0;
    bool damaged_ = false;
    std::optional<float> newAmbient_;
    std::vector<std::pair<std::string, float>> numbers_;
    std::vector<std::pair<std::string, std::string>> texts_;
    DropLog badChecksum_{*this, "lines with a bad checksum"};
    DropLog damagedFields_{*this, "records with a field that is no number"};
};
