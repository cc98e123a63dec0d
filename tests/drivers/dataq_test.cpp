// The DATAQ DI boards: their configuration commands, the decoding of a
// channel's two bytes, and each kind of board against a pseudo-terminal that
// answers the configuration and streams scans at the board's pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "devices/Registry.h"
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
// the board's shift, little-endian, the bits below the shift as given.
std::string WordBytes(int raw, int shift, unsigned low)
{
    const auto word = uint16_t(int16_t(raw * (1 << shift)) | int16_t(low & ((1u << shift) - 1)));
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
// is recorded, and every scan keeps its channels: the words carry no mark,
// and the bits below the board's resolution, whatever they hold, never move
// where a scan starts.
TEST(DataqBoards, EchoingBoardsStreamFromTheFirstScanAndKeepTheirChannels)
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
    constexpr size_t kScans = 1000;
    const std::string low = PseudoRandomBytes(3 * kScans, 52);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string scans;
        for (size_t k = 0; k < kScans; ++k)
            for (size_t j = 0; j < 3; ++j)
                scans += WordBytes(ScanValue(k, j), c.shift, uint8_t(low[3 * k + j]));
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
        ASSERT_TRUE(bed.Connect(device));
        ASSERT_TRUE(peer.WaitFor("MARK sent"));
        // The scans that wait in the driver's blocks go to the tracks once
        // the line is quiet.
        ASSERT_TRUE(DeviceBed::WaitUntil([&] {
            size_t n = 0;
            for (float v : bed.Samples("AI3"))
                n += std::isnan(v) ? 0 : 1;
            return n >= kScans;
        }));
        for (size_t j = 0; j < 3; ++j) {
            std::vector<float> got;
            for (float v : bed.Samples("AI" + std::to_string(j + 1)))
                if (!std::isnan(v))
                    got.push_back(v);
            std::vector<float> sent;
            for (size_t k = 0; k < kScans; ++k)
                sent.push_back(float(ScanValue(k, j)));
            EXPECT_EQ(got, sent) << "AI" << j + 1;
        }
    }
}

// Bytes lost on the computer's side of a DI-1100/1120 stream (a receive gap
// of known size): the scans cut by the gap are dropped, and every scan after
// it starts where the count of bytes says, its channels in their places,
// whatever the lost bytes and whatever the values hold. A DI-149 stream
// also finds its scans again by the mark of their first byte.
TEST(DataqBoards, ScansAfterLostBytesKeepTheirChannels)
{
    constexpr size_t kChannels = 3, kScanBytes = 2 * kChannels, kScans = 40;
    struct Case {
        const char* what;
        size_t cutAt;  // byte of the stream the loss begins at
        size_t lost;
        bool told;  // the gap's size is known (a receive gap)
        bool marked;
    };
    const Case cases[] = {
        {"a byte pair inside a scan", 10 * kScanBytes + 2, 2, true, false},
        {"one byte", 10 * kScanBytes + 3, 1, true, false},
        {"a whole scan at its start", 10 * kScanBytes, kScanBytes, true, false},
        {"a scan and a half", 10 * kScanBytes + 4, kScanBytes + 3, true, false},
        {"many scans' bytes", 10 * kScanBytes + 1, 100 * kScanBytes + 5, true, false},
        {"a DI-149 byte pair on the line", 10 * kScanBytes + 2, 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Scans numbered in their first two bytes, marked as DI-149 scans
        // are: bit 0 clear in the first byte, set in the others.
        std::string stream;
        const size_t total = kScans + c.lost / kScanBytes + 2;
        for (size_t k = 0; k < total; ++k) {
            stream += char((k & 0x7F) << 1);
            stream += char(((k >> 7) << 1) | 1);
            for (size_t b = 2; b < kScanBytes; ++b)
                stream += char((((k * 8 + b) & 0x7F) << 1) | 1);
        }
        auto number = [](const std::string& scan) {
            return size_t(uint8_t(scan[0]) >> 1 | (uint8_t(scan[1]) >> 1) << 7);
        };
        DiScanCutter cutter;
        cutter.Reset(kScanBytes, c.marked);
        uint64_t skipped = 0;
        std::string got;
        auto cut = [&](size_t from, size_t to) {
            // In reads of 7 bytes, so that reads end inside scans.
            for (size_t at = from; at < to; at += 7) {
                const size_t n = std::min<size_t>(7, to - at);
                const auto scans = cutter.Cut(reinterpret_cast<const uint8_t*>(stream.data() + at), n, skipped);
                got.append(scans.begin(), scans.end());
            }
        };
        cut(0, c.cutAt);
        if (c.told)
            cutter.Lost(c.lost);
        cut(c.cutAt + c.lost, stream.size());
        ASSERT_EQ(got.size() % kScanBytes, 0u);
        // Each scan taken is a whole scan that was sent, in order, none taken
        // twice, and every scan wholly before or after the loss is taken.
        std::vector<size_t> taken;
        for (size_t s = 0; s < got.size(); s += kScanBytes) {
            const size_t k = number(got.substr(s, kScanBytes));
            EXPECT_EQ(got.substr(s, kScanBytes), stream.substr(k * kScanBytes, kScanBytes)) << "scan " << k;
            taken.push_back(k);
        }
        ASSERT_TRUE(std::is_sorted(taken.begin(), taken.end()));
        EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end());
        const size_t firstCut = c.cutAt / kScanBytes, lastCut = (c.cutAt + c.lost - 1) / kScanBytes;
        EXPECT_EQ(taken.size(), total - (lastCut - firstCut + 1));
        for (size_t k : taken)
            EXPECT_TRUE(k < firstCut || k > lastCut) << "scan " << k << " was cut";
    }
}
