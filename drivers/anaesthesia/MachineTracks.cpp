/*
 * Registers a table's rows as tracks on a device, in order, and decodes single hexadecimal digits.
 */
#include "drivers/anaesthesia/MachineTracks.h"

#include "devices/Device.h"

void AddMachineTracks(DEVICE& device, const MachineTrack* tracks, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        device.AddTrack(tracks[i].kind, tracks[i].name, tracks[i].unit, 0, tracks[i].maxdisp, tracks[i].colour,
                        tracks[i].montype, 1);
}

int MachineHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // Outside 0 to 15, so a caller can tell a bad character from '0'.
    return -1;
}
