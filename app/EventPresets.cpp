#include "app/EventPresets.h"

#include <memory>
#include <mutex>

#include "core/Config.h"
#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"

bool HasEventPreset(int n)
{
    return n >= 0 && n < kEventPresetCount && !GetConfig("EVT_TEXT_" + std::to_string(n)).empty();
}

bool InsertEventPreset(DISPLAY& bed, int n)
{
    if (!HasEventPreset(n))
        return false;
    return bed.AddEvent(GetConfig("EVT_TEXT_" + std::to_string(n)));
}

bool DeleteLastEvent(DISPLAY& bed)
{
    TRACK* events = bed.GetEventTrack();
    if (!events)
        return false;
    std::unique_ptr<REC> removed;
    {
        std::unique_lock lock(events->lock);
        if (events->recs.empty())
            return false;
        // The newest by time; among equal times the one added last.
        auto newest = events->recs.begin();
        for (auto it = events->recs.begin(); it != events->recs.end(); ++it)
            if ((*it)->dt >= (*newest)->dt)
                newest = it;
        removed = std::move(*newest);
        events->recs.erase(newest);
    }
    // The user-interface thread may be dragging or editing it.
    if (ActiveEvent(bed) == removed.get())
        SetActiveEvent(bed, nullptr);
    if (bed.IsRecording() || bed.IsWaitingForPatient())
        bed.WriteResetEvents();
    bed.modified = true;
    return true;
}
