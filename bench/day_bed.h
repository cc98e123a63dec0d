// The day of data the edit and view benchmarks share: 24 hours of 8 waves
// at 100 Hz in 1-s blocks (the first two with a spectral array) and 30
// numerics at 1 Hz, as a recording file read into a bed would give them.
#pragma once
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"

namespace day_bed {

constexpr int kWaveTracks = 8;
constexpr int kNumTracks = 30;
constexpr int kSeconds = 86400;
constexpr int kRate = 100;
constexpr double kT0 = 1.7e9;
// The span the edit benchmarks erase: 4 h 39 min from 6 am.
constexpr double kEraseFrom = kT0 + 6 * 3600, kEraseTo = kEraseFrom + 4 * 3600 + 39 * 60;

// Fills the bed with the day, its tracks shown in order and their overviews built.
inline void FillDayBed(DISPLAY& b)
{
    std::vector<TRACK*> order;
    for (int i = 0; i < kWaveTracks; ++i) {
        auto* t = new TRACK(&b, nullptr, REC_WAV, "W" + std::to_string(i), "mV", -1, 1, 0xFF00FF00, 0);
        t->srate = kRate;
        t->showdsa = i < 2;
        t->height = t->showdsa ? TRACK::kDsaHeight : TRACK::kWaveHeight;
        for (int s = 0; s < kSeconds; ++s) {
            std::vector<float> v(kRate);
            for (int k = 0; k < kRate; ++k)
                v[size_t(k)] = float(std::sin((s * kRate + k) * 0.07 + i));
            t->AddRec(std::make_unique<WAV>(kT0 + s, std::move(v), float(kRate)), false);
        }
        t->RebuildOverview();
        b.AddTrack(t);
        order.push_back(t);
    }
    for (int i = 0; i < kNumTracks; ++i) {
        auto* t = new TRACK(&b, nullptr, REC_NUM, "N" + std::to_string(i), "bpm", 0, 200, 0xFFFFFF00, 0);
        for (int s = 0; s < kSeconds; ++s)
            t->AddRec(std::make_unique<NUM>(kT0 + s, float(60 + (s / 60 + i) % 40)), false);
        t->RebuildOverview();
        b.AddTrack(t);
        order.push_back(t);
    }
    b.SetTrackOrder(order);
    b.SetTimeRange(kT0, kT0 + kSeconds);
    b.fileFlag = true;
}

}  // namespace day_bed
