// Damaged input of the anaesthesia machines and the Infinity monitor: rows
// of the damaged-unit table (damaged_units.h).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "damaged_units.h"
#include "devices/Device.h"
#include "devices/Serial.h"
#include "drivers/anaesthesia/Datex.h"
#include "drivers/anaesthesia/Drager.h"
#include "drivers/anaesthesia/Servo.h"
#include "drivers/monitors/Infinity.h"
#include "machine_frames.h"
#include "support/DeviceBed.h"
#include "support/support.h"

namespace medra::test::machine {
namespace {

// Hands bytes to a registry-made serial driver as its reader thread would:
// appended to its receive buffer, then parsed by its ProcessInput.
struct ReceivedBytes : Serial {
    static void Feed(DEVICE& device, const std::string& bytes)
    {
        auto& serial = dynamic_cast<Serial&>(device);
        const auto append = &ReceivedBytes::AppendReceived;
        (serial.*append)(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        (serial.*&ReceivedBytes::ParseReceived)();
    }
};

std::string Text(const InfBytes& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Medibus: a measured-data response of ETCO2 (code E6) and RR (code DC).
std::string MedibusMeasured(const std::string& etco2, const std::string& rr)
{
    return MedibusFrame(Drager::kSoh, '$', "E6" + etco2 + "DC" + rr);
}

// The bytes with the character at each position replaced; checksum and
// end as they were.
std::string Changed(std::string bytes, const std::vector<std::pair<size_t, char>>& changes)
{
    for (const auto& [at, c] : changes)
        bytes[at] = c;
    return bytes;
}

std::vector<DamagedUnitRows> MedibusRows()
{
    const std::string good = MedibusMeasured(" 4.5", "  14");
    const std::string other = MedibusMeasured(" 3.9", "  12");
    const size_t etco2 = 4, rr = 10;  // the value fields in the frame
    const std::vector<DamagedUnitCase> cases = {
        // '3' (0x33) with bit 6 set is 's': the checksum no longer holds.
        {"flipped bit in a digit", Changed(other, {{etco2 + 1, 's'}}) + good},
        // ' ' (0x20) with bit 4 set is '0', '1' (0x31) with it cleared '!':
        // the byte sum, and so the checksum, stays; the field is no number.
        {"two flipped bits the checksum does not see", Changed(other, {{rr + 1, '0'}, {rr + 2, '!'}}) + good},
        // Its end and the next frame's start (SOH and code) lost.
        {"cut, run into the next", other.substr(0, 7) + good.substr(2) + good},
        // The next frame's SOH starts it over.
        {"cut, the next start kept", other.substr(0, 7) + good},
        {"checksum digit with a flipped bit",
         Changed(other, {{other.size() - 2, char(other[other.size() - 2] ^ 0x01)}}) + good},
        // Medibus frames carry no length or sequence field. Realtime bytes
        // (0x80 and above) have no check; the numbers are held here.
        {"3000 random bytes", PseudoRandomBytes(3000, 520) + good},
    };
    auto feed = [](DeviceBed&, DEVICE& d, const std::string& bytes) {
        for (char c : bytes)
            static_cast<Drager&>(d).TakeByte(uint8_t(c));
    };
    const DamagedValues values = {{"ETCO2", {4.5f}}, {"RR", {14}}};
    return {{"Draeger : Primus", cases, values, feed}, {"Draeger : MedibusX", cases, values, feed}};
}

// Datex: a short ventilation record ("VTD") as the machine sends it.
std::string DatexVentilation(const std::string& tv, const std::string& rr)
{
    return DatexLine(':', DatexRecord("VTD", 30, {{4, tv}, {12, rr}, {18, " 20"}}).substr(1));
}

DamagedUnitRows DatexRows()
{
    const std::string good = DatexVentilation("0500", " 12");
    const std::string other = DatexVentilation("0450", " 14");
    return {"GE : Datex-Ohmeda",
            {
                // '4' (0x34) with bit 6 set is 't'; the checksum byte (the
                // line's seven data bits sum to a multiple of 128) no longer holds.
                {"flipped bit in a digit", Changed(other, {{5, 't'}}) + good},
                // '4' (0x34) with bit 4 cleared is '$'.
                {"digit turned into a sign", Changed(other, {{5, '$'}}) + good},
                // '4' and '1' (0x31) with bit 6 set: 't' and 'q' add 128 to the
                // sum, which the checksum does not see; the fields are no numbers.
                {"two flipped bits the checksum does not see", Changed(other, {{5, 't'}, {13, 'q'}}) + good},
                // Its end (checksum and CR) and the next record's lead lost.
                {"cut, run into the next", other.substr(0, 10) + good.substr(6) + good},
                // A record ends only at CR, and ':' starts none: the cut
                // record and the next make one line, dropped by its checksum;
                // the one after is recorded.
                {"cut, the next start kept", other.substr(0, 10) + other + good},
                // The records carry no length or sequence field: a record
                // shorter than its code's is read as far as it goes.
                {"3000 random bytes", PseudoRandomBytes(3000, 521) + "\r" + good},
            },
            {{"TV_EXP", {500}}, {"RR_TOTAL", {12}}, {"PIP", {20}}},
            {},
            [](const DeviceBed& bed) {
                // Wave records are checksummed too: no noise becomes a wave.
                for (const char* wave : {"AWP", "Flow", "Volume", "CO2"})
                    EXPECT_TRUE(bed.Waves(wave).empty()) << wave;
            }};
}

// Servo-i and Flow-i: a breath-value block, its channels' raw values by
// index (the others "no value"), the end byte and the byte after it.
std::string ServoBreaths(size_t channels, const std::vector<std::pair<size_t, uint16_t>>& raw)
{
    std::vector<uint16_t> values(channels, Servo::kNoValue);
    for (const auto& [index, value] : raw)
        values[index] = value;
    std::string block = "B";
    for (uint16_t v : values) {
        block.push_back(char(v >> 8));
        block.push_back(char(v & 0xFF));
    }
    block.push_back(char(Servo::kEnd));
    block.push_back('\0');
    return block;
}

DamagedUnitRows ServoRows(const char* type, size_t channels, uint16_t tv, const DamagedValues& values)
{
    // RR (the first channel) and a tidal volume (the second).
    const std::string good = ServoBreaths(channels, {{0, 150}, {1, tv}});
    const std::string other = ServoBreaths(channels, {{0, 120}, {1, uint16_t(tv - 50)}});
    const size_t valueBytes = 2 * channels;
    return {
        type,
        {
            // The values carry no checksum: a flipped value bit gives a
            // value of the same form. A flipped bit in the end byte is seen.
            {"end byte with a flipped bit", Changed(other, {{1 + valueBytes, char(Servo::kEnd ^ 0x01)}}) + good},
            // Its last values and end, and the next block's type byte
            // and first values, lost: no end byte where it belongs.
            {"cut, run into the next", other.substr(0, 11) + good.substr(7) + good},
            // The values have no start marker: the next block is read as
            // the cut one's rest, and both are dropped; the one after is
            // recorded.
            {"cut, the next start kept", other.substr(0, 11) + other + good},
            {"a value byte too many", other.substr(0, 1 + valueBytes) + "\x01" + other.substr(1 + valueBytes) + good},
            {"a value byte too few", other.substr(0, valueBytes) + other.substr(1 + valueBytes) + good},
            // No block sequence number. After noise, the end of the block
            // it broke into sets the stream right. The values carry no
            // check: noise that puts 0x7F where a block it began ends (about
            // one such block in 256) would be taken; these bytes hold none.
            {"3000 random bytes", PseudoRandomBytes(3000, 522) + "\x7f" + std::string(1, '\0') + good},
        },
        values,
        [](DeviceBed&, DEVICE& d, const std::string& bytes) {
            auto& servo = static_cast<Servo&>(d);
            // Listening to the stream, as a read-only device does.
            servo.readonly = 1;
            servo.ResetLink();
            for (char c : bytes)
                servo.TakeByte(uint8_t(c));
        }};
}

DamagedUnitRows InfinityRows()
{
    const InfBytes good =
        InfReply({InfRecord({InfField(99, "1.5"), InfField(163, "0.8")}), InfRecord({InfField(1, "72")})});
    const InfBytes other =
        InfReply({InfRecord({InfField(99, "1.7"), InfField(163, "0.9")}), InfRecord({InfField(1, "75")})});
    const std::string g = Text(good);
    auto changed = [&](size_t at, uint8_t to) {
        InfBytes bad = other;
        bad[at] = to;
        return Text(bad) + g;
    };
    const size_t firstValue = 24 + 8 + 3;  // "1.7" of the first field
    const size_t firstRecord = 24;
    return {"Draeger : Infinity",
            {
                // '7' (0x37) with bit 6 set is 'w'.
                {"flipped bit in a digit", changed(firstValue + 2, 'w')},
                // '7' (0x37) with bit 4 cleared is "'".
                {"digit turned into a sign", changed(firstValue + 2, '\'')},
                {"record length with a flipped bit", changed(firstRecord, uint8_t(other[firstRecord] ^ 0x02))},
                {"reply length one too many", changed(1, uint8_t(other[1] + 1))},
                // A count above the records held is one the monitor sends:
                // the walk ends at the reply's end (legal_units_test.cpp).
                {"record count one too few", changed(23, 1)},
                // Its end and the next reply's head lost.
                {"cut, run into the next", Text(other).substr(0, 40) + g.substr(30) + g},
                {"cut, the next start kept", Text(other).substr(0, 40) + g},
                {"a value that is no number", Text(InfReply({InfRecord({InfField(99, "x")})})) + g},
                // The protocol has no sequence numbers.
                {"3000 random bytes", PseudoRandomBytes(3000, 523) + g},
                // 30 s of noise at 19200 baud.
                {"57600 random bytes", PseudoRandomBytes(57600, 524) + g},
            },
            {{"IBP_MBP", {1.5f}}, {"INSP_SEVO", {0.8f}}, {"HR", {72}}},
            [](DeviceBed&, DEVICE& d, const std::string& bytes) { ReceivedBytes::Feed(d, bytes); }};
}

}  // namespace
}  // namespace medra::test::machine

namespace medra::test {

std::vector<DamagedUnitRows> MachineDamagedUnits()
{
    using namespace machine;
    auto rows = MedibusRows();
    rows.push_back(DatexRows());
    rows.push_back(ServoRows("Maquet : Servo-i", Servo().breaths.size(), 450, {{"RR", {15}}, {"TV_EXP", {450}}}));
    rows.push_back(ServoRows("Maquet : Flow-i", Flowi().breaths.size(), 4500, {{"RR", {15}}, {"TV_INSP", {450}}}));
    rows.push_back(InfinityRows());
    return rows;
}

}  // namespace medra::test
