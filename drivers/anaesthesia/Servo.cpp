#include "drivers/anaesthesia/Servo.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "core/Clock.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "core/ThreadGuard.h"
#include "devices/Registry.h"
#include "drivers/anaesthesia/MachineTracks.h"

MEDRA_REGISTER_DRIVER("Maquet : Servo-i", Servo);
MEDRA_REGISTER_DRIVER("Maquet : Flow-i", Flowi);

namespace {

const MachineTrack kServoTracks[] = {
    {"SET_RR", "/min", 20, kMachineBlue, 0, REC_NUM},
    {"SET_SIMV_RR", "/min", 20, kMachineBlue, 0, REC_NUM},
    {"SET_INSP_TIME", "sec", 10, kMachineWhite, 0, REC_NUM},
    {"SET_PC", "cmH2O", 50, kMachineBlue, 0, REC_NUM},
    {"SET_PS", "cmH2O", 50, kMachineBlue, 0, REC_NUM},
    {"SET_PEEP", "cmH2O", 50, kMachineBlue, 0, REC_NUM},
    {"RR", "/min", 20, kMachineBlue, 12, REC_NUM},
    {"TV_INSP", "mL", 1000, kMachineWhite, 0, REC_NUM},
    {"TV_EXP", "mL", 1000, kMachineWhite, 23, REC_NUM},
    {"MV_INSP", "L/min", 10, kMachineBlue, 0, REC_NUM},
    {"MV_EXP", "L/min", 10, kMachineBlue, 24, REC_NUM},
    {"PIP", "cmH2O", 30, kMachineBlue, 25, REC_NUM},
    {"MAP", "cmH2O", 30, kMachineWhite, 0, REC_NUM},
    {"PPLAT", "cmH2O", 30, kMachineWhite, 0, REC_NUM},
    {"PEEP", "cmH2O", 20, kMachineWhite, 38, REC_NUM},
    {"IE_RATIO", "", 3, kMachineWhite, 0, REC_NUM},
    {"FI_O2", "%", 100, kMachineWhite, 0, REC_NUM},
    {"ET_O2", "%", 100, kMachineWhite, 0, REC_NUM},
    {"FI_CO2_MMHG", "mmHg", 50, kMachineYellow, 0, REC_NUM},
    {"ET_CO2_MMHG", "mmHg", 50, kMachineYellow, 15, REC_NUM},
    {"FI_N2O", "%", 100, kMachineWhite, 0, REC_NUM},
    {"ET_N2O", "%", 100, kMachineWhite, 0, REC_NUM},
    {"MAC", "", 2, kMachineOrange, 0, REC_NUM},
    {"FI_AGENT", "%", 10, kMachineWhite, 0, REC_NUM},
    {"ET_AGENT", "%", 10, kMachineOrange, 29, REC_NUM},
    {"AGENT_NAME", "", 0, kMachineOrange, 28, REC_STR},
    {"VENT_MODE", "", 0, kMachineWhite, 0, REC_STR},
    {"FI_ISO", "%", 10, kMachineOrange, 0, REC_NUM},
    {"FI_SEVO", "%", 10, kMachineOrange, 0, REC_NUM},
    {"FI_DES", "%", 15, kMachineOrange, 0, REC_NUM},
    {"ET_ISO", "%", 10, kMachineOrange, 0, REC_NUM},
    {"ET_SEVO", "%", 10, kMachineOrange, 0, REC_NUM},
    {"ET_DES", "%", 15, kMachineOrange, 0, REC_NUM},
};

struct ServoAgent {
    const char* channel;
    const char* derived;
    const char* agent;  // posted to AGENT_NAME with an end-tidal value
};

const ServoAgent kServoAgents[] = {
    {"FI_ISO", "FI_AGENT", nullptr},      {"FI_SEVO", "FI_AGENT", nullptr},       {"FI_DES", "FI_AGENT", nullptr},
    {"ET_ISO", "ET_AGENT", "Isoflurane"}, {"ET_SEVO", "ET_AGENT", "Sevoflurane"}, {"ET_DES", "ET_AGENT", "Desflurane"},
};

}  // namespace

// The shortest text that reads back as the same float ("35.9", not the
// digits of its double).
std::string ServoNumberText(float value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string ServoCommand(const std::string& text, bool checksum)
{
    std::string out = text;
    if (checksum) {
        uint8_t x = 0;
        for (unsigned char c : text)
            x ^= c;
        char digits[4];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(x));
        out += digits;
    }
    out.push_back(static_cast<char>(Servo::kEot));
    return out;
}

