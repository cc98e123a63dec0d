#include "drivers/monitors/Qix.h"

#include <cmath>
#include <mutex>
#include <system_error>

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Rec.h"
#include "core/ThreadGuard.h"
#include "core/Track.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("X001", QIX);
MEDRA_REGISTER_DRIVER("X002", QIXRadical7);
MEDRA_REGISTER_DRIVER("X003", QIXTCP);

namespace {

constexpr uint8_t kQixLongLength = 255;
constexpr uint8_t kQixParameter = 0x20;
constexpr uint8_t kQixConfig = 0x35;
constexpr uint8_t kQixWave = 0xE0;
constexpr uint8_t kQixKeepAlive = 0x11;
constexpr uint8_t kQixHello = 0x22;
constexpr uint8_t kQixSubscribe = 0x21;
constexpr uint8_t kQixInvalidFlag = 0x04;
constexpr uint8_t kQixChannelStopped = 255;
constexpr uint32_t kQixPlethGroup = 3;
constexpr uint32_t kQixEegGroup = 4;
constexpr uint8_t kQixSo2Id = 68;
constexpr uint8_t kQixDeltaSo2Id = 73;
// Highest EEG rate taken from a configuration; more is no EEG.
constexpr double kQixMaxEegRate = 100000;
constexpr uint32_t kQixEegColour = 0xFFDDA0DD;
constexpr uint8_t kQixEeglWav = 95;
constexpr uint8_t kQixPlethWav = 8;

uint16_t QixU16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t QixU32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

struct QixParameterRow {
    uint8_t id;
    const char* track;
};

constexpr QixParameterRow kQixParameters[] = {
    {10, "SPO2"},       {11, "BPM"},        {12, "PI"},    {13, "SPCO"}, {14, "SPMET"}, {16, "SPHB"},
    {23, "SPOC"},       {24, "PVI"},        {33, "RRA"},   {35, "PSI"},  {36, "SR"},    {37, "EMG"},
    {46, "FICO2_MMHG"}, {47, "ETCO2_MMHG"}, {48, "RRCO2"}, {49, "SEFL"}, {50, "SEFR"},  {51, "ARTF"},
    {68, "SO2"},        {73, "DELTA_SO2"},  {79, "ORI"},   {94, "RPVI"},
};

// Stacking position of an EEG lead: its offset places it in its band of the
// group's full scale.
double QixStackPosition(const std::string& name)
{
    if (name == "EEG_L1")
        return 3.5;
    if (name == "EEG_L2" || name == "EEG_L")
        return 1.5;
    if (name == "EEG_R1")
        return 2.5;
    return 0.5;  // EEG_R2, EEG_R
}

std::vector<uint8_t> QixRequest(uint8_t group, uint8_t index)
{
    return {kQixConfig, 0, 0, 0, group, 0, index};
}

}  // namespace

QIX_CHANNEL::QIX_CHANNEL(QIX* owner_, std::vector<std::string> names_, double rate_)
    : owner(owner_), names(std::move(names_)), tracks(names.size(), nullptr), rate(rate_)
{
}

const std::vector<uint8_t>& QIX::SubscribedIds()
{
    static const std::vector<uint8_t> ids = [] {
        std::vector<uint8_t> v;
        for (const auto& row : kQixParameters)
            v.push_back(row.id);
        return v;
    }();
    return ids;
}

std::string QIX::ParameterTrack(uint8_t id)
{
    for (const auto& row : kQixParameters)
        if (row.id == id)
            return row.track;
    return {};
}

std::vector<uint8_t> QIX::Frame(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out;
    if (payload.size() > 0xFFFF)
        return out;
    out.reserve(payload.size() + 6);
    out.push_back(kStart);
    if (payload.size() < kQixLongLength) {
        out.push_back(static_cast<uint8_t>(payload.size()));
    } else {
        out.push_back(kQixLongLength);
        out.push_back(static_cast<uint8_t>(payload.size() >> 8));
        out.push_back(static_cast<uint8_t>(payload.size()));
    }
    uint8_t sum = 0;
    for (uint8_t b : payload)
        sum = static_cast<uint8_t>(sum + b);
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(sum);
    out.push_back(kEnd);
    return out;
}

QIX::QIX()
    : pleth_(this, {"PLETH"}, kPlethRate), eeg1_(this, {"EEG_L1", "EEG_L2", "EEG_R1", "EEG_R2"}, kPlethRate),
      eeg2_(this, {"EEG_L", "EEG_R"}, kPlethRate)
{
    TakeDeviceTypeDefaults(this, "X001");
    // Packets, not the text words of the base: no line is cut here.
    textFrames = false;
    textBlanks.clear();
}

