// load FILE...: loads as dump does and prints one summary line instead of
// every record, so that opening can be timed from outside.
#include <algorithm>
#include <cstdio>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"
#include "tests/harness/Harness.h"

namespace harness {

BedSummary Summarize(DISPLAY& bed)
{
    BedSummary s;
    bool any = false;
    for (TRACK* t : bed.GetTracks()) {
        auto own = t->LockShared();
        ++s.tracks;
        size_t& trackSamples = s.samplesByTrack[t->name];
        for (const auto& r : t->recs) {
            ++s.records;
            const size_t samples = r->GetType() == REC_WAV ? r->GetCount() : 1;
            s.samples += samples;
            trackSamples += samples;
            s.first = any ? std::min(s.first, r->dt) : r->dt;
            s.last = any ? std::max(s.last, r->GetEndTime()) : r->GetEndTime();
            any = true;
        }
    }
    return s;
}

namespace {
int RunLoad(const std::vector<std::string>& args)
{
    int exitCode = 0;
    auto bed = LoadFiles("load", args, exitCode);
    if (!bed)
        return exitCode;
    const BedSummary s = Summarize(*bed);
    std::printf("tracks=%zu records=%zu samples=%zu first=%.6f last=%.6f\n", s.tracks, s.records, s.samples, s.first,
                s.last);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
}  // namespace

MEDRA_HARNESS_SUBCOMMAND("load", "load FILE...", RunLoad);

}  // namespace harness
