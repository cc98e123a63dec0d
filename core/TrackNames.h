// Standard track names. Devices report the same physiological quantities
// under different labels; each standard quantity has a one-byte monitor type
// and a standard name, so that a track's meaning is recognised whatever device
// or file it came from. A track's montype holds the id (0: none).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// Monitor-type id -> standard track name, in id order (92 entries). Built
// once, never changed. Code that runs before main (other globals'
// constructors) uses MonTypeNames(), which is ready whenever it is called.
extern const std::map<uint8_t, std::string>& MONTYPE_NAMES;
const std::map<uint8_t, std::string>& MonTypeNames();

// A bed's patient id holds this text while no patient id is set.
inline constexpr char UNSET[] = "UNSET";

// The monitor type whose standard name equals name (byte-wise, case-sensitive),
// or 0 when the name is not in the table. TRACK::SetMonType stores a non-zero
// result and leaves the track alone otherwise.
uint8_t FindMonType(std::string_view name);

// The standard name of a monitor type, or nullptr for 0 and unused ids.
const std::string* MonTypeName(uint8_t id);

// Where a label "device/track" divides: at its first "/" outside brackets,
// so that a unit or a lead in brackets stays in the name ("MV (L/min)",
// "Flow [L/min]" name no device). npos when no "/" divides it.
size_t DeviceSeparatorOf(std::string_view label);
