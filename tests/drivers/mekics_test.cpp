// The MEKICS gateway driver: its Base64, wave samples and pressure texts, and
// the driver as the TCP server a gateway played here connects to: data
// messages acknowledged and recorded, "P" messages echoed, the wave options
// and the wave request, labelled pressure channels and contiguous wave blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/monitors/MEKICS.h"
#include "monitor_messages.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/DriverChecks.h"

using namespace medra::test;

namespace {

const std::string kSoh = "\x01", kEot = "\x04", kVt = "\x0B";

std::string Ack(const std::string& id)
{
    return kSoh + "0\t0\t" + id + "\tA\t" + id + kEot;
}

// Two characters per sample, 7 bits each.
std::string Wave(const std::vector<int>& samples)
{
    std::string out;
    for (int v : samples) {
        const int u = v & 0x3FFF;
        out += char(u >> 7);
        out += char(u & 0x7F);
    }
    return out;
}

}  // namespace

TEST(MekicsGateway, CodecsOfItsTexts)
{
    EXPECT_EQ(MEKICS::Base64ToBytes("AQcPAg"), (std::vector<uint8_t>{1, 7, 15, 2}));
    EXPECT_EQ(MEKICS::BytesToBase64({1, 2, 3, 4, 5, 6, 7, 15, 16}), "AQIDBAUGBw8Q");
    EXPECT_EQ(MEKICS::Base64ToBytes(std::string(1000, 'A')).size(), MEKICS::kMaxBase64Bytes);
    EXPECT_EQ(MEKICS::WaveSamples(std::string("\x40\x00\x3F\x7F\x00\x01\x05", 7)),
              (std::vector<int16_t>{-8192, 8191, 1}));
    const auto p = MEKICS::SplitPressure("120/80(93)");
    EXPECT_EQ(*p.s, 120);
    EXPECT_EQ(*p.d, 80);
    EXPECT_EQ(*p.m, 93);
    const auto q = MEKICS::SplitPressure("(8)");
    EXPECT_FALSE(q.s);  // no number: nothing recorded, never 0
    EXPECT_FALSE(q.d);
    EXPECT_EQ(*q.m, 8);
    MEKICS d;
    d.options[1] = 7;
    d.options[15] = 2;
    EXPECT_EQ(d.WaveList(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 15, 16}));
}

TEST(MekicsGateway, AGatewayOverLoopback)
{
    const std::string ecg = Wave({0, 100, -100, 8191, -8192, 5});
    PeerScript gateway;
    gateway.Sleep(0.3)
        .Send(MekicsRecordsMessage(
            {{"0", "0", "17"}, {"EC-HR", "72"}, {"TM1", "985", "0.1"}, {"TM2", "98.5"}, {"SP-RT", "n/a"}}))
        .Expect(Ack("17"))
        .Send(MekicsRecordsMessage({{"0", "0", "18", "P"}, {"EC-HR", "99"}, {"X", "1"}}))
        .Expect(kSoh + "0\t0\t18\tO" + kVt + "EC-HR\t99" + kVt + "X\t1" + kEot)
        .Send(MekicsRecordsMessage({{"0", "0", "19", "A"}, {"EC-HR", "98"}}))
        .Send(MekicsRecordsMessage({{"0", "0", "20"},
                                    {"SY-OPT", "\x02"
                                               "AQcPAg"
                                               "\x03"}}))
        .Expect(Ack("20"))
        .Send(MekicsRecordsMessage({{"0", "0", "21"}, {"AL-STATUS", "1"}}))
        .Expect(Ack("21"))
        .Expect("SY-WV-REQ\tAQIDBAUGBw8Q" + kEot)
        .Send(MekicsRecordsMessage({{"0", "0", "22"},
                                    {"IB1", "110/60(77)", "ART"},
                                    {"IB2", "25/10(15)", "PA"},
                                    {"IB3", "120/70(90)", "ART"},
                                    {"IB4", "5/2(3)", "LA"},
                                    {"NB-SDM", "120/80(93)"}}))
        .Expect(Ack("22"))
        .Send(MekicsRecordsMessage({{"0", "0", "23"}, {"WV-E2", ecg}, {"WV-I1", ecg}}))
        .Expect(Ack("23"))
        .Send(MekicsRecordsMessage({{"0", "0", "24"}, {"WV-E2", ecg}, {"WV-I4", ecg}}))
        .Expect(Ack("24"))
        .Mark("done");
    const uint16_t port = FreeTcpPort();
    DeviceBed bed;
    DEVICE* d = bed.Create("MEKICS : MEKICS");
    ASSERT_NE(d, nullptr);
    d->port = std::to_string(port);
    DevicePeer peer(PeerMode::TcpClient, gateway, port);
    ASSERT_TRUE(bed.Connect(d));
    ASSERT_TRUE(peer.WaitFor("MARK done", 20000));
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Waves("ECG_II").size() >= 2; }));
    bed.Disconnect(d);

    auto first = [&](const char* t) { return bed.Numbers(t).empty() ? -1.0f : bed.Numbers(t)[0].value; };
    EXPECT_EQ(bed.Numbers("HR").size(), 1u);  // the echoed and acknowledged messages record nothing
    EXPECT_EQ(first("HR"), 72);
    EXPECT_FLOAT_EQ(first("BT1"), 98.5f);
    EXPECT_EQ(first("BT2"), 98);
    EXPECT_TRUE(bed.Numbers("PLETH_SPO2").empty());
    EXPECT_EQ(first("ART_SBP"), 110);
    EXPECT_EQ(first("ART_MBP"), 77);
    EXPECT_EQ(bed.Numbers("ART_SBP").size(), 1u);  // the second ART of the message records nothing
    EXPECT_EQ(first("PA_MBP"), 15);
    EXPECT_EQ(first("NIBP_DBP"), 80);
    EXPECT_EQ(first("LAP_LAP"), 3);  // recorded by its label, which the channel does not keep

    const auto ecgWaves = bed.Waves("ECG_II");
    ASSERT_EQ(ecgWaves.size(), 2u);
    EXPECT_NEAR(ecgWaves[1].time - ecgWaves[0].time, 0.1, 1e-6);
    EXPECT_FLOAT_EQ(ecgWaves[0].samples[1], 100 * 0.005f);
    EXPECT_FLOAT_EQ(ecgWaves[0].samples[3], 8191 * 0.005f);
    EXPECT_EQ(bed.Waves("ART").size(), 1u);  // channel 1 is labelled ART
    EXPECT_TRUE(bed.Waves("LAP").empty());   // channel 4 kept no label after the ART record
}
