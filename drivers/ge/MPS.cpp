#include "drivers/ge/MPS.h"

#include <cmath>

#include "core/Clock.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "devices/NumTracks.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("GE : Dash2500", MPS);

namespace {

constexpr uint32_t kMpsGreen = 0xFF00FF00;
constexpr uint32_t kMpsSky = 0xFF87CEFA;
constexpr uint32_t kMpsWhite = 0xFFFFFFFF;
constexpr uint32_t kMpsTan = 0xFFD2B48C;

const TrackRow kMpsTracks[] = {
    {REC_WAV, "ECG", "mV", -1, 2.5f, kMpsGreen, 1, 200, FMT_WORD, 0.01, -5.12},
    {REC_WAV, "PLETH", "", 0, 100, kMpsSky, 8, 100, FMT_WORD, 0.1, 0},
    {REC_NUM, "PLETH_SPO2", "", 90, 100, kMpsSky, 10, 1, FMT_FLOAT, 1, 0},
    {REC_NUM, "PLETH_HR", "", 50, 150, kMpsSky, 9, 1, FMT_FLOAT, 1, 0},
    {REC_NUM, "NIBP_SBP", "mmHg", 0, 160, kMpsWhite, 16, 1, FMT_FLOAT, 1, 0},
    {REC_NUM, "NIBP_DBP", "mmHg", 0, 160, kMpsWhite, 17, 1, FMT_FLOAT, 1, 0},
    {REC_NUM, "NIBP_MBP", "mmHg", 0, 160, kMpsWhite, 18, 1, FMT_FLOAT, 1, 0},
    {REC_NUM, "NIBP_AGE", "min", 0, 0, kMpsWhite, 0, 1, FMT_FLOAT, 1, 0},
    {REC_NUM, "BT", "C", 20, 40, kMpsTan, 19, 1, FMT_FLOAT, 1, 0},
    {REC_NUM, "HR", "/min", 30, 150, kMpsGreen, 2, 1, FMT_FLOAT, 1, 0},
    {REC_NUM, "RR", "/min", 0, 50, kMpsSky, 12, 1, FMT_FLOAT, 1, 0},
};

// A field of the parameter block: offset, 2 bytes (signed 16-bit big-endian,
// 0x7FFF and 0x8000 mean no value) or 1 byte (unsigned, 255 means no value).
struct MpsField {
    const char* track;
    size_t offset;
    size_t size;
    float scale;
};

// In the order the values are posted.
constexpr MpsField kMpsFields[] = {
    {"PLETH_SPO2", 115, 1, 1}, {"PLETH_HR", 116, 2, 1}, {"NIBP_SBP", 64, 2, 1},
    {"NIBP_DBP", 66, 2, 1},    {"NIBP_MBP", 68, 2, 1},  {"NIBP_AGE", 70, 2, 1},
    {"BT", 126, 2, 0.1f},      {"HR", 130, 2, 1},       {"RR", 133, 1, 1},
};

constexpr int kMpsPlethRate = 100;
constexpr int kMpsEcgRate = 200;
// Samples collected before a write, and the most a buffer ever holds.
constexpr size_t kMpsWriteSamples = 64;
constexpr size_t kMpsMaxBuffer = 1024;
// A frame time further than this from the clock restarts the frame clock.
constexpr double kMpsClockSlackSec = 5.0;

}  // namespace

MPS::MPS()
{
    TakeDeviceTypeDefaults(this, "GE : Dash2500");
}

void MPS::InitTracks()
{
    for (const auto& r : kMpsTracks) {
        TRACK* t = AddTrackRow(*this, r);
        if (r.name == "ECG")
            ecg_ = t;
        else if (r.name == "PLETH")
            pleth_ = t;
    }
}

uint8_t MPS::Crc8(const uint8_t* data, size_t length)
{
    uint8_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        uint8_t byte = data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = ((crc ^ byte) & 1) ? uint8_t((crc >> 1) ^ 0xA1) : uint8_t(crc >> 1);
            byte >>= 1;
        }
    }
    return crc;
}