QIX::~QIX()
{
    // The owner closes a device before deleting it; should it not have, the
    // keep-alive thread still must not outlive the driver.
    if (keepAlive_.joinable()) {
        RequestStop();
        keepAlive_.join();
    }
}

void QIX::InitTracks()
{
    Masimo::InitTracks();
    pleth_.tracks[0] = AddTrack(REC_WAV, "PLETH", "", -100, 100, 0xFF87CEFA, kQixPlethWav, float(kPlethRate), FMT_SHORT,
                                kPlethGain, 0);
}

void QIX::ResetReceiver()
{
    rx_ = RxState::Idle;
    expected_ = 0;
    payload_.clear();
    packet_.clear();
}

bool QIX::Open()
{
    if (keepAlive_.joinable()) {
        AddLog(GetName() + ": opened again before its keep-alive ended; not opened\n");
        return false;
    }
    // The processing thread starts with the transport: reset what it uses first.
    ResetReceiver();
    for (QIX_CHANNEL* ch : {&pleth_, &eeg1_, &eeg2_}) {
        ch->buffer.clear();
        ch->id = QIX_CHANNEL::kNotConfigured;
        ch->nextStart = 0;
    }
    if (!Serial::Open())
        return false;
    SendPacket({kQixHello});
    for (uint8_t id : SubscribedIds())
        SendPacket({kQixSubscribe, id, 1});
    try {
        keepAlive_ = GuardedThread(GetName() + ": the keep-alive thread", [this] { KeepAliveThread(); });
    } catch (const std::system_error& e) {
        AddLog(GetName() + ": cannot start the keep-alive (" + e.what() + "); closed\n");
        Serial::Close();
        return false;
    }
    return true;
}

void QIX::Close()
{
    // The device stops sending what the driver no longer reads.
    if (pleth_.id != QIX_CHANNEL::kNotConfigured)
        SendPacket(QixRequest(kQixPlethGroup, 0));
    if (eeg1_.id != QIX_CHANNEL::kNotConfigured || eeg2_.id != QIX_CHANNEL::kNotConfigured)
        SendPacket(QixRequest(kQixEegGroup, 0));
    // The keep-alive ends before the transport closes, so it never writes to
    // a closed port.
    RequestStop();
    if (keepAlive_.joinable()) {
        if (keepAlive_.get_id() == std::this_thread::get_id())
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
        keepAlive_.join();
    }
    Serial::Close();
}

void QIX::OnClosing()
{
    // The threads have ended: packets already received but not yet parsed,
    // and samples waiting for a full block, are written before the port
    // closes. Nothing is sent from here.
    ProcessInput();
    ResetReceiver();
    PostBlock(pleth_, false);
    PostBlock(eeg1_, true);
    PostBlock(eeg2_, true);
}

bool QIX::SendPacket(const std::vector<uint8_t>& payload)
{
    return WriteBytes(Frame(payload));
}

void QIX::KeepAliveThread()
{
    unsigned pass = 0;
    GuardedPasses passes(GetName() + ": the keep-alive thread");
    while (!WaitStop(keepAliveMs)) {
        passes.Run([&] {
            SendPacket({kQixKeepAlive});
            if (++pass % kRequestEvery == 0)
                SendMissingRequests();
        });
    }
}

void QIX::SendMissingRequests()
{
    if (pleth_.id == QIX_CHANNEL::kNotConfigured) {
        SendPacket(QixRequest(kQixPlethGroup, 0));
        SendPacket(QixRequest(kQixPlethGroup, 1));
    }
    if (eeg1_.id == QIX_CHANNEL::kNotConfigured || eeg2_.id == QIX_CHANNEL::kNotConfigured) {
        SendPacket(QixRequest(kQixEegGroup, 0));
        SendPacket(QixRequest(kQixEegGroup, 1));
        SendPacket(QixRequest(kQixEegGroup, 2));
    }
}

void QIX::ProcessInput()
{
    uint8_t chunk[16384];
    for (size_t n = BytesWaiting(); n > 0; n = BytesWaiting()) {
        const size_t take = std::min(n, sizeof chunk);
        if (!Read(take, chunk))
            return;
        ReceiveBytes(chunk, take);
    }
}

void QIX::OnReceiveGap()
{
    if (rx_ != RxState::Idle)
        badLengths_.Add(GetName());
    ResetReceiver();
}

