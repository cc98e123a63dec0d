// A wave track's samples on a fixed grid of slots for the exports that write
// one rate per track (EDF, BDF, aECG), whatever rates its records were
// recorded at: a track whose rate changed while recording holds blocks of
// the old rate beside blocks of the new one.
#pragma once
#include <vector>

class TRACK;

// The rate a track is written at: the highest rate among its wave records
// and its own, so that no recorded sample is dropped.
double WaveExportRate(const TRACK& t);

// Samples of [t1, t2) at `rate`, slot i standing for t1 + i / rate (NaN where
// the track has none). A block recorded at `rate` goes to consecutive slots
// from the one nearest its start, as TRACK::GetSamples places it (that is
// what this gives when every block is at the track's rate). A block of
// another rate is resampled: each slot within its span takes the straight
// line between the block's samples on either side of the slot's time, so
// each sample stays at its own time. Holes of one or two slots between
// blocks are closed from their neighbours. The caller holds the track's lock.
std::vector<float> WaveSlots(const TRACK& t, double t1, double t2, double rate);

// A stretch written from blocks of another rate than the exported one.
struct ResampledStretch {
    double start, end;
    float rate;  // the blocks' own rate
};
// The stretches of [t1, t2) whose blocks WaveSlots resamples at `rate`;
// blocks of one rate that follow each other make one stretch. The caller
// holds the track's lock.
std::vector<ResampledStretch> ResampledStretches(const TRACK& t, double t1, double t2, double rate);
