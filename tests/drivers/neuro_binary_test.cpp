// The brain and PPG monitors of binary and ESC-separated protocols (BIS and
// A-2000, Inbody, CAI, Laxtha, NirsitON): their frames decoded in a bed, then
// each driver against a pseudo-terminal or a loopback connection playing the
// monitor at its pace. Frames are built here byte by byte from the monitors'
// layouts, independently of the drivers' own encoders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/special/BIS.h"
#include "drivers/special/CAIS.h"
#include "drivers/special/Inbody.h"
#include "drivers/special/Laxtha.h"
#include "drivers/special/NirsitON.h"
#include "stream_frames.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/DriverChecks.h"
#include "support/FakeClock.h"
#include "support/FedDriver.h"
#include "support/LogCapture.h"
#include "support/PlayedDevice.h"

using namespace medra::test;

namespace {

using ByteVec = std::vector<uint8_t>;

void Le(ByteVec& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::string Str(const ByteVec& b)
{
    return std::string(b.begin(), b.end());
}

// Raw EEG (message 50): C channels, rate word R, R/8 samples per channel,
// sample i of channel c = base + 100 c + i.
ByteVec BisRaw(uint16_t channels, uint16_t rate, int16_t base)
{
    ByteVec p;
    Le(p, channels, 2);
    Le(p, rate, 2);
    for (int i = 0; i < rate / 8; ++i)
        for (int c = 0; c < channels; ++c)
            Le(p, static_cast<uint16_t>(base + 100 * c + i), 2);
    return p;
}

}  // namespace

TEST(NeuroBinaryDrivers, BisCommandBytes)
{
    // Command 111 with 80 00: header, payload and the sum 0x0104 of bytes 2..21.
    ByteVec expected{0xBA, 0xAB, 0x00, 0x00, 0x0E, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00,
                     0x6F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x80, 0x00, 0x04, 0x01};
    EXPECT_EQ(BuildBisPacket(0, 111, 0, {0x80, 0x00}), expected);
    EXPECT_EQ(frames::BisPacket(111, 0, {0x80, 0x00}, 0), expected);
}

TEST(NeuroBinaryDrivers, BisProcessedValuesAndTheirTimes)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<Fed<BIS>*>(bed.Add(new Fed<BIS>));
    d->Feed(frames::BisPacket(52, 10, frames::BisProcessed()));
    clock.Advance(3);
    d->Feed(frames::BisPacket(52, 13, frames::BisProcessed(-32768)));  // BIS missing; 3 numbers on: 3 s on
    clock.Advance(1);
    d->Feed(frames::BisPacket(52, 20, frames::BisProcessed(500)));  // a gap: stamped now - 1 s again

    auto bis = bed.Numbers("BIS");
    ASSERT_EQ(bis.size(), 2u);
    EXPECT_FLOAT_EQ(bis[0].value, 45.6f);
    EXPECT_DOUBLE_EQ(bis[0].time, 1700000000.0 - 1);
    EXPECT_FLOAT_EQ(bis[1].value, 50.0f);
    EXPECT_DOUBLE_EQ(bis[1].time, 1700000004.0 - 1);
    auto sr = bed.Numbers("SR");
    ASSERT_EQ(sr.size(), 3u);
    EXPECT_DOUBLE_EQ(sr[1].time, 1700000000.0 - 1 + 3);
    EXPECT_FLOAT_EQ(sr[0].value, 12.3f);
    EXPECT_FLOAT_EQ(bed.Numbers("SEF").at(0).value, 15.5f);
    EXPECT_FLOAT_EQ(bed.Numbers("TOTPOW").at(0).value, 60.25f);
    EXPECT_FLOAT_EQ(bed.Numbers("EMG").at(0).value, 30.5f);
    EXPECT_FLOAT_EQ(bed.Numbers("SQI").at(0).value, 90.0f);
    EXPECT_TRUE(bed.Numbers("IMP").empty());
}

