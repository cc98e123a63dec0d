// The skin nerve activity recorder: its 4-byte samples decoded, the derived
// activity, integral and average tracks, the time base under read latency,
// lost samples and a device running ahead, and the driver against a
// pseudo-terminal playing the recorder at its line's pace.
#include <gtest/gtest.h>

#include <random>

#include <cmath>
#include <string>
#include <vector>

#include "core/Track.h"
#include "drivers/acquisition/SKNA.h"
#include "stream_frames.h"
#include "support/DeviceBed.h"
#include "support/DriverChecks.h"
#include "support/FakeClock.h"
#include "support/FedDriver.h"
#include "support/LogCapture.h"
#include "support/PlayedDevice.h"
#include "support/support.h"

using namespace medra::test;

namespace {

using ByteVec = std::vector<uint8_t>;

ByteVec Constant(size_t n, int ch1, int ch2)
{
    ByteVec b;
    for (size_t i = 0; i < n; ++i)
        frames::PutSknaSample(b, ch1, ch2);
    return b;
}

using FedSkna = Fed<SKNA>;

size_t Missing(const std::vector<float>& v)
{
    size_t n = 0;
    for (float x : v)
        n += std::isnan(x);
    return n;
}

}  // namespace

TEST(SknaDriver, DecodesSamples)
{
    struct Case {
        ByteVec bytes;
        int ch1, ch2;
    };
    for (const Case& c : {Case{{0x03, 0x02, 0x00, 0x02}, 129, 1}, Case{{0xFF, 0xFE, 0xFF, 0xFE}, -1, -1}}) {
        const SknaSample s = DecodeSknaSample(c.bytes.data());
        EXPECT_EQ(s.ch1, c.ch1);
        EXPECT_EQ(s.ch2, c.ch2);
    }
    for (int v : {-8192, -129, -1, 0, 1, 127, 128, 8191}) {
        ByteVec b;
        frames::PutSknaSample(b, v, -v - 1);
        const SknaSample s = DecodeSknaSample(b.data());
        EXPECT_EQ(s.ch1, v);
        EXPECT_EQ(s.ch2, -v - 1);
    }
}

TEST(SknaDriver, ConstantInputGivesZeroActivityOnEveryTrack)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<FedSkna*>(bed.Add(new FedSkna));
    d->Open();  // no port: only the stream state is reset
    d->Feed(Constant(400, 1000, -300));
    for (const char* t : {"CH1", "CH2", "CH1_SKNA", "CH2_SKNA"}) {
        const std::vector<float> s = bed.Samples(t);
        ASSERT_EQ(s.size(), 400u) << t;
        for (float x : s)
            ASSERT_EQ(x, 0.0f) << t;
    }
    const auto waves = bed.Waves("CH1");
    ASSERT_EQ(waves.size(), 1u);
    EXPECT_NEAR(waves[0].time, 1700000000.0 - 0.1, 1e-9);
    const std::vector<float> integral = bed.Samples("CH1_ISKNA");
    ASSERT_EQ(integral.size(), 10u);
    for (float x : integral)
        EXPECT_EQ(x, 0.0f);
    ASSERT_EQ(bed.Numbers("CH2_ASKNA").size(), 1u);
    EXPECT_EQ(bed.Numbers("CH2_ASKNA")[0].value, 0.0f);
    EXPECT_EQ(bed.FindTrack("CH1_SKNA")->unit, "mV");
    EXPECT_EQ(bed.FindTrack("CH1_ISKNA")->unit, "uV");
}

TEST(SknaDriver, InBandToneIsKeptAndIntegralStaysOnItsGrid)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<FedSkna*>(bed.Add(new FedSkna));
    d->Open();
    // 750 Hz, inside the 500-1000 Hz band, for two seconds in reads of 0.1 s.
    size_t i = 0;
    for (int read = 0; read < 20; ++read) {
        ByteVec b;
        for (int k = 0; k < 400; ++k, ++i)
            frames::PutSknaSample(b, int(std::lround(800 * std::sin(2 * M_PI * 750 * double(i) / 4000))), 0);
        clock.Advance(0.1);
        d->Feed(b);
    }
    const std::vector<float> act = bed.Samples("CH1_SKNA");
    ASSERT_EQ(act.size(), 8000u);
    double peak = 0;
    for (size_t k = 4000; k < act.size(); ++k)
        peak = std::max(peak, double(std::fabs(act[k])));
    // Gain 1 near the band's centre: the tone comes through at about its size.
    EXPECT_NEAR(peak, 800 * SKNA::kRawScale, 0.25 * 800 * SKNA::kRawScale);
    const auto integral = bed.Waves("CH1_ISKNA");
    ASSERT_FALSE(integral.empty());
    for (size_t k = 1; k < integral.size(); ++k) {
        const double expected = integral[k - 1].time + double(integral[k - 1].samples.size()) / 100;
        EXPECT_NEAR(integral[k].time, expected, 1e-6) << k;
    }
    const auto avg = bed.Numbers("CH1_ASKNA");
    ASSERT_GE(avg.size(), 1u);
    EXPECT_GT(avg.back().value, 0.0f);
}

