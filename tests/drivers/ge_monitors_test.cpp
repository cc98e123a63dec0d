// The GE monitor drivers: Dash 2500 (MPS), the S/5 interface (S5) and the
// Solar 8000 / Dash data port (GE), first with the protocols' own byte
// examples, then inside a bed against tests/peers/ge_monitor_sim.py playing
// each monitor at its pace, good and with corrupted, cut, flooded and
// silent stretches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/Clock.h"
#include "core/Display.h"
#include "core/Track.h"
#include "devices/Device.h"
#include "drivers/ge/GE.h"
#include "drivers/ge/MPS.h"
#include "drivers/ge/S5.h"
#include "monitor_messages.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/DriverChecks.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/support.h"

using namespace medra::test;

namespace {

// Reads two digits per byte, so "7D5D7E" gives 7D 5D 7E. Writing the bound as i + 1 < size keeps
// an empty string from wrapping the unsigned size, and it leaves out a last digit that has no
// partner.
std::vector<uint8_t> GeHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Drops the times so that a test can compare a whole track at once: a missing, extra or reordered
// value then fails as well as a wrong one. The vectors compare floats exactly, so an expected
// 37.2f has to be the very float the driver stores.
std::vector<float> GeValues(const DeviceBed& bed, const std::string& track)
{
    std::vector<float> out;
    for (const auto& v : bed.Numbers(track))
        out.push_back(v.value);
    return out;
}

std::vector<std::string> GeTexts(const DeviceBed& bed, const std::string& track)
{
    std::vector<std::string> out;
    for (const auto& v : bed.Texts(track))
        out.push_back(v.text);
    return out;
}

}  // namespace

TEST(Dash2500Protocol, ChecksumsOfTheProtocolExamples)
{
    const char* nine = "123456789";
    // Pins the checksum by itself, apart from the framing, so that a failure below can be told
    // apart as one of building the command.
    EXPECT_EQ(MPS::Crc8(reinterpret_cast<const uint8_t*>(nine), 9), 0x2A);
    const struct {
        const char* text;
        const char* hex;
    } commands[] = {
        {" *Y0", "202A593021370D"},
        {" *XKL---------", "202A584B4C2D2D2D2D2D2D2D2D2D243C0D"},
        {" *Y9999", "202A5939393939224E0D"},
    };
    // A command is its text, two check bytes and a closing 0x0D, so the four characters of " *Y0"
    // become seven bytes. The simulator test below counts on that length when it cuts the last
    // command off what was sent.
    for (const auto& c : commands) {
        const std::string bytes = MPS::CommandBytes(c.text);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), GeHex(c.hex)) << c.text;
    }
    // 1023 is the largest value ten bits can hold. Placed beside 1, it shows at once if bits of
    // one value spill into its neighbour. This is a round trip through Pack10, so it proves that
    // the two agree with each other.
    EXPECT_EQ(MPS::Unpack10(Pack10(1, 1023, 512, 3).data()), (std::array<int, 4>{1, 1023, 512, 3}));
}

TEST(Dash2500Protocol, FramesGiveWavesValuesAndTimes)
{
    DeviceBed bed;
    auto* mps = static_cast<MPS*>(bed.Add(new MPS));
    const auto block = DashBlock();
    const double t0 = 1700000000.0;
    // Sequence 152..199, 0..49: times step 20 ms, also across the wrap.
    int seq = 152;
    // Frames i = 0..47 carry 152..199 and i = 48..97 carry 0..49. The first block therefore lacks
    // its first two frames, 150 and 151, yet its values are still expected, because a lost frame
    // costs only the fields it carried.
    for (int i = 0; i < 98; ++i, seq = (seq + 1) % 200) {
        auto f = DashFrame(seq, block, i == 5 ? 1023 : 612);
        ASSERT_TRUE(MPS::IsFrame(f.data()));
        mps->OnFrame(f.data(), t0 + 0.001 * i);  // a clock that barely moves: times come from the sequence
    }
    // One block a second: blocks end at sequence 199 and 49.
    ASSERT_EQ(GeValues(bed, "NIBP_SBP"), (std::vector<float>{120, 120}));
    EXPECT_TRUE(bed.Numbers("NIBP_DBP").empty());
    EXPECT_TRUE(bed.Numbers("NIBP_MBP").empty());
    EXPECT_TRUE(bed.Numbers("PLETH_SPO2").empty());
    EXPECT_FLOAT_EQ(bed.Numbers("BT")[0].value, 37.2f);
    EXPECT_EQ(GeValues(bed, "HR"), (std::vector<float>{-3, -3}));
    EXPECT_EQ(GeValues(bed, "RR"), (std::vector<float>{14, 14}));
    // A block's values take the time of its last frame, counted from the first frame received: i =
    // 47 gives 0.94 s and i = 97 gives 1.94 s. The clock passed in has moved by less than 0.1 s by
    // then, so arrival times would miss the tolerance.
    EXPECT_NEAR(bed.Numbers("HR")[0].time, t0 + 47 * 0.02, 1e-4);
    EXPECT_NEAR(bed.Numbers("HR")[1].time, t0 + 97 * 0.02, 1e-4);

    // ECG: 16 samples per four frames, written 64 at a time, gap where 1023 came.
    const auto ecg = bed.Waves("ECG");
    // 98 frames hold 24 whole groups of four, which makes 24 * 16 = 384 ECG samples or six writes
    // of 64. The last two frames wait in an unfinished group. PLETH gets 8 samples per group, 192
    // in all, hence its three writes.
    ASSERT_EQ(ecg.size(), 6u);
    EXPECT_EQ(ecg[0].samples.size(), 64u);
    EXPECT_NEAR(ecg[0].samples[0], 1.0f, 1e-4);
    // The first 64 samples are complete with the 16th frame, at 15 * 0.02 = 0.30 s. They last 64 /
    // 200 = 0.32 s, so the block starts 0.02 s before the first frame's own time.
    EXPECT_NEAR(ecg[0].time, t0 + 15 * 0.02 - 64.0 / 200, 1e-6);
    EXPECT_NEAR(ecg[1].time - ecg[0].time, 0.32, 1e-6);
    // Frame 5 is q = 1 of the second group: its values sit at 16 + 1, 4, 8, 12.
    for (size_t i : {17u, 21u, 25u, 29u})
        EXPECT_TRUE(std::isnan(ecg[0].samples[i])) << i;
    EXPECT_FALSE(std::isnan(ecg[0].samples[16]));
    const auto pleth = bed.Waves("PLETH");
    ASSERT_EQ(pleth.size(), 3u);
    EXPECT_EQ(pleth[0].samples.size(), 64u);
    EXPECT_FLOAT_EQ(pleth[0].samples[0], 20.0f);
    EXPECT_FLOAT_EQ(pleth[0].samples[4], 30.0f);
}