std::string MPS::CommandBytes(const std::string& text)
{
    int s = 0;
    for (char ch : text) {
        const int t = s + int(static_cast<signed char>(ch)) - 31;
        s = (t >= 0 && t <= 4095) ? t : t - 4095;
        s &= 0xFFFF;
    }
    std::string out = text;
    out.push_back(char(0x20 + ((s >> 6) & 0x3F)));
    out.push_back(char(0x20 + (s & 0x3F)));
    out.push_back('\r');
    return out;
}

bool MPS::IsFrame(const uint8_t* f)
{
    return f[17] + f[0] == 255 && f[15] + f[16] == 255 && Crc8(f + 1, 14) == f[15] && f[0] < kSequenceRange;
}

std::array<int, 4> MPS::Unpack10(const uint8_t* b)
{
    return {b[0] * 4 + (b[1] >> 6), (b[1] & 0x3F) * 16 + (b[2] >> 4), (b[2] & 0x0F) * 64 + (b[3] >> 2),
            (b[3] & 0x03) * 256 + b[4]};
}

void MPS::SendCommand(const std::string& text)
{
    // One write per command; a failure is recovered by the watchdog's reopening.
    WriteString(CommandBytes(text));
}

void MPS::Reset()
{
    lastFrameTime_ = 0;
    lastSeq_ = -1;
    block_.fill(0);
    arrived_.reset();
    lastBlockFrame_ = -1;
    plethBuf_.clear();
    ecgBuf_.clear();
    lastGroup_ = -1;
    lastGroupEnd_ = 0;
}

bool MPS::Open()
{
    // The processing thread starts inside Serial::Open: the state is fresh before.
    Reset();
    if (!Serial::Open())
        return false;
    SendCommand(" *Y0");
    if (!WaitStop(kStartPauseMs))
        SendCommand(" *XKL---------");
    if (!WaitStop(kStartPauseMs))
        SendCommand(" *Y9999");
    return true;
}

void MPS::Close()
{
    SendCommand(" *Y0");
    Serial::Close();
    // The group the line dropped in: the samples that arrived are written
    // at their own time, the rest stay missing.
    FlushWaves(lastGroupEnd_);
}

void MPS::OnReceiveGap()
{
    FlushWaves(lastGroupEnd_);
    lastGroup_ = -1;
}

void MPS::ProcessInput()
{
    uint64_t skipped = 0;
    uint8_t frame[kFrameBytes];
    // The frame clock follows the clock the bytes came in by, which is the
    // one a step of it is told by (OnClockStep).
    const double now = ReceivedWall();
    while (BytesWaiting() >= kFrameBytes && Peek(kFrameBytes, frame)) {
        if (!IsFrame(frame)) {
            Discard(1);
            ++skipped;
            continue;
        }
        Discard(kFrameBytes);
        OnFrame(frame, now);
    }
    if (skipped)
        drops_.Add(GetName(), skipped);
}

void MPS::OnClockStep(double step)
{
    if (lastFrameTime_ != 0)
        lastFrameTime_ += step;
    if (lastGroupEnd_ != 0)
        lastGroupEnd_ += step;
}

double MPS::FrameTime(int seq, double now)
{
    if (lastFrameTime_ == 0 || lastSeq_ < 0) {
        lastFrameTime_ = now;
        lastSeq_ = seq;
    }
    // Sequence numbers count modulo 200: a lost frame moves time on, never back.
    const int delta = ((seq - lastSeq_) % kSequenceRange + kSequenceRange) % kSequenceRange;
    const double t = lastFrameTime_ + delta * kFramePeriodSec;
    lastFrameTime_ = std::fabs(t - now) > kMpsClockSlackSec ? now : t;
    lastSeq_ = seq;
    return t;
}

void MPS::OnFrame(const uint8_t* frame, double now)
{
    const int seq = frame[0];
    const int previous = lastSeq_;
    const double t = FrameTime(seq, now);
    PlaceSamples(seq, frame, t);

    // The parameter block: frame k of a second brings bytes 3k..3k+2. A new
    // second that began before the last one was complete starts afresh.
    const int k = seq % kFramesPerBlock;
    const int delta = previous < 0 ? 0 : ((seq - previous) % kSequenceRange + kSequenceRange) % kSequenceRange;
    if (k <= lastBlockFrame_ || delta >= kFramesPerBlock) {
        block_.fill(0);
        arrived_.reset();
    }
    lastBlockFrame_ = k;
    block_[3 * k] = frame[12];
    block_[3 * k + 1] = frame[13];
    block_[3 * k + 2] = frame[14];
    arrived_.set(size_t(k));
    if (k == kFramesPerBlock - 1) {
        ParseBlock(t);
        block_.fill(0);
        arrived_.reset();
        lastBlockFrame_ = -1;
    }
}

