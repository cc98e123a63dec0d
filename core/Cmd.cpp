// The undoable edits of a bed's data.
#include "core/Cmd.h"

#include <algorithm>
#include <cfloat>
#include <utility>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"

namespace {
bool Listed(const std::vector<TRACK*>& list, TRACK* t)
{
    return std::find(list.begin(), list.end(), t) != list.end();
}

// The span of the records left in every track of the bed; 0, 0 when none.
std::pair<double, double> DataRange(DISPLAY* bed)
{
    double start = DBL_MAX, end = -DBL_MAX;
    auto hold = bed->LockTracksShared();
    for (TRACK* t : bed->TrackListLocked()) {
        for (const auto& r : t->recs) {
            if (r->dt == 0)
                continue;
            start = std::min(start, r->dt);
            end = std::max(end, r->GetEndTime());
        }
    }
    if (start > end)
        return {0, 0};
    return {start, end};
}
}  // namespace

// ---- time shift ----

bool CMD_TIME_SHIFT::Do()
{
    prevStart = bed->GetStartTime();
    return bed->SetStartTime(newStart);
}

bool CMD_TIME_SHIFT::Undo()
{
    return bed->SetStartTime(prevStart);
}

// ---- hiding and keeping tracks ----

bool CMD_ERASE_TRACK::Do()
{
    if (tracks.empty())
        return true;
    orderBefore = bed->GetTrackOrder();
    std::vector<TRACK*> order;
    for (TRACK* t : orderBefore)
        if (!Listed(tracks, t))
            order.push_back(t);
    bed->SetTrackOrder(std::move(order));
    return true;
}

bool CMD_ERASE_TRACK::Undo()
{
    if (tracks.empty())
        return true;
    bed->SetTrackOrder(orderBefore);
    return true;
}

bool CMD_CROP_TRACK::Do()
{
    if (tracks.empty())
        return true;
    orderBefore = bed->GetTrackOrder();
    std::vector<TRACK*> order;
    for (TRACK* t : orderBefore)
        if (Listed(tracks, t))
            order.push_back(t);
    bed->SetTrackOrder(std::move(order));
    return true;
}

bool CMD_CROP_TRACK::Undo()
{
    if (tracks.empty())
        return true;
    bed->SetTrackOrder(orderBefore);
    return true;
}

// ---- time ranges ----

bool CmdRange::CutTracks(void (TRACK::*cut)(double, double, RecList&))
{
    if (t1 == 0 || t2 == 0 || t1 == t2)
        return false;
    if (t1 > t2)
        std::swap(t1, t2);
    if (!givenBack.empty()) {
        // A redo repeats what the first run did. Cutting again by time would
        // work on the pieces the first run made, whose times were moved by a
        // rounding, and could fall one sample beside the first cut.
        for (auto& [track, recs] : givenBack)
            removed.emplace_back(track, track->TakeRecs(recs));
        givenBack.clear();
    } else {
        for (TRACK* t : tracks) {
            RecList out;
            (t->*cut)(t1, t2, out);
            removed.emplace_back(t, std::move(out));
        }
    }
    startBefore = bed->GetStartTime();
    endBefore = bed->GetEndTime();
    return true;
}

bool CMD_ERASE_RANGE::Do()
{
    if (!CutTracks(&TRACK::EraseRange))
        return true;
    const double s = startBefore, e = endBefore;
    if (t1 <= s && t2 >= e) {
        // The whole span was erased: the range becomes that of what is left
        // in the bed (tracks not listed, events), or none.
        auto [start, end] = DataRange(bed);
        bed->SetTimeRange(start, end);
    } else if (t1 < s && s < t2 && t2 < e) {
        bed->SetTimeRange(t2, e);  // the beginning was erased
    } else if (s < t1 && t1 < e && t2 > e) {
        bed->SetTimeRange(s, t1);  // the end was erased
    }
    return true;
}

bool CMD_CROP_RANGE::Do()
{
    if (!CutTracks(&TRACK::CropRange))
        return true;
    bed->SetTimeRange(t1, t2);
    return true;
}

bool CmdRange::Undo()
{
    if (t1 == 0 || t2 == 0 || t1 == t2)
        return true;
    givenBack.clear();
    for (auto& [track, recs] : removed) {
        std::vector<REC*> back;
        back.reserve(recs.size());
        for (auto& r : recs) {
            back.push_back(r.get());
            track->AddRec(std::move(r), false);
        }
        recs.clear();
        givenBack.emplace_back(track, std::move(back));
    }
    for (auto& [track, recs] : removed) {
        track->SortRecs();
        track->RebuildOverview();
    }
    removed.clear();
    bed->SetTimeRange(startBefore, endBefore);
    return true;
}
