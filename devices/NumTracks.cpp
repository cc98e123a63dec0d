#include "devices/NumTracks.h"

#include "core/Rec.h"
#include "devices/Device.h"

void AddNumTracks(DEVICE& device, std::span<const NumTrackRow> rows)
{
    for (const NumTrackRow& r : rows)
        device.AddTrack(REC_NUM, r.name, r.unit, r.mindisp, r.maxdisp, r.colour, r.montype, 1);
}

TRACK* AddTrackRow(DEVICE& device, const TrackRow& r)
{
    return device.AddTrack(r.kind, r.name, r.unit, r.mindisp, r.maxdisp, r.colour, r.montype, r.rate, r.format, r.gain,
                           r.offset);
}