TEST(NeuroBinaryDrivers, BisRawEegNeedsItsScaleAndKeepsItsPace)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<Fed<BIS>*>(bed.Add(new Fed<BIS>));
    d->Feed(frames::BisPacket(50, 1, BisRaw(2, 128, 20)));  // before any scale: not posted
    EXPECT_TRUE(bed.Waves("EEG1_WAV").empty());
    d->Feed(frames::BisPacket(52, 1, frames::BisProcessed()));  // scale 0.5, offset 10
    d->Feed(frames::BisPacket(50, 2, BisRaw(2, 128, 20)));
    d->Feed(frames::BisPacket(50, 3, BisRaw(2, 128, 30)));
    clock.Advance(1);
    d->Feed(frames::BisPacket(50, 5, BisRaw(1, 128, 40)));  // one channel only, after a gap
    auto eeg1 = bed.Waves("EEG1_WAV");
    auto eeg2 = bed.Waves("EEG2_WAV");
    ASSERT_EQ(eeg1.size(), 3u);
    ASSERT_EQ(eeg2.size(), 2u);
    ASSERT_EQ(eeg1[0].samples.size(), 16u);
    EXPECT_FLOAT_EQ(eeg1[0].samples[0], (20 - 10) * 0.5f);
    EXPECT_FLOAT_EQ(eeg1[0].samples[15], (35 - 10) * 0.5f);
    EXPECT_FLOAT_EQ(eeg2[0].samples[1], (121 - 10) * 0.5f);
    EXPECT_DOUBLE_EQ(eeg1[1].time - eeg1[0].time, 0.125);
    EXPECT_DOUBLE_EQ(eeg1[2].time, 1700000001.0 - 1);
    // A gap with the clock standing still never stamps a block before the last one's end.
    d->Feed(frames::BisPacket(50, 9, BisRaw(2, 128, 40)));
    eeg1 = bed.Waves("EEG1_WAV");
    ASSERT_EQ(eeg1.size(), 4u);
    EXPECT_DOUBLE_EQ(eeg1[3].time, eeg1[2].time + 0.125);
}

TEST(NeuroBinaryDrivers, BisBadPacketsAreDroppedCountedAndSkipped)
{
    LogCapture log;
    DeviceBed bed;
    auto* d = static_cast<Fed<BIS>*>(bed.Add(new Fed<BIS>));
    ByteVec stream{0x01, 0x02, 0xBA, 0x00, 0x55};  // noise and a lone 0xBA
    ByteVec good = frames::BisPacket(52, 1, frames::BisProcessed());
    ByteVec badSum = good;
    badSum.back() ^= 0xFF;
    ByteVec badLength = frames::BisPacket(52, 2, frames::BisProcessed());
    badLength[18] = 0x10;  // P differs from L - 12
    ByteVec tooShort{0xBA, 0xAB, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ByteVec hugeRaw = frames::BisPacket(50, 1, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2});  // counts beyond the bytes
    ByteVec flipped = frames::BisPacket(52, 3, frames::BisProcessed());
    flipped[5] ^= 0x40;  // one bit of the length: 16 KiB more than the packet
    for (const ByteVec* b : {&badSum, &badLength, &tooShort, &flipped, &hugeRaw, &good, &good})
        stream.insert(stream.end(), b->begin(), b->end());
    d->Feed(stream);
    // Every damaged packet costs only itself: both good ones after it count.
    EXPECT_EQ(bed.Numbers("BIS").size(), 2u);
    EXPECT_EQ(d->BytesWaiting(), 0u);
    EXPECT_TRUE(log.Contains("packets with a bad length or checksum dropped"));
    EXPECT_EQ(log.Count("dropped"), 1u);  // one line; the rest waits a minute or the close
    d->Close();
    EXPECT_EQ(log.Count("dropped"), 2u);
    EXPECT_TRUE(log.Contains("bytes outside packets dropped"));
}

