// An ImportTarget that keeps what an importer hands over, for tests of the
// readers without a bed.
#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "formats/ImportTarget.h"

namespace medra::test {

class CollectTarget : public ImportTarget {
public:
    struct Wave {
        double time;
        std::vector<float> samples;
    };
    struct Track {
        ImportTrackSpec spec;
        std::vector<Wave> waves;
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
    std::vector<std::string> messages;
    double bias = 0;
    bool stop = false;

    int AddTrack(const ImportTrackSpec& spec) override
    {
        tracks.push_back({spec, {}});
        return int(tracks.size()) - 1;
    }
    void AddWave(int track, double time, std::vector<float> samples) override
    {
        tracks.at(size_t(track)).waves.push_back({time, std::move(samples)});
    }
    void AddNum(int, double, float) override {}
    void AddStr(int, double, const std::string&) override {}
    void ShowTracks() override {}
    void SetStatus(const std::string&, int) override {}
    bool StopRequested() override { return stop; }
    double Bias() override { return bias; }
    void SetBias(double b) override { bias = b; }
    void Message(const std::string& text) override { messages.push_back(text); }
};

}  // namespace medra::test