std::string ServoChannelCommand(const std::string& prefix, const std::map<uint16_t, std::string>& table)
{
    std::string out = prefix;
    char digits[8];
    for (const auto& [id, name] : table) {
        std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(id % 1000));
        out += digits;
    }
    return out;
}

Servo::Servo()
{
    TakeDeviceTypeDefaults(this, "Maquet : Servo-i");
    curves = {{100, "FLOW"}, {101, "AWP"}};
    breaths = {{200, "RR"},  {201, "TV_EXP"}, {202, "TV_INSP"}, {204, "MV_EXP"}, {205, "PIP"},
               {206, "MAP"}, {207, "PPLAT"},  {208, "PEEP"},    {209, "FI_O2"}};
    // 310 carries the ventilation mode as a number; it is recorded as that
    // number's text on VENT_MODE. The unnamed channels are asked for but not kept.
    settings = {{300, "SET_RR"},
                {301, "SET_INSP_TIME"},
                {303, "SET_SIMV_RR"},
                {306, "SET_PC"},
                {307, "SET_PS"},
                {308, "SET_PEEP"},
                {309, ""},
                {310, "VENT_MODE"},
                {313, ""},
                {314, ""},
                {315, ""},
                {327, ""}};
}

Servo::~Servo()
{
    if (streamThread_.joinable())
        streamThread_.join();
}

Flowi::Flowi()
{
    TakeDeviceTypeDefaults(this, "Maquet : Flow-i");
    flowi_ = true;
    curves = {{0, "FLOW"}, {1, "AWP"}, {9, "CO2"}, {12, "VOLUME"}};
    breaths = {{100, "RR"},      {101, "TV_INSP"}, {102, "TV_EXP"},      {103, "MV_INSP"},     {104, "MV_EXP"},
               {105, "PIP"},     {106, "MAP"},     {107, "PPLAT"},       {108, "PEEP"},        {110, "IE_RATIO"},
               {118, "FI_O2"},   {119, "ET_O2"},   {121, "FI_CO2_MMHG"}, {124, "ET_CO2_MMHG"}, {126, "FI_N2O"},
               {127, "ET_N2O"},  {132, "MAC"},     {136, "FI_ISO"},      {137, "ET_ISO"},      {138, "FI_SEVO"},
               {139, "ET_SEVO"}, {140, "FI_DES"},  {141, "ET_DES"}};
    settings.clear();
    alarms.clear();
}

void Servo::InitTracks()
{
    const bool flowi = flowi_;
    AddTrack(REC_WAV, "FLOW", "mL/min", -500, 500, kMachineWhite, 0, kCurveRate, FMT_SHORT, flowi ? 0.25 : 0.2713,
             flowi ? -4000 : -3333);
    AddTrack(REC_WAV, "AWP", "cmH2O", 0, 40, kMachineYellow, 0, kCurveRate, FMT_SHORT, flowi ? 0.1 : 0.0651,
             flowi ? -200 : -133.3);
    AddTrack(REC_WAV, "CO2", "mmHg", 0, 50, kMachineYellow, 13, kCurveRate, FMT_SHORT, 0.1, 0);
    if (flowi)
        AddTrack(REC_WAV, "VOLUME", "mL", 0, 1000, kMachineWhite, 0, kCurveRate, FMT_SHORT, 0.2, 0);
    AddMachineTracks(*this, kServoTracks);
    curveTracks_.clear();
    for (const auto& [id, name] : curves)
        curveTracks_.push_back(FindTrack(name));
}

void Servo::ResetLink()
{
    dataMode_ = readonly != 0;
    skip_ = 0;
    remaining_ = 0;
    blockType_ = 0;
    curveClock_ = 0;
    reply_.clear();
    curveBuffer_.clear();
    valueBuffer_.clear();
}

bool Servo::Open()
{
    // Reset before the transport starts the processing thread.
    ResetLink();
    replyPending_.store(false);
    enterDataMode_.store(false);
    overlong_.Reset();
    cutRows_.Reset();
    if (!Serial::Open())
        return false;
    if (!readonly)
        streamThread_ = GuardedThread(GetName() + ": the stream thread", [this] { StreamThread(); });
    return true;
}

void Servo::Close()
{
    // The driver's own thread ends before the port closes, so it never
    // writes to a closed or reopened port.
    RequestStop();
    if (streamThread_.joinable())
        streamThread_.join();
    Serial::Close();
}

std::vector<std::pair<std::string, bool>> Servo::SetupCommands() const
{
    return {{std::string(1, static_cast<char>(kEsc)), false},
            {"HO", false},
            {"SV", false},
            {"RCTY", true},
            {"RSWV", true},
            {"SPVE0005", true},
            {ServoChannelCommand("SDADB", breaths), true},
            {ServoChannelCommand("SDADS", settings), true},
            {ServoChannelCommand("SDADA", alarms), true},
            {"SSMP016", true},
            {ServoChannelCommand("SDADC", curves), true},
            {"RADC", true}};
}

