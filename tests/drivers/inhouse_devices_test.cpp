// The in-house devices: the analog-input boards (frames of 10-bit groups,
// batches of 100 frames, hand-over sizes, the event input), the button box,
// the EEG amplifier and the sensor patch, decoded in a bed and played over a
// pseudo-terminal at their line's pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <cmath>
#include <string>
#include <vector>

#include "core/Display.h"
#include "core/Track.h"
#include "drivers/acquisition/OXUADC.h"
#include "drivers/acquisition/OXUBTN.h"
#include "drivers/acquisition/OXUEEG.h"
#include "drivers/acquisition/OXUPATCH.h"
#include "platform/SerialPorts.h"
#include "stream_frames.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/DriverChecks.h"
#include "support/FakeClock.h"
#include "support/FedDriver.h"
#include "support/PlayedDevice.h"
#include "support/support.h"

using namespace medra::test;

namespace {

using ByteVec = std::vector<uint8_t>;

std::string BytesText(const ByteVec& b)
{
    return std::string(b.begin(), b.end());
}

ByteVec Repeat(const ByteVec& one, size_t n)
{
    ByteVec out;
    for (size_t i = 0; i < n; ++i)
        out.insert(out.end(), one.begin(), one.end());
    return out;
}

std::vector<std::string> EventTexts(DeviceBed& bed)
{
    std::vector<std::string> out;
    for (const auto& t : bed.Texts(DISPLAY::kEventTrackName))
        out.push_back(t.text);
    return out;
}

}  // namespace

TEST(InhouseDevices, DecodeTheirBytes)
{
    struct Case {
        uint8_t g0, g1, g2;
        int first, second;
    };
    for (const Case& c : {Case{0x7F, 0x7F, 0x7E, 1023, 1023}, Case{0x00, 0x05, 0x12, 128, 133}, Case{0, 0, 0, 0, 0}}) {
        int32_t a = -1, b = -1;
        DecodeAdcGroup(c.g0, c.g1, c.g2, a, b);
        EXPECT_EQ(a, c.first);
        EXPECT_EQ(b, c.second);
    }
    const uint8_t record[20] = {0x4A, 0x80, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0,    0,    0,
                                0,    0,    0,    0,    0,    0,    0,    0x00, 0x80, 0xFF};
    EXPECT_EQ(PatchValue(record, 0), 0);
    EXPECT_EQ(PatchValue(record, 1), -1);
    EXPECT_EQ(PatchValue(record, 2), -8388608);
    EXPECT_EQ(PatchValue(record, 5), 0);
    EXPECT_EQ(PatchValue(record, 6), 128);
    EXPECT_EQ(PatchValue(record, 7), 255);
    EXPECT_EQ(PortWithDescription({"/dev/ttyS0 ttyS0", "/dev/ttyACM0 Arduino Leonardo"}, "Leonardo"), "/dev/ttyACM0");
    EXPECT_EQ(PortWithDescription({"/dev/ttyUSB0 USB2.0-Serial"}, "CH340"), "");
}

