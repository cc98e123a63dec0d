// The time stamps of the continuous streams stamped by the computer's clock
// (the boards without a clock of their own): after a stall, a burst of
// backlog, a step of the computer's clock or a silence, no two blocks of a
// track overlap, the stream ends back at the clock within the resync bound,
// and the samples pending at a silence go to the track at their own time
// instead of joining the samples that come after it. The device's time is
// driven with a fake clock.
//
// The continuous types without a row, and why:
// - DataQ DI-149/155/1100/1120 and NI, LineIn: their stream starts only
//   after the set-up on an open port (a card or sound device for NI and
//   LineIn); their reads go through the same StreamClock::Arrive as the
//   rows here, and tests/drivers/dataq_test.cpp holds the DI boards' scans.
// - NirsitON stamps its records by the device's own clock (numbers once a
//   second, no blocks): tests/drivers/neuro_binary_test.cpp holds a clock far
//   off; a step within kClockStepSec moves the records with the device's time.
// - Medibus curves, BIS EEG and the monitors' waves (Intellivue, Solar,
//   Datex, S5, Nihon Kohden, Qix, CardioQ, Servo, MPS) come in answers or
//   packets the device sends when asked or on its own schedule; their timing
//   is held by their own tests (Medibus: anaesthesia_protocols_test.cpp and
//   anaesthesia_peers_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Display.h"
#include "drivers/acquisition/OXUADC.h"
#include "drivers/acquisition/OXUEEG.h"
#include "drivers/acquisition/OXUPATCH.h"
#include "drivers/acquisition/SKNA.h"
#include "drivers/monitors/MEKICS.h"
#include "drivers/special/CAIS.h"
#include "drivers/special/Laxtha.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/FakeClock.h"
#include "support/FedDriver.h"

using namespace medra::test;

namespace {

using ByteVec = std::vector<uint8_t>;

struct Stream {
    const char* what;
    double rate;                           // frames a second
    std::function<ByteVec(size_t)> frame;  // frame k
    const char* track;
    double trackRate;  // the track's samples a second
    std::function<void(DEVICE*)> setUp = [](DEVICE*) {};
};

// A driver the bed's watchdog opens on a pseudo-terminal that stays quiet:
// on each pass its processing thread runs `onPass`, which moves the clock
// and hands the driver the bytes the device sent meanwhile.
struct Paced {
    virtual ~Paced() = default;
    virtual void Take(const ByteVec& bytes) = 0;
    std::function<void(Paced&)> onPass;
};

template <class T>
struct PacedDriver : T, Paced {
    void OnProcessTick() override
    {
        if (onPass)
            onPass(*this);
        T::OnProcessTick();
    }
    void Take(const ByteVec& bytes) override
    {
        this->AppendReceived(bytes.data(), bytes.size());
        this->ProcessInput();
    }
};

struct Row {
    Stream stream;
    std::function<Serial*()> fed;
    std::function<void(Serial*, const ByteVec&)> feed;
    std::function<std::pair<Serial*, Paced*>()> paced;
};

template <class T>
Row RowOf(Stream stream)
{
    return {std::move(stream), [] { return new Fed<T>; },
            [](Serial* d, const ByteVec& bytes) { static_cast<Fed<T>*>(d)->Feed(bytes); },
            [] {
                auto* d = new PacedDriver<T>;
                return std::pair<Serial*, Paced*>(d, d);
            }};
}

ByteVec EegFrame(size_t k)
{
    return {0xFF, 0x77, 0xFF, uint8_t(k >> 8), uint8_t(k), 0x00, 0x10, 0x00};
}

ByteVec PatchFrame(size_t k)
{
    ByteVec r(OXUPATCH::kRecordBytes, 0);
    r[0] = 'J';
    r[13] = 0x80;
    r[14] = uint8_t(k >> 8);
    r[15] = uint8_t(k);
    return r;
}

// A Laxtha frame: marker, the 5-bit sequence at byte 7, six float32 values.
ByteVec LaxthaFrame(size_t k)
{
    ByteVec f(Laxtha::kFrameBytes, 0);
    f[0] = f[1] = f[2] = f[3] = 0xFF;
    f[4] = 0xFE;
    f[7] = uint8_t(k % 32);
    const float v = float(k % 1000);
    for (int i = 0; i < 6; ++i)
        std::memcpy(&f[16 + 5 * i], &v, 4);
    return f;
}

// A MEKICS message with a tenth of a second of ECG II (24 samples).
ByteVec MekicsMessage(size_t k)
{
    std::string m = "\x01"
                    "0\t0\t" +
                    std::to_string(k % 100) +
                    "\x0B"
                    "WV-E2\t";
    for (int i = 0; i < 24; ++i)
        m += std::string{char(0x20), char(0x40 + i)};  // clear of the framing bytes
    m += "\x04";
    return ByteVec(m.begin(), m.end());
}

// An OXUADC frame: four groups, bit 7 set in the first byte only; an
// OXUADCM frame is its first two groups.
ByteVec AdcFrame(size_t k)
{
    ByteVec f(12, 0);
    f[0] = 0x80;
    f[2] = uint8_t(k % 100);
    return f;
}

ByteVec AdcmFrame(size_t k)
{
    ByteVec f = AdcFrame(k);
    f.resize(6);
    return f;
}

// An SKNA sample: both channels' 7-bit halves doubled, bit 0 set in the
// first byte.
ByteVec SknaFrame(size_t k)
{
    const int v = int(k % 200) - 100;
    const auto hi = uint8_t(((v >> 7) * 2) & 0xFF), lo = uint8_t((v & 127) << 1);
    return {uint8_t(hi | 1), lo, hi, lo};
}

// A CAI frame: FF FE, two unused bytes, three big-endian words, three indices.
ByteVec CaiFrame(size_t k)
{
    const auto w = uint16_t(500 + k % 100);
    return {0xFF, 0xFE, 0, 0, uint8_t(w >> 8), uint8_t(w), 0x01, 0xF4, 0x01, 0xF4, 50, 20, 5, 0};
}

enum class Event { Stall, Burst, Silence, ClockStep };

// The continuous streams stamped by the computer's clock, a row each.
std::vector<Row> Rows()
{
    return {
        RowOf<OXUEEG>({"OXUEEG", OXUEEG::kRate, EegFrame, "CH1", OXUEEG::kRate}),
        RowOf<OXUPATCH>({"OXUPATCH", OXUPATCH::kRate, PatchFrame, "ECG", OXUPATCH::kRate}),
        RowOf<Laxtha>({"Laxtha", Laxtha::kWaveRate, LaxthaFrame, "PPG_RED_TOTAL", Laxtha::kWaveRate}),
        RowOf<MEKICS>({"MEKICS", 10, MekicsMessage, "ECG_II", 240}),
        RowOf<OXUADC>({"OXUADC", 500, AdcFrame, "AI1", 500,
                       [](DEVICE* d) {
                           d->rate = 500;
                           d->SetChannel(0, "AI1", 1);
                       }}),
        RowOf<OXUADCM>({"OXUADCM", 500, AdcmFrame, "AI1", 500, [](DEVICE* d) { d->SetChannel(0, "AI1", 1); }}),
        RowOf<CAIS>({"CAI", CAIS::kWaveRate, CaiFrame, "EEG1_WAV", CAIS::kWaveRate}),
        RowOf<SKNA>({"SKNA", SKNA::kRate, SknaFrame, "CH1", SKNA::kRate}),
    };
}

// The samples of a track that are not missing ones.
size_t Recorded(const DeviceBed& bed, const char* track)
{
    size_t n = 0;
    for (float v : bed.Samples(track))
        n += std::isnan(v) ? 0 : 1;
    return n;
}

// The end of a block: the time after its last sample.
double End(const WaveBlock& b, double rate)
{
    return b.time + double(b.samples.size()) / rate;
}

}  // namespace

