// The time stamps of the continuous streams. Those stamped by the computer's
// clock (the boards without a clock of their own): after a stall, a burst of
// backlog, a step of the computer's clock either way, or a silence (with
// and without the watchdog closing the device and opening it again), no two
// blocks of a track overlap, the stream ends back at the clock, and the
// samples pending at a silence or a close go to the track at their own time
// (when their bytes came, not when the parser last looked at them) instead
// of joining the samples that come after it. A step of the clock costs no
// samples when it goes ahead and exactly its length when it goes back; a
// step far back (a minute, an hour) re-bases the stream at the step and
// costs nothing. A slow line is late, not lossy: no missing-sample marks,
// every sample at its place by count. Noise on the line makes no samples
// and leaves no offset. NirsitON, stamped by
// its own clock: a 1-s step of that clock never puts a record before an
// earlier one, and a step of the computer's clock, while it streams and
// while the watchdog has it closed, costs no record. The time is a fake
// clock's.
//
// The continuous types without a row, and why:
// - DataQ DI-149/155/1100/1120 stream only on an open line after their
//   set-up: they have the clock-step and watchdog rows (and the DI-149/155
//   the noise rows), not the stall, burst and silence rows, which their
//   reads (StreamClock::Arrive, as OXUADC's) share with the rows that have
//   them.
// - NI and LineIn read a card or sound device through its library, not a
//   line: their reads go through the same StreamClock::Arrive.
// - BIS, a row of the first table only: its keep-alive thread asks for the
//   EEG on an open line; its watchdog reopen is held by
//   neuro_watchdog_test.cpp.
// - Medibus curves and the monitors' waves (Intellivue, Solar, Datex, S5,
//   Nihon Kohden, Qix, CardioQ, Servo, MPS) come in answers to the driver's
//   polls or in the monitor's own packets, and their timing is held by their
//   own tests (Medibus: anaesthesia_protocols_test.cpp and
//   anaesthesia_peers_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/Display.h"
#include "drivers/acquisition/DI.h"
#include "drivers/acquisition/OXUADC.h"
#include "drivers/acquisition/OXUEEG.h"
#include "drivers/acquisition/OXUPATCH.h"
#include "drivers/acquisition/SKNA.h"
#include "drivers/monitors/MEKICS.h"
#include "drivers/special/BIS.h"
#include "drivers/special/CAIS.h"
#include "drivers/special/Laxtha.h"
#include "drivers/special/NirsitON.h"
#include "support/DeviceBed.h"
#include "support/DevicePeer.h"
#include "support/FakeClock.h"
#include "support/FedDriver.h"
#include "support/LogCapture.h"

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
    // Bytes the device sends once its set-up is done, before its frames,
    // and whether the driver is done with its set-up (on an open line).
    ByteVec preamble = {};
    std::function<bool(Serial*)> ready = [](Serial*) { return true; };
    // How far before its arrival the stream is placed, and how far from
    // there its end may stay after an event.
    double latency = 0;
    double tolerance = 0.5;
    // How near the clock the stream ends once it settled after an event.
    double settled = 0.1;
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
        this->ParseReceived();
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

