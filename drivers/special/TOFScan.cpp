#include "drivers/special/TOFScan.h"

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
    auto fields = SplitString(message, '|');
    if (fields.size() < 4)
        return;
    auto parts = SplitString(fields[3], '^');
    if (!parts.empty() && parts[0] != "OK")
        return;
    auto post = [&](size_t part, const char* track) {
        if (part < parts.size())
            if (auto v = ReadDeviceNumber(parts[part], NumberForm::LeadingInteger))
                PutNumNow(track, *v);
    };
    if (fields[0] == "PTC") {
        post(1, "PTC_CNT");
        return;
    }
    post(1, "TOF_CNT");
    post(2, "TOF_RATIO");
    for (size_t i = 0; i < 4; ++i)
        post(4 + i, kRatioTracks[i]);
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
    if (message.size() < 30)
        return;
    auto column = [&](size_t pos, size_t count) { return std::string_view(message).substr(pos, count); };
    auto postNumber = [&](size_t pos, size_t count, const char* track) {
        if (auto v = ReadDeviceNumber(column(pos, count), NumberForm::LeadingScientific))
            PutNumNow(track, *v);
    };
    switch (message[24]) {
    case '0':
        postNumber(25, 2, "TOF_CNT");
        postNumber(27, 3, "TOF_RATIO");
        break;
    case '1': postNumber(25, 2, "PTC_CNT"); break;
    case '2': postNumber(25, 2, "SINGLE_TWITCH"); break;
    case '3': PutNumNow("TETANUS", 1); break;
    case '4': PutNumNow("EVENT_MARKER", 1); break;
    default: break;
    }
    if (message.size() < 33)
        return;
    // A column without digits counts as 0, which these columns never post.
    auto integer = [&](size_t pos, size_t count) {
        return ReadDeviceNumber(column(pos, count), NumberForm::LeadingInteger).value_or(0.0f);
    };
    if (float current = integer(31, 2); current != 0)
        PutNumNow("STIM_CURRENT", current);
    if (message.size() < 55)
        return;
    float reference = integer(51, 4);
    if (reference != 0)
        PutNumNow("T0_AUC", reference);
    for (size_t n = 0; n < 4; ++n) {
        float area = integer(35 + 4 * n, 4);
        if (area == 0)
            continue;
        PutNumNow("T" + std::to_string(n + 1) + "_AUC", area);
        if (reference != 0)
            PutNumNow(kRatioTracks[n], area * 100.0f / reference);
    }
}
