#include "drivers/ge/S5.h"

#include <cmath>
#include <cstdlib>

#include "core/ByteOrder.h"
#include "core/Clock.h"
#include "core/StrUtil.h"
#include "core/ThreadGuard.h"
#include "core/Track.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("GE : Bx50", S5);

namespace {

constexpr uint8_t kS5Flag = 0x7E;
constexpr uint8_t kS5Escape = 0x7D;
constexpr uint8_t kS5Filler = 0x0A;
constexpr uint16_t kS5InterfaceLevel = 9;
constexpr size_t kS5WaveRequestBytes = 72;
constexpr size_t kS5ValuesRequestBytes = 49;
// A subrecord at descriptor offset k begins at frame byte k + 41 (flag and header).
constexpr size_t kS5BodyInFrame = 41;
constexpr size_t kS5Descriptors = 8;
constexpr size_t kS5MaxSamples = 10000;
constexpr int16_t kS5MissingFloor = -32000;
constexpr int16_t kS5Missing = 0x7FFF;
// How far a block's computed start may lie from where the last one ended
// and still be taken as its continuation.
constexpr double kS5ContinueSec = 1.0;
// Frames are stamped when the processing thread reads their opening flag,
// up to one poll period after they arrived: half of it is taken as usual.
constexpr double kS5UsualLatenessSec = Serial::kPollPeriodMs / 2000.0;

void PutU16(std::vector<uint8_t>& r, size_t at, uint16_t v)
{
    r[at] = uint8_t(v);
    r[at + 1] = uint8_t(v >> 8);
}

std::vector<uint8_t> S5Header(size_t length, uint16_t mainType)
{
    std::vector<uint8_t> r(length, 0);
    PutU16(r, 0, uint16_t(length));
    r[3] = kS5InterfaceLevel;
    PutU16(r, 14, mainType);
    // Descriptor 0: offset 0, type 0; descriptor 1 ends the list.
    r[16 + 3 + 2] = 0xFF;
    return r;
}

void PushEscaped(std::vector<uint8_t>& out, uint8_t b)
{
    if (b == kS5Flag || b == kS5Escape) {
        out.push_back(kS5Escape);
        out.push_back(uint8_t(b ^ 0x20));
    } else {
        out.push_back(b);
    }
}

}  // namespace

S5::S5()
{
    TakeDeviceTypeDefaults(this, "GE : Bx50");
}

S5::~S5()
{
    StopRequestThread();
}

S5::WaveList S5::GetWaveList() const
{
    std::lock_guard lock(waveListMutex_);
    return waveList_;
}

void S5::SetWaveList(const WaveList& list)
{
    std::lock_guard lock(waveListMutex_);
    waveList_ = list;
}

DeviceSettings S5::SaveSettings()
{
    DeviceSettings s = Serial::SaveSettings();
    s["waveonly"] = waveOnly_.load() ? "1" : "0";
    std::string codes;
    for (uint8_t code : GetWaveList()) {
        if (code == kNoWave)
            continue;
        if (!codes.empty())
            codes += ",";
        codes += std::to_string(code);
    }
    s["wavs"] = codes;
    return s;
}

void S5::LoadSettings(const DeviceSettings& settings)
{
    Serial::LoadSettings(settings);
    auto only = settings.find("waveonly");
    waveOnly_.store(only != settings.end() && only->second == "1");
    WaveList list;
    list.fill(kNoWave);
    auto wavs = settings.find("wavs");
    if (wavs == settings.end() || wavs->second.empty()) {
        list = {1, 4, 8, 9, 13, kNoWave, kNoWave, kNoWave};
    } else {
        size_t n = 0;
        for (const std::string& piece : SplitString(wavs->second, ',')) {
            if (n == kWaveListSize)
                break;
            // The piece's leading decimal integer (0 when it has none); its low byte.
            const uint8_t code = uint8_t(std::strtol(piece.c_str(), nullptr, 10) & 0xFF);
            if (code != kNoWave)
                list[n++] = code;
        }
    }
    SetWaveList(list);
}