// A MEKICS message with a tenth of a second of ECG II (24 samples) and of
// the 25-Hz respiration (2 and 3 samples in turn).
ByteVec MekicsMessage(size_t k)
{
    std::string m = "\x01"
                    "0\t0\t" +
                    std::to_string(k % 100) +
                    "\x0B"
                    "WV-E2\t";
    for (int i = 0; i < 24; ++i)
        m += std::string{char(0x20), char(0x40 + i)};  // clear of the framing bytes
    m += "\x0B"
         "WV-R\t";
    for (size_t i = 0; i < 2 + k % 2; ++i)
        m += std::string{char(0x20), char(0x40 + i)};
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
        RowOf<MEKICS>({"MEKICS respiration", 10, MekicsMessage, "RESP", 25}),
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

// The DATAQ boards, one channel named: they stream once their set-up went
// out (a DI-149/155 after the echo "start"), so they run on an open line
// only.
std::vector<Row> DataqRows()
{
    auto one = [](DEVICE* d) { d->SetChannel(0, "AI1", 1); };
    // A DI-149/155 scan of one channel: bit 0 clear in its first byte only.
    auto marked = [](size_t k) { return ByteVec{uint8_t((k % 64) << 1), 0x81}; };
    auto word = [](size_t k) { return ByteVec{uint8_t(k), uint8_t(k >> 8)}; };
    const ByteVec start = {'s', 't', 'a', 'r', 't', '\r'};
    auto started = [](Serial* d) { return static_cast<DI*>(d)->Started(); };
    return {
        RowOf<DI149>({"DI-149", 500, marked, "AI1", 500, one, start, started}),
        RowOf<DI155>({"DI-155", 500, marked, "AI1", 500, one, start, started}),
        RowOf<DI1100>({"DI-1100", 500, word, "AI1", 500, one, {}, started}),
        RowOf<DI1120>({"DI-1120", 500, word, "AI1", 500, one, {}, started}),
    };
}

// A NirsitON record: the marker, the device's time (float64), then the ten
// values; channel 1's saturation (int32) is `value`, the rest zero.
ByteVec NirsitOnRecord(double deviceTime, int32_t value)
{
    ByteVec r(NirsitON::kRecordBytes, 0);
    r[0] = r[1] = r[2] = r[3] = 0xFF;
    uint64_t bits = 0;
    std::memcpy(&bits, &deviceTime, 8);
    for (int i = 0; i < 8; ++i)
        r[4 + i] = uint8_t(bits >> (8 * i));
    for (int i = 0; i < 4; ++i)
        r[12 + i] = uint8_t(uint32_t(value) >> (8 * i));
    return r;
}

// The BIS monitor's raw EEG: eight packets a second, numbered, of 16 samples
// at 128 Hz (the first one after the processed variables that give the EEG
// its scale). The monitor's packets are placed a second before they come,
// and a stream within 5 s of that keeps the monitor's spacing.
ByteVec BisEegPacket(size_t k)
{
    ByteVec out;
    if (k == 0) {
        ByteVec processed(120, 0);
        processed[8] = processed[12] = processed[20] = 1;  // scale 1/1, offset 0/1
        out = BuildBisPacket(0, BIS::kProcessed, 0, processed);
    }
    ByteVec raw = {1, 0, 128, 0};  // one channel, 128 Hz
    for (int i = 0; i < 16; ++i)
        raw.insert(raw.end(), {uint8_t(k + i), 0});
    const ByteVec packet = BuildBisPacket(uint16_t(k), BIS::kRawEeg, uint16_t(k + 1), raw);
    out.insert(out.end(), packet.begin(), packet.end());
    return out;
}

Row BisRow()
{
    return RowOf<BIS>({.what = "BIS",
                       .rate = 8,
                       .frame = BisEegPacket,
                       .track = "EEG1_WAV",
                       .trackRate = 128,
                       .latency = 1,
                       .tolerance = 5,
                       .settled = 5});
}

// The samples of a track that are not missing ones.
size_t Recorded(const DeviceBed& bed, const char* track)
{
    size_t n = 0;
    for (float v : bed.Samples(track))
        n += std::isnan(v) ? 0 : 1;
    return n;
}

// Every sample of the `sent` frames is in the stream's track, and none of
// the track's samples is a missing one.
void ExpectEverySampleRecorded(const DeviceBed& bed, const Stream& stream, size_t sent)
{
    const double ratio = stream.trackRate / stream.rate;
    EXPECT_EQ(Recorded(bed, stream.track), size_t(double(sent) * ratio)) << "samples lost";
    EXPECT_EQ(bed.Samples(stream.track).size(), Recorded(bed, stream.track)) << "missing samples";
}

// The end of a block: the time after its last sample.
double End(const WaveBlock& b, double rate)
{
    return b.time + double(b.samples.size()) / rate;
}

// The bytes of the frames from `sent` up to `due`; moves `sent` there.
ByteVec FramesUpTo(const Stream& stream, size_t& sent, size_t due)
{
    ByteVec bytes;
    for (; sent < due; ++sent) {
        const ByteVec f = stream.frame(sent);
        bytes.insert(bytes.end(), f.begin(), f.end());
    }
    return bytes;
}

// No two blocks of the track overlap.
void ExpectNoOverlap(const std::vector<WaveBlock>& blocks, double rate)
{
    for (size_t i = 1; i < blocks.size(); ++i)
        EXPECT_LE(End(blocks[i - 1], rate), blocks[i].time + 1e-6) << "blocks " << i - 1 << " and " << i << " overlap";
}

// The row's paced driver in the bed, set up, on the quiet line.
std::pair<Serial*, Paced*> PacedOnLine(const Row& row, DeviceBed& bed, const DevicePeer& peer)
{
    auto [d, paced] = row.paced();
    bed.Add(d);
    row.stream.setUp(d);
    d->port = peer.Endpoint();
    return {d, paced};
}

// A stretch of streaming on a paced driver: `total` reads of 0.15 s, five a
// pass of its processing thread, once the driver is ready (its set-up gone
// out: the clock moves on meanwhile). The device keeps its pace by the
// steady clock; `before` runs before each read (a clock step) and `extra`
// may add bytes after a read's frames (noise).
struct Stretch {
    static constexpr double kRead = 0.15;
    static constexpr int kReadsPerPass = 5;
    std::atomic<bool> streaming{false};
    int reads = 0, total = 0;
    size_t sent = 0;
    double from = 0, firstRead = 0;
    ByteVec preamble;
    std::function<void(int)> before = [](int) {};
    std::function<void(int, ByteVec&)> extra = [](int, ByteVec&) {};
    // How many of the frames due by a read the line has carried by then
    // (all of them unless a test slows the line).
    std::function<size_t(int, size_t due)> carried = [](int, size_t due) { return due; };

    void Start(const Row& row, int count)
    {
        reads = 0;
        sent = 0;
        total = count;
        preamble = row.stream.preamble;
        streaming = true;
    }
    // The paced driver's pass.
    void Pass(const Row& row, Serial* d, FakeClock& clock, Paced& self)
    {
        if (!streaming.load())
            return;
        if (reads == 0) {
            if (!row.stream.ready(d)) {
                clock.Advance(kRead * kReadsPerPass);
                return;
            }
            from = clock.Steady();
            firstRead = clock.Wall();
        }
        for (int k = 0; k < kReadsPerPass && reads < total; ++k, ++reads) {
            before(reads);
            clock.Advance(kRead);
            const size_t due = carried(reads, size_t(std::floor((clock.Steady() - from) * row.stream.rate + 1e-6)));
            ByteVec bytes;
            bytes.swap(preamble);
            const ByteVec frames = FramesUpTo(row.stream, sent, due);
            bytes.insert(bytes.end(), frames.begin(), frames.end());
            extra(reads, bytes);
            self.Take(bytes);
        }
        if (reads == total)
            streaming = false;
    }
};

// Every continuous row: the streams and the DATAQ boards.
std::vector<Row> AllRows()
{
    std::vector<Row> rows = Rows();
    for (Row dataq : DataqRows())
        rows.push_back(std::move(dataq));
    return rows;
}

// A stretch of `reads` reads on the row's paced driver, which the bed's
// watchdog opens; the driver is closed when the stretch is done. False when
// it did not open or the stretch did not end.
bool StreamStretch(const Row& row, DeviceBed& bed, Serial* d, Paced* paced, FakeClock& clock, Stretch& stretch,
                   int reads)
{
    paced->onPass = [&](Paced& self) { stretch.Pass(row, d, clock, self); };
    stretch.Start(row, reads);
    bed.Bed().WatchdogPass();
    if (d->GetState() != DEVICE::STATE_OPEN || !DeviceBed::WaitUntil([&] { return !stretch.streaming.load(); }))
        return false;
    bed.Disconnect(d);
    return true;
}

}  // namespace

