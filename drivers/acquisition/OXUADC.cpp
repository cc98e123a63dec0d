#include "drivers/acquisition/OXUADC.h"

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
    lastWhole_ = true;
    lastWaiting_ = 0;
    lastChangeAt_ = 0;
    arrivedAt_ = 0;
    SendStart();
    return true;
}

void AdcBoard::ProcessInput()
{
    arrivedAt_ = ClockNow();
    DecodeFrames(kMinFrames, arrivedAt_);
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
    // The frames still waiting came when the parser last saw bytes, not
    // now: a line that went still or closed long after must not move them.
    DecodeFrames(1, arrivedAt_ != 0 ? arrivedAt_ : ClockNow());
    for (uint32_t c = 0; c < blocks_.Channels(); ++c)
        blocks_.HandOver(*this, c);
}

void AdcBoard::DecodeFrames(size_t minFrames, double arrivedAt)
{
    if (blocks_.Channels() != channelCount)
        blocks_.Reset(channelCount, rate);
    // Realign on a byte with bit 7 set whose frame, when all of it has
    // come, has no other byte with bit 7 set: line noise is skipped.
    uint8_t head[kMaxFrameBytes] = {};
    uint64_t skipped = 0;
    while (Peek(1, head) &&
           (!(head[0] & 0x80) || (BytesWaiting() >= frameBytes_ && Peek(frameBytes_, head) && !WholeFrame(head)))) {
        Discard(1);
        ++skipped;
    }
    unaligned_.Add(GetName(), skipped);
    if (skipped)
        lastWhole_ = false;
    const size_t n = BytesWaiting() / frameBytes_;
    if (n == 0 || n < minFrames)
        return;
    std::vector<uint8_t> bytes(n * frameBytes_);
    if (!Read(bytes.size(), bytes.data()))
        return;
    auto takesPart = [&](uint32_t c) { return c < channelTracks.size() && channelTracks[c] != nullptr; };

    const StreamClock::Step step = clock_.Arrive(n, arrivedAt);
    for (uint32_t c = 0; c < channelCount; ++c) {
        if (!takesPart(c))
            continue;
        if (step.flush)
            blocks_.HandOver(*this, c);
        blocks_.AppendMissing(c, step.missing, clock_.At(-double(step.missing)));
    }
    ahead_.Add(GetName(), step.dropped);

    std::vector<int32_t> values(2 * (frameBytes_ / 3));
    uint64_t noise = 0;
    for (size_t k = 0; k < step.keep; ++k) {
        const uint8_t* f = &bytes[k * frameBytes_];
        // Only a frame's first byte has bit 7 set: a frame with it set in
        // another byte is line noise, which is no sample and no event. A
        // frame is taken only after another one without such a byte (or the
        // open), as one alone in noise is noise that happens to look whole.
        const bool whole = WholeFrame(f);
        const bool marked = (f[0] & 0x80) != 0 && whole && lastWhole_;
        if ((f[0] & 0x80) != 0 && !marked)
            ++noise;
        lastWhole_ = whole;
        if (marked) {
            for (size_t g = 0; g < frameBytes_ / 3; ++g)
                DecodeAdcGroup(g == 0 ? uint8_t(f[0] & 0x7F) : f[3 * g], f[3 * g + 1], f[3 * g + 2], values[2 * g],
                               values[2 * g + 1]);
            OnEventBit(f);
        }
        // A frame that lost its marker keeps its time slot as a missing
        // sample, so that what follows stays at its true time.
        for (uint32_t c = 0; c < channelCount && c < values.size(); ++c)
            if (takesPart(c))
                blocks_.Append(*this, c, marked ? values[c] : ChannelBlocks::kMissing, clock_.At(double(k)));
    }
    clock_.Advance(step.keep);
    noiseFrames_.Add(GetName(), noise);
}

bool AdcBoard::WholeFrame(const uint8_t* frame) const
{
    for (size_t i = 1; i < frameBytes_; ++i)
        if (frame[i] & 0x80)
            return false;
    return true;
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