TEST(NeuroBinaryDrivers, BisOverAPseudoTerminal)
{
    // The monitor stays silent until the driver has asked for data (the
    // two requests, whatever their packet numbers); then it sends processed
    // variables and two seconds of raw EEG at 57600 baud.
    ByteVec data = frames::BisPacket(52, 1, frames::BisProcessed());
    for (uint16_t s = 1; s <= 16; ++s) {
        ByteVec raw = frames::BisPacket(50, s, BisRaw(2, 128, static_cast<int16_t>(s)));
        data.insert(data.end(), raw.begin(), raw.end());
    }
    // A request from its length on, without its packet number and its sum.
    auto request = [](uint32_t id, const ByteVec& payload) {
        const ByteVec p = frames::BisPacket(id, 0, payload);
        return Str(ByteVec(p.begin() + 4, p.end() - 2));
    };
    PlayedDevice played("Covidien : BIS", PeerScript()
                                              .Expect(request(115, {0x00}))
                                              .Expect(request(111, {0x80, 0x00}))
                                              .SendAtBaud(Str(data), 57600)
                                              .Mark("sent"));
    ASSERT_TRUE(played.Start());
    DeviceBed& bed = played.bed;
    DevicePeer& peer = played.peer;
    DEVICE* d = played.device;
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Waves("EEG2_WAV").size() >= 16; }));
    EXPECT_EQ(bed.Samples("EEG1_WAV").size(), 16u * 16u);
    EXPECT_FLOAT_EQ(bed.Numbers("BIS").at(0).value, 45.6f);
    bed.Disconnect(d);
    std::string got = peer.Finish().received;
    // The first requests: 115 with 00, then 111 with 80 00, each a valid packet.
    ASSERT_GE(got.size(), 23u + 24u);
    ByteVec first(got.begin(), got.begin() + 23), second(got.begin() + 23, got.begin() + 47);
    uint16_t n = static_cast<uint16_t>(first[2] | first[3] << 8);
    EXPECT_EQ(first, frames::BisPacket(115, 0, {0x00}, n));
    EXPECT_EQ(second, frames::BisPacket(111, 0, {0x80, 0x00}, static_cast<uint16_t>(n + 1)));
}

TEST(NeuroBinaryDrivers, BisAnswerFollowsOnFromTheRequestForIt)
{
    // A silent monitor is asked for data; the time of each request takes
    // part in the next message's stamp as a received message's time does:
    // the answers numbered one on lie their spacing after the request
    // (the clock stands still, so the request went out at its start).
    const double t0 = 1700000000.0;
    FakeClock clock(t0);
    ByteVec answer = frames::BisPacket(52, 1, frames::BisProcessed());
    const ByteVec raw = frames::BisPacket(50, 1, BisRaw(2, 128, 20));
    answer.insert(answer.end(), raw.begin(), raw.end());
    PlayedDevice played("Covidien : BIS", PeerScript().Expect(Str(ByteVec{0x80, 0x00})).Send(Str(answer)));
    ASSERT_TRUE(played.Start());
    DeviceBed& bed = played.bed;
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return !bed.Waves("EEG1_WAV").empty(); }));
    EXPECT_DOUBLE_EQ(bed.Numbers("BIS").at(0).time, t0 + 1);
    EXPECT_DOUBLE_EQ(bed.Waves("EEG1_WAV").at(0).time, t0 + BIS::kRawSpacingSec);
    bed.Disconnect(played.device);
}

TEST(NeuroBinaryDrivers, A2000AsksForItsOwnRate)
{
    PlayedDevice played("Covidien : A2000", PeerScript().Expect(Str(ByteVec{0x00, 0x01}), 10).Mark("asked"));
    ASSERT_TRUE(played.Start());
    DeviceBed& bed = played.bed;
    DevicePeer& peer = played.peer;
    EXPECT_TRUE(peer.WaitFor("MARK asked"));
    EXPECT_FLOAT_EQ(bed.FindTrack("EEG1_WAV") != nullptr ? 256.0f : 0.0f, 256.0f);
}

namespace {

// An Inbody message: STX, three leading characters, the fields joined by ESC,
// two trailing characters, ETX.
std::string InbodyMessage(int fields)
{
    std::string m = "\x02"
                    "ABC";
    for (int i = 0; i < fields; ++i)
        m += (i ? "\x1b" : "") + std::to_string(i) + ".5";
    return m + "XY\x03";
}

}  // namespace

