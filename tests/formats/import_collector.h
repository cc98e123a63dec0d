// An ImportTarget that keeps what an importer hands over, for the importers'
// tests.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "formats/ImportTarget.h"

namespace medra::test {

struct Collector : ImportTarget {
    struct Track {
        ImportTrackSpec spec;
        std::vector<std::pair<double, std::vector<float>>> waves;
        std::vector<std::pair<double, float>> nums;
        std::vector<std::pair<double, std::string>> strs;
        // The wave samples in the order handed over.
        std::vector<float> Samples() const
        {
            std::vector<float> all;
            for (const auto& w : waves)
                all.insert(all.end(), w.second.begin(), w.second.end());
            return all;
        }
    };
    std::vector<Track> tracks;
    std::vector<std::string> messages;
    double bias = -3600;
    bool shown = false;
    int AddTrack(const ImportTrackSpec& s) override
    {
        tracks.push_back({s, {}, {}, {}});
        return int(tracks.size()) - 1;
    }
    void AddWave(int t, double time, std::vector<float> v) override { tracks[t].waves.push_back({time, std::move(v)}); }
    void AddNum(int t, double time, float v) override { tracks[t].nums.push_back({time, v}); }
    void AddStr(int t, double time, const std::string& s) override { tracks[t].strs.push_back({time, s}); }
    void ShowTracks() override { shown = true; }
    void SetStatus(const std::string&, int) override {}
    bool StopRequested() override { return false; }
    double Bias() override { return bias; }
    void SetBias(double b) override { bias = b; }
    void Message(const std::string& m) override { messages.push_back(m); }
};

}  // namespace medra::test
