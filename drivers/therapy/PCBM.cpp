#include "drivers/therapy/PCBM.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/Clock.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "core/TrackNames.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Fresenius Kabi : PCBM", PCBM);

namespace {

constexpr uint32_t kPcbmWhite = 0xFFFFFFFF;
constexpr int kPcbmPumps = 8;

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string PcbmChecksum(const std::string& text)
{
    uint16_t sum = 0;
    for (unsigned char c : text)
        sum = static_cast<uint16_t>(sum + c);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>((sum ^ 0xFFFF) & 0xFF));
    return digits;
}

std::string PcbmMessage(const std::string& text)
{
    return std::string(1, char(PCBM::kStx)) + text + PcbmChecksum(text) + char(PCBM::kEtx);
}

uint32_t PcbmHexNumber(const std::string& text)
{
    uint32_t value = 0;
    for (size_t i = 0; i < text.size() && i < 8 && IsHexDigit(text[i]); ++i)
        value = value * 16 + uint32_t(text[i] <= '9' ? text[i] - '0' : (text[i] | 0x20) - 'a' + 10);
    return value;
}

bool IsPcbmHexField(const std::string& text)
{
    if (text.empty() || text.size() > 8)
        return false;
    for (char c : text)
        if (!IsHexDigit(c))
            return false;
    return true;
}

PCBM::PCBM()
{
    TakeDeviceTypeDefaults(this, "Fresenius Kabi : PCBM");
}

void PCBM::InitTracks()
{
    AddTrack(2, "AGE", "year", 0, 100, kPcbmWhite, 0, 1);
    AddTrack(5, "SEX", "", 0, 0, kPcbmWhite, 0, 1);
    AddTrack(2, "WEIGHT", "kg", 0, 100, kPcbmWhite, 0, 1);
    AddTrack(2, "HEIGHT", "cm", 0, 200, kPcbmWhite, 0, 1);
    AddPumpRackTracks(*this, kPcbmPumps, false);
}

bool PCBM::Open()
{
    // Reset before the transport starts its processing thread.
    message_.clear();
    overlong_ = false;
    enqCount_ = 0;
    refusals_ = 0;
    pumpMask_ = 0;
    // The first question is set down before the processing thread starts,
    // which from then on alone sends and times the questions.
    lastCommand_ = "0DC";
    commandSteady_ = SteadyNow();
    if (!Serial::Open())
        return false;
    WriteString(PcbmMessage(lastCommand_));
    return true;
}

bool PCBM::SendCommand(const std::string& command)
{
    lastCommand_ = command;
    commandSteady_ = SteadyNow();
    if (command.empty())
        return true;
    return WriteString(PcbmMessage(command));
}

void PCBM::OnReceiveGap()
{
    message_.clear();
    overlong_ = true;  // skip to the next STX
}

void PCBM::OnProcessTick()
{
    if (SteadyNow() - commandSteady_.load() < answerWaitSec)
        return;
    unanswered_.Add(GetName());
    // Until the interface accepted the first question, ask it again; then
    // the pump mask starts a new pass.
    SendCommand(lastCommand_ == "0DC" ? "0DC" : "0LE;b");
}

void PCBM::ProcessInput()
{
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::min(BytesWaiting(), sizeof chunk)) > 0 && Read(n, chunk))
        CutMessages(chunk, n);
}

void PCBM::CutMessages(const uint8_t* data, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (b == kAck)
            continue;
        if (b == kEnq) {
            ++enqCount_;
            if (refusals_ == 0 && enqCount_ <= kMaxEnq)
                Write(&kDc4, 1);
        } else if (b == kStx) {
            // Bytes before it that no ETX closed: a message that lost its end.
            if (!message_.empty() && !overlong_)
                cutMessages_.Add(GetName());
            message_.clear();
            overlong_ = false;
        } else if (b == kEtx) {
            enqCount_ = 0;
            Write(&kAck, 1);
            if (!overlong_)
                ParseMessage(message_);
            message_.clear();
            overlong_ = false;
        } else if (!overlong_) {
            if (message_.size() >= kMaxMessageBytes) {
                message_.clear();
                overlong_ = true;
                overlongMessages_.Add(GetName());
            } else {
                message_ += char(b);
            }
        }
    }
}