TEST(StreamTiming, StallsBurstsAndSilencesNeitherOverlapNorDrift)
{
    // Closed 10 s after the longest event ends, the stream is back at the clock.
    constexpr double kT0 = 1700000000.0, kPass = 0.1, kEventAt = 5, kEnd = 19, kTolerance = 0.5;
    struct Case {
        const char* what;
        Event event;
        double length;  // seconds; the step of the computer's clock for ClockStep
    };
    const Case cases[] = {
        {"a 2-s stall: the device's samples in it are lost", Event::Stall, 2},
        {"a burst of 4 s of backlog and a second more", Event::Burst, 4},
        {"a 3-s silence", Event::Silence, 3},
        {"the computer's clock steps 1 s ahead", Event::ClockStep, 1},
        {"the computer's clock steps 1 s back", Event::ClockStep, -1},
    };
    for (const Row& row : Rows()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(row.stream.what) + ": " + c.what);
            FakeClock clock(kT0);
            DeviceBed bed;
            Serial* d = static_cast<Serial*>(bed.Add(row.fed()));
            row.stream.setUp(d);
            size_t delivered = 0;      // frames handed to the driver
            size_t beforeSilence = 0;  // frames handed over before the silence
            for (double t = kPass; t <= kEnd + 1e-9; t += kPass) {
                clock.Advance(kPass);
                if (c.event == Event::ClockStep && std::fabs(t - kEventAt) < kPass / 2)
                    clock.SetWall(clock.Wall() + c.length);
                const bool inEvent = c.event != Event::ClockStep && t > kEventAt && t <= kEventAt + c.length + 1e-9;
                auto due = size_t(std::floor(t * row.stream.rate + 1e-6));
                if (inEvent && beforeSilence == 0)
                    beforeSilence = delivered;
                if (!inEvent && c.event == Event::Silence && beforeSilence != 0) {
                    // Before anything follows the silence, every sample sent
                    // before it is in the track.
                    EXPECT_EQ(Recorded(bed, row.stream.track),
                              size_t(double(beforeSilence) * row.stream.trackRate / row.stream.rate))
                        << "samples held over the silence";
                    beforeSilence = 0;
                }
                if (inEvent) {
                    if (c.event != Event::Burst)
                        delivered = due;  // sent into nowhere, or not sent
                    d->OnProcessTick();
                    continue;
                }
                // After the burst's hold the device sends all it held and a
                // second more than the time allows, at once.
                if (c.event == Event::Burst && t <= kEventAt + c.length + kPass + 1e-9)
                    due += size_t(row.stream.rate);
                ByteVec bytes;
                for (; delivered < due; ++delivered) {
                    const ByteVec f = row.stream.frame(delivered);
                    bytes.insert(bytes.end(), f.begin(), f.end());
                }
                row.feed(d, bytes);
                d->OnProcessTick();
            }
            d->OnClosing();
            const auto blocks = bed.Waves(row.stream.track);
            ASSERT_FALSE(blocks.empty());
            auto end = [&](const WaveBlock& b) { return End(b, row.stream.trackRate); };
            for (size_t i = 1; i < blocks.size(); ++i) {
                EXPECT_LE(end(blocks[i - 1]), blocks[i].time + 1e-6)
                    << "blocks " << i - 1 << " and " << i << " overlap";
                if (c.event == Event::Silence) {
                    // Nothing from before the silence waits for what follows it.
                    EXPECT_FALSE(blocks[i].time < kT0 + kEventAt && end(blocks[i]) > kT0 + kEventAt + c.length)
                        << "block " << i << " spans the silence";
                }
            }
            // Closed, the stream's last sample is back at the clock.
            EXPECT_NEAR(end(blocks.back()), clock.Wall(), kTolerance);
        }
    }
}