TEST(StreamTiming, StallsBurstsAndSilencesNeitherOverlapNorDrift)
{
    // Closed 10 s after the longest event ends, the stream is back at the clock.
    // Reads that end inside a block, so that samples wait in the drivers.
    constexpr double kT0 = 1700000000.0, kPass = 0.15, kEventAt = 5, kEnd = 19;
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
        {"the computer's clock steps 3 s back", Event::ClockStep, -3},
    };
    std::vector<Row> rows = Rows();
    rows.push_back(BisRow());
    for (const Row& row : rows) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(row.stream.what) + ": " + c.what);
            FakeClock clock(kT0);
            DeviceBed bed;
            Serial* d = static_cast<Serial*>(bed.Add(row.fed()));
            row.stream.setUp(d);
            size_t delivered = 0;      // frames handed to the driver
            size_t beforeSilence = 0;  // frames handed over before the silence
            double lastFed = 0;        // the clock when frames were last handed over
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
                    // before it is in the track, ending where the silence began.
                    EXPECT_EQ(Recorded(bed, row.stream.track),
                              size_t(double(beforeSilence) * row.stream.trackRate / row.stream.rate))
                        << "samples held over the silence";
                    const auto held = bed.Waves(row.stream.track);
                    ASSERT_FALSE(held.empty());
                    EXPECT_NEAR(End(held.back(), row.stream.trackRate), lastFed - row.stream.latency,
                                row.stream.tolerance)
                        << "the samples held at the silence";
                    beforeSilence = 0;
                }
                if (inEvent) {
                    if (c.event != Event::Burst)
                        delivered = due;  // sent into nowhere, or not sent
                    // The processing thread hands the parser what still
                    // waits on every pass, and ticks.
                    if (d->BytesWaiting() != 0)
                        row.feed(d, {});
                    d->OnProcessTick();
                    continue;
                }
                // After the burst's hold the device sends all it held and a
                // second more than the time allows, at once.
                if (c.event == Event::Burst && t <= kEventAt + c.length + kPass + 1e-9)
                    due += size_t(row.stream.rate);
                row.feed(d, FramesUpTo(row.stream, delivered, due));
                lastFed = clock.Wall();
                d->OnProcessTick();
            }
            d->OnClosing();
            const auto blocks = bed.Waves(row.stream.track);
            ASSERT_FALSE(blocks.empty());
            auto end = [&](const WaveBlock& b) { return End(b, row.stream.trackRate); };
            ExpectNoOverlap(blocks, row.stream.trackRate);
            for (size_t i = 1; i < blocks.size(); ++i) {
                if (c.event == Event::Silence) {
                    // Nothing from before the silence waits for what follows it.
                    const double from = kT0 + kEventAt - row.stream.latency;
                    EXPECT_FALSE(blocks[i].time < from && end(blocks[i]) > from + c.length)
                        << "block " << i << " spans the silence";
                }
            }
            // Closed, the stream's last sample is back at the clock.
            EXPECT_NEAR(end(blocks.back()), clock.Wall() - row.stream.latency, row.stream.settled);
            if (c.event == Event::ClockStep && row.stream.latency == 0) {
                // The loss: none for a step ahead, the step's length of
                // samples for a step back (within a read).
                const double sent = double(delivered) * row.stream.trackRate / row.stream.rate;
                const double lost = std::max(0.0, -c.length) * row.stream.trackRate;
                EXPECT_NEAR(double(Recorded(bed, row.stream.track)), sent - lost, kPass * row.stream.trackRate)
                    << "samples lost to the step";
            }
        }
    }
}

