#include "drivers/acquisition/OXUADC.h"

#include <algorithm>
#include <cstdio>

#include "core/Clock.h"
#include "core/Display.h"
#include "platform/SerialPorts.h"

#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("OXUH : OXUADC", OXUADC);
MEDRA_REGISTER_DRIVER("OXUH : OXUADCM", OXUADCM);

void DecodeAdcGroup(uint8_t g0, uint8_t g1, uint8_t g2, int32_t& first, int32_t& second)
{
    first = int32_t((uint32_t(g2 & 0x70) << 3) | g0);
    second = int32_t((uint32_t(g2 & 0x0E) << 6) | g1);
}

AdcBoard::AdcBoard(size_t frameBytes, const char* portText) : frameBytes_(frameBytes), portText_(portText) {}

void AdcBoard::DetectPort()
{
    const std::string found = PortWithDescription(ListSerialPorts(), portText_);
    if (!found.empty())
        port = found;
}

size_t AdcBoard::HandOverSize() const
{
    return ChannelBlocks::HandOverSize(rate);
}

bool AdcBoard::Open()
{
    if (!Serial::Open())
        return false;
    // A new connection starts a new stream: samples still waiting belong to a
    // time base that no longer holds.
    blocks_.Reset(channelCount, rate);
    clock_.SetRate(rate > 0 ? rate : 500);
    clock_.Reset();
    unaligned_.Reset();
    ahead_.Reset();
    noiseFrames_.Reset();
    inStep_ = false;
    lastWaiting_ = 0;
    lastChangeAt_ = 0;
    SendStart();
    return true;
}

void AdcBoard::ProcessInput()
{
    DecodeFrames(kMinFrames, ReceivedAt());
}

void AdcBoard::OnProcessTick()
{
    const double now = SteadyNow();
    const size_t waiting = BytesWaiting();
    if (waiting != lastWaiting_ || lastChangeAt_ == 0) {
        lastWaiting_ = waiting;
        lastChangeAt_ = now;
    } else if (now - lastChangeAt_ >= kSilenceSec) {
        // The line went still: what it sent goes to the tracks at its own
        // time instead of waiting to be glued to what comes after.
        HandOverAll();
        lastWaiting_ = BytesWaiting();
        lastChangeAt_ = now;
    }
}

void AdcBoard::OnClosing()
{
    HandOverAll();
}

void AdcBoard::HandOverAll()
{
    // The frames still waiting came when their bytes were received, not
    // now: a line that went still or closed long after must not move them.
    DecodeFrames(1, ReceivedAt());
    for (uint32_t c = 0; c < blocks_.Channels(); ++c)
        blocks_.HandOver(*this, c);
}

void AdcBoard::DecodeFrames(size_t minFrames, Arrival arrivedAt)
{
    if (blocks_.Channels() != channelCount)
        blocks_.Reset(channelCount, rate);
    const size_t waiting = BytesWaiting();
    if (waiting / frameBytes_ == 0 || waiting / frameBytes_ < minFrames)
        return;
    std::vector<uint8_t> bytes(waiting);
    if (!Peek(waiting, bytes.data()))
        return;
    // Only a frame's first byte has bit 7 set: a frame with it set in
    // another byte is line noise, which is no sample and no event. In step,
    // a frame is taken when the next one starts right after it (or the
    // bytes received end there), as a frame cut short runs into the next
    // one. Out of step (at the open, after noise) the stream realigns where
    // kRunFrames frames in a row fit, as frames that look whole turn up in
    // noise; the last frames before a silence or a close need only reach
    // the end of what came. Anything else is dropped byte by byte.
    auto startsFrame = [&](size_t at, size_t length) {
        return (bytes[at] & 0x80) != 0 &&
               std::none_of(&bytes[at + 1], &bytes[at] + length, [](uint8_t b) { return (b & 0x80) != 0; });
    };
    // 1: `count` frames from `at` fit (or as many as came, where the bytes
    // received may end); 0: they do not; -1: wait for more bytes.
    const bool last = minFrames <= 1;  // a silence or a close: no more will come
    auto runFits = [&](size_t at, size_t count) {
        for (size_t k = 0; k < count; ++k, at += frameBytes_) {
            const size_t length = std::min(waiting - at, frameBytes_);
            if (length > 0 && !startsFrame(at, length))
                return 0;
            if (length < frameBytes_)
                return inStep_ || last ? 1 : -1;
        }
        return 1;
    };
    std::vector<size_t> frames;
    frames.reserve(waiting / frameBytes_);
    size_t at = 0;
    uint64_t skipped = 0, noise = 0;
    while (at + frameBytes_ <= waiting) {
        const int fits = runFits(at, inStep_ ? 2 : kRunFrames);
        if (fits < 0)
            break;
        if (fits == 0) {
            noise += startsFrame(at, frameBytes_);
            inStep_ = false;
            ++at;
            ++skipped;
            continue;
        }
        inStep_ = true;
        frames.push_back(at);
        at += frameBytes_;
    }
    Discard(at);
    unaligned_.Add(GetName(), skipped);
    noiseFrames_.Add(GetName(), noise);
    const size_t n = frames.size();
    if (n == 0)
        return;
    auto takesPart = [&](uint32_t c) { return c < channelTracks.size() && channelTracks[c] != nullptr; };

    const StreamClock::Step step = clock_.Arrive(n, arrivedAt, size_t((skipped + frameBytes_ / 2) / frameBytes_));
    for (uint32_t c = 0; c < channelCount; ++c) {
        if (!takesPart(c))
            continue;
        if (step.flush)
            blocks_.HandOver(*this, c);
        blocks_.AppendMissing(c, step.missing, clock_.At(-double(step.missing)));
    }
    ahead_.Add(GetName(), step.dropped);

    std::vector<int32_t> values(2 * (frameBytes_ / 3));
    for (size_t k = 0; k < step.keep; ++k) {
        const uint8_t* f = &bytes[frames[k]];
        for (size_t g = 0; g < frameBytes_ / 3; ++g)
            DecodeAdcGroup(g == 0 ? uint8_t(f[0] & 0x7F) : f[3 * g], f[3 * g + 1], f[3 * g + 2], values[2 * g],
                           values[2 * g + 1]);
        OnEventBit(f);
        for (uint32_t c = 0; c < channelCount && c < values.size(); ++c)
            if (takesPart(c))
                blocks_.Append(*this, c, values[c], clock_.At(double(k)));
    }
    clock_.Advance(step.keep);
}

OXUADC::OXUADC() : AdcBoard(12, "Leonardo")
{
    TakeDeviceTypeDefaults(this, "OXUH : OXUADC");
}

void OXUADC::SendStart()
{
    char command[32];
    std::snprintf(command, sizeof command, "sr%d\r", int(rate));
    WriteString(command);
}

void OXUADC::OnEventBit(const uint8_t* frame)
{
    const uint8_t bit = frame[2] & 1;
    if (bit && !lastEventBit_ && bed) {
        // Event numbers start again with each recording of the bed: a bed
        // cleared for a new recording has no start yet, and a new recording
        // starts later than the last. Data arriving from before the start
        // (a board's batch lands after the press it holds) is no new recording.
        const double started = bed->GetStartTime();
        if (started == 0 || started > numberingStart_)
            events_ = 0;
        bed->AddEvent("EVT #" + std::to_string(++events_));
        numberingStart_ = bed->GetStartTime();
    }
    lastEventBit_ = bit;
}

OXUADCM::OXUADCM() : AdcBoard(6, "CH340")
{
    TakeDeviceTypeDefaults(this, "OXUH : OXUADCM");
}