TEST(Dash2500Protocol, LostFramesLeaveGapsAndUnknownFields)
{
    DeviceBed bed;
    auto* mps = static_cast<MPS*>(bed.Add(new MPS));
    const auto block = DashBlock();
    const double t0 = 1700000000.0;
    // Frames 0..49 but 22 (HR's bytes 130, 131 at k = 43) and 5..7 lost.
    for (int seq = 0; seq < 50; ++seq)
        if (seq != 43 && (seq < 5 || seq > 7))
            mps->OnFrame(DashFrame(seq, block).data(), t0);
    EXPECT_TRUE(bed.Numbers("HR").empty()) << "a field from a lost frame is not known";
    EXPECT_EQ(GeValues(bed, "RR"), (std::vector<float>{14}));
    // Every frame came in at t0, yet the value lies 49 steps later. The sequence number alone
    // carries the time, across the lost frames too.
    EXPECT_NEAR(bed.Numbers("RR")[0].time, t0 + 49 * 0.02, 1e-6);
    // The frames after the loss keep their places in time.
    const auto ecg = bed.Waves("ECG");
    ASSERT_FALSE(ecg.empty());
    EXPECT_NEAR(ecg[0].time, t0 + 15 * 0.02 - 64.0 / 200, 1e-6);
    // Of the second group only frame 4 arrived. Its samples keep their places, and those of frames
    // 5 to 7 become NaN instead of being closed up, which would shift all later samples in time.
    EXPECT_TRUE(std::isnan(ecg[0].samples[16 + 1]));  // frame 5
    EXPECT_FALSE(std::isnan(ecg[0].samples[16 + 0]));

    // A frame whose CRC holds but whose sequence number is 200, and a frame
    // with a spoiled byte, are no frames.
    auto bad = DashFrame(10, block);
    // Every other check is made to hold: byte 17 is the complement of the sequence number (255 -
    // 200 = 55), and bytes 15 and 16 are the new CRC of bytes 1..14 and its complement. Only the
    // range check on 0..199 is left to refuse the frame.
    bad[0] = 200;
    bad[17] = 55;
    bad[15] = MPS::Crc8(&bad[1], 14);
    bad[16] = uint8_t(255 - bad[15]);
    EXPECT_FALSE(MPS::IsFrame(bad.data()));
    auto corrupt = DashFrame(10, block);
    // Byte 3 lies within bytes 1..14, which the CRC covers, so the stored CRC no longer matches.
    corrupt[3] ^= 0x10;
    EXPECT_FALSE(MPS::IsFrame(corrupt.data()));
}

TEST(Dash2500Protocol, APartlyFilledGroupIsWrittenWhenTheLineDrops)
{
    DeviceBed bed;
    auto* mps = static_cast<MPS*>(bed.Add(new MPS));
    const auto block = DashBlock();
    const double t0 = 1700000000.0;
    // A whole group (frames 0..3), then half of the next before the line drops.
    for (int seq = 0; seq < 6; ++seq)
        mps->OnFrame(DashFrame(seq, block).data(), t0);
    // Two groups come to at most 32 samples, short of the 64 that trigger a write, so nothing may
    // appear before Close.
    EXPECT_TRUE(bed.Waves("ECG").empty());
    mps->Close();
    const auto ecg = bed.Waves("ECG");
    ASSERT_EQ(ecg.size(), 1u);
    ASSERT_EQ(ecg[0].samples.size(), 32u);
    // The half group counts at its full length: its last frame would be number 7, at 0.14 s, and
    // 32 samples last 0.16 s, which leaves -0.02 s. That is the same start a full write of 64
    // would have had.
    EXPECT_NEAR(ecg[0].time, t0 - 0.02, 1e-6);  // where the sequence puts it
    // In the second group the samples of frames 4 and 5 sit at remainders 0 and 1 of four.
    // Remainders 2 and 3 belong to the frames that never came, and they are NaN.
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ(std::isnan(ecg[0].samples[i]), i >= 16 && i % 4 >= 2) << i;
    const auto pleth = bed.Waves("PLETH");
    ASSERT_EQ(pleth.size(), 1u);
    EXPECT_EQ(pleth[0].samples.size(), 16u);
    EXPECT_NEAR(pleth[0].time, t0 - 0.02, 1e-6);
}

// --- S/5 ---------------------------------------------------------------------

namespace {

// The arrival time is passed in by the caller, so the tests below set the pace of the line
// themselves without waiting.
void Feed(S5* s5, const std::vector<uint8_t>& bytes, double now)
{
    s5->Receive(bytes.data(), bytes.size(), now);
}

}  // namespace

TEST(S5Protocol, RequestsAsTheProtocolGivesThem)
{
    const S5::WaveList defaults{1, 4, 8, 9, 13, 0xFF, 0xFF, 0xFF};
    // The record begins with its own length, low byte first: 0x48 = 72 bytes, which is 4 + 10 + 8
    // + 22 + 8 + 20. The flags and the checksum are not counted in it.
    std::vector<uint8_t> expected = GeHex("7E48000009");
    expected.insert(expected.end(), 10, 0);
    for (uint8_t b : GeHex("01000000000000FF"))
        expected.push_back(b);
    expected.insert(expected.end(), 18 + 4, 0);
    for (uint8_t b : GeHex("010408090DFFFFFF"))
        expected.push_back(b);
    expected.insert(expected.end(), 20, 0);
    // The checksum is the sum of the record's bytes, of which the low byte is kept. Here the sum
    // is 0x471, so 0x71 is sent.
    expected.push_back(0x71);
    expected.push_back(0x7E);
    EXPECT_EQ(S5::FrameRecord(S5::BuildRequest(true, defaults)), expected);

    std::vector<uint8_t> values = GeHex("7E31000009");
    values.insert(values.end(), 10, 0);
    for (uint8_t b : GeHex("00000000000000FF"))
        values.push_back(b);
    values.insert(values.end(), 18, 0);
    for (uint8_t b : GeHex("0103000E0000000000"))
        values.push_back(b);
    // The same sum over this shorter record of 0x31 = 49 bytes gives 0x14B, so 0x4B is sent.
    values.push_back(0x4B);
    values.push_back(0x7E);
    EXPECT_EQ(S5::FrameRecord(S5::BuildRequest(false, defaults)), values);

    // Wave 11 takes the place of one 0xFF, which moves the checksum from 0x71 to 0x7D. That byte
    // has to be escaped as 7D 5D, so the frame is 72 + 2 flags + 2 = 76 bytes long. The list is
    // chosen to show that the checksum is escaped like the rest.
    const auto escaped = S5::FrameRecord(S5::BuildRequest(true, {1, 4, 8, 9, 13, 11, 0xFF, 0xFF}));
    ASSERT_EQ(escaped.size(), 76u);
    EXPECT_EQ(std::vector<uint8_t>(escaped.end() - 3, escaped.end()), GeHex("7D5D7E"));
}

