#include "drivers/monitors/NihonKohden.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "core/Clock.h"
#include "core/StrUtil.h"
#include "devices/DeviceText.h"
#include "devices/NumTracks.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Nihon Kohden : BSM", NIHONKOHDEN);

namespace {

constexpr std::string_view kNkDataStart = "#D;";
constexpr size_t kNkMinLine = 6;
// The label starts at index 3 and holds at least one character.
constexpr size_t kNkFirstComma = 4;
constexpr size_t kNkPressureFields = 5;
// Blanks and quotes around the name of a pressure line.
constexpr std::string_view kNkNameBlanks{"\", \r\n\v\t", 7};

struct NkLabel {
    const char* label;
    const char* track;
};
const NkLabel kNkLabels[] = {
    {"HR", "HR"},     {"VPC", "VPC"}, {"RR", "RR"},      {"ST", "ST"},
    {"SaO2", "SPO2"}, {"PR", "PR"},   {"TEMP 1", "BT1"}, {"TEMP 2", "BT2"},
};

// A value field read whole: a number, which a blank and a unit may follow
// ("36.5 C"); no value when it is empty or dashes; damaged otherwise ("7r",
// "9HR": a digit changed on the line, or a line cut and run into the next).
DeviceField NkField(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    text.remove_prefix(first);
    return ReadWholeField(text.substr(0, text.find_first_of(" \t\r")));
}

}  // namespace

NihonKohdenLine ParseNihonKohdenLine(const std::string& line)
{
    NihonKohdenLine out;
    if (line.size() < kNkMinLine || !line.starts_with(kNkDataStart))
        return out;
    out.status = NihonKohdenLine::Status::Malformed;
    // A cut line runs on into the next one: its numbers would be misread.
    if (line.find(kNkDataStart, kNkDataStart.size()) != std::string::npos)
        return out;
    const size_t comma = line.find(',', kNkFirstComma);
    if (comma == std::string::npos)
        return out;
    const std::string label = line.substr(kNkDataStart.size(), comma - kNkDataStart.size());
    const std::string values = line.substr(comma + 1);
    for (const NkLabel& l : kNkLabels) {
        if (label != l.label)
            continue;
        const DeviceField field = NkField(std::string_view(values).substr(0, values.find(',')));
        if (field.damaged)
            return out;
        out.status = NihonKohdenLine::Status::Values;
        if (field.value)
            out.values.emplace_back(l.track, *field.value);
        return out;
    }
    if (label != "P 1" && label != "P 2" && label != "P 3") {
        out.status = NihonKohdenLine::Status::Ignored;
        return out;
    }
    const std::vector<std::string> fields = SplitString(values, ',');
    if (fields.size() < kNkPressureFields)
        return out;
    const std::string name = Trim(fields[4], kNkNameBlanks);
    // Systolic, diastolic, mean: the first three fields in that order.
    const char* const suffixes[] = {"_SBP", "_DBP", "_MBP"};
    for (size_t i = 0; i < 3; ++i) {
        const DeviceField field = NkField(fields[i]);
        if (field.damaged) {
            out.values.clear();
            return out;
        }
        if (field.value)
            out.values.emplace_back(name + suffixes[i], *field.value);
    }
    out.status = NihonKohdenLine::Status::Values;
    return out;
}

NIHONKOHDEN::NIHONKOHDEN()
{
    TakeDeviceTypeDefaults(this, "Nihon Kohden : BSM");
}

void NIHONKOHDEN::InitTracks()
{
    constexpr uint32_t kGreen = 0xFF00FF00, kSky = 0xFF87CEFA, kTan = 0xFFD2B48C, kRed = 0xFFFF0000,
                       kOrange = 0xFFFFA500;
    static const NumTrackRow kRows[] = {
        {"HR", "/min", 30, 150, kGreen, 2},       {"ST", "mm", -3, 3, kGreen, 0},
        {"RR", "/min", 0, 50, kSky, 0},           {"VPC", "/min", 0, 10, kGreen, 0},
        {"SPO2", "", 90, 100, kSky, 10},          {"PR", "", 50, 150, kSky, 9},
        {"BT1", "C", 20, 40, kTan, 19},           {"BT2", "C", 20, 40, kTan, 19},
        {"ART_SBP", "mmHg", 0, 160, kRed, 5},     {"ART_MBP", "mmHg", 0, 160, kRed, 7},
        {"ART_DBP", "mmHg", 0, 160, kRed, 6},     {"PRESS_1_SBP", "mmHg", 0, 160, kRed, 5},
        {"PRESS_1_MBP", "mmHg", 0, 160, kRed, 7}, {"PRESS_1_DBP", "mmHg", 0, 160, kRed, 6},
        {"PRESS_2_SBP", "mmHg", 0, 160, kRed, 5}, {"PRESS_2_MBP", "mmHg", 0, 160, kRed, 7},
        {"PRESS_2_DBP", "mmHg", 0, 160, kRed, 6}, {"PRESS_3_SBP", "mmHg", 0, 160, kRed, 5},
        {"PRESS_3_MBP", "mmHg", 0, 160, kRed, 7}, {"PRESS_3_DBP", "mmHg", 0, 160, kRed, 6},
        {"CVP_SBP", "mmHg", 0, 30, kOrange, 0},   {"CVP_MBP", "mmHg", 0, 30, kOrange, 21},
        {"CVP_DBP", "mmHg", 0, 30, kOrange, 0},
    };
    AddNumTracks(*this, kRows);
}

bool NIHONKOHDEN::Open()
{
    malformed_.Reset();
    if (!SerialFramed::Open())
        return false;
    return StartWorkerOrClose([this] { PollLoop(); });
}

void NIHONKOHDEN::OnFrame(const std::string& frame)
{
    const NihonKohdenLine line = ParseNihonKohdenLine(frame);
    if (line.status == NihonKohdenLine::Status::Malformed) {
        malformed_.Add(GetName());
        return;
    }
    const double now = ClockNow();
    for (const auto& [name, value] : line.values)
        PutNum(name, now, value);
}

void NIHONKOHDEN::PollLoop()
{
    // A request does not wait for the answer to the one before; a monitor
    // that stops answering is closed and reopened by the bed's watchdog.
    const size_t length = std::strlen(kRequest);
    while (!WaitStop(kPollPeriodMs))
        if (!Write(kRequest, length))
            return;
}
