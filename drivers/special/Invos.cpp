#include "drivers/special/Invos.h"

#include <optional>

#include "core/Rec.h"
#include "core/StrUtil.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Covidien : Invos", Invos);

namespace {

// The value that starts at position p: leading blanks skipped, cut before
// the first space that follows.
std::optional<float> InvosValueAt(const std::string& line, size_t p)
{
    std::string text = LTrim(SubstrOrEmpty(line, p), kFieldBlanks);
    text = text.substr(0, text.find(' '));
    return ReadDeviceNumber(text, NumberForm::LeadingScientific);
}

bool InRange(const std::optional<float>& v)
{
    return v && *v > 0 && *v <= 100;
}

// "dd.dd.dd" (separator '.') or "dd:dd:dd" (separator ':').
bool IsTriple(const std::string& text, char separator)
{
    if (text.size() != 8)
        return false;
    for (size_t i = 0; i < 8; ++i) {
        bool sep = i == 2 || i == 5;
        if (sep ? text[i] != separator : (text[i] < '0' || text[i] > '9'))
            return false;
    }
    return true;
}

}  // namespace

Invos::Invos()
{
    TakeDeviceTypeDefaults(this, "Covidien : Invos");
}

void Invos::InitTracks()
{
    AddTrack(REC_NUM, "SCO2_L", "%", 0, 100, 0xFFFFFFFF, 42, 1);
    AddTrack(REC_NUM, "SCO2_R", "%", 0, 100, 0xFFFFFFFF, 43, 1);
    for (const char* name : {"SCO2_S1", "SCO2_S2", "SCO2_S3", "SCO2_S4"})
        AddTrack(REC_NUM, name, "%", 0, 100, 0xFFFFFFFF, 0, 1);
}

void Invos::OnFrame(const std::string& line)
{
    size_t left = line.find("LEFT");
    size_t right = line.find("RIGHT");
    if (left != std::string::npos && right != std::string::npos) {
        if (auto v = InvosValueAt(line, left + 4); InRange(v))
            PutNumNow("SCO2_L", *v);
        if (auto v = InvosValueAt(line, right + 5); InRange(v))
            PutNumNow("SCO2_R", *v);
        return;
    }
    left = line.find('L');
    right = line.find('R');
    if (left != std::string::npos && right != std::string::npos) {
        if (auto v = InvosValueAt(line, left + 1); InRange(v))
            PutNumNow("SCO2_L", *v);
        if (auto v = InvosValueAt(line, right + 1); InRange(v))
            PutNumNow("SCO2_R", *v);
        for (int i = 1; i <= 4; ++i) {
            std::string label = "S" + std::to_string(i);
            size_t at = line.find(label);
            if (at == std::string::npos)
                continue;
            if (auto v = InvosValueAt(line, at + 4); InRange(v))
                PutNumNow("SCO2_" + label, *v);
        }
        return;
    }
    std::string collapsed = line;
    while (collapsed.find("  ") != std::string::npos)
        collapsed = ReplaceAll(collapsed, "  ", " ");
    auto fields = SplitString(collapsed, ' ');
    if (fields.size() < 10)
        return;
    if (!IsTriple(Trim(fields[0], kFieldBlanks), '.') || !IsTriple(Trim(fields[1], kFieldBlanks), ':'))
        return;
    // Columns carry no range test: any number the monitor prints is taken.
    if (auto v = ReadDeviceNumber(Trim(fields[2], kFieldBlanks), NumberForm::LeadingScientific))
        PutNumNow("SCO2_L", *v);
    if (auto v = ReadDeviceNumber(Trim(fields[9], kFieldBlanks), NumberForm::LeadingScientific))
        PutNumNow("SCO2_R", *v);
}