void QIX::ReceiveBytes(const uint8_t* data, size_t length)
{
    uint64_t outside = 0;
    // A dropped packet's bytes after its start byte are read again: a packet
    // cut short swallows the start of the next one, which is found this way.
    std::vector<uint8_t> again;
    const uint8_t* bytes = data;
    size_t count = length;
    size_t i = 0;
    auto readAgain = [&] {
        std::vector<uint8_t> next(packet_.begin() + 1, packet_.end());
        next.insert(next.end(), bytes + i, bytes + count);
        again.swap(next);
        bytes = again.data();
        count = again.size();
        i = 0;
        ResetReceiver();
    };
    while (i < count) {
        const uint8_t b = bytes[i++];
        if (rx_ != RxState::Idle && packet_.size() <= kRereadBytes)
            packet_.push_back(b);
        switch (rx_) {
        case RxState::Idle:
            if (b == kStart) {
                payload_.clear();
                packet_.assign(1, b);
                expected_ = 0;
                rx_ = RxState::Length;
            } else {
                ++outside;
            }
            break;
        case RxState::Length:
            if (b == kQixLongLength) {
                rx_ = RxState::LongHigh;
            } else {
                expected_ = b;
                rx_ = RxState::Payload;
            }
            break;
        case RxState::LongHigh:
            expected_ = b;
            rx_ = RxState::LongLow;
            break;
        case RxState::LongLow:
            expected_ = expected_ * 256 + b;
            rx_ = RxState::Payload;
            break;
        case RxState::Payload:
            // The payload and its checksum are in: the end byte must follow.
            // Before that point an end byte is payload.
            if (payload_.size() == expected_ + 1) {
                rx_ = RxState::Idle;
                const bool ended = b == kEnd;
                const uint8_t check = payload_.back();
                payload_.pop_back();
                uint8_t sum = 0;
                for (uint8_t x : payload_)
                    sum = static_cast<uint8_t>(sum + x);
                if (ended && sum == check) {
                    OnPacket(payload_);
                    break;
                }
                // A cut packet, a lost end byte or a bad checksum: the
                // packet is dropped and the search for the next one goes on
                // from the byte after its start (or, for a packet too long
                // to read again, from this byte).
                (ended ? badChecksums_ : badLengths_).Add(GetName());
                if (packet_.size() <= kRereadBytes)
                    readAgain();
                else if (!ended)
                    --i;  // read this byte again, as the idle receiver
            } else {
                payload_.push_back(b);
            }
            break;
        }
    }
    outside_.Add(GetName(), outside);
}

void QIX::OnPacket(const std::vector<uint8_t>& p)
{
    if (p.size() < 2)
        return;
    switch (p[0]) {
    case kQixParameter: {
        if (p.size() < 10)
            return;
        std::string name = ParameterTrack(p[1]);
        if (name.empty() || (p[9] & kQixInvalidFlag) != 0)
            return;
        if (p[1] == kQixSo2Id || p[1] == kQixDeltaSo2Id) {
            const size_t at = p[1] == kQixSo2Id ? 29 : 23;
            if (p.size() <= at || p[at] == 0)
                return;  // no sensor: no track takes the value
            name += "_" + std::to_string(p[at]);
        }
        const uint32_t raw = QixU32(&p[2]);
        const uint16_t divisor = QixU16(&p[6]);
        const double value = divisor >= 2 ? double(raw) / divisor : double(raw);
        PutNum(name, ClockNow(), static_cast<float>(value));
        break;
    }
    case kQixConfig: {
        if (p.size() < 8)
            return;
        const uint32_t group = QixU32(&p[1]);
        const uint16_t index = QixU16(&p[5]);
        const uint8_t id = p[7];
        if (group == kQixPlethGroup && index == 1) {
            pleth_.id = id;
        } else if (group == kQixPlethGroup && index == 0) {
            pleth_.id = QIX_CHANNEL::kNotConfigured;
        } else if (group == kQixEegGroup && (index == 1 || index == 2)) {
            QIX_CHANNEL& ch = index == 1 ? eeg1_ : eeg2_;
            ch.id = id;
            OnEegConfig(ch, p);
        } else if (group == kQixEegGroup && index == 0) {
            eeg1_.id = QIX_CHANNEL::kNotConfigured;
            eeg2_.id = QIX_CHANNEL::kNotConfigured;
        }
        break;
    }
    case kQixWave:
        if (p.size() < 5)
            return;
        OnPlethWave(pleth_, p);
        OnEegWave(eeg1_, p);
        OnEegWave(eeg2_, p);
        break;
    default: break;
    }
}

