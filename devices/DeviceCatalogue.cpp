#include "devices/DeviceCatalogue.h"

#include "devices/MissingDriver.h"

#include <mutex>

#include "core/Log.h"
#include "core/StrUtil.h"

namespace {

std::once_flag catalogueOnce;
DeviceCatalogue catalogue;

void Build()
{
    for (const auto& category : DeviceCategories()) {
        DeviceCatalogue::Category entry{category.name, {}};
        for (size_t i = 0; i < category.types.size(); ++i) {
            // The label is the row's; a driver's probe device carries the same
            // one (the factory sets vendor and model from the row), so no probe
            // is built here.
            std::string label = category.types[i].Label();
            entry.labels.push_back(label);
            // Types and factories run in parallel, so a category needs a factory at the index of
            // each type. A label met twice keeps the later factory.
            catalogue.factories[label] = category.factories[i];
        }
        catalogue.categories.push_back(std::move(entry));
    }
    // Both hooks reach call_once through GetDeviceCatalogue, so they must not run before Build
    // returns: entering the same flag again would deadlock.
    SetDeviceCatalogueHooks(FindDeviceType, CreateDeviceFromSettings);
}

}  // namespace

void BuildDeviceCatalogue()
{
    // Threads that arrive during the first build wait here until it ends, so none reads a
    // half-filled table.
    std::call_once(catalogueOnce, Build);
}

const DeviceCatalogue& GetDeviceCatalogue()
{
    BuildDeviceCatalogue();
    return catalogue;
}

std::string DeviceModelPart(const std::string& label)
{
    size_t colon = label.find(':');
    // Only the first colon splits: "V : M:5" gives "M:5".
    return Trim(colon == std::string::npos ? label : label.substr(colon + 1));
}

int FindDeviceType(const DEVICE* device)
{
    if (!device)
        return -1;
    const auto& cat = GetDeviceCatalogue();
    std::string label = device->GetFullName();
    int position = 0;
    for (const auto& c : cat.categories)
        for (const auto& l : c.labels) {
            ++position;
            if (l == label)
                return position;
        }
    // The second pass ignores the vendor and counts afresh. With categories of 3 and 2 labels, a
    // match on the first label of the second category returns 4.
    std::string model = DeviceModelPart(label);
    position = 0;
    for (const auto& c : cat.categories)
        for (const auto& l : c.labels) {
            ++position;
            if (DeviceModelPart(l) == model)
                return position;
        }
    return -1;
}

DEVICE* CreateDevice(DISPLAY* bed, const std::string& label)
{
    const auto& cat = GetDeviceCatalogue();
    const DeviceFactory* factory = nullptr;
    if (auto it = cat.factories.find(label); it != cat.factories.end()) {
        factory = &it->second;
    } else {
        // A label without ':' is compared as it is.
        std::string model = label.find(':') == std::string::npos ? label : DeviceModelPart(label);
        // The map is walked in label order, so of several vendors with this model the lowest label
        // wins, whatever the registry order.
        for (const auto& [key, f] : cat.factories)
            if (DeviceModelPart(key) == model) {
                factory = &f;
                break;
            }
    }
    if (!factory) {
        AddLog("unknown device type " + label + "\n");
        return nullptr;
    }
    DEVICE* device = (*factory)();
    if (!device)
        return nullptr;  // the factory said why
    device->bed = bed;
    device->InitTracks();
    // One empty slot per channel, sized from channelCount as it stands after InitTracks.
    device->channelTracks.assign(device->channelCount, nullptr);
    return device;
}

DEVICE* CreateDeviceFromSettings(DISPLAY* bed, const std::string& name, const DeviceSettings& settings)
{
    // A missing key reads as empty text, so an empty "full" falls through to the next key just as
    // an absent one does.
    auto value = [&](const char* key) {
        auto it = settings.find(key);
        return it == settings.end() ? std::string() : it->second;
    };
    std::string type = value("full");
    if (type.empty())
        type = value("type");
    if (type.empty())
        type = value("devtype");
    if (type.empty())
        return nullptr;
    DEVICE* device = CreateDevice(bed, type);
    if (!device) {
        // A type of the catalogue whose driver is not built into this
        // program still stands in the bed, keeping its section and saying
        // that its driver is missing.
        const std::string model = type.find(':') == std::string::npos ? type : DeviceModelPart(type);
        // The !device test ends the creating after the first success; a label that yields nothing
        // lets a later match try.
        for (const auto& category : GetDeviceCatalogue().categories)
            for (const auto& label : category.labels)
                if (!device && (label == type || DeviceModelPart(label) == model))
                    device = CreateMissingDriverDevice(bed, label);
        if (!device)
            return nullptr;
    }
    // The argument is the first choice, a stored "name" replaces it even when empty, and a name
    // still empty after LoadSettings becomes the model.
    device->name = name;
    if (auto it = settings.find("name"); it != settings.end())
        device->name = it->second;
    device->LoadSettings(settings);
    if (device->name.empty())
        device->name = device->model;
    return device;
}
