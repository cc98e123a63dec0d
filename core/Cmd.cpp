// The undoable edits of a bed's data.
#include "core/Cmd.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/ThreadGuard.h"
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

void ForEachTrack(size_t n, const std::function<void(size_t)>& work)
{
    std::atomic<size_t> next{0};
    std::exception_ptr failed;
    std::mutex failedMutex;
    auto run = [&] {
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard lock(failedMutex);
                if (!failed)
                    failed = std::current_exception();
            }
        }
    };
    // run keeps what a piece throws; what escapes run itself (its lock
    // failing) ends that thread, whose pieces the others take, and fails
    // the call too.
    std::atomic<bool> runFailed{false};
    const unsigned forced = ForEachTrackThreadsForTests.load();
    const size_t threads = std::min<size_t>(n, std::max(1u, forced ? forced : std::thread::hardware_concurrency()));
    std::vector<GuardedThread> helpers;
    // Room for every helper first: the vector never grows (and so never
    // fails) once one runs, and every helper started is joined below.
    try {
        helpers.reserve(threads - 1);
    } catch (const std::bad_alloc&) {
    }
    while (helpers.size() < helpers.capacity() && helpers.size() + 1 < threads) {
        try {
            if (ForEachTrackHelperForTests)
                ForEachTrackHelperForTests();
            helpers.emplace_back("a helper of an edit", [&] {
                if (!RunCaught(run, nullptr))
                    runFailed.store(true);
            });
        } catch (const std::exception&) {
            break;  // no thread or no memory for one: the ones started and this one do the rest
        }
    }
    if (!RunCaught(run, nullptr))
        runFailed.store(true);
    for (GuardedThread& h : helpers)
        h.join();
    if (failed)
        std::rethrow_exception(failed);
    if (runFailed.load())
        throw std::runtime_error("a thread of the edit failed");
}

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

bool CmdRange::CutTracks(void (TRACK::*cutTrack)(double, double, TrackCut&))
{
    if (t1 == 0 || t2 == 0 || t1 == t2)
        return false;
    if (t1 > t2)
        std::swap(t1, t2);
    if (!cuts.empty()) {
        // A redo puts back exactly the pieces the first run left. Cutting
        // again by time would work on records whose times an edit between
        // may have moved by a rounding, and could fall one sample beside the
        // first cut.
        ForEachTrack(cuts.size(), [&](size_t i) { cuts[i].first->SwapCut(cuts[i].second); });
    } else {
        cuts.resize(tracks.size());
        ForEachTrack(tracks.size(), [&](size_t i) {
            cuts[i].first = tracks[i];
            (tracks[i]->*cutTrack)(t1, t2, cuts[i].second);
        });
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
    ForEachTrack(cuts.size(), [&](size_t i) { cuts[i].first->SwapCut(cuts[i].second); });
    bed->SetTimeRange(startBefore, endBefore);
    return true;
}
