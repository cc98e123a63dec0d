// Counts what a driver drops (bad frames, skipped bytes) and logs the count
// at most once a minute, so a flood of bad input cannot flood the log.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

class DropLog {
public:
    static constexpr double kIntervalSec = 60.0;

    // what: "frames with a bad length", "bytes outside frames", ...
    explicit DropLog(std::string what) : what_(std::move(what)) {}
    // Adds n dropped units and logs the count for the device when the last
    // line is a minute old (or there was none). The processing thread only.
    void Add(const std::string& device, uint64_t n = 1);
    uint64_t Total() const { return total_; }
    void Reset();

private:
    std::string what_;
    uint64_t pending_ = 0;
    uint64_t total_ = 0;
    double lastLog_ = -1;
};
