// The DATAQ DI boards: their configuration commands, the decoding of a
// channel's two bytes, and each kind of board against a pseudo-terminal that
// answers the configuration and streams scans at the board's pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "drivers/acquisition/DI.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/DriverChecks.h"
#include "support/LogCapture.h"
#include "support/PlayedDevice.h"

using namespace medra::test;

namespace {

std::string Joined(const std::vector<std::string>& v)
{
    std::string out;
    for (const auto& s : v)
        out += s;
    return out;
}

// A DI-149 scan value: the 12-bit raw value as the board's 14-bit code in
// two bytes whose bit 0 is a marker (clear in the scan's first byte).
std::string Di149Bytes(int raw, bool first)
{
    const unsigned code = (unsigned((raw << 4) ^ 0x8000) & 0xFFFF) / 4;
    const auto b0 = uint8_t((code & 127) << 1);
    const auto b1 = uint8_t(((code >> 7) << 1) | 1);
    return std::string{char(first ? b0 : (b0 | 1)), char(b1)};
}

}  // namespace

TEST(DataqBoards, DecodeSamples)
{
    struct Case {
        DI::Model model;
        uint8_t b0, b1;
        int32_t raw;
    };
    for (const Case& c : {Case{DI::DI_149, 0x00, 0x01, -2048}, Case{DI::DI_149, 0xFE, 0xFF, 2047},
                          Case{DI::DI_149, 0x00, 0x81, 0}, Case{DI::DI_1100, 0xF0, 0x7F, 2047},
                          Case{DI::DI_1100, 0x00, 0x80, -2048}, Case{DI::DI_1120, 0xFC, 0x7F, 8191}})
        EXPECT_EQ(DI::DecodeSample(c.model, c.b0, c.b1), c.raw) << int(c.model) << " " << int(c.b0);
    for (int raw : {-2048, -1, 0, 5, 2047})
        EXPECT_EQ(DI::DecodeSample(DI::DI_149, uint8_t(Di149Bytes(raw, true)[0]), uint8_t(Di149Bytes(raw, true)[1])),
                  raw);
}

TEST(DataqBoards, ConfigurationCommands)
{
    DI149 a;
    EXPECT_EQ(Joined(a.SetupCommands({0, 2})),
              "asc\rslist 0 x0500\rslist 1 x0502\rslist 2 xffff\rsrate 1500\rbin\rstart\r");
    DI1120 b;
    b.rate = 1000;
    EXPECT_EQ(Joined(b.SetupCommands({0, 1, 2, 3})),
              "asc\rslist 0 1024\rslist 1 1025\rslist 2 1026\rslist 3 1027\rps 4\rdec 1\rsrate 60000\rstart 0\r");
    DI155 c;
    EXPECT_EQ(c.SetupCommands({0, 1, 3})[5], "srate 500\r");
    DI1100 d;
    EXPECT_EQ(d.SetupCommands({1})[3], "srate 120000\r");
    std::vector<int> pages;
    d.GetSettingPages(pages);
    EXPECT_EQ(pages.back(), kDataQHelpSettingPage);
}

TEST(DataqBoards, Di149StartsOnItsEchoAndStreamsNamedChannels)
{
    std::string scans;
    for (int k = 0; k < 1500; ++k)
        scans += Di149Bytes(100, true) + Di149Bytes(-7, false);
    // 500 scans of 4 bytes a second: the pace of 20000 baud.
    PlayedDevice played("DataQ : DI-149", PeerScript()
                                              .Expect("stop\r")
                                              .Expect("asc\rslist 0 x0500\rslist 1 x0502\rslist 2 xffff\rsrate 1500\r"
                                                      "bin\rstart\r")
                                              .Send("noise\rstart\r")
                                              .Send(std::string("\x03\x05", 2))
                                              .SendAtBaud(scans, 20000)
                                              .Mark("sent"));
    ASSERT_NE(played.device, nullptr);
    played.device->SetChannel(0, "AI1", 1);
    played.device->SetChannel(2, "AI3", 1);
    ASSERT_TRUE(played.Start());
    DeviceBed& bed = played.bed;
    ASSERT_TRUE(DeviceBed::WaitUntil([&] { return bed.Samples("AI3").size() >= 1000; }));
    // Names outside the standard channel table record the board's raw counts.
    for (float v : bed.Samples("AI1"))
        if (!std::isnan(v))
            ASSERT_EQ(v, 100);
    for (float v : bed.Samples("AI3"))
        if (!std::isnan(v))
            ASSERT_EQ(v, -7);
    // Blocks go to the track 100 samples at a time. A peer slowed by a busy
    // machine falls behind the line's pace, and the slots it did not fill
    // join the block as missing samples, so only whole blocks count here.
    size_t whole = 0;
    for (const auto& w : bed.Waves("AI1")) {
        if (std::none_of(w.samples.begin(), w.samples.end(), [](float v) { return std::isnan(v); })) {
            EXPECT_EQ(w.samples.size(), 100u);
            ++whole;
        }
    }
    EXPECT_GT(whole, 0u);
}

