// CMD: an edit of a bed's data that can be undone and redone. The bed owns
// its commands (its undo stack); the subclasses live beside the edits.
#pragma once

class DISPLAY;

class CMD {
public:
    explicit CMD(DISPLAY* bed) : bed(bed) {}
    virtual ~CMD() = default;
    virtual bool Do() = 0;
    virtual bool Undo() = 0;

    DISPLAY* bed;
};

// The edits of the main window. Each keeps what its Undo needs.
#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

#include "core/Track.h"

// Runs work(i) for every i below n, spread over up to one thread per core
// (the caller's among them): the tracks of a range edit are independent,
// each behind its own lock. The first exception a piece throws, on whichever
// thread, is thrown here once all have ended, so that the edit fails with
// its reason.
void ForEachTrack(size_t n, const std::function<void(size_t)>& work);
// Tests only: called before each helper thread of ForEachTrack starts (one
// that throws stands for a helper that cannot be started).
inline std::function<void()> ForEachTrackHelperForTests;
// Tests only: the threads ForEachTrack uses (the caller's among them) in
// place of one per core, so that a test of the helpers runs them on a
// machine of any size; 0 for one per core.
inline std::atomic<unsigned> ForEachTrackThreadsForTests{0};

// Moves the whole recording so that it starts at a new time.
class CMD_TIME_SHIFT : public CMD {
public:
    CMD_TIME_SHIFT(DISPLAY* bed, double newStart) : CMD(bed), newStart(newStart) {}
    bool Do() override;
    bool Undo() override;

    double newStart;
    double prevStart = 0;
};

// Hides tracks (their data stays in the bed).
class CMD_ERASE_TRACK : public CMD {
public:
    CMD_ERASE_TRACK(DISPLAY* bed, std::vector<TRACK*> tracks) : CMD(bed), tracks(std::move(tracks)) {}
    bool Do() override;
    bool Undo() override;

    std::vector<TRACK*> tracks;
    std::vector<TRACK*> orderBefore;
};

// Keeps only the listed tracks shown.
class CMD_CROP_TRACK : public CMD {
public:
    CMD_CROP_TRACK(DISPLAY* bed, std::vector<TRACK*> tracks) : CMD(bed), tracks(std::move(tracks)) {}
    bool Do() override;
    bool Undo() override;

    std::vector<TRACK*> tracks;
    std::vector<TRACK*> orderBefore;
};

// What the two range edits share: the listed tracks, the range, what each
// track's cut took out and put in (core/Track.h TrackCut) and the bed's time
// range before the edit. Undo and redo swap the records back and forth, and
// with them the overviews, when nothing else changed the track in between.
class CmdRange : public CMD {
public:
    CmdRange(DISPLAY* bed, std::vector<TRACK*> tracks, double t1, double t2)
        : CMD(bed), tracks(std::move(tracks)), t1(t1), t2(t2)
    {
    }
    bool Undo() override;

    // Orders the range and cuts every listed track with `cut` (a redo swaps
    // back what the first run cut), keeping the bed's range before; false
    // when the range is empty.
    bool CutTracks(void (TRACK::*cut)(double, double, TrackCut&));

    std::vector<std::pair<TRACK*, TrackCut>> cuts;
    std::vector<TRACK*> tracks;
    double t1, t2;
    double startBefore = 0, endBefore = 0;
};

// Removes the data of [t1, t2] from the listed tracks.
class CMD_ERASE_RANGE : public CmdRange {
public:
    using CmdRange::CmdRange;
    bool Do() override;
};

// Keeps only the data of [t1, t2] in the listed tracks.
class CMD_CROP_RANGE : public CmdRange {
public:
    using CmdRange::CmdRange;
    bool Do() override;
};
