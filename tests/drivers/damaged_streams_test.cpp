// Damaged input of the neuro monitors and the continuous acquisition
// streams: rows of the damaged-unit table (damaged_units.h). Each case goes
// through the driver's own receive path, as its reader thread would hand the
// bytes over, then the device closes, which hands over what it holds; the
// damaged bytes must show in the device's drop line.
//
// Where a case of the usual set does not apply to a protocol, the row says
// why: binary values without a checksum cannot tell a flipped value bit
// (their marker, length and sequence can), and a protocol without a
// sequence number has no wrong sequence.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/Display.h"
#include "damaged_units.h"
#include "devices/Serial.h"
#include "drivers/monitors/Qix.h"
#include "stream_frames.h"
#include "support/DeviceBed.h"
#include "support/LogCapture.h"
#include "support/support.h"

namespace medra::test {

namespace {

using StreamBytes = std::vector<uint8_t>;

std::string StreamText(const StreamBytes& b)
{
    return std::string(b.begin(), b.end());
}

std::string StreamNoise(uint32_t seed)
{
    return PseudoRandomBytes(3000, seed);
}

// Hands bytes to a serial driver as its reader and processing threads do:
// into the receive buffer, then one pass of its parser, with the device
// marked open (its parser reads only then).
struct StreamReceiver : Serial {
    static void Receive(DEVICE& device, const std::string& bytes)
    {
        auto& serial = dynamic_cast<Serial&>(device);
        auto setState = &StreamReceiver::SetState;
        auto append = &StreamReceiver::AppendReceived;
        (serial.*setState)(DEVICE::STATE_OPEN);
        ASSERT_TRUE((serial.*append)(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        (serial.*&StreamReceiver::ParseReceived)();
    }
};

// The device closes after the bytes (handing over what it holds); the
// damaged part must have been counted in its drop line.
void StreamReceiveThenClose(DeviceBed&, DEVICE& device, const std::string& bytes)
{
    LogCapture log;
    StreamReceiver::Receive(device, bytes);
    device.Close();
    EXPECT_TRUE(log.Contains(" dropped"));
}

// Every wave sample the bed holds, by track (missing samples included, as
// NaN, which equals nothing: a missing slot fails the comparison).
DamagedValues AllStreamSamples(const DeviceBed& bed)
{
    DamagedValues out;
    for (const auto& n : bed.TrackNames())
        for (float v : bed.Samples(n))
            out[n].push_back(v);
    return out;
}

std::vector<std::string> StreamEventTexts(const DeviceBed& bed)
{
    std::vector<std::string> out;
    for (const auto& t : bed.Texts(DISPLAY::kEventTrackName))
        out.push_back(t.text);
    return out;
}

// The waves hold exactly these samples and the bed no event.
std::function<void(const DeviceBed&)> ExactStreamWaves(DamagedValues waves, std::vector<std::string> events = {})
{
    return [waves, events](const DeviceBed& bed) {
        EXPECT_EQ(AllStreamSamples(bed), waves);
        EXPECT_EQ(StreamEventTexts(bed), events);
    };
}

// The usual cases of a framed unit: a unit cut and run into the next one
// (its end and the next start lost), cut with the next start kept, and line
// noise; each followed by the whole unit.
std::vector<DamagedUnitCase> StreamCutAndNoiseCases(const std::string& a, const std::string& b,
                                                    const std::string& whole, size_t cutAt, size_t nextStartLost,
                                                    uint32_t seed)
{
    return {
        {"cut, run into the next", a.substr(0, cutAt) + b.substr(nextStartLost) + whole},
        {"cut, the next start kept", a.substr(0, cutAt) + whole},
        {"3000 random bytes", StreamNoise(seed) + whole},
    };
}

std::vector<DamagedUnitCase> StreamCases(std::vector<DamagedUnitCase> cases, const std::vector<DamagedUnitCase>& more)
{
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

DamagedUnitRows BisRows(const char* type)
{
    const std::string whole = StreamText(frames::BisPacket(52, 9, frames::BisProcessed()));
    std::string flipped = StreamText(frames::BisPacket(52, 8, frames::BisProcessed()));
    flipped[20 + 102] ^= 0x01;  // one bit of the BIS value: the sum fails
    std::string longer = StreamText(frames::BisPacket(52, 8, frames::BisProcessed()));
    longer[4] ^= 0x01;  // the length one more than the payload's
    const std::string a = StreamText(frames::BisPacket(52, 7, frames::BisProcessed(300)));
    const std::string b = StreamText(frames::BisPacket(52, 8, frames::BisProcessed(400)));
    // The packet number is not checked by the monitor's protocol: it has no
    // wrong sequence.
    return {type,
            StreamCases({{"flipped bit in a value", flipped + whole}, {"length with a flipped bit", longer + whole}},
                        StreamCutAndNoiseCases(a, b, whole, 70, 10, 60)),
            {{"SR", {123 * 0.1f}},
             {"SEF", {1550 * 0.01f}},
             {"BIS", {456 * 0.1f}},
             {"TOTPOW", {6025 * 0.01f}},
             {"EMG", {3050 * 0.01f}},
             {"SQI", {900 * 0.1f}}},
            StreamReceiveThenClose,
            ExactStreamWaves({})};
}

DamagedUnitRows NirsitRows()
{
    const std::string whole = StreamText(frames::NirsitRecord(100.0, 70));
    std::string marker = StreamText(frames::NirsitRecord(99.5, 60));
    marker[2] ^= 0x40;
    const std::string a = StreamText(frames::NirsitRecord(99.0, 50));
    const std::string b = StreamText(frames::NirsitRecord(99.5, 60));
    // Binary values without a checksum: a flipped value bit cannot be told;
    // records carry no sequence number.
    return {
        "OBELAB : NirsitON",
        StreamCases({{"flipped bit in the marker", marker + whole}}, StreamCutAndNoiseCases(a, b, whole, 60, 4, 61)),
        {{"CH1_RSO2", {70}},
         {"CH1_HBO2", {1.5f}},
         {"CH1_HBR", {-2.5f}},
         {"CH1_CCO", {0.25f}},
         {"CH1_WF", {80}},
         {"CH2_RSO2", {71}},
         {"CH2_HBO2", {2.5f}},
         {"CH2_HBR", {-1.5f}},
         {"CH2_CCO", {1.25f}},
         {"CH2_WF", {81}}},
        StreamReceiveThenClose,
        ExactStreamWaves({})};
}

DamagedUnitRows CaiRows()
{
    const std::string whole = StreamText(frames::CaiFrame(600, 0, 1000));
    std::string marker = StreamText(frames::CaiFrame(601, 1, 1001, 60, 30, 6));
    marker[1] ^= 0x40;  // FE -> BE
    const std::string a = StreamText(frames::CaiFrame(602, 2, 1002, 61, 31, 7));
    const std::string b = StreamText(frames::CaiFrame(603, 3, 1003, 62, 32, 8));
    // Binary values without a checksum: a flipped value bit cannot be told;
    // frames carry no sequence number.
    return {"BrainU : CAI",
            StreamCases({{"flipped bit in the marker", marker + whole}}, StreamCutAndNoiseCases(a, b, whole, 8, 2, 62)),
            {{"CAI", {50}}, {"EMG", {20}}, {"BSR", {5}}},
            StreamReceiveThenClose,
            ExactStreamWaves({{"EEG1_WAV", {100}}, {"EEG2_WAV", {-500}}, {"EMG_WAV", {500}}})};
}

DamagedUnitRows LaxthaRows()
{
    const std::string whole = StreamText(frames::LaxthaFrame(5, 100));
    std::string marker = StreamText(frames::LaxthaFrame(4, 90));
    marker[4] ^= 0x01;  // FE -> FF
    const std::string sequence = StreamText(frames::LaxthaFrame(40, 80));
    const std::string a = StreamText(frames::LaxthaFrame(2, 60));
    const std::string b = StreamText(frames::LaxthaFrame(3, 70));
    // Float values without a checksum: a flipped value bit cannot be told.
    return {
        "Laxtha : LXD",
        StreamCases({{"flipped bit in the marker", marker + whole}, {"sequence number beyond 31", sequence + whole}},
                    StreamCutAndNoiseCases(a, b, whole, 20, 5, 63)),
        {},
        StreamReceiveThenClose,
        ExactStreamWaves({{"PPG_RED_TOTAL", {100}},
                          {"PPG_IR_TOTAL", {101}},
                          {"PPG_RED_DC", {102}},
                          {"PPG_IR_DC", {103}},
                          {"PPG_RED_AC", {104}},
                          {"PPG_IR_AC", {105}}})};
}

void QixReceive(DeviceBed&, DEVICE& device, const std::string& bytes)
{
    LogCapture log;
    auto* qix = dynamic_cast<QIX*>(&device);
    ASSERT_NE(qix, nullptr);
    qix->ReceiveBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(log.Contains(" dropped"));
}

DamagedUnitRows QixRows(const char* type)
{
    const std::string whole = StreamText(QIX::Frame(frames::QixParameter(10, 982, 10)));
    std::string flipped = StreamText(QIX::Frame(frames::QixParameter(10, 975, 10)));
    flipped[5] ^= 0x01;  // a bit of the value: the checksum fails
    std::string longer = StreamText(QIX::Frame(frames::QixParameter(10, 975, 10)));
    longer[1] = char(longer[1] + 1);
    const std::string a = StreamText(QIX::Frame(frames::QixParameter(10, 960, 10)));
    const std::string b = StreamText(QIX::Frame(frames::QixParameter(10, 970, 10)));
    // Packets carry no sequence number.
    return {type,
            StreamCases({{"flipped bit in a value", flipped + whole}, {"length one too large", longer + whole}},
                        StreamCutAndNoiseCases(a, b, whole, 6, 3, 64)),
            {{"SPO2", {98.2f}}},
            QixReceive,
            ExactStreamWaves({})};
}

// SKNA: channel 1 alternating 1000 and 1040, channel 2 flat at 200, its high
// byte odd (3 x 64 | 8): two bytes off a sample's start that channel would
// fit the frame pattern as well.
std::string SknaStream(size_t samples)
{
    StreamBytes out;
    for (size_t i = 0; i < samples; ++i) {
        StreamBytes one;
        frames::PutSknaSample(one, i % 2 ? 1040 : 1000, 0);
        one[2] = 0x03;
        one[3] = 0x10;
        out.insert(out.end(), one.begin(), one.end());
    }
    return StreamText(out);
}

DamagedUnitRows SknaRows()
{
    // The whole unit is one block of 400 samples (the driver hands over
    // whole blocks); what it records alone is what every case must record.
    const std::string whole = SknaStream(400);
    DamagedValues numbers, waves;
    {
        DeviceBed clean;
        DEVICE* d = clean.Create("OXUH : SKNA");
        StreamReceiver::Receive(*d, whole);
        numbers = AllNumbers(clean);
        waves = AllStreamSamples(clean);
    }
    std::string marker = SknaStream(1);
    marker[0] ^= 0x01;
    // Values without a checksum: only the marker bits can show a flip, and a
    // sample glued from two that still fits the frame pattern cannot be told.
    return {"OXUH : SKNA",
            {
                {"lost byte pair: channel 2's bytes", SknaStream(1).substr(0, 2) + whole},
                {"lost byte pair: channel 1's bytes", SknaStream(1).substr(2) + whole},
                {"flipped marker bit", marker + whole},
                {"cut after its first byte, run into the next one's channel 2",
                 SknaStream(1).substr(0, 1) + SknaStream(1).substr(2) + whole},
                {"3000 random bytes", StreamNoise(65) + whole},
            },
            numbers,
            StreamReceiveThenClose,
            [waves](const DeviceBed& bed) {
                EXPECT_EQ(AllStreamSamples(bed), waves);
                // The clean block itself: channel 2 flat, channel 1 not.
                ASSERT_EQ(bed.Samples("CH2").size(), 400u);
                for (float x : bed.Samples("CH2"))
                    ASSERT_EQ(x, 0.0f);
                EXPECT_NE(bed.Samples("CH1").at(399), 0.0f);
            }};
}

std::string AdcStream(size_t channels, int value, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += StreamText(frames::AdcFrame(std::vector<int>(channels, value)));
    return out;
}

DamagedUnitRows AdcRows(const char* type, size_t channels)
{
    const std::string whole = AdcStream(channels, 800, 1);
    // A bit 7 set past the first byte: line noise, not a frame.
    std::string flipped = StreamText(frames::AdcFrame(std::vector<int>(channels, 700), true));
    flipped[4] ^= 0x80;
    const std::string a = AdcStream(channels, 600, 1);
    const std::string b = StreamText(frames::AdcFrame(std::vector<int>(channels, 650), true));
    // Frames carry no sequence number.
    return {type,
            StreamCases({{"flipped bit 7 in a value", flipped + whole}}, StreamCutAndNoiseCases(a, b, whole, 5, 4, 66)),
            {},
            [](DeviceBed& bed, DEVICE& d, const std::string& bytes) {
                d.SetChannel(0, "A1", 1);
                d.SetChannel(1, "A2", 1);
                StreamReceiveThenClose(bed, d, bytes);
            },
            ExactStreamWaves({{"A1", {800}}, {"A2", {800}}})};
}

DamagedUnitRows ButtonRows()
{
    // The box sends its state, '0' or '1', one byte at a time: after
    // anything else two bytes of the box tell the state again, so the whole
    // unit is "001", one press. It has no line, length or sequence.
    return {"OXUH : OXUBTN",
            {
                // '1' (0x31) with bit 6 set is 'q', '0' (0x30) with bit 4 cleared is ' '.
                {"flipped bit in a press", "0q001"},
                {"flipped bit in a release", "1 001"},
                {"3000 random bytes", StreamNoise(67) + "001"},
            },
            {},
            StreamReceiveThenClose,
            ExactStreamWaves({}, {"EVT #1"})};
}

DamagedUnitRows EegRows()
{
    const StreamBytes frame = {0xFF, 0x77, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0x00};
    const std::string whole = StreamText(frame);
    std::string marker = whole;
    marker[1] ^= 0x40;  // 0x77 -> 0x37
    // Channel 2 of b is 16: its high byte, 0, lands where a's end byte was.
    const std::string a = StreamText({0xFF, 0x77, 0xFF, 0x02, 0x00, 0x00, 0x20, 0x00});
    const std::string b = StreamText({0xFF, 0x77, 0xFF, 0x03, 0x00, 0x00, 0x10, 0x00});
    // Frames carry no sequence number and no checksum.
    constexpr double gain = 0.0062232245762606385;
    return {"ZAPRI : OXUEEG",
            StreamCases({{"flipped bit in the marker", marker + whole}}, StreamCutAndNoiseCases(a, b, whole, 5, 3, 68)),
            {},
            StreamReceiveThenClose,
            ExactStreamWaves({{"CH1", {float(256 * gain)}}, {"CH2", {float(-1 * gain)}}})};
}

DamagedUnitRows PatchRows()
{
    auto record = [](uint8_t ecgLow, uint8_t ab3) {
        StreamBytes r(20, 0);
        r[0] = 'J';
        for (size_t v = 0; v < 5; ++v)
            r[1 + 3 * v] = 0x80;
        r[14] = 0x4E;
        r[15] = ecgLow;
        r[17] = 1;
        r[18] = 2;
        r[19] = ab3;
        return StreamText(r);
    };
    const std::string whole = record(0x20, 7);  // ECG 20000
    std::string marker = record(0x21, 8);
    marker[0] ^= 0x40;
    const std::string a = record(0x22, 9), b = record(0x23, 10);
    // Records carry no sequence number and no checksum.
    return {"ZAPRI : OXUPATCH",
            StreamCases({{"flipped bit in the marker", marker + whole}}, StreamCutAndNoiseCases(a, b, whole, 9, 5, 69)),
            {},
            StreamReceiveThenClose,
            ExactStreamWaves({{"PPG1", {0}},
                              {"PPG2", {0}},
                              {"PPG3", {0}},
                              {"SCG", {0}},
                              {"ECG", {20000}},
                              {"AB1", {1}},
                              {"AB2", {2}},
                              {"AB3", {7}}})};
}

}  // namespace

std::vector<DamagedUnitRows> StreamDamagedUnits()
{
    return {
        BisRows("Covidien : BIS"),
        BisRows("Covidien : A2000"),
        NirsitRows(),
        CaiRows(),
        LaxthaRows(),
        QixRows("X001"),
        QixRows("X002"),
        QixRows("X003"),
        SknaRows(),
        AdcRows("OXUH : OXUADC", 8),
        AdcRows("OXUH : OXUADCM", 4),
        ButtonRows(),
        EegRows(),
        PatchRows(),
    };
}

}  // namespace medra::test
