#include "drivers/acquisition/SKNA.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/Clock.h"
#include "core/Rec.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("OXUH : SKNA", SKNA);

SknaSample DecodeSknaSample(const uint8_t* b)
{
    auto high = [](uint8_t v) { return int16_t(int8_t(v)); };
    SknaSample s;
    s.ch1 = int16_t(high(uint8_t(b[0] & 0xFE)) * 64 | (b[1] >> 1));
    s.ch2 = int16_t(high(b[2]) * 64 | (b[3] >> 1));
    return s;
}

bool SknaPattern(const uint8_t* b)
{
    // Bit 6 of channel 2 may come in either of its bytes or in both (bit 0
    // of the high part, bit 7 of the low part): the channel's value is the
    // same, so every encoding fits.
    return (b[0] & 1) != 0 && (b[1] & 1) == 0 && (b[3] & 1) == 0;
}

namespace {

// Whether the samples (whole ones, `size` bytes) give channel 2's bit 6 in
// one way only: its high byte alone, its low byte alone, or both.
bool OneBit6Encoding(const uint8_t* b, size_t size)
{
    unsigned ways = 0;
    for (size_t at = 0; at + 4 <= size; at += 4) {
        const bool high = (b[at + 2] & 1) != 0, low = (b[at + 3] & 0x80) != 0;
        if (high || low)
            ways |= high && low ? 4u : high ? 1u : 2u;
    }
    return (ways & (ways - 1)) == 0;
}

}  // namespace

SKNA::SKNA()
{
    TakeDeviceTypeDefaults(this, "OXUH : SKNA");
    den_ = ButterBandPassDen(0.25, 0.5);
    num_ = ButterBandPassNum(0.25, 0.5, den_);
    for (Channel& c : ch_) {
        c.mean.SetLength(4000);
        c.integral.SetLength(400);
        c.average.SetLength(40000);
    }
}

void SKNA::InitTracks()
{
    constexpr uint32_t green = 0xFF00FF00;
    const float activityGain = 0.1f / 127;
    const char* raw[2] = {"CH1", "CH2"};
    const char* act[2] = {"CH1_SKNA", "CH2_SKNA"};
    const char* integ[2] = {"CH1_ISKNA", "CH2_ISKNA"};
    const char* avg[2] = {"CH1_ASKNA", "CH2_ASKNA"};
    for (int i = 0; i < 2; ++i)
        ch_[i].rawTrack = AddTrack(REC_WAV, raw[i], "mV", -3, 3, green, 0, kRate, FMT_SHORT, kRawScale);
    for (int i = 0; i < 2; ++i)
        ch_[i].activity =
            AddTrack(REC_WAV, act[i], "mV", -0.1f, 0.1f, green, i == 1 ? 87 : 0, kRate, FMT_CHAR, double(activityGain));
    for (int i = 0; i < 2; ++i)
        ch_[i].integrated = AddTrack(REC_WAV, integ[i], "uV", 0, 30, green, 0, 100, FMT_FLOAT, 1);
    for (int i = 0; i < 2; ++i)
        ch_[i].averaged = AddTrack(REC_NUM, avg[i], "uV", 0, 30, green, i == 1 ? 75 : 0, 1, FMT_FLOAT, 1);
}

bool SKNA::Open()
{
    if (!Serial::Open())
        return false;
    clock_.Reset();
    lastSampleAt_ = SteadyNow();
    for (Channel& c : ch_) {
        c.raw.clear();
        c.mean.Clear();
        c.integral.Clear();
        c.average.Clear();
        c.phase = 0;
    }
    unaligned_.Reset();
    ahead_.Reset();
    aligned_ = false;
    return true;
}

