#include "drivers/therapy/FMS.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Clock.h"
#include "core/StrUtil.h"
#include "core/TrackNames.h"
#include "devices/DeviceText.h"
#include "devices/Registry.h"

MEDRA_REGISTER_DRIVER("Belmont : FMS", FMS);

namespace {
constexpr uint32_t kFmsGrey = 0xFF808080;
constexpr uint32_t kFmsWhite = 0xFFFFFFFF;
}  // namespace

namespace {

// A value field: no number at all (dashes, blanks, "nan") is no value; a
// number to its end is the value; digits with anything else beside them
// are a damaged field, which condemns the whole line.
enum class FmsField : uint8_t { None, Value, Damaged };

FmsField ReadFmsField(std::string_view text, NumberForm form, std::optional<float>& out)
{
    if (text.find_first_of("0123456789") == std::string_view::npos)
        return FmsField::None;
    const auto v = ReadDeviceNumber(text, form);
    if (!v)
        return FmsField::Damaged;
    out = v;
    return FmsField::Value;
}

}  // namespace

FmsLineValues DecodeFmsLine(const std::string& line)
{
    FmsLineValues v;
    if (!IsFmsLine(line))
        return v;
    FmsLineValues got;
    bool damaged = false;
    auto field = [&damaged](std::string_view text, std::optional<float>& out,
                            NumberForm form = NumberForm::WholeDecimal) {
        damaged = damaged || ReadFmsField(text, form, out) == FmsField::Damaged;
    };
    field(std::string_view(line).substr(6, 3), got.flowRate);
    if (got.flowRate)
        *got.flowRate *= 2.5f;
    size_t i = line.find('i');
    if (i != std::string::npos)
        field(SubstrOrEmpty(line, i + 1, 4), got.inputTemp);
    size_t o = line.find('v');
    if (o != std::string::npos)
        field(SubstrOrEmpty(line, o + 1, 4), got.outputTemp);

    size_t s = line.find('s');
    size_t l = line.find('l');
    if (s != std::string::npos && s != 0 && (l == std::string::npos || l > s)) {
        std::vector<std::string> fields =
            SplitString(Trim(line.substr(s, l == std::string::npos ? std::string::npos : l - s)), ' ');
        if (fields.size() > 3)
            field(fields[3], got.inputAmbTemp);
        if (fields.size() > 4)
            field(fields[4], got.outputAmbTemp);
        if (fields.size() > 5)
            field(fields[5], got.totalVolume);
        // The pressure stands between the "<" after the segment and "mmHg";
        // a line without a "<" there carries no pressure.
        size_t lt = line.find('<', l == std::string::npos ? s : l);
        size_t unit = line.find("mmHg");
        if (lt != std::string::npos && unit > lt)
            field(std::string_view(line).substr(lt + 1, unit - lt - 1), got.pressure);
    }
    if (damaged)
        return v;
    got.taken = true;
    return got;
}

bool IsFmsLine(const std::string& line)
{
    if (line.size() < FMS::kMinLineLength)
        return false;
    // A "mmHg"; before the first one, each field letter at most once after
    // the line's first character (a line may start with "s", which then
    // ends its decoding after the temperatures). A line cut before its
    // pressure and run into the next one repeats them there, and so do most
    // bytes of a digit with one bit flipped ('3' becomes 's', '6' 'v', '8'
    // '<'). What follows the first "mmHg" is not read, whatever it holds
    // (the next line's head, when this one's end was lost, costs nothing).
    const size_t unit = line.find("mmHg");
    if (unit == std::string::npos)
        return false;
    const auto head = line.begin() + static_cast<std::ptrdiff_t>(unit);
    for (char c : {'i', 'v', 's', 'l', '<'})
        if (std::count(line.begin() + 1, head, c) > 1)
            return false;
    return true;
}

FMS::FMS()
{
    TakeDeviceTypeDefaults(this, "Belmont : FMS");
}

void FMS::InitTracks()
{
    AddTrack(2, "TOTAL_VOL", "mL", 0, 10000, kFmsGrey, FindMonType("FLUID_TOTAL"), 1);
    AddTrack(2, "FLOW_RATE", "mL/min", 0, 500, kFmsGrey, FindMonType("FLUID_RATE"), 1);
    AddTrack(2, "PRESSURE", "mmHg", 0, 100, kFmsWhite, 0, 1);
    AddTrack(2, "INPUT_TEMP", "C", 0, 40, kFmsWhite, 0, 1);
    AddTrack(2, "OUTPUT_TEMP", "C", 0, 40, kFmsWhite, 0, 1);
    AddTrack(2, "INPUT_AMB_TEMP", "C", 0, 40, kFmsWhite, 0, 1);
    AddTrack(2, "OUTPUT_AMB_TEMP", "C", 0, 40, kFmsWhite, 0, 1);
}

bool FMS::Open()
{
    frame.clear();
    if (!SerialFramed::Open())
        return false;
    // Wake-up: the infuser expects single bytes, not one block.
    const uint8_t wake = 0xFF;
    for (int n = 0; n < kWakeUpBytes; ++n)
        Write(&wake, 1);
    static const uint8_t kFirst[] = {0x0A, 0x01, 0x19, 0x8B, 0x98, 0x2F, 0x88, 0xD1, 0xC2, 0x78, 0xF6};
    static const uint8_t kSecond[] = {0x0A, 0x01, 0x19, 0xCF, 0xE3, 0x20, 0x49, 0xDF, 0x62, 0x10, 0x78};
    Write(kFirst, sizeof kFirst);
    // A close requested during the pause ends the open with the port closed.
    if (WaitStop(startupPauseMs)) {
        Serial::Close();
        return false;
    }
    Write(kSecond, sizeof kSecond);
    return true;
}

void FMS::OnFrame(const std::string& line)
{
    FmsLineValues v = DecodeFmsLine(line);
    if (!v.taken) {
        badLines_.Add(GetName());
        return;
    }
    const std::pair<const char*, const std::optional<float>*> order[] = {{"FLOW_RATE", &v.flowRate},
                                                                         {"INPUT_TEMP", &v.inputTemp},
                                                                         {"OUTPUT_TEMP", &v.outputTemp},
                                                                         {"INPUT_AMB_TEMP", &v.inputAmbTemp},
                                                                         {"OUTPUT_AMB_TEMP", &v.outputAmbTemp},
                                                                         {"TOTAL_VOL", &v.totalVolume},
                                                                         {"PRESSURE", &v.pressure}};
    const double now = ClockNow();
    for (const auto& [name, value] : order)
        if (value->has_value())
            PutNum(name, now, **value);
}
