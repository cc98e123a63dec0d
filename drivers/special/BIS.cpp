/*
 * Records processed values and up to two EEG waves from a serial monitor, and keeps asking for
 * data while it is silent. ProcessInput cuts the byte stream into checked packets and passes them
 * through OnPacket to OnProcessed or OnRawEeg. A keep-alive thread, started by Open and joined by
 * Close, watches the times those two methods leave behind and sends commands when either kind of
 * message stops. Processed messages also carry the scale and offset of the raw samples, so raw
 * blocks are not recorded until a usable scale has come.
 */
#include "drivers/special/BIS.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "core/Clock.h"
#include "core/Rec.h"
#include "core/ThreadGuard.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Covidien : BIS", BIS);
MEDRA_REGISTER_DRIVER("Covidien : A2000", A2000);

namespace {

constexpr uint16_t kBisSync = 0xABBA;
constexpr size_t kBisHeader = 20;
constexpr uint32_t kBisColour = 0xFFDDA0DD;

// Counters shared by every BIS and A-2000 of the process.
std::mutex bisCounterMutex;
uint16_t bisPacketSequence = 0;
uint32_t bisLastCommand = 0;
// The number the next message takes if it repeats the last command.
uint16_t bisRepeat = 0;

// Lowest byte first: BA AB reads 0xABBA. At most four bytes fit the result.
uint32_t BisLe(const uint8_t* p, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

int32_t BisS32(const uint8_t* p)
{
    return static_cast<int32_t>(BisLe(p, 4));
}

// The cast restores the sign: bytes 00 80 give -32768.
int16_t BisS16(const uint8_t* p)
{
    return static_cast<int16_t>(BisLe(p, 2));
}

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint16_t BisChecksum(const uint8_t* from, size_t count)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += from[i];
    return static_cast<uint16_t>(sum);
}

}  // namespace

std::vector<uint8_t> BuildBisPacket(uint16_t packetSequence, uint32_t messageId, uint16_t messageSequence,
                                    const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> p;
    p.reserve(kBisHeader + payload.size() + 2);
    PutLe(p, kBisSync, 2);
    PutLe(p, packetSequence, 2);
    // Counts the payload and the 12 header bytes from offset 8 on. A 2-byte payload gives 14, in a
    // packet of 24 bytes: 8 before the counted part and 2 of checksum after it.
    PutLe(p, static_cast<uint32_t>(payload.size() + 12), 2);
    PutLe(p, 1, 2);
    PutLe(p, 4, 4);
    PutLe(p, messageId, 4);
    PutLe(p, messageSequence, 2);
    PutLe(p, static_cast<uint32_t>(payload.size()), 2);
    p.insert(p.end(), payload.begin(), payload.end());
    // The sum leaves out the sync word, and itself.
    PutLe(p, BisChecksum(p.data() + 2, p.size() - 2), 2);
    return p;
}

BIS::BIS()
{
    TakeDeviceTypeDefaults(this, "Covidien : BIS");
}

A2000::A2000()
{
    TakeDeviceTypeDefaults(this, "Covidien : A2000");
    // Sent in the data request, and also the sample rate of the EEG tracks and of the block
    // lengths in OnRawEeg, so these must stay in step.
    selection_ = 256;
}

BIS::~BIS()
{
    // The thread uses this object's members, so it must end before they go. After Close there is
    // nothing left to join.
    if (keepAlive_.joinable()) {
        RequestStop();
        keepAlive_.join();
    }
}

void BIS::InitTracks()
{
    float rate = selection_;
    eeg_[0] = AddTrack(REC_WAV, "EEG1_WAV", "uV", -100, 100, kBisColour, 44, rate);
    eeg_[1] = AddTrack(REC_WAV, "EEG2_WAV", "uV", -100, 100, kBisColour, 44, rate);
    AddTrack(REC_NUM, "BIS", "", 0, 100, kBisColour, 22, 1);
    AddTrack(REC_NUM, "SQI", "%", 0, 100, kBisColour, 0, 1);
    AddTrack(REC_NUM, "SEF", "Hz", 0, 30, kBisColour, 36, 1);
    AddTrack(REC_NUM, "IMP", "KOhm", 0, 100, kBisColour, 0, 1);
    AddTrack(REC_NUM, "MF", "Hz", 0, 100, kBisColour, 0, 1);
    AddTrack(REC_NUM, "SR", "%", 0, 100, kBisColour, 0, 1);
    AddTrack(REC_NUM, "TOTPOW", "dB", 40, 100, kBisColour, 0, 1);
    AddTrack(REC_NUM, "EMG", "dB", 0, 100, kBisColour, 0, 1);
    for (const char* band : {"DELTA", "THETA", "ALPHA", "BETA"})
        AddTrack(REC_NUM, band, "%", 0, 100, kBisColour, 0, 1);
}

