// The QIX research link, bytes in and records out, on a fake clock: packet
// framing with both length forms and the checksum, parameter values with
// divisors, sensors and invalid flags, channel configurations changed in
// place, and wave blocks on their drift-corrected time base.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Rec.h"
#include "core/Track.h"
#include "drivers/monitors/Qix.h"
#include "stream_frames.h"
#include "support/DeviceBed.h"
#include "support/DriverChecks.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"

using namespace medra::test;

namespace {

using QixBytes = std::vector<uint8_t>;

void FeedQix(QIX* d, const QixBytes& bytes)
{
    d->ReceiveBytes(bytes.data(), bytes.size());
}

QixBytes QixEegConfig(uint8_t index, uint8_t id, uint16_t rateNumerator, uint16_t rateDenominator,
                      uint16_t fullScale = 1000, uint16_t gainNumerator = 100)
{
    QixBytes p = {0x35, 0, 0, 0, 4, 0, index, id, 1};
    frames::QixPut16(p, rateNumerator);
    frames::QixPut16(p, rateDenominator);
    p.push_back(1);
    frames::QixPut16(p, fullScale);
    frames::QixPut16(p, gainNumerator);
    return p;
}

// A wave payload of channel id: per lead, its samples in a row.
QixBytes QixWave(uint8_t id, const std::vector<std::vector<uint16_t>>& leads, uint8_t status = 0)
{
    QixBytes p = {0xE0, id, status, 0};
    for (const auto& lead : leads)
        for (uint16_t s : lead)
            frames::QixPut16(p, s);
    return p;
}

struct QixFixture {
    FakeClock clock{1700000000.0};
    DeviceBed bed;
    QIX* qix = static_cast<QIX*>(bed.Add(new QIX));

    void Packet(const QixBytes& payload) { FeedQix(qix, QIX::Frame(payload)); }
    void PlethOn() { Packet({0x35, 0, 0, 0, 3, 0, 1, 7}); }
    // n pleth samples counting from first.
    void Pleth(uint16_t first, size_t n)
    {
        std::vector<uint16_t> s;
        for (size_t i = 0; i < n; ++i)
            s.push_back(uint16_t(first + i));
        Packet(QixWave(7, {s}));
    }
};

}  // namespace

TEST(QixProtocol, TypesHaveTheirPortsAndRates)
{
    DeviceBed bed;
    DEVICE* tcp = bed.Create("X003");
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp->port, "4202");
    EXPECT_EQ(static_cast<Serial*>(bed.Create("X001"))->baudRate, 921600u);
    EXPECT_EQ(static_cast<Serial*>(bed.Create("X002"))->baudRate, 57600u);
}