TEST(S5Protocol, SettingsKeepTheWaveList)
{
    S5 s5;
    const struct {
        const char* wavs;
        S5::WaveList list;
    } cases[] = {
        {"", {1, 4, 8, 9, 13, 0xFF, 0xFF, 0xFF}},
        {"1,255,2", {1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"1,,2", {1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"1,2,", {1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {" 4,x,10,11,13,16,17,18,19,20", {4, 0, 10, 11, 13, 16, 17, 18}},
    };
    // An empty setting gives the default list. A 255 is left out and the list closes up, while an
    // empty or unreadable entry becomes 0 and keeps its place. A trailing comma adds nothing, and
    // entries after the eighth are cut off, as 19 and 20 are here.
    for (const auto& c : cases) {
        s5.LoadSettings({{"port", "COM1"}, {"wavs", c.wavs}, {"waveonly", "1"}});
        EXPECT_EQ(s5.GetWaveList(), c.list) << c.wavs;
        EXPECT_TRUE(s5.WaveOnly());
    }
    // Keys that are absent go back to their defaults instead of keeping what the last case loaded.
    // Saving then leaves out the 0xFF filling, so the text holds only the waves in use.
    s5.LoadSettings({{"port", "COM1"}});
    EXPECT_FALSE(s5.WaveOnly());
    EXPECT_EQ(s5.SaveSettings()["wavs"], "1,4,8,9,13");
    EXPECT_EQ(s5.SaveSettings()["waveonly"], "0");
}

TEST(S5Protocol, FramesAreCheckedBeforeUse)
{
    DeviceBed bed;
    auto* s5 = static_cast<S5*>(bed.Add(new S5));
    EXPECT_EQ(s5->tracks.size(), 310u);
    const double t0 = 1700000000.0;
    // A wave record whose PLETH samples hold 0x7E and 0x7D bytes (escaped on the line).
    std::vector<int16_t> pleth(20, 0x7E7D);
    pleth[3] = -32000;  // missing
    pleth[4] = -31999;  // a value
    const auto rec = S5Record(1, {{8, S5Wave(pleth)}});
    const auto frame = S5::FrameRecord(rec);
    std::vector<uint8_t> bytes = {0x0A, 0x0A};  // filler between frames
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    Feed(s5, bytes, t0);
    auto waves = bed.Waves("PLETH");
    ASSERT_EQ(waves.size(), 1u);
    // A block is taken to end when it arrives. Its 20 samples last 0.2 s, so it starts that much
    // before t0.
    EXPECT_NEAR(waves[0].time, t0 - 0.2, 1e-9);
    EXPECT_FLOAT_EQ(waves[0].samples[0], float(0x7E7D) * 0.01f);
    EXPECT_TRUE(std::isnan(waves[0].samples[3]));
    EXPECT_FLOAT_EQ(waves[0].samples[4], -319.99f);

    // A wrong checksum, a record length one off either way, and a frame
    // sharing its opening flag with the one before: all dropped and counted.
    auto badSum = frame;
    badSum[badSum.size() - 2] ^= 1;
    // The length is changed before the record is framed, so framing goes on around the altered
    // byte and it is the length that no longer fits what arrives. Both directions are tried,
    // because a check against only too long or only too short would let one of them through.
    auto shortLength = S5Record(1, {{8, S5Wave(pleth)}});
    shortLength[0] -= 1;
    auto longLength = S5Record(1, {{8, S5Wave(pleth)}});
    longLength[0] += 1;
    // Without its closing flag the first frame is ended by the opening flag of the second. That
    // flag is used up as an end, so the second record lies between frames and is dropped. With the
    // three bad frames this makes four drops.
    std::vector<uint8_t> shared = S5::FrameRecord(rec);
    shared.pop_back();
    const auto second = S5::FrameRecord(rec);
    shared.insert(shared.end(), second.begin(), second.end());  // 7E rec 7E rec 7E
    const uint64_t before = s5->DroppedFrames();
    for (const auto& f : {badSum, S5::FrameRecord(shortLength), S5::FrameRecord(longLength)})
        Feed(s5, f, t0 + 1);
    Feed(s5, shared, t0 + 2);
    EXPECT_EQ(bed.Waves("PLETH").size(), 2u) << "only the first of the shared-flag pair";
    EXPECT_EQ(s5->DroppedFrames(), before + 4);

    // A descriptor pointing past the frame is skipped before its count is read.
    auto outside = S5Record(1, {{8, S5Wave(pleth)}});
    outside[16] = 0xF0;
    Feed(s5, S5::FrameRecord(outside), t0 + 3);
    EXPECT_EQ(bed.Waves("PLETH").size(), 2u);

    // An endless frame is dropped at its bound, and the next one is read.
    std::vector<uint8_t> endless = {0x7E};
    // The filling holds no flag, so only the bound can end this frame. Ten bytes past
    // kMaxFrameBytes are enough to cross it.
    endless.insert(endless.end(), S5::kMaxFrameBytes + 10, 0x55);
    endless.push_back(0x7E);
    Feed(s5, endless, t0 + 4);
    Feed(s5, frame, t0 + 4.2);
    EXPECT_EQ(bed.Waves("PLETH").size(), 3u);
}

TEST(S5Protocol, BlocksKeepTheMonitorsPace)
{
    DeviceBed bed;
    auto* s5 = static_cast<S5*>(bed.Add(new S5));
    const double t0 = 1700000000.0;
    // ECG1 and PLETH in one record share one start, computed from ECG1.
    const auto rec =
        S5Record(1, {{1, S5Wave(std::vector<int16_t>(60, 1000))}, {8, S5Wave(std::vector<int16_t>(20, 500))}});
    const double arrivals[] = {0.2, 0.43, 0.61, 1.07 /* one frame lost */, 1.27, 4.0 /* far off: starts anew */};
    for (double a : arrivals)
        Feed(s5, S5::FrameRecord(rec), t0 + a);
    const auto ecg = bed.Waves("ECG1");
    const auto pleth = bed.Waves("PLETH");
    ASSERT_EQ(ecg.size(), 6u);
    // 60 samples of ECG1 last 0.2 s, and each block continues where the last one ended, so
    // arrivals at 0.43 and 0.61 still start at 0.2 and 0.4. The arrival at 1.07 points to a start
    // of 0.87 where 0.6 was due, so one whole block is skipped, giving 0.8. At 4.0 the start is
    // 2.6 s away from the expected 1.2, and it is taken from the arrival again.
    const double starts[] = {0, 0.2, 0.4, 0.8, 1.0, 3.8};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(ecg[i].time, t0 + starts[i], 1e-6) << i;
        EXPECT_NEAR(pleth[i].time, ecg[i].time, 1e-9) << i;
    }
    EXPECT_NEAR(ecg[0].samples[0], 1.0f, 1e-6);
}

TEST(S5Protocol, DisplayedValues)
{
    DeviceBed bed;
    auto* s5 = static_cast<S5*>(bed.Add(new S5));
    const double t = 1700000000.0;
    std::vector<uint8_t> sub(278, 0);
    // The hexadecimal digits 2, 7 and 0 pick the tracks for the three ST values that follow. 10,
    // -20 and 5 hundredths land in ST_II, ST_V and, for the digit 0, plain ST.
    S5Put(sub, 8, 0x0270);
    S5Put(sub, 10, 72);
    S5Put(sub, 12, 10);
    S5Put(sub, 14, -20);
    S5Put(sub, 16, 5);
    S5Put(sub, 18, -32001);  // RR: no value
    // The word at +4 of a pressure block names the site, and the track name joins it with the
    // channel number, as in ART3 and CVP5. Pressures are in hundredths, so 12000 is 120, while the
    // heart rate at +12 is taken as it is.
    S5Put(sub, 48 + 4, 1);   // channel 3: ART
    S5Put(sub, 48 + 6, 12000);
    S5Put(sub, 48 + 8, 8000);
    S5Put(sub, 48 + 10, 9300);
    S5Put(sub, 48 + 12, 72);
    S5Put(sub, 244 + 4, 2);  // channel 5: CVP, the mean alone
    S5Put(sub, 244 + 10, 800);
    S5Put(sub, 258 + 4, 9);  // channel 6: no site
    S5Put(sub, 258 + 10, 800);
    S5Put(sub, 90 + 4, 14);  // BT4
    S5Put(sub, 96, 3720);
    S5Put(sub, 98 + 4, 17);  // BT5
    S5Put(sub, 104, 3650);
    S5Put(sub, 106 + 4, 19);  // nothing
    S5Put(sub, 112, 3000);
    // The limit differs from that of the waveforms by one: there -32000 already means missing,
    // here it is still a value (-320) and -32001 is the first that is none. Sharing one limit
    // between the two would break one of the tests.
    S5Put(sub, 82, -32000);  // NIBP systolic: a value
    S5Put(sub, 84, -32001);  // no value
    // 500 is 5 percent, and the word at 148 is the ambient pressure in tenths, 7600 for 760 mmHg.
    // 5 percent of 760 gives the 38 mmHg expected for ETCO2_MMHG, and 1 percent gives 7.6 for
    // INCO2_MMHG.
    S5Put(sub, 142, 500);
    S5Put(sub, 144, 100);
    S5Put(sub, 148, 7600);
    S5Put(sub, 174, 5);
    S5Put(sub, 176, 600);
    // The mode decides where the ratio at 226 goes: with DBS the 45 is NMT_T2_T1, and in the TOF
    // round below the same 45 becomes NMT_T4_T1. The count in the word at 228 starts at bit 5 and
    // likewise goes to the track of the mode.
    sub[218] = 0x07;  // valid, DBS, 0 us
    S5Put(sub, 226, 45);
    S5Put(sub, 228, 2 << 5);
    s5->ParseDisplayedValues(sub.data(), t);
    EXPECT_EQ(GeValues(bed, "HR"), (std::vector<float>{72}));
    ASSERT_EQ(bed.Numbers("ST_II").size(), 1u);
    EXPECT_FLOAT_EQ(bed.Numbers("ST_II")[0].value, 0.1f);
    ASSERT_EQ(bed.Numbers("ST_V").size(), 1u);
    EXPECT_FLOAT_EQ(bed.Numbers("ST_V")[0].value, -0.2f);
    ASSERT_EQ(bed.Numbers("ST").size(), 1u);
    EXPECT_FLOAT_EQ(bed.Numbers("ST")[0].value, 0.05f);
    EXPECT_TRUE(bed.Numbers("RR").empty());
    EXPECT_EQ(GeValues(bed, "ART3_SBP"), (std::vector<float>{120}));
    EXPECT_EQ(GeValues(bed, "ART3_DBP"), (std::vector<float>{80}));
    EXPECT_EQ(GeValues(bed, "ART3_MBP"), (std::vector<float>{93}));
    EXPECT_EQ(GeValues(bed, "ART3_HR"), (std::vector<float>{72}));
    EXPECT_EQ(GeValues(bed, "CVP5"), (std::vector<float>{8}));
    EXPECT_TRUE(bed.Numbers("CVP6").empty());
    EXPECT_EQ(GeValues(bed, "BT4"), (std::vector<float>{37.2f}));
    EXPECT_EQ(GeValues(bed, "BT5"), (std::vector<float>{36.5f}));
    EXPECT_TRUE(bed.Numbers("BT6").empty());
    EXPECT_EQ(GeValues(bed, "NIBP_SBP"), (std::vector<float>{-320}));
    EXPECT_TRUE(bed.Numbers("NIBP_DBP").empty());
    EXPECT_EQ(GeValues(bed, "ETCO2_MMHG"), (std::vector<float>{38}));
    EXPECT_EQ(GeValues(bed, "ETCO2"), (std::vector<float>{5}));
    EXPECT_NEAR(bed.Numbers("INCO2_MMHG").at(0).value, 7.6f, 1e-4);
    EXPECT_EQ(GeTexts(bed, "AGENT_NAME"), (std::vector<std::string>{"DES"}));
    EXPECT_EQ(GeValues(bed, "AGENT_ET"), (std::vector<float>{6}));
    EXPECT_EQ(GeTexts(bed, "NMT_MODE"), (std::vector<std::string>{"DBS"}));
    EXPECT_EQ(GeValues(bed, "NMT_PULSE_WIDTH"), (std::vector<float>{0}));
    EXPECT_EQ(GeValues(bed, "NMT_T2_T1"), (std::vector<float>{45}));
    EXPECT_TRUE(bed.Numbers("NMT_T4_T1").empty());
    EXPECT_EQ(GeValues(bed, "NMT_DB_CNT"), (std::vector<float>{2}));
    EXPECT_EQ(GeValues(bed, "NMT_PTC_CNT"), (std::vector<float>{0}));
    EXPECT_NEAR(bed.Numbers("HR").at(0).time, t, 1e-9);

    // Ambient pressure invalid: no mmHg values, the percentages still; TOF
    // mode with the count word 0x7E60; a class-4 subrecord records nothing.
    S5Put(sub, 148, -32500);
    sub[218] = 0x03;
    // Bits 5 and 6 are set, which gives a count of 3, and the six bits from bit 9 up are all set,
    // which gives a current of 63. The earlier word, 2 << 5, had none of those upper bits, hence
    // the 0 before the 63.
    S5Put(sub, 228, 0x7E60);
    // Agent code 1 adds no name to AGENT_NAME, but the agent's value is still recorded, so the two
    // tracks differ in length afterwards.
    S5Put(sub, 174, 1);
    s5->ParseDisplayedValues(sub.data(), t + 1);
    EXPECT_EQ(bed.Numbers("ETCO2_MMHG").size(), 1u);
    EXPECT_EQ(bed.Numbers("ETCO2").size(), 2u);
    EXPECT_EQ(GeValues(bed, "NMT_TOF_CNT"), (std::vector<float>{3}));
    EXPECT_EQ(GeValues(bed, "NMT_CURRENT"), (std::vector<float>{0, 63}));
    EXPECT_EQ(GeValues(bed, "NMT_T4_T1"), (std::vector<float>{45}));
    EXPECT_EQ(bed.Texts("AGENT_NAME").size(), 1u);
    EXPECT_EQ(bed.Numbers("AGENT_ET").size(), 2u);
    // The class sits in the last byte of the subrecord. The values before it are unchanged and
    // would be recorded a third time if the class were not looked at first.
    sub[277] = 0x04;
    const size_t tracks = bed.TrackNames().size();
    s5->ParseDisplayedValues(sub.data(), t + 2);
    EXPECT_EQ(bed.Numbers("HR").size(), 2u);
    EXPECT_EQ(bed.TrackNames().size(), tracks);
}

// Opening sends the waveform request, then the displayed-values request;
// with the wave-only flag the second is never sent.
TEST(S5Protocol, OpeningSendsTheRequests)
{
    const S5::WaveList defaults{1, 4, 8, 9, 13, 0xFF, 0xFF, 0xFF};
    const auto waves = S5::FrameRecord(S5::BuildRequest(true, defaults));
    const auto values = S5::FrameRecord(S5::BuildRequest(false, defaults));
    for (bool waveOnly : {false, true}) {
        SCOPED_TRACE(waveOnly);
        // The peer sends nothing and only holds the line open, so what it receives is the opening
        // alone. The comparison below is exact, so a byte sent on closing would fail it too.
        DevicePeer peer(PeerMode::Pty, PeerScript().Sleep(1.5));
        DeviceBed bed;
        auto* s5 = static_cast<S5*>(bed.Create("GE : Bx50"));
        ASSERT_NE(s5, nullptr);
        // Has to be set before Connect, since the requests go out while the device opens.
        s5->SetWaveOnly(waveOnly);
        s5->port = peer.Endpoint();
        ASSERT_TRUE(bed.Connect(s5));
        bed.Disconnect(s5);
        std::string expected(waves.begin(), waves.end());
        if (!waveOnly)
            expected.append(values.begin(), values.end());
        EXPECT_EQ(peer.Finish().received, expected);
    }
}

// --- Solar 8000 / Dash ----------------------------------------------------------

namespace {

struct FedSolar : Solar8000 {
    // Only puts the bytes in the receive buffer. Nothing is decoded until ProcessInput is called,
    // which lets a test place noise, a reply and trailing bytes together before the decoder looks
    // at them.
    void Feed(const std::vector<uint8_t>& bytes) { AppendReceived(bytes.data(), bytes.size()); }
};

}  // namespace

TEST(SolarProtocol, RequestAndReplies)
{
    const auto request = GE::Request();
    ASSERT_EQ(request.size(), 62u);
    std::vector<uint8_t> expected(62, 0);
    expected[0] = 0x40;
    expected[13] = 0xCA;
    expected[15] = 0x23;
    expected[17] = 0x01;
    expected[60] = 0xF4;
    expected[61] = 0xCC;
    EXPECT_EQ(request, expected);

    DeviceBed bed;
    auto* ge = static_cast<FedSolar*>(bed.Add(new FedSolar));
    // Noise, then a reply, then bytes after it: decoded in one call.
    std::vector<uint8_t> bytes = {1, 2, 3};
    const auto reply = SolarReply(1, 6, {SolarBlock(54, {{4, 38}, {12, 209}})});
    bytes.insert(bytes.end(), reply.begin(), reply.end());
    bytes.insert(bytes.end(), {9, 9, 9, 9});
    ge->Feed(bytes);
    ge->ProcessInput();
    // Only the three noise bytes in front are counted. The four bytes behind the reply are not
    // counted as dropped at this point, and the next reply has to be found behind them.
    EXPECT_EQ(ge->DroppedBytes(), 3u);
    EXPECT_EQ(GeTexts(bed, "ALARM_STATUS"), (std::vector<std::string>{"SILENCED"}));
    EXPECT_EQ(GeTexts(bed, "ALARM_LEVEL"), (std::vector<std::string>{"WARNING"}));
    EXPECT_EQ(GeValues(bed, "ETCO2"), (std::vector<float>{38}));
    EXPECT_EQ(GeValues(bed, "FEO2"), (std::vector<float>{20.9f}));

    // A block count that does not fit the length: alarm fields only. Unknown
    // codes record no alarm text. A header announcing no data is skipped.
    ge->Feed(SolarReply(6, 3, {SolarBlock(54, {{4, 40}}), SolarBlock(54, {{4, 41}})}, -1));
    ge->ProcessInput();
    EXPECT_EQ(bed.Texts("ALARM_STATUS").size(), 1u);
    EXPECT_EQ(bed.Texts("ALARM_LEVEL").size(), 1u);
    EXPECT_EQ(bed.Numbers("ETCO2").size(), 1u);
    auto empty = SolarReply(1, 4, {});
    // Bytes 58 and 59 are the length, high byte first, and this makes it zero. The alarm codes in
    // this header, 1 and 4, would be valid ones, but the texts checked below show that they were
    // not recorded.
    empty[59] = 0;
    ge->Feed(empty);
    ge->ProcessInput();
    ge->Feed(SolarReply(2, 7, {SolarBlock(54, {{4, 42}})}));
    ge->ProcessInput();
    EXPECT_EQ(GeTexts(bed, "ALARM_STATUS"), (std::vector<std::string>{"SILENCED", "PAUSED"}));
    EXPECT_EQ(GeValues(bed, "ETCO2"), (std::vector<float>{38, 42}));

    // A length beyond the most a reply can hold is no header: the reply
    // right after it is still read.
    auto huge = SolarReply(1, 4, {SolarBlock(54, {{4, 43}})});
    // Sets the high byte, so the length is at least 0xFF00 = 65280. If it were believed, the
    // decoder would wait for that many bytes and take the next reply for data. The 43 is lost with
    // its header, and the 44 arrives.
    huge[58] = 0xFF;
    auto next = SolarReply(2, 7, {SolarBlock(54, {{4, 44}})});
    huge.insert(huge.end(), next.begin(), next.end());
    ge->Feed(huge);
    ge->ProcessInput();
    EXPECT_EQ(GeValues(bed, "ETCO2"), (std::vector<float>{38, 42, 44}));
}

TEST(SolarProtocol, ParameterBlocks)
{
    // Words come high byte first and are signed. 0x8007 is -32761 and means no value, while 0x8008
    // is -32760 and is the lowest real one. For bytes the same edge lies between 0x81 (-127) and
    // 0x82 (-126, scaled to -12.6).
    EXPECT_TRUE(std::isnan(GE::WordValue(GeHex("8007").data(), 1)));
    EXPECT_FLOAT_EQ(GE::WordValue(GeHex("8008").data(), 1), -32760);
    EXPECT_TRUE(std::isnan(GE::ByteValue(0x81, 0.1f)));
    EXPECT_FLOAT_EQ(GE::ByteValue(0x82, 0.1f), -12.6f);

    DeviceBed bed;
    auto* ge = static_cast<GE*>(bed.Add(new Solar8000));
    const double now = ClockNow();
    ge->ParseParam(SolarBlock(77, {{4, 100}}, 5).data(), now);  // CVP 100: not recorded
    ge->ParseParam(SolarBlock(78, {{4, 99}}, 5).data(), now);   // CVP is slot 0's: slot 1 records nothing
    EXPECT_TRUE(bed.Numbers("CVP").empty());
    ge->ParseParam(SolarBlock(77, {{4, 99}}, 5).data(), now);
    EXPECT_EQ(GeValues(bed, "CVP"), (std::vector<float>{99}));
    // The rule that the oxygen setting must be above 0 drops that one field only. The other field
    // of the same block is still recorded.
    ge->ParseParam(SolarBlock(221, {{18, 0}, {4, 5}}).data(), now);
    EXPECT_TRUE(bed.Numbers("VENT_SET_FIO2").empty());
    EXPECT_EQ(GeValues(bed, "VENT_TOTAL_PEEP"), (std::vector<float>{5}));
    auto spo2 = SolarBlock(45, {{4, 97}});
    // The flag word is read low byte first, unlike the other words of a block: 0x01 + 0x02 * 256 =
    // 513.
    spo2[28] = 0x01;
    spo2[29] = 0x02;
    spo2[47] = 13;  // no text
    ge->ParseParam(spo2.data(), now);
    EXPECT_EQ(GeValues(bed, "PLETH_FLAG"), (std::vector<float>{513}));
    EXPECT_TRUE(bed.Texts("MSG_SPO2").empty());
    auto ecg = SolarBlock(58, {{4, 60}});
    ecg[13] = 0x82;
    ge->ParseParam(ecg.data(), now);
    EXPECT_TRUE(bed.Texts("MSG_ECG").empty());
    EXPECT_EQ(GeValues(bed, "HR"), (std::vector<float>{60}));
    EXPECT_EQ(GeValues(bed, "ST_II"), (std::vector<float>{-12.6f}));
    // Kinds 197, 198 and 199 are GAS1, GAS2 and GAS3, and the word at 12 holds the agent code.
    // Without a known agent the values would have no meaning, so the code is looked at before
    // anything of the block is recorded.
    ge->ParseParam(SolarBlock(197, {{12, 3}, {14, 150}}).data(), now);  // unknown agent: nothing
    EXPECT_TRUE(bed.Numbers("GAS1_EXPIRED").empty());
    ge->ParseParam(SolarBlock(198, {{12, 12}, {14, 150}}).data(), now);
    EXPECT_EQ(GeTexts(bed, "GAS2_AGENT"), (std::vector<std::string>{"Sevoflurane"}));
    EXPECT_EQ(GeValues(bed, "GAS2_EXPIRED"), (std::vector<float>{1.5f}));
}

// One row per way a block's field is read: its coding, scale, numbered
// name and rule.
TEST(SolarProtocol, EachFieldIsReadByItsCodingAndRule)
{
    struct Case {
        // More than a label for the trace: the log check at the end of the loop expects the
        // message about a dropped gas block exactly for rows whose text contains "unknown agent".
        // Rewording such a row changes what is expected of it.
        const char* what;
        int kind;
        // Single bytes at their offsets in the block. Giving them raw keeps the byte order under
        // test: 0x01, 0x73 is 371 and in tenths 37.1, while the flag bytes 0x02, 0x01 give 2 + 256
        // = 258.
        std::vector<std::pair<size_t, uint8_t>> bytes;
        const char* track;
        std::vector<float> values;            // for a number track
        std::vector<std::string> texts = {};  // for a text track
    };
    const Case cases[] = {
        {"a word", 24, {{6, 0x00}, {7, 0x78}}, "NIBP_SBP", {120}},
        {"a negative word", 221, {{4, 0xFF}, {5, 0xFE}}, "VENT_TOTAL_PEEP", {-2}},
        {"a scaled word", 35, {{4, 0x01}, {5, 0x73}}, "BT1", {37.1f}},
        {"a scaled byte", 224, {{23, 0x05}}, "ST_AVF", {0.5f}},
        {"flags, low byte first", 208, {{28, 0x02}, {29, 0x01}}, "PLETH_FLAG", {258}},
        {"a numbered name", 142, {{22, 0x00}, {23, 0x0A}}, "EEG3_BETA", {1}},
        {"a value that must be above 0", 221, {{18, 0x00}, {19, 0x15}}, "VENT_SET_FIO2", {21}},
        {"a value not above 0", 221, {{18, 0xFF}, {19, 0xFF}}, "VENT_SET_FIO2", {}},
        {"the first message", 34, {{47, 1}}, "MSG_RESP", {}, {"Cardifact"}},
        {"the last message", 34, {{47, 6}}, "MSG_RESP", {}, {"leads fail"}},
        {"a code past the messages", 34, {{47, 7}}, "MSG_RESP", {}, {}},
        {"no message", 58, {{49, 0}}, "MSG_ECG", {}, {}},
        {"a known agent", 199, {{13, 6}, {16, 0x00}, {17, 0x32}}, "GAS3_INSPIRED", {0.5f}},
        {"an unknown agent: nothing of the block", 199, {{13, 5}, {16, 0x00}, {17, 0x32}}, "GAS3_INSPIRED", {}},
        {"a kind not read", 100, {{4, 0x00}, {5, 0x10}}, "HR", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        DeviceBed bed;
        auto* ge = static_cast<GE*>(bed.Add(new Solar8000));
        auto block = SolarBlock(c.kind, {});
        for (auto [at, v] : c.bytes)
            block[at] = v;
        ge->ParseParam(block.data(), ClockNow());
        // Rows with neither values nor texts expect nothing at all on the track, so they take the
        // other branch, where both lists are compared and an unexpected entry of either type
        // fails.
        if (c.texts.empty() && !c.values.empty()) {
            const auto got = GeValues(bed, c.track);
            ASSERT_EQ(got.size(), c.values.size());
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_FLOAT_EQ(got[i], c.values[i]);
        } else {
            EXPECT_TRUE(GeValues(bed, c.track).empty());
            EXPECT_EQ(GeTexts(bed, c.track), c.texts);
        }
        // A block left out whole says so, naming the field.
        EXPECT_EQ(log.Contains("1 gas blocks whose agent code (GASn_AGENT) names no agent dropped"),
                  std::string(c.what).find("unknown agent") != std::string::npos);
    }
}

TEST(SolarProtocol, PressuresNameTheAnalogBoardsChannels)
{
    DeviceBed bed;
    auto* ge = static_cast<GE*>(bed.Add(new Dash));
    // A bare device with this model name and eight channels stands in for the analog board. The
    // monitor's driver finds it in the same bed and sets its channelTracks, so the board has to be
    // added before the first pressure block is parsed.
    auto* board = new DEVICE;
    board->model = "OXUADC";
    board->channelCount = 8;
    bed.Add(board);
    const double t0 = SteadyNow();
    ge->ParseParam(SolarBlock(77, {{4, 93}, {6, 120}, {8, 80}}, 2).data(), t0);  // slot 0: ART
    // Slot 0 belongs to channel 2 of the board and slot 1 to channel 6. The site code in the
    // block, 2 for ART and 3 for PAP, decides which track the channel shows.
    ASSERT_NE(board->channelTracks.at(2), nullptr);
    EXPECT_EQ(board->channelTracks[2]->name, "ART");
    EXPECT_EQ(GeValues(bed, "ART_SBP"), (std::vector<float>{120}));
    ge->ParseParam(SolarBlock(78, {{4, 20}}, 3).data(), t0);  // slot 1: PAP
    EXPECT_EQ(board->channelTracks.at(6)->name, "PAP");
    // Two slots may not both feed ART. Slot 1 loses its label and its channel is cleared instead
    // of keeping the old PAP, which would put a wrong name on the signal. The 90 is not recorded,
    // so ART_MBP keeps its single value.
    ge->ParseParam(SolarBlock(78, {{4, 90}}, 2).data(), t0);  // slot 1 reports ART, still slot 0's
    EXPECT_EQ(board->channelTracks.at(6), nullptr);
    EXPECT_EQ(ge->SlotLabel(1), "");
    EXPECT_EQ(bed.Numbers("ART_MBP").size(), 1u);
    ge->ParseParam(SolarBlock(178, {{4, 5}}, 19).data(), t0);  // slot 5: records, names nothing
    EXPECT_EQ(GeValues(bed, "RAP"), (std::vector<float>{5}));
    // Slot 1 silent for over a minute: its channel shows PLETH again.
    ge->ParseParam(SolarBlock(78, {{4, 20}}, 3).data(), t0);
    // The block comes from another kind, not from slot 1. Silence is noticed when any such block
    // arrives, by comparing its time with the slot's last report 61 s earlier, so the test needs
    // no waiting.
    ge->ParseParam(SolarBlock(238, {{4, 12}}).data(), t0 + 61);
    ASSERT_NE(board->channelTracks.at(6), nullptr);
    EXPECT_EQ(board->channelTracks[6]->name, "PLETH");
    EXPECT_EQ(ge->SlotLabel(1), "");
}

TEST(SolarProtocol, APressureSlotTimesOutByTheSteadyClock)
{
    // The minute a slot may stay silent is the steady clock's: steps of the
    // computer's clock either way neither end it early nor hold it.
    FakeClock clock;
    DeviceBed bed;
    auto* ge = static_cast<FedSolar*>(bed.Add(new FedSolar));
    auto* board = new DEVICE;
    board->model = "OXUADC";
    board->channelCount = 8;
    bed.Add(board);
    const auto reply = [&](const std::vector<uint8_t>& block) {
        ge->Feed(SolarReply(1, 6, {block}));
        ge->ProcessInput();
    };
    reply(SolarBlock(78, {{4, 20}}, 3));  // slot 1: PAP
    ASSERT_NE(board->channelTracks.at(6), nullptr);
    // Each step would upset a timeout kept by the computer's clock: 61 s forward would end the
    // slot early, and an hour back would hold it far too long. The steady clock moves by only 1 s
    // per round, 3 s in all.
    for (const double step : {61.0, -3600.0, 3600.0 + 61}) {
        clock.SetWall(clock.Wall() + step);
        clock.Advance(1);
        reply(SolarBlock(54, {{4, 38}}));
        ASSERT_NE(board->channelTracks.at(6), nullptr) << "a step of " << step << " s";
        EXPECT_EQ(board->channelTracks[6]->name, "PAP") << "a step of " << step << " s";
        EXPECT_EQ(ge->SlotLabel(1), "PAP");
    }
    // Brings the steady time since the PAP report to 63 s. The block that follows is not a
    // pressure block, so it does not renew slot 1.
    clock.Advance(60);
    reply(SolarBlock(54, {{4, 38}}));
    ASSERT_NE(board->channelTracks.at(6), nullptr);
    EXPECT_EQ(board->channelTracks[6]->name, "PLETH");
    EXPECT_EQ(ge->SlotLabel(1), "");
}

// --- the monitors played by the simulator ------------------------------------

namespace {

struct GeSimCase {
    const char* protocol;
    const char* label;
    const char* track;  // one value per cycle
    float value;
};

// The order matters: the fault tests take rows 0 to 2 by index, the silence test does the same,
// and row 3 is run on its own. A new row belongs at the end, with the suites below extended to
// reach it.
const GeSimCase kGeSimCases[] = {
    {"dash2500", "GE : Dash2500", "HR", 72},
    {"s5", "GE : Bx50", "HR", 72},
    {"solar", "GE : Solar8000", "HR", 72},
    {"solar", "GE : Dashx000", "PLETH_SPO2", 97},
};

// The values are those the simulator plays for each protocol. Reading with at(0) makes an empty
// track throw and fail the test, where an index would read past the end. An ASSERT here leaves
// only this helper, not the test that called it.
void CheckGeValues(const DeviceBed& bed, const std::string& protocol)
{
    if (protocol == "dash2500") {
        EXPECT_EQ(bed.Numbers("NIBP_SBP").at(0).value, 120);
        EXPECT_EQ(bed.Numbers("PLETH_SPO2").at(0).value, 97);
        EXPECT_FLOAT_EQ(bed.Numbers("BT").at(0).value, 37.2f);
        EXPECT_EQ(bed.Numbers("RR").at(0).value, 14);
        const auto ecg = bed.Samples("ECG");
        ASSERT_GE(ecg.size(), 64u);
        EXPECT_NEAR(ecg[0], 1.0f, 1e-4);
        EXPECT_FLOAT_EQ(bed.Samples("PLETH").at(0), 20.0f);
    } else if (protocol == "s5") {
        EXPECT_FLOAT_EQ(bed.Numbers("ART1_SBP").at(0).value, 120);
        EXPECT_FLOAT_EQ(bed.Numbers("CVP2").at(0).value, 8);
        EXPECT_FLOAT_EQ(bed.Numbers("BT_ESO").at(0).value, 37.2f);
        EXPECT_FLOAT_EQ(bed.Numbers("ETCO2_MMHG").at(0).value, 38);
        EXPECT_EQ(bed.Texts("AGENT_NAME").at(0).text, "DES");
        EXPECT_EQ(bed.Numbers("NMT_TOF_CNT").at(0).value, 4);
        const auto ecg = bed.Samples("ECG1");
        ASSERT_GE(ecg.size(), 60u);
        EXPECT_NEAR(ecg[0], 1.0f, 1e-6);
        // The simulator plays one missing sample at this place, so the gap is checked through the
        // whole path from line to track.
        EXPECT_TRUE(std::isnan(ecg[7]));
        EXPECT_FLOAT_EQ(bed.Samples("IBP1").at(0), 120);
        EXPECT_FLOAT_EQ(bed.Samples("AWP").at(0), 10);
    } else {
        EXPECT_EQ(bed.Texts("ALARM_STATUS").at(0).text, "SILENCED");
        EXPECT_EQ(bed.Texts("ALARM_LEVEL").at(0).text, "WARNING");
        EXPECT_EQ(bed.Texts("MSG_ECG").at(0).text, "Normal rhythm");
        EXPECT_EQ(bed.Texts("MSG_SPO2").at(0).text, "Probe off patient");
        EXPECT_FLOAT_EQ(bed.Numbers("ST_I").at(0).value, 1.2f);
        EXPECT_TRUE(bed.Numbers("ST_II").empty());
        EXPECT_EQ(bed.Numbers("ART_SBP").at(0).value, 120);
        EXPECT_EQ(bed.Numbers("NIBP_DBP").at(0).value, 80);
        EXPECT_FLOAT_EQ(bed.Numbers("FIO2").at(0).value, 20.9f);
        EXPECT_FLOAT_EQ(bed.Numbers("BT1").at(0).value, 37.2f);
        EXPECT_TRUE(bed.Numbers("BT2").empty());
        EXPECT_EQ(bed.Texts("GAS1_AGENT").at(0).text, "Sevoflurane");
        EXPECT_FLOAT_EQ(bed.Numbers("GAS1_INSPIRED").at(0).value, 1.8f);
    }
}

class GeMonitorSim : public testing::TestWithParam<std::tuple<size_t, std::string>> {};

}  // namespace

// Each protocol played by its simulator at the monitor's pace, good and with
// one corrupted, cut or flooded cycle: the values of the good cycles arrive,
// those of the spoiled one do not, and what was dropped reaches the log.
TEST_P(GeMonitorSim, RecordsWhatTheMonitorSent)
{
    const auto& [index, fault] = GetParam();
    const GeSimCase& c = kGeSimCases[index];
    LogCapture log;
    std::vector<std::string> args = {c.protocol, "--period", "1", "--fault-at", "1"};
    if (fault != "none")
        args.insert(args.end(), {"--fault", fault});
    DevicePeer peer = DevicePeer::Simulator("ge_monitor_sim.py", args);
    DeviceBed bed;
    DEVICE* d = bed.Create(c.label);
    ASSERT_NE(d, nullptr);
    d->port = peer.Endpoint();
    const double opened = ClockNow();
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("CYCLE 3", 60000));
    // One spoiled cycle out of three leaves two good values. The tracks are polled after the
    // simulator reports its cycle, since the driver may still be decoding the bytes.
    const size_t expected = fault == "none" ? 3 : 2;
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers(c.track).size() >= expected; }));
    bed.Disconnect(d);
    const auto values = bed.Numbers(c.track);
    for (const auto& v : values) {
        EXPECT_EQ(v.value, c.value);
        EXPECT_GT(v.time, opened - 1);
        EXPECT_LT(v.time, ClockNow() + 1);
    }
    // Times must strictly rise also across the spoiled cycle, so a driver that resumes at the old
    // place in time or writes a value twice fails here.
    for (size_t i = 1; i < values.size(); ++i)
        EXPECT_GT(values[i].time, values[i - 1].time);
    CheckGeValues(bed, c.protocol);
    if (fault != "none")
        EXPECT_TRUE(log.Contains("dropped")) << "the dropped bytes or frames are counted in the log";
    // Taken after Disconnect, so that the commands sent on closing are included.
    const auto sent = peer.Finish().received;
    if (std::string(c.protocol) == "dash2500") {
        const std::string text(sent.begin(), sent.end());
        // rfind with position 0 can match only at the very start, so this asks whether the traffic
        // begins with the three opening commands in this order.
        EXPECT_EQ(
            text.rfind(MPS::CommandBytes(" *Y0") + MPS::CommandBytes(" *XKL---------") + MPS::CommandBytes(" *Y9999"),
                       0),
            0u);
        // The driver sends " *Y0" again when it closes. Seven is the length of that command: four
        // characters, two check bytes and the 0x0D.
        EXPECT_EQ(text.substr(text.size() - 7), MPS::CommandBytes(" *Y0"));
    }
}