void QIX::OnEegConfig(QIX_CHANNEL& ch, const std::vector<uint8_t>& p)
{
    if (p.size() < 18)
        return;
    const double rateFactor = p[8];
    const double rateNumerator = QixU16(&p[9]);
    const double rateDenominator = QixU16(&p[11]);
    const double gainFactor = p[13];
    const double fullScale = QixU16(&p[14]);
    const double gainNumerator = QixU16(&p[16]);
    const double rate = rateDenominator != 0 ? rateFactor * rateNumerator / rateDenominator : 0;
    const double gain = fullScale != 0 ? -(gainFactor * gainNumerator) / fullScale : 0;
    if (!(rate > 0 && rate <= kQixMaxEegRate) || !(gain != 0 && std::isfinite(gain))) {
        // Samples could not be placed in time or scaled: the channel stays
        // unconfigured and the driver keeps asking.
        badConfigs_.Add(GetName());
        ch.id = QIX_CHANNEL::kNotConfigured;
        return;
    }
    bool declared = true;
    for (TRACK* t : ch.tracks)
        declared = declared && t != nullptr;
    const size_t k = ch.names.size();
    auto offsetOf = [&](size_t j) { return -(fullScale / double(k)) * QixStackPosition(ch.names[j]) * gain; };
    if (declared && rate == ch.rate && gain == ch.gain) {
        bool same = true;
        for (size_t j = 0; j < k; ++j)
            same = same && ch.tracks[j]->offset == offsetOf(j);
        if (same)
            return;
    }
    // What waits was sampled with the old settings: it goes out with them.
    if (!ch.buffer.empty())
        PostBlock(ch, true);
    ch.rate = rate;
    ch.gain = gain;
    for (size_t j = 0; j < k; ++j) {
        const double offset = offsetOf(j);
        TRACK* t = ch.tracks[j] ? ch.tracks[j] : FindTrack(ch.names[j]);
        if (t) {
            // The track keeps what it recorded; later blocks use the new rate
            // and scale.
            std::unique_lock hold(t->lock);
            t->srate = float(rate);
            t->gain = gain;
            t->offset = offset;
        } else {
            t = AddTrack(REC_WAV, ch.names[j], "uV", -100, 100, kQixEegColour, ch.names[j] == "EEG_L" ? kQixEeglWav : 0,
                         float(rate), FMT_WORD, gain, offset);
        }
        ch.tracks[j] = t;
    }
}

void QIX::OnPlethWave(QIX_CHANNEL& ch, const std::vector<uint8_t>& p)
{
    OnWave(ch, p, false);
}

void QIX::OnEegWave(QIX_CHANNEL& ch, const std::vector<uint8_t>& p)
{
    OnWave(ch, p, true);
}

void QIX::OnWave(QIX_CHANNEL& ch, const std::vector<uint8_t>& p, bool eeg)
{
    const uint8_t id = ch.id;
    // An unconfigured channel takes no packet, not even one of channel 255.
    if (p.size() < 5 || ch.rate <= 0 || id == QIX_CHANNEL::kNotConfigured || p[1] != id)
        return;
    if (p[2] == kQixChannelStopped) {
        if (!ch.buffer.empty())
            PostBlock(ch, eeg);
        ch.id = QIX_CHANNEL::kNotConfigured;
        ch.nextStart = 0;
        return;
    }
    const size_t k = ch.names.size();
    const size_t n = (p.size() - 4) / (2 * k);
    const uint8_t* s = p.data() + 4;
    ch.buffer.reserve(ch.buffer.size() + n * k);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < k; ++j)
            ch.buffer.push_back(QixU16(s + 2 * (n * j + i)));
    if (ch.buffer.size() <= kBlockSamples * k)
        return;
    PostBlock(ch, eeg);
}

void QIX::PostBlock(QIX_CHANNEL& ch, bool eeg)
{
    const size_t k = ch.names.size();
    const size_t m = ch.buffer.size() / k;
    if (m == 0 || ch.rate <= 0) {
        ch.buffer.clear();
        return;
    }
    const double duration = double(m) / ch.rate;
    const double now = ClockNow();
    double start = ch.nextStart;
    // A block far behind the clock (after a pause) is placed so that it ends
    // now. One far ahead (a burst after a stall) still joins the previous
    // block: placing it earlier would lay it over samples already recorded.
    if (ch.nextStart == 0 || ch.nextStart + duration < now - kReanchorSec)
        start = now - duration;
    std::vector<uint16_t> column(m);
    for (size_t j = 0; j < k; ++j) {
        if (!ch.tracks[j])
            continue;
        for (size_t i = 0; i < m; ++i)
            column[i] = ch.buffer[i * k + j];
        if (eeg) {
            AddWavUInt16(ch.tracks[j], start, column.data(), m);
        } else {
            std::vector<int16_t> signedColumn(column.begin(), column.end());
            AddWavInt16(ch.tracks[j], start, signedColumn.data(), m);
        }
    }
    ch.nextStart = start + duration;
    ch.buffer.clear();
}