void Servo::StreamThread()
{
    GuardedPasses passes(GetName() + ": the stream thread");
    while (!WaitStop(1000)) {
        passes.Run([this] {
            if (SteadyNow() - GetLastDataSteady() < kSilenceSec)
                return;
            for (const auto& [text, checksum] : SetupCommands())
                if (!Send(text, checksum))
                    break;
        });
    }
}

bool Servo::Send(const std::string& text, bool checksum)
{
    do {
        if (WaitStop(kCommandGapMs))
            return false;
    } while (replyPending_.load());
    replyPending_.exchange(true);
    // The processing thread resets the stream state before it reads the
    // answer: the answer can only follow this write.
    if (text == "RADC")
        enterDataMode_.store(true);
    return WriteString(ServoCommand(text, checksum));
}

void Servo::OnReceiveGap()
{
    // Lost bytes: the block in progress is thrown away up to its end byte.
    reply_.clear();
    valueBuffer_.clear();
    if (dataMode_ && blockType_ != 0) {
        remaining_ = 0;
        if (blockType_ == 0x80)
            curveBuffer_.clear();
        blockType_ = 0xFF;  // ignored until the next 0x7F
    }
}

void Servo::ProcessInput()
{
    uint8_t chunk[4096];
    for (;;) {
        size_t n = std::min(BytesWaiting(), sizeof chunk);
        if (n == 0 || !Peek(n, chunk))
            return;
        for (size_t i = 0; i < n; ++i)
            if (!TakeByte(chunk[i])) {
                Discard(i + 1);
                return;
            }
        Discard(n);
    }
}

bool Servo::TakeByte(uint8_t b)
{
    if (enterDataMode_.load() && enterDataMode_.exchange(false)) {
        ResetLink();
        dataMode_ = true;
    }
    if (dataMode_) {
        DataByte(b);
        return true;
    }
    if (b == kEsc) {
        reply_.clear();
    } else if (b == kEot) {
        replyPending_.exchange(false);
        if (!reply_.empty()) {
            if (reply_[0] == '*')
                return false;
            reply_.clear();
        }
    } else if (reply_.size() >= kMaxReplyBytes) {
        overlong_.Add(GetName());
        reply_.clear();
    } else {
        reply_.push_back(static_cast<char>(b));
    }
    return true;
}

void Servo::DataByte(uint8_t b)
{
    if (skip_ > 0) {
        --skip_;
        return;
    }
    if (remaining_ > 0) {
        const bool high = remaining_ % 2 == 0;
        if (blockType_ == 0x80) {
            if (high) {
                curveBuffer_.push_back(static_cast<int16_t>(b));
            } else {
                curveBuffer_.back() = static_cast<int16_t>((curveBuffer_.back() * 256 + b) & 0x7FFF);
                // A stream of absolute samples alone completes blocks too,
                // so the buffer stays bounded.
                if (curveBuffer_.size() >= (kBlockRows + 1) * curves.size()) {
                    --remaining_;
                    FlushCurves();
                    return;
                }
            }
        } else if (blockType_ == 'B' || blockType_ == 'S') {
            if (high)
                valueBuffer_.push_back(b);
            else
                valueBuffer_.back() = static_cast<uint16_t>((valueBuffer_.back() * 256 + b) & 0x7FFF);
        } else if (blockType_ == 0xE0 && b == 0x11) {
            PutStrNow("VENT_MODE", "STANDBY");
        }
        --remaining_;
        return;
    }
    // A value block ends right after its values: anything else there means
    // the block was never one (line noise that began with 'B' or 'S') or
    // lost or gained a byte, so its values cannot be trusted. That byte may
    // be the next block's type (the block lost its end): it is read as one.
    if ((blockType_ == 'B' || blockType_ == 'S') && b != kEnd) {
        valueBuffer_.clear();
        badBlocks_.Add(GetName());
        blockType_ = 0;
    }
    if (b == kEnd) {
        if (blockType_ == 'B' || blockType_ == 'S')
            PostValues(blockType_ == 'B');
        // A curve block cut inside a row would shift every later sample to
        // the next channel: the partial row is dropped.
        if (blockType_ == 0x80 && !curves.empty() && curveBuffer_.size() % curves.size() != 0) {
            curveBuffer_.resize(curveBuffer_.size() - curveBuffer_.size() % curves.size());
            cutRows_.Add(GetName());
        }
        valueBuffer_.clear();
        skip_ = 1;
        blockType_ = 0;
        return;
    }
    if (blockType_ == 0) {
        switch (b) {
        case 0x81: skip_ = 1; return;
        case 0x80: remaining_ = 2; break;
        case 0xE0: remaining_ = 1; break;
        case 'B': remaining_ = static_cast<uint16_t>(2 * breaths.size()); break;
        case 'S': remaining_ = static_cast<uint16_t>(2 * settings.size()); break;
        case 'A':
        case 'L': remaining_ = static_cast<uint16_t>(2 * alarms.size()); break;
        case 'T': remaining_ = 0; break;
        default: return;
        }
        blockType_ = b;
        return;
    }
    if (blockType_ == 0x80) {
        if (b == 0x81) {
            skip_ = 1;
            return;
        }
        if (b == 0x80) {
            remaining_ = 2;
            return;
        }
        const size_t n = curves.size();
        if (n == 0 || curveBuffer_.size() < n)
            return;
        const int16_t previous = curveBuffer_[curveBuffer_.size() - n];
        curveBuffer_.push_back(static_cast<int16_t>(previous + static_cast<int8_t>(b)));
        if (curveBuffer_.size() >= (kBlockRows + 1) * n)
            FlushCurves();
    }
}