// A device that falls silent is closed by the bed's watchdog once its no-data
// time-out has passed and opened again, and then streams again: the samples
// it held at the silence are in the track, at their own time, before the
// watchdog closes it, the stream after the reopen starts at the clock, and
// no two blocks overlap. The bed's watchdog opens the driver on a quiet
// pseudo-terminal; the driver's own processing thread hands it the device's
// bytes a pass at a time while the clock moves on.
TEST(StreamTiming, WatchdogClosesASilentStreamAndOpensItAgain)
{
    constexpr double kT0 = 1700000000.0, kStep = 0.25, kStreamSec = 2, kTolerance = 0.5;
    // One quiet line for every row's driver in turn.
    DevicePeer peer(PeerMode::Pty, PeerScript().WaitLine("end"));
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.stream.what);
        FakeClock clock(kT0);
        DeviceBed bed;
        auto [d, paced] = row.paced();
        bed.Add(d);
        row.stream.setUp(d);
        d->port = peer.Endpoint();
        // Each pass of the processing thread: half a second on the clock and
        // the frames the device sent in it, for kStreamSec, then nothing.
        std::atomic<int> passes{0};
        std::atomic<bool> streaming{true};
        size_t sent = 0;  // frames, on the processing thread while streaming
        double from = 0;  // the clock at the start of this stretch of streaming
        paced->onPass = [&](Paced& self) {
            if (!streaming.load())
                return;
            clock.Advance(kStep);
            const auto due = size_t(std::floor((clock.Wall() - from) * row.stream.rate + 1e-6));
            ByteVec bytes;
            for (; sent < due; ++sent) {
                const ByteVec f = row.stream.frame(sent);
                bytes.insert(bytes.end(), f.begin(), f.end());
            }
            self.Take(bytes);
            if (++passes == int(kStreamSec / kStep))
                streaming = false;
        };
        auto stretch = [&] {
            from = clock.Wall();
            passes = 0;
            streaming = true;
            ASSERT_TRUE(DeviceBed::WaitUntil([&] { return !streaming.load(); }));
        };
        from = clock.Wall();
        bed.Bed().WatchdogPass();
        ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return !streaming.load(); }));
        const double silentFrom = clock.Wall();
        const size_t before = sent;
        EXPECT_TRUE(bed.WatchdogCloses(d, [&](double s) { clock.Advance(s); }));
        EXPECT_EQ(Recorded(bed, row.stream.track), size_t(double(before) * row.stream.trackRate / row.stream.rate))
            << "samples held over the silence";
        const size_t blocksBefore = bed.Waves(row.stream.track).size();
        bed.Bed().WatchdogPass();
        ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
        const double reopened = clock.Wall();
        sent = 0;
        stretch();
        bed.Disconnect(d);

        const auto blocks = bed.Waves(row.stream.track);
        ASSERT_GT(blocks.size(), blocksBefore);
        for (size_t i = 1; i < blocks.size(); ++i)
            EXPECT_LE(End(blocks[i - 1], row.stream.trackRate), blocks[i].time + 1e-6)
                << "blocks " << i - 1 << " and " << i << " overlap";
        EXPECT_NEAR(End(blocks[blocksBefore - 1], row.stream.trackRate), silentFrom, kTolerance)
            << "the samples held at the silence";
        EXPECT_NEAR(blocks[blocksBefore].time, reopened, kTolerance) << "the stream after the reopen";
        EXPECT_NEAR(End(blocks.back(), row.stream.trackRate), clock.Wall(), kTolerance);
    }
    peer.SendLine("end");
    peer.Finish();
}
