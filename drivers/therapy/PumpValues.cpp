#include "drivers/therapy/PumpValues.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/StrUtil.h"
#include "devices/Device.h"

void PostPumpValues(DEVICE& device, const std::vector<PumpValue>& values)
{
    const double now = ClockNow();
    for (const auto& v : values) {
        if (v.isText)
            device.PutStr(v.track, now, v.text);
        else
            device.PutNum(v.track, now, v.number);
    }
}

int PumpNumberFromName(const std::string& name)
{
    for (char c = '1'; c <= '8'; ++c)
        if (name.find(c) != std::string::npos)
            return c - '0';
    return 1;
}

std::string PumpText(const uint8_t* bytes, size_t size, size_t maxChars)
{
    std::string text;
    for (size_t i = 0; i < size && bytes[i] != 0 && text.size() < maxChars; ++i)
        if (bytes[i] >= 0x20 && bytes[i] != 0x7F)
            text += static_cast<char>(bytes[i]);
    return RTrim(text);
}

void DropCounter::Note(const std::string& device, const std::string& what)
{
    ++count_;
    const double now = SteadyNow();
    if (lastLog_ == 0 || now - lastLog_ >= kLogIntervalSec) {
        AddLog(device + ": " + std::to_string(count_) + " " + what + " dropped");
        lastLog_ = now;
        count_ = 0;
    }
}
