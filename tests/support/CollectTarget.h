// An ImportTarget that keeps what an importer hands over, for tests of the
// readers without a bed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "formats/ImportTarget.h"

namespace medra::test {

// Calls are stored in order of arrival in public fields, which a test reads once the importer is
// done. The bias and stop fields work the other way: a test can set them beforehand to steer the
// importer.
class CollectTarget : public ImportTarget {
public:
    struct Wave {
        double time;
        std::vector<float> samples;
        float rate = 0;  // 0: the track's
    };
    struct Num {
        double time;
        float value;
    };
    struct Str {
        double time;
        std::string text;
    };
    struct Track {
        ImportTrackSpec spec;
        std::vector<Wave> waves;
        std::vector<Num> nums;
        std::vector<Str> strs;
        // Every sample in the order received.
        std::vector<float> Samples() const
        {
            std::vector<float> all;
            for (const Wave& w : waves)
                all.insert(all.end(), w.samples.begin(), w.samples.end());
            return all;
        }
    };
    std::vector<Track> tracks;
    std::vector<Str> events;
    std::vector<std::string> messages;
    double bias = 0;
    bool stop = false;
    bool shown = false;
    uint64_t expected = 0;  // the samples the file's header states

    // The number returned is the index into tracks, 0 for the first, and the other calls use it to
    // name their track.
    int AddTrack(const ImportTrackSpec& spec) override
    {
        tracks.push_back({spec, {}, {}, {}});
        return int(tracks.size()) - 1;
    }
    void AddWave(int track, double time, std::vector<float> samples) override
    {
        // The checked access throws for a number AddTrack never gave out; even -1 is caught, since
        // it converts to a huge index. The rate is left at its default of 0.
        tracks.at(size_t(track)).waves.push_back({time, std::move(samples)});
    }
    void AddWaveAtRate(int track, double time, std::vector<float> samples, float rate) override
    {
        tracks.at(size_t(track)).waves.push_back({time, std::move(samples), rate});
    }
    void AddNum(int track, double time, float value) override
    {
        tracks.at(size_t(track)).nums.push_back({time, value});
    }
    void AddEvent(double time, const std::string& text) override { events.push_back({time, text}); }
    void AddStr(int track, double time, const std::string& text) override
    {
        tracks.at(size_t(track)).strs.push_back({time, text});
    }
    void ShowTracks() override { shown = true; }
    void SetStatus(const std::string&, int) override {}
    bool StopRequested() override { return stop; }
    double Bias() override { return bias; }
    // Overwrites the value a test may have set, and later calls to Bias return the new one.
    void SetBias(double b) override { bias = b; }
    void Message(const std::string& text) override { messages.push_back(text); }
    void ExpectSamples(uint64_t samples) override { expected = samples; }
};

}  // namespace medra::test
