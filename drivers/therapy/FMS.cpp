#include "drivers/therapy/FMS.h"

#include <cmath>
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

FmsLineValues DecodeFmsLine(const std::string& line)
{
    FmsLineValues v;
    if (line.size() < FMS::kMinLineLength || line.find("mmHg") == std::string::npos)
        return v;
    if (auto rate = ReadDeviceNumber(line.substr(6, 3), NumberForm::LeadingInteger))
        v.flowRate = *rate * 2.5f;
    size_t i = line.find('i');
    if (i != std::string::npos)
        v.inputTemp = ReadDeviceNumber(SubstrOrEmpty(line, i + 1, 4));
    size_t o = line.find('v');
    if (o != std::string::npos)
        v.outputTemp = ReadDeviceNumber(SubstrOrEmpty(line, o + 1, 4));

    size_t s = line.find('s');
    size_t l = line.find('l');
    if (s == std::string::npos || s == 0 || (l != std::string::npos && l < s))
        return v;
    std::vector<std::string> fields =
        SplitString(Trim(line.substr(s, l == std::string::npos ? std::string::npos : l - s)), ' ');
    if (fields.size() > 3)
        v.inputAmbTemp = ReadDeviceNumber(fields[3]);
    if (fields.size() > 4)
        v.outputAmbTemp = ReadDeviceNumber(fields[4]);
    if (fields.size() > 5)
        v.totalVolume = ReadDeviceNumber(fields[5]);
    // The pressure follows the "<" after the segment; a line without one
    // carries no pressure.
    size_t lt = line.find('<', l == std::string::npos ? s : l);
    if (lt != std::string::npos)
        v.pressure = ReadDeviceNumber(line.substr(lt + 1));
    return v;
}

FMS::FMS()
{
    model = "FMS";
    vendor = "Belmont";
    baudRate = 19200;
    dataBits = 8;
    parity = 0;
    stopBits = 1;
    startByte = -1;
    skipByte = 0x0A;
    endByte = 0x0D;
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
