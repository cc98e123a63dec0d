// One hour of 8 wave tracks at 250 Hz (1-second blocks, a sine with noise)
// and 10 numerics at 1 Hz, as the file and export benchmarks fill a bed.
#pragma once
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/Display.h"
#include "core/Rec.h"
#include "core/Track.h"

namespace hour_bed {
constexpr int kWaves = 8;
constexpr int kNumerics = 10;
constexpr float kRateHz = 250;
constexpr int kSeconds = 3600;
constexpr double kT0 = 1700000000.0;

// Fills the bed and returns its tracks, the waves first.
inline std::vector<TRACK*> FillHour(DISPLAY& bed)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0, 0.05f);
    std::vector<TRACK*> tracks;
    for (int w = 0; w < kWaves; ++w) {
        auto* t = new TRACK(&bed, nullptr, REC_WAV, "W" + std::to_string(w), "mV", -1, 1, 0xFFFFFFFF, 0);
        t->srate = kRateHz;
        bed.AddTrack(t);
        tracks.push_back(t);
    }
    for (int n = 0; n < kNumerics; ++n) {
        auto* t = new TRACK(&bed, nullptr, REC_NUM, "N" + std::to_string(n), "", 0, 200, 0xFFFFFFFF, 0);
        bed.AddTrack(t);
        tracks.push_back(t);
    }
    for (int s = 0; s < kSeconds; ++s) {
        for (int w = 0; w < kWaves; ++w) {
            std::vector<float> v(static_cast<size_t>(kRateHz));
            for (size_t i = 0; i < v.size(); ++i)
                v[i] = std::sin(float(i) * 0.05f * float(w + 1)) + noise(rng);
            bed.AddRec(nullptr, tracks[w], new WAV(kT0 + s, std::move(v), kRateHz), false);
        }
        for (int n = 0; n < kNumerics; ++n)
            bed.AddRec(nullptr, tracks[kWaves + n], new NUM(kT0 + s, 60.0f + float(s % 40)), false);
    }
    return tracks;
}
}  // namespace hour_bed
