// A track's view cache as tests mark it: a bin or a spectral power written
// in place (to see that an edit, or its undo, keeps it rather than code it
// again) and the overview's start forgotten (so that the next rebuild plans
// from scratch). Code outside the track reads the cache through its const
// accessors; only tests write it, through this probe, which TRACK names as
// its friend.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/Track.h"

struct TrackCacheProbe {
    static void SetBin(TRACK& t, size_t i, uint16_t v) { t.overview.Write(i, i + 1)[i] = v; }
    static void SetPower(TRACK& t, size_t i, float v) { t.dsa.Write(i, i + 1)[i] = v; }
    static void ForgetOverviewStart(TRACK& t) { t.ovstart = 0; }
};