std::vector<uint8_t> S5::BuildRequest(bool waves, const WaveList& list)
{
    if (waves) {
        std::vector<uint8_t> r = S5Header(kS5WaveRequestBytes, 1);
        for (size_t i = 0; i < kWaveListSize; ++i)
            r[44 + i] = list[i];
        return r;
    }
    std::vector<uint8_t> r = S5Header(kS5ValuesRequestBytes, 0);
    r[40] = 1;     // displayed values
    r[41] = 3;     // transmission interval
    r[43] = 0x0E;  // classes 1 to 3 besides the basic one
    return r;
}

std::vector<uint8_t> S5::FrameRecord(const std::vector<uint8_t>& record)
{
    std::vector<uint8_t> out;
    out.reserve(record.size() * 2 + 4);
    out.push_back(kS5Flag);
    uint8_t sum = 0;
    for (uint8_t b : record) {
        sum = uint8_t(sum + b);
        PushEscaped(out, b);
    }
    PushEscaped(out, sum);
    out.push_back(kS5Flag);
    return out;
}

void S5::SendRequest(bool waves)
{
    // One frame, one write; a failed write is recovered by the next send or
    // the watchdog's reopening.
    WriteBytes(FrameRecord(BuildRequest(waves, GetWaveList())));
}

bool S5::Open()
{
    // The splitter starts afresh before the processing thread runs.
    escape_ = false;
    skipping_ = false;
    frame_.clear();
    nextWaveStart_ = 0;
    lastRequest_.store(0);
    if (!Serial::Open())
        return false;
    SendRequest(true);
    if (!waveOnly_.load() && !WaitStop(kSecondRequestPauseMs))
        SendRequest(false);
    lastRequest_.store(SteadyNow());
    requestThread_ = GuardedThread(GetName() + ": the request thread", [this] { RequestThread(); });
    return true;
}

void S5::StopRequestThread()
{
    if (!requestThread_.joinable())
        return;
    RequestStop();
    if (requestThread_.get_id() == std::this_thread::get_id())
        requestThread_.detach();
    else
        requestThread_.join();
}

void S5::Close()
{
    // The request thread ends before the port it writes to closes.
    RequestStop();
    StopRequestThread();
    Serial::Close();
}

void S5::RequestThread()
{
    GuardedPasses passes(GetName() + ": the request thread");
    while (GetState() >= STATE_OPENING && !WaitStop(kRequestTickMs)) {
        passes.Run([this] {
            const double now = SteadyNow();
            if (now - lastRequest_.load() <= kRequestPeriodSec)
                return;
            lastRequest_.store(now);
            if (waveOnly_.load()) {
                SendRequest(true);
            } else {
                SendRequest(requestToggle_);
                requestToggle_ = !requestToggle_;
            }
        });
    }
}

void S5::OnReceiveGap()
{
    // The frame in progress lost bytes: it is dropped at its closing flag.
    escape_ = false;
    frame_.clear();
    skipping_ = true;
}

void S5::ProcessInput()
{
    uint8_t chunk[4096];
    for (size_t n = BytesWaiting(); n > 0; n = BytesWaiting()) {
        const size_t take = std::min(n, sizeof chunk);
        const double now = ClockNow();
        if (!Read(take, chunk))
            return;
        Receive(chunk, take, now);
    }
}