bool BIS::Open()
{
    if (!Serial::Open())
        return false;
    lastProcessedTime_ = 0;
    lastRawTime_ = 0;
    // A steady time of zero looks like a long silence, so the thread's first pass can send its
    // commands without waiting out kSilenceSec from the open.
    lastProcessedSteady_ = 0;
    lastRawSteady_ = 0;
    lastProcessedSequence_ = 0;
    lastRawSequence_ = 0;
    // A scale from an earlier connection is not used: raw blocks wait for the first processed
    // message of this one.
    scaleKnown_ = false;
    rawBlockEnd_ = 0;
    skipped_.Reset();
    badPackets_.Reset();
    keepAlive_ = GuardedThread(GetName() + ": the keep-alive thread", [this] { KeepAliveThread(); });
    return true;
}

void BIS::Close()
{
    // The keep-alive thread ends before the port it writes to closes.
    RequestStop();
    if (keepAlive_.joinable())
        keepAlive_.join();
    Serial::Close();
}

// Numbers the packet and writes it. Packet numbers run on through all commands, while message
// numbers count repeats of one command: stop, request, request get 0, 0, 1.
bool BIS::SendCommand(uint32_t messageId, const std::vector<uint8_t>& payload)
{
    uint16_t packetSequence, messageSequence;
    {
        // Held for the numbering only, so a slow write on one port does not delay another
        // monitor's commands.
        std::lock_guard lock(bisCounterMutex);
        packetSequence = bisPacketSequence++;
        if (messageId != bisLastCommand) {
            bisLastCommand = messageId;
            messageSequence = 0;
        } else {
            messageSequence = bisRepeat;
        }
        bisRepeat = static_cast<uint16_t>(messageSequence + 1);
    }
    // The whole packet in one write.
    return WriteBytes(BuildBisPacket(packetSequence, messageId, messageSequence, payload));
}

void BIS::RequestData()
{
    SendCommand(kDataRequest, {static_cast<uint8_t>(selection_ & 0xFF), static_cast<uint8_t>(selection_ >> 8)});
}

void BIS::KeepAliveThread()
{
    GuardedPasses passes(GetName() + ": the keep-alive thread");
    while (!WaitStop(kKeepAliveMs)) {
        passes.Run([this] {
            // Paced by the steady clock; a request's time takes part in the
            // next message's time stamp as a received message's does.
            const double now = SteadyNow();
            if (now - lastProcessedSteady_.load() > kSilenceSec) {
                SendCommand(kStopRequest, {0x00});
                // Counts the command as a sign of life, so that it is repeated after another
                // kSilenceSec and not on every pass.
                lastProcessedSteady_ = now;
                lastProcessedTime_ = ClockNow();
            }
            if (now - lastRawSteady_.load() > kSilenceSec) {
                RequestData();
                lastRawSteady_ = now;
                lastRawTime_ = ClockNow();
            }
        });
    }
}

void BIS::ProcessInput()
{
    uint8_t head[kBisHeader];
    uint64_t skipped = 0;
    std::vector<uint8_t> packet;
    while (Peek(10, head)) {
        if (BisLe(head, 2) != kBisSync) {
            // Moves the next possible sync word to the front: with 01 02 BA AB waiting, two bytes
            // go. Without any BA, everything waiting is dropped.
            int64_t at = FindByte(0xBA);
            size_t drop = at == 0 ? 2 : at > 0 ? static_cast<size_t>(at) : BytesWaiting();
            Discard(drop);
            skipped += drop;
            continue;
        }
        // A length the monitor never sends (a flipped bit) or a packet that
        // fails its checks is a false start: only its sync word is dropped
        // and the search goes on from the next byte, so that the packets
        // after it are kept instead of waiting for (and losing) up to 64 KiB.
        size_t length = BisLe(head + 4, 2);
        if (length < 12 || length > kMaxLength) {
            Discard(2);
            badPackets_.Add(GetName());
            continue;
        }
        // The packet is still arriving. Nothing has been taken from the buffer, so the next call
        // starts again at the same sync word.
        if (BytesWaiting() < length + 10)
            break;
        packet.resize(length + 10);
        Peek(packet.size(), packet.data());
        uint32_t id = BisLe(packet.data() + 12, 4);
        uint16_t sequence = static_cast<uint16_t>(BisLe(packet.data() + 16, 2));
        size_t payloadLength = BisLe(packet.data() + 18, 2);
        bool sumOk = BisLe(packet.data() + length + 8, 2) == BisChecksum(packet.data() + 2, length + 6);
        // The two lengths must agree, since payloadLength is what OnRawEeg later trusts as the
        // bound of its reads.
        if (payloadLength + 12 != length || !sumOk) {
            Discard(2);
            badPackets_.Add(GetName());
            continue;
        }
        Discard(packet.size());
        OnPacket(id, sequence, packet.data() + kBisHeader, payloadLength);
    }
    skipped_.Add(GetName(), skipped);
}