// Three protocols times four faults give twelve tests, named like dash2500_corrupt. Names must be
// unique within a suite, and row 3 shares the protocol "solar" with row 2, so it gets an
// instantiation and a name of its own.
INSTANTIATE_TEST_SUITE_P(Faults, GeMonitorSim,
                         testing::Combine(testing::Range<size_t>(0, 3),
                                          testing::Values("none", "corrupt", "cut", "flood")),
                         [](const auto& info) {
                             return std::string(kGeSimCases[std::get<0>(info.param)].protocol) + "_" +
                                    std::get<1>(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(Dash, GeMonitorSim, testing::Values(std::make_tuple(size_t(3), std::string("none"))),
                         [](const auto&) { return std::string("dashx000"); });

// A monitor that falls silent is closed by the bed's watchdog and opened
// again; the values go on after the silence, which lasts until the
// watchdog has closed the device.
TEST(GeMonitorSimSilence, WatchdogReopensASilentMonitor)
{
    for (const auto& c : {kGeSimCases[0], kGeSimCases[1], kGeSimCases[2]}) {
        SCOPED_TRACE(c.protocol);
        DevicePeer peer = DevicePeer::Simulator("ge_monitor_sim.py", {c.protocol, "--period", "1", "--fault", "silence",
                                                                      "--fault-at", "1", "--silence", "talk"});
        DeviceBed bed;
        DEVICE* d = bed.Create(c.label);
        ASSERT_NE(d, nullptr);
        d->port = peer.Endpoint();
        // Twice the simulator's period, so the normal pause between cycles does not trip the
        // watchdog but the silence does.
        d->noDataTimeout = 2;
        bool resumed = false, told = false;
        // The condition is polled while the watchdog works. "talk" is sent once, and only after
        // the device was seen closed, so the simulator cannot break its silence before the
        // watchdog has acted.
        ASSERT_TRUE(bed.WatchdogReopens(d, [&] {
            if (!told && d->GetState() == DEVICE::STATE_CLOSED) {
                peer.SendLine("talk");
                told = true;
            }
            // The wait is kept short so that polling goes on, and once the cycle was seen the
            // result stays true without waiting again. Two values are then required, since one
            // alone could date from before the silence.
            resumed = resumed || (told && peer.WaitFor("CYCLE 2", 10));
            return resumed && bed.Numbers(c.track).size() >= 2;
        }));
        bed.Disconnect(d);
        peer.Finish();
    }
}
