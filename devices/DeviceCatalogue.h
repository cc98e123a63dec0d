// The device catalogue: every type of the registry by its label ("vendor :
// model", or the model alone), the labels per category in registry order,
// and device creation by label or from a stored settings map.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "devices/Device.h"
#include "devices/Registry.h"

struct DeviceCatalogue {
    struct Category {
        std::string name;
        std::vector<std::string> labels;  // registry order
    };
    std::map<std::string, DeviceFactory> factories;  // label -> factory
    std::vector<Category> categories;
};

// Builds the catalogue from the registry (once; later calls do nothing) and
// lets the beds sort and create devices through it.
void BuildDeviceCatalogue();
// The catalogue, built on first use.
const DeviceCatalogue& GetDeviceCatalogue();

// The model part of a label: the text after its first ':' (or the whole
// text), without blanks, CR, LF, VT and tabs at either end.
std::string DeviceModelPart(const std::string& label);

// 1-based catalogue position of the device's type (all categories counted
// in order), by exact label first, then by model; -1 when none matches.
int FindDeviceType(const DEVICE* device);

// A new device of the type the label names (exactly, else the first label in
// label order with the same model), with its bed set and its tracks
// declared; none when no type matches or the type's driver is not built.
DEVICE* CreateDevice(DISPLAY* bed, const std::string& label);

// A device configured from a stored settings map (the type from "full",
// else "type", else "devtype"); none when the map names no usable type.
DEVICE* CreateDeviceFromSettings(DISPLAY* bed, const std::string& name, const DeviceSettings& settings);