// A device on a line the bed's watchdog opens: the computer's clock steps
// 1 s ahead while it streams, the device falls silent, the watchdog closes
// it once its no-data time-out has passed and opens it again, it streams
// again and the clock steps 1 s back. The samples it held at the silence are
// in the track, at their own time, before the watchdog closes it; the stream
// after the reopen starts at the clock; no two blocks overlap; and at the
// end the stream is back at the clock. The driver sits on a quiet
// pseudo-terminal; its own processing thread hands it the device's bytes,
// 0.15 s at a time, and moves the clock.
TEST(StreamTiming, ClockStepsAndAWatchdogReopenNeitherOverlapNorDrift)
{
    // A stretch ends inside a block, so that samples wait in the drivers.
    constexpr double kT0 = 1700000000.0;
    constexpr int kStretchReads = 21, kStepAtRead = 5;
    const std::vector<Row> rows = AllRows();
    // One quiet line for every row's driver in turn.
    DevicePeer peer(PeerMode::Pty, PeerScript().WaitLine("end"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stream.what);
        FakeClock clock(kT0);
        DeviceBed bed;
        const auto [lineSerial, paced] = PacedOnLine(row, bed, peer);
        Serial* const d = lineSerial;
        // A stretch of streaming: kStretchReads reads, the wall clock
        // stepping by `step` before read kStepAtRead.
        Stretch stretch;
        double step = 0;
        stretch.before = [&](int read) {
            if (read == kStepAtRead)
                clock.SetWall(clock.Wall() + step);
        };
        paced->onPass = [&](Paced& self) { stretch.Pass(row, d, clock, self); };
        step = 1;
        stretch.Start(row, kStretchReads);
        bed.Bed().WatchdogPass();
        ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return !stretch.streaming.load(); }));
        const double silentFrom = clock.Wall();
        const size_t before = stretch.sent;
        EXPECT_TRUE(bed.WatchdogCloses(d, [&](double s) { clock.Advance(s); }));
        EXPECT_EQ(Recorded(bed, row.stream.track), size_t(double(before) * row.stream.trackRate / row.stream.rate))
            << "samples held over the silence";
        const size_t blocksBefore = bed.Waves(row.stream.track).size();
        ASSERT_GT(blocksBefore, 0u);
        step = -1;
        stretch.Start(row, kStretchReads);
        bed.Bed().WatchdogPass();
        ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return !stretch.streaming.load(); }));
        bed.Disconnect(d);

        const auto blocks = bed.Waves(row.stream.track);
        ASSERT_GT(blocks.size(), blocksBefore);
        ExpectNoOverlap(blocks, row.stream.trackRate);
        EXPECT_NEAR(End(blocks[blocksBefore - 1], row.stream.trackRate), silentFrom, row.stream.settled)
            << "the samples held at the silence";
        EXPECT_NEAR(blocks[blocksBefore].time, stretch.firstRead, row.stream.settled) << "the stream after the reopen";
        EXPECT_NEAR(End(blocks.back(), row.stream.trackRate), clock.Wall(), row.stream.settled + 1e-6);
    }
    peer.SendLine("end");
    peer.Finish();
}

