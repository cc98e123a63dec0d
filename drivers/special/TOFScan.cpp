#include "drivers/special/TOFScan.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "core/Rec.h"
#include "core/StrUtil.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("IDMed : TOFScan", TOFScan);
MEDRA_REGISTER_DRIVER("BlinkDC : TwitchView", TwitchView);

namespace {

constexpr uint32_t kNmtColour = 0xFFF08080;
constexpr uint32_t kTwitchColour = 0xFFFFFFFF;
const char* const kRatioTracks[] = {"T1_RATIO", "T2_RATIO", "T3_RATIO", "T4_RATIO"};
// A TOF-Scan message: kind, two fields, then status and values; parts
// after the last ratio are not used.
constexpr size_t kTofFields = 4;
constexpr size_t kTofParts = 8;
constexpr size_t kUnusedPart = 3;
// What a train of four can give: a whole count of at most four responses,
// and twitch ratios from 0 to 150 % (acceleromyography shows ratios above
// 100 %; the ratio scales of neuromuscular monitors end at 150 %). A '^'
// lost between two parts joins their digits into one number past these (a
// count of 475, a ratio of 750 or 10095).
constexpr float kMaxTofCount = 4;
constexpr float kMaxTwitchRatioPercent = 150;
// The one kind of message read otherwise than the rest.
constexpr std::string_view kPtcKind = "PTC";
// A TwitchView message: up to the second value, up to the reference area
// (characters after it are not read).
constexpr size_t kTwitchShortest = 30;
constexpr size_t kTwitchLongest = 55;
// The places between the value columns: after the second value, after the
// current.
constexpr size_t kTwitchGaps[] = {30, 33, 34};

}  // namespace

bool NmtKeepAliveDevice::Open()
{
    // SerialFramed::Open empties the frame buffer before the port opens.
    if (!SerialFramed::Open())
        return false;
    return StartWorkerOrClose([this] { KeepAliveThread(); });
}

void NmtKeepAliveDevice::KeepAliveThread()
{
    const uint8_t zero = 0;
    while (!WaitStop(kKeepAlivePeriodMs))
        Write(&zero, 1);  // a failed write is retried on the next tick
}

TOFScan::TOFScan()
{
    TakeDeviceTypeDefaults(this, "IDMed : TOFScan");
}

bool TOFScan::Open()
{
    if (!SerialFramed::Open())
        return false;
    SetLineControl(true, false);  // ignored where the port has no modem lines
    return StartWorkerOrClose([this] { KeepAliveThread(); });
}

void TOFScan::InitTracks()
{
    AddTrack(REC_NUM, "TOF_CNT", "", -1, 5, kNmtColour, 86, 1);
    AddTrack(REC_NUM, "TOF_RATIO", "%", -10, 100, kNmtColour, 85, 1);
    AddTrack(REC_NUM, "PTC_CNT", "", -1, 15, kNmtColour, 99, 1);
    for (const char* name : kRatioTracks)
        AddTrack(REC_NUM, name, "%", -10, 100, kTwitchColour, 0, 1);
}

void TOFScan::OnFrame(const std::string& message)
{
    if (message.empty())
        return;
    // At least four fields; field 3 the status and the values, each a whole
    // number. Fields after it ("END", a unit, further parts) are not read,
    // whatever they hold. A message whose end was lost runs into the next
    // one's kind, which then stands right after the last digits read (a
    // value with more after its digits): that drops the whole message.
    // What comes after the values read is never this message's value, so
    // the next message's head there costs nothing. A value with a sign is
    // parts run together too (a '^' lost between a dash and a digit).
    auto fields = SplitString(message, '|');
    if (fields.size() < kTofFields) {
        DropMalformed();
        return;
    }
    auto parts = SplitString(fields[3], '^');
    if (!parts.empty() && parts[0] != "OK")
        return;
    const bool ptc = fields[0] == kPtcKind;
    std::vector<DeviceField> values(std::min(parts.size(), ptc ? size_t{2} : kTofParts));
    for (size_t part = 1; part < values.size(); ++part) {
        if (part == kUnusedPart)
            continue;
        values[part] = ReadUnsignedField(parts[part]);
        if (values[part].damaged) {
            DropMalformed();
            return;
        }
    }
    auto post = [&](size_t part, const char* track) {
        if (part < values.size() && values[part].value)
            PutNumNow(track, *values[part].value);
    };
    if (ptc) {
        post(1, "PTC_CNT");
        return;
    }
    // A count or ratio that cannot be is parts run together (or a digit
    // changed): every value of the message may stand in another's place.
    for (size_t part = 1; part < values.size(); ++part) {
        const std::optional<float>& v = values[part].value;
        if (part == kUnusedPart || !v)
            continue;
        const bool fits =
            part == 1 ? *v >= 0 && *v <= kMaxTofCount && *v == std::floor(*v) : *v >= 0 && *v <= kMaxTwitchRatioPercent;
        if (!fits) {
            DropMalformed();
            return;
        }
    }
    post(1, "TOF_CNT");
    post(2, "TOF_RATIO");
    for (size_t i = 0; i < 4; ++i)
        post(4 + i, kRatioTracks[i]);
}

