// What the anaesthesia-machine drivers share: their tables of numeric and
// text tracks, and reading a hexadecimal digit.
#pragma once
#include <cstddef>
#include <cstdint>

class DEVICE;

// The colours of the machines' tracks.
inline constexpr uint32_t kMachineWhite = 0xFFFFFFFF;
inline constexpr uint32_t kMachineBlue = 0xFF87CEFA;
inline constexpr uint32_t kMachineYellow = 0xFFFFFF00;
inline constexpr uint32_t kMachineOrange = 0xFFFFA500;
inline constexpr uint32_t kMachineGreen = 0xFF00FF00;

// A numeric or text track of a machine (display minimum 0, rate 1).
struct MachineTrack {
    const char* name;
    const char* unit;
    float maxdisp;
    uint32_t colour;
    uint8_t montype;
    uint8_t kind;  // REC_NUM or REC_STR
};

// Declares the tracks of the table in its order.
void AddMachineTracks(DEVICE& device, const MachineTrack* tracks, size_t count);

template <size_t N>
void AddMachineTracks(DEVICE& device, const MachineTrack (&tracks)[N])
{
    AddMachineTracks(device, tracks, N);
}

// The value of a hexadecimal digit (either case), -1 for any other character.
int MachineHexDigit(char c);