void Servo::FlushCurves()
{
    const size_t n = curves.size();
    // The block is complete now: its first sample was taken a block's
    // duration ago.
    double t = ClockNow() - kBlockSec;
    int16_t samples[kBlockRows];
    if (n == 0 || curveBuffer_.size() < kBlockRows * n)
        return;
    // A step of the computer's clock ahead, or back farther than a stream
    // refuses its length of, re-bases the curves at the step: they go on at
    // the clock instead of being dropped until it passes the old block ends.
    const double step = steps_.Step(ArrivalNow());
    if (step > 0 || step < -StreamClock::kStepBackSec) {
        if (curveClock_ != 0)
            curveClock_ += step;
        if (handedEnd_ != 0)
            handedEnd_ += step;
    }
    // A stream that starts anew (a new link) starts where its block came,
    // but never before the end of the blocks already handed over: a stream
    // that ran ahead of the clock would lie under the new block.
    if (curveClock_ == 0)
        t = std::max(t, handedEnd_);
    const double p = curveClock_ + kBlockSec;
    // Curves that run more than the slack ahead of the clock (line noise
    // taken for curve bytes, faster than the ventilator ever sends) would
    // overlap the blocks before them: they are dropped.
    if (curveClock_ != 0 && p - t >= kCurveSlackSec) {
        curveBuffer_.erase(curveBuffer_.begin(), curveBuffer_.begin() + static_cast<std::ptrdiff_t>(kBlockRows * n));
        aheadBlocks_.Add(GetName());
        return;
    }
    if (t - p < kCurveSlackSec)
        t = p;
    curveClock_ = t;
    for (size_t j = 0; j < n && j < curveTracks_.size(); ++j) {
        if (!curveTracks_[j])
            continue;
        for (size_t k = 0; k < kBlockRows; ++k)
            samples[k] = curveBuffer_[j + k * n];
        AddWavInt16(curveTracks_[j], t, samples, kBlockRows);
    }
    handedEnd_ = t + kBlockSec;
    curveBuffer_.erase(curveBuffer_.begin(), curveBuffer_.begin() + static_cast<std::ptrdiff_t>(kBlockRows * n));
}

float Servo::Scale(uint16_t id, const std::string& name, uint16_t raw) const
{
    if (!flowi_)
        return (id == 201 || id == 202) ? static_cast<float>(raw) : static_cast<float>(raw * 0.1);
    float value = (name == "IE_RATIO" || name == "MV_EXP" || name == "MV_INSP") ? static_cast<float>(raw * 0.01)
                                                                                : static_cast<float>(raw * 0.1);
    if (name == "PIP" || name == "MAP" || name == "PPLAT" || name == "PEEP")
        value -= 200;
    return value;
}

void Servo::PostValues(bool breathBlock)
{
    const auto& table = breathBlock ? breaths : settings;
    const double now = ClockNow();
    size_t i = 0;
    for (const auto& [id, name] : table) {
        if (i >= valueBuffer_.size())
            break;
        const uint16_t raw = valueBuffer_[i++];
        if (raw == kNoValue || name.empty())
            continue;
        const float value = Scale(id, name, raw);
        if (value > 0)
            for (const auto& a : kServoAgents)
                if (name == a.channel) {
                    PutNumNow(a.derived, value);
                    if (a.agent)
                        PutStrNow("AGENT_NAME", a.agent);
                }
        if (name == "VENT_MODE")
            PutStr(name, now, ServoNumberText(value));
        else
            PutNum(name, now, value);
    }
}