TEST(NeuroBinaryDrivers, InbodyMessages)
{
    struct Case {
        const char* what;
        std::string bytes;
        size_t posted;
    } cases[] = {
        {"32 fields", InbodyMessage(32), 32},
        {"31 fields", InbodyMessage(31), 0},
        {"33 fields: the first 32", InbodyMessage(33), 32},
        {"second STX restarts",
         "\x02"
         "AB\x1b"
         "1" +
             InbodyMessage(32),
         32},
        {"bytes outside frames", "junk" + InbodyMessage(32) + "junk\x03", 32},
        {"short",
         "\x02"
         "AB\x03",
         0},
    };
    for (const auto& c : cases) {
        DeviceBed bed;
        auto* d = static_cast<Inbody*>(bed.Add(new Inbody));
        d->CutFrames(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
        size_t posted = 0;
        for (const auto& name : bed.TrackNames())
            posted += bed.Numbers(name).size();
        EXPECT_EQ(posted, c.posted) << c.what;
        if (c.posted) {
            EXPECT_FLOAT_EQ(bed.Numbers("PLE").at(0).value, 0.5f) << c.what;
            EXPECT_FLOAT_EQ(bed.Numbers("Power_G_Ch4").at(0).value, 31.5f) << c.what;
        }
    }
    DeviceBed bed;
    auto* d = static_cast<Inbody*>(bed.Add(new Inbody));
    std::string m = InbodyMessage(32);
    m.replace(m.find("\x1b"
                     "1.5"),
              4,
              "\x1b"
              "--");  // SQI without a number
    d->CutFrames(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    EXPECT_TRUE(bed.Numbers("SQI").empty());
    EXPECT_EQ(bed.Numbers("EMG").size(), 1u);
}

TEST(NeuroBinaryDrivers, InbodyOverAPseudoTerminal)
{
    PlayedDevice played(
        "Inbody : PLEM100",
        PeerScript().SendAtBaud(InbodyMessage(32), 230400).SendChunked(InbodyMessage(32), 9, 0.02).Mark("sent"));
    ASSERT_TRUE(played.Start());
    DeviceBed& bed = played.bed;
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("Power_G_Ch4").size() >= 2; }));
    EXPECT_EQ(bed.Numbers("SEF95_Ch1").size(), 2u);
    EXPECT_FLOAT_EQ(bed.Numbers("SEF95_Ch1")[1].value, 4.5f);
}

namespace {

ByteVec CaiFrames(int count, int garbageEvery = 0)
{
    ByteVec out;
    for (int i = 0; i < count; ++i) {
        if (garbageEvery && i % garbageEvery == 0)
            out.insert(out.end(), {0xFE, 0xFF, 0x13});
        ByteVec f = frames::CaiFrame(static_cast<uint16_t>(500 + i), 0, 1000);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

}  // namespace

TEST(NeuroBinaryDrivers, CaiBlocksAndNumbers)
{
    constexpr double kBlock = 100.0 / 137;
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<Fed<CAIS>*>(bed.Add(new Fed<CAIS>));
    d->Feed(CaiFrames(100, 100));  // noise before the first frame is skipped
    clock.Advance(kBlock);
    d->Feed(CaiFrames(100));
    auto eeg1 = bed.Waves("EEG1_WAV");
    ASSERT_EQ(eeg1.size(), 2u);
    ASSERT_EQ(eeg1[0].samples.size(), 100u);
    EXPECT_EQ(eeg1[0].samples[0], 0);  // word 500
    EXPECT_EQ(eeg1[0].samples[99], 99);
    EXPECT_EQ(bed.Samples("EEG2_WAV").at(0), -500);  // word 0
    EXPECT_EQ(bed.Samples("EMG_WAV").at(0), 500);
    EXPECT_NEAR(eeg1[1].time - eeg1[0].time, kBlock, 1e-6);
    // Frames within one second post the indices once.
    ASSERT_EQ(bed.Numbers("CAI").size(), 1u);
    EXPECT_EQ(bed.Numbers("BSR")[0].value, 5);
    // Samples that come 2 s late: the block ends now.
    clock.Advance(2.5);
    d->Feed(CaiFrames(100));
    eeg1 = bed.Waves("EEG1_WAV");
    ASSERT_EQ(eeg1.size(), 3u);
    EXPECT_NEAR(eeg1[2].time, clock.Wall() - kBlock, 1e-6);
    EXPECT_EQ(bed.Numbers("CAI").size(), 2u);
}

TEST(NeuroBinaryDrivers, CaiSamplesPendingAtASilenceKeepTheirTime)
{
    constexpr double kT0 = 1700000000.0, kBlock = 100.0 / 137;
    FakeClock clock(kT0);
    DeviceBed bed;
    auto* d = static_cast<Fed<CAIS>*>(bed.Add(new Fed<CAIS>));
    d->Feed(CaiFrames(100));
    clock.Advance(kBlock / 2);
    d->Feed(CaiFrames(50));
    // Still streaming: the 50 samples wait for the rest of their block.
    clock.Advance(0.5);
    d->OnProcessTick();
    EXPECT_EQ(bed.Waves("EEG1_WAV").size(), 1u);
    // Silent: they go out after the first block, where they came; the
    // frames after the silence start a block of their own, and a close
    // hands over what it holds.
    clock.Advance(2.5);
    d->OnProcessTick();
    d->Feed(CaiFrames(100));
    d->Feed(CaiFrames(20));
    d->OnClosing();
    // Each read ends at the clock.
    const double after = kT0 + kBlock / 2 + 3;
    const size_t sizes[] = {100, 50, 100, 20};
    const double times[] = {kT0 - kBlock, kT0, after - kBlock, after};
    for (const char* track : {"EEG1_WAV", "EMG_WAV"}) {
        SCOPED_TRACE(track);
        const auto blocks = bed.Waves(track);
        ASSERT_EQ(blocks.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(blocks[k].samples.size(), sizes[k]) << k;
            EXPECT_NEAR(blocks[k].time, times[k], 1e-6) << k;
        }
    }
}

TEST(NeuroBinaryDrivers, CaiOverAPseudoTerminal)
{
    PlayedDevice played("BrainU : CAI", PeerScript().SendAtBaud(Str(CaiFrames(300, 50)), 19200).Mark("sent"));
    ASSERT_TRUE(played.Start());
    DeviceBed& bed = played.bed;
    // A frame followed by noise cannot be told from one cut short and run
    // into the next: the frame before each burst (49, 99, ...) is dropped,
    // unless a read ended right after it. Every other frame is recorded, in
    // order, and nothing else. A peer slowed by a busy machine falls behind
    // the line's pace: the slots it did not fill are missing samples, and
    // only the sent ones count.
    auto sent = [&](const char* track) {
        std::vector<float> got;
        for (float v : bed.Samples(track))
            if (!std::isnan(v))
                got.push_back(v);
        return got;
    };
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return sent("EMG_WAV").size() >= 295; }));
    const auto s = sent("EEG1_WAV");
    size_t next = 0;
    for (float v : s) {
        const auto i = static_cast<size_t>(v);
        ASSERT_EQ(static_cast<float>(i), v);
        ASSERT_TRUE(i == next || (next % 50 == 49 && i == next + 1)) << i;
        next = i + 1;
    }
    EXPECT_EQ(next, 300u);
    EXPECT_GE(bed.Numbers("CAI").size(), 1u);
}

