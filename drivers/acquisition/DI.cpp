#include "drivers/acquisition/DI.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "core/Clock.h"
#include "core/Rec.h"
#include "devices/Registry.h"
#include "platform/SerialPorts.h"

MEDRA_REGISTER_DRIVER("DataQ : DI-149", DI149);
MEDRA_REGISTER_DRIVER("DataQ : DI-155", DI155);
MEDRA_REGISTER_DRIVER("DataQ : DI-1100", DI1100);
MEDRA_REGISTER_DRIVER("DataQ : DI-1120", DI1120);

namespace {

std::string Format(const char* pattern, long a, long b = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

}  // namespace

void DiScanCutter::Reset(size_t scanBytes, bool marked)
{
    scanBytes_ = scanBytes;
    marked_ = marked;
    carry_.clear();
    skip_ = 0;
    // The stream starts right after the echo "start": in step.
    inStep_ = true;
}

void DiScanCutter::Lost(uint64_t bytes)
{
    if (scanBytes_ == 0)
        return;
    // Where in a scan the next byte falls: past the bytes of the scan begun
    // (or before the ones still to drop), and past the lost ones.
    const size_t at = skip_ != 0 ? scanBytes_ - skip_ : carry_.size();
    const auto next = size_t((uint64_t(at) + bytes % scanBytes_) % scanBytes_);
    carry_.clear();
    skip_ = (scanBytes_ - next) % scanBytes_;
    inStep_ = true;
}

std::vector<uint8_t> DiScanCutter::Cut(const uint8_t* bytes, size_t n, uint64_t& skipped)
{
    std::vector<uint8_t> scans;
    if (scanBytes_ == 0)
        return scans;
    const size_t drop = std::min(skip_, n);
    skip_ -= drop;
    skipped += drop;
    carry_.insert(carry_.end(), bytes + drop, bytes + n);
    // A marked scan has bit 0 clear in its first byte and set in every
    // other: bytes lost on the line show there, and the search moves on a
    // byte at a time to the next whole scan.
    auto markedScan = [&](size_t at) {
        if (carry_[at] & 1)
            return false;
        for (size_t b = 1; b < scanBytes_; ++b)
            if ((carry_[at + b] & 1) == 0)
                return false;
        return true;
    };
    // Out of step, a run of scans whose marks add up to kRunMarks.
    const size_t runScans = std::max<size_t>(2, (kRunMarks + scanBytes_ - 1) / scanBytes_);
    size_t pos = 0;
    while (carry_.size() - pos >= (marked_ ? 1 : scanBytes_)) {
        if (marked_ && (carry_[pos] & 1)) {
            ++pos;
            ++skipped;
            inStep_ = false;
            continue;
        }
        if (carry_.size() - pos < scanBytes_)
            break;
        if (marked_ && !markedScan(pos)) {
            ++pos;
            ++skipped;
            inStep_ = false;
            continue;
        }
        if (marked_ && !inStep_) {
            if (carry_.size() - pos < runScans * scanBytes_)
                break;  // the run has not all come
            size_t k = 1;
            while (k < runScans && markedScan(pos + k * scanBytes_))
                ++k;
            if (k < runScans) {
                ++pos;
                ++skipped;
                continue;
            }
            inStep_ = true;
        }
        scans.insert(scans.end(), carry_.begin() + std::ptrdiff_t(pos),
                     carry_.begin() + std::ptrdiff_t(pos + scanBytes_));
        pos += scanBytes_;
    }
    carry_.erase(carry_.begin(), carry_.begin() + std::ptrdiff_t(pos));
    return scans;
}

DI::DI(Model kind) : model_(kind) {}

DI149::DI149() : DI(DI_149)
{
    TakeDeviceTypeDefaults(this, "DataQ : DI-149");
}

DI155::DI155() : DI(DI_155)
{
    TakeDeviceTypeDefaults(this, "DataQ : DI-155");
}

DI1100::DI1100() : DI(DI_1100)
{
    TakeDeviceTypeDefaults(this, "DataQ : DI-1100");
}

DI1120::DI1120() : DI(DI_1120)
{
    TakeDeviceTypeDefaults(this, "DataQ : DI-1120");
}

void DI::DetectPort()
{
    const std::string found = PortWithDescription(ListSerialPorts(), "DATAQ");
    if (!found.empty())
        port = found;
}

int32_t DI::DecodeSample(Model model, uint8_t b0, uint8_t b1)
{
    const bool legacy = model == DI_149 || model == DI_155;
    const int shift = model == DI_149 || model == DI_1100 ? 4 : 2;
    int16_t word;
    if (legacy) {
        // 14 bits, bit 0 of both bytes being a marker.
        const uint32_t code = uint32_t(b1 >> 1) * 128 + uint32_t(b0 >> 1);
        word = int16_t(uint16_t((code * 4) ^ 0x8000));
    } else {
        word = int16_t(uint16_t(b0 | (b1 << 8)));
    }
    return int32_t(word) >> shift;
}

std::vector<std::string> DI::SetupCommands(const std::vector<uint32_t>& active) const
{
    std::vector<std::string> out;
    out.push_back("asc\r");
    const bool legacy = model_ == DI_149 || model_ == DI_155;
    for (size_t p = 0; p < active.size(); ++p) {
        const long c = long(active[p]);
        if (legacy)
            out.push_back(Format("slist %ld x%04lx\r", long(p), 0x500 + c));
        else
            out.push_back(Format("slist %ld %ld\r", long(p), model_ == DI_1120 ? 1024 + c : c));
    }
    if (legacy)
        out.push_back(Format("slist %ld xffff\r", long(active.size())));
    else
        out.push_back("ps 4\r");
    if (model_ == DI_1120)
        out.push_back("dec 1\r");
    double divisor = 0;
    switch (model_) {
    case DI_149: divisor = 750000.0 / rate; break;
    case DI_155: divisor = 750000.0 / double(float(active.size()) * rate); break;
    default: divisor = 60000000.0 / rate; break;
    }
    if (!std::isfinite(divisor) || divisor < 0)
        divisor = 0;
    out.push_back(Format("srate %ld\r", long(std::lround(divisor))));
    out.push_back(legacy ? "bin\rstart\r" : "start 0\r");
    return out;
}

bool DI::Open()
{
    phase_ = Phase::Idle;
    if (!Serial::Open())
        return false;
    active_.clear();
    for (uint32_t c = 0; c < channelCount && c < channelTracks.size(); ++c)
        if (channelTracks[c])
            active_.push_back(c);
    blocks_.Reset(channelCount, rate);
    clock_.SetRate(rate > 0 ? rate : 500);
    clock_.Reset();
    cutter_.Reset(2 * active_.size(), model_ == DI_149 || model_ == DI_155);
    unaligned_.Reset();
    ahead_.Reset();
    unused_.Reset();
    WriteString("stop\r");
    // The board needs half a second after "stop"; a close meanwhile ends it.
    if (WaitStop(500))
        return false;
    // What came so far answers "stop" or is the tail of an earlier stream.
    ClearReceived();
    commands_ = SetupCommands(active_);
    echoesDue_ = 0;
    for (size_t k = 0; k + 1 < commands_.size(); ++k)
        echoesDue_ += size_t(std::count(commands_[k].begin(), commands_[k].end(), '\r'));
    echoesSeen_ = 0;
    for (size_t k = 0; k + 1 < commands_.size(); ++k)
        WriteString(commands_[k]);
    lastByteAt_ = SteadyNow();
    phase_ = Phase::Configuring;
    return true;
}

void DI::Close()
{
    if (phase_.exchange(Phase::Idle) != Phase::Idle)
        WriteString("stop\r");
    Serial::Close();
}

void DI::OnClosing()
{
    // The samples decoded so far go to their tracks at their own times.
    for (uint32_t c : active_)
        blocks_.HandOver(*this, c);
}

void DI::OnReceiveGap()
{
    // Bytes of the stream were lost on the computer's side, so many of them:
    // the scans after the gap start where the count says.
    if (phase_.load() == Phase::Streaming)
        cutter_.Lost(LastReceiveGap());
}

void DI::ProcessInput()
{
    switch (phase_.load()) {
    case Phase::Idle: break;
    case Phase::Configuring: TakeEchoes(); break;
    case Phase::Starting: WaitForStart(); break;
    case Phase::Streaming: DecodeScans(); break;
    }
}

void DI::OnProcessTick()
{
    const double now = SteadyNow();
    const Phase phase = phase_.load();
    if (phase == Phase::Configuring) {
        // Every echo came, or a board that echoes less went quiet: the line
        // is clear, and the start command goes out.
        if (BytesWaiting() == 0 && (echoesSeen_ >= echoesDue_ || now - lastByteAt_ >= kEchoQuietSec)) {
            phase_ = Phase::Starting;
            WriteString(commands_.back());
        }
    } else if (phase == Phase::Streaming && now - lastByteAt_ >= kSilenceSec) {
        // The line went silent: what was decoded goes to the tracks at its
        // own time now instead of waiting for samples that may never come.
        for (uint32_t c : active_)
            if (blocks_.Pending(c) != 0)
                blocks_.HandOver(*this, c);
    }
}

void DI::TakeEchoes()
{
    std::vector<uint8_t> bytes(BytesWaiting());
    if (bytes.empty() || !Read(bytes.size(), bytes.data()))
        return;
    echoesSeen_ += size_t(std::count(bytes.begin(), bytes.end(), uint8_t('\r')));
    lastByteAt_ = SteadyNow();
}

void DI::WaitForStart()
{
    if (model_ == DI_149 || model_ == DI_155) {
        // Lines before the echo "start" (the echo of "bin") are dropped; the
        // scans right behind the echo are the first of the stream.
        for (;;) {
            const int64_t cr = FindByte('\r');
            if (cr < 0) {
                const size_t waiting = BytesWaiting();
                if (waiting >= 6)
                    Discard(waiting - 6);
                return;
            }
            std::string line(size_t(cr), '\0');
            Read(line.size(), line.data());
            Discard(1);
            if (line == "start")
                break;
        }
    } else {
        // Echoes still on their way when the start command went out, and the
        // echo of "start 0" of a board that gives one, come before the first
        // scan: each is taken whole; a part of one waits for the rest.
        for (;;) {
            bool partial = false, whole = false;
            for (const std::string& command : commands_) {
                std::string head(std::min(BytesWaiting(), command.size()), '\0');
                if (head.empty() || !Peek(head.size(), head.data()) || command.compare(0, head.size(), head) != 0)
                    continue;
                if (head.size() < command.size()) {
                    partial = true;
                    continue;
                }
                Discard(command.size());
                whole = true;
                break;
            }
            if (whole)
                continue;
            if (partial)
                return;
            break;
        }
    }
    phase_ = Phase::Streaming;
    lastByteAt_ = SteadyNow();
    if (BytesWaiting() != 0)
        DecodeScans();
}

void DI::DecodeScans()
{
    const size_t scanBytes = cutter_.ScanBytes();
    const size_t waiting = BytesWaiting();
    if (scanBytes == 0) {
        // No named channel: nothing to decode the bytes into.
        Discard(waiting);
        unused_.Add(GetName(), waiting);
        return;
    }
    if (waiting == 0)
        return;
    std::vector<uint8_t> bytes(waiting);
    if (!Read(waiting, bytes.data()))
        return;
    lastByteAt_ = SteadyNow();
    uint64_t skipped = 0;
    const std::vector<uint8_t> scans = cutter_.Cut(bytes.data(), bytes.size(), skipped);
    unaligned_.Add(GetName(), skipped);
    const size_t n = scans.size() / scanBytes;
    if (n == 0)
        return;
    // The scans the bytes dropped outside scans held are lost: their slots
    // may become missing samples. A line that only falls behind loses none.
    const StreamClock::Step step = clock_.Arrive(n, ReceivedAt(), size_t((skipped + scanBytes / 2) / scanBytes));
    for (uint32_t c : active_) {
        if (step.flush)
            blocks_.HandOver(*this, c);
        blocks_.AppendMissing(c, step.missing, clock_.At(-double(step.missing)));
    }
    ahead_.Add(GetName(), step.dropped);
    for (size_t k = 0; k < step.keep; ++k) {
        const uint8_t* scan = &scans[k * scanBytes];
        for (size_t j = 0; j < active_.size(); ++j)
            blocks_.Append(*this, active_[j], DecodeSample(model_, scan[2 * j], scan[2 * j + 1]), clock_.At(double(k)));
    }
    clock_.Advance(step.keep);
}
