// Counts what a driver drops (bad frames, skipped bytes) and logs the counts
// of a device at most once a minute, in one line for all its kinds, so that
// a flood of bad input cannot flood the log. What is still pending when the
// device closes is logged then (Serial::Close, or the driver's own Close).
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class DEVICE;
class DropLog;

// The drop counters of one device and the time of its last drop line.
class DropLogGroup {
public:
    static constexpr double kIntervalSec = 60.0;

    // Logs the pending counts when the last line is a minute old (or there
    // was none); Flush logs them now. Either does nothing when none wait.
    void Tick();
    void Flush();

private:
    friend class DropLog;
    void WriteLocked(bool force);

    std::mutex mutex_;
    std::vector<DropLog*> logs_;
    std::string device_;
    double lastLine_ = -1;
};

class DropLog {
public:
    static constexpr double kIntervalSec = DropLogGroup::kIntervalSec;

    // what: "frames with a bad length", "bytes outside frames", ...
    DropLog(DEVICE& owner, std::string what);
    ~DropLog();
    DropLog(const DropLog&) = delete;
    DropLog& operator=(const DropLog&) = delete;

    // Adds n dropped units and logs the device's counts when its last drop
    // line is a minute old (or there was none). Any driver thread.
    void Add(const std::string& device, uint64_t n = 1);
    uint64_t Total() const;
    // A new open: the total starts again; a pending count stays for the
    // next line (the time of the last line is kept, so that reopening a
    // device does not log the same kind of drop again at once).
    void Reset();

private:
    friend class DropLogGroup;
    DropLogGroup& group_;
    std::string what_;
    uint64_t pending_ = 0;
    uint64_t total_ = 0;
};