TEST(SknaDriver, TimeBaseUnderLatencyLossAndADeviceAhead)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<FedSkna*>(bed.Add(new FedSkna));
    d->Open();
    LogCapture log;
    // A read comes in at wall time t (both clocks move: a late read is late
    // by either).
    auto comesAt = [&](double t) { clock.Advance(t - clock.Wall()); };
    // Reads arriving 0-40 ms late, on average on time: every sample is kept
    // and nothing is marked missing.
    const double late[] = {0.0, 0.04, 0.01, 0.03, 0.0, 0.02, 0.04, 0.0};
    double due = 0;
    for (double l : late) {
        due += 0.1;
        comesAt(1700000000.0 + due + l);
        d->Feed(Constant(400, 500, 500));
    }
    std::vector<float> ch1 = bed.Samples("CH1");
    EXPECT_EQ(ch1.size(), 3200u);
    EXPECT_EQ(Missing(ch1), 0u);

    // The line falls 0.1 s behind and catches up in the next read: the
    // samples are late, not lost; none is marked missing and they keep
    // their places by count (the blocks stay contiguous).
    comesAt(1700000000.0 + due + 0.2);
    d->Feed(Constant(400, 500, 500));
    comesAt(1700000000.0 + due + 0.3);
    d->Feed(Constant(800, 500, 500));
    const auto waves = bed.Waves("CH1");
    ASSERT_GE(waves.size(), 10u);
    EXPECT_EQ(Missing(bed.Samples("CH1")), 0u);
    EXPECT_EQ(bed.Samples("CH1").size(), 3200u + 1200u);
    EXPECT_NEAR(waves[8].time, 1700000000.0 + due, 1e-6);
    for (size_t k = 1; k < waves.size(); ++k)
        EXPECT_NEAR(waves[k].time, waves[k - 1].time + double(waves[k - 1].samples.size()) / 4000, 1e-6) << k;

    // A device a second ahead of the clock loses the surplus, with a log line.
    d->Feed(Constant(6000, 500, 500));
    EXPECT_TRUE(log.Contains("samples ahead of the clock dropped"));
    EXPECT_LT(bed.Samples("CH1").size(), 3200u + 1200u + 6000u);
}

TEST(SknaDriver, UnalignedBytesAreSkipped)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<FedSkna*>(bed.Add(new FedSkna));
    d->Open();
    LogCapture log;
    ByteVec b = {0x00, 0x02, 0x04};
    ByteVec rest = Constant(400, 100, 100);
    b.insert(b.end(), rest.begin(), rest.end());
    d->Feed(b);
    EXPECT_EQ(bed.Samples("CH1").size(), 400u);
    EXPECT_TRUE(log.Contains("bytes without a sample marker dropped"));
}

// 3000 random bytes fit the frame pattern here and there, never for a run:
// they record no sample, and the flat stream after them stays flat.
TEST(SknaDriver, NoiseIsNoSignal)
{
    FakeClock clock(1700000000.0);
    DeviceBed bed;
    auto* d = static_cast<FedSkna*>(bed.Add(new FedSkna));
    d->Open();
    const std::string random = medra::test::PseudoRandomBytes(3000, 52);
    const ByteVec noise(random.begin(), random.end());
    d->Feed(noise);
    clock.Advance(0.2);
    d->Feed(Constant(800, 100, 100));
    size_t recorded = 0;
    for (const char* track : {"CH1", "CH2"})
        for (float x : bed.Samples(track))
            if (!std::isnan(x)) {
                ASSERT_EQ(x, 0.0f) << track;
                ++recorded;
            }
    EXPECT_GE(recorded, 2u * 400u);
}

TEST(SknaDriver, OverAPseudoTerminal)
{
    ByteVec stream;
    for (int i = 0; i < 8000; ++i)
        frames::PutSknaSample(stream, 1000 + (i % 2) * 40, -2000);
    // 4000 samples of 4 bytes a second: the pace of 160000 baud of 10-bit
    // characters, on a 230400-baud line.
    PlayedDevice played("OXUH : SKNA", PeerScript().SendAtBaud(std::string(stream.begin(), stream.end()), 160000));
    ASSERT_TRUE(played.Start());
    DeviceBed& bed = played.bed;
    // Every sample played lands, however far the line fell behind the clock.
    ASSERT_TRUE(
        DeviceBed::WaitUntil([&] { return bed.Samples("CH2").size() - Missing(bed.Samples("CH2")) >= 8000; }, 60000))
        << bed.Samples("CH2").size() << " " << Missing(bed.Samples("CH2"));
    const std::vector<float> ch2 = bed.Samples("CH2");
    for (float x : ch2)
        if (!std::isnan(x))
            ASSERT_EQ(x, 0.0f);
    // The alternating channel is centred on its mean: about +-20 counts.
    const std::vector<float> ch1 = bed.Samples("CH1");
    size_t checked = 0;
    for (size_t k = 2000; k < ch1.size(); ++k)
        if (!std::isnan(ch1[k])) {
            ASSERT_NEAR(std::fabs(ch1[k]), 20 * SKNA::kRawScale, 1.01 * SKNA::kRawScale) << k;
            ++checked;
        }
    EXPECT_GE(checked, 6000u);
}