// The blocks of a track (in time order) in runs that follow each other back
// to back (within a sample, as the 25-Hz respiration fills its messages
// unevenly): the index of each run's first block.
std::vector<size_t> BackToBackRuns(const std::vector<WaveBlock>& blocks, double rate)
{
    std::vector<size_t> runs = {0};
    for (size_t i = 1; i < blocks.size(); ++i)
        if (std::fabs(blocks[i].time - End(blocks[i - 1], rate)) > 1 / rate + 1e-6)
            runs.push_back(i);
    return runs;
}

// The computer's clock steps far (a minute, an hour), back or ahead, while a
// device streams, on a line the bed's watchdog opened: every sample sent is
// recorded and none is marked missing; the blocks after the step follow at
// the clock they come in by, re-based by the step (after a step back they
// lie before those recorded before it: a step back farther than
// StreamClock::kStepBackSec re-bases the stream rather than dropping minutes
// of samples; after a step ahead a hole of its length lies between them);
// the stream ends at the clock, and the step is logged once with its size.
TEST(StreamTiming, FarClockStepsKeepEveryBlockAtItsTime)
{
    constexpr double kT0 = 1700000000.0;
    constexpr int kReads = 30, kStepAtRead = 8;
    const std::vector<Row> rows = AllRows();
    DevicePeer peer(PeerMode::Pty, PeerScript().WaitLine("end"));
    for (double step : {-60.0, -3600.0, 60.0, 3600.0}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.stream.what) + ", a step of " + std::to_string(step) + " s");
            FakeClock clock(kT0);
            DeviceBed bed;
            LogCapture log;
            const auto [lineSerial, paced] = PacedOnLine(row, bed, peer);
            Serial* const d = lineSerial;
            Stretch stretch;
            stretch.before = [&](int read) {
                if (read == kStepAtRead)
                    clock.SetWall(clock.Wall() + step);
            };
            ASSERT_TRUE(StreamStretch(row, bed, d, paced, clock, stretch, kReads));

            ExpectEverySampleRecorded(bed, row.stream, stretch.sent);
            // Two runs, the one after the step first in time after a step
            // back: it starts where the one before it ended, re-based by the
            // step, and ends at the clock.
            const auto blocks = bed.Waves(row.stream.track);
            const std::vector<size_t> runs = BackToBackRuns(blocks, row.stream.trackRate);
            ASSERT_EQ(runs.size(), 2u);
            const double rate = row.stream.trackRate;
            const WaveBlock& lastBefore = step < 0 ? blocks.back() : blocks[runs[1] - 1];
            const WaveBlock& firstAfter = step < 0 ? blocks[0] : blocks[runs[1]];
            const WaveBlock& lastAfter = step < 0 ? blocks[runs[1] - 1] : blocks.back();
            EXPECT_NEAR(firstAfter.time, End(lastBefore, rate) + step, 1 / rate + 1e-6);
            EXPECT_NEAR(End(lastAfter, rate), clock.Wall(), row.stream.settled);
            char size[40];
            std::snprintf(size, sizeof size, "stepped %s %.3f s", step < 0 ? "back" : "ahead", std::fabs(step));
            EXPECT_EQ(log.Count(size), 1u) << "the step logged once with its size";
        }
    }
    peer.SendLine("end");
    peer.Finish();
}