TEST(QixProtocol, FramesCarryTheirLengthFormAndChecksum)
{
    EXPECT_EQ(QIX::Frame({0x22}), (QixBytes{0xC3, 0x01, 0x22, 0x22, 0xC6}));
    EXPECT_EQ(QIX::Frame({0x21, 10, 1}), (QixBytes{0xC3, 0x03, 0x21, 0x0A, 0x01, 0x2C, 0xC6}));
    EXPECT_EQ(QIX::Frame({0x35, 0, 0, 0, 3, 0, 1}), (QixBytes{0xC3, 7, 0x35, 0, 0, 0, 3, 0, 1, 0x39, 0xC6}));
    // 300 bytes: the long form, 255 then 01 2C.
    const QixBytes big(300, 0x01);
    const QixBytes framed = QIX::Frame(big);
    ASSERT_EQ(framed.size(), 300u + 6);
    EXPECT_EQ(QixBytes(framed.begin(), framed.begin() + 4), (QixBytes{0xC3, 0xFF, 0x01, 0x2C}));
    EXPECT_EQ(framed[framed.size() - 2], uint8_t(300 % 256));
    // 254 still fits the short form.
    EXPECT_EQ(QIX::Frame(QixBytes(254, 0))[1], 254);
    EXPECT_EQ(QIX::Frame(QixBytes(255, 0))[1], 255);
    // The subscription list: 22 ids in increasing order.
    const auto& ids = QIX::SubscribedIds();
    EXPECT_EQ(ids.size(), 22u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
}

TEST(QixProtocol, ParameterValuesWithDivisorsSensorsAndFlags)
{
    QixFixture f;
    f.Packet(frames::QixParameter(10, 982, 10));
    f.Packet(frames::QixParameter(11, 982, 1));
    f.Packet(frames::QixParameter(12, 982, 0));
    f.Packet(frames::QixParameter(33, 12, 1));       // RRA: only this link fills it
    f.Packet(frames::QixParameter(13, 9, 1, 0x04));  // flagged invalid
    f.Packet(frames::QixParameter(99, 5, 1));        // no such parameter
    QixBytes so2 = frames::QixParameter(68, 70, 1);
    so2.resize(30);
    so2[29] = 3;
    f.Packet(so2);
    so2[29] = 0;  // no sensor: no track
    f.Packet(so2);
    QixBytes short68 = frames::QixParameter(68, 71, 1);  // no sensor byte at all
    f.Packet(short68);
    QixBytes delta = frames::QixParameter(73, 5, 1);
    delta.resize(24);
    delta[23] = 2;
    f.Packet(delta);
    f.Packet({0x20, 10, 0, 0, 3});  // too short for a value

    ASSERT_EQ(f.bed.Numbers("SPO2").size(), 1u);
    EXPECT_FLOAT_EQ(f.bed.Numbers("SPO2")[0].value, 98.2f);
    EXPECT_EQ(f.bed.Numbers("SPO2")[0].time, 1700000000.0);
    ASSERT_EQ(f.bed.Numbers("BPM").size(), 1u);
    EXPECT_EQ(f.bed.Numbers("BPM")[0].value, 982);
    ASSERT_EQ(f.bed.Numbers("PI").size(), 1u);
    EXPECT_EQ(f.bed.Numbers("PI")[0].value, 982);
    ASSERT_EQ(f.bed.Numbers("RRA").size(), 1u);
    EXPECT_TRUE(f.bed.Numbers("SPCO").empty());
    ASSERT_EQ(f.bed.Numbers("SO2_3").size(), 1u);
    EXPECT_EQ(f.bed.Numbers("SO2_3")[0].value, 70);
    for (const char* other : {"SO2_1", "SO2_2", "SO2_4"})
        EXPECT_TRUE(f.bed.Numbers(other).empty()) << other;
    ASSERT_EQ(f.bed.Numbers("DELTA_SO2_2").size(), 1u);
    EXPECT_EQ(f.bed.Numbers("DELTA_SO2_2")[0].value, 5);
    EXPECT_EQ(f.bed.FindTrack("SO2"), nullptr);
}

TEST(QixProtocol, DamagedPacketsAreDroppedAndCounted)
{
    QixFixture f;
    LogCapture log;
    QixBytes bad = QIX::Frame(frames::QixParameter(10, 555, 10));
    bad[bad.size() - 2] ^= 0x5A;  // checksum
    FeedQix(f.qix, bad);
    EXPECT_EQ(f.qix->BadChecksums(), 1u);
    EXPECT_TRUE(log.Contains("1 packets with a bad checksum dropped"));
    // A packet whose length byte is one too large: the byte after its end is
    // the next packet's start, which is read.
    QixBytes longer = QIX::Frame(frames::QixParameter(10, 444, 10));
    longer[1] = 11;
    FeedQix(f.qix, longer);
    // A packet cut before its checksum and end.
    QixBytes cut = QIX::Frame(frames::QixParameter(11, 200, 1));
    cut.resize(cut.size() - 2);
    FeedQix(f.qix, cut);
    f.Packet({0x20});  // resynchronises on garbage: no packet is read from the cut one
    f.Packet(frames::QixParameter(10, 982, 10));
    f.Packet(frames::QixParameter(11, 72, 1));
    EXPECT_GE(f.qix->BadLengths(), 2u);
    ASSERT_EQ(f.bed.Numbers("SPO2").size(), 1u);
    EXPECT_FLOAT_EQ(f.bed.Numbers("SPO2")[0].value, 98.2f);
    ASSERT_EQ(f.bed.Numbers("BPM").size(), 1u);
    EXPECT_EQ(f.bed.Numbers("BPM")[0].value, 72);
    // Bytes outside packets are skipped, whatever they are.
    FeedQix(f.qix, QixBytes(1000, 0xC6));
    f.Packet(frames::QixParameter(11, 73, 1));
    EXPECT_EQ(f.bed.Numbers("BPM").size(), 2u);
}

TEST(QixProtocol, LongPacketHoldingTheEndByteIsReadWhole)
{
    QixFixture f;
    f.PlethOn();
    // 148 samples: 300 bytes of payload, the long length form; sample 0 is
    // C6 C6, which must not end the packet.
    std::vector<uint16_t> s(148, 10);
    s[0] = 0xC6C6;
    QixBytes payload = QixWave(7, {s});
    ASSERT_EQ(payload.size(), 300u);
    QixBytes framed = QIX::Frame(payload);
    ASSERT_EQ(framed[1], 0xFF);
    // Split over reads at every byte position of the header.
    for (size_t i = 0; i < framed.size(); ++i)
        f.qix->ReceiveBytes(&framed[i], 1);
    const auto waves = f.bed.Waves("PLETH");
    ASSERT_EQ(waves.size(), 1u);
    ASSERT_EQ(waves[0].samples.size(), 148u);
    EXPECT_FLOAT_EQ(waves[0].samples[0], float(int16_t(0xC6C6) * QIX::kPlethGain));
    EXPECT_FLOAT_EQ(waves[0].samples[1], float(10 * QIX::kPlethGain));
    EXPECT_EQ(f.qix->BadChecksums() + f.qix->BadLengths(), 0u);
}

TEST(QixProtocol, PlethBlocksJoinAndReanchorAfterAPause)
{
    QixFixture f;
    // Not configured: the samples of an unknown channel are not taken.
    f.Pleth(0, 200);
    EXPECT_TRUE(f.bed.Waves("PLETH").empty());
    f.PlethOn();
    f.Pleth(0, 50);
    f.Pleth(50, 50);
    EXPECT_TRUE(f.bed.Waves("PLETH").empty()) << "100 samples wait, not more";
    f.Pleth(100, 25);  // 125 samples: 2 s at 62.5 Hz
    auto waves = f.bed.Waves("PLETH");
    ASSERT_EQ(waves.size(), 1u);
    EXPECT_EQ(waves[0].samples.size(), 125u);
    EXPECT_DOUBLE_EQ(waves[0].time, 1700000000.0 - 2.0);  // placed to end now
    EXPECT_FLOAT_EQ(waves[0].samples[124], float(124 * QIX::kPlethGain));
    // On time: the next block joins the first.
    f.clock.Advance(2.1);
    f.Pleth(125, 125);
    waves = f.bed.Waves("PLETH");
    ASSERT_EQ(waves.size(), 2u);
    EXPECT_DOUBLE_EQ(waves[1].time, 1700000000.0);
    // After a pause of five seconds the block is placed to end now.
    f.clock.Advance(7);
    f.Pleth(250, 125);
    waves = f.bed.Waves("PLETH");
    ASSERT_EQ(waves.size(), 3u);
    EXPECT_DOUBLE_EQ(waves[2].time, 1700000000.0 + 9.1 - 2.0);
    // A burst ahead of the clock still joins: nothing is laid over what was
    // recorded.
    f.Pleth(375, 125);
    f.Pleth(500, 125);
    waves = f.bed.Waves("PLETH");
    ASSERT_EQ(waves.size(), 5u);
    EXPECT_DOUBLE_EQ(waves[4].time, waves[3].time + 2.0);
    // The channel stops: its id is forgotten.
    f.Packet(QixWave(7, {{0}}, 255));
    EXPECT_EQ(f.qix->Pleth().id.load(), QIX_CHANNEL::kNotConfigured);
    f.Pleth(0, 200);
    EXPECT_EQ(f.bed.Waves("PLETH").size(), 5u);
}

TEST(QixProtocol, EegConfigurationDeclaresAndChangesTracksInPlace)
{
    QixFixture f;
    EXPECT_EQ(f.bed.FindTrack("EEG_L1"), nullptr);
    f.Packet(QixEegConfig(1, 2, 128, 1));
    TRACK* l1 = f.bed.FindTrack("EEG_L1");
    ASSERT_NE(l1, nullptr);
    EXPECT_EQ(l1->srate, 128.0f);
    EXPECT_EQ(l1->gain, -0.1);
    EXPECT_EQ(l1->offset, 87.5);  // -(1000 / 4) x 3.5 x -0.1
    EXPECT_EQ(l1->recfmt, FMT_WORD);
    EXPECT_EQ(l1->unit, "uV");
    EXPECT_EQ(f.bed.FindTrack("EEG_R2")->offset, 12.5);
    EXPECT_EQ(f.bed.FindTrack("EEG_L"), nullptr);
    f.Packet(QixEegConfig(2, 3, 128, 1));
    ASSERT_NE(f.bed.FindTrack("EEG_L"), nullptr);
    EXPECT_EQ(f.bed.FindTrack("EEG_L")->montype, 95);
    EXPECT_EQ(f.bed.FindTrack("EEG_L")->offset, 75.0);  // -(1000 / 2) x 1.5 x -0.1
    EXPECT_EQ(f.bed.FindTrack("EEG_R")->montype, 0);

    // 101 samples per lead: one block per lead.
    std::vector<std::vector<uint16_t>> leads(4);
    for (size_t j = 0; j < 4; ++j)
        for (uint16_t i = 0; i < 101; ++i)
            leads[j].push_back(uint16_t(1000 * (j + 1) + i));
    f.Packet(QixWave(2, leads));
    auto l1Waves = f.bed.Waves("EEG_L1");
    ASSERT_EQ(l1Waves.size(), 1u);
    EXPECT_NEAR(l1Waves[0].samples[5], 1005 * -0.1 + 87.5, 1e-3);
    EXPECT_NEAR(f.bed.Waves("EEG_R2")[0].samples[0], 4000 * -0.1 + 12.5, 1e-3);
    // Group 2's channel is another id: it took nothing.
    EXPECT_TRUE(f.bed.Waves("EEG_L").empty());

    // The same configuration again changes nothing.
    f.Packet(QixEegConfig(1, 2, 128, 1));
    EXPECT_EQ(f.bed.FindTrack("EEG_L1"), l1);
    EXPECT_EQ(f.bed.Waves("EEG_L1").size(), 1u);
    // A new rate changes the same track in place and keeps its records;
    // samples waiting at the old rate go out at the old rate first.
    for (auto& lead : leads)
        lead.resize(10);
    f.Packet(QixWave(2, leads));
    f.Packet(QixEegConfig(1, 2, 256, 1, 2000));
    EXPECT_EQ(f.bed.FindTrack("EEG_L1"), l1);
    EXPECT_EQ(l1->srate, 256.0f);
    EXPECT_EQ(l1->gain, -0.05);
    EXPECT_EQ(l1->offset, 87.5);  // -(2000 / 4) x 3.5 x -0.05
    l1Waves = f.bed.Waves("EEG_L1");
    ASSERT_EQ(l1Waves.size(), 2u);
    EXPECT_EQ(l1Waves[0].samples.size(), 101u);
    EXPECT_EQ(l1Waves[1].samples.size(), 10u);
    EXPECT_EQ(l1Waves[1].rate, 128.0f);
    EXPECT_NEAR(l1Waves[1].samples[0], 1000 * -0.1 + 87.5, 1e-3);
}

TEST(QixProtocol, UnusableEegConfigurationLeavesTheGroupUnconfigured)
{
    QixFixture f;
    LogCapture log;
    f.Packet(QixEegConfig(1, 2, 128, 0));     // rate denominator 0
    f.Packet(QixEegConfig(2, 3, 128, 1, 0));  // full scale 0
    EXPECT_EQ(f.bed.FindTrack("EEG_L1"), nullptr);
    EXPECT_EQ(f.bed.FindTrack("EEG_L"), nullptr);
    EXPECT_EQ(f.qix->EegGroup1().id.load(), QIX_CHANNEL::kNotConfigured);
    EXPECT_EQ(f.qix->EegGroup2().id.load(), QIX_CHANNEL::kNotConfigured);
    EXPECT_TRUE(log.Contains("channel configurations without a usable rate or gain dropped"));
    // Index 0 forgets both groups.
    f.Packet(QixEegConfig(1, 2, 128, 1));
    f.Packet(QixEegConfig(2, 3, 128, 1));
    f.Packet({0x35, 0, 0, 0, 4, 0, 0, 0});
    EXPECT_EQ(f.qix->EegGroup1().id.load(), QIX_CHANNEL::kNotConfigured);
    EXPECT_EQ(f.qix->EegGroup2().id.load(), QIX_CHANNEL::kNotConfigured);
}