namespace {

ByteVec LaxthaRun(int first, int count, float base = 0)
{
    ByteVec out;
    for (int i = 0; i < count; ++i) {
        ByteVec f = frames::LaxthaFrame((first + i) % 32, base + static_cast<float>(i));
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

}  // namespace

TEST(NeuroBinaryDrivers, LaxthaSequenceGapsAndBlocks)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<Fed<Laxtha>*>(bed.Add(new Fed<Laxtha>));
    d->Open();                                    // fresh sequence; the port string is empty, so nothing opens
    ByteVec s = LaxthaRun(30, 4);                 // 30 31 0 1: no gap
    ByteVec after = frames::LaxthaFrame(5, 100);  // 2..4 lost
    ByteVec odd = frames::LaxthaFrame(40, 200);   // no place in the sequence
    ByteVec rest = LaxthaRun(6, 92, 300);         // up to 100 samples
    for (const ByteVec* b : {&odd, &after, &rest})
        s.insert(s.end(), b->begin(), b->end());
    s.insert(s.begin(), {0x12, 0xFF, 0xFE});
    LogCapture log;
    d->Feed(s);
    auto red = bed.Waves("PPG_RED_TOTAL");
    ASSERT_EQ(red.size(), 1u);
    ASSERT_EQ(red[0].samples.size(), 100u);
    EXPECT_EQ(red[0].samples[3], 3);
    for (int i = 4; i < 7; ++i)
        EXPECT_TRUE(std::isnan(red[0].samples[i])) << i;
    EXPECT_EQ(red[0].samples[7], 100);
    EXPECT_EQ(bed.Samples("PPG_IR_AC").at(0), 5);
    // The first block ends now.
    EXPECT_NEAR(red[0].time, 1700000000.0 - 100.0 / 500, 1e-6);
    EXPECT_TRUE(log.Contains("frames with a sequence number above 31 dropped"));
}

TEST(NeuroBinaryDrivers, LaxthaOverAPseudoTerminal)
{
    PlayedDevice played("Laxtha : LXD", PeerScript().SendAtBaud(Str(LaxthaRun(0, 250)), 256000).Mark("sent"));
    ASSERT_TRUE(played.Start());
    DeviceBed& bed = played.bed;
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Samples("PPG_IR_AC").size() >= 200; }));
    auto s = bed.Samples("PPG_RED_DC");
    ASSERT_GE(s.size(), 200u);
    for (size_t i = 0; i < 200; ++i)
        ASSERT_EQ(s[i], static_cast<float>(i + 2)) << i;
}

