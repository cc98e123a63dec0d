// A device of a type whose driver is not built into this program. It can be
// added and configured like any other (its type's defaults, ports, analog
// channels), keeps every setting it was given so that its configuration
// section survives, and never opens: an open attempt says once that the
// driver is missing.
#pragma once
#include <string>

#include "devices/Device.h"

// The stand-in for the type with this exact label, set up for the bed (none:
// for no bed); none when no type has that label.
DEVICE* CreateMissingDriverDevice(DISPLAY* bed, const std::string& label);
// True for such a stand-in.
bool IsMissingDriver(const DEVICE* device);
// The text a stand-in's status shows.
inline constexpr const char* kMissingDriverStatus = "Driver not built into this program";