void S5::Receive(const uint8_t* data, size_t length, double now)
{
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (skipping_) {
            // An overlong or cut frame is dropped up to its closing flag.
            if (b == kS5Flag && !escape_) {
                skipping_ = false;
            }
            escape_ = !escape_ && b == kS5Escape;
            continue;
        }
        if (escape_) {
            escape_ = false;
            frame_.push_back(uint8_t(b ^ 0x20));
        } else if (b == kS5Filler && frame_.empty()) {
            continue;
        } else if (b == kS5Escape) {
            escape_ = true;
            continue;
        } else if (b == kS5Flag && frame_.empty()) {
            arrival_ = now;
            frame_.push_back(kS5Flag);
            continue;
        } else if (b == kS5Flag && frame_.size() == 1 && frame_[0] == kS5Flag) {
            continue;  // flags in a row: the last one opens the frame
        } else if (b == kS5Flag) {
            uint8_t sum = 0;
            for (size_t k = 1; k + 1 < frame_.size(); ++k)
                sum = uint8_t(sum + frame_[k]);
            const bool whole = frame_.size() >= 2 && frame_[0] == kS5Flag && sum == frame_.back();
            if (whole)
                OnRecord(frame_);
            else
                drops_.Add(GetName());
            frame_.clear();
            // A frame that fails was cut short, its closing flag lost: the
            // flag that ended it opens the next frame, which is read whole.
            if (!whole) {
                arrival_ = now;
                frame_.push_back(kS5Flag);
            }
            continue;
        } else {
            frame_.push_back(b);
        }
        if (frame_.size() > kMaxFrameBytes) {
            frame_.clear();
            skipping_ = true;
            drops_.Add(GetName());
        }
    }
}

void S5::OnRecord(const std::vector<uint8_t>& frame)
{
    // Flag, header, checksum: the record length counts header and body.
    if (frame.size() < kS5BodyInFrame + 1) {
        drops_.Add(GetName());
        return;
    }
    const size_t length = byte_order::Get<uint16_t>(&frame[1]);
    if (length + 2 != frame.size()) {
        drops_.Add(GetName());
        return;
    }
    const int16_t mainType = byte_order::Get<int16_t>(&frame[15]);
    if (mainType == 1) {
        OnWaves(frame);
        return;
    }
    if (mainType != 0) {
        drops_.Add(GetName());
        return;
    }
    for (size_t d = 0; d < kS5Descriptors; ++d) {
        const uint8_t* desc = &frame[17 + 3 * d];
        const uint8_t type = desc[2];
        if (type == 0xFF)
            break;
        const int16_t offset = byte_order::Get<int16_t>(desc);
        if (offset < 0 || type != 1)
            continue;
        const size_t at = size_t(offset) + kS5BodyInFrame;
        if (at + kDisplayedValuesBytes <= frame.size())
            ParseDisplayedValues(&frame[at], arrival_);
    }
}

void S5::OnWaves(const std::vector<uint8_t>& frame)
{
    double start = 0;
    bool first = true;
    std::vector<int16_t> samples;
    for (size_t d = 0; d < kS5Descriptors; ++d) {
        const uint8_t* desc = &frame[17 + 3 * d];
        const uint8_t type = desc[2];
        if (type == 0xFF)
            break;
        const int16_t offset = byte_order::Get<int16_t>(desc);
        if (offset < 0 || type >= kWaveTypes || !waveTracks_[type])
            continue;
        TRACK* track = waveTracks_[type];
        // The descriptor's offset lies inside the frame before its count is read.
        const size_t at = size_t(offset) + kS5BodyInFrame;
        if (at + 6 > frame.size())
            continue;
        const size_t n = byte_order::Get<uint16_t>(&frame[at]);
        if (n >= kS5MaxSamples || n == 0)
            continue;
        const double rate = track->srate;
        if (first && rate > 0) {
            const double duration = double(n) / rate;
            start = arrival_ - duration;
            // Blocks follow the monitor's pace: a block that arrives where
            // the last one ended continues it; one or more lost frames
            // before it leave their time empty rather than pulling it back.
            const double late = start - nextWaveStart_;
            if (nextWaveStart_ > 0 && std::fabs(late) < kS5ContinueSec) {
                const double lost = std::max(0.0, std::round((late - kS5UsualLatenessSec) / duration));
                start = nextWaveStart_ + lost * duration;
            }
            nextWaveStart_ = start + duration;
            first = false;
        }
        if (start == 0 || frame.size() < at + 6 + 2 * n)
            continue;
        samples.resize(n);
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            const int16_t v = byte_order::Get<int16_t>(&frame[at + 6 + 2 * i]);
            samples[i] = v <= kS5MissingFloor ? kS5Missing : v;
            any = any || samples[i] != kS5Missing;
        }
        if (any)
            AddWavInt16(track, start, samples.data(), n);
    }
}
