// The days of data the edit and view benchmarks share, as a recording file
// read into a bed would give them: 24 hours of waves in 1-s blocks (the
// first two with a spectral array) and numerics at 1 Hz. The view's day has
// 8 waves at 100 Hz and 30 numerics; a day as beds record it (the edits')
// has 16 waves at 500 Hz and 40 numerics.
#pragma once
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"

namespace day_bed {

struct DayShape {
    int waveTracks, rate, numTracks;
};
constexpr DayShape kViewDay{8, 100, 30};
constexpr DayShape kRecordedDay{16, 500, 40};
constexpr int kSeconds = 86400;
constexpr double kT0 = 1.7e9;
// The span the edit benchmarks erase: 4 h 39 min from 6 am.
constexpr double kEraseFrom = kT0 + 6 * 3600, kEraseTo = kEraseFrom + 4 * 3600 + 39 * 60;

// Fills the bed with the day, its tracks shown in order and their overviews built.
inline void FillDayBed(DISPLAY& b, DayShape shape = kViewDay)
{
    std::vector<TRACK*> order;
    const int rate = shape.rate;
    for (int i = 0; i < shape.waveTracks; ++i) {
        auto* t = new TRACK(&b, nullptr, REC_WAV, "W" + std::to_string(i), "mV", -1, 1, 0xFF00FF00, 0);
        t->srate = rate;
        t->showdsa = i < 2;
        t->height = t->showdsa ? TRACK::kDsaHeight : TRACK::kWaveHeight;
        for (int s = 0; s < kSeconds; ++s) {
            std::vector<float> v(rate);
            for (int k = 0; k < rate; ++k)
                v[size_t(k)] = float(std::sin((s * rate + k) * 0.07 + i));
            t->AddRec(std::make_unique<WAV>(kT0 + s, std::move(v), float(rate)), false);
        }
        t->RebuildOverview();
        b.AddTrack(t);
        order.push_back(t);
    }
    for (int i = 0; i < shape.numTracks; ++i) {
        auto* t = new TRACK(&b, nullptr, REC_NUM, "N" + std::to_string(i), "bpm", 0, 200, 0xFFFFFF00, 0);
        for (int s = 0; s < kSeconds; ++s)
            t->AddRec(std::make_unique<NUM>(kT0 + s, float(60 + (s / 60 + i) % 40)), false);
        t->RebuildOverview();
        b.AddTrack(t);
        order.push_back(t);
    }
    b.SetTrackOrder(order);
    b.SetTimeRange(kT0, kT0 + kSeconds);
    b.MarkShowsFile();
}

}  // namespace day_bed