// A slow line: for 8 s the link carries 60 % of the stream, then it catches
// up at twice the stream's pace; nothing is lost. In the slow stretch the
// line may also bring nothing for 0.9 s (a busy computer holds up the
// reads, or the link's bytes come in spurts): a pause of a line that is
// already behind is no silence of the device. Every sample is recorded,
// none is marked missing, and the blocks follow each other back to back
// from the first: each sample at its place by count, none placed late. The
// stream ends at the clock. MEKICS is left out: its messages are placed
// one by one as they come (StreamClock::Place), not by a count of samples.
TEST(StreamTiming, ASlowLineIsLateNotLost)
{
    constexpr double kT0 = 1700000000.0, kSlowFrom = 1.5, kSlowSec = 8, kShare = 0.6, kPauseFrom = 4;
    constexpr int kReads = 100;
    std::vector<Row> rows;
    for (Row row : AllRows())
        if (std::string(row.stream.what).rfind("MEKICS", 0) != 0)
            rows.push_back(std::move(row));
    DevicePeer peer(PeerMode::Pty, PeerScript().WaitLine("end"));
    for (const double pauseSec : {0.0, 0.9}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.stream.what) + (pauseSec > 0 ? ", a pause in the slow stretch" : ""));
            FakeClock clock(kT0);
            DeviceBed bed;
            const auto [lineSerial, paced] = PacedOnLine(row, bed, peer);
            Serial* const d = lineSerial;
            Stretch stretch;
            double line = 0;  // frames the line carried
            size_t lastDue = 0;
            stretch.carried = [&](int read, size_t due) {
                const double t = (read + 1) * Stretch::kRead;
                const auto fresh = double(due - std::min(due, lastDue));
                lastDue = due;
                if (t > kPauseFrom && t <= kPauseFrom + pauseSec + 1e-9)
                    return size_t(line);
                if (t > kSlowFrom && t <= kSlowFrom + kSlowSec)
                    line += kShare * fresh;
                else
                    line = std::min(double(due), line + 2 * fresh);
                return size_t(line);
            };
            ASSERT_TRUE(StreamStretch(row, bed, d, paced, clock, stretch, kReads));
            ASSERT_EQ(double(stretch.sent), std::floor(line)) << "the line caught up";

            ExpectEverySampleRecorded(bed, row.stream, stretch.sent);
            const auto blocks = bed.Waves(row.stream.track);
            ASSERT_FALSE(blocks.empty());
            EXPECT_EQ(BackToBackRuns(blocks, row.stream.trackRate).size(), 1u);
            EXPECT_NEAR(End(blocks.back(), row.stream.trackRate), clock.Wall(), row.stream.settled);
        }
    }
    peer.SendLine("end");
    peer.Finish();
}

// The same slow line from a device played by a peer over a pseudo-terminal,
// on the computer's own clock, through a bed that opened the driver: 2 s at
// the device's pace, 8 s at 60 % of it, 3.2 s at twice it (the line catches
// up), 1 s at its pace. Every frame is recorded, none is marked missing,
// and the blocks follow each other back to back: each sample at its place by
// count, none placed late.
TEST(StreamTiming, ASlowLineFromAPeerIsLateNotLost)
{
    struct Case {
        const char* type;
        const char* track;
        double rate;  // frames a second
        std::function<ByteVec(size_t)> frame;
    } cases[] = {
        {"ZAPRI : OXUPATCH", "ECG", OXUPATCH::kRate, PatchFrame},
        {"Laxtha : LXD", "PPG_RED_TOTAL", Laxtha::kWaveRate, LaxthaFrame},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const size_t frameBytes = c.frame(0).size();
        size_t next = 0;
        auto frames = [&](double sec) {
            ByteVec bytes = FramesUpTo({.frame = c.frame}, next, next + size_t(std::lround(sec * c.rate)));
            return std::string(bytes.begin(), bytes.end());
        };
        const double pace = c.rate * double(frameBytes);  // bytes a second
        // The stream starts once the device is open: bytes sent before its
        // open are not the line's to keep.
        PeerScript script;
        script.WaitLine("go")
            .SendAtRate(frames(2), pace)
            .SendAtRate(frames(8 * 0.6), 0.6 * pace)
            .SendAtRate(frames(3.2 * 2), 2 * pace)
            .SendAtRate(frames(1), pace)
            .Mark("sent")
            .WaitLine("end");
        const size_t total = next;
        DevicePeer peer(PeerMode::Pty, script);
        DeviceBed bed;
        DEVICE* d = bed.Create(c.type);
        ASSERT_NE(d, nullptr);
        d->port = peer.Endpoint();
        ASSERT_TRUE(bed.Connect(d));
        peer.SendLine("go");
        ASSERT_TRUE(peer.WaitFor("MARK sent"));
        EXPECT_TRUE(DeviceBed::WaitUntil([&] { return Recorded(bed, c.track) >= total; }));
        bed.Disconnect(d);
        peer.SendLine("end");
        peer.Finish();
        EXPECT_EQ(Recorded(bed, c.track), total) << "frames lost";
        EXPECT_EQ(bed.Samples(c.track).size(), total) << "missing samples";
        const auto blocks = bed.Waves(c.track);
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(BackToBackRuns(blocks, c.rate).size(), 1u) << "blocks placed off their count";
    }
}