void BIS::OnPacket(uint32_t messageId, uint16_t messageSequence, const uint8_t* payload, size_t length)
{
    // The least lengths cover the fixed offsets OnProcessed reads, the last of which ends at byte
    // 116. Other message ids are ignored.
    if ((messageId == kProcessed && length >= 120) || (messageId == kProcessedLong && length >= 364))
        OnProcessed(messageSequence, payload);
    else if (messageId == kRawEeg)
        OnRawEeg(messageSequence, payload, length);
}

void BIS::OnProcessed(uint16_t s, const uint8_t* p)
{
    double t = ClockNow() - 1;
    double last = lastProcessedTime_.load();
    // A number not above the last one, as after the wrap from 65535 to 0, starts a new chain at
    // the arrival time less one second.
    uint16_t lastSeq = lastProcessedSequence_;
    // Messages a few numbers apart keep the monitor's one-second spacing.
    if (std::fabs(t - last) < kChainSlackSec && s > lastSeq && s < lastSeq + 5)
        t = last + (s - lastSeq);
    lastProcessedTime_ = t;
    lastProcessedSteady_ = SteadyNow();
    lastProcessedSequence_ = s;

    // Scale and offset come as fractions; a zero denominator leaves the earlier value in place.
    int32_t scaleDen = BisS32(p + 12);
    int32_t offsetDen = BisS32(p + 20);
    if (offsetDen != 0)
        eegOffset_ = static_cast<double>(BisS32(p + 16)) / offsetDen;
    if (scaleDen != 0) {
        double scale = static_cast<double>(BisS32(p + 8)) / scaleDen;
        // A zero scale would turn every sample into 0, so it is not taken.
        if (scale != 0) {
            eegScale_ = scale;
            scaleKnown_ = true;
        }
    }
    struct Numeric {
        const char* name;
        size_t offset;
        float factor;
    };
    static const Numeric kNumerics[] = {
        {"SR", 96, 0.1f}, {"SEF", 98, 0.01f}, {"BIS", 102, 0.1f}, {"TOTPOW", 108, 0.01f}, {"EMG", 110, 0.01f}};
    for (const auto& n : kNumerics) {
        // -32768 stands for no value and posts nothing. A raw BIS of 452 is posted as 45.2.
        int16_t raw = BisS16(p + n.offset);
        if (raw != -32768)
            PutNum(n.name, t, static_cast<float>(raw) * n.factor);
    }
    // Four bytes wide, unlike the values above, with the same mark for no value.
    int32_t sqi = BisS32(p + 112);
    if (sqi != -32768)
        PutNum("SQI", t, static_cast<float>(sqi) * 0.1f);
}

void BIS::OnRawEeg(uint16_t s, const uint8_t* p, size_t length)
{
    if (length <= 4)
        return;
    size_t channels = BisLe(p, 2);
    // Samples per channel: a field of 256 gives 32, and with two channels the payload must be 4 +
    // 2 * 32 * 2 = 132 bytes. A zero count of either fails that check.
    size_t n = BisLe(p + 2, 2) / 8;
    if (length != 4 + 2 * n * channels) {
        badPackets_.Add(GetName());
        return;
    }
    double t = ClockNow() - 1;
    double last = lastRawTime_.load();
    uint16_t lastSeq = lastRawSequence_;
    // Only the directly following number continues the chain, one kRawSpacingSec after the last
    // block.
    if (std::fabs(t - (last + kRawSpacingSec)) < kChainSlackSec && s > lastSeq && s < lastSeq + 2)
        t = last + (s - lastSeq) * kRawSpacingSec;
    // A restart of the stamping never places a block over the last one.
    if (t < rawBlockEnd_ && rawBlockEnd_ - t < kChainSlackSec)
        t = rawBlockEnd_;
    lastRawTime_ = t;
    lastRawSteady_ = SteadyNow();
    lastRawSequence_ = s;
    // Left only after the times and number are stored, so the keep-alive thread does not take
    // unscaled blocks for silence.
    if (!scaleKnown_)
        return;
    // 32 samples at 256 per second end 0.125 s after t.
    rawBlockEnd_ = t + static_cast<double>(n) / selection_;
    std::vector<float> samples(n);
    for (size_t c = 0; c < 2 && c < channels; ++c) {
        for (size_t i = 0; i < n; ++i) {
            // Channels are interleaved: with two, sample 3 of the second lies at byte 4 + 2 * (1 +
            // 2 * 3) = 18. Channels beyond the second are stepped over but not recorded.
            double v = (BisS16(p + 4 + 2 * (c + channels * i)) - eegOffset_) * eegScale_;
            // A scale no EEG can have gives missing samples, never infinities.
            samples[i] = std::fabs(v) <= std::numeric_limits<float>::max() ? static_cast<float>(v)
                                                                           : std::numeric_limits<float>::quiet_NaN();
        }
        AddWav(eeg_[c], t, samples);
    }
}
