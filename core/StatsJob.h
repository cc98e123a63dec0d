// The statistics box of the track view, computed away from the painter.
//
// The statistics of a whole day of samples take a good part of a second
// (every value is walked twice), far longer than one frame. The painter
// asks this job for the text of a track, range and data version; the job
// answers at once with the text when it has it, and otherwise hands the work
// to its own thread and answers nothing until the text is ready (the painter
// shows a placeholder meanwhile and asks again at the next frame). A newer
// request or a change of the bed's data version makes the thread drop what
// it was doing.
#pragma once
#include "platform/Thread.h"
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class TRACK;

class StatsJob {
public:
    // `dataVersion` is the bed's counter of edits; it must outlive the job.
    explicit StatsJob(const std::atomic<uint64_t>& dataVersion) : dataVersion_(dataVersion) {}
    ~StatsJob() { Stop(); }
    StatsJob(const StatsJob&) = delete;
    StatsJob& operator=(const StatsJob&) = delete;

    // The text of TrackStatsText(track, start, end) at the current data
    // version when it is ready; otherwise nullopt, and the computation of
    // exactly this one is under way. Never waits for the computation.
    std::optional<std::string> Request(const TRACK& track, double start, double end);
    // Waits up to ms for the work asked for last to be done; true when the
    // text is ready (tests and the benchmark).
    bool WaitReady(int ms);
    // How many texts the thread has made: a painter that showed the
    // placeholder draws again once this moves.
    uint64_t Made() const { return made_.load(); }
    // Ends and joins the thread; later requests are not computed. The
    // tracks it reads must live until then.
    void Stop();

private:
    struct Key {
        const TRACK* track = nullptr;
        double start = 0, end = 0;
        uint64_t version = 0;
        bool operator==(const Key&) const = default;
    };
    void Run();
    // True when the key is no longer the one asked for.
    bool Stale(const Key& key);

    const std::atomic<uint64_t>& dataVersion_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    GuardedThread thread_;
    bool stop_ = false;
    bool pending_ = false;  // `wanted_` is not yet taken by the thread
    Key wanted_;            // the last request (track null: none)
    Key ready_;             // what `text_` belongs to (track null: nothing)
    std::string text_;
    std::atomic<uint64_t> made_{0};
};