TEST(DataqBoards, Di1100StreamsAtOnceAndDropsBytesWithoutChannels)
{
    std::string scans;
    for (int k = 0; k < 500; ++k)
        scans += std::string("\xF0\x7F", 2);
    {
        PlayedDevice played(
            "DataQ : DI-1100",
            PeerScript().Expect("stop\r").Expect("slist 0 3\rps 4\rsrate 120000\rstart 0\r").SendAtBaud(scans, 10000));
        ASSERT_NE(played.device, nullptr);
        played.device->SetChannel(3, "AI4", 1);
        ASSERT_TRUE(played.Start());
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return played.bed.Samples("AI4").size() >= 300; }));
        EXPECT_TRUE(static_cast<DI*>(played.device)->Streaming());
    }
    LogCapture log;
    PlayedDevice unnamed("DataQ : DI-1100", PeerScript().Expect("start 0\r").Send(scans));
    ASSERT_TRUE(unnamed.Start());
    EXPECT_TRUE(log.Contains("bytes without a named channel dropped", 20000));
}

namespace {

// A DI-1100/1120 channel value in its two bytes: the raw value shifted up by
// the board's shift, with the sync mark in bit 0 of the first byte (clear in
// a scan's first channel, set in the others).
std::string MarkedBytes(int raw, int shift, bool first)
{
    const auto word = uint16_t(int16_t(raw * (1 << shift)) | (first ? 0 : 1));
    return std::string{char(word & 0xFF), char(word >> 8)};
}

// Channel j's value in scan k: each channel in a range of its own, so that a
// rotated scan shows.
int ScanValue(size_t k, size_t j)
{
    return int(k % 600) - 1000 + 700 * int(j);
}

}  // namespace

// The board echoes every command it gets while it does not scan, as the
// DI-1100/1120 do, and (one of them here) "start 0" before the first scan.
// The set-up's echoes never reach the tracks, the first scan after "start"
// is recorded, and a byte pair lost in the stream costs only the scan it
// cut: the sync marks realign the channels at once.
TEST(DataqBoards, EchoingBoardsStreamFromTheFirstScanAndRealignAfterLostBytes)
{
    struct Case {
        const char* label;
        int shift;
        std::string setup;
        bool echoesStart;
    };
    const Case cases[] = {
        {"DataQ : DI-1100", 4, "asc\rslist 0 0\rslist 1 1\rslist 2 2\rps 4\rsrate 120000\r", true},
        {"DataQ : DI-1120", 2, "asc\rslist 0 1024\rslist 1 1025\rslist 2 1026\rps 4\rdec 1\rsrate 120000\r", false},
    };
    constexpr size_t kScans = 1000, kCutAt = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string scans;
        for (size_t k = 0; k < kScans; ++k)
            for (size_t j = 0; j < 3; ++j)
                if (!(k == kCutAt && j == 1))
                    scans += MarkedBytes(ScanValue(k, j), c.shift, j == 0);
        PeerScript script;
        script.Expect("stop\r").Expect(c.setup).Send(c.setup).Expect("start 0\r");
        if (c.echoesStart)
            script.Send("start 0\r");
        // 500 scans of 6 bytes a second.
        script.SendAtBaud(scans, 30000).Mark("sent");
        DevicePeer peer(PeerMode::Pty, script);
        DeviceBed bed;
        DEVICE* device = bed.Create(c.label);
        ASSERT_NE(device, nullptr);
        for (uint32_t j = 0; j < 3; ++j)
            device->SetChannel(j, "AI" + std::to_string(j + 1), 1);
        device->port = peer.Endpoint();
        LogCapture log;
        ASSERT_TRUE(bed.Connect(device));
        ASSERT_TRUE(peer.WaitFor("MARK sent"));
        // The scans that wait in the driver's blocks go to the tracks once
        // the line is quiet.
        ASSERT_TRUE(DeviceBed::WaitUntil([&] {
            size_t n = 0;
            for (float v : bed.Samples("AI3"))
                n += std::isnan(v) ? 0 : 1;
            return n >= kScans - 1;
        }));
        for (size_t j = 0; j < 3; ++j) {
            std::vector<float> got;
            for (float v : bed.Samples("AI" + std::to_string(j + 1)))
                if (!std::isnan(v))
                    got.push_back(v);
            std::vector<float> sent;
            for (size_t k = 0; k < kScans; ++k)
                if (k != kCutAt)
                    sent.push_back(float(ScanValue(k, j)));
            EXPECT_EQ(got, sent) << "AI" << j + 1;
        }
        EXPECT_TRUE(log.Contains("bytes outside scans dropped", 20000));
    }
}