void SKNA::ProcessInput()
{
    const size_t waiting = BytesWaiting();
    if (waiting < 4)
        return;
    std::vector<uint8_t> bytes(waiting);
    if (!Peek(waiting, bytes.data()))
        return;
    // Only samples of the frame pattern are taken. Out of step (at the open,
    // after a sample that broke the pattern) the stream realigns on a byte
    // where kRunSamples samples in a row fit it: random bytes fit it about
    // one sample in eight, a run of them almost never. Bytes skipped on the
    // way are dropped without a time slot: the clock fills the slots of what
    // the line lost.
    std::vector<SknaSample> samples;
    samples.reserve(waiting / 4);
    size_t at = 0;
    uint64_t skipped = 0;
    auto runFits = [&](size_t from) {
        for (size_t k = 0; k < kRunSamples; ++k)
            if (from + 4 * (k + 1) > waiting || !SknaPattern(&bytes[from + 4 * k]))
                return false;
        return true;
    };
    // Where the samples from a byte on stop fitting the pattern.
    auto reach = [&](size_t from) {
        while (from + 4 <= waiting && SknaPattern(&bytes[from]))
            from += 4;
        return from;
    };
    while (at + 4 <= waiting) {
        if (!aligned_) {
            if (at + 4 * kRunSamples > waiting)
                break;  // the run has not all come
            if (!runFits(at)) {
                ++at;
                ++skipped;
                continue;
            }
            // Two bytes on, the samples fit too while channel 2's bit 6 is
            // set in its high byte: the channels would come swapped. The
            // start that keeps fitting the longer is the true one. While
            // both fit all that has come, the true one is the start whose
            // bit 6 of channel 2 keeps one encoding (high byte, low byte or
            // both: the recorder's own); two bytes off, that bit is the
            // marker and its low byte channel 1's bit 6, which changes with
            // the signal. Where neither tells, the stream waits for more
            // (up to kDecideSamples, then the first is taken).
            if (runFits(at + 2)) {
                const size_t mine = reach(at), other = reach(at + 2);
                const bool mineToEnd = mine + 4 > waiting, otherToEnd = other + 4 > waiting;
                bool second = otherToEnd && !mineToEnd;
                if (!mineToEnd && !otherToEnd)
                    second = other > mine;
                if (mineToEnd && otherToEnd) {
                    const bool mineOne = OneBit6Encoding(&bytes[at], mine - at);
                    const bool otherOne = OneBit6Encoding(&bytes[at + 2], other - at - 2);
                    if (mineOne == otherOne && (waiting - at) / 4 < kDecideSamples)
                        break;
                    second = otherOne && !mineOne;
                }
                if (second) {
                    at += 2;
                    skipped += 2;
                }
            }
            aligned_ = true;
        }
        if (!SknaPattern(&bytes[at])) {
            aligned_ = false;
            continue;
        }
        samples.push_back(DecodeSknaSample(&bytes[at]));
        at += 4;
    }
    Discard(at);
    unaligned_.Add(GetName(), skipped);
    const size_t n = samples.size();
    if (n == 0)
        return;
    lastSampleAt_ = SteadyNow();
    const StreamClock::Step step = clock_.Arrive(n, ReceivedAt(), size_t((skipped + 2) / 4));
    if (step.flush && !ch_[0].raw.empty()) {
        for (Channel& c : ch_)
            c.start = step.pendingEnd - double(c.raw.size()) / kRate;
        ProcessBlock();
    }
    for (Channel& c : ch_)
        c.raw.insert(c.raw.end(), step.missing, kMissing);
    ahead_.Add(GetName(), step.dropped);

    for (size_t i = 0; i < step.keep; ++i) {
        ch_[0].raw.push_back(samples[i].ch1);
        ch_[1].raw.push_back(samples[i].ch2);
        if (ch_[0].raw.size() >= kBlockSamples) {
            for (Channel& c : ch_)
                c.start = clock_.At(double(i) - double(c.raw.size()) + 1);
            ProcessBlock();
        }
    }
    clock_.Advance(step.keep);
}

void SKNA::OnProcessTick()
{
    // A silent line hands the samples it holds over at their own time,
    // before the samples after the silence start a block of their own.
    if (SteadyNow() - lastSampleAt_ >= kSilenceSec)
        HandOverPending();
}

void SKNA::OnClosing()
{
    HandOverPending();
}

void SKNA::HandOverPending()
{
    if (ch_[0].raw.empty())
        return;
    for (Channel& c : ch_)
        c.start = clock_.Next() - double(c.raw.size()) / kRate;
    ProcessBlock();
}

void SKNA::ProcessBlock()
{
    const double now = ClockNow();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (Channel& c : ch_) {
        // Missing samples keep their time slots, so what follows a gap is
        // stamped at its true time.
        std::vector<int16_t> centred;
        std::vector<size_t> slot;
        centred.reserve(c.raw.size());
        slot.reserve(c.raw.size());
        for (size_t k = 0; k < c.raw.size(); ++k) {
            if (c.raw[k] == kMissing)
                continue;
            const auto v = int16_t(c.raw[k]);
            c.mean.Push(v);
            const auto mean = int64_t(std::trunc(c.mean.Sum() / double(c.mean.Count())));
            centred.push_back(int16_t(int64_t(v) - mean));
            slot.push_back(k);
        }
        const size_t slots = c.raw.size();
        c.raw.clear();
        if (slots == 0)
            continue;
        const std::vector<float> y = IirFilter(den_, num_, centred, c.filter);

        std::vector<int16_t> rawOut(slots, int16_t(0x7FFF));
        std::vector<float> activity(slots, nan);
        for (size_t j = 0; j < y.size(); ++j) {
            rawOut[slot[j]] = centred[j];
            activity[slot[j]] = float(double(y[j]) * kRawScale);
        }
        std::vector<float> integrated;
        double integratedStart = 0;
        for (size_t k = 0; k < slots; ++k, ++c.phase) {
            if (!std::isnan(activity[k])) {
                const double a = std::fabs(double(activity[k]));
                c.integral.Push(a);
                c.average.Push(a);
            }
            if (c.phase % kIntegralStep == 0) {
                if (integrated.empty())
                    integratedStart = c.start + double(k) / kRate;
                integrated.push_back(float(c.integral.Mean() * 1000));
            }
        }
        AddWavInt16(c.rawTrack, c.start, rawOut.data(), rawOut.size());
        AddWav(c.activity, c.start, activity);
        if (!integrated.empty())
            AddWav(c.integrated, integratedStart, integrated);
    }
    // The averages' once-a-second pace runs on the steady clock: a step of
    // the computer's clock never holds them back.
    const double steady = SteadyNow();
    if (lastAverage_ == 0 || steady - lastAverage_ > kAverageIntervalSec) {
        for (Channel& c : ch_)
            AddNum(c.averaged, now, float(c.average.Mean() * 1000));
        lastAverage_ = steady;
    }
}