void PCBM::ParseMessage(const std::string& received)
{
    if (received.size() < 4)
        return;
    std::string text = received.substr(0, received.size() - 2);
    // The interface closes its messages with the checksum it is sent.
    if (PcbmChecksum(text) != received.substr(received.size() - 2)) {
        badChecksum_.Add(GetName());
        return;
    }
    if (text[1] != 'C') {
        ++refusals_;
        return;
    }
    refusals_ = 0;
    if (lastCommand_ == "0DC") {
        SendCommand("0LE;b");
        return;
    }
    if (lastCommand_ == "0LE;b") {
        // Two decimal digits; anything else is a damaged answer, and the
        // question goes out again after the wait.
        const std::string digits = SubstrOrEmpty(text, 4, 2);
        if (digits.size() != 2 || digits[0] < '0' || digits[0] > '9' || digits[1] < '0' || digits[1] > '9') {
            badForm_.Add(GetName());
            return;
        }
        pumpMask_ = static_cast<uint8_t>((digits[0] - '0') * 10 + (digits[1] - '0'));
    }
    std::vector<int> pumps;
    for (int k = 0; k < kPcbmPumps; ++k)
        if (pumpMask_ & (1u << k))
            pumps.push_back(k + 1);
    if (pumps.empty()) {
        SendCommand("0LE;b");
        return;
    }
    const std::string first = std::to_string(pumps.front());
    if (lastCommand_ == "0LE;b") {
        SendCommand("0LD;hijg");
        return;
    }
    if (lastCommand_ == "0LD;hijg") {
        PatientFields(text);
        SendCommand(first + "DC");
        return;
    }
    for (size_t i = 0; i < pumps.size(); ++i) {
        const std::string n = std::to_string(pumps[i]);
        const bool last = i + 1 == pumps.size();
        const std::string next = last ? first : std::to_string(pumps[i + 1]);
        if (lastCommand_ == n + "DC") {
            SendCommand(last ? first + "LE;#d#e#g#k" : next + "DC");
            return;
        }
        if (lastCommand_ == n + "LE;#d#e#g#k") {
            PumpFields(pumps[i], text, true);
            SendCommand(n + "LE;#i#j#t#u");
            return;
        }
        if (lastCommand_ == n + "LE;#i#j#t#u") {
            PumpFields(pumps[i], text, false);
            SendCommand(last ? std::string("0LE;b") : next + "LE;#d#e#g#k");
            return;
        }
    }
}

void PCBM::PatientFields(const std::string& text)
{
    const double now = ClockNow();
    for (const auto& f : SplitString(SubstrOrEmpty(text, 3), ';')) {
        // A number that is not hexadecimal digits to its end is damaged: none.
        if (f.size() < 2 || !IsPcbmHexField(f.substr(1)))
            continue;
        const uint32_t v = PcbmHexNumber(f.substr(1));
        switch (f[0]) {
        case 'h':
            if (v != 0)
                PutNum("AGE", now, v / 12.0f);
            break;
        case 'i':
            if (v == 1 || v == 2)
                PutStr("SEX", now, v == 1 ? "M" : "F");
            break;
        case 'j':
            if (v != 0)
                PutNum("HEIGHT", now, float(v));
            break;
        case 'g':
            if (v != 0)
                PutNum("WEIGHT", now, v / 1000.0f);
            break;
        default: break;
        }
    }
}

void PCBM::PumpFields(int pump, const std::string& text, bool firstGroup)
{
    const double now = ClockNow();
    const std::string p = "PUMP" + std::to_string(pump);
    auto post = [&](const std::string& suffix, const std::string& digits, float scale) {
        if (!IsPcbmHexField(digits))
            return;  // no number, or a damaged one: nothing recorded
        const uint32_t v = PcbmHexNumber(digits);
        if (v != 0)
            PutNum(p + suffix, now, float(v) / scale);
    };
    for (const auto& f : SplitString(SubstrOrEmpty(text, 3), ';')) {
        if (f.size() < 3)
            continue;
        const std::string value = f.substr(2);
        const std::vector<std::string> parts = SplitString(value, '\\');
        if (firstGroup) {
            switch (f[1]) {
            case 'd': post("_RATE", value, 1000); break;
            case 'e': {
                std::string drug = CleanDeviceText(value, kMaxDrugChars);
                if (!drug.empty())
                    PutStr(p + "_DRUG", now, drug);
                break;
            }
            case 'g': post("_VOL", value, 1000); break;
            case 'k': post("_REMAIN", value, 1000); break;
            default: break;
            }
        } else {
            switch (f[1]) {
            case 'i': post("_PRES", value, 1); break;
            case 'j': post("_CONC", value, 1000); break;
            case 't':
                if (!parts.empty())
                    post("_CP", parts[0], 1000);
                if (parts.size() > 1)
                    post("_CE", parts[1], 1000);
                break;
            case 'u':
                if (parts.size() > 1)
                    post("_CT", parts[1], 1000);
                break;
            default: break;
            }
        }
    }
}