TEST(InhouseDevices, BoardWorksInBatchesAndHandsOverByRate)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<Fed<OXUADCM>*>(bed.Add(new Fed<OXUADCM>));
    d->SetChannel(0, "A1", 1);
    d->SetChannel(2, "A3", 1);
    d->Open();  // no port: only the stream state is reset
    const ByteVec frame = frames::AdcFrame({1023, 5, 128, 133});
    d->Feed(Repeat(frame, 99));
    EXPECT_TRUE(bed.Samples("A1").empty());  // fewer than 100 frames wait
    d->Feed(frame);
    const auto a1 = bed.Waves("A1");
    ASSERT_EQ(a1.size(), 1u);
    EXPECT_EQ(a1[0].samples, std::vector<float>(100, 1023));
    EXPECT_NEAR(a1[0].time, 1700000000.0 - 0.2, 1e-9);
    EXPECT_EQ(bed.Samples("A3"), std::vector<float>(100, 128));

    // A frame without its marker inside a batch is dropped with the one
    // before it (which cannot be told from a frame cut short); the frames
    // after it follow back to back.
    clock.Advance(0.2);
    ByteVec batch = Repeat(frame, 100);
    batch[12] &= 0x7F;
    d->Feed(batch);
    clock.Advance(0.2);
    d->Feed(Repeat(frame, 100));
    const auto later = bed.Waves("A1");
    ASSERT_EQ(later.size(), 2u);
    EXPECT_NEAR(later[1].time, a1[0].time + 0.2, 1e-6);
    ASSERT_EQ(later[1].samples.size(), 100u);
    EXPECT_EQ(later[1].samples[0], 1023);
    EXPECT_EQ(std::count_if(later[1].samples.begin(), later[1].samples.end(), [](float x) { return x == 1023; }), 100);

    OXUADC slow;
    slow.rate = 100;
    EXPECT_EQ(slow.HandOverSize(), 50u);
    slow.rate = 500;
    EXPECT_EQ(slow.HandOverSize(), 100u);
}

TEST(InhouseDevices, EventInputNumbersRisingEdgesPerRecording)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<Fed<OXUADC>*>(bed.Add(new Fed<OXUADC>));
    d->SetChannel(0, "A1", 1);
    d->Open();
    const std::vector<int> v(8, 512);
    ByteVec s = Repeat(frames::AdcFrame(v, true), 30);  // one long press: one event
    ByteVec off = Repeat(frames::AdcFrame(v), 30);
    ByteVec again = Repeat(frames::AdcFrame(v, true), 40);
    s.insert(s.end(), off.begin(), off.end());
    s.insert(s.end(), again.begin(), again.end());
    d->Feed(s);
    EXPECT_EQ(EventTexts(bed), (std::vector<std::string>{"EVT #1", "EVT #2"}));
    EXPECT_EQ(bed.Samples("A1").size(), 100u);

    // A new recording of the bed numbers from 1 again.
    bed.Bed().SetStartTime(1800000000.0);
    clock.Advance(0.2);
    ByteVec next = Repeat(frames::AdcFrame(v), 50);
    ByteVec press = Repeat(frames::AdcFrame(v, true), 50);
    next.insert(next.end(), press.begin(), press.end());
    d->Feed(next);
    // The earlier events moved with the recording; the new one is at now.
    std::string newest;
    for (const auto& t : bed.Texts(DISPLAY::kEventTrackName))
        if (std::fabs(t.time - clock.Wall()) < 1e-6)
            newest = t.text;
    EXPECT_EQ(newest, "EVT #1");
    EXPECT_EQ(EventTexts(bed).size(), 3u);
}

TEST(InhouseDevices, BoardOverAPseudoTerminalGetsItsRateCommand)
{
    ByteVec stream = Repeat(frames::AdcFrame({100, 200, 300, 400, 500, 600, 700, 800}), 1000);
    // 500 frames of 12 bytes a second: the pace of 60000 baud on a 57600 line
    // that the pty does not limit.
    PlayedDevice played("OXUH : OXUADC",
                        PeerScript().Expect(std::string("sr500\r")).SendAtBaud(BytesText(stream), 60000).Mark("sent"));
    ASSERT_NE(played.device, nullptr);
    played.device->SetChannel(7, "A8", 1);
    ASSERT_TRUE(played.Start());
    DeviceBed& bed = played.bed;
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Samples("A8").size() >= 800; }));
    for (float x : bed.Samples("A8"))
        if (!std::isnan(x))
            ASSERT_EQ(x, 800);
}