bool TOFScan::FirstFrameWhole(const std::string& message) const
{
    // Every kind but a post-tetanic count is read alike, so only the tail of
    // that kind reads otherwise than its message: "TC", "C" or nothing.
    const std::string_view kind = std::string_view(message).substr(0, message.find('|'));
    return kind.size() >= kPtcKind.size() || !kPtcKind.ends_with(kind);
}

TwitchView::TwitchView()
{
    TakeDeviceTypeDefaults(this, "BlinkDC : TwitchView");
}

void TwitchView::InitTracks()
{
    AddTrack(REC_NUM, "TOF_CNT", "", -1, 5, kNmtColour, 86, 1);
    AddTrack(REC_NUM, "TOF_RATIO", "%", -10, 100, kNmtColour, 85, 1);
    AddTrack(REC_NUM, "PTC_CNT", "", -1, 15, kNmtColour, 99, 1);
    AddTrack(REC_NUM, "SINGLE_TWITCH", "", 0, 1, kNmtColour, 0, 1);
    AddTrack(REC_NUM, "TETANUS", "", 0, 1, kNmtColour, 0, 1);
    AddTrack(REC_NUM, "EVENT_MARKER", "", 0, 1, kNmtColour, 0, 1);
    AddTrack(REC_NUM, "STIM_CURRENT", "mA", 0, 80, kNmtColour, 0, 1);
    for (const char* name : {"T0_AUC", "T1_AUC", "T2_AUC", "T3_AUC", "T4_AUC"})
        AddTrack(REC_NUM, name, "", -10, 100, kTwitchColour, 0, 1);
    for (const char* name : kRatioTracks)
        AddTrack(REC_NUM, name, "%", -10, 100, kTwitchColour, 0, 1);
}

void TwitchView::OnFrame(const std::string& message)
{
    if (message.size() < kTwitchShortest)
        return;
    // Fixed columns: a column that holds anything but a number or blanks is
    // a damaged digit, or the next message's head run into this one after
    // its end and the next start were lost; either drops the whole message.
    // Characters after the last column are not read.
    struct Column {
        size_t pos, count;
    };
    // The two values, the current, the four areas and the reference area.
    constexpr Column kColumns[] = {{25, 2}, {27, 3}, {31, 2}, {35, 4}, {39, 4}, {43, 4}, {47, 4}, {51, 4}};
    // The places between the columns hold no digit: one there is a column
    // moved by a byte lost from or added to the 24-character head, which
    // would read every value from its neighbour's place.
    for (size_t gap : kTwitchGaps)
        if (gap < message.size() && message[gap] >= '0' && message[gap] <= '9') {
            DropMalformed();
            return;
        }
    DeviceField fields[std::size(kColumns)];
    for (size_t i = 0; i < std::size(kColumns); ++i) {
        if (message.size() < kColumns[i].pos + kColumns[i].count)
            break;
        // The first two columns are counts and a ratio: no sign.
        const std::string_view text = std::string_view(message).substr(kColumns[i].pos, kColumns[i].count);
        fields[i] = i < 2 ? ReadUnsignedField(text) : ReadWholeField(text);
        if (fields[i].damaged) {
            DropMalformed();
            return;
        }
    }
    auto postNumber = [&](size_t column, const char* track) {
        if (fields[column].value)
            PutNumNow(track, *fields[column].value);
    };
    switch (message[24]) {
    case '0':
        postNumber(0, "TOF_CNT");
        postNumber(1, "TOF_RATIO");
        break;
    case '1': postNumber(0, "PTC_CNT"); break;
    case '2': postNumber(0, "SINGLE_TWITCH"); break;
    case '3': PutNumNow("TETANUS", 1); break;
    case '4': PutNumNow("EVENT_MARKER", 1); break;
    default: break;
    }
    if (message.size() < 33)
        return;
    // A column without digits counts as 0, which these columns never post.
    auto integer = [&](size_t column) { return fields[column].value.value_or(0.0f); };
    if (float current = integer(2); current != 0)
        PutNumNow("STIM_CURRENT", current);
    if (message.size() < kTwitchLongest)
        return;
    float reference = integer(7);
    if (reference != 0)
        PutNumNow("T0_AUC", reference);
    for (size_t n = 0; n < 4; ++n) {
        float area = integer(3 + n);
        if (area == 0)
            continue;
        PutNumNow("T" + std::to_string(n + 1) + "_AUC", area);
        if (reference != 0)
            PutNumNow(kRatioTracks[n], area * 100.0f / reference);
    }
}
