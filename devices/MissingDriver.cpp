#include "devices/MissingDriver.h"

#include <atomic>
#include <vector>

#include "core/Log.h"
#include "devices/Registry.h"
#include "devices/SerialFramed.h"

namespace {

// What every stand-in answers, whatever class its type's row asks for.
class MissingDriverMark {
public:
    virtual ~MissingDriverMark() = default;
};

template <class Base>
class MissingDriverDevice : public Base, public MissingDriverMark {
public:
    DeviceSettings SaveSettings() override
    {
        // Keys this program does not know stay as they were read.
        DeviceSettings s = kept_;
        // Current framework values replace the kept ones; keys that Base does not write survive
        // unchanged.
        for (auto& [key, value] : Base::SaveSettings())
            s[key] = value;
        return s;
    }
    void LoadSettings(const DeviceSettings& settings) override
    {
        Base::LoadSettings(settings);
        kept_ = settings;
        // A kept "name" would be saved again and override the name passed to
        // CreateDeviceFromSettings.
        kept_.erase("name");
    }
    bool Open() override
    {
        DEVICE::Open();
        // exchange returns the former value, so only the first Open logs, even when calls overlap.
        if (!said_.exchange(true))
            AddLog(DEVICE::GetName() + ": the driver of " + DEVICE::GetFullName() +
                   " is not built into this program; the device stays inactive\n");
        return false;
    }

private:
    DeviceSettings kept_;
    std::atomic<bool> said_{false};
};

}  // namespace

DEVICE* CreateMissingDriverDevice(DISPLAY* bed, const std::string& label)
{
    const DeviceType* row = FindDeviceTypeRow(label);
    if (!row)
        return nullptr;
    DEVICE* device = nullptr;
    switch (row->base) {
    case DeviceBase::Device: device = new MissingDriverDevice<DEVICE>(); break;
    case DeviceBase::Serial: device = new MissingDriverDevice<Serial>(); break;
    case DeviceBase::SerialFramed: device = new MissingDriverDevice<SerialFramed>(); break;
    }
    if (!ApplyDeviceTypeDefaults(device, *row)) {
        delete device;
        return nullptr;
    }
    device->bed = bed;
    device->InitTracks();
    device->channelTracks.assign(device->channelCount, nullptr);
    return device;
}

bool IsMissingDriver(const DEVICE* device)
{
    // The cast crosses from DEVICE to the marker base, so one test covers every template instance;
    // null gives false.
    return dynamic_cast<const MissingDriverMark*>(device) != nullptr;
}