// The button is up when the line opens: its first press counts. Line noise
// (any byte but '0' and '1') makes no press, even where it holds "01"; after
// it, two bytes of the box in a row tell the state again.
TEST(InhouseDevices, ButtonBoxCountsPressesAndNoNoise)
{
    std::mt19937 gen(52);
    std::string noise(3000, '\0');
    for (char& c : noise)
        c = char(gen() & 0xFF);
    noise += "x01x";
    PlayedDevice played("OXUH : OXUBTN", PeerScript()
                                             .Send(std::string("1"))
                                             .Sleep(0.3)
                                             .Send(std::string("0110"))
                                             .Sleep(0.3)
                                             .Send(noise)
                                             .Sleep(0.3)
                                             .Send(std::string("001")));
    ASSERT_TRUE(played.Start());
    DeviceBed& bed = played.bed;
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return EventTexts(bed).size() >= 3; }));
    EXPECT_EQ(EventTexts(bed), (std::vector<std::string>{"EVT #1", "EVT #2", "EVT #3"}));
}

// Noise frames (bit 7 set past a frame's first byte) are no samples and no
// events; the stream realigns on the first whole frame after the noise.
TEST(InhouseDevices, AdcBoardNoiseIsNoSampleAndNoEvent)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<Fed<OXUADC>*>(bed.Add(new Fed<OXUADC>));
    d->SetChannel(0, "A1", 1);
    d->Open();
    const std::string random = medra::test::PseudoRandomBytes(3000, 52);
    const ByteVec noise(random.begin(), random.end());
    d->Feed(noise);
    clock.Advance(0.2);
    d->Feed(Repeat(frames::AdcFrame(std::vector<int>(8, 800)), 200));
    EXPECT_TRUE(EventTexts(bed).empty());
    size_t recorded = 0;
    for (float x : bed.Samples("A1"))
        if (!std::isnan(x)) {
            ASSERT_EQ(x, 800);
            ++recorded;
        }
    EXPECT_GE(recorded, 100u);
}

TEST(InhouseDevices, EegFramesAndResync)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<Fed<OXUEEG>*>(bed.Add(new Fed<OXUEEG>));
    const ByteVec good = {0xFF, 0x77, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0x00};
    ByteVec s = {0xFF, 0x77, 0xFF, 0x01, 0x00, 0xFF, 0xFF, 0x01};  // not a frame: one byte goes
    for (int i = 0; i < 100; ++i)
        s.insert(s.end(), good.begin(), good.end());
    d->Feed(s);
    const auto ch1 = bed.Waves("CH1");
    ASSERT_EQ(ch1.size(), 1u);
    ASSERT_EQ(ch1[0].samples.size(), 100u);
    EXPECT_FLOAT_EQ(ch1[0].samples[0], float(256 * 0.0062232245762606385));
    EXPECT_FLOAT_EQ(bed.Samples("CH2").at(99), float(-1 * 0.0062232245762606385));
    EXPECT_NEAR(ch1[0].time, 1700000000.0 - 0.4, 1e-9);  // the frames end at their arrival
    EXPECT_EQ(bed.FindTrack("CH1")->unit, "uV");
}

TEST(InhouseDevices, PatchRecordsAndALostMarker)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<Fed<OXUPATCH>*>(bed.Add(new Fed<OXUPATCH>));
    ByteVec record(20, 0);
    record[0] = 'J';
    record[13] = 0x80;
    record[14] = 0x4E;
    record[15] = 0x20;  // ECG 20000
    record[19] = 7;
    ByteVec s = {0x00, 0x11};  // before the first marker: dropped
    for (int i = 0; i < 10; ++i)
        s.insert(s.end(), record.begin(), record.end());
    s[2 + 20 * 4] = 'X';  // record 4 lost its marker
    d->Feed(s);
    // Record 3, not followed by a marker, cannot be told from a record cut
    // short: it goes with record 4; the eight others end at their arrival.
    const auto ecg = bed.Waves("ECG");
    ASSERT_EQ(ecg.size(), 1u);
    EXPECT_EQ(ecg[0].samples, std::vector<float>(8, 20000));
    EXPECT_NEAR(ecg[0].time, 1700000000.0 - 0.08, 1e-9);
    EXPECT_EQ(bed.Samples("AB3").at(7), 7);
}