void MPS::ParseBlock(double time)
{
    for (const auto& f : kMpsFields) {
        // A field whose bytes came in a lost frame is not known.
        bool complete = true;
        for (size_t i = f.offset; i < f.offset + f.size; ++i)
            complete = complete && arrived_.test(i / 3);
        if (!complete)
            continue;
        if (f.size == 1) {
            const uint8_t v = block_[f.offset];
            if (v != 255)
                PutNum(f.track, time, float(v) * f.scale);
        } else {
            const uint16_t raw = uint16_t(block_[f.offset] << 8 | block_[f.offset + 1]);
            if (raw != 0x7FFF && raw != 0x8000)
                PutNum(f.track, time, float(int16_t(raw)) * f.scale);
        }
    }
}

void MPS::FlushWaves(double endTime)
{
    if (!plethBuf_.empty() && pleth_)
        AddWavInt32(pleth_, endTime - double(plethBuf_.size()) / kMpsPlethRate, plethBuf_.data(), plethBuf_.size());
    if (!ecgBuf_.empty() && ecg_)
        AddWavInt32(ecg_, endTime - double(ecgBuf_.size()) / kMpsEcgRate, ecgBuf_.data(), ecgBuf_.size());
    plethBuf_.clear();
    ecgBuf_.clear();
}

void MPS::PlaceSamples(int seq, const uint8_t* frame, double t)
{
    // Four frames form a group: eight PLETH and sixteen ECG samples, the
    // frame's position q in the group giving the positions of its samples.
    const int q = seq % 4;
    const int group = seq - q;
    if (group != lastGroup_) {
        // A lost group would shift every later sample: write what came before
        // at its own time and start over.
        if (lastGroup_ >= 0 && group != (lastGroup_ + 4) % kSequenceRange)
            FlushWaves(lastGroupEnd_);
        if (plethBuf_.size() + 8 > kMpsMaxBuffer || ecgBuf_.size() + 16 > kMpsMaxBuffer)
            FlushWaves(lastGroupEnd_);
        plethBuf_.insert(plethBuf_.end(), 8, kMissing);
        ecgBuf_.insert(ecgBuf_.end(), 16, kMissing);
        lastGroup_ = group;
    }
    lastGroupEnd_ = t + (3 - q) * kFramePeriodSec;

    auto sample = [](int v) { return v == 1023 ? kMissing : int32_t(v); };
    const auto pleth = Unpack10(frame + 2);
    const auto ecg = Unpack10(frame + 7);
    // A frame of a group already written (it came after the group's last
    // frame) has no place left: its samples are dropped.
    if (plethBuf_.size() >= 8) {
        int32_t* p = plethBuf_.data() + plethBuf_.size() - 8;
        p[q] = sample(pleth[0]);
        p[4 + q] = sample(pleth[2]);
    }
    if (ecgBuf_.size() >= 16) {
        int32_t* e = ecgBuf_.data() + ecgBuf_.size() - 16;
        for (int i = 0; i < 4; ++i)
            e[4 * i + q] = sample(ecg[size_t(i)]);
    }

    if (q != 3)
        return;
    if (plethBuf_.size() >= kMpsWriteSamples) {
        if (pleth_)
            AddWavInt32(pleth_, t - double(plethBuf_.size()) / kMpsPlethRate, plethBuf_.data(), plethBuf_.size());
        plethBuf_.clear();
    }
    if (ecgBuf_.size() >= kMpsWriteSamples) {
        if (ecg_)
            AddWavInt32(ecg_, t - double(ecgBuf_.size()) / kMpsEcgRate, ecgBuf_.data(), ecgBuf_.size());
        ecgBuf_.clear();
    }
}
