#include "drivers/monitors/LiDCO.h"

#include <charconv>
#include <string_view>

#include "core/Checksum.h"
#include "core/Clock.h"
#include "core/StrUtil.h"
#include "devices/DeviceText.h"
#include "devices/NumTracks.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("LiDCO : LiDCO", LiDCO);

namespace {

constexpr char kLiDCOStx = 0x02;
constexpr char kLiDCOEot = 0x04;
constexpr char kLiDCOEtx = 0x03;
constexpr size_t kCrcDigits = 4;
// A frame this short holds no message (text, EOT and CRC).
constexpr size_t kMinLiDCOFrame = 6;
// LiDCO messages are a few hundred bytes; longer frames are not theirs.
constexpr size_t kMaxLiDCOFrame = 4096;

std::string_view SubstrView(const std::string& s, size_t pos, size_t count)
{
    return pos >= s.size() ? std::string_view() : std::string_view(s).substr(pos, count);
}

// The CRC of four hexadecimal digits (either case); none when not digits.
std::optional<uint16_t> ReadCrcDigits(std::string_view digits)
{
    uint16_t crc = 0;
    const char* end = digits.data() + digits.size();
    auto [stop, ec] = std::from_chars(digits.data(), end, crc, 16);
    if (digits.size() != kCrcDigits || ec != std::errc() || stop != end)
        return std::nullopt;
    return crc;
}

}  // namespace

std::string LiDCOFrame(const std::string& text)
{
    return kLiDCOStx + text + kLiDCOEot + StrFormat("%04x", Crc16CcittFalse(text)) + kLiDCOEtx;
}

std::string LiDCOKeepAliveText(unsigned sequence)
{
    return StrFormat("<KEEP-ALIVE seq=\"%04d\"/>", static_cast<int>(sequence % 10000));
}

LiDCOMessage ParseLiDCOFrame(const std::string& frame)
{
    LiDCOMessage out;
    if (frame.size() < kMinLiDCOFrame || frame.front() != '<')
        return out;
    // Text, EOT and four CRC digits (the CRC covers the text), and nothing
    // after them: anything else is a damaged message.
    const size_t eot = frame.find(kLiDCOEot);
    const std::string_view text(frame.data(), eot == std::string::npos ? frame.size() : eot);
    const auto crc = eot == std::string::npos || frame.size() != eot + 1 + kCrcDigits
                         ? std::nullopt
                         : ReadCrcDigits(SubstrView(frame, eot + 1, kCrcDigits));
    if (!crc || *crc != Crc16CcittFalse(text)) {
        out.status = LiDCOMessage::Status::BadCrc;
        return out;
    }
    if (!text.starts_with("<BEAT ") && !text.starts_with("<OBS "))
        return out;
    out.status = LiDCOMessage::Status::Values;
    for (const std::string& part : SplitString(std::string(text), '<')) {
        if (part.empty() || part.front() == '/')
            continue;
        const size_t gt = part.find('>');
        if (gt == std::string::npos)
            continue;
        // The opening tag's name holds its attributes and names no track;
        // the framework drops names that are no track.
        if (auto v = ReadDeviceNumber(std::string_view(part).substr(gt + 1), NumberForm::WholeDecimal))
            out.values.emplace_back(part.substr(0, gt), *v);
    }
    return out;
}

LiDCO::LiDCO()
{
    TakeDeviceTypeDefaults(this, "LiDCO : LiDCO");
    maxFrameBytes = kMaxLiDCOFrame;
}

void LiDCO::InitTracks()
{
    constexpr uint32_t kPink = 0xFFFFC0CB, kWhite = 0xFFFFFFFF, kGreen = 0xFF00FF00, kRed = 0xFFFF0000;
    static const NumTrackRow kRows[] = {
        {"CO", "L/min", 1, 15, kPink, 34},     {"CI", "L/min/m2", 1, 5, kPink, 0},
        {"SV", "mL", 0, 100, kWhite, 0},       {"SVI", "mL/m2", 0, 100, kWhite, 0},
        {"SVR", "dn-s/cm5", 0, 0, kWhite, 0},  {"SVRI", "dn-s-m2/cm5", 0, 0, kWhite, 0},
        {"DO2", "ml O2/min", 0, 0, kWhite, 0}, {"DO2I", "ml O2/min/m2", 0, 0, kWhite, 0},
        {"HR", "/min", 0, 200, kGreen, 0},     {"ART_MBP", "mmHg", 0, 160, kRed, 0},
        {"ART_SBP", "mmHg", 0, 160, kRed, 0},  {"ART_DBP", "mmHg", 0, 160, kRed, 0},
        {"PP", "mmHg", 0, 100, kRed, 0},       {"SVV", "%", 0, 100, kPink, 47},
        {"PPV", "%", 0, 100, kRed, 51},        {"SPV", "%", 0, 100, kRed, 0},
        {"HRV", "%", 0, 100, kGreen, 0},
    };
    AddNumTracks(*this, kRows);
}

bool LiDCO::SendMessage(const std::string& text)
{
    return WriteString(LiDCOFrame(text));
}

bool LiDCO::Open()
{
    if (!SerialFramed::Open())
        return false;
    // The monitor answers the greeting on its own; a failed write shows as
    // silence, which the watchdog ends by opening again.
    SendMessage(kGreeting);
    SendMessage(kStartCommand);
    return StartWorkerOrClose([this] { KeepAliveThread(); });
}

void LiDCO::OnFrame(const std::string& frame)
{
    const LiDCOMessage m = ParseLiDCOFrame(frame);
    if (m.status == LiDCOMessage::Status::BadCrc) {
        badFrames_.Add(GetName());
        return;
    }
    for (const auto& [name, value] : m.values)
        PutNumNow(name, value);
}

void LiDCO::KeepAliveThread()
{
    // Steady time of the last keep-alive, for its period and to compare with
    // the last receive time. The sequence starts at 0 at every open.
    double sentSteady = 0;
    unsigned sequence = 0;
    while (!WaitStop(kKeepAliveWaitMs)) {
        // After a keep-alive the next waits until the monitor has sent again.
        if (sentSteady != 0 && GetLastRecvSteady() < sentSteady)
            continue;
        if (sentSteady != 0 && SteadyNow() - sentSteady < kKeepAliveIntervalSec)
            continue;
        // The time is taken before the write: an answer to this keep-alive
        // can never look older than the keep-alive itself.
        sentSteady = SteadyNow();
        if (!SendMessage(LiDCOKeepAliveText(sequence)))
            return;  // the driver goes on receiving until it is closed
        sequence = (sequence + 1) % 10000;
    }
}
