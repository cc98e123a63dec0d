#include "drivers/monitors/CardioQ.h"

#include <cmath>
#include <limits>
#include <vector>

#include "core/Clock.h"
#include "core/Rec.h"
#include "core/StrUtil.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Deltex : CardioQ", CardioQ);

namespace {

constexpr const char* kCardioQNumerics[] = {"CO", "SV", "HR", "MD", "SD", "FTc", "FTp", "MA", "PV", "CI", "SVI"};

}  // namespace

CardioQ::CardioQ()
{
    model = "CardioQ";
    vendor = "Deltex";
    baudRate = 57600;
    dataBits = 8;
    parity = 0;
    stopBits = 1;
    startByte = -1;
    endByte = 0x0A;
    skipByte = 0x0D;
}

void CardioQ::InitTracks()
{
    flow_ = AddTrack(REC_WAV, "FLOW", "cm/sec", -100, 1000, 0xFF00FF00, 0, kWaveRate);
    abp_ = AddTrack(REC_WAV, "ABP", "mmHg", 0, 200, 0xFFFF0000, 4, kWaveRate);
    AddTrack(REC_NUM, "CO", "L/min", 1, 15, 0xFFFFC0CB, 34, 1);
    AddTrack(REC_NUM, "SV", "mL", 0, 100, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "HR", "/min", 0, 200, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "MD", "cm", 0, 2000, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "SD", "cm", 0, 10, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "FTc", "ms", 0, 500, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "FTp", "ms", 0, 200, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "MA", "cm/sec2", 0, 100, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "PV", "cm/sec", 0, 100, 0xFFFFFFFF, 0, 1);
    AddTrack(REC_NUM, "CI", "L/min/m2", 1, 5, 0xFFFFC0CB, 0, 1);
    AddTrack(REC_NUM, "SVI", "mL/m2", 0, 100, 0xFFFFFFFF, 0, 1);
}

void CardioQ::OnFrame(const std::string& line)
{
    if (line.size() < kMinLineBytes || (line[0] != '#' && line[0] != '$'))
        return;
    const std::vector<std::string> fields = SplitString(line, ',');
    const double now = ClockNow();
    if (line[0] == '#') {
        for (size_t i = 1; i < fields.size() && i <= std::size(kCardioQNumerics); ++i)
            if (auto v = ReadDeviceNumber(fields[i], NumberForm::WholeDecimal))
                PutNum(kCardioQNumerics[i - 1], now, *v);
        return;
    }
    if (fields.size() < 2)
        return;
    const uint64_t n = fields.size() - 1;
    const double estimated = now - static_cast<double>(n) / kWaveRate;
    const double continuation = previousStart + static_cast<double>(previousCount) / kWaveRate;
    // Close to where the last line ended: continue it without gap or overlap.
    // A line that would start well before that end (the device sent faster
    // than real time) also continues it, so that times never go back.
    const double start =
        (std::fabs(estimated - continuation) < kJoinSec || estimated < continuation) ? continuation : estimated;
    previousStart = start;
    previousCount = n;

    // A sample that is not a number is a missing sample, not a value.
    constexpr float kMissing = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> flow, abp;
    flow.reserve(n);
    abp.reserve(n);
    for (size_t i = 1; i < fields.size(); ++i) {
        const std::vector<std::string> parts = SplitString(fields[i], ';');
        if (!parts.empty())
            flow.push_back(ReadDeviceNumber(parts[0], NumberForm::WholeDecimal).value_or(kMissing));
        if (parts.size() >= 2)
            abp.push_back(ReadDeviceNumber(parts[1], NumberForm::WholeDecimal).value_or(kMissing));
    }
    if (!flow.empty())
        AddWav(flow_, start, flow);
    if (!abp.empty())
        AddWav(abp_, start, abp);
}