// Two bursts of 3,000 random bytes on the line amid the frames, on a line
// the bed's watchdog opened: the noise makes no samples (no more reach the
// track than the device sent, but for a unit at a burst's edge, and what the
// noise cut costs at most a tenth of a second a burst), no two blocks overlap and the stream ends at the
// clock. The DI-1100/1120 are left out: their words carry no mark, so noise
// on their line cannot be told from scans.
TEST(StreamTiming, NoiseOnTheLineMakesNoSamplesAndLeavesNoOffset)
{
    constexpr double kT0 = 1700000000.0;
    constexpr int kReads = 40;
    constexpr size_t kNoiseBytes = 3000;
    std::vector<Row> rows = Rows();
    // The DI-149/155 with three channels named: random bytes carry the marks
    // of a scan one time in 64, so that a burst's scans stay within the
    // resync bound of the clock and none is dropped as ahead of it.
    for (Row dataq : DataqRows())
        if (std::string(dataq.stream.what) == "DI-149" || std::string(dataq.stream.what) == "DI-155") {
            dataq.stream.setUp = [](DEVICE* d) {
                d->SetChannel(0, "AI1", 1);
                d->SetChannel(1, "AI2", 1);
                d->SetChannel(2, "AI3", 1);
            };
            dataq.stream.frame = [](size_t k) { return ByteVec{uint8_t((k % 64) << 1), 0x81, 0x01, 0x81, 0x01, 0x81}; };
            rows.push_back(std::move(dataq));
        }
    DevicePeer peer(PeerMode::Pty, PeerScript().WaitLine("end"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stream.what);
        FakeClock clock(kT0);
        DeviceBed bed;
        const auto [lineSerial, paced] = PacedOnLine(row, bed, peer);
        Serial* const d = lineSerial;
        std::mt19937 random(7);
        Stretch stretch;
        // The noise comes before the read's frames.
        stretch.extra = [&](int read, ByteVec& bytes) {
            if (read != 10 && read != 20)
                return;
            ByteVec noise(kNoiseBytes);
            for (uint8_t& b : noise)
                b = uint8_t(random());
            bytes.insert(bytes.begin(), noise.begin(), noise.end());
        };
        ASSERT_TRUE(StreamStretch(row, bed, d, paced, clock, stretch, kReads));

        const size_t sent = stretch.sent;
        const auto blocks = bed.Waves(row.stream.track);
        ASSERT_FALSE(blocks.empty());
        ExpectNoOverlap(blocks, row.stream.trackRate);
        const double ratio = row.stream.trackRate / row.stream.rate;
        const size_t recorded = Recorded(bed, row.stream.track);
        // At most the unit at each burst's edge, which no protocol without a
        // checksum can tell from its own.
        EXPECT_LE(recorded, size_t(double(sent + 2) * ratio)) << "samples made of noise";
        EXPECT_GE(double(recorded), double(sent) * ratio - 2 * 0.1 * row.stream.trackRate) << "samples lost";
        EXPECT_NEAR(End(blocks.back(), row.stream.trackRate), clock.Wall(), row.stream.settled);
    }
    peer.SendLine("end");
    peer.Finish();
}

// Random bytes flood the line for 30 s, in reads of 64 bytes: the streams
// stay out of step (whole-looking units turn up in noise, and at the end of
// a read a unit cannot show that no marker follows it), and none records a
// sample.
TEST(StreamTiming, AFloodOfNoiseRecordsNothing)
{
    constexpr size_t kReadBytes = 64, kReads = 30 * 100;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.stream.what);
        FakeClock clock(1700000000.0);
        DeviceBed bed;
        Serial* d = static_cast<Serial*>(bed.Add(row.fed()));
        row.stream.setUp(d);
        std::mt19937 random(11);
        for (size_t r = 0; r < kReads; ++r) {
            ByteVec bytes(kReadBytes);
            for (uint8_t& b : bytes)
                b = uint8_t(random());
            clock.Advance(0.01);
            row.feed(d, bytes);
            d->OnProcessTick();
        }
        EXPECT_EQ(Recorded(bed, row.stream.track), 0u);
    }
}