TEST(NeuroBinaryDrivers, NirsitOnRecordCutShortCostsOnlyItself)
{
    FakeClock clock(1700000000.0);
    LogCapture log;
    DeviceBed bed;
    auto* d = static_cast<Fed<NirsitON>*>(bed.Add(new Fed<NirsitON>));
    ByteVec cut = frames::NirsitRecord(99.5, 60);
    cut.resize(60);
    ByteVec stream = cut;
    for (const ByteVec& r : {frames::NirsitRecord(100.0, 70), frames::NirsitRecord(100.5, 71)})
        stream.insert(stream.end(), r.begin(), r.end());
    d->Feed(stream);
    EXPECT_EQ(bed.NumberValues("CH1_RSO2"), (std::vector<float>{70, 71}));
    EXPECT_TRUE(log.Contains("records without a marker or a valid time dropped"));
}

TEST(NeuroBinaryDrivers, NirsitOnClockFarFromTheComputersIsPlacedByArrival)
{
    // A device 25 h ahead from its first record, and one whose clock steps
    // 25 h ahead in the session: every record is kept, at its arrival.
    constexpr double kNow = 1700000000.0, kDay = 25 * 3600.0;
    for (double first : {kNow + kDay, 100.0}) {
        SCOPED_TRACE(first);
        FakeClock clock(kNow);
        LogCapture log;
        DeviceBed bed;
        auto* d = static_cast<Fed<NirsitON>*>(bed.Add(new Fed<NirsitON>));
        d->Feed(frames::NirsitRecord(first, 70));
        clock.Advance(0.5);
        d->Feed(frames::NirsitRecord(first + 0.5 + (first == 100.0 ? kDay : 0), 71));
        clock.Advance(0.5);
        d->Feed(frames::NirsitRecord(first + 1.0 + (first == 100.0 ? kDay : 0), 72));
        const auto rso2 = bed.Numbers("CH1_RSO2");
        ASSERT_EQ(rso2.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(rso2[k].value, float(70 + k));
            EXPECT_NEAR(rso2[k].time, kNow + 0.5 * double(k), 1e-6);
        }
        EXPECT_EQ(log.Contains("placed by their arrival"), first == 100.0);
    }
}

TEST(NeuroBinaryDrivers, NirsitOnOverLoopback)
{
    ByteVec stream{0x01, 0x02, 0x03};
    for (const ByteVec& r : {frames::NirsitRecord(100.0, 70), frames::NirsitRecord(std::nan(""), 1),
                             frames::NirsitRecord(100.5, 71), frames::NirsitRecord(101.0, 72)})
        stream.insert(stream.end(), r.begin(), r.end());
    uint16_t port = FreeTcpPort();
    PeerScript script;
    script.SendChunked(Str(stream), 50, 0.05).Mark("sent");
    LogCapture log;
    DeviceBed bed;
    DEVICE* d = bed.Create("OBELAB : NirsitON");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->port, "5525");
    d->port = std::to_string(port);
    // The driver listens; the peer connects to it once the driver is open.
    std::unique_ptr<DevicePeer> peer;
    std::thread connect([&] { peer = std::make_unique<DevicePeer>(PeerMode::TcpClient, script, port); });
    bool opened = bed.Connect(d);
    connect.join();
    ASSERT_TRUE(opened);
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Numbers("CH2_WF").size() >= 3; }));
    auto rso2 = bed.Numbers("CH1_RSO2");
    ASSERT_EQ(rso2.size(), 3u);
    EXPECT_EQ(rso2[0].value, 70);
    EXPECT_DOUBLE_EQ(rso2[1].time - rso2[0].time, 0.5);
    EXPECT_DOUBLE_EQ(rso2[2].time - rso2[0].time, 1.0);
    EXPECT_EQ(bed.Numbers("CH2_RSO2")[0].value, 71);
    EXPECT_FLOAT_EQ(bed.Numbers("CH2_HBR")[0].value, -1.5f);
    EXPECT_FLOAT_EQ(bed.Numbers("CH1_WF")[0].value, 80.0f);
    bed.Disconnect(d);
    peer->Finish();
    // Logged with the skipped bytes, or at the close at the latest.
    EXPECT_TRUE(log.Contains("records without a marker or a valid time dropped"));
}