// NirsitON stamps its records by its own clock. A step of 1 s ahead keeps
// the device's spacing (a second more between two records), within the
// bound the driver allows its clock; a step of 1 s back would put a record
// at or before the one before it: from there on the records are placed by
// their arrival.
TEST(StreamTiming, NirsitOnClockStepsNeverPutARecordBeforeAnEarlierOne)
{
    constexpr double kT0 = 1700000000.0, kSpacing = 0.5;
    constexpr int kRecords = 30, kStepAt = 10;
    for (double step : {1.0, -1.0}) {
        SCOPED_TRACE(step);
        FakeClock clock(kT0);
        DeviceBed bed;
        auto* d = static_cast<Fed<NirsitON>*>(bed.Add(new Fed<NirsitON>));
        double deviceTime = 5000;
        for (int k = 0; k < kRecords; ++k) {
            if (k == kStepAt)
                deviceTime += step;
            d->Feed(NirsitOnRecord(deviceTime, k));
            clock.Advance(kSpacing);
            deviceTime += kSpacing;
        }
        const auto records = bed.Numbers("CH1_RSO2");
        ASSERT_EQ(records.size(), size_t(kRecords));
        for (size_t i = 0; i < records.size(); ++i) {
            const double arrival = kT0 + double(records[i].value) * kSpacing;
            const double ahead = step > 0 && records[i].value >= kStepAt ? step : 0;
            EXPECT_NEAR(records[i].time, arrival + ahead, 1e-6) << "record " << records[i].value;
            if (i > 0)
                EXPECT_LT(records[i - 1].time, records[i].time) << "record " << records[i].value;
        }
    }
}

// NirsitON places its records by its own clock, offset to the computer's at
// the first record after an open. The computer's clock steps a minute or an
// hour, back or ahead, while the device streams, and again while the
// watchdog has it closed after a silence; it streams again after the
// reopen. Every record is recorded once, each run of records keeps the
// device's spacing, and the last record lies at the clock: the driver's
// offset and its last record's time moved with each step, across the
// reopen too, so nothing was dropped as lying before an earlier record.
TEST(StreamTiming, NirsitOnFollowsClockStepsAcrossAReopen)
{
    constexpr double kT0 = 1700000000.0, kSpacing = 0.5;
    constexpr int kReads = 40, kStepAtRead = 12;
    DevicePeer peer(PeerMode::Pty, PeerScript().WaitLine("end"));
    for (double step : {-60.0, 60.0, -3600.0, 3600.0}) {
        SCOPED_TRACE(step);
        FakeClock clock(kT0);
        DeviceBed bed;
        double deviceFrom = 5000;
        int valueFrom = 0;
        const Row row = RowOf<NirsitON>(
            {"NirsitON", 1 / kSpacing,
             [&](size_t k) { return NirsitOnRecord(deviceFrom + double(k) * kSpacing, valueFrom + int(k)); },
             "CH1_RSO2", 1 / kSpacing});
        const auto [lineSerial, paced] = PacedOnLine(row, bed, peer);
        Serial* const d = lineSerial;
        Stretch stretch;
        bool stepNow = true;
        stretch.before = [&](int read) {
            if (read == kStepAtRead && stepNow)
                clock.SetWall(clock.Wall() + step);
        };
        paced->onPass = [&](Paced& self) { stretch.Pass(row, d, clock, self); };
        stretch.Start(row, kReads);
        bed.Bed().WatchdogPass();
        ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return !stretch.streaming.load(); }));
        const size_t first = stretch.sent;
        const double silentFrom = clock.Steady();
        EXPECT_TRUE(bed.WatchdogCloses(d, [&](double s) { clock.Advance(s); }));
        clock.SetWall(clock.Wall() + step);  // and again while it is closed
        // The device's clock ran on through the silence.
        deviceFrom += double(first) * kSpacing + (clock.Steady() - silentFrom);
        valueFrom = int(first);
        stepNow = false;
        stretch.Start(row, kReads);
        bed.Bed().WatchdogPass();
        ASSERT_EQ(d->GetState(), DEVICE::STATE_OPEN);
        ASSERT_TRUE(DeviceBed::WaitUntil([&] { return !stretch.streaming.load(); }));
        bed.Disconnect(d);

        const size_t sent = first + stretch.sent;
        std::vector<NumValue> records = bed.Numbers("CH1_RSO2");
        ASSERT_EQ(records.size(), sent) << "records lost or doubled";
        std::sort(records.begin(), records.end(),
                  [](const NumValue& a, const NumValue& b) { return a.value < b.value; });
        for (size_t k = 0; k < sent; ++k) {
            SCOPED_TRACE(k);
            ASSERT_EQ(records[k].value, float(k));
            // The device's spacing within each run: before the first step,
            // between the steps, after the reopen.
            if (k > 0 && k != first && std::fabs(records[k].time - records[k - 1].time - kSpacing) > 1e-6) {
                EXPECT_NEAR(records[k].time - records[k - 1].time, kSpacing + step, kSpacing + 1e-6)
                    << "a run broken other than by the step";
            }
        }
        EXPECT_NEAR(records.back().time, clock.Wall(), 2 * kSpacing) << "the last record at the clock";
    }
    peer.SendLine("end");
    peer.Finish();
}
